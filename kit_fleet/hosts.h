// What kit-fleet's reader, page and JUnit writer share: the order hosts are shown in,
// the words for their states, and work shared out among threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fleet.h"

namespace kit_fleet {

// Hosts with failures first, then unreadable, without a report, passed and unreachable.
int order(Host::State s);
using report_format::state_class;
using report_format::state_word;
std::vector<const Host*> in_page_order(const Fleet& fleet);

// A host's folder name in a link: every byte but the unreserved ones percent-encoded,
// so no name can leave hosts/NAME/ or become a scheme.
std::string url_segment(const std::string& name);
// "hosts/NAME/index.html": the host's own report, from the fleet page.
std::string host_link(const Host& h);

// How the page words what a host's report says: its SDL implementation ("sdl12-compat
// (SDL 1.2 on SDL2)"), its display (":1 (private Xvfb)") and the display's kind alone
// ("private Xvfb"), its OpenGL renderer, and its sound server ("PulseAudio 16.1 (private
// null sink)"). A kind this kit-fleet does not know is shown as the report has it.
std::string sdl_words(const Host& h);
std::string display_words(const Host& h);
std::string display_kind_words(const Host& h);
std::string renderer_words(const Host& h);
std::string sound_words(const Host& h);

// "1 host", "2 hosts": a count of hosts in words that agree with it.
std::string hosts_word(size_t n);
// Words joined by `between`: "a, b, c".
std::string listed(const std::vector<std::string>& words, const char* between = ", ");

// The GPUs or sound cards of a host, described and joined by "; ".
template <typename Things>
std::string joined(const Things& things)
{
    std::string out;
    for (const auto& t : things) out += (out.empty() ? "" : "; ") + report_format::describe(t);
    return out;
}

// work(thread, i) for every i below n, on up to kMaxThreads threads at once (this one
// among them, as thread 0), each taking the next i nobody has taken. Returns how many
// threads did the work. work must not throw.
template <typename Work>
unsigned on_threads(size_t n, const Work& work)
{
    const unsigned wanted = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                      static_cast<unsigned>(std::max<size_t>(1, n))});
    std::atomic<size_t> next{0};
    const auto some = [&](unsigned thread) {
        for (size_t i = next++; i < n; i = next++) work(thread, i);
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t < wanted; ++t) threads.emplace_back(some, t);
    } catch (const std::system_error&) {
        // Fewer threads than wanted: those started, and this one, do all of it.
    }
    some(0);
    for (auto& t : threads) t.join();
    return static_cast<unsigned>(threads.size()) + 1;
}

}  // namespace kit_fleet
