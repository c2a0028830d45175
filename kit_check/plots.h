// Pictures of sound for the report: the waveforms of the file and of the recording,
// lined up, one above the other; and their spectra drawn over each other.
#pragma once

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

}  // namespace kit_check
