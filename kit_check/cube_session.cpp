// cube_demo as a person uses it: watch the cube turn, pause it, resume it, end it with
// Escape. The pictures are taken with the program held (SIGSTOP) just after a frame
// was presented, so the angle it was drawn at is known from the probe's log. In the
// guided check the person watches too, is asked whether the cube turns, and pauses it.
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "cube_model.h"
#include "guided.h"
#include "replay.h"
#include "session.h"
#include "wait.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;
namespace cube = kit::cube;

constexpr auto kWatch = 2500ms;     // watching the cube turn, for its turn rate
constexpr int kTurningPictures = 3; // pictures at different angles
// Frames to wait for while paused. Keep this at 12 or more: check_paused compares the last 12
// logged angles, and those should date from this wait.
constexpr size_t kPausedFrames = 15;

// The steps below are protected so that the guided session can build its own run from them. They
// all rely on start() having succeeded, and each records its own checks, failures included, so
// run() need not look at results after that.
class CubeSession : public WindowSession {
public:
    CubeSession(const Setup& setup, Report& report) : WindowSession(setup, report, kCube, window_launch_options(setup, cube::kWidth, cube::kHeight)) {}

    // Watches the cube turn, takes its pictures, pauses and resumes it, ends it with Escape.
    Section run()
    {
        section_.intro = "Started cube_demo, watched the cube turn for " + fixed(kWatch.count() / 1000.0) +
                         " s, took " + std::to_string(kTurningPictures) +
                         " pictures of it turning, paused it with the space bar, resumed it with the space bar, "
                         "and ended it with Escape.";
        // When start() fails it has already recorded why, and the later steps are left out;
        // finish() still closes the section.
        if (start()) {
            watch_turning();
            pictures();
            pause_and_resume();
            escape(checks::row("cube.escape"), true);
        }
        return finish();
    }

protected:
    bool start()
    {
        if (!wait_window(checks::row("cube.window"), cube::kWidth, cube::kHeight)) return false;
        // An open window does not show that anything is drawn, so three buffer swaps are required
        // within 20 s before anything is measured.
        if (!program_.probe().wait_for("SDL_GL_SwapBuffers", 3, 20s)) {
            section_.check(checks::row("cube.window"), false, "the window opened but no frames were presented");
            return false;
        }
        settle_window(cube::kWidth, cube::kHeight);
        place_beside_terminal();
        section_.check(checks::row("cube.window"), true, "window " + kit::hex_id(window_.id) + " at +" + std::to_string(window_.x) + "+" +
                                                      std::to_string(window_.y) + ", frames presented");
        // Comes last, after the window has been moved, because the later key presses depend on
        // this window having the keyboard focus.
        take_focus();
        return true;
    }

