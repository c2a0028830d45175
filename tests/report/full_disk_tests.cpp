// kit-check's report folder on a disk that fills while the run writes into it: a tmpfs of
// the test's own, mounted in a mount namespace of its own, that runs out of files
// (nr_inodes) at a chosen report file, or out of room (size) in the middle of one.
// Each case: the line names the file and the system's reason, the status is 2, and the
// folder holds no file cut short nor a verdict (index.html, report.json, junit.xml) that
// the status contradicts: only the whole files written before the disk filled.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "child.h"
#include "test_launch.h"
#include "wav.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Mounts a tmpfs with OPTIONS at $1 (in the namespace unshare made), runs kit-check with
// its report folder in it, then copies the disk's files to $2 for the test to look at.
const char* const kFullDiskScript = R"(set -u
disk=$1 out=$2 options=$3
shift 3
mount -t tmpfs -o "$options" kit-full-disk "$disk" || exit 90
"$@" --report "$disk/report"
status=$?
cp -a "$disk/." "$out/" || exit 91
exit $status
)";

// The files an unattended run on a working kit writes, in this order. The dexterity
// session's two flashes are pictured only when a grab catches them, which a busy machine
// may not.
struct ReportFile {
    const char* name;
    bool when_caught = false;  // a flash's picture
    bool verdict = false;      // a file of the verdict, written with the others or not at all
};
const ReportFile kOrder[] = {
    {"cube-turning-1.png"}, {"cube-turning-2.png"}, {"cube-turning-3.png"}, {"cube-paused.png"},
    {"wav-waveform.png"}, {"wav-spectrum.png"}, {"wav-recording.wav"}, {"music_game.wav"},
    {"dexterity-1.png"}, {"dexterity-2.png"}, {"dexterity-3.png"}, {"dexterity-4.png"},
    {"dexterity-miss-flash.png", true}, {"dexterity-5.png"}, {"dexterity-6.png"}, {"dexterity-7.png"},
    {"dexterity-expiry-flash.png", true}, {"dexterity-8.png"},
    {"index.html", false, true}, {"report.json", false, true}, {"junit.xml", false, true},
};

struct FullDiskCase {
    const char* name;       // the case's name, for the test's
    std::string options;    // the tmpfs's mount options
    size_t fits;            // the files of kOrder the disk has room for (both flashes caught)
    bool progress = false;  // --progress on the same disk: its last whole line stays, alone
};

// Room for `n` files: the tmpfs's root and the report folder take two of its inodes.
std::string files(size_t n) { return "size=16m,nr_inodes=" + std::to_string(2 + n); }

const FullDiskCase kCases[] = {
    {"FirstPicture", files(0), 0},
    {"CubePaused", files(3), 3},
    {"WavWaveform", files(4), 4},
    {"WavRecording", files(6), 6},
    {"MusicCopy", files(7), 7},
    {"DexterityPicture", files(8), 8},
    {"MissFlash", files(12), 12},
    {"IndexHtml", files(18), 18},
    {"ReportJson", files(19), 19},
    {"JunitXml", files(20), 20},
    // Out of room in the middle of a file: the first picture is larger than 4 KiB; the
    // cube's pictures and the recording (about 300 KiB) fit in 640 KiB, the 690 KiB sound
    // file then does not.
    {"RoomForNoPicture", "size=4k", 0, true},
    {"RoomRunsOutInTheSoundFile", "size=640k", 7},
};

// What a run whose disk has room for `fits` files leaves: the file it cannot write, and
// how many whole files stay (the verdict's files go with the one that could not be
// written). A flash this run did not catch (not among the files `left`, nor the one
// `named` as not written) takes no room.
struct Expected {
    std::string fails_at;
    size_t whole = 0;
};
Expected expected(size_t fits, const std::set<std::string>& left, const std::string& named)
{
    Expected e;
    size_t written = 0;
    for (const ReportFile& f : kOrder) {
        if (f.when_caught && !left.count(f.name) && named != f.name) continue;
        if (written == fits) {
            e.fails_at = f.name;
            break;
        }
        ++written;
        e.whole += !f.verdict;
    }
    return e;
}

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullReportFolder : public ::testing::TestWithParam<FullDiskCase> {};

// What is wrong with a file left in the folder, or "" when it is whole.
std::string cut_short(const fs::path& file)
{
    const std::string bytes = read_file(file);
    const std::string name = file.filename();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        static const std::string kEnd("IEND\xae\x42\x60\x82", 8);  // a PNG's last chunk
        if (bytes.size() < kEnd.size() || bytes.compare(bytes.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
            return "a picture without its end";
        return "";
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) {
        try {
            if (parse_wav(bytes).data.empty()) return "a sound file without samples";
        } catch (const std::exception& e) {
            return std::string("a sound file cut short: ") + e.what();
        }
        return "";
    }
    return "not a file a run writes before its verdict";
}

TEST_P(FullReportFolder, NamesTheFullDiskAndLeavesOnlyWholeFiles)
{
    const FullDiskCase& c = GetParam();
    SCOPED_TRACE(std::string("tmpfs ") + c.options);
    TempDir dir("kit-full-disk");
    fs::create_directories(dir / "disk");
    fs::create_directories(dir / "out");
    ChildOptions o = kit_check_options({});
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                     kFullDiskScript, "full-disk", dir / "disk", dir / "out", c.options};
    argv.insert(argv.end(), o.argv.begin(), o.argv.end());
    if (c.progress) argv.insert(argv.end(), {"--progress", dir / "disk/progress"});
    o.argv = argv;
    o.hard_timeout = 170s;
    o.capture_stdout = true;
    const RunResult r = run(o);
    ASSERT_NE(r.status.code, 90) << "cannot mount a tmpfs: " << r.err;
    ASSERT_NE(r.status.code, 91) << "cannot copy the report folder out: " << r.err;

    EXPECT_EQ(r.status.code, 2) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("report: "), std::string::npos) << "a summary naming a report:\n" << r.out;
    const std::string folder = dir / "disk/report/";
    const std::string before = "kit-check: cannot write " + folder, after = ": No space left on device\n";
    const auto at = r.err.find(before);
    const auto end = at == std::string::npos ? at : r.err.find(after, at);
    ASSERT_NE(end, std::string::npos) << "no line \"" << before << "FILE" << after << "\" in:\n" << r.err;
    const std::string named = r.err.substr(at + before.size(), end - at - before.size());

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out/report")) {
        left.insert(entry.path().filename());
        EXPECT_EQ(cut_short(entry.path()), "") << entry.path().filename();
    }
    const Expected e = expected(c.fits, left, named);
    EXPECT_EQ(named, e.fails_at);
    EXPECT_EQ(left.size(), e.whole);
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        if (entry.path().filename() != "report") beside.insert(entry.path().filename());
    if (c.progress) {
        // The first line took the disk's one page; the next could not be written.
        EXPECT_EQ(beside, std::set<std::string>{"progress"});
        EXPECT_EQ(read_file(dir / "out/progress"), "setting_up\n");
    }
    if (fs::exists(dir / "out/report/music_game.wav")) {
        EXPECT_EQ(read_file(dir / "out/report/music_game.wav"), read_file(kit_dir() + "/music_game.wav"));
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, FullReportFolder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FullDiskCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
