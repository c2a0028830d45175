// The skeleton the sessions are built on (session.h): the section, the program and its
// window, and ending it with Escape.
#include <X11/keysym.h>

#include "program_focus.h"
#include "replay.h"
#include "session.h"
#include "terminal_window.h"
#include "wait.h"

namespace kit_check {

Session::Session(const Setup& setup, Report& report, std::string_view program) : setup_(setup), report_(report)
{
    s_.program = std::string(program);
}

Section Session::finish(kit::KitProgram& program)
{
    s_.stderr_text = program.child().stderr_text();
    if (s_.ended.empty()) s_.ended = how_it_ended(program.child());
    return s_;
}

Section Session::cut_short()
{
    s_.interrupted = true;
    if (running_) {
        s_.stderr_text = running_->child().stderr_text();
        if (s_.ended.empty() && running_->child().running()) s_.ended = {"was still running; kit-check ended it"};
    }
    if (s_.ended.empty() && running_) s_.ended = how_it_ended(running_->child());
    return s_;
}

WindowSession::WindowSession(const Setup& setup, Report& report, std::string_view program, const kit::LaunchOptions& options)
    : Session(setup, report, program), program_(std::string(program), options), x_(setup.display)
{
    running_ = &program_;
}

bool WindowSession::wait_window(const CheckDef& opens, int width, int height)
{
    const auto w = wait_for_window(x_, program_.child(), width, height);
    if (!w) {
        s_.ended = how_it_ended(program_.child());
        s_.check(opens, false, "no window; " + s_.program + " " + s_.ended.words + "; standard error: " + first_line());
        return false;
    }
    window_ = *w;
    return true;
}

void WindowSession::settle_window(int width, int height)
{
    if (auto now = x_.wait_for_window(program_.child().pid(), width, height, std::chrono::seconds(1))) window_ = *now;
}

void WindowSession::take_focus()
{
    focus_ = focus_note(x_, window_, kit::give_focus(x_, window_, program_.probe()));
}

void WindowSession::escape(const CheckDef& ends, bool quiet)
{
    x_.key_tap(XK_Escape);
    const auto status = program_.child().wait_exit(std::chrono::seconds(10));
    s_.ended = how_it_ended(program_.child());
    const bool taken = events_taken(program_.probe(), kit::kKeyDown, kit::kSymEscape) > 0;
    std::string why = status || taken ? s_.program + " " + s_.ended.words
                                      : undelivered(s_.program, "press of Escape", focus_) + "; " + s_.program + " " + s_.ended.words;
    const bool said = !program_.child().stderr_text().empty();
    if (quiet && said) why += "; standard error: " + first_line();
    s_.check(ends, status && status->code == 0 && !(quiet && said), why);
}

std::string WindowSession::first_line()
{
    const std::string err = program_.child().stderr_text();
    const std::string line = err.substr(0, err.find('\n'));
    return line.empty() ? "(nothing)" : line;
}

void WindowSession::say_if_no_room(int width, int height)
{
    if (!setup_.person || !setup_.terminal) return;
    const std::string note = setup_.terminal->before_step(width, height);
    if (!note.empty()) setup_.person->say(note);
}

void WindowSession::place_beside_terminal()
{
    if (!setup_.person || !setup_.terminal) return;
    const std::string note = setup_.terminal->place(window_, s_.program);
    if (!note.empty()) setup_.person->say(note);
    if (const auto now = x_.refresh(window_)) window_ = *now;
}

void WindowSession::make_sure_on_top()
{
    if (!setup_.person) return;
    if (kit::wait_until([&] { return x_.covering(window_.id).empty(); }, std::chrono::seconds(1), std::chrono::milliseconds(10)))
        return;
    setup_.person->say("Another window covers part of " + s_.program +
                       "'s window: move it aside so that you can see the whole window.");
}

}  // namespace kit_check
