// cube_demo as a person uses it: watch the cube turn, pause it, resume it, end it with
// Escape. The pictures are taken with the program held (SIGSTOP) just after a frame
// was presented, so the angle it was drawn at is known from the probe's log.
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "cube_model.h"
#include "guided.h"
#include "replay.h"
#include "session.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;
namespace cube = kit::cube;

constexpr auto kWatch = 2500ms;     // watching the cube turn, for its turn rate
constexpr int kTurningPictures = 3; // pictures at different angles
constexpr size_t kPausedFrames = 15;

class CubeSession {
public:
    CubeSession(const Setup& setup, Report& report) : setup_(setup), report_(report) { s_.program = "cube_demo"; }

    Section run()
    {
        s_.intro = "Started cube_demo, watched the cube turn for " + fixed(kWatch.count() / 1000.0) +
                   " s, took " + std::to_string(kTurningPictures) +
                   " pictures of it turning, paused it with the space bar, resumed it with the space bar, "
                   "and ended it with Escape.";
        kit::KitProgram p("cube_demo", launch_options(setup_));
        program_ = &p;
        kit::XClient x(setup_.display);
        x_ = &x;
        const bool up = start();
        const Person* person = setup_.person;
        if (up && person) {
            s_.intro = "Started cube_demo for the person to watch, checked its turn rate and pictures while they watched, "
                       "asked whether they saw it turning, asked them to pause it with the space bar, resumed it with the "
                       "space bar and ended it with Escape.";
            person->say("A window shows a colour cube turning about its vertical axis, one turn every 3.75 s. Watch it.");
            watch_turning();
            pictures();
            record_answer(s_, "the person sees a colour cube turning in a window", "Is a colour cube turning in a window?",
                          person->ask("Is a colour cube turning in a window?"), *person);
            person->say("Now press the space bar with the pointer over the cube's window: the cube should stop turning.");
            if (const auto held = wait_for_hold(person->answer_timeout())) {
                check_paused(*held);
                const Check& c = s_.checks.back();
                person->say((c.passed ? "The picture stopped at " + fixed(*held) + " degrees, read back from the screen."
                                      : "The space bar reached cube_demo, but: " + c.why) +
                            "\nkit-check now resumes the cube and closes its window.");
                resume();
            } else {
                s_.skip("space pauses it: frames go on, the picture stands still",
                        "the cube did not stop within " + std::to_string(person->answer_timeout().count() / 1000) +
                            " s of asking the person to press the space bar");
                person->say("The cube did not stop: kit-check goes on.");
            }
            escape();
        } else if (up) {
            watch_turning();
            pictures();
            pause_and_resume();
            escape();
        }
        s_.stderr_text = p.child().stderr_text();
        if (s_.ended.empty()) s_.ended = how_it_ended(p.child());
        return s_;
    }

private:
    bool start()
    {
        auto w = wait_for_window(*x_, program_->child(), cube::kWidth, cube::kHeight);
        if (!w) {
            s_.ended = how_it_ended(program_->child());
            s_.check("opens its 640x480 OpenGL window", false,
                     "no window; cube_demo " + s_.ended + "; standard error: " + first_line());
            return false;
        }
        window_ = *w;
        if (!program_->probe().wait_for("SDL_GL_SwapBuffers", 3, 20s)) {
            s_.check("opens its 640x480 OpenGL window", false, "the window opened but no frames were presented");
            return false;
        }
        // sdl12-compat can replace its first window by another in the same place while
        // it sets up: the one presenting frames is the one to read.
        if (auto now = x_->wait_for_window(program_->child().pid(), cube::kWidth, cube::kHeight, 1s)) window_ = *now;
        s_.check("opens its 640x480 OpenGL window", true, "window " + kit::hex_id(window_.id) + " at +" +
                 std::to_string(window_.x) + "+" + std::to_string(window_.y) + ", frames presented");
        focus_ = focus_note(*x_, window_, x_->focus(window_));
        return true;
    }

