// --listen: the workstation's microphone hears the speakers. While the tune plays, the
// sound server's default input is recorded; the tune must be found in it (lined up
// despite the room's delay, quieter, with noise over it). That proves the path out of
// the speakers, which the sink's monitor cannot. Without an input device (no source,
// or only the monitor of the sink played into) it says so and the check is skipped.
#pragma once

#include <memory>
#include <string>

#include "pulse.h"
#include "report_names.h"
#include "session.h"

namespace kit_check {

class Listener {
public:
    // Starts recording the default input of the server the setup plays into, if it has one.
    explicit Listener(const Setup& setup);
    // Stops the recording and adds the check to the wav_playback_test's section, with the
    // recording beside the page.
    void finish(Section& s, Report& report);

private:
    std::string source_;     // the default input recorded, or empty
    std::string no_input_;   // why there is none
    std::string raw_;
    std::string tune_file_;
    std::unique_ptr<kit::Recorder> recorder_;
};

}  // namespace kit_check
