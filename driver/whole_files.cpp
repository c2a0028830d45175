#include "whole_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kit {

namespace {

constexpr int kMaxPartNames = 100;  // PATH.part, PATH.part-2, ... tried for a free name

[[noreturn]] void cannot_write(const std::string& path, int error)
{
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// Writes `bytes` into a new file beside `path` and flushes it to the disk; returns the
// new file's name. Throws with `path` and the reason, leaving nothing behind.
std::string write_part(const std::string& path, const std::string& bytes)
{
    std::string part;
    int fd = -1;
    for (int n = 1; fd < 0 && n <= kMaxPartNames; ++n) {
        part = path + ".part" + (n == 1 ? "" : "-" + std::to_string(n));
        fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) cannot_write(path, errno);
    }
    if (fd < 0) cannot_write(path, EEXIST);
    int error = 0;
    for (size_t done = 0; done < bytes.size() && !error;) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (error) {
        unlink(part.c_str());
        cannot_write(path, error);
    }
    return part;
}

// The folder holding `path` flushed, so that the renames in it last: at best, since the
// files are whole in it either way.
void sync_folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

void write_files_whole(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<std::string> parts;
    try {
        for (const auto& [path, bytes] : files) parts.push_back(write_part(path, bytes));
    } catch (const std::runtime_error&) {
        for (const auto& part : parts) unlink(part.c_str());
        throw;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (rename(parts[i].c_str(), files[i].first.c_str()) == 0) continue;
        const int error = errno;
        for (size_t j = 0; j < files.size(); ++j) unlink((j < i ? files[j].first : parts[j]).c_str());
        cannot_write(files[i].first, error);
    }
    if (!files.empty()) sync_folder_of(files.front().first);
}

void write_file_whole(const std::string& path, const std::string& bytes) { write_files_whole({{path, bytes}}); }

}  // namespace kit