    void watch_turning()
    {
        const size_t begin = cube::frames(program_->probe()).size();
        const auto until = kit::Clock::now() + kWatch;
        while (kit::Clock::now() < until && program_->child().running()) std::this_thread::sleep_for(20ms);
        const auto f = cube::frames(program_->probe());
        const cube::TurnRate rate = cube::turn_rate(f, begin);
        s_.figures["frames per second"] = rate.frames_per_second;
        size_t out_of_range = 0;
        for (size_t k = begin; k < f.size(); ++k)
            if (f[k].angle < 0 || f[k].angle > 360) ++out_of_range;
        s_.check("turns at 96 degrees per second", rate.within_tolerance() && out_of_range == 0,
                 fixed(rate.per_second(), 2) + " degrees per second (" + fixed(rate.min_per_second, 2) + " to " +
                     fixed(rate.max_per_second, 2) + " by the frames' timestamps; " + fixed(rate.degrees) +
                     " degrees in " + fixed(rate.seconds, 3) + " s, " + fixed(rate.frames_per_second) +
                     " frames per second; " +
                     "expected 96 within " + fixed(cube::kRateTolerance * 100, 1) + " %)" +
                     (out_of_range ? "; " + std::to_string(out_of_range) + " angles outside 0 to 360" : ""),
                 {{"turning rate", rate.per_second(), "degrees/s"}, {"frame rate", rate.frames_per_second, "frames/s"}});
    }

    // Holds the program just after it presented a frame and grabs that frame.
    std::pair<kit::Image, double> freeze_and_grab()
    {
        wait_frames(1);
        program_->child().signal(SIGSTOP);
        std::this_thread::sleep_for(30ms);  // the server finishes drawing what it was sent
        x_->sync();
        const double angle = cube::presented_angle(program_->probe()).value_or(-1);
        kit::Image image = x_->grab(window_);
        program_->child().signal(SIGCONT);
        return {image, angle};
    }

    void pictures()
    {
        std::string bad;
        std::string angles;
        for (int i = 0; i < kTurningPictures; ++i) {
            wait_frames(25);  // about 40 degrees further on each time
            auto [image, angle] = freeze_and_grab();
            if (image.empty()) {
                bad = "could not read the screen: " + x_->grab_error();
                break;
            }
            const std::string file = "cube-turning-" + std::to_string(i + 1) + ".png";
            report_.picture(s_, file, image, "Turning, held at " + fixed(angle) + " degrees");
            const std::string m = cube::mismatches(image, angle);
            if (!m.empty()) bad += "at " + fixed(angle) + " degrees: " + m;
            angles += (angles.empty() ? "" : ", ") + fixed(angle);
        }
        s_.check("shows the colour cube at the angles it was drawn at", bad.empty(),
                 bad.empty() ? "every sampled face colour and the black background match the model at " + angles + " degrees"
                             : bad);
    }

    void pause_and_resume()
    {
        wait_frames(10);
        const size_t spaces = events_taken(program_->probe(), kit::kKeyDown, kit::kSymSpace);
        x_->key_tap(XK_space);
        if (!wait_events_taken(program_->probe(), kit::kKeyDown, kit::kSymSpace, spaces + 1, kPrompt)) {
            const std::string why = undelivered("cube_demo", "press of the space bar", focus_);
            s_.check("space pauses it: frames go on, the picture stands still", false, why);
            s_.check("space again resumes it without a jump", false, why);
            return;
        }
        wait_frames(4);
        check_paused(angles().back());
        resume();
    }

    // Waits until the frame log shows the cube held at one angle (the person pressed the
    // space bar); returns that angle.
    std::optional<double> wait_for_hold(std::chrono::milliseconds timeout)
    {
        constexpr size_t kHeldFrames = 4;
        const auto deadline = kit::Clock::now() + timeout;
        while (kit::Clock::now() < deadline && program_->child().running()) {
            wait_frames(2);
            const auto a = angles();
            if (a.size() >= kHeldFrames && std::all_of(a.end() - kHeldFrames, a.end(), [&](double v) { return v == a.back(); }))
                return a.back();
        }
        return std::nullopt;
    }

