// The folder a run writes its report into, held by that run alone: made new, or given
// and empty, and locked (flock) while the run lasts, so two runs started at once (a
// person, a timer, the fleet) never write into one folder, and a folder holding an
// earlier report is never mixed with a new one.
#pragma once

#include <string>

namespace report {

class ReportFolder {
public:
    // A new folder `name` in `parent` (made when missing), or name-2, name-3, ... when
    // that name is taken.
    static ReportFolder fresh(const std::string& parent, const std::string& name);
    // The folder `dir`, made when missing (its parents too). An existing folder is taken
    // only when it is empty and no other run holds it; otherwise this throws, saying so.
    static ReportFolder given(const std::string& dir);

    ReportFolder(ReportFolder&& other) noexcept;
    ReportFolder& operator=(ReportFolder&&) = delete;
    ReportFolder(const ReportFolder&) = delete;
    ReportFolder& operator=(const ReportFolder&) = delete;
    ~ReportFolder();  // lets go of the lock

    const std::string& path() const { return path_; }  // canonical

private:
    ReportFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;  // the folder, open and locked
};

}  // namespace report
