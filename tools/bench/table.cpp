/*
 * Turns the measured rows into aligned text, Markdown and CSV. The first two share one header and
 * one set of ready-formatted cells, while CSV builds its own wider lines with the single run
 * values. All three take the ratio and the goal's outcome from the same helpers, so they agree on
 * both. Missing figures become blank or "n/a" cells, so every row keeps its full number of
 * columns.
 */
#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "stats.h"

namespace bench {

// An exact figure takes precedence over measured runs; with neither there is no centre, and the
// ratio and verdict stay blank.
std::optional<double> Peer::centre() const
{
    if (exact) return exact;
    return median(values);
}

// Judges the unrounded medians, so a subject that prints the same as its limit can still be
// missed: 1.504 shows as 1.50 but is over a limit of 1.5.
std::string verdict(const Row& row)
{
    const auto subject = median(row.values);
    const auto peer = row.peer.centre();
    if (!row.goal || !subject || !peer) return "";
    return row.goal->met(*subject, *peer) ? "met" : "missed";
}

namespace {

std::string number(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Blank when either side has no figure or the peer's is zero, which would leave nothing to divide
// by.
std::string ratio_text(const Row& row)
{
    const auto subject = median(row.values);
    const auto peer = row.peer.centre();
    if (!subject || !peer || *peer == 0) return "";
    // Figures given to many places (a turn rate) get a ratio as fine as they are.
    return number(*subject / *peer, row.decimals >= 3 ? 4 : 2);
}

std::string range_text(const std::vector<double>& values, int decimals)
{
    const auto s = spread(values);
    if (!s) return "";
    return number(s->min, decimals) + " - " + number(s->max, decimals);
}

std::string median_text(const std::vector<double>& values, int decimals)
{
    const auto m = median(values);
    return m ? number(*m, decimals) : "n/a";
}

// The order must match the cells built below; a column added here needs its cell there too.
const std::vector<std::string> kHeader = {"program", "figure",      "subject",         "median", "min - max",
                                          "runs",    "peer",        "peer median",     "peer min - max",
                                          "ratio",   "goal",        "goal met"};

// Gives each row exactly one cell per header column. The text renderer indexes the cells by header
// column, so a shorter line would be read past its end.
std::vector<std::vector<std::string>> cells(const std::vector<Row>& rows)
{
    std::vector<std::vector<std::string>> out;
    for (const Row& r : rows) {
        const std::string peer_median =
            r.peer.exact ? number(*r.peer.exact, r.decimals) : median_text(r.peer.values, r.decimals);
        // An exact peer has no runs, so its range cell is left blank.
        out.push_back({r.program, r.figure, r.subject, median_text(r.values, r.decimals),
                       range_text(r.values, r.decimals), std::to_string(r.values.size()), r.peer.name,
                       peer_median, r.peer.exact ? "" : range_text(r.peer.values, r.decimals), ratio_text(r),
                       r.goal ? r.goal->text : "", verdict(r)});
    }
    return out;
}

}  // namespace

std::string render_text(const std::vector<Row>& rows)
{
    const auto body = cells(rows);
    std::vector<size_t> width(kHeader.size());
    for (size_t c = 0; c < kHeader.size(); ++c) {
        width[c] = kHeader[c].size();
        for (const auto& line : body) width[c] = std::max(width[c], line[c].size());
    }
    std::ostringstream out;
    auto emit = [&](const std::vector<std::string>& line) {
        for (size_t c = 0; c < line.size(); ++c) {
            out << line[c];
            // Pads to the column's width plus a gap of two: a 4-character cell in a column 9 wide
            // gets 7 spaces. The last cell gets none, so lines do not end in blanks.
            if (c + 1 < line.size()) out << std::string(width[c] - line[c].size() + 2, ' ');
        }
        out << "\n";
    };
    emit(kHeader);
    for (const auto& line : body) emit(line);
    return out.str();
}

std::string render_markdown(const std::vector<Row>& rows)
{
    std::ostringstream out;
    auto emit = [&](const std::vector<std::string>& line) {
        out << "|";
        for (const auto& cell : line) {
            std::string escaped;
            // An unescaped bar inside a cell would be taken as a column border and shift the rest
            // of the row.
            for (char ch : cell) escaped += ch == '|' ? std::string("\\|") : std::string(1, ch);
            out << " " << escaped << " |";
        }
        out << "\n";
    };
    emit(kHeader);
    out << "|";
    for (size_t c = 0; c < kHeader.size(); ++c) out << "---|";
    out << "\n";
    for (const auto& line : cells(rows)) emit(line);
    return out.str();
}

std::string render_csv(const std::vector<Row>& rows)
{
    // Numbers in columns of their own, and every run's value, for other tools to read.
    std::ostringstream out;
    auto emit = [&](const std::vector<std::string>& line) {
        for (size_t c = 0; c < line.size(); ++c) {
            const std::string& cell = line[c];
            // Only cells holding a comma, a quote or a line break are quoted, with inner quotes
            // doubled, so a peer name such as "glxgears, 10 ms sleep" stays one column.
            if (cell.find_first_of(",\"\n") != std::string::npos) {
                out << '"';
                for (char ch : cell) out << (ch == '"' ? std::string("\"\"") : std::string(1, ch));
                out << '"';
            } else {
                out << cell;
            }
            if (c + 1 < line.size()) out << ",";
        }
        out << "\n";
    };
    // Joins the runs with spaces, not commas, so they share one cell: 1.5 and 2 become "1.500000
    // 2.000000".
    auto all = [](const std::vector<double>& values) {
        std::string s;
        for (double v : values) s += (s.empty() ? "" : " ") + number(v, 6);
        return s;
    };
    emit({"program", "figure", "subject", "median", "min", "max", "runs", "values", "peer", "peer_median",
          "peer_min", "peer_max", "peer_values", "ratio", "goal", "goal_met"});
    for (const Row& r : rows) {
        const auto s = spread(r.values);
        const auto p = spread(r.peer.values);
        // Taken apart from the spread because an exact peer has a centre but no runs: its
        // peer_median is filled while peer_min, peer_max and peer_values stay blank.
        const auto pc = r.peer.centre();
        // Figures get six decimals whatever the row asks for; only the ratio still follows the
        // row's own setting. The order must match the header line above.
        emit({r.program, r.figure, r.subject, s ? number(s->median, 6) : "", s ? number(s->min, 6) : "",
              s ? number(s->max, 6) : "", std::to_string(r.values.size()), all(r.values), r.peer.name,
              pc ? number(*pc, 6) : "", p ? number(p->min, 6) : "", p ? number(p->max, 6) : "",
              all(r.peer.values), ratio_text(r), r.goal ? r.goal->text : "", verdict(r)});
    }
    return out.str();
}

}  // namespace bench
