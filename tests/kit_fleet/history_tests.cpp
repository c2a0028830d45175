// kit-fleet's history, through the real kit-fleet over synthetic nights of a fleet: a
// night after a planted Mesa update that makes hosts fail (the check, the hosts and the
// version change in kit-fleet's lines), a host recovering, one newly unreachable, one
// new, one gone; a run read twice is recorded once (the rows counted through SQLite);
// --history DB HOST lists a host's runs; and each history kit-fleet cannot use (not
// SQLite, another program's, of a newer schema, locked by another process, on a full
// disk) is said in one line while the page is still written, with status 3 and the file
// as it was (on a full disk: whole, with exactly the runs before).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "child.h"
#include "fleet_reports.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

constexpr int kHosts = 40;            // ws-0 to ws-39: ws-1 is never reached, ws-2's report is cut short
constexpr int kRecovering = 5;        // fails a check on night 1, passes on night 2
constexpr int kLost = 7;              // reached on night 1, not on night 2
constexpr int kGone = 38;             // on night 1 only
constexpr int kNew = 39;              // on night 2 only
const std::set<int> kUpdated = {11, 12, 13, 14};  // Mesa updated on night 2, and failing check 0
const std::string kOldMesa = "22.3.6-1+deb12u1", kNewMesa = "23.0.1-1";

SyntheticRun night1()
{
    SyntheticRun n;
    n.id = "n1";
    n.checked_at = "2027-01-01T03:00:00Z";
    n.gone = {kNew};
    n.plant = [](int host, SyntheticReport& r) {
        if (host == kRecovering) r.failed = {3};
    };
    return n;
}

SyntheticRun night2()
{
    SyntheticRun n;
    n.id = "n2";
    n.checked_at = "2027-01-02T03:00:00Z";
    n.gone = {kGone};
    n.unreachable = {kLost};
    n.plant = [](int host, SyntheticReport& r) {
        if (!kUpdated.count(host)) return;
        r.mesa_version = kNewMesa;
        r.failed.insert(0);
    };
    return n;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines that start with `label` (kit-fleet's column of words), in order.
std::vector<std::string> labelled(const std::string& out, const std::string& label)
{
    std::vector<std::string> found;
    for (const auto& l : lines_of(out))
        if (l.rfind(label, 0) == 0) found.push_back(l);
    return found;
}

// An open SQLite file of the test's, to look into a history or to make a bad one.
class Db {
public:
    explicit Db(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    void exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << sql << ": " << error;
        sqlite3_free(error);
    }
    // The first column of the first row.
    std::string value(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        else
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(s);
        return out;
    }
    long number(const std::string& sql) { return std::stol(value(sql)); }

private:
    sqlite3* db_ = nullptr;
};

class History : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(fs::path(db_).parent_path()); }

    // A night's results folder, written once.
    std::string night(const std::string& name, const SyntheticRun& run, int hosts = kHosts)
    {
        const std::string results = dir_ / name;
        if (!fs::exists(results)) write_synthetic_fleet(results, hosts, run);
        return results;
    }
    RunResult fleet(const std::string& results, bool history = true)
    {
        std::vector<std::string> argv = {KIT_FLEET_PROGRAM};
        if (history) argv.insert(argv.end(), {"--history", db_});
        argv.push_back(results);
        return run(argv, std::chrono::seconds(60));
    }

    TempDir dir_{"kit-fleet-history"};
    // The caller's path, with a space and letters beyond ASCII.
    const std::string db_ = dir_ / "Flotte Prüfung/fleet-history.sqlite";
};

