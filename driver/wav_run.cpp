/*
 * Filters captured standard error down to the program's own lines and reads a playback report from
 * them. The report's pattern must match the entire text, so notices have to be removed with
 * program_lines before parse_playback_report sees it; that in turn asks reported_audio_driver for
 * the name to compare.
 */
#include "wav_run.h"

#include <regex>

namespace kit {

std::string program_lines(const std::string& err)
{
    static const char* const notices[] = {"CRITICAL: ", "WARNING: ", " Writing to file [", "ALSA lib ", "INFO: "};
    std::string out;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        const bool whole = end != std::string::npos;
        if (!whole) end = err.size();
        const std::string line = err.substr(at, end - at);
        bool notice = false;
        // rfind with position 0 tests for a prefix. A last line without its newline is kept even
        // when it begins like a notice, since it may be cut short.
        for (const char* n : notices) notice = notice || (whole && line.rfind(n, 0) == 0);
        // The sanitizer's note that it refused an allocation the program then sees fail.
        notice = notice || (whole && line.rfind("==", 0) == 0 &&
                            line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos);
        if (!notice) out += line + (whole ? "\n" : "");
        at = end + 1;
    }
    return out;
}

std::optional<std::string> reported_audio_driver(const std::string& err)
{
    static const std::string prefix = "Audio driver: ";
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short is no whole line
        // The first such line decides; with nothing after the prefix the result is an empty
        // string, not nullopt.
        if (err.compare(at, prefix.size(), prefix) == 0 && end - at >= prefix.size())
            return err.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return std::nullopt;
}

PlaybackReport parse_playback_report(const std::string& lines, const std::string& driver)
{
    static const std::regex shape(
        "Audio driver: [^\\n]*\\n"
        "Audio initialized at 22050 hz\\n"
        "Loaded music_game\\.wav\\n"
        "([0-9]+) bytes going into conversion\\.\\.\\.\\n"
        "SDL_BuiltAudioCVT\\(0x[0-9a-f]+,0x([0-9a-f]{8}),([0-9]+),([0-9]+),0x00009010,1,22050\\)=(-?[0-9]+)\\n"
        "([0-9]+) bytes coming out of conversion\\.\\n"
        "Playback test:\\n"
        "(\\.*)((?:!\\n)+)"
        "Playback test done\\n");
    PlaybackReport r;
    std::smatch m;
    // The pattern accepts any driver name and the name is compared apart, so it needs no regex
    // escaping. On a mismatch the report goes back with parsed false and zeros.
    if (!std::regex_match(lines, m, shape) || reported_audio_driver(lines) != driver) return r;
    r.parsed = true;
    r.bytes_in = std::stol(m[1]);
    r.wav_format = static_cast<unsigned>(std::stoul(m[2], nullptr, 16));
    r.wav_channels = std::stoi(m[3]);
    r.wav_rate = std::stoi(m[4]);
    r.built = std::stoi(m[5]);
    r.bytes_out = std::stol(m[6]);
    r.dots = m[7].length();
    // Each end mark is two characters, "!" and a newline: "...!\n!\n" gives 3 dots and 2 end
    // marks.
    r.end_marks = m[8].length() / 2;
    return r;
}

}  // namespace kit
