// dexterity_test as a person uses it: click a few targets, miss one, make the targets
// larger and smaller again, let one expire, end with Escape. Targets are read from the
// window's pixels; the red flash, which stays up for 20 ms, is watched for by a second
// connection that grabs the window as fast as the server answers.
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dexterity_model.h"
#include "guided.h"
#include "replay.h"
#include "session.h"
#include "targets.h"
#include "wait.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

using namespace kit::dexterity;  // what the program shows: dexterity_model.h

constexpr int kHits = 3;
constexpr double kLifetimeS = kTargetLifetimeMs / 1000.0;
constexpr double kLifetimeSlackS = 0.3;      // its 10 ms polling and its drawing, on a loaded machine
const kit::Rgb kFlash{kFlashColour.r, kFlashColour.g, kFlashColour.b};
const std::string kFlashUnseen = "; the " + std::to_string(kFlashMs) + " ms flash was not caught on screen";

// Watches the window for the flash from a thread of its own, keeping the first grab
// that shows it.
class FlashWatcher {
public:
    FlashWatcher(const std::string& display, const kit::WindowInfo& w)
        : thread_([this, display, w] {
              kit::XClient x(display);
              kit::wait_until(
                  [&] {
                      if (stop_) return true;
                      kit::Image i = x.pixels.grab(w);
                      if (i.empty() || i.count(kFlash, 8) <= static_cast<long>(i.width()) * i.height() * 9 / 10) return false;
                      seen_ = std::move(i);
                      return true;
                  },
                  4s, 0ms);
              ended_ = true;
          })
    {
    }
    ~FlashWatcher() { finish(0ms); }
    // Waits up to `timeout` for the flash, then stops watching; returns the grab that
    // showed it, or an empty image.
    kit::Image finish(std::chrono::milliseconds timeout)
    {
        kit::wait_until([&] { return ended_.load(); }, timeout);
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;  // written only by the thread, which has ended
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    kit::Image seen_;
    std::thread thread_;
};

class DexteritySession : public WindowSession {
public:
    DexteritySession(const Setup& setup, Report& report) : WindowSession(setup, report, kDexterity, launch_options(setup)) {}

    Section run()
    {
        section_.intro = "Started dexterity_test, clicked " + std::to_string(kHits) +
                         " targets in their middle, clicked beside the next one, pressed keypad minus (larger targets) "
                         "and keypad plus (smaller again), let a target expire, and ended it with Escape.";
        if (start()) {
            hits();
            miss();
            sizes();
            expiry();
            escape(checks::row("dexterity.escape"), false);
            lines_check();
        }
        return finish();
    }

private:
    bool start()
    {
        if (!wait_window(checks::row("dexterity.window"), kWidth, kHeight)) return false;
        take_focus();
        if (!next_target("first target")) {
            const std::string unread = unreadable(x_, window_);
            section_.check(checks::row("dexterity.window"), false, unread.empty() ? "the window shows no single white square" : unread);
            return false;
        }
        settle_window(kWidth, kHeight);
        section_.check(checks::row("dexterity.window"), target_->w == kFirstTargetSize,
                       "first target " + target_->str() + " (" + std::to_string(kFirstTargetSize) + " pixels expected)");
        return true;
    }

    // Waits for a target other than the current one and takes its picture.
    bool next_target(const std::string& caption)
    {
        const auto seen = kit::wait_for_drawn_target(x_, window_, program_.probe(), target_, kPrompt);
        if (!seen) {
            unread_ = unreadable(x_, window_);
            return false;
        }
        target_ = seen->box;
        seen_at_ = seen->seen_at;
        const std::string file = "dexterity-" + std::to_string(++pictures_) + ".png";
        report_.picture(section_, file, x_.pixels.grab(window_), caption + ": " + target_->str());
        return true;
    }