TEST_F(History, ShowsWhatChangedAfterAPlantedMesaUpdate)
{
    const RunResult first = fleet(night("night 1", night1()));
    ASSERT_EQ(first.status.code, 1) << first.err;  // hosts fail every night
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(labelled(first.out, "CHANGED").empty() && labelled(first.out, "NEW HOST").empty()) << first.out;
    {
        Db db(db_);
        EXPECT_EQ(db.number("PRAGMA user_version"), 1);
        EXPECT_EQ(db.number("PRAGMA application_id"), 0x4b695446);
    }

    const std::string results = night("night 2", night2());
    const RunResult second = fleet(results);
    ASSERT_EQ(second.status.code, 1) << second.err;
    EXPECT_EQ(second.err, "");
    const std::string check = synthetic_check(0);
    const auto changed = labelled(second.out, "CHANGED");
    ASSERT_EQ(changed.size(), 1u) << second.out;
    EXPECT_NE(changed[0].find(check + " newly fails on 4 hosts: libgl1-mesa-dri " + kOldMesa + " → " + kNewMesa + " on 4 of 4"),
              std::string::npos)
        << changed[0];
    std::vector<std::string> failing;
    for (const auto& l : labelled(second.out, "NEWLY FAILING")) {
        failing.push_back(std::regex_replace(l, std::regex("^NEWLY FAILING (ws-[0-9]+): .*"), "$1"));
        EXPECT_NE(l.find("newly failing " + check), std::string::npos) << l;
    }
    EXPECT_EQ(failing, (std::vector<std::string>{"ws-11", "ws-12", "ws-13", "ws-14"})) << second.out;
    auto names = [&](const std::string& label) {
        std::vector<std::string> out;
        for (const auto& l : labelled(second.out, label)) out.push_back(l.substr(l.find("ws-"), l.find(':') - l.find("ws-")));
        return out;
    };
    EXPECT_EQ(names("RECOVERED"), std::vector<std::string>{"ws-" + std::to_string(kRecovering)}) << second.out;
    EXPECT_EQ(names("NEWLY UNREACHABLE"), std::vector<std::string>{"ws-" + std::to_string(kLost)}) << second.out;
    EXPECT_EQ(names("NEW HOST"), std::vector<std::string>{"ws-" + std::to_string(kNew)}) << second.out;
    EXPECT_EQ(names("GONE"), std::vector<std::string>{"ws-" + std::to_string(kGone)}) << second.out;
    EXPECT_TRUE(fs::is_regular_file(results + "/index.html"));

    // Without the history, kit-fleet says what it says today: the same lines, without
    // the changes.
    const RunResult plain = fleet(results, false);
    EXPECT_EQ(plain.status.code, 1);
    std::string expected;
    for (const auto& l : lines_of(second.out))
        if (!std::regex_search(l, std::regex("^(CHANGED|NEWLY FAILING|FAILS MORE|RECOVERED|NEWLY UNREACHABLE|NEW HOST|GONE) ")))
            expected += l + "\n";
    EXPECT_EQ(plain.out, expected);
}

// A fleet where the only change is a host gone: kit-fleet's status says it.
TEST_F(History, AHostGoneMakesTheStatusOne)
{
    // ws-0 and ws-3, both passing; then ws-0 alone.
    SyntheticRun both, one;
    both.id = "a";
    both.gone = {1, 2};
    one.id = "b";
    one.checked_at = "2027-01-02T03:00:00Z";
    one.gone = {1, 2, 3};
    both.plant = one.plant = [](int, SyntheticReport& r) { r.failed.clear(); };
    const std::string a = night("both", both, 4), b = night("one", one, 4);
    EXPECT_EQ(fleet(a).status.code, 0);
    const RunResult r = fleet(b);
    EXPECT_EQ(r.status.code, 1) << r.out << r.err;
    EXPECT_EQ(labelled(r.out, "GONE").size(), 1u) << r.out;
}

TEST_F(History, RecordsARunReadTwiceOnce)
{
    const std::string one = night("night 1", night1()), two = night("night 2", night2());
    ASSERT_EQ(fleet(one).status.code, 1);
    ASSERT_EQ(fleet(one).status.code, 1);
    const RunResult second = fleet(two), again = fleet(two);
    ASSERT_EQ(second.status.code, 1) << second.err;
    // Read again, the run is compared with the run before it, as the first time.
    EXPECT_EQ(again.out, second.out);
    EXPECT_FALSE(labelled(again.out, "CHANGED").empty()) << again.out;
    // Night 1 read after night 2 says what it said (nothing before it).
    EXPECT_TRUE(labelled(fleet(one).out, "CHANGED").empty());
    Db db(db_);
    EXPECT_EQ(db.number("SELECT count(*) FROM runs"), 2);
    EXPECT_EQ(db.number("SELECT count(*) FROM run_hosts"), 2 * (kHosts - 1));
    // Each report once: every reached host's each night (ws-1 never is, ws-7 on night 1 only).
    EXPECT_EQ(db.number("SELECT count(*) FROM reports"), (kHosts - 2) + (kHosts - 3));
    EXPECT_EQ(db.value("SELECT group_concat(at, ' ') FROM (SELECT at FROM runs ORDER BY at)"),
              "2027-01-01T03:00:00Z 2027-01-02T03:00:00Z");
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
}

