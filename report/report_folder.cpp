#include "report_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace report {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxSuffix = 999;  // name-2 ... name-999

enum class Claim { ours, taken };

// Opens and locks the folder `dir`, which must be empty: ours, or taken (it holds files,
// or another run has it locked). Throws when it cannot be opened at all.
Claim claim(const std::string& dir, int& fd)
{
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the report folder " + dir + ": " + std::strerror(errno));
    std::error_code ec;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fs::is_empty(dir, ec) && !ec) return Claim::ours;
    close(fd);
    fd = -1;
    return Claim::taken;
}

}  // namespace

ReportFolder ReportFolder::fresh(const std::string& parent, const std::string& name)
{
    std::error_code ec;
    fs::create_directories(parent, ec);  // an existing folder is fine; mkdir below says what is wrong
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const std::string dir = parent + "/" + name + (n == 1 ? "" : "-" + std::to_string(n));
        if (mkdir(dir.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            throw std::runtime_error("cannot make the report folder " + dir + ": " + std::strerror(errno));
        }
        // Made by this run; a run given it by name may still have taken it first.
        int fd = -1;
        if (claim(dir, fd) == Claim::ours) return ReportFolder(fs::canonical(dir).string(), fd);
    }
    throw std::runtime_error("no free report folder name " + parent + "/" + name + "-N: every one up to -" +
                             std::to_string(kMaxSuffix) + " is taken");
}

ReportFolder ReportFolder::given(const std::string& dir)
{
    std::error_code ec;
    const fs::path path(dir);
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the report folder " + dir + ": " + std::strerror(errno));
    if (!fs::is_directory(dir, ec)) throw std::runtime_error("the report folder " + dir + " is not a folder");
    int fd = -1;
    if (claim(dir, fd) == Claim::taken)
        throw std::runtime_error("the report folder " + dir +
                                 " already holds files (an earlier report, or another kit-check writing one): "
                                 "give a new or empty folder, or leave out --report");
    return ReportFolder(fs::canonical(dir).string(), fd);
}

ReportFolder::ReportFolder(ReportFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_)
{
    other.fd_ = -1;
}

ReportFolder::~ReportFolder()
{
    if (fd_ >= 0) close(fd_);
}

}  // namespace report
