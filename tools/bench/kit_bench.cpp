// kit-bench: the kit's costs side by side with the tools a user would pick instead.
// Starts one Xvfb (and, for the audio figures, one PulseAudio server with a null sink),
// runs every measurement several times, each subject in turn, and prints one table of
// medians, spreads and ratios to the peers; the table is also written as Markdown and
// CSV. It judges nothing: its exit status says only whether it could run.
//   kit-bench [--runs N] [--seconds S] [--clicks N] [--only cube,audio,dexterity] [--out DIR]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "bench.h"

namespace bench {

namespace {

// Options from the command line and paths fixed at build time are gathered into one Context, which
// is handed to each chosen section in turn. The rows it holds once the sections have run are
// rendered three ways, as text, Markdown and CSV, under one shared heading. Bad arguments end the
// program with 2; a missing tool or an exception from a section ends it with 1.
constexpr const char* kUsage =
    "usage: kit-bench [--runs N] [--seconds S] [--clicks N] [--only SECTIONS] [--out DIR]\n"
    "  --runs N        counted runs of every subject (default 3)\n"
    "  --seconds S     measured stretch of each OpenGL run, seconds (default 10)\n"
    "  --clicks N      clicks per dexterity run (default 40)\n"
    "  --only LIST     comma-separated sections: cube, audio, dexterity (default all)\n"
    "  --out DIR       where bench.md and bench.csv go (default ./bench-results)\n";

bool parse(int argc, char** argv, Options& o)
{
    o.out_dir = "bench-results";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and advances i past it. An option given last yields an empty
        // string, which atoi turns into 0, so a trailing --runs is refused by the range check at
        // the end.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--runs") o.runs = std::atoi(value().c_str());
        else if (a == "--seconds") o.cube_seconds = std::atof(value().c_str());
        else if (a == "--clicks") o.clicks = std::atoi(value().c_str());
        else if (a == "--out") o.out_dir = value();
        else if (a == "--only") {
            // The list replaces the default sections instead of adding to them. An empty list
            // leaves the set empty, which the final check refuses, and "cube,,audio" fails on its
            // empty name.
            o.sections.clear();
            std::stringstream list(value());
            for (std::string s; std::getline(list, s, ',');) {
                if (s != "cube" && s != "audio" && s != "dexterity") return false;
                o.sections.insert(s);
            }
        } else return false;
    }
    // Text that is not a number has become 0 by now, so this one check catches it along with
    // values that are too small, such as --seconds 0.5.
    return o.runs >= 1 && o.cube_seconds >= 1 && o.clicks >= 1 && !o.sections.empty() && !o.out_dir.empty();
}

std::string machine_line()
{
    std::string cpu = "unknown processor";
    std::istringstream info(kit::read_file("/proc/cpuinfo"));
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it; the first processor's name stands for the
            // whole machine.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    // The zeros are what gets printed if getloadavg cannot fill the array.
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s, %u processors, load average %.2f at the start", cpu.c_str(),
                  std::thread::hardware_concurrency(), load[0]);
    return buf;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    Context c;
    if (!parse(argc, argv, c.options)) {
        std::cerr << kUsage;
        return 2;
    }
    c.peer_shim = KIT_BENCH_SHIM;
    c.floor_program = KIT_BENCH_FLOOR;
    const std::string system_libdir = KIT_BENCH_SYSTEM_LIBDIR;
    c.implementations.push_back({"sdl12-compat", "compat", KIT_BENCH_COMPAT_KIT, system_libdir});
    const std::string classic_kit = KIT_BENCH_CLASSIC_KIT;
    // Looks for the library itself, not just the folder; without it the run goes on with one
    // implementation and a note.
    if (std::filesystem::exists(classic_kit + "/solaris-lib/lib/libSDL-1.2.so.0"))
        c.implementations.push_back({"classic SDL 1.2.15", "classic", classic_kit, classic_kit + "/solaris-lib/lib"});
    else
        c.notes.push_back("no kit folder on the classic SDL 1.2.15 library (" + classic_kit +
                          "): its figures are left out; configure with -DKIT_WITH_CLASSIC=ON");
    for (const char* tool : {"glxgears", "paplay", "aplay"})
        if (kit::run({"sh", "-c", std::string("command -v ") + tool}, std::chrono::seconds(5)).status.code != 0) {
            std::cerr << "kit-bench: " << tool << " is missing; scripts/install-deps bench installs it\n";
            return 1;
        }

    // Read before the X server and the sections start, so the load average does not include the
    // benchmark's own work.
    const std::string started = machine_line();
    const auto t0 = kit::Clock::now();
    try {
        // The Context only borrows pointers to these two objects, so they are valid only inside
        // this block. The client is declared second and therefore destroyed before its server,
        // also when a section throws.
        kit::XServer x_server;
        kit::XClient x(x_server.display());
        c.x_server = &x_server;
        c.x = &x;
        // Sections run in this fixed order, whatever order --only names them in.
        if (c.options.sections.count("cube")) run_cube(c);
        if (c.options.sections.count("audio")) run_audio(c);
        if (c.options.sections.count("dexterity")) run_dexterity(c);
    } catch (const std::exception& e) {
        std::cerr << "kit-bench: " << e.what() << "\n";
        // Leaves before any rendering, so a failed section means no table and no files, even for
        // sections already finished.
        return 1;
    }

    std::ostringstream head;
    head << "kit-bench: " << started << "; " << c.options.runs << " runs of each subject, "
         << static_cast<int>(seconds(t0, kit::Clock::now())) << " s in all.\n"
         << "Medians over the runs; min - max is the spread of the runs; ratio is median / peer median.\n";
    std::ostringstream notes;
    for (const auto& n : c.notes) notes << "note: " << n << "\n";

    // Printed before the files are written, so the figures are on the terminal even if writing
    // them fails.
    std::cout << head.str() << "\n" << render_text(c.rows) << notes.str();
    std::filesystem::create_directories(c.options.out_dir);
    std::ostringstream md;
    md << head.str() << "\n" << render_markdown(c.rows);
    if (!c.notes.empty()) md << "\n";
    for (const auto& n : c.notes) md << "- " << n << "\n";
    kit::write_file(c.options.out_dir + "/bench.md", md.str());
    kit::write_file(c.options.out_dir + "/bench.csv", render_csv(c.rows));
    // Goes to stderr, so redirected standard output holds only the heading, table and notes.
    std::cerr << "kit-bench: wrote " << c.options.out_dir << "/bench.md and bench.csv\n";
    return 0;
}
