// The fleet's history in SQLite (history.h). What repeats from host to host and run to run
// is kept once: each text (a check's key, a package, a version, a reason) in `texts`, and
// each list of them (a report's checks and results, its stack, a run's faults) in `lists`,
// so that a host's row in a run is a few integers. A report's row is shared by every run
// that brought it back.
#include "history.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

namespace kit_fleet {

namespace {

// Each step brings the schema from its index's version to the next one, in the one
// transaction that also sets the new version.
const char* const kMigrations[] = {
    // 0 to 1: the first history this kit-fleet writes.
    "CREATE TABLE texts(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);"
    // A list's items, as a key of text ids, to find it again.
    "CREATE TABLE lists(id INTEGER PRIMARY KEY, items TEXT NOT NULL UNIQUE);"
    "CREATE TABLE list_items(list INTEGER NOT NULL REFERENCES lists, position INTEGER NOT NULL,"
    " name INTEGER NOT NULL REFERENCES texts, value INTEGER REFERENCES texts, PRIMARY KEY(list, position)) WITHOUT ROWID;"
    "CREATE TABLE hosts(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    // A run's time is the newest checked_at of its reports (the time it was recorded at
    // when it has none).
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, at TEXT NOT NULL, recorded_at TEXT NOT NULL);"
    "CREATE INDEX runs_by_time ON runs(at, id);"
    // A report, once: by its id, or for one without an id, by its host and checked_at.
    "CREATE TABLE reports(id INTEGER PRIMARY KEY, host INTEGER NOT NULL REFERENCES hosts, report_id TEXT UNIQUE,"
    " checked_at TEXT NOT NULL, checks INTEGER NOT NULL REFERENCES lists, stack INTEGER NOT NULL REFERENCES lists);"
    "CREATE UNIQUE INDEX reports_without_id ON reports(host, checked_at) WHERE report_id IS NULL;"
    // A host in a run: its state (kStates) and why, the run's faults on it, its report if any. By
    // run, so that a run's rows are added at the end of the table, and by host too.
    "CREATE TABLE run_hosts(run INTEGER NOT NULL REFERENCES runs, host INTEGER NOT NULL REFERENCES hosts,"
    " state INTEGER NOT NULL, why INTEGER REFERENCES texts, faults INTEGER NOT NULL REFERENCES lists,"
    " report INTEGER REFERENCES reports, PRIMARY KEY(run, host)) WITHOUT ROWID;"
    "CREATE INDEX run_hosts_by_host ON run_hosts(host, state);",
};
static_assert(std::size(kMigrations) == kHistoryVersion);

// A host's state in the file: its index here (never reordered).
constexpr Host::State kStates[] = {Host::State::passed, Host::State::failed, Host::State::unreadable,
                                   Host::State::no_report, Host::State::unreachable};

std::int64_t state_code(Host::State state)
{
    return std::find(std::begin(kStates), std::end(kStates), state) - std::begin(kStates);
}

Host::State state_of(std::int64_t code)
{
    return code >= 0 && code < static_cast<std::int64_t>(std::size(kStates)) ? kStates[code] : Host::State::unreadable;
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// "2027-01-04T03:00:00Z": the shape of a report's checked_at that a run's time is taken from.
bool is_utc_time(const std::string& t)
{
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z') return false;
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

std::string run_time(const Fleet& fleet)
{
    std::string newest;
    for (const auto& h : fleet.hosts)
        if (is_utc_time(h.checked_at)) newest = std::max(newest, h.checked_at);
    return newest.empty() ? utc_now() : newest;
}

// A prepared statement, reset for its next use when it is handed out again.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    int prepared() const { return rc_; }
    void reset()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
    void bind(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void bind(int i, std::optional<std::int64_t> v) { v ? bind(i, *v) : void(sqlite3_bind_null(s_, i)); }
    int step() { return sqlite3_step(s_); }
    std::int64_t integer(int i) const { return sqlite3_column_int64(s_, i); }
    std::optional<std::int64_t> maybe_integer(int i) const
    {
        if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
        return integer(i);
    }
    std::string text(int i) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s_, i))) : std::string();
    }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Another connection holds the lock: tried again every few milliseconds (SQLite's own
// timeout sleeps longer and longer, and a run recorded while another connection of this
// kit-fleet reads would wait well past that read's end), until kHistoryBusyTimeoutMs.
constexpr int kLockRetryMs = 2;
int wait_for_lock(void*, int tries)
{
    if (tries * kLockRetryMs >= kHistoryBusyTimeoutMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    return 1;
}

using Id = std::int64_t;
constexpr size_t kRecentLists = 8;  // lists of checks recorded last, kept to be found again
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A host's row in a run, as ids.
struct Row {
    Host::State state = Host::State::unreadable;
    std::optional<Id> why;
    Id faults = 0;
    std::optional<Id> report;
};

}  // namespace

struct History::Impl {
    sqlite3* db = nullptr;
    std::string path;
    // The first failure of the current operation: SQLite's code and message.
    int rc = SQLITE_OK;
    std::string message;
    std::map<const char*, std::unique_ptr<Statement>> statements;
    // Ids of what the file holds, as far as they have been looked up. Cleared when a
    // transaction is rolled back, since the ids it made are gone with it.
    std::unordered_map<std::string, Id> text_ids;
    std::unordered_map<Id, std::string> texts;
    std::unordered_map<std::string, Id> list_ids;
    std::unordered_map<Id, Pairs> lists;
    std::unordered_map<std::string, Id> host_ids;
    bool hosts_loaded = false;
    struct ReportRow {
        std::string report_id;
        Id checks = 0, stack = 0;
    };
    std::unordered_map<Id, ReportRow> reports;  // as read

    // Whether `code` is a success; the first failure is kept.
    bool ok(int code)
    {
        if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return true;
        if (rc == SQLITE_OK) {
            rc = code;
            message = sqlite3_errmsg(db);
        }
        return false;
    }
    bool failed() const { return rc != SQLITE_OK; }

    Statement& statement(const char* sql)
    {
        auto& s = statements[sql];
        // (One that could not be prepared, the file being locked, is tried again.)
        if (!s || s->prepared() != SQLITE_OK) s = std::make_unique<Statement>(db, sql);
        ok(s->prepared());
        s->reset();
        return *s;
    }
    // A statement stepped to a row and not reset holds its read of the file (and keeps
    // another connection from committing): each is reset before a transaction begins or
    // ends.
    void reset_all()
    {
        for (auto& [sql, st] : statements) st->reset();
    }
    bool exec(const char* sql)
    {
        if (!std::strncmp(sql, "BEGIN", 5) || !std::strcmp(sql, "COMMIT") || !std::strcmp(sql, "ROLLBACK")) reset_all();
        return ok(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    }

    void forget()
    {
        text_ids.clear();
        texts.clear();
        list_ids.clear();
        lists.clear();
        host_ids.clear();
        hosts_loaded = false;
        reports.clear();
        check_lists.clear();
        run_rows.clear();
        recent_checks.clear();
    }
    void rollback()
    {
        reset_all();
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        forget();
    }

    HistoryError error() const
    {
        HistoryError e;
        const std::string file = "the history \"" + path + "\"";
        switch (rc & 0xff) {
        case SQLITE_NOTADB: e = {HistoryError::Kind::not_a_history, file + " is not a SQLite file"}; break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            e = {HistoryError::Kind::locked, file + " is locked by another program (waited " +
                                                 std::to_string(kHistoryBusyTimeoutMs / 1000) + " s)"};
            break;
        case SQLITE_FULL: e = {HistoryError::Kind::disk_full, file + " cannot grow: its disk is full"}; break;
        case SQLITE_CORRUPT: e = {HistoryError::Kind::not_a_history, file + " is damaged: " + message}; break;
        default: e = {HistoryError::Kind::other, file + ": " + message}; break;
        }
        return e;
    }

    std::optional<Id> find_text(const std::string& text)
    {
        if (const auto it = text_ids.find(text); it != text_ids.end()) return it->second;
        auto& s = statement("SELECT id FROM texts WHERE text = ?1");
        s.bind(1, text);
        const int step = s.step();
        if (!ok(step) || step != SQLITE_ROW) return std::nullopt;
        const Id id = s.integer(0);
        text_ids.emplace(text, id);
        texts.emplace(id, text);
        return id;
    }
    Id add_text(const std::string& text)
    {
        if (const auto id = find_text(text)) return *id;
        auto& s = statement("INSERT INTO texts(text) VALUES (?1)");
        s.bind(1, text);
        if (!ok(s.step())) return 0;
        const Id id = sqlite3_last_insert_rowid(db);
        text_ids.emplace(text, id);
        texts.emplace(id, text);
        return id;
    }
    std::string text(Id id)
    {
        if (const auto it = texts.find(id); it != texts.end()) return it->second;
        auto& s = statement("SELECT text FROM texts WHERE id = ?1");
        s.bind(1, id);
        if (!ok(s.step())) return {};
        std::string t = s.text(0);
        texts.emplace(id, t);
        text_ids.emplace(t, id);
        return t;
    }

    // A list's key: its items' text ids ("4=7;5=7;"), or none when a text is not in the
    // file (nor, then, the list).
    std::optional<std::string> list_key(const Pairs& items, bool add)
    {
        std::string key;
        for (const auto& [name, value] : items) {
            const auto n = add ? std::optional<Id>(add_text(name)) : find_text(name);
            const auto v = value.empty() ? std::optional<Id>(0) : add ? std::optional<Id>(add_text(value)) : find_text(value);
            if (!n || !v) return std::nullopt;
            key += std::to_string(*n) + '=' + std::to_string(*v) + ';';
        }
        return key;
    }
    std::optional<Id> find_list(const Pairs& items)
    {
        const auto key = list_key(items, false);
        if (!key) return std::nullopt;
        if (const auto it = list_ids.find(*key); it != list_ids.end()) return it->second;
        auto& s = statement("SELECT id FROM lists WHERE items = ?1");
        s.bind(1, *key);
        const int step = s.step();
        if (!ok(step) || step != SQLITE_ROW) return std::nullopt;
        return list_ids[*key] = s.integer(0);
    }
    Id add_list(const Pairs& items)
    {
        if (const auto id = find_list(items)) return *id;
        const auto key = list_key(items, true);
        if (!key) return 0;
        auto& s = statement("INSERT INTO lists(items) VALUES (?1)");
        s.bind(1, *key);
        if (!ok(s.step())) return 0;
        const Id id = sqlite3_last_insert_rowid(db);
        for (size_t i = 0; i < items.size(); ++i) {
            auto& item = statement("INSERT INTO list_items(list, position, name, value) VALUES (?1, ?2, ?3, ?4)");
            item.bind(1, id);
            item.bind(2, static_cast<Id>(i));
            item.bind(3, add_text(items[i].first));
            item.bind(4, items[i].second.empty() ? std::nullopt : std::optional<Id>(add_text(items[i].second)));
            if (!ok(item.step())) return 0;
        }
        list_ids[*key] = id;
        lists[id] = items;
        return id;
    }
    const Pairs& list(Id id)
    {
        if (const auto it = lists.find(id); it != lists.end()) return it->second;
        Pairs items;
        std::vector<std::pair<Id, std::optional<Id>>> ids;
        auto& s = statement("SELECT name, value FROM list_items WHERE list = ?1 ORDER BY position");
        s.bind(1, id);
        for (int step; ok(step = s.step()) && step == SQLITE_ROW;) ids.emplace_back(s.integer(0), s.maybe_integer(1));
        for (const auto& [n, v] : ids) items.emplace_back(text(n), v ? text(*v) : std::string());
        return lists[id] = std::move(items);
    }

    // A list of checks and their results, as a report has them.
    std::unordered_map<Id, std::vector<std::pair<std::string, report_format::Result>>> check_lists;
    const std::vector<std::pair<std::string, report_format::Result>>& checks(Id id)
    {
        if (const auto it = check_lists.find(id); it != check_lists.end()) return it->second;
        auto& out = check_lists[id];
        for (const auto& [key, result] : list(id))
            out.emplace_back(key, report_format::result_named(result).value_or(report_format::Result::not_run));
        return out;
    }

    void load_hosts()
    {
        if (hosts_loaded) return;
        auto& s = statement("SELECT id, name FROM hosts");
        for (int step; ok(step = s.step()) && step == SQLITE_ROW;) host_ids.emplace(s.text(1), s.integer(0));
        hosts_loaded = !failed();
    }
    std::optional<Id> find_host(const std::string& name)
    {
        load_hosts();
        if (const auto it = host_ids.find(name); it != host_ids.end()) return it->second;
        return std::nullopt;
    }
    Id add_host(const std::string& name)
    {
        if (const auto id = find_host(name)) return *id;
        auto& s = statement("INSERT INTO hosts(name) VALUES (?1)");
        s.bind(1, name);
        if (!ok(s.step())) return 0;
        return host_ids[name] = sqlite3_last_insert_rowid(db);
    }

    static Pairs checks_of(const Host& h)
    {
        Pairs out;
        for (const auto& c : h.checks) out.emplace_back(c.key(), report_format::result_name(c.result));
        return out;
    }
    static Pairs faults_of(const Host& h)
    {
        Pairs out;
        for (auto& id : fault_ids(h.faults)) out.emplace_back(std::move(id), std::string());
        return out;
    }
    // Whether the host brought back a report the history keys: by its id, or by its
    // host and checked_at.
    static bool has_report(const Host& h) { return !h.report_id.empty() || !h.checked_at.empty(); }

    std::optional<Id> find_report(const Host& h, Id host)
    {
        auto& s = h.report_id.empty() ? statement("SELECT id FROM reports WHERE host = ?1 AND checked_at = ?2 AND report_id IS NULL")
                                      : statement("SELECT id FROM reports WHERE report_id = ?3");
        s.bind(1, host);
        s.bind(2, h.checked_at);
        if (!h.report_id.empty()) s.bind(3, h.report_id);
        const int step = s.step();
        if (!ok(step) || step != SQLITE_ROW) return std::nullopt;
        return s.integer(0);
    }
    // The list of a host's checks: most hosts' are one of a few lists, found again among
    // those recorded last without making the list's key.
    std::vector<std::pair<Pairs, Id>> recent_checks;
    Id checks_list(const Host& h)
    {
        auto same = [&h](const Pairs& p) {
            if (p.size() != h.checks.size()) return false;
            for (size_t i = 0; i < p.size(); ++i) {
                const auto& c = h.checks[i];
                if (c.id.empty() || c.id != p[i].first || p[i].second != report_format::result_name(c.result)) return false;
            }
            return true;
        };
        for (const auto& [items, id] : recent_checks)
            if (same(items)) return id;
        Pairs items = checks_of(h);
        const Id id = add_list(items);
        if (recent_checks.size() == kRecentLists) recent_checks.erase(recent_checks.begin());
        recent_checks.emplace_back(std::move(items), id);
        return id;
    }

    Id add_report(const Host& h, Id host)
    {
        if (const auto id = find_report(h, host)) return *id;
        const Id checks = checks_list(h), stack = add_list(stack_packages(h));
        auto& s = statement("INSERT INTO reports(host, report_id, checked_at, checks, stack) VALUES (?1, ?2, ?3, ?4, ?5)");
        s.bind(1, host);
        if (!h.report_id.empty()) s.bind(2, h.report_id);
        s.bind(3, h.checked_at);
        s.bind(4, checks);
        s.bind(5, stack);
        if (!ok(s.step())) return 0;
        return sqlite3_last_insert_rowid(db);
    }

    // The host's row as it would be recorded, from what the file holds; none when
    // something of it is not in the file (so no run holds it).
    std::optional<Row> find_row(const Host& h, Id host)
    {
        Row r;
        r.state = h.state;
        if (!h.why.empty() && !(r.why = find_text(h.why))) return std::nullopt;
        const auto faults = find_list(faults_of(h));
        if (!faults) return std::nullopt;
        r.faults = *faults;
        if (has_report(h) && !(r.report = find_report(h, host))) return std::nullopt;
        return r;
    }

    // A run's rows, by host: as read ahead, or read now. (A run's rows do not change once
    // it is recorded.)
    std::unordered_map<Id, std::vector<std::pair<Id, Row>>> run_rows;
    const std::vector<std::pair<Id, Row>>& rows_of_run(Id run)
    {
        if (const auto it = run_rows.find(run); it != run_rows.end()) return it->second;
        auto& rows = run_rows[run];
        auto& s = statement("SELECT host, state, why, report FROM run_hosts WHERE run = ?1");
        s.bind(1, run);
        for (int step; ok(step = s.step()) && step == SQLITE_ROW;)
            rows.emplace_back(s.integer(0), Row{state_of(s.integer(1)), s.maybe_integer(2), 0, s.maybe_integer(3)});
        if (!failed()) return rows;
        run_rows.erase(run);
        static const std::vector<std::pair<Id, Row>> none;
        return none;
    }

    // The runs by time (and the order they were recorded in at one time), oldest first.
    std::vector<std::pair<Id, std::string>> runs()
    {
        std::vector<std::pair<Id, std::string>> out;
        auto& s = statement("SELECT id, at FROM runs ORDER BY at, id");
        for (int step; ok(step = s.step()) && step == SQLITE_ROW;) out.emplace_back(s.integer(0), s.text(1));
        return out;
    }

    // The run the history holds that is this fleet's run: every host in it as this
    // fleet has it, and no other host.
    std::optional<Id> same_run(const Fleet& fleet)
    {
        if (fleet.hosts.empty()) return std::nullopt;
        std::vector<std::pair<Id, Row>> rows;
        for (const auto& h : fleet.hosts) {
            const auto host = find_host(h.name);
            if (!host) return std::nullopt;
            const auto row = find_row(h, *host);
            if (!row) return std::nullopt;
            rows.emplace_back(*host, *row);
        }
        const char* const kMatch =
            "SELECT run FROM run_hosts WHERE host = ?1 AND state = ?2 AND why IS ?3 AND faults = ?4 AND report IS ?5"
            " AND (?6 IS NULL OR run = ?6)";
        auto matches = [&](const std::pair<Id, Row>& r, std::optional<Id> run) {
            auto& s = statement(kMatch);
            s.bind(1, r.first);
            s.bind(2, state_code(r.second.state));
            s.bind(3, r.second.why);
            s.bind(4, r.second.faults);
            s.bind(5, r.second.report);
            s.bind(6, run);
            std::vector<Id> out;
            for (int step; ok(step = s.step()) && step == SQLITE_ROW;) out.push_back(s.integer(0));
            return out;
        };
        for (const Id run : matches(rows.front(), std::nullopt)) {
            auto& count = statement("SELECT count(*) FROM run_hosts WHERE run = ?1");
            count.bind(1, run);
            if (!ok(count.step()) || count.integer(0) != static_cast<Id>(rows.size())) continue;
            bool all = true;
            for (size_t i = 1; all && i < rows.size(); ++i) all = !matches(rows[i], run).empty();
            if (all && !failed()) return run;
        }
        return std::nullopt;
    }

    // The reports a run's hosts brought back, into `reports`, in one query.
    void read_reports_of_run(Id run)
    {
        auto& s = statement("SELECT id, report_id, checks, stack FROM reports WHERE id IN (SELECT report FROM run_hosts WHERE run = ?1)");
        s.bind(1, run);
        for (int step; ok(step = s.step()) && step == SQLITE_ROW;)
            reports.try_emplace(s.integer(0), ReportRow{s.text(1), s.integer(2), s.integer(3)});
    }

    PastReport past_report(const std::string& run_at, Host::State state, std::optional<Id> why, std::optional<Id> report)
    {
        PastReport p;
        p.run_at = run_at;
        p.state = state;
        if (why) p.why = text(*why);
        if (!report) return p;
        auto row = reports.find(*report);
        if (row == reports.end()) {
            auto& s = statement("SELECT report_id, checks, stack FROM reports WHERE id = ?1");
            s.bind(1, *report);
            if (!ok(s.step())) return p;
            row = reports.emplace(*report, ReportRow{s.text(0), s.integer(1), s.integer(2)}).first;
        }
        p.report_id = row->second.report_id;
        p.checks = checks(row->second.checks);
        p.packages = list(row->second.stack);
        return p;
    }
};

std::vector<std::string> fault_ids(const RunFaults& f)
{
    const std::pair<bool, const char*> kFaults[] = {
        {!f.connection_lost_s.empty(), "connection_lost"},
        {f.collected_late, "collected_late"},
        {f.spool_full, "spool_full"},
        {!f.restarted_during.empty(), "restarted"},
        {f.from_earlier_run, "from_earlier_run"},
        {!f.earlier_reports.empty(), "earlier_reports"},
        {f.lost_on_the_way, "lost_on_the_way"},
        {f.spool_unusable, "spool_unusable"},
        {f.run_not_started, "run_not_started"},
        {f.report_not_written, "report_not_written"},
        {f.no_report, "no_report"},
        {f.still_running_at_deadline, "still_running_at_deadline"},
        {f.connection_not_back, "connection_not_back"},
        {f.run_not_found, "run_not_found"},
        {f.collect_failed, "collect_failed"},
    };
    std::vector<std::string> out;
    for (const auto& [met, id] : kFaults)
        if (met) out.push_back(id);
    return out;
}

History::History(sqlite3* db, std::string path) : impl_(std::make_unique<Impl>())
{
    impl_->db = db;
    impl_->path = std::move(path);
}

History::~History()
{
    impl_->statements.clear();
    sqlite3_close(impl_->db);
}

std::unique_ptr<History> History::open(const std::string& path, HistoryError& error)
{
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<History> h(new History(db, path));
    Impl& d = *h->impl_;
    if (!d.ok(opened)) {
        error = d.error();
        return nullptr;
    }
    sqlite3_busy_handler(db, wait_for_lock, nullptr);
    // What the file is: read first, and written to only when it is a history (or empty).
    auto read_header = [&](std::int64_t& app, std::int64_t& version, std::int64_t& tables) {
        for (auto [sql, out] : {std::pair{"PRAGMA application_id", &app}, {"PRAGMA user_version", &version},
                                {"SELECT count(*) FROM sqlite_master", &tables}}) {
            auto& s = d.statement(sql);
            if (!d.ok(s.step())) return false;
            *out = s.integer(0);
        }
        return true;
    };
    auto refused = [&]() -> std::optional<HistoryError> {
        std::int64_t app = 0, version = 0, tables = 0;
        if (!read_header(app, version, tables)) return d.error();
        const std::string file = "the history \"" + path + "\"";
        if (app != kHistoryApplicationId && (app != 0 || version != 0 || tables != 0))
            return HistoryError{HistoryError::Kind::not_a_history, file + " is another program's SQLite file, not a kit-fleet history"};
        if (version > kHistoryVersion)
            return HistoryError{HistoryError::Kind::newer_schema, file + " is of schema version " + std::to_string(version) +
                                                                      ", newer than this kit-fleet knows (" +
                                                                      std::to_string(kHistoryVersion) + ")"};
        if (version == kHistoryVersion) return HistoryError{};
        // Brought up to this version, step by step, in one transaction that holds the
        // write lock from the start (another kit-fleet may be doing the same).
        if (!d.exec("BEGIN IMMEDIATE")) return d.error();
        if (!read_header(app, version, tables)) return d.error();
        for (auto v = version; v < kHistoryVersion; ++v)
            if (!d.exec(kMigrations[v])) return d.error();
        const std::string set = "PRAGMA application_id = " + std::to_string(kHistoryApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kHistoryVersion);
        if (version < kHistoryVersion && !d.exec(set.c_str())) return d.error();
        if (!d.exec("COMMIT")) return d.error();
        return HistoryError{};
    };
    const auto refusal = refused();
    d.reset_all();
    if (refusal && *refusal) {
        d.rollback();
        error = *refusal;
        return nullptr;
    }
    return h;
}

void History::read_ahead()
{
    Impl& d = *impl_;
    d.rc = SQLITE_OK;
    if (!d.exec("BEGIN")) return;
    const auto all = d.runs();
    // The strip's runs and the one after them: the runs before this one, or before and
    // this one when it is recorded already.
    for (size_t i = all.size() > kStripRuns ? all.size() - kStripRuns : 0; i < all.size(); ++i) d.rows_of_run(all[i].first);
    // And the reports of the newest two, where nearly every host's last report and last
    // pass are.
    for (size_t i = all.size() > 2 ? all.size() - 2 : 0; i < all.size(); ++i) d.read_reports_of_run(all[i].first);
    d.exec("COMMIT");
    if (d.failed()) d.rollback();  // view() finds it again, and says it
    d.rc = SQLITE_OK;
}

std::optional<HistoryView> History::view(const Fleet& fleet, HistoryError& error)
{
    Impl& d = *impl_;
    d.rc = SQLITE_OK;
    HistoryView v;
    if (!d.exec("BEGIN")) {
        error = d.error();
        return std::nullopt;
    }
    // The hosts as the file has them now (another kit-fleet may have recorded a run
    // since they were read ahead).
    d.host_ids.clear();
    d.hosts_loaded = false;
    const auto same = d.same_run(fleet);
    const auto all = d.runs();
    // The runs before this one: before it in the history's order when it is there,
    // else those not after its time.
    std::vector<std::pair<Id, std::string>> before;
    const std::string at = run_time(fleet);
    for (const auto& r : all) {
        if (same ? r.first == *same : r.second > at) break;
        before.push_back(r);
    }
    std::unordered_map<Id, size_t> rank;
    for (size_t i = 0; i < before.size(); ++i) rank[before[i].first] = i;
    if (!before.empty()) v.previous_run_at = before.back().second;
    const size_t strip_from = before.size() > kStripRuns - 1 ? before.size() - (kStripRuns - 1) : 0;
    for (size_t i = strip_from; i < before.size(); ++i) v.strip_runs_at.push_back(before[i].second);

    // Each of this run's hosts in the strip's runs, read a run at a time (the index by
    // run holds the rows whole); the runs before the strip's are read host by host, for
    // a host the strip does not show, or does not show passing.
    struct Seen {
        size_t rank;
        Row row;
    };
    struct Past {
        std::vector<std::optional<Host::State>> strip;
        std::optional<Seen> last, last_pass;
        void see(const Seen& seen, size_t strip_from)
        {
            if (seen.rank >= strip_from) strip[seen.rank - strip_from] = seen.row.state;
            if (!last || seen.rank > last->rank) last = seen;
            if (seen.row.state == Host::State::passed && (!last_pass || seen.rank > last_pass->rank)) last_pass = seen;
        }
    };
    std::set<std::string> here;
    std::vector<std::pair<const Host*, Id>> known;
    std::unordered_map<Id, Past> past;
    for (const auto& h : fleet.hosts) {
        here.insert(h.name);
        if (const auto host = d.find_host(h.name)) {
            known.emplace_back(&h, *host);
            past[*host].strip.assign(v.strip_runs_at.size(), std::nullopt);
        }
    }
    for (size_t i = strip_from; i < before.size(); ++i)
        for (const auto& [host, row] : d.rows_of_run(before[i].first))
            if (const auto p = past.find(host); p != past.end()) p->second.see({i, row}, strip_from);
    for (const auto& [h, host] : known) {
        Past& p = past[host];
        if (strip_from > 0 && (!p.last || !p.last_pass)) {
            // (Its passes only, when the strip shows it.)
            auto& s = p.last ? d.statement("SELECT run, state, why, report FROM run_hosts WHERE host = ?1 AND state = ?2")
                             : d.statement("SELECT run, state, why, report FROM run_hosts WHERE host = ?1");
            s.bind(1, host);
            if (p.last) s.bind(2, state_code(Host::State::passed));
            for (int step; d.ok(step = s.step()) && step == SQLITE_ROW;)
                if (const auto r = rank.find(s.integer(0)); r != rank.end() && r->second < strip_from)
                    p.see({r->second, {state_of(s.integer(1)), s.maybe_integer(2), 0, s.maybe_integer(3)}}, strip_from);
        }
        if (!p.last) continue;
        HostPast hp;
        hp.name = h->name;
        hp.strip = std::move(p.strip);
        hp.last = d.past_report(before[p.last->rank].second, p.last->row.state, p.last->row.why, p.last->row.report);
        if (p.last_pass && p.last_pass->rank == p.last->rank)
            hp.last_pass = hp.last;
        else if (p.last_pass)
            hp.last_pass = d.past_report(before[p.last_pass->rank].second, p.last_pass->row.state, p.last_pass->row.why,
                                         p.last_pass->row.report);
        v.hosts.push_back(std::move(hp));
    }
    std::sort(v.hosts.begin(), v.hosts.end(), [](const HostPast& a, const HostPast& b) { return a.name < b.name; });

    if (!before.empty()) {
        std::vector<std::pair<std::string, Row>> gone;
        auto& s = d.statement("SELECT h.name, r.state, r.why, r.report FROM run_hosts r JOIN hosts h ON h.id = r.host"
                              " WHERE r.run = ?1 ORDER BY h.name");
        s.bind(1, before.back().first);
        for (int step; d.ok(step = s.step()) && step == SQLITE_ROW;)
            if (!here.count(s.text(0))) gone.emplace_back(s.text(0), Row{state_of(s.integer(1)), s.maybe_integer(2), 0, s.maybe_integer(3)});
        for (const auto& [name, row] : gone) {
            v.gone.push_back(name);
            v.gone_reports.push_back(d.past_report(before.back().second, row.state, row.why, row.report));
        }
    }
    d.exec("COMMIT");
    if (d.failed()) {
        error = d.error();
        d.rollback();
        return std::nullopt;
    }
    return v;
}

bool History::record(const Fleet& fleet, HistoryError& error, bool* recorded)
{
    Impl& d = *impl_;
    d.rc = SQLITE_OK;
    if (recorded) *recorded = false;
    if (fleet.hosts.empty()) return true;  // a run without hosts says nothing of any
    auto fail = [&] {
        error = d.error();
        d.rollback();
        return false;
    };
    // Room for the run's pages in the cache: pages that spill before the commit need the
    // file's exclusive lock, and would wait for a reader.
    sqlite3_exec(d.db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    if (!d.exec("BEGIN IMMEDIATE")) return fail();
    if (d.same_run(fleet)) return d.exec("COMMIT") ? true : fail();
    if (d.failed()) return fail();
    auto& run = d.statement("INSERT INTO runs(at, recorded_at) VALUES (?1, ?2)");
    run.bind(1, run_time(fleet));
    run.bind(2, utc_now());
    if (!d.ok(run.step())) return fail();
    const Id run_id = sqlite3_last_insert_rowid(d.db);
    for (const auto& h : fleet.hosts) {
        const Id host = d.add_host(h.name);
        const std::optional<Id> why = h.why.empty() ? std::nullopt : std::optional<Id>(d.add_text(h.why));
        const Id faults = d.add_list(Impl::faults_of(h));
        const std::optional<Id> report = Impl::has_report(h) ? std::optional<Id>(d.add_report(h, host)) : std::nullopt;
        if (d.failed()) return fail();
        auto& s = d.statement("INSERT INTO run_hosts(host, run, state, why, faults, report) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        s.bind(1, host);
        s.bind(2, run_id);
        s.bind(3, state_code(h.state));
        s.bind(4, why);
        s.bind(5, faults);
        s.bind(6, report);
        if (!d.ok(s.step())) return fail();
    }
    if (!d.exec("COMMIT")) return fail();
    if (recorded) *recorded = true;
    return true;
}

std::optional<std::vector<PastReport>> History::host_runs(const std::string& name, HistoryError& error)
{
    Impl& d = *impl_;
    d.rc = SQLITE_OK;
    std::vector<PastReport> out;
    if (!d.exec("BEGIN")) {
        error = d.error();
        return std::nullopt;
    }
    const auto host = d.find_host(name);
    if (host) {
        std::vector<std::pair<std::string, Row>> rows;
        auto& s = d.statement("SELECT runs.at, r.state, r.why, r.report FROM run_hosts r JOIN runs ON runs.id = r.run"
                              " WHERE r.host = ?1 ORDER BY runs.at, runs.id");
        s.bind(1, *host);
        for (int step; d.ok(step = s.step()) && step == SQLITE_ROW;)
            rows.emplace_back(s.text(0), Row{state_of(s.integer(1)), s.maybe_integer(2), 0, s.maybe_integer(3)});
        for (const auto& [at, row] : rows) out.push_back(d.past_report(at, row.state, row.why, row.report));
    }
    d.exec("COMMIT");
    if (d.failed()) {
        error = d.error();
        d.rollback();
        return std::nullopt;
    }
    if (!host) return std::nullopt;
    return out;
}

}  // namespace kit_fleet