    void watch_turning()
    {
        // Frames logged before this point belong to startup and placement; the index keeps them
        // out of both the rate and the range count.
        const size_t begin = cube::frames(program_.probe()).size();
        // Serves as a sleep of 2.5 s that is cut short if the program ends; its result is not
        // needed.
        kit::wait_until([&] { return !program_.child().running(); }, kWatch, 20ms);
        const auto f = cube::frames(program_.probe());
        const cube::TurnRate rate = cube::turn_rate(f, begin);
        section_.frames_per_second = rate.frames_per_second;
        size_t out_of_range = 0;
        for (size_t k = begin; k < f.size(); ++k)
            if (f[k].angle < 0 || f[k].angle > 360) ++out_of_range;
        // The expected 96 degrees per second is one turn in 3.75 s: 360 / 3.75 = 96. Both 0 and
        // 360 count as valid angles, and a single angle outside them fails the check even when the
        // rate is right.
        section_.check(checks::row("cube.turn-rate"), rate.within_tolerance() && out_of_range == 0,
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
        // Starts from a fresh swap, so the stop that follows lands early in the next frame's time
        // and the newest presented angle in the log belongs to what is on screen.
        wait_frames(1);
        program_.child().signal(SIGSTOP);
        std::this_thread::sleep_for(30ms);  // the server finishes drawing what it was sent
        x_.sync();
        // Read while the program is stopped, so no later frame can enter the log between the angle
        // and the grab. The -1 stands for a log without a presented frame and lies outside the
        // valid angles.
        const double angle = cube::presented_angle(program_.probe()).value_or(-1);
        kit::Image image = x_.pixels.grab(window_);
        // Has to be reached on every path after the SIGSTOP, or the program stays frozen and later
        // waits for frames run into their timeouts. A failed grab therefore comes back as an empty
        // image instead of an early return.
        program_.child().signal(SIGCONT);
        return {image, angle};
    }

    void pictures()
    {
        std::string bad;
        std::string angles;
        for (int i = 0; i < kTurningPictures; ++i) {
            // At 60 frames per second, 25 frames last about 0.42 s, and 96 degrees per second over
            // that time is 40 degrees.
            wait_frames(25);  // about 40 degrees further on each time
            auto [image, angle] = freeze_and_grab();
            // An empty image means the grab failed: nothing is added to the report for it and no
            // further pictures are tried.
            if (image.empty()) {
                bad = "could not read the screen: " + x_.pixels.grab_error();
                break;
            }
            const std::string file = "cube-turning-" + std::to_string(i + 1) + ".png";
            report_.picture(section_, file, image, "Turning, held at " + fixed(angle) + " degrees");
            const std::string m = cube::mismatches(image, angle);
            if (!m.empty()) bad += "at " + fixed(angle) + " degrees: " + m;
            angles += (angles.empty() ? "" : ", ") + fixed(angle);
        }
        section_.check(checks::row("cube.pictures"), bad.empty(),
                       bad.empty() ? "every sampled face colour and the black background match the model at " + angles + " degrees"
                                   : bad);
    }

    void pause_and_resume()
    {
        wait_frames(10);
        // Counted before the tap, since the program may take the key at once; counted afterwards,
        // the new press could already be included and the wait for one more would fail.
        const size_t spaces = events_taken(program_.probe(), kit::kKeyDown, kit::kSymSpace);
        x_.input.key_tap(XK_space);
        if (!wait_events_taken(program_.probe(), kit::kKeyDown, kit::kSymSpace, spaces + 1, kPrompt)) {
            const std::string why = undelivered("cube_demo", "press of the space bar", focus_);
            section_.check(checks::row("cube.pause"), false, why);
            // Resuming presupposes a paused cube, so a first press that never arrived settles both
            // rows with the same reason.
            section_.check(checks::row("cube.resume"), false, why);
            return;
        }
        // Lets frames that were under way when the key was taken go by, so that the last logged
        // angle is the one the cube is held at.
        wait_frames(4);
        check_paused(angles().back());
        resume();
    }

    // The cube, paused at `held` degrees: frames go on at that angle, the picture stands still.
    void check_paused(double held)
    {
        // Swaps are counted from here to show that the program keeps drawing while paused; a
        // program that merely hung would also show a still picture.
        const size_t swaps = program_.probe().calls("SDL_GL_SwapBuffers").size();
        wait_frames(kPausedFrames);
        const auto a = angles();
        size_t moved = 0;
        // Looks only at the newest 12 angles and compares them exactly, without a tolerance: a
        // held cube logs the same number each frame, so the smallest step counts as movement.
        for (size_t k = a.size() - 12; k < a.size(); ++k)
            if (a[k] != held) ++moved;
        const size_t drawn = program_.probe().calls("SDL_GL_SwapBuffers").size() - swaps;
        const kit::Image first = x_.pixels.grab(window_);
        // Puts three presented frames between the two grabs, so equal pictures mean that redrawing
        // changed nothing, not that the same frame was read twice.
        wait_frames(3);
        const kit::Image second = x_.pixels.grab(window_);
        report_.picture(section_, "cube-paused.png", second, "Paused with the space bar, at " + fixed(held) + " degrees");
        const bool read = !first.empty() && !second.empty();
        // The model is compared only when both grabs worked; otherwise m stays empty and the
        // failed read alone fails the check and supplies the reason.
        const std::string m = read ? cube::mismatches(second, held) : "";
        const bool still = read && first.same_as(second);
        section_.check(checks::row("cube.pause"),
                       moved == 0 && drawn >= kPausedFrames && still && m.empty(),
                       std::to_string(drawn) + " frames drawn while paused, " + std::to_string(moved) +
                           " of the last 12 at another angle than " + fixed(held) + " degrees; " +
                           (!read ? "could not read the screen: " + x_.pixels.grab_error()
                                  : std::string("the picture ") + (still ? "stood still" : "changed") +
                                        (m.empty() ? "; colours match the model" : "; " + m)));
    }

    void resume()
    {
        // Read before the key tap, while the cube still stands; resume_after looks for this angle
        // in the log to find where the turning starts again.
        const double held = angles().back();
        const size_t spaces = events_taken(program_.probe(), kit::kKeyDown, kit::kSymSpace);
        x_.input.key_tap(XK_space);
        if (!wait_events_taken(program_.probe(), kit::kKeyDown, kit::kSymSpace, spaces + 1, kPrompt)) {
            section_.check(checks::row("cube.resume"), false,
                           undelivered("cube_demo", "second press of the space bar", focus_));
            return;
        }
        wait_frames(5);
        const cube::Resume r = cube::resume_after(cube::frames(program_.probe()), held);
        std::string why;
        // Only words the reason; whether the check passes is decided by without_jump(). The
        // allowed step depends on the time between frames, so a slow frame may turn the cube
        // further without counting as a jump.
        switch (r.outcome) {
        case cube::Resume::Outcome::held_not_found: why = "the paused angle is not in the frame log"; break;
        case cube::Resume::Outcome::not_resumed: why = "still at " + fixed(held) + " degrees after the second press"; break;
        case cube::Resume::Outcome::resumed:
            why = "first step " + fixed(r.step_degrees, 2) + " degrees over at most " + fixed(r.longest_ms) +
                  " ms between the frames (at most " + fixed(r.allowed_degrees(), 2) + " allowed)";
        }
        section_.check(checks::row("cube.resume"), r.without_jump(), why);
    }

    // Waits for n swaps beyond those already logged, so earlier frames never satisfy it. It gives
    // up after 20 s without telling the caller, which is why check_paused counts the drawn frames
    // itself.
    void wait_frames(size_t n)
    {
        const size_t now = program_.probe().calls("SDL_GL_SwapBuffers").size();
        program_.probe().wait_for("SDL_GL_SwapBuffers", now + n, 20s);
    }

    std::vector<double> angles() const
    {
        std::vector<double> out;
        for (const auto& f : cube::frames(program_.probe())) out.push_back(f.angle);
        // Keeps the result from being empty, so callers may use back() directly; -1 is an angle
        // the cube is not expected to log.
        if (out.empty()) out.push_back(-1);
        return out;
    }

};

// The same with the person watching: they are asked whether they see the cube turn and
// asked to pause it themselves.
class GuidedCubeSession : public CubeSession {
public:
    // Needs setup.person to be set, and keeps a reference to it, so the Person must outlive the
    // session.
    GuidedCubeSession(const Setup& setup, Report& report) : CubeSession(setup, report), person_(*setup.person) {}

