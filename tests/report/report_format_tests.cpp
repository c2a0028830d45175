// The report's format between the two programs: what kit-check's writer puts in
// report.json, kit-fleet's reader gives back field for field, results as the enum; the
// version-1, -2 and -4 reports kept in tests/data read with their results as the enum too;
// and kit-fleet built on the format alone, without the driver, X11 or libpng.
#include <gtest/gtest.h>

#include <elf.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "checks.h"
#include "child.h"
#include "fleet.h"
#include "report.h"
#include "report_format.h"

namespace {

namespace fs = std::filesystem;
using report_format::Result;
namespace checks = report_format::checks;

// A run of kit-check as its report model holds it, and the host kit-fleet should read
// from its report.json.
struct RunCase {
    const char* what;
    // A plain function pointer, so the lambdas in kRuns can capture nothing. Whatever a run needs
    // must come from machine(), section() or literals.
    void (*fill)(report::Report&);
    report_format::HostState state;
};

// Fills in everything about the host that the runs share. A run calls it first and then changes
// what it needs, since a later call would overwrite those changes.
void machine(report::Report& r)
{
    r.host = "ws-17";
    r.checked_at = "2027-01-04T19:00:00Z";
    r.sdl = "compat";
    r.display.kind = "private-xvfb";
    r.display.name = ":3";
    r.display.opengl.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    r.sound.kind = "private-null-sink";
    r.sound.server_name = "pulseaudio";
    r.sound.server_version = "16.1";
    r.hardware.gpus = {{"card0", "1002", "73df", "Navi 22", "amdgpu", "renderD128"}};
    r.hardware.sound_cards = {{0, "PCH", "HDA Intel PCH", "snd_hda_intel", "8086", "a348"}};
    r.gpu_used = false;
    r.sound_card_played = true;
    r.stack.kernel_release = "6.1.0-18-amd64";
    r.stack.kernel_version = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)";
    // The three parts differ in what is left empty: a file with its package and version, a file
    // that no package owns, and no file at all. The last two carry a reason in place of the
    // package.
    r.stack.parts = {{"opengl_driver", "/usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so", "libgl1-mesa-dri:amd64", "22.3.6-1+deb12u1", ""},
                     {"sdl", "/opt/kit/lib/libSDL-1.2.so.0", "", "", "not from a package"},
                     {"x_server", "", "", "", "the X server of remote:0 is not on this machine"}};
}

// Appends a section and returns the one stored in the report, not the local copy, so that checks
// added through the reference end up in report.json.
report::Section& section(report::Report& r, std::string_view program, const std::string& err)
{
    report::Section s;
    s.program = std::string(program);
    s.stderr_text = err;
    r.sections.push_back(s);
    return r.sections.back();
}

const RunCase kRuns[] = {
    {"every check passed",
     [](report::Report& r) {
         machine(r);
         // The reference matters here: with a plain auto the checks would be added to a copy, and
         // the report would keep an empty section.
         auto& cube = section(r, report_format::kCube, "");
         cube.check(checks::row("cube.window"), true, "a 640x480 window", {{"width", 640, "pixels"}});
         cube.check(checks::row("cube.turn-rate"), true, "96.1 degrees/s");
     },
     report_format::HostState::passed},
    {"a check failed, one skipped, no OpenGL and no sound server",
     [](report::Report& r) {
         machine(r);
         // Replaces the whole value, so the llvmpipe renderer that machine() set is gone as well.
         r.display.opengl = {"", "", "", false, "no GLX on the display"};
         // Only the name is cleared. The version "16.1" from machine() stays in the model beside
         // the error, and the test below relies on that combination.
         r.sound.server_name.clear();
         r.sound.error = "Connection refused";
         auto& cube = section(r, report_format::kCube, "Video initialization failed\n");
         cube.check(checks::row("cube.window"), false, "no window in 10 s");
         // Adds a skipped check beside the failed one, so that this result makes the trip through
         // the file too.
         cube.skip(checks::row("cube.seen-by-person"), "skipped: the person skipped the question");
     },
     report_format::HostState::failed},
    {"cut short by a signal",
     [](report::Report& r) {
         machine(r);
         auto& wav = section(r, report_format::kWav, "Audio driver: pulseaudio\n");
         wav.check(checks::row("wav.file"), true, "PCM, 22050 Hz");
         // The only check of this run passed, yet the host is expected to read as failed: being
         // interrupted is enough for that.
         r.cut_short(std::string(report_format::kWav), SIGINT, {});
     },
     report_format::HostState::failed},
};

