// Writes the damaged-WAV corpus's files (those that are files) into a folder, one per
// entry under its name, as seeds for the fuzz target.
//   write_wav_seeds <folder>
#include <cstdio>
#include <exception>

#include "wav_corpus.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        int written = 0;
        for (const test_support::CorpusFile& f : test_support::wav_corpus()) {
            if (f.kind != test_support::CorpusFile::Kind::bytes) continue;
            test_support::place_corpus_file(f, std::string(argv[1]) + "/" + f.name + ".wav");
            ++written;
        }
        std::printf("%d seeds in %s\n", written, argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_wav_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
