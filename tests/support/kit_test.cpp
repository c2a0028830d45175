/*
 * Gives each test its own X server and a client on it, starts kit programs there, and keeps
 * evidence when a test fails. Programs belong to the fixture and live until TearDown, which saves
 * their output before ending them. The free functions find a program's child processes through
 * /proc and wait for exits.
 */
#include "kit_test.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {
using namespace kit;

void KitTest::SetUp()
{
    x_server_ = std::make_unique<XServer>();
    x_ = std::make_unique<XClient>(x_server_->display());
}

std::string KitTest::artifacts_dir() const
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would otherwise make nested folders:
    // "A/B.C/0" becomes "A_B.C_0".
    for (char& c : name)
        if (c == '/') c = '_';
    std::string dir = std::string(KIT_ARTIFACTS_DIR) + "/" + sdl_implementation() + "." + name;
    std::filesystem::create_directories(dir);
    return dir;
}

void KitTest::keep_image(const std::string& name, const Image& image)
{
    if (!image.empty()) image.write_png(artifacts_dir() + "/" + name + ".png");  // a window gone by then reads empty
}

void KitTest::TearDown()
{
    // Has to come before the programs are cleared: the pictures need their windows still on
    // screen, and the output is read through the program objects.
    if (HasFailure()) {
        const std::string dir = artifacts_dir();
        if (x_) {
            keep_image("screen", x_->pixels.grab_screen());
            if (watched_) keep_image("window", x_->pixels.grab(*watched_));
        }
        for (size_t i = 0; i < programs_.size(); ++i) {
            auto& p = *programs_[i];
            const std::string base = dir + "/" + std::to_string(i) + "-" + p.name();
            write_file(base + ".stderr.txt", p.child().stderr_text());
            // With an error code, a probe log that cannot be copied does not throw and cut the
            // cleanup short.
            std::error_code ec;
            std::filesystem::copy_file(p.probe().path(), base + ".probe.log", ec);
        }
        std::cerr << "kept the screen and the programs' output in " << dir << "\n";
    }
    programs_.clear();  // kills whatever is still running
    x_.reset();
    x_server_.reset();
}

// The reference stays valid when more programs are launched, since the vector holds pointers, but
// not beyond TearDown.
KitProgram& KitTest::launch(const std::string& program, LaunchOptions options)
{
    options = test_launch_options(std::move(options));
    if (options.display.empty()) options.display = x_server_->display();
    programs_.push_back(std::make_unique<KitProgram>(program, options));
    return *programs_.back();
}

// A missing window is recorded as a non-fatal failure and gives an empty WindowInfo, so the
// calling test goes on running and has to cope with that.
WindowInfo KitTest::launch_with_window(const std::string& program, int width, int height, LaunchOptions options)
{
    KitProgram& p = launch(program, std::move(options));
    auto w = x_->windows.wait_for_window(p.child().pid(), width, height, std::chrono::seconds(20));
    if (!w) {
        ADD_FAILURE() << program << " showed no " << width << "x" << height << " window within 20 s; stderr:\n"
                      << p.child().stderr_text();
        return {};
    }
    watch(*w);
    return *w;
}

namespace {

// A child of `parent` named `name` running now, or 0.
pid_t child_named(pid_t parent, const std::string& name)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        // Skips entries of /proc that are not processes, and processes that ended since they were
        // listed.
        if (!std::getline(stat, line)) continue;
        // "PID (COMM) STATE PPID ...": the name may hold spaces, so split at the last ')'.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // The kernel keeps 15 characters of the name: "wav_playback_te".
        if (ppid == parent && line.substr(open + 1, close - open - 1) == name.substr(0, 15)) return std::stoi(line);
    }
    return 0;
}

}  // namespace

// Gives 0 when no such child was seen in time.
pid_t started_by(pid_t parent, const std::string& name, std::chrono::milliseconds timeout)
{
    pid_t pid = 0;
    wait_until([&] { return (pid = child_named(parent, name)) != 0; }, timeout, std::chrono::milliseconds(10));
    return pid;
}

// Comparing with "NAME=" at the start keeps HOME from matching HOMEPAGE. An unset variable, an
// empty one and an unreadable process all give "".
std::string environment_of(pid_t pid, const std::string& variable)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.rfind(variable + "=", 0) == 0) return entry.substr(variable.size() + 1);
    return "";
}

// On a timeout the child is killed, so it has ended either way and the status returned is then
// that of the kill.
ExitStatus expect_exit(Child& child, std::chrono::milliseconds timeout)
{
    if (auto status = child.wait_exit(timeout)) return *status;
    ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms; it was killed";
    return child.kill_now();
}

}  // namespace test_support
