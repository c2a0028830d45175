// The fleet page's parts that say what changed since the previous run (changes.h): the
// section it opens with, and each host's strip of its last runs.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "changes.h"
#include "html.h"

namespace kit_fleet {

using Strip = std::vector<std::optional<Host::State>>;

// What a host's row reads of the changes: its strip, and whether it has a changes page
// of its own (it does not pass now, and the history has seen it).
class ChangesIndex {
public:
    explicit ChangesIndex(const Changes& changes);
    const Changes& changes() const { return changes_; }
    const Strip* strip(const std::string& host) const;
    bool has_change_page(const Host& host) const;

private:
    const Changes& changes_;
    std::unordered_map<std::string_view, const Strip*> strips_;
    std::unordered_set<std::string_view> new_hosts_;
};

// Whether a host gets a changes page: it does not pass now, and the history has seen it.
bool gets_change_page(const Host& host, bool in_history);

// "hosts/NAME/changes.html", from the fleet page.
std::string change_page_link(const Host& host);

// "What changed since the run of TIME": the checks newly failing on several hosts, then
// each kind of change with its count and its hosts.
void changes_section(report_format::Html& h, const Changes& changes);

// A host's last runs (a cell for each, by state, the run's time as its title), with a
// link to its changes page when it has one, in an element `tag` (a cell of their own, or
// a block in the row's result cell) of class "runs".
void strip_of(report_format::Html& h, const ChangesIndex& index, const Host& host, const char* tag);

}  // namespace kit_fleet