TEST(ReportJson, WhatKitCheckWritesKitFleetReadsBackFieldForField)
{
    for (const RunCase& c : kRuns) {
        SCOPED_TRACE(c.what);
        // A new folder for each run, so that no run can read the report.json of the one before it.
        kit::TempDir dir("report-json");
        report::Report r(dir.path());
        c.fill(r);
        kit::write_file(dir / "report.json", r.json_text());
        const kit_fleet::Host h = kit_fleet::read_host(dir.path(), "ws-17");

        // Stops here if the report could not be read, since every comparison below would then fail
        // without telling why. An ASSERT leaves the whole test function, so the runs after this
        // one are not tried either.
        ASSERT_EQ(h.why, "");
        EXPECT_EQ(h.state, c.state);
        EXPECT_EQ(h.schema_version, report_format::kReportSchemaVersion);
        EXPECT_EQ(h.reported_host, r.host);
        EXPECT_EQ(h.checked_at, r.checked_at);
        EXPECT_EQ(h.sdl, r.sdl);
        EXPECT_EQ(h.display.kind, r.display.kind);
        EXPECT_EQ(h.display.name, r.display.name);
        EXPECT_EQ(h.opengl.renderer, r.display.opengl.renderer);
        EXPECT_EQ(h.opengl.error, r.display.opengl.error);
        EXPECT_EQ(h.sound.kind, r.sound.kind);
        EXPECT_EQ(h.sound.server_name, r.sound.server_name);
        // With a sound error the reader is expected to give no version, even when the model still
        // holds one. In the second run the model has "16.1" and an error, so the expected value is
        // empty; in the others it is "16.1".
        EXPECT_EQ(h.sound.server_version, r.sound.error.empty() ? r.sound.server_version : "");
        EXPECT_EQ(h.sound.error, r.sound.error);

        ASSERT_TRUE(h.hardware_known);
        // The count is asserted before element 0 is used, because indexing an empty vector is
        // undefined. The other lists below are handled the same way.
        ASSERT_EQ(h.hardware.gpus.size(), 1u);
        EXPECT_EQ(report_format::describe(h.hardware.gpus[0]), report_format::describe(r.hardware.gpus[0]));
        EXPECT_EQ(h.hardware.gpus[0].vendor_id, "1002");
        EXPECT_EQ(h.hardware.gpus[0].device_id, "73df");
        EXPECT_EQ(h.hardware.gpus[0].render_node, "renderD128");
        ASSERT_EQ(h.hardware.sound_cards.size(), 1u);
        EXPECT_EQ(h.hardware.sound_cards[0].id, "PCH");
        EXPECT_EQ(h.hardware.sound_cards[0].vendor_id, "8086");
        EXPECT_EQ(h.hardware.sound_cards[0].device_id, "a348");
        EXPECT_EQ(h.gpu_used, r.gpu_used);
        EXPECT_EQ(h.sound_card_played, r.sound_card_played);
        ASSERT_TRUE(h.stack_known);
        EXPECT_EQ(h.stack.kernel_release, r.stack.kernel_release);
        EXPECT_EQ(h.stack.kernel_version, r.stack.kernel_version);
        EXPECT_EQ(h.stack.packages_error, "");
        ASSERT_EQ(h.stack.parts.size(), r.stack.parts.size());
        for (size_t i = 0; i < r.stack.parts.size(); ++i) {
            const auto& got = h.stack.parts[i];
            const auto& want = r.stack.parts[i];
            // Tying the fields compares all five at once without copying them; the index printed
            // on failure tells which part differs.
            EXPECT_EQ(std::tie(got.role, got.file, got.package, got.version, got.why),
                      std::tie(want.role, want.file, want.package, want.version, want.why)) << i;
        }

        // Every check in the order written, its result the same enum.
        std::vector<const report::Check*> written;
        // Flattens the sections into one list, since the reader keeps its checks in a single
        // sequence across programs. The pointers lead into r, which must not change while they are
        // in use.
        for (const auto& s : r.sections)
            for (const auto& check : s.checks) written.push_back(&check);
        ASSERT_EQ(h.checks.size(), written.size());
        for (size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(written[i]->id());
            EXPECT_EQ(h.checks[i].id, written[i]->id());
            // The program is taken from the check's table entry and not from the section it was
            // added to, so a check filed under another program's section would still be compared
            // with its own.
            EXPECT_EQ(h.checks[i].program, std::string(written[i]->def->program));
            EXPECT_EQ(h.checks[i].name, written[i]->name());
            EXPECT_EQ(h.checks[i].result, written[i]->result);
            EXPECT_EQ(h.checks[i].reason, written[i]->why);
        }
        ASSERT_EQ(h.programs.size(), r.sections.size());
        for (size_t i = 0; i < r.sections.size(); ++i) {
            EXPECT_EQ(h.programs[i].name, r.sections[i].program);
            EXPECT_EQ(h.programs[i].stderr_text, r.sections[i].stderr_text);
        }
        EXPECT_EQ(h.interrupted.has_value(), r.interrupted.has_value());
        // Both sides are tested before either is dereferenced. If only one is set, the line above
        // has already recorded the failure.
        if (r.interrupted && h.interrupted) {
            EXPECT_EQ(h.interrupted->program, r.interrupted->program);
            // The model was given the signal as a number; the reader is expected to give its name.
            EXPECT_EQ(h.interrupted->signal, "SIGINT");
        }
    }
}

