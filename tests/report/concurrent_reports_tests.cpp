// Where kit-check writes its report when more than one run happens at once (a person, a
// timer and the fleet on one machine): each run takes a folder of its own, new or given
// empty, and never writes into one another run is writing or an earlier report fills.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "child.h"
#include "test_launch.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kChecks = 17;  // on a working kit, unattended

ChildOptions kit_check(std::vector<std::string> args, const std::string& cwd = "")
{
    ChildOptions o;
    o.cwd = cwd;
    o.hard_timeout = 170s;
    o.capture_stdout = true;
    return kit_check_options(args, o);
}

// The folder a run's summary names ("report: DIR/index.html").
std::string reported_folder(const std::string& out)
{
    const auto at = out.rfind("report: ");
    if (at == std::string::npos) return "";
    const std::string page = out.substr(at + 8, out.find('\n', at) - at - 8);
    return fs::path(page).parent_path().string();
}

// What is wrong with a report folder, or "" when it is whole: the page, junit.xml and
// report.json with every check of the run, and every picture and file report.json names.
std::string incomplete(const std::string& dir)
{
    for (const char* file : {"index.html", "report.json", "junit.xml"})
        if (!fs::is_regular_file(dir + "/" + file)) return std::string("no ") + file;
    const auto report = nlohmann::json::parse(read_file(dir + "/report.json"), nullptr, false);
    if (!report.is_object() || !report["checks"].is_array()) return "report.json is not a report";
    if (report["checks"].size() != kChecks) return std::to_string(report["checks"].size()) + " checks in report.json";
    for (const auto& program : report["programs"])
        for (const char* list : {"pictures", "files"})
            for (const auto& f : program[list])
                if (!fs::is_regular_file(dir + "/" + f["file"].get<std::string>()))
                    return "no " + f["file"].get<std::string>() + ", which report.json names";
    return "";
}

std::string host_name()
{
    utsname u{};
    uname(&u);
    return u.nodename;
}

// The default folder's name for a run started at `t`.
std::string default_name(std::time_t t)
{
    char stamp[32];
    std::tm parts{};
    localtime_r(&t, &parts);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    return "kit-report-" + host_name() + "-" + stamp;
}

TEST(ReportFolders, ChecksStartedTogetherEachWriteAWholeFolderOfTheirOwn)
{
    // Two checks start at once in one folder, one by its working folder, one told with
    // --reports-in; the default names for the next seconds are taken already by earlier
    // reports. Each run makes a new folder after those (-2, -3, ...), writes all of its
    // report there, and leaves every earlier folder as it was.
    TempDir dir("kit-report-folders");
    const std::time_t now = std::time(nullptr);
    std::set<std::string> earlier;
    for (int s = 0; s < 10; ++s) {
        const std::string name = default_name(now + s);
        fs::create_directory(dir / name);
        write_file(dir / name + "/earlier.txt", "an earlier report");
        earlier.insert(name);
    }
    Child by_cwd(kit_check({}, dir.path()));
    Child told(kit_check({"--reports-in", dir.path()}));
    std::set<std::string> made;
    for (Child* c : {&by_cwd, &told}) {
        const auto status = c->wait_exit(170s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->code == 0 || status->code == 1) << status->describe() << "\n" << c->stdout_text() << c->stderr_text();
        const std::string folder = reported_folder(c->stdout_text());
        ASSERT_FALSE(folder.empty()) << c->stdout_text() << c->stderr_text();
        EXPECT_EQ(fs::path(folder).parent_path(), fs::canonical(dir.path())) << folder;
        const std::string name = fs::path(folder).filename().string();
        EXPECT_FALSE(earlier.count(name)) << "a run wrote into an earlier report's folder " << name;
        EXPECT_EQ(incomplete(folder), "") << folder;
        made.insert(name);
    }
    EXPECT_EQ(made.size(), 2u) << "the two runs wrote into one folder";
    for (const auto& name : earlier) {
        std::set<std::string> files;
        for (const auto& f : fs::directory_iterator(dir / name)) files.insert(f.path().filename().string());
        EXPECT_EQ(files, std::set<std::string>{"earlier.txt"}) << name;
    }
}

TEST(ReportFolders, AGivenFolderIsTakenOnlyEmptyAndByOneRun)
{
    // --report names a folder. One that holds files is refused at once, before anything
    // is started, and left as it was; so is a path that is a file. An empty one is taken,
    // by one run only: of two runs given it at once, one is refused while the other
    // writes its report there.
    TempDir dir("kit-report-given");
    fs::create_directory(dir / "full");
    write_file(dir / "full/report.json", "an earlier report");
    write_file(dir / "a-file", "not a folder");
    for (const auto& [given, says] : {std::pair<std::string, std::string>{dir / "full", "already holds files"},
                                      {dir / "a-file", "is not a folder"}}) {
        ChildOptions o = kit_check({"--report", given});
        o.hard_timeout = 20s;
        const RunResult r = run(o);
        EXPECT_EQ(r.status.code, 2) << given << ": " << r.status.describe() << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.rfind("kit-check: the report folder " + given, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(dir / "full/report.json"), "an earlier report");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "full"), fs::directory_iterator{}), 1);

    fs::create_directory(dir / "empty");
    Child one(kit_check({"--report", dir / "empty"}));
    Child other(kit_check({"--report", dir / "empty"}));
    int refused = 0, wrote = 0;
    for (Child* c : {&one, &other}) {
        const auto status = c->wait_exit(170s);
        ASSERT_TRUE(status);
        const std::string said = status->describe() + "\n" + c->stdout_text() + c->stderr_text();
        if (status->code == 2) {
            ++refused;
            EXPECT_NE(c->stderr_text().find("already holds files (an earlier report, or another kit-check writing one)"),
                      std::string::npos) << said;
            EXPECT_EQ(c->stdout_text(), "") << said;
        } else {
            ++wrote;
            EXPECT_TRUE(status->code == 0 || status->code == 1) << said;
            EXPECT_EQ(reported_folder(c->stdout_text()), fs::canonical(dir / "empty").string()) << said;
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(incomplete(dir / "empty"), "");
}

TEST(ReportFolders, AMissingTmpdirIsNamedWithWhatToDo)
{
    // TMPDIR left over from another session names a folder that is gone: kit-check, which
    // keeps its recordings and servers' files in a scratch folder there, says which
    // folder and what to do, with status 2.
    TempDir dir("kit-report-tmpdir");
    ChildOptions o = kit_check({"--report", dir / "report"});
    o.set_env["TMPDIR"] = dir / "gone";
    o.hard_timeout = 20s;
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 2) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "kit-check: cannot make a scratch folder in " + (dir / "gone") +
                         " (TMPDIR): No such file or directory; make that folder, or set TMPDIR to a folder you may "
                         "write in (or unset it for /tmp)\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace test_support
