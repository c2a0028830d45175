// The program's own window on a screen that holds more than the program: another
// 640x480 window already up before the program starts (a decoy: black with a white
// square, as a picture viewer shows one), a window beneath the program's showing such a
// square where the program's window opens, and a German keyboard layout, where plus and
// minus are keys of their own. The harness must find, read and click the program's
// window, not the decoy, and reach the program with every key kit-check sends; kit-check
// must pass every check on each of these screens, and say so plainly where a window
// cannot be read.
#include "browser.h"
#include "checks.h"
#include "desktop.h"
#include "kit_test.h"
#include "program_focus.h"
#include "replay.h"
#include "targets.h"

// Xlib after GoogleTest, whose own names it would take as its macros (None).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace test_support {
using namespace kit;
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kDecoyX = 1024 - kWidth;  // bottom-right corner of the test's 1024x768 screen
constexpr int kDecoyY = 768 - kHeight;
constexpr int kDecoySquare = 50;        // the decoy's white square: pixels a side, at (560,400)
const size_t kChecks = report_format::checks_made({}).size();  // kit-check's checks over the three programs

// Another client's window, with a connection of its own (so it belongs to the test's
// process): black with a white square, as a picture viewer shows one. The server paints
// it from its background pixmap, so it needs no event loop. It asks a window manager to
// keep it where it is placed; with `pid`, it carries that as its _NET_WM_PID, as a media
// library sets it.
class Decoy {
public:
    Decoy(const std::string& display, const Box& place, const Box& square, pid_t pid = 0)
        : d_(XOpenDisplay(display.c_str()))
    {
        if (!d_) throw std::runtime_error("the decoy cannot open " + display);
        const Window root = DefaultRootWindow(d_);
        const int screen = DefaultScreen(d_);
        const auto w = static_cast<unsigned>(place.w), h = static_cast<unsigned>(place.h);
        const Pixmap picture = XCreatePixmap(d_, root, w, h, static_cast<unsigned>(DefaultDepth(d_, screen)));
        GC gc = XCreateGC(d_, picture, 0, nullptr);
        XSetForeground(d_, gc, BlackPixel(d_, screen));
        XFillRectangle(d_, picture, gc, 0, 0, w, h);
        XSetForeground(d_, gc, WhitePixel(d_, screen));
        XFillRectangle(d_, picture, gc, square.x, square.y, static_cast<unsigned>(square.w), static_cast<unsigned>(square.h));
        XFreeGC(d_, gc);
        XSetWindowAttributes a{};
        a.background_pixmap = picture;
        window_ = XCreateWindow(d_, root, place.x, place.y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixmap, &a);
        XFreePixmap(d_, picture);
        XStoreName(d_, window_, "decoy");
        XSizeHints hints{};
        hints.flags = USPosition;
        hints.x = place.x;
        hints.y = place.y;
        XSetWMNormalHints(d_, window_, &hints);
        if (pid) {
            const unsigned long value = static_cast<unsigned long>(pid);
            XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XMapWindow(d_, window_);
        XSync(d_, False);
    }
    ~Decoy() { XCloseDisplay(d_); }
    Decoy(const Decoy&) = delete;
    Decoy& operator=(const Decoy&) = delete;
    unsigned long id() const { return window_; }

private:
    Display* d_;
    Window window_ = 0;
};

// A 640x480 decoy in the bottom-right corner of the test's 1024x768 screen, its square
// at (560,400).
std::unique_ptr<Decoy> decoy_beside(const std::string& display)
{
    return std::make_unique<Decoy>(display, Box{kDecoyX, kDecoyY, kWidth, kHeight},
                                   Box{560, 400, kDecoySquare, kDecoySquare});
}

// A decoy filling the screen, beneath where the program's window opens without a window
// manager (sdl12-compat centres it, the classic library puts it at +0+0), with a white
// square where the program's first target might be: the program's window shows it until
// the program's first update reaches the screen.
std::unique_ptr<Decoy> decoy_beneath(const std::string& display)
{
    const int x = on_classic_sdl() ? 0 : (1024 - kWidth) / 2;
    const int y = on_classic_sdl() ? 0 : (768 - kHeight) / 2;
    return std::make_unique<Decoy>(display, Box{0, 0, 1024, 768}, Box{x + 110, y + 58, 34, 34});
}

// A window manager that takes its time: it names itself on the root as managers do, and
// moves a window `delay` after a pager asked it to (_NET_MOVERESIZE_WINDOW), one request
// after the other, on a connection and thread of its own. It counts the requests.
class SlowManager {
public:
    SlowManager(const std::string& display, std::chrono::milliseconds delay) : d_(XOpenDisplay(display.c_str())), delay_(delay)
    {
        if (!d_) throw std::runtime_error("the slow manager cannot open " + display);
        const Window root = DefaultRootWindow(d_);
        const Window check = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom supporting = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
        for (const Window w : {root, check})
            XChangeProperty(d_, w, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
        const std::string name = "slow";
        XChangeProperty(d_, check, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
        XSelectInput(d_, root, SubstructureNotifyMask);
        XSync(d_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowManager()
    {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    SlowManager(const SlowManager&) = delete;
    SlowManager& operator=(const SlowManager&) = delete;
    int requests() const { return requests_; }
    int done() const { return done_; }

private:
    void serve()
    {
        const Atom move = XInternAtom(d_, "_NET_MOVERESIZE_WINDOW", False);
        while (!stop_) {
            if (!XPending(d_)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type != ClientMessage || e.xclient.message_type != move) continue;
            ++requests_;
            std::this_thread::sleep_for(delay_);
            XMoveWindow(d_, e.xclient.window, static_cast<int>(e.xclient.data.l[1]), static_cast<int>(e.xclient.data.l[2]));
            XSync(d_, False);
            ++done_;
        }
    }

    Display* d_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, done_{0};
    std::thread thread_;
};

// Loads the German layout on the test's server ("+" and "-" on keys of their own, Y and Z
// swapped), as a person's desktop would.
void load_german_layout(const std::string& display)
{
    const RunResult r = run({"setxkbmap", "-display", display, "-layout", "de"}, 20s);
    ASSERT_EQ(r.status.code, 0) << "setxkbmap (package x11-xkb-utils): " << r.status.describe() << " " << r.err;
    const RunResult q = run({"setxkbmap", "-display", display, "-query"}, 20s);
    ASSERT_NE(q.out.find("layout:     de"), std::string::npos) << q.out;
}

class Windows : public KitTest {};

TEST_F(Windows, HarnessFindsReadsAndClicksTheProgramsWindowBesideADecoy)
{
    // A 640x480 decoy with a white square is up first. The harness, asked for
    // dexterity_test's 640x480 window, finds the program's (its connection is the
    // program's process), reads the program's 33-pixel target from it, and a click
    // there is a hit. Asked for the test's own window, it finds the decoy: the lookup
    // tells the two apart by their process, not by luck.
    const auto decoy = decoy_beside(x_server_->display());
    const auto own = x_->windows.wait_for_window(getpid(), kWidth, kHeight, 5s);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->id, decoy->id());
    const auto decoy_target = find_target(x_->pixels.grab(*own));
    ASSERT_TRUE(decoy_target) << "the decoy shows no square";
    EXPECT_EQ(decoy_target->w, kDecoySquare);

    LaunchOptions o;
    o.set_env["KIT_PROBE_EVENTS"] = "1";
    KitProgram& p = launch("dexterity_test", o);
    const auto w = x_->windows.wait_for_window(p.child().pid(), kWidth, kHeight, 20s);
    ASSERT_TRUE(w) << p.child().stderr_text();
    watch(*w);
    EXPECT_NE(w->id, decoy->id());
    EXPECT_EQ(x_->windows.owner_pid(w->id), p.child().pid());
    const auto seen = wait_for_target(*x_, *w, std::nullopt, 5s);
    ASSERT_TRUE(seen) << "no target read from the program's window";
    EXPECT_EQ(seen->box.w, 33) << seen->box.str();
    x_->input.click(*w, seen->box.x + seen->box.w / 2, seen->box.y + seen->box.h / 2);
    EXPECT_TRUE(p.child().wait_for_stderr("Got target", 5s)) << p.child().stderr_text();
}

TEST_F(Windows, AFrameMovedUnderABusyManagerStandsWhereAskedAndIsAskedOnce)
{
    // The manager moves the window only after the mover has seen it stand still for a
    // while where it was: the mover waits for it there, and does not take the manager for
    // one that set the frame off and ask it again (the frame would then leave for twice
    // as far once the manager came to that request).
    constexpr auto kDelay = 600ms;
    const auto window = decoy_beside(x_server_->display());
    SlowManager manager(x_server_->display(), kDelay);
    ASSERT_EQ(x_->windows.window_manager(), "slow");
    const auto moved = x_->placement.move_frame(window->id(), 100, 60, 5s);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, 100);
    EXPECT_EQ(moved->y, 60);
    // Any later request would be done a delay after the first; none comes, and the frame stays.
    EXPECT_FALSE(wait_until([&] { return manager.done() > 1; }, 3 * kDelay, 10ms)) << "the manager was asked again";
    EXPECT_EQ(manager.requests(), 1);
    EXPECT_EQ(x_->placement.frame_of(window->id())->str(), moved->str()) << "it did not stay";
}

TEST_F(Windows, EveryKeyKitCheckSendsReachesTheProgramOnAGermanLayout)
{
    // With the German layout loaded, each key the harness sends by its symbol arrives
    // as that key: "+" and "-" on their own keys (no Shift, no rebinding), the keypad's
    // plus and minus, space and Escape.
    ASSERT_NO_FATAL_FAILURE(load_german_layout(x_server_->display()));
    x_ = std::make_unique<XClient>(x_server_->display());  // a connection that reads the new map
    LaunchOptions o;
    o.set_env["KIT_PROBE_EVENTS"] = "1";
    KitProgram& p = launch("dexterity_test", o);
    const auto w = x_->windows.wait_for_window(p.child().pid(), kWidth, kHeight, 20s);
    ASSERT_TRUE(w) << p.child().stderr_text();
    watch(*w);
    ASSERT_TRUE(x_->input.focus(*w));
    ASSERT_TRUE(wait_for_target(*x_, *w, std::nullopt, 5s)) << "the program is not in its loop";
    const struct { unsigned long keysym; int sym; const char* name; } keys[] = {
        {XK_plus, kSymPlus, "plus"},           {XK_minus, kSymMinus, "minus"},
        {XK_KP_Add, kSymKpPlus, "keypad plus"}, {XK_KP_Subtract, kSymKpMinus, "keypad minus"},
        {XK_space, kSymSpace, "space"},         {XK_Escape, kSymEscape, "Escape"}};
    for (const auto& k : {XK_plus, XK_minus})
        EXPECT_EQ(x_->input.bind_keysym(k), static_cast<int>(XKeysymToKeycode(x_->raw(), k)))
            << "a key of the layout gives it: nothing to rebind";
    auto taken = [&](int sym) {
        for (const auto& e : taken_events(p.probe().read()))
            if (e.key_down(sym)) return true;
        return false;
    };
    for (const auto& k : keys) {
        x_->input.key_tap(k.keysym);
        EXPECT_TRUE(wait_until([&] { return taken(k.sym); }, 5s)) << k.name << " did not arrive as SDL key " << k.sym;
    }
    EXPECT_EQ(expect_exit(p.child(), 5s).code, 0);
}

// A screen managed by a window manager that frames every window and focuses each new
// one (openbox), on an X server without the X-Resource extension (as a remote or an
// older server is): the harness can tell a program's window only by the _NET_WM_PID
// the media library set on its top-level window, which the manager has put in a frame
// of its own beside windows of its own of the same size. A 2048x1536 screen keeps the
// program's window and a decoy apart, so neither covers the other's pixels.
const Box kFarCorner{2048 - kWidth - 8, 1536 - kHeight - 40, kWidth, kHeight};  // a decoy's place there
const Box kDecoySquareAt{560, 400, kDecoySquare, kDecoySquare};

class UnderAWindowManager : public KitTest {
protected:
    void SetUp() override
    {
        DesktopStack stack;
        stack.window_manager = WindowManagerKind::openbox;
        stack.session_bus = false;
        if (const auto missing = Desktop::missing_packages(stack); !missing.empty())
            GTEST_SKIP() << "openbox is not installed (package " << missing.front() << ")";
        x_server_ = std::make_unique<XServer>(2048, 1536, 24, std::vector<std::string>{"-extension", "X-Resource"});
        x_ = std::make_unique<XClient>(x_server_->display());
        wm_ = std::make_unique<WindowManager>(WindowManagerKind::openbox, x_server_->display(),
                                              std::map<std::string, std::string>{{"HOME", home_.path()}});
    }
    void TearDown() override
    {
        KitTest::TearDown();
        wm_.reset();
    }

    // Starts dexterity_test (recording the events it takes) and waits for its window.
    // dexterity_test; with `slow_passes`, each pass of its loop takes 90 ms, far longer
    // than its 10 ms sleep (slow_pass_library.cpp).
    std::pair<KitProgram*, std::optional<WindowInfo>> start_program(bool slow_passes = false)
    {
        LaunchOptions o;
        o.set_env["KIT_PROBE_EVENTS"] = "1";
        if (slow_passes) o.set_env["LD_PRELOAD"] = std::string(SLOW_PASS_LIBRARY) + " " + probe_library();
        KitProgram& p = launch("dexterity_test", o);
        const auto w = x_->windows.wait_for_window(p.child().pid(), kWidth, kHeight, 20s);
        if (w) watch(*w);
        return {&p, w};
    }

    // Whether the keyboard focus is in `top` or a window inside it.
    bool focus_in(unsigned long top)
    {
        const Window root = DefaultRootWindow(x_->raw());
        for (Window w = x_->windows.focus_window(); w && w != PointerRoot && w != root;) {
            if (w == top) return true;
            Window r = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(x_->raw(), w, &r, &parent, &children, &n)) return false;
            if (children) XFree(children);
            w = parent;
        }
        return false;
    }

    TempDir home_{"kit-window-manager-home"};
    std::unique_ptr<WindowManager> wm_;
};

TEST_F(UnderAWindowManager, TheProgramsWindowIsFoundByThePidOnItsFramedTopLevelWindow)
{
    const auto [p, first] = start_program();
    ASSERT_TRUE(first) << p->child().stderr_text();
    // Once the program is in its loop (sdl12-compat may replace its first window while it
    // sets up), a 640x480 decoy carrying the test's own pid is mapped, and so above the
    // program's window, in the far corner. Asked for the test's window, the harness finds
    // the decoy; asked for the program's, the program's, framed by the manager.
    ASSERT_TRUE(wait_for_target(*x_, *first, std::nullopt, 5s)) << "the program is not in its loop";
    Decoy decoy(x_server_->display(), kFarCorner, kDecoySquareAt, getpid());
    const auto own = x_->windows.wait_for_window(getpid(), kWidth, kHeight, 10s);
    ASSERT_TRUE(own) << "the decoy was not found by its pid";
    EXPECT_EQ(own->id, decoy.id());
    const auto w = x_->windows.wait_for_window(p->child().pid(), kWidth, kHeight, 5s);
    ASSERT_TRUE(w);
    watch(*w);
    EXPECT_NE(w->id, decoy.id());
    EXPECT_FALSE(x_->windows.owner_pid(w->id)) << "the server answers X-Resource: the pid property is not what found the window";
    Window root = 0, frame = 0, *children = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(XQueryTree(x_->raw(), x_->windows.top_level(w->id), &root, &frame, &children, &n));
    if (children) XFree(children);
    EXPECT_NE(frame, root) << "the window manager did not frame the program's window";

    // It is the program's: its 33-pixel target is read from it (the decoy shows a 50-pixel
    // square, the manager's own windows nothing), and once it has the focus (sdl12-compat
    // drops a click that gives its window the focus), a click there is a hit.
    const auto seen = wait_for_target(*x_, *w, std::nullopt, 5s);
    ASSERT_TRUE(seen) << "no target read from the window found";
    EXPECT_EQ(seen->box.w, 33) << seen->box.str();
    ASSERT_TRUE(give_focus(*x_, *w, p->probe()));
    const auto target = wait_for_target(*x_, *w, std::nullopt, 5s);
    ASSERT_TRUE(target);
    x_->input.click(*w, target->box.x + target->box.w / 2, target->box.y + target->box.h / 2);
    EXPECT_TRUE(p->child().wait_for_stderr("Got target", 5s)) << p->child().stderr_text();
}

TEST_F(UnderAWindowManager, FocusIsAskedOfTheManagerAndArrivesInTheProgramsWindow)
{
    const auto [p, w] = start_program();
    ASSERT_TRUE(w) << p->child().stderr_text();
    ASSERT_TRUE(wait_for_target(*x_, *w, std::nullopt, 5s)) << "the program is not in its loop";
    // Another window takes the focus: the focus is somewhere, but not in the program's.
    Decoy decoy(x_server_->display(), kFarCorner, kDecoySquareAt, getpid());
    ASSERT_TRUE(x_->windows.wait_for_window(getpid(), kWidth, kHeight, 10s)) << "the decoy did not show";
    XSetInputFocus(x_->raw(), decoy.id(), RevertToParent, CurrentTime);
    x_->sync();
    // The program's top-level window as it is now (sdl12-compat may have replaced the
    // window first found while it set up).
    const unsigned long top = x_->windows.top_level(x_->windows.current(*w));
    ASSERT_TRUE(focus_in(decoy.id()) && !focus_in(top)) << "the decoy did not take the focus";

    ASSERT_TRUE(x_->input.focus(*w)) << "the focus did not arrive";
    EXPECT_TRUE(focus_in(top)) << "focus() returned with the focus at " << hex_id(x_->windows.focus_window()) << ", outside "
                               << hex_id(top);
    // The key reaches the program, which ends.
    x_->input.key_tap(XK_Escape);
    EXPECT_EQ(expect_exit(p->child(), 5s).code, 0) << "Escape did not reach the program";
}

// SDL 2 ignores a mouse button it reads within 10 ms of reading the focus-in event: a
// click sent as soon as the server has given the focus was read with that event and
// lost. Each round the decoy takes the focus, a fresh target is read, the focus is given
// back and the target clicked at once: every click is a hit. With passes of the program's
// loop longer than its sleep, a click sent one pass after the focus arrived is read
// with the focus-in event, two passes after it is not.
class FocusThenClick : public UnderAWindowManager, public ::testing::WithParamInterface<bool> {};

TEST_P(FocusThenClick, AClickRightAfterTheFocusIsGivenIsTaken)
{
    constexpr int kRounds = 5;
    const auto [p, w] = start_program(GetParam());
    ASSERT_TRUE(w) << p->child().stderr_text();
    ASSERT_TRUE(wait_for_target(*x_, *w, std::nullopt, 5s)) << "the program is not in its loop";
    Decoy decoy(x_server_->display(), kFarCorner, kDecoySquareAt, getpid());
    ASSERT_TRUE(x_->windows.wait_for_window(getpid(), kWidth, kHeight, 10s)) << "the decoy did not show";
    const WindowInfo now = x_->windows.wait_for_window(p->child().pid(), kWidth, kHeight, 5s).value_or(*w);
    std::optional<Box> previous;
    for (int round = 1; round <= kRounds; ++round) {
        XSetInputFocus(x_->raw(), decoy.id(), RevertToParent, CurrentTime);
        x_->sync();
        ASSERT_TRUE(focus_in(decoy.id())) << "round " << round << ": the decoy did not take the focus";
        // A target with most of its 2 s still to go, so that the click finds it there.
        auto target = wait_for_drawn_target(*x_, now, p->probe(), previous, 5s);
        if (target && std::chrono::steady_clock::now() - target->seen_at > 500ms)
            target = wait_for_drawn_target(*x_, now, p->probe(), target->box, 5s);
        ASSERT_TRUE(target) << "round " << round << ": no new target";
        previous = target->box;
        ASSERT_TRUE(give_focus(*x_, now, p->probe())) << "round " << round;
        x_->input.click(now, target->box.x + target->box.w / 2, target->box.y + target->box.h / 2);
        const std::string needle = "Got target";
        ASSERT_TRUE(wait_until(
            [&] {
                const auto lines = dexterity_lines(p->child().stderr_text());
                return std::count(lines.begin(), lines.end(), needle) >= round;
            },
            3s))
            << "round " << round << ": the click on " << target->box.str() << " was not a hit\n"
            << p->child().stderr_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, FocusThenClick, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "OutlastingTheSleep" : "AsTheProgramRuns"); });

RunResult kit_check(const std::string& display, const TempDir& dir)
{
    ChildOptions o;
    o.hard_timeout = 120s;
    return run_kit_check({"--display", display, "--report", dir / "report"}, o);
}

TEST(KitCheckReading, AWindowNoWayCanReadFailsAsUnreadableNotAsWrongColours)
{
    // On a 600x400 screen the programs' 640x480 windows do not fit: the server refuses
    // to read them (they are not redirected, so there is no Composite pixmap either).
    // The checks that need pictures fail saying the screen could not be read, never
    // that colours or targets were wrong; the others pass.
    XServer small(600, 400, 24);
    TempDir dir("kit-window-check");
    const RunResult r = kit_check(small.display(), dir);
    const KitCheckOutput s = kit_check_output(r.out);
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    // A dropout of the tune on a busy machine is none of this test's business.
    const std::set<std::string> failed = failed_but_for_load(s);
    ASSERT_FALSE(failed.empty()) << r.out;
    for (const auto& check : failed) EXPECT_NE(s.why.at(check).find("could not read the screen"), std::string::npos) << check;
    for (const char* check : {"cube.pictures", "dexterity.window"}) EXPECT_TRUE(failed.count(check)) << check << " did not fail:\n" << r.out;
    EXPECT_EQ(s.passed.size() + s.failed.size() - failed.size(), 8u)
        << "the cube's rate, resume and end, and the four sound checks:\n" << r.out;
}

// kit-check on the test's display with something on screen a bare Xvfb does not have.
struct Screen {
    const char* name;
    std::unique_ptr<Decoy> (*decoy)(const std::string& display);  // or nullptr
    bool german;
};

class KitCheckOn : public KitTest, public ::testing::WithParamInterface<Screen> {};

TEST_P(KitCheckOn, AWorkingKitPassesEveryCheck)
{
    const Screen& screen = GetParam();
    std::unique_ptr<Decoy> decoy;
    if (screen.decoy) decoy = screen.decoy(x_server_->display());
    if (screen.german) {
        ASSERT_NO_FATAL_FAILURE(load_german_layout(x_server_->display()));
    }
    TempDir dir("kit-window-check");
    const RunResult r = kit_check(x_server_->display(), dir);
    const KitCheckOutput s = kit_check_output(r.out);
    // What these screens are about: every check passes, but for a dropout of the tune on a
    // busy machine, which the sound's own tests judge.
    EXPECT_TRUE(failed_but_for_load(s).empty()) << r.out << r.err;
    EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_EQ(s.passed.size() + s.failed.size(), kChecks) << r.out;
}

const Screen kScreens[] = {
    {"DecoyWindow", decoy_beside, false},
    {"WindowBeneathShowingASquare", decoy_beneath, false},
    {"GermanLayout", nullptr, true},
};
INSTANTIATE_TEST_SUITE_P(Screens, KitCheckOn, ::testing::ValuesIn(kScreens),
                         [](const auto& screen) { return std::string(screen.param.name); });

}  // namespace
}  // namespace test_support