    // The program's "Got target" or "Miss" lines so far.
    size_t count_lines(const std::string& line)
    {
        const auto lines = kit::dexterity_lines(program_.child().stderr_text());
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    bool wait_lines(const std::string& line, size_t n)
    {
        return kit::wait_until([&] { return count_lines(line) >= n; }, kPrompt, 2ms);
    }

    void hits()
    {
        std::string why;
        bool ok = true;
        for (int i = 1; i <= kHits && ok; ++i) {
            const kit::Box t = *target_;
            const size_t clicks = events_taken(program_.probe(), kit::kButtonDown);
            x_.input.click(window_, t.x + t.w / 2, t.y + t.h / 2);
            const bool line = wait_lines("Got target", static_cast<size_t>(i));
            const bool next = line && next_target("After hit " + std::to_string(i) + ", the next target");
            ok = line && next;
            why += (why.empty() ? "" : "; ") + std::string("clicked the middle of ") + t.str() + ": " +
                   (line ? "\"Got target\"" : "no \"Got target\"") + (next ? ", a new target" : ", no new target");
            if (!line && events_taken(program_.probe(), kit::kButtonDown) == clicks)
                why += "; " + undelivered("dexterity_test", "click", "");
            else if (line && !next && !unread_.empty())
                why += "; " + unread_;
        }
        section_.check(checks::row("dexterity.hit"), ok, why);
    }

    void miss()
    {
        const kit::Box t = *target_;
        const int x = t.x + t.w / 2 < kWidth / 2 ? kWidth - 20 : 20;
        const int y = kHeight / 2;
        FlashWatcher watcher(setup_.display, window_);
        const size_t clicks = events_taken(program_.probe(), kit::kButtonDown);
        x_.input.click(window_, x, y);
        const bool line = wait_lines("Miss", 1);
        const kit::Image flash = watcher.finish(500ms);
        if (!flash.empty()) report_.picture(section_, "dexterity-miss-flash.png", flash, "The red flash of the miss");
        const bool next = line && next_target("After the miss, the next target");
        std::string note = flash.empty() ? kFlashUnseen : "; the red flash was caught";
        if (!line && events_taken(program_.probe(), kit::kButtonDown) == clicks)
            note = "; " + undelivered("dexterity_test", "click", "");
        else if (line && !next && !unread_.empty())
            note = "; " + unread_;
        section_.check(checks::row("dexterity.miss"), line && next,
                       "clicked (" + std::to_string(x) + "," + std::to_string(y) + ") beside " + t.str() + ": " +
                           (line ? "\"Miss\"" : "no \"Miss\"") + (next ? ", a new target" : ", no new target") + note);
    }

    void sizes()
    {
        std::string why;
        bool ok = true;
        const struct { unsigned long key; int sym; const char* name; int size; } steps[] = {
            {XK_KP_Subtract, kit::kSymKpMinus, "keypad minus", target_size(kStartLevel - 1)},
            {XK_KP_Add, kit::kSymKpPlus, "keypad plus", kFirstTargetSize}};
        for (const auto& step : steps) {
            if (!ok) break;
            const size_t taken = events_taken(program_.probe(), kit::kKeyDown, step.sym);
            x_.input.key_tap(step.key);
            ok = next_target(std::string("After ") + step.name);
            const bool right = ok && target_->w == step.size && target_->h == step.size;
            why += (why.empty() ? "" : "; ") + std::string(step.name) + ": " +
                   (ok ? target_->str() : std::string("no new target")) + " (" + std::to_string(step.size) + " expected)";
            if (!ok && events_taken(program_.probe(), kit::kKeyDown, step.sym) == taken)
                why += "; " + undelivered("dexterity_test", std::string("press of ") + step.name, focus_);
            else if (!ok && !unread_.empty())
                why += "; " + unread_;
            ok = right;
        }
        section_.check(checks::row("dexterity.sizes"), ok, why);
    }

    void expiry()
    {
        const auto shown = seen_at_;
        const size_t lines_before = count_lines("Got target") + count_lines("Miss");
        FlashWatcher watcher(setup_.display, window_);
        const kit::Box old = *target_;
        const auto seen = kit::wait_for_drawn_target(x_, window_, program_.probe(), target_, 4s);
        const kit::Image flash = watcher.finish(100ms);
        if (!seen) {
            const std::string unread = unreadable(x_, window_);
            section_.check(checks::row("dexterity.expiry"), false,
                           unread.empty() ? "target " + old.str() + " was still shown 4 s later" : unread);
            return;
        }
        if (!flash.empty()) report_.picture(section_, "dexterity-expiry-flash.png", flash, "The red flash of the expired target");
        target_ = seen->box;
        seen_at_ = seen->seen_at;
        report_.picture(section_, "dexterity-" + std::to_string(++pictures_) + ".png", x_.pixels.grab(window_),
                        "After the expiry, the next target: " + target_->str());
        const double on_screen = std::chrono::duration<double>(seen->seen_at - shown).count();
        const auto lived = lifetime_in_log(old);
        const bool quiet = count_lines("Got target") + count_lines("Miss") == lines_before;
        section_.check(checks::row("dexterity.expiry"),
                       lived && *lived >= kLifetimeS && *lived < kLifetimeS + kLifetimeSlackS && quiet,
                       "target " + old.str() + " was " +
                           (lived ? "flashed away " + fixed(*lived, 3) + " s after it was drawn"
                                  : std::string("replaced without a flash in the program's log")) +
                           " (just over " + fixed(kLifetimeS) + " s expected), the next one on screen " + fixed(on_screen, 3) +
                           " s after it was first seen" + (quiet ? ", nothing printed" : ", but a line was printed") +
                           (flash.empty() ? kFlashUnseen : "; the red flash was caught"));
    }

    // How long the program kept `target` up, from its own log: from its drawing of the
    // square to the flash that follows. Our grabs see the target some milliseconds after
    // it is drawn, and a loaded machine stretches that at either end, so the screen's
    // times are reported but not judged.
    std::optional<double> lifetime_in_log(const kit::Box& target) const
    {
        long long drawn = -1, flashed = -1;  // probe times, -1 until seen
        for (const auto& c : program_.probe().calls("SDL_FillRect")) {
            const bool all = c.args.size() == 2 && c.args[0] == "all";
            if (c.args.size() == 5 && c.args[4] != "0x00000000" && static_cast<int>(c.arg(0)) == target.x &&
                static_cast<int>(c.arg(1)) == target.y && static_cast<int>(c.arg(2)) == target.w) {
                drawn = c.t_us;
                flashed = -1;
            } else if (all && c.args[1] != "0x00000000" && drawn >= 0 && flashed < 0) {
                flashed = c.t_us;
            }
        }
        if (drawn < 0 || flashed < 0) return std::nullopt;
        return static_cast<double>(flashed - drawn) / 1e6;
    }

    // Standard error holds exactly the hits and the miss, in the order they happened.
    void lines_check()
    {
        std::string expected;
        for (int i = 0; i < kHits; ++i) expected += "Got target\n";
        expected += "Miss\n";
        const std::string err = program_.child().stderr_text();
        section_.check(checks::row("dexterity.lines"), err == expected,
                       err == expected ? std::to_string(kHits) + " \"Got target\" lines, then one \"Miss\""
                                       : "expected " + std::to_string(kHits) + " \"Got target\" lines and one \"Miss\", got: " + err);
    }

    std::optional<kit::Box> target_;
    kit::Clock::time_point seen_at_{};
    std::string unread_;  // why the last wait for a target could not read the window, or ""
    int pictures_ = 0;
};

}  // namespace

Section run_dexterity(const Setup& setup, Report& report)
{
    return run_session<DexteritySession>(setup, report);
}

}  // namespace kit_check
