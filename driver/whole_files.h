// Files written whole or not at all, for a report a reader must be able to trust: a disk
// that fills while they are written leaves none of them, and the error names the file
// and the system's reason ("No space left on device").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kit {

// Each file (path, bytes) goes into a new file beside it, flushed to the disk; once all
// are written, each is renamed to its name. On any failure the files of this call are
// removed again (those renamed too) and it throws std::runtime_error "cannot write PATH:
// REASON".
void write_files_whole(const std::vector<std::pair<std::string, std::string>>& files);
void write_file_whole(const std::string& path, const std::string& bytes);

}  // namespace kit
