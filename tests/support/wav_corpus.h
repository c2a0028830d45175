// Damaged and hostile WAV files, built here byte by byte: each entry carries a line
// saying what is wrong with it. The end-to-end tests play every entry through
// wav_playback_test; the fuzz target starts from the same files.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct CorpusFile {
    enum class Kind {
        bytes,         // a file holding `bytes`
        directory,     // a directory where the file should be
        endless_zeros  // a symbolic link to /dev/zero
    };
    std::string name;   // letters and digits only, so it can name a test
    std::string fault;  // what is wrong with it, in one line
    Kind kind = Kind::bytes;
    std::string bytes;
    bool tone = false;  // a well-formed file carrying the 441 Hz tone: a loader that accepts it should play the tone
};

std::vector<CorpusFile> wav_corpus();

// Puts `file` at `path` (a file, a directory or a link, after its kind).
void place_corpus_file(const CorpusFile& file, const std::string& path);

// The tone the well-formed entries carry.
constexpr double kCorpusToneHz = 441.0;
constexpr double kCorpusToneAmplitude = 0.5;

}  // namespace test_support