// The reports kept in tests/data: each check's result, as the enum, names what the file
// says, and a result the format does not have makes the host unreadable, saying which.
TEST(ReportJson, ReadsTheResultsOfEveryVersionAsTheEnumAndRefusesOthers)
{
    // Counts the reports read and is compared with 7 after the loops, so an empty data folder
    // cannot let the test pass with nothing checked.
    int read = 0;
    for (const char* version : {"v1-reports", "v2-reports", "v4-reports"})
        for (const auto& e : fs::directory_iterator(fs::path(KIT_TEST_DATA) / version)) {
            if (!e.is_directory()) continue;
            SCOPED_TRACE(e.path().string());
            // Parsed here a second time, apart from kit-fleet's reader, so that the expected
            // values come from the file itself.
            const auto file = nlohmann::json::parse(kit::read_file((e.path() / "report.json").string()));
            const kit_fleet::Host h = kit_fleet::read_host(e.path().string(), e.path().filename().string());
            ASSERT_EQ(h.why, "");
            EXPECT_EQ(h.schema_version, file["schema_version"].get<int>());
            ASSERT_EQ(h.checks.size(), file["checks"].size());
            for (size_t i = 0; i < h.checks.size(); ++i)
                EXPECT_EQ(report_format::result_name(h.checks[i].result), file["checks"][i]["result"].get<std::string>()) << i;
            // Version 4's stack, part for part as the file has it; none before it.
            EXPECT_EQ(h.stack_known, h.schema_version >= 4);
            if (h.stack_known) {
                EXPECT_EQ(h.stack.kernel_release, file["stack"]["kernel"]["release"].get<std::string>());
                ASSERT_EQ(h.stack.parts.size(), file["stack"]["parts"].size());
                for (size_t i = 0; i < h.stack.parts.size(); ++i) {
                    const auto& part = file["stack"]["parts"][i];
                    // A null in the file is expected as an empty string. The key must be present
                    // in each part, because indexing a const JSON object with a missing key is
                    // undefined.
                    auto text = [&](const char* key) { return part[key].is_null() ? "" : part[key].get<std::string>(); };
                    EXPECT_EQ(h.stack.parts[i].file, text("file")) << i;
                    EXPECT_EQ(h.stack.parts[i].package, text("package")) << i;
                    EXPECT_EQ(h.stack.parts[i].version, text("version")) << i;
                    EXPECT_EQ(h.stack.parts[i].why, text("why")) << i;
                }
            }
            ++read;
        }
    EXPECT_EQ(read, 7);

    kit::TempDir dir("report-json");
    report::Report r(dir.path());
    machine(r);
    section(r, report_format::kCube, "").check(checks::row("cube.window"), true, "a window");
    // The writer's own output is altered in one place and stays valid JSON, so the refusal can
    // only come from the value of the result.
    std::string text = r.json_text();
    const std::string passed = "\"result\": \"passed\"";
    const auto at = text.find(passed);
    // The search depends on the writer's spacing, one blank after the colon. If that changes, the
    // test stops here and shows the text; replace() would throw on npos.
    ASSERT_NE(at, std::string::npos) << text;
    // The new value begins with "passed", so a reader that compared only the start of the word
    // would wrongly accept it.
    text.replace(at, passed.size(), "\"result\": \"passed-ish\"");
    kit::write_file(dir / "report.json", text);
    const kit_fleet::Host h = kit_fleet::read_host(dir.path(), "ws-17");
    EXPECT_EQ(h.state, report_format::HostState::unreadable);
    EXPECT_EQ(h.why, "report.json does not hold what schema version " + std::to_string(report_format::kReportSchemaVersion) +
                         " says: \"result\": not a check's result");
}