    Section run()
    {
        section_.intro = "Started cube_demo for the person to watch, checked its turn rate and pictures while they watched, "
                         "asked whether they saw it turning, asked them to pause it with the space bar, resumed it with the "
                         "space bar and ended it with Escape.";
        // Said before the window opens, while the terminal is still in view.
        say_if_no_room(cube::kWidth, cube::kHeight);
        if (start()) {
            person_.say("A window shows a colour cube turning about its vertical axis, one turn every 3.75 s. Watch it.");
            watch_turning();
            pictures();
            const std::string question = "Is a colour cube turning in a window?";
            record_answer(section_, checks::row("cube.seen-by-person"), question, person_.ask(question), person_);
            take_focus();  // the terminal had it for the answer
            person_.say("Now press the space bar with the pointer over the cube's window: the cube should stop turning.");
            paused_by_person();
            escape(checks::row("cube.escape"), true);
        }
        return finish();
    }

private:
    // The person presses the space bar: kit-check waits for the cube to stand still,
    // checks it paused and resumes it itself.
    void paused_by_person()
    {
        // Gives the person as long to press the key as they would have to answer a question.
        const auto held = wait_for_hold(person_.answer_timeout());
        if (!held) {
            // A person who did not press the key says nothing about the program, so the row is
            // skipped, not failed. No resume is tried, as the cube is still turning.
            section_.skip(checks::row("cube.pause"), "the cube did not stop within " +
                                                  std::to_string(person_.answer_timeout().count() / 1000) +
                                                  " s of asking the person to press the space bar");
            person_.say("The cube did not stop: kit-check goes on.");
            return;
        }
        check_paused(*held);
        // Refers to the check that check_paused has just added as the last one. It is used up
        // before resume() adds another, which could move the list's elements.
        const Check& c = section_.checks.back();
        person_.say((c.passed() ? "The picture stopped at " + fixed(*held) + " degrees, read back from the screen."
                             : "The space bar reached cube_demo, but: " + c.why) +
                   "\nkit-check now resumes the cube and closes its window.");
        resume();
    }

    // Waits until the frame log shows the cube held at one angle (the person pressed the
    // space bar); returns that angle.
    std::optional<double> wait_for_hold(std::chrono::milliseconds timeout)
    {
        // With logged angles 10, 11.6, 13.2, 13.2, 13.2, 13.2 the last four agree and 13.2 is
        // returned; with one 13.2 fewer the 11.6 is still among them and the wait goes on.
        constexpr size_t kHeldFrames = 4;
        const auto deadline = kit::Clock::now() + timeout;
        while (kit::Clock::now() < deadline && program_.child().running()) {
            // Paces the loop by the program's own frames, so each round has new angles to judge.
            wait_frames(2);
            const auto a = angles();
            if (a.size() >= kHeldFrames && std::all_of(a.end() - kHeldFrames, a.end(), [&](double v) { return v == a.back(); }))
                return a.back();
        }
        return std::nullopt;
    }

    const Person& person_;
};

}  // namespace

Section run_cube(const Setup& setup, Report& report)
{
    return run_session<CubeSession>(setup, report);
}

// Call this only with a person in the setup; run_cube does not need one.
Section run_guided_cube(const Setup& setup, Report& report)
{
    return run_session<GuidedCubeSession>(setup, report);
}

}  // namespace kit_check