    // The cube, paused at `held` degrees: frames go on at that angle, the picture stands still.
    void check_paused(double held)
    {
        const size_t swaps = program_->probe().calls("SDL_GL_SwapBuffers").size();
        wait_frames(kPausedFrames);
        const auto a = angles();
        size_t moved = 0;
        for (size_t k = a.size() - 12; k < a.size(); ++k)
            if (a[k] != held) ++moved;
        const size_t drawn = program_->probe().calls("SDL_GL_SwapBuffers").size() - swaps;
        const kit::Image first = x_->grab(window_);
        wait_frames(3);
        const kit::Image second = x_->grab(window_);
        report_.picture(s_, "cube-paused.png", second, "Paused with the space bar, at " + fixed(held) + " degrees");
        const bool read = !first.empty() && !second.empty();
        const std::string m = read ? cube::mismatches(second, held) : "";
        const bool still = read && first.same_as(second);
        s_.check("space pauses it: frames go on, the picture stands still",
                 moved == 0 && drawn >= kPausedFrames && still && m.empty(),
                 std::to_string(drawn) + " frames drawn while paused, " + std::to_string(moved) +
                     " of the last 12 at another angle than " + fixed(held) + " degrees; " +
                     (!read ? "could not read the screen: " + x_->grab_error()
                            : std::string("the picture ") + (still ? "stood still" : "changed") +
                                  (m.empty() ? "; colours match the model" : "; " + m)));
    }

    void resume()
    {
        const double held = angles().back();
        const size_t spaces = events_taken(program_->probe(), kit::kKeyDown, kit::kSymSpace);
        x_->key_tap(XK_space);
        if (!wait_events_taken(program_->probe(), kit::kKeyDown, kit::kSymSpace, spaces + 1, kPrompt)) {
            s_.check("space again resumes it without a jump", false,
                     undelivered("cube_demo", "second press of the space bar", focus_));
            return;
        }
        wait_frames(5);
        const cube::Resume r = cube::resume_after(cube::frames(program_->probe()), held);
        std::string why;
        switch (r.outcome) {
        case cube::Resume::Outcome::held_not_found: why = "the paused angle is not in the frame log"; break;
        case cube::Resume::Outcome::not_resumed: why = "still at " + fixed(held) + " degrees after the second press"; break;
        case cube::Resume::Outcome::resumed:
            why = "first step " + fixed(r.step_degrees, 2) + " degrees over at most " + fixed(r.longest_ms) +
                  " ms between the frames (at most " + fixed(r.allowed_degrees(), 2) + " allowed)";
        }
        s_.check("space again resumes it without a jump", r.without_jump(), why);
    }

    void escape()
    {
        const Escaped e = press_escape(*x_, *program_, focus_, s_.ended);
        const std::string err = program_->child().stderr_text();
        s_.check("Escape ends it with status 0 and nothing on standard error", e.status && e.status->code == 0 && err.empty(),
                 e.why + (err.empty() ? "" : "; standard error: " + first_line()));
    }

    void wait_frames(size_t n)
    {
        const size_t now = program_->probe().calls("SDL_GL_SwapBuffers").size();
        program_->probe().wait_for("SDL_GL_SwapBuffers", now + n, 20s);
    }

    std::vector<double> angles() const
    {
        std::vector<double> out;
        for (const auto& f : cube::frames(program_->probe())) out.push_back(f.angle);
        if (out.empty()) out.push_back(-1);
        return out;
    }

    std::string first_line() const
    {
        const std::string err = program_->child().stderr_text();
        const std::string line = err.substr(0, err.find('\n'));
        return line.empty() ? "(nothing)" : line;
    }

    const Setup& setup_;
    Report& report_;
    Section s_;
    kit::KitProgram* program_ = nullptr;
    kit::XClient* x_ = nullptr;
    kit::WindowInfo window_;
    std::string focus_;  // "" when the focus reached the window, else where it stayed
};

}  // namespace

Section run_cube(const Setup& setup, Report& report)
{
    return CubeSession(setup, report).run();
}

}  // namespace kit_check