// The shared libraries an ELF file names (its DT_NEEDED entries), read from the file.
std::vector<std::string> needed_libraries(const std::string& path)
{
    const std::string f = kit::read_file(path);
    // Copies a structure out of the file's bytes, its size taken from the type of `out`. Copying
    // avoids any demand on alignment, and an offset too near the end throws instead of reading
    // past the data.
    const auto at = [&](size_t offset, auto& out) {
        if (offset + sizeof out > f.size()) throw std::runtime_error(path + ": cut short");
        std::memcpy(&out, f.data() + offset, sizeof out);
    };
    Elf64_Ehdr eh{};
    at(0, eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + ": not a 64-bit ELF file");
    std::vector<Elf64_Phdr> loads;
    // Stays all zero when the file has no dynamic segment, as in a static program. The loop over
    // the entries then never runs (16 <= 0 is false) and the result is an empty list.
    Elf64_Phdr dynamic{};
    for (size_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        // Steps by the entry size the header states, not by the size of the structure.
        at(eh.e_phoff + i * eh.e_phentsize, ph);
        if (ph.p_type == PT_LOAD) loads.push_back(ph);
        if (ph.p_type == PT_DYNAMIC) dynamic = ph;
    }
    // Holds offsets into the string table, not names yet: the entry that locates the table may
    // come after the ones that use it.
    std::vector<Elf64_Xword> names;
    Elf64_Addr strtab = 0;
    for (size_t off = dynamic.p_offset; off + sizeof(Elf64_Dyn) <= dynamic.p_offset + dynamic.p_filesz; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d{};
        at(off, d);
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    }
    size_t strings = 0;  // the string table's place in the file
    // DT_STRTAB gives an address in memory, so it is turned into a file offset through the loaded
    // segment that contains it. For a table at 0x1400 in a segment at address 0x1000 and file
    // offset 0x400, that is 0x1400 - 0x1000 + 0x400 = 0x800.
    for (const auto& l : loads)
        if (strtab >= l.p_vaddr && strtab < l.p_vaddr + l.p_filesz) strings = strtab - l.p_vaddr + l.p_offset;
    std::vector<std::string> out;
    // Each name ends at its NUL byte, which is where the string built from the pointer stops.
    for (const auto n : names) out.emplace_back(f.c_str() + strings + n);
    return out;
}

// The libraries on kit-fleet's link line, as the build tool links it: the line of
// Ninja's build file, or the Makefiles' link command.
std::string kit_fleet_link_line()
{
    const std::string link_txt = std::string(KIT_BUILD_DIR) + "/kit_fleet/CMakeFiles/kit-fleet.dir/link.txt";
    if (fs::exists(link_txt)) return kit::read_file(link_txt);
    std::istringstream ninja(kit::read_file(std::string(KIT_BUILD_DIR) + "/build.ninja"));
    bool in_kit_fleet = false;
    for (std::string line; std::getline(ninja, line);) {
        // Each "build " line sets or clears the flag, so the libraries of another target are not
        // taken for kit-fleet's. The colon ends the name, which keeps out targets whose names only
        // begin with kit-fleet.
        if (line.rfind("build ", 0) == 0) in_kit_fleet = line.rfind("build kit_fleet/kit-fleet:", 0) == 0;
        if (in_kit_fleet && line.rfind("  LINK_LIBRARIES = ", 0) == 0) return line;
    }
    return "";
}

TEST(KitFleetBuild, LinksTheReportsFormatWithoutTheDriverX11OrLibpng)
{
    const std::string line = kit_fleet_link_line();
    // Must come first: an empty or wrong line would contain none of the libraries below and so
    // pass every one of those checks.
    ASSERT_NE(line.find("libsimdjson"), std::string::npos) << "no link line of kit-fleet in the build tree";
    // Searched for anywhere in the line, so a longer name counts as well: libXinerama would be
    // caught by "libXi".
    for (const char* library : {"kit_driver", "libkit_report", "libX11", "libXtst", "libXRes", "libXi", "libpng", "libSDL", "libGL"})
        EXPECT_EQ(line.find(library), std::string::npos) << library << " on kit-fleet's link line:\n" << line;

    // These are the libraries the program itself names; what those libraries need in turn is not
    // listed.
    const std::vector<std::string> needed = needed_libraries(KIT_FLEET_PROGRAM);
    bool simdjson = false;
    for (const std::string& n : needed) {
        // Matches the start of the name only, so whatever version follows ".so" is accepted.
        simdjson = simdjson || n.rfind("libsimdjson.so", 0) == 0;
        for (const char* library : {"libX", "libpng", "libSDL", "libGL", "libpulse", "libpci"})
            EXPECT_NE(n.rfind(library, 0), 0u) << "kit-fleet needs " << n;
    }
    EXPECT_TRUE(simdjson) << "kit-fleet's DT_NEEDED entries were not read: no libsimdjson among them";
}

}  // namespace
