// Reading what wav_playback_test printed: its own lines apart from the libraries'
// notices, and a successful run's report taken apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kit {

// Standard error without the notices the libraries print themselves (the disk driver's
// warning and file name, the sound library's complaints, the sanitizer's note of an
// allocation it refused), so what is left is the program's.
std::string program_lines(const std::string& err);

// What a successful run printed, taken apart.
struct PlaybackReport {
    bool parsed = false;
    long bytes_in = 0, bytes_out = 0;
    unsigned wav_format = 0;
    int wav_channels = 0, wav_rate = 0, built = 0;
    size_t dots = 0, end_marks = 0;
};
// The audio driver wav_playback_test names on its "Audio driver: NAME" line: the first
// whole line of standard error that begins so; none when it printed no such line.
std::optional<std::string> reported_audio_driver(const std::string& err);
// A successful run's lines, on a device opened at 22050 Hz S16MSB mono by `driver`.
PlaybackReport parse_playback_report(const std::string& lines, const std::string& driver);

}  // namespace kit