// Reports without a report id (an older playbook's records) are known by host and
// checked_at: read twice, recorded once; checked again later, a new run.
TEST_F(History, KnowsReportsWithoutAnIdByHostAndTime)
{
    SyntheticRun a, b;
    a.checked_at = "2027-01-01T03:00:00Z";
    b.checked_at = "2027-01-02T03:00:00Z";
    const std::string one = night("a", a, 12), two = night("b", b, 12);
    for (const auto& results : {one, one, two, two}) ASSERT_EQ(fleet(results).status.code, 1);
    Db db(db_);
    EXPECT_EQ(db.number("SELECT count(*) FROM runs"), 2);
    // Every host's each night but ws-1, never reached, and ws-2, whose report is cut short.
    EXPECT_EQ(db.number("SELECT count(*) FROM reports WHERE report_id IS NULL"), 2 * 10);
}

TEST_F(History, ListsAHostsRuns)
{
    ASSERT_EQ(fleet(night("night 1", night1())).status.code, 1);
    ASSERT_EQ(fleet(night("night 2", night2())).status.code, 1);
    const RunResult updated = run({KIT_FLEET_PROGRAM, "--history", db_, "ws-11"}, std::chrono::seconds(30));
    EXPECT_EQ(updated.status.code, 0) << updated.err;
    EXPECT_EQ(lines_of(updated.out), (std::vector<std::string>{
                                         "2027-01-01T03:00:00Z passed n1-ws-11",
                                         "2027-01-02T03:00:00Z failed n2-ws-11: " + synthetic_check(0) +
                                             "; changed: libgl1-mesa-dri " + kOldMesa + " → " + kNewMesa,
                                     }));
    const RunResult lost = run({KIT_FLEET_PROGRAM, "--history", db_, "ws-7"}, std::chrono::seconds(30));
    EXPECT_EQ(lost.status.code, 0) << lost.err;
    EXPECT_EQ(lines_of(lost.out), (std::vector<std::string>{
                                      "2027-01-01T03:00:00Z passed n1-ws-7",
                                      "2027-01-02T03:00:00Z unreachable -: ssh: connect to host ws-7 port 22: No route to host",
                                  }));
    const RunResult unknown = run({KIT_FLEET_PROGRAM, "--history", db_, "ws-99"}, std::chrono::seconds(30));
    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("has no host ws-99"), std::string::npos) << unknown.err;
    write_file(dir_ / "not a history", "hello\n");
    const RunResult bad = run({KIT_FLEET_PROGRAM, "--history", dir_ / "not a history", "ws-11"}, std::chrono::seconds(30));
    EXPECT_EQ(bad.status.code, 2);
    EXPECT_NE(bad.err.find("is not a SQLite file"), std::string::npos) << bad.err;
}

// A zero-length file is an empty history: made into one, and the run recorded.
TEST_F(History, MakesAnEmptyFileAHistory)
{
    write_file(db_, "");
    const RunResult r = fleet(night("night 1", night1()));
    EXPECT_EQ(r.status.code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    Db db(db_);
    EXPECT_EQ(db.number("PRAGMA user_version"), 1);
    EXPECT_EQ(db.number("SELECT count(*) FROM runs"), 1);
}

// A history kit-fleet refuses: made by `make` at the path, with what the line must say.
struct BadFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* says;
};
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

