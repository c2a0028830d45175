/*
 * Makes report.json texts, and whole results folders of them, from short descriptions of how a
 * host should look. One function turns a SyntheticReport into JSON, deriving the verdict, results
 * and reasons from its `failed` set and `interrupted_in`, and shaping some fields by schema
 * version. The fleet writer fills such a description from the host's index, lets the caller's
 * `plant` change it, writes the files and returns the hosts sorted by outcome. Nothing here is
 * random: a host's index fixes its place in the pattern, so tests can predict which hosts fail.
 */
#include "fleet_reports.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "child.h"

namespace test_support {
using namespace kit;

namespace {

// The table is built on first use and lives until the program ends, so the returned reference
// stays valid. It comes from the same call that kSyntheticChecks counts, so 0 to kSyntheticChecks
// - 1 are the valid indexes; at() throws for others, a negative one included, since the cast makes
// it huge.
const report_format::CheckDef& check_at(int index)
{
    static const auto checks = report_format::checks_made({});
    return *checks.at(static_cast<size_t>(index));
}

// What the synthetic fleet's passed hosts run on, in turn.
const char* const kRenderers[] = {"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                                  "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)"};
const char* const kSdls[] = {"compat", "classic"};
// kind, name, version
const char* const kSoundServers[][3] = {{"private-null-sink", "pulseaudio", "16.1"},
                                        {"given", "PulseAudio (on PipeWire 0.3.65)", "15.0.0"}};

}  // namespace

// Joins id and suffix as synthetic_report does, so the two match when id_suffix equals the
// report's check_id_suffix.
std::string synthetic_check(int index, const std::string& id_suffix)
{
    return std::string(check_at(index).id) + id_suffix;
}

std::string synthetic_report(const SyntheticReport& r)
{
    using nlohmann::json;
    // Serves twice: inside the reason of the checks not run, and as the whole `interrupted` value
    // before schema version 3.
    const std::string during = "interrupted during " + r.interrupted_in + " (SIGTERM)";
    const auto* const cut_at = r.interrupted_in.empty() ? std::end(report_format::kPrograms)
                                                        : std::find(std::begin(report_format::kPrograms), std::end(report_format::kPrograms), r.interrupted_in);
    // The order of kPrograms stands for the order of the run: with a cut in the second program,
    // the first is reached and the second and all later ones are not. Without a cut, cut_at is the
    // end and every listed program lies before it. A name missing from kPrograms is found at the
    // end, so it counts as not reached.
    const auto not_reached = [&](std::string_view program) {
        return std::find(std::begin(report_format::kPrograms), std::end(report_format::kPrograms), program) >= cut_at;
    };
    json checks = json::array();
    for (int i = 0; i < kSyntheticChecks; ++i) {
        const report_format::CheckDef& c = check_at(i);
        // Not run wins over failed: an index in `failed` whose program was not reached is reported
        // as "not run", though it still makes the verdict "failed".
        const bool failed = r.failed.count(i) > 0, not_run = not_reached(c.program);
        checks.push_back({{"id", std::string(c.id) + r.check_id_suffix},
                          {"program", c.program},
                          {"name", std::string(c.sentence) + r.check_name_suffix},
                          {"result", not_run ? "not run" : failed ? "failed" : "passed"},
                          {"judged_by", "kit-check"},
                          {"reason", not_run  ? "not run: kit-check was " + during
                                     : failed ? "seen otherwise than expected (check " + std::to_string(i) + ")"
                                              : "as expected"},
                          {"figures", json::array({{{"name", "duration"}, {"value", 1.5}, {"unit", "s"}}})},
                          {"duration_s", 1.5}});
    }
    json programs = json::array();
    // A failed check does not show here: its program still reads "passed" with exit status 0,
    // because only the interruption changes a program's result.
    for (const auto name : report_format::kPrograms)
        programs.push_back({{"name", name},
                            {"result", !not_reached(name) ? "passed" : name == r.interrupted_in ? "interrupted" : "not run"},
                            {"done", "ran it"}, {"ended", "ended with exit status 0"},
                            {"exit_status", 0}, {"signal", nullptr}, {"timed_out", false},
                            {"stderr", name == report_format::kCube ? r.cube_stderr : ""},
                            {"pictures", json::array()}, {"files", json::array()}});
    // Before version 3 a program carries a `figures` array; from 3 on it has `frames_per_second`,
    // a number for kCube and null for the others, and `dropout`.
    for (auto& p : programs) {
        if (r.schema_version < 3) {
            p["figures"] = json::array();
            continue;
        }
        p["frames_per_second"] = p["name"] == report_format::kCube ? json(60.0) : json(nullptr);
        p["dropout"] = nullptr;
    }
    // Null for a run to its end, a sentence before version 3, and an object with program and
    // signal from 3 on.
    json interrupted = nullptr;
    if (!r.interrupted_in.empty())
        interrupted = r.schema_version < 3 ? json(during) : json{{"program", r.interrupted_in}, {"signal", "SIGTERM"}};
    // These values are also spelled out in the "Display" entry of `machine` below, so the two have
    // to be changed together.
    const json display = {{"kind", "private-xvfb"}, {"name", ":1"}, {"width", 1024}, {"height", 768}, {"depth", 24},
                          {"opengl", {{"renderer", r.renderer}, {"version", "4.5 (Compatibility Profile) Mesa 22.3.6"},
                                      {"vendor", "Mesa/X.org"}, {"direct_rendering", true}, {"error", nullptr}}}};
    const json sound = {{"kind", r.sound_kind}, {"server", "unix:/tmp/kit-pulse/native"}, {"server_name", r.server_name},
                        {"server_version", r.server_version}, {"sink", "kit22"}, {"sample_spec", "s16le 2ch 44100Hz"},
                        {"error", nullptr}, {"audio_driver", "pulseaudio"}};
    json machine = json::array();
    const std::pair<const char*, std::string> entries[] = {
        {"Host", r.host}, {"Display", ":1 (a private Xvfb, 1024x768, 24 bits, started by kit-check)"},
        {"OpenGL renderer", r.renderer}};
    // Parallel to `entries`: keys[i] belongs to entries[i], and the loop runs over the length of
    // `entries`, so both need the same number of items in the same order.
    const char* const keys[] = {"host", "display", "opengl_renderer"};
    for (size_t i = 0; i < std::size(entries); ++i)
        machine.push_back({{"key", keys[i]}, {"label", entries[i].first}, {"value", entries[i].second}});
    json report = {{"schema_version", r.schema_version},
                   {"verdict", r.failed.empty() && r.interrupted_in.empty() ? "passed" : "failed"},
                   {"interrupted", interrupted},
                   {"strict", false},
                   {"host", r.host},
                   {"checked_at", r.checked_at},
                   {"kit", {{"version", "1.0.0"}, {"folder", "/var/tmp/media-kit"}, {"sdl_implementation", r.sdl},
                            {"sdl_library", "/usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0"},
                            {"probe_library", "/var/tmp/media-kit/check/libkit_probe.so"}}},
                   {"display", display},
                   {"sound", sound},
                   {"machine", machine},
                   {"notes", json::array()},
                   {"doubts", json::array()},
                   {"checks", checks},
                   {"programs", programs}};
    // Without `hardware` the key is absent altogether; with it, an empty `gpu` or `sound_card`
    // gives an empty array rather than a missing one.
    if (r.hardware) {
        json gpus = json::array(), cards = json::array();
        if (!r.gpu.empty())
            gpus.push_back({{"card", "card0"}, {"vendor_id", "1002"}, {"device_id", "73df"}, {"name", r.gpu},
                            {"driver", r.gpu_driver}, {"render_node", "renderD128"}});
        if (!r.sound_card.empty())
            cards.push_back({{"index", 0}, {"id", "PCH"}, {"name", r.sound_card}, {"driver", "snd_hda_intel"},
                             {"vendor_id", "8086"}, {"device_id", "a348"}});
        report["hardware"] = {{"gpus", gpus}, {"sound_cards", cards}, {"gpu_used", r.gpu_used},
                              {"sound_card_played", r.sound_card_played}};
    }
    if (r.schema_version >= 4) {
        auto part = [](const char* role, const char* file, const char* package, const std::string& version) {
            return json{{"role", role}, {"file", file}, {"package", package}, {"version", version}, {"why", nullptr}};
        };
        report["stack"] = {{"kernel", {{"release", "6.1.0-18-amd64"}, {"version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"}}},
                           {"packages_error", nullptr},
                           {"parts", {part("opengl_driver", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libgl1-mesa-dri:amd64", r.mesa_version),
                                      part("x_server", "/usr/bin/Xvfb", "xvfb", "2:21.1.7-3+deb12u13"),
                                      part("sound_server", "/usr/bin/pulseaudio", "pulseaudio", "16.1+dfsg1-2+b1")}}};
    }
    // dump throws on strings that are not valid UTF-8, so odd text placed in a SyntheticReport
    // still has to be encoded properly.
    return report.dump(2);
}

// The results folder is not emptied first, so files of hosts that this run skips stay as an
// earlier run left them.
SyntheticFleet write_synthetic_fleet(const std::string& results, int count, const SyntheticRun& run)
{
    SyntheticFleet fleet;
    for (int i = 0; i < count; ++i) {
        // A host that is gone gets no folder and appears in none of the returned lists.
        if (run.gone.count(i)) continue;
        SyntheticReport r;
        r.host = "ws-" + std::to_string(i);
        // The three divisors make the index count through all 12 combinations of renderer, SDL and
        // sound server before repeating. Host 7 gets renderer 1 (7 % 3), SDL 0 (7 / 3 = 2, even)
        // and sound server 1 (7 / 6 = 1).
        r.renderer = kRenderers[i % std::size(kRenderers)];
        r.sdl = kSdls[(i / 3) % std::size(kSdls)];
        const auto& sound = kSoundServers[(i / 6) % std::size(kSoundServers)];
        r.sound_kind = sound[0];
        r.server_name = sound[1];
        r.server_version = sound[2];
        r.checked_at = run.checked_at;
        const std::string folder = results + "/hosts/" + r.host;
        std::filesystem::create_directories(folder);
        // Hosts 1, 101, 201 and so on. They get a record of the failed attempt but no report, and
        // `continue` keeps them from reaching `plant`.
        if (i % 100 == 1 || run.unreachable.count(i)) {
            write_file(folder + "/fleet-run.json",
                       nlohmann::json{{"version", 2}, {"host", r.host}, {"reached", false}, {"stage", "reach"}, {"faults", nlohmann::json::object()},
                                      {"detail", "ssh: connect to host " + r.host + " port 22: No route to host"}}
                           .dump());
            fleet.unreachable.push_back(r.host);
            continue;
        }
        // Hosts 0, 10, 20 and so on. No multiple of 10 leaves 1 or 2 when divided by 100, so the
        // usual failed, unreachable and truncated hosts never overlap.
        if (i % 10 == 0) {
            r.failed = {1, 8};
            r.cube_stderr = "frame took 212 ms\n";
        }
        // Runs after the defaults and the usual failures, so its changes win, and before the
        // sorting below, so a failure it plants or clears moves the host to the right list. It
        // should leave `host` alone, as the folder is already named after it.
        if (run.plant) run.plant(i, r);
        std::string report = synthetic_report(r);
        // Half of the text lacks the closing brace, so it cannot parse as JSON. Such a host is
        // listed as unreadable whatever its checks say.
        if (i % 100 == 2) {
            report.resize(report.size() / 2);
            fleet.unreadable.push_back(r.host);
        } else {
            (r.failed.empty() && r.interrupted_in.empty() ? fleet.passed : fleet.failed).push_back(r.host);
        }
        if (!run.id.empty())
            write_file(folder + "/fleet-run.json",
                       nlohmann::json{{"version", 2}, {"host", r.host}, {"reached", true}, {"stage", "done"},
                                      {"faults", nlohmann::json::object()}, {"report_id", run.id + "-" + r.host}, {"kit_check_status", r.failed.empty() ? 0 : 1}}
                           .dump());
        write_file(folder + "/report.json", report);
        write_file(folder + "/index.html", "<!DOCTYPE html><title>" + r.host + "</title>");
    }
    return fleet;
}

}  // namespace test_support
