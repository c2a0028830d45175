/*
 * Turns a fleet's hosts into the order, links and short texts that its reports show. The sort
 * ranks hosts by state and then by name, and links percent-encode the host's name. The wording
 * functions read fields already filled in on a Host and change nothing. They share one lookup that
 * maps a report's kind to its wording and passes an unknown kind through.
 */
#include "hosts.h"

#include <cctype>

#include "fleet_words.h"

namespace kit_fleet {

int order(Host::State s)
{
    // There is no default case, so a compiler can warn when a new state is left out; a value
    // outside the listed ones sorts last.
    switch (s) {
    case Host::State::failed: return 0;
    case Host::State::unreadable: return 1;
    case Host::State::no_report: return 2;
    case Host::State::passed: return 3;
    case Host::State::unreachable: return 4;
    }
    return 5;
}

std::vector<const Host*> in_page_order(const Fleet& fleet)
{
    std::vector<const Host*> hosts;
    // Taken by reference: the pointers lead into fleet.hosts itself, so they hold only while the
    // fleet lives and that vector is not resized.
    for (const auto& h : fleet.hosts) hosts.push_back(&h);
    std::stable_sort(hosts.begin(), hosts.end(), [](const Host* a, const Host* b) {
        return order(a->state) != order(b->state) ? order(a->state) < order(b->state) : a->name < b->name;
    });
    return hosts;
}

std::string host_link(const Host& h)
{
    return "hosts/" + url_segment(h.name) + "/index.html";
}

std::string url_segment(const std::string& name)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        // A plain char may be negative, which isalnum does not accept and which would index kHex
        // out of range. The name "a b" gives "a%20b".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string hosts_word(size_t n)
{
    return std::to_string(n) + (n == 1 ? " host" : " hosts");
}

std::string listed(const std::vector<std::string>& words, const char* between)
{
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

bool Host::unexercised() const
{
    // One idle kind of device is enough: a GPU never used counts even when the sound card played.
    // Unknown hardware gives false.
    return hardware_known && ((!hardware.gpus.empty() && !gpu_used) || (!hardware.sound_cards.empty() && !sound_card_played));
}

std::string Host::cut_short() const
{
    // Does not check that the run was cut short; main.cpp asks was_cut_short() first.
    return "Cut short: kit-check was " +
           (interrupted ? "interrupted during " + interrupted->program + " (" + interrupted->signal + ")" : interrupted_line);
}

namespace {

std::string word_for(const std::string& kind, std::initializer_list<std::pair<const char*, const char*>> words)
{
    for (const auto& [k, word] : words)
        if (kind == k) return word;
    return kind;
}

}  // namespace

std::string sdl_words(const Host& h)
{
    return word_for(h.sdl, {{"compat", "sdl12-compat (SDL 1.2 on SDL2)"}, {"classic", "classic SDL 1.2"}});
}

std::string display_kind_words(const Host& h)
{
    if (h.display.kind.empty()) return h.display.line;
    return word_for(h.display.kind, {{"private-xvfb", "private Xvfb"}, {"private-weston", "private Weston"}, {"given", "given"}});
}

std::string display_words(const Host& h)
{
    // Without a kind the line stands alone, with no name or brackets around it.
    return h.display.kind.empty() ? h.display.line : h.display.name + " (" + display_kind_words(h) + ")";
}

std::string renderer_words(const Host& h)
{
    return h.opengl.error.empty() ? h.opengl.renderer : "no OpenGL: " + h.opengl.error;
}

std::string sound_words(const Host& h)
{
    const Host::Sound& s = h.sound;
    if (s.kind.empty()) return s.line;
    const std::string kind = word_for(s.kind, {{"private-null-sink", "private null sink"},
                                               {"private-card", "private, on the sound card"},
                                               {"given", "the machine's"}});
    // An error replaces the server's name and version, but the kind is still shown.
    return s.error.empty() ? s.server_name + " " + s.server_version + " (" + kind + ")" : "no answer (" + kind + "): " + s.error;
}

std::vector<std::string> Host::events() const
{
    return report_format::event_words(faults);
}

}  // namespace kit_fleet
