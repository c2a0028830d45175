/*
 * Finds the white square in a window's grabs and matches it with the program's own log of what it
 * drew. wait_for_target polls the window's pixels through find_target and leaves any further test
 * to a callback. drawn_targets replays the log in order into a list of targets, and
 * wait_for_drawn_target joins the two: its callback takes a square from the pixels only if the log
 * says it was pushed.
 */
#include "targets.h"

#include <algorithm>

#include "replay.h"

namespace kit {

namespace {

const Rgb kWhite{255, 255, 255};

}  // namespace

bool same_box(const Box& a, const Box& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

std::optional<Box> find_target(const Image& image)
{
    const Box box = image.bounds_of(kWhite);
    if (box.empty() || box.w != box.h) return std::nullopt;
    // Two 20 by 20 squares set corner to corner have a 40 by 40 box but only 800 of its 1600
    // pixels white, so they are refused here.
    if (image.count(kWhite) != static_cast<long>(box.w) * box.h) return std::nullopt;
    return box;
}

std::optional<SeenTarget> wait_for_target(XClient& x, const WindowInfo& w, const std::optional<Box>& previous,
                                          std::chrono::milliseconds timeout,
                                          const std::function<bool(const Box&)>& accept)
{
    std::optional<Box> found;
    auto seen_at = std::chrono::steady_clock::now();
    const auto [ok, image] = wait_for_pixels(
        x, w,
        [&](const Image& grab) {
            // Taken before the search, so the time spent looking for the square does not count.
            seen_at = std::chrono::steady_clock::now();
            found = find_target(grab);
            // The old square is ruled out before accept is asked, which spares a costly accept
            // while that square still stands.
            return found && !(previous && same_box(*found, *previous)) && (!accept || accept(*found));
        },
        timeout, std::chrono::milliseconds(1));
    if (!ok) return std::nullopt;
    return SeenTarget{*found, seen_at};
}

std::vector<DrawnTarget> drawn_targets(const std::vector<ProbeCall>& log)
{
    std::vector<DrawnTarget> out;
    for (const auto& c : log) {
        // Only the last target can still be open. The pointer is taken anew for each call, as
        // push_back may move the elements.
        DrawnTarget* t = out.empty() || out.back().ended_us >= 0 ? nullptr : &out.back();
        if (c.name == "SDL_FillRect" && c.args.size() == 2 && std::stoul(c.args[1], nullptr, 16) != 0) {
            if (t) t->ended_us = c.t_us;
        } else if (c.name == "SDL_FillRect" && c.args.size() == 5 && std::stoul(c.args[4], nullptr, 16) != 0) {
            // Must come before the push_back below, which can leave t dangling.
            if (t) t->ended_us = c.t_us;
            DrawnTarget n;
            n.box = {std::stoi(c.args[0]), std::stoi(c.args[1]), std::stoi(c.args[2]), std::stoi(c.args[3])};
            n.drawn_us = c.t_us;
            out.push_back(n);
        } else if (c.name == "SDL_UpdateRect" && c.args.size() == 4 && t && t->shown_us < 0 &&
                   std::stoi(c.args[0]) == t->box.x && std::stoi(c.args[1]) == t->box.y) {
            t->shown_us = c.t_us;
        } else if (c.name == "event" && c.args.size() == 4 && std::stoi(c.args[0]) == kButtonDown && t &&
                   t->shown_us >= 0 && !t->clicked) {
            // Later presses leave the first one's place and time as they are.
            t->clicked = true;
            t->click_x = std::stoi(c.args[2]);
            t->click_y = std::stoi(c.args[3]);
            t->click_us = c.t_us;
        }
    }
    return out;
}

std::optional<SeenTarget> wait_for_drawn_target(XClient& x, const WindowInfo& w, const ProbeLog& log,
                                                const std::optional<Box>& previous, std::chrono::milliseconds timeout)
{
    // The targets pushed to the screen since `previous` (the program may have drawn more
    // than one since: each counts). The log is read again only when the window shows a
    // square that is not among those read before.
    std::vector<Box> pushed;
    auto read_pushed = [&] {
        pushed.clear();
        for (const auto& t : drawn_targets(log.read())) {
            // Meeting the previous target drops all gathered up to it: with A, B, C in the log and
            // B previous, only C remains.
            if (previous && same_box(t.box, *previous)) pushed.clear();
            else if (t.shown_us >= 0) pushed.push_back(t.box);
        }
    };
    auto among_pushed = [&](const Box& b) {
        return std::any_of(pushed.begin(), pushed.end(), [&](const Box& p) { return same_box(p, b); });
    };
    return wait_for_target(x, w, previous, timeout, [&](const Box& found) {
        if (!among_pushed(found)) read_pushed();
        return among_pushed(found);
    });
}

}  // namespace kit
