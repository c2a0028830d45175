// The benchmark's one table: a row per figure of one subject, with the median and
// spread of its runs, the peer it is set beside (another program's runs, or an exact
// figure), the ratio of the medians and the goal. Printed as aligned text, Markdown
// and CSV. A goal is shown as met or missed; nothing is asserted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Peer {
    std::string name;                 // e.g. "glxgears, 10 ms sleep", "exact"
    std::vector<double> values;       // one per run, when the peer was measured
    std::optional<double> exact;      // when the peer is a figure, not a program
    std::optional<double> centre() const;  // the exact figure or the median of the runs
};

struct Goal {
    std::string text;                                     // e.g. "<= 1.5 x floor"
    std::function<bool(double subject, double peer)> met;  // on the medians
};

struct Row {
    std::string program;   // cube_demo, wav_playback_test, dexterity_test
    std::string figure;    // what is measured, with its unit
    std::string subject;   // which build or setting ran
    std::vector<double> values;  // one per run
    Peer peer;
    std::optional<Goal> goal;
    int decimals = 2;
};

// "met", "missed" or "" (no goal, or no figure to judge).
std::string verdict(const Row& row);

std::string render_text(const std::vector<Row>& rows);
std::string render_markdown(const std::vector<Row>& rows);
std::string render_csv(const std::vector<Row>& rows);

}  // namespace bench
