// Pictures for the report: the waveforms of the sound file and of the recording, lined
// up, one above the other, and their spectra drawn over each other; the dexterity test's
// targets with the person's clicks on them.
#pragma once

#include <vector>

#include "image.h"
#include "wav.h"

namespace kit_check {

// Colours of the two traces, named in the report's captions.
const kit::Rgb kFileColour{40, 90, 200};        // blue
const kit::Rgb kRecordingColour{230, 120, 20};  // orange

// The file on top, the recording below, over the same time axis (the file's length);
// each column shows the span from the lowest to the highest sample within it. Grey
// lines every 0.5 s.
kit::Image waveform_picture(const kit::Signal& file, const kit::Signal& recording, int width = 1200, int height = 360);

// Average magnitude spectra (Hann-windowed frames of 4096 samples), 0 to `max_hz` on
// the horizontal axis, 0 to -80 dB (relative to the larger peak) on the vertical; grey
// lines every 500 Hz and every 10 dB. The file's trace is wide, the recording's thin on top.
kit::Image spectrum_picture(const kit::Signal& file, const kit::Signal& recording, double max_hz = 4000,
                            int width = 1200, int height = 360);

// The dexterity test's targets and the person's clicks on a black 640 x 480 field like
// the program's window: each target's outline (green when hit, red when missed, grey
// when left to expire), a yellow cross where each click landed and a thin line from the
// target's middle to its click.
const kit::Rgb kHitColour{60, 200, 60};
const kit::Rgb kMissColour{230, 50, 50};
const kit::Rgb kExpiredColour{130, 130, 130};
const kit::Rgb kClickColour{250, 220, 40};
struct TargetMark {
    kit::Box box;
    enum class Outcome { hit, miss, expired } outcome = Outcome::expired;
    int click_x = 0, click_y = 0;  // window coordinates, when hit or missed
};
kit::Image targets_picture(const std::vector<TargetMark>& marks, int width = 640, int height = 480);

}  // namespace kit_check
