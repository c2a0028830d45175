/*
 * Turns the probe's call log into what the program should have printed and drawn. The replay is
 * one pass in log order, carrying the level, the last target's rectangle and whether it still
 * waits, so each fill or click is judged by the entries before it. The lines it predicts can be
 * compared with those dexterity_lines picks out of the real output.
 */
#include "replay.h"

#include <algorithm>
#include <sstream>

namespace kit {

namespace {

// A fill with a rectangle is logged as x, y, w, h and colour, hence five arguments. The colour is
// compared as text, so this depends on the probe's eight-digit 0x%08x format.
bool is_target_fill(const ProbeCall& c)
{
    return c.name == "SDL_FillRect" && c.args.size() == 5 && c.args[4] != "0x00000000";
}

bool is_flash_fill(const ProbeCall& c)
{
    return c.name == "SDL_FillRect" && c.args.size() == 2 && c.args[0] == "all" && c.args[1] != "0x00000000";
}

}  // namespace

std::vector<TakenEvent> taken_events(const std::vector<ProbeCall>& log)
{
    std::vector<TakenEvent> out;
    for (const auto& c : log) {
        if (c.name != "event" || c.args.empty()) continue;
        TakenEvent e;
        e.t_us = c.t_us;
        e.type = std::stoi(c.args[0]);
        for (size_t i = 1; i < c.args.size(); ++i) e.values.push_back(std::stoi(c.args[i]));
        out.push_back(e);
    }
    return out;
}

DexterityReplay replay_dexterity(const std::vector<ProbeCall>& log)
{
    DexterityReplay r;
    bool shown = false;
    bool click_before_flash = false;  // a click was decided as a miss; its flash follows
    int x = 0, y = 0, w = 0, h = 0;
    for (const auto& c : log) {
        if (is_target_fill(c)) {
            ++r.targets;
            x = static_cast<int>(c.arg(0));
            y = static_cast<int>(c.arg(1));
            w = static_cast<int>(c.arg(2));
            h = static_cast<int>(c.arg(3));
            // The size is judged at the level reached by the keys taken so far, so a key logged
            // after this fill does not affect it.
            const int size = dexterity::target_size(r.level);
            if (w != size || h != size) {
                std::ostringstream o;
                o << "target " << r.targets << " is " << w << "x" << h << " at level " << r.level << ", not " << size;
                r.faults.push_back(o.str());
            }
            shown = true;
            continue;
        }
        if (is_flash_fill(c)) {
            // A miss has already cleared `shown`, so its flash must be matched first, or it would
            // be reported as a fault.
            if (click_before_flash) {
                click_before_flash = false;
            } else if (shown) {
                ++r.expiries;
                shown = false;
            } else {
                r.faults.push_back("a flash with neither a miss nor a waiting target before it");
            }
            continue;
        }
        if (c.name != "event" || c.args.empty()) continue;
        ++r.events;
        const int type = std::stoi(c.args[0]);
        const int v0 = c.args.size() > 1 ? std::stoi(c.args[1]) : 0;
        if (type == kKeyDown && (v0 == kSymMinus || v0 == kSymKpMinus)) {
            r.level = std::max(1, r.level - 1);
            // A level change withdraws the waiting target: clicks are ignored until the next
            // target fill.
            shown = false;
            ++r.size_keys;
        } else if (type == kKeyDown && (v0 == kSymPlus || v0 == kSymKpPlus)) {
            ++r.level;
            shown = false;
            ++r.size_keys;
        } else if (type == kButtonDown && c.args.size() == 4) {
            if (!shown) {
                ++r.clicks_ignored;
                continue;
            }
            shown = false;
            ++r.clicks_decided;
            const int cx = std::stoi(c.args[2]), cy = std::stoi(c.args[3]);
            // With x = 100 and w = 40, cx = 140 is a hit and 141 a miss.
            const bool hit = cx >= x && cx <= x + w && cy >= y && cy <= y + h;  // both far edges count
            r.lines.push_back(hit ? "Got target" : "Miss");
            click_before_flash = !hit;
        }
    }
    return r;
}

// Only whole-line matches count, so other output on standard error is skipped.
std::vector<std::string> dexterity_lines(const std::string& err)
{
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line == "Got target" || line == "Miss") out.push_back(line);
    return out;
}

}  // namespace kit