const BadFile kBadFiles[] = {
    {"NotSqlite", [](const std::string& p) { write_file(p, std::string(4096, 'x') + "SQLite format 3 is not here\n"); },
     "is not a SQLite file"},
    {"AnotherProgramsSqlite", [](const std::string& p) { Db(p).exec("CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES ('x')"); },
     "is another program's SQLite file"},
    {"NewerSchema",
     [](const std::string& p) { Db(p).exec("PRAGMA application_id = 1265194054; PRAGMA user_version = 2; CREATE TABLE later(x)"); },
     "is of schema version 2, newer than this kit-fleet knows (1)"},
};

class BadHistory : public History, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadHistory, IsRefusedAndLeftAsItWas)
{
    GetParam().make(db_);
    const std::string before = read_file(db_);
    const std::string results = night("night 1", night1());
    const RunResult r = fleet(results);
    EXPECT_EQ(r.status.code, 3) << r.out << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(db_), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("fleet page: "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(results + "/index.html"));
    EXPECT_TRUE(read_file(db_) == before) << "the history changed";
    EXPECT_FALSE(fs::exists(db_ + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(Files, BadHistory, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

// Another process holds the history's write lock: kit-fleet waits its few seconds for
// it, and records the run when it is let go in time; when it is not, it gives the
// history up for this run.
TEST_F(History, WaitsForALockAndGivesUpOnOneHeldLonger)
{
    ASSERT_EQ(fleet(night("night 1", night1())).status.code, 1);
    const std::string results = night("night 2", night2());
    {
        // Held longer than kit-fleet waits. (The file is read before the lock is taken
        // and after it is let go: closing a file of the database lets go of this
        // process's locks on it.)
        const std::string before = read_file(db_);
        Db holder(db_);
        holder.exec("BEGIN EXCLUSIVE");
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = fleet(results);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(r.status.code, 3) << r.out << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("is locked by another program"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_regular_file(results + "/index.html"));
        holder.exec("COMMIT");
        EXPECT_TRUE(read_file(db_) == before) << "the history changed";
    }
    {
        // Let go a second after kit-fleet starts.
        Db holder(db_);
        holder.exec("BEGIN EXCLUSIVE");
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            holder.exec("COMMIT");
        });
        const RunResult r = fleet(results);
        release.join();
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(labelled(r.out, "CHANGED").empty()) << r.out;
    }
    Db db(db_);
    EXPECT_EQ(db.number("SELECT count(*) FROM runs"), 2);
}

// The history on a disk that fills while the run is recorded (a small tmpfs of the
// test's own, in a mount namespace): the run's rows are rolled back, the file whole with
// the runs before it, and the page written.
TEST_F(History, OnAFullDiskKeepsTheRunsBefore)
{
    if (geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root (a mount namespace)";
    ASSERT_EQ(fleet(night("night 1", night1())).status.code, 1);
    const std::string results = night("big night", night2(), 3000);
    const std::string disk = dir_ / "disk", kept = dir_ / "kept.sqlite";
    fs::create_directories(disk);
    // The history copied onto the tmpfs, the rest of it filled but for 64 KiB: enough
    // for the journal's first pages, not for the run's rows.
    ChildOptions o;
    o.argv = {"unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
              "mount -t tmpfs -o size=2048k kit-full-history \"$1\" || exit 99\n"
              "cp \"$2\" \"$1/h.sqlite\" || exit 98\n"
              "head -c 16M /dev/zero >\"$1/filler\" 2>/dev/null\n"
              "truncate -s -64K \"$1/filler\" || exit 97\n"
              "\"$3\" --history \"$1/h.sqlite\" \"$4\"; echo \"status $?\"\n"
              "[ -e \"$1/h.sqlite-journal\" ] && echo 'journal left'\n"
              "cp \"$1/h.sqlite\" \"$5\"\n",
              "full-history", disk, db_, KIT_FLEET_PROGRAM, results, kept};
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::seconds(60);
    const RunResult r = run(o);
    ASSERT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("status 3\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("journal left"), std::string::npos) << r.out;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("its disk is full"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(results + "/index.html"));
    Db db(kept);
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.number("SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(db.number("SELECT count(*) FROM run_hosts"), kHosts - 1);
}

}  // namespace
}  // namespace test_support
