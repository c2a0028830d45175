#include "tune_match.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "audio_analysis.h"

namespace kit {

namespace {

constexpr double kAudible = 0.01;        // full scale 1: where a sound starts and ends
constexpr double kSearch = 0.03;         // seconds either side of the onsets' difference
constexpr double kWindow = 0.05;         // seconds, for the hole search
constexpr double kWindowAudible = 0.02;  // RMS of the file's window that makes it count
constexpr double kDropoutFrame = 0.005;  // seconds, for a dropout's extent
constexpr double kEnvelopeFrame = 0.01;  // seconds, for the search over a whole recording
constexpr double kClick = 0.03;          // seconds: a burst shorter than this, before the sound,
constexpr double kClickQuiet = 0.05;     //   with this much quiet after it, is a click
constexpr double kSlipStretch = 0.05;    // seconds: each stretch looked at for a slip
constexpr double kSlipSpan = 0.3;        // seconds: the stretch a lag is measured over
constexpr double kSlipReach = 0.15;      // seconds: the largest slip looked for
constexpr double kSlipped = 0.7;         // a stretch agreeing less than this has slipped
constexpr double kAgrees = 0.9;          // a lag agreeing this well is where the tune is
constexpr double kLeastSlip = 0.001;     // seconds: a smaller change of lag is no slip
constexpr double kAlmost = 0.001;        // agreement this much below the best is as good
constexpr double kSilent = 0.001;        // full scale 1: a sample this quiet is silence
constexpr int kShortHoleFrames = 2;      // 5 ms frames missing in a row that make a hole

// Sum of a[i] * b[i + lag] over the valid range.
double dot(const std::vector<double>& a, const std::vector<double>& b, long lag)
{
    double sum = 0;
    const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
    for (long i = std::max(0L, -lag); i < n && i + lag < m; ++i)
        sum += a[static_cast<size_t>(i)] * b[static_cast<size_t>(i + lag)];
    return sum;
}

// Normalised agreement of the file's samples [from, to) with the recording `lag` samples
// later: 1 where the recording holds the same shape there, whatever its level.
double agreement(const Signal& file, const Signal& recording, long from, long to, long lag)
{
    double cross = 0, a = 0, b = 0;
    const long n = static_cast<long>(file.samples.size()), m = static_cast<long>(recording.samples.size());
    for (long i = std::max({from, 0L, -lag}); i < to && i < n && i + lag < m; ++i) {
        const double x = file.samples[static_cast<size_t>(i)], y = recording.samples[static_cast<size_t>(i + lag)];
        cross += x * y;
        a += x * x;
        b += y * y;
    }
    return a > 0 && b > 0 ? cross / std::sqrt(a * b) : 0;
}

// RMS levels of `s` in frames of `frame` samples from `from`, `count` of them (0 past its end).
std::vector<double> levels(const Signal& s, long from, size_t frame, size_t count)
{
    std::vector<double> out(count);
    for (size_t k = 0; k < count; ++k) {
        double sum = 0;
        for (size_t j = 0; j < frame; ++j) {
            const long i = from + static_cast<long>(k * frame + j);
            if (i >= 0 && i < static_cast<long>(s.samples.size())) sum += s.samples[static_cast<size_t>(i)] * s.samples[static_cast<size_t>(i)];
        }
        out[k] = std::sqrt(sum / static_cast<double>(frame));
    }
    return out;
}

// The lag within `reach` samples of `around` at which the recording agrees best with the
// file's [from, to): a coarse pass over the two levels in frames of `frame` samples (a
// tone agrees with itself a period away, its level does not), then the exact lag within
// a frame of the coarse one.
long local_lag(const Signal& file, const Signal& recording, long from, long to, long around, long reach, size_t frame)
{
    const long f = static_cast<long>(frame);
    const size_t n = static_cast<size_t>(std::max(1L, (to - from) / f)), steps = static_cast<size_t>(2 * reach / f + 1);
    const std::vector<double> a = levels(file, from, frame, n);
    const std::vector<double> b = levels(recording, from + around - reach, frame, n + steps);
    double mean_a = 0;
    for (const double v : a) mean_a += v / static_cast<double>(n);
    long coarse = around;
    double best = -2;
    for (size_t k = 0; k < steps; ++k) {
        double mean_b = 0;
        for (size_t i = 0; i < n; ++i) mean_b += b[k + i] / static_cast<double>(n);
        double cross = 0, ea = 0, eb = 0;
        for (size_t i = 0; i < n; ++i) {
            cross += (a[i] - mean_a) * (b[k + i] - mean_b);
            ea += (a[i] - mean_a) * (a[i] - mean_a);
            eb += (b[k + i] - mean_b) * (b[k + i] - mean_b);
        }
        const double c = ea > 0 && eb > 0 ? cross / std::sqrt(ea * eb) : -1;
        if (c > best) {
            best = c;
            coarse = around - reach + static_cast<long>(k) * f;
        }
    }
    long exact = coarse;
    best = -2;
    for (long lag = coarse - f; lag <= coarse + f; ++lag)
        if (const double c = agreement(file, recording, from, to, lag); c > best) {
            best = c;
            exact = lag;
        }
    return exact;
}

}  // namespace

Signal resample(const Signal& s, int rate)
{
    if (s.rate == rate || s.samples.empty()) return s;
    Signal out;
    out.rate = rate;
    const auto n = static_cast<size_t>(static_cast<double>(s.samples.size()) * rate / s.rate);
    out.samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i) * s.rate / rate;
        const auto k = static_cast<size_t>(at);
        const double frac = at - static_cast<double>(k);
        const double a = s.samples[k], b = k + 1 < s.samples.size() ? s.samples[k + 1] : a;
        out.samples[i] = a + (b - a) * frac;
    }
    return out;
}

namespace {

// Whether the 5 ms frame from `t` (on the file's time line) is missing from the recording:
// the file audible there, the recording below kMinWindowRatio of its level.
bool frame_missing(const TuneMatch& m, const SoundSpan& ref_span, double t)
{
    const double expected = rms(m.reference, t, t + kDropoutFrame);
    return t >= ref_span.onset && t + kDropoutFrame <= ref_span.offset && expected >= kWindowAudible &&
           rms(m.aligned, t, t + kDropoutFrame) < TuneMatch::kMinWindowRatio * expected * std::max(m.gain, 1e-9);
}

// The dropout around the weakest window: its 5 ms frames where the file is audible and
// the recording holds less than kMinWindowRatio of the file's level, the run of them
// from the weakest such frame outwards.
void find_dropout(TuneMatch& m, const SoundSpan& ref_span)
{
    const auto missing = [&](double t) { return frame_missing(m, ref_span, t); };
    double start = -1;
    for (double t = m.weakest_at_s; t + kDropoutFrame <= m.weakest_at_s + kWindow; t += kDropoutFrame)
        if (missing(t)) {
            start = t;
            break;
        }
    if (start < 0) return;  // the window is weak, but no frame of it is missing
    double end = start + kDropoutFrame;
    while (missing(start - kDropoutFrame)) start -= kDropoutFrame;
    while (missing(end)) end += kDropoutFrame;
    m.dropout_at_s = start;
    m.dropout_s = end - start;
}

// Holes too short for the 50 ms windows, as a stream that ran dry for a moment at a time
// leaves: the longest run of at least two missing 5 ms frames, and how many runs there are.
// A run from the sound's first frame is its start cut short, as a stream's start can be
// (10 to 15 ms on a healthy run here): the sound's duration answers for that.
void find_short_holes(TuneMatch& m, const SoundSpan& ref_span)
{
    double run_start = 0, longest = 0, longest_at = 0;
    int runs = 0, frames = 0;
    for (double t = ref_span.onset; t + kDropoutFrame <= ref_span.offset + kDropoutFrame; t += kDropoutFrame) {
        if (t + kDropoutFrame <= ref_span.offset && frame_missing(m, ref_span, t)) {
            if (frames++ == 0) run_start = t;
            continue;
        }
        if (frames >= kShortHoleFrames && run_start > ref_span.onset) {
            ++runs;
            if (frames * kDropoutFrame > longest) {
                longest = frames * kDropoutFrame;
                longest_at = run_start;
            }
        }
        frames = 0;
    }
    if (runs == 0) return;
    m.dropout_at_s = longest_at;
    m.dropout_s = longest;
    m.dropouts = runs;
}

// The longest run of digital silence in the recording's samples [from, to).
long silent_run(const Signal& recording, long from, long to)
{
    long longest = 0, run = 0;
    for (long i = std::max(0L, from); i < to && i < static_cast<long>(recording.samples.size()); ++i) {
        run = std::fabs(recording.samples[static_cast<size_t>(i)]) < kSilent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A slip of the stream: the recording agrees with the file at one lag up to a point and at
// another after it, as when the stream ran dry and went on late (the sound server played
// silence meanwhile) or skipped ahead. Too short a gap for the 50 ms windows to see, it
// still leaves the rest of the tune out of line. Taken as a dropout as long as the slip;
// of several, the longest, and how many there are.
void find_slip(TuneMatch& m, const Signal& recording, const SoundSpan& ref_span)
{
    const double rate = recording.rate;
    const Signal& file = m.reference;
    const long stretch = std::lround(kSlipStretch * rate), span = std::lround(kSlipSpan * rate),
               reach = std::lround(kSlipReach * rate), least = std::lround(kLeastSlip * rate);
    const auto frame = static_cast<size_t>(std::max(1L, std::lround(kDropoutFrame * rate)));
    const long f5 = static_cast<long>(frame);
    const long onset = std::lround(ref_span.onset * rate), offset = std::lround(ref_span.offset * rate);
    const auto level = [&](const Signal& s, long from, long to) {
        return rms(s, static_cast<double>(from) / rate, static_cast<double>(to) / rate);
    };
    int slips = 0;
    const auto slipped = [&](long at, long length) {
        if (++slips == 1 || static_cast<double>(length) / rate > m.dropout_s) {
            m.dropout_at_s = static_cast<double>(at) / rate;
            m.dropout_s = static_cast<double>(length) / rate;
        }
        m.dropouts = slips;
    };
    // A stream that ran dry left silence in the recording where it slipped: its length is the dropout's (the change of lag is
    // ambiguous by a period over a steady tone). One that skipped ahead left none: the
    // change of lag.
    const auto length = [&](long slip, long before, long after) {
        const long silence = silent_run(recording, slip + std::min(before, after) - f5, slip + std::max(before, after) + stretch);
        return silence >= least ? silence : std::labs(after - before);
    };

    // The lag the tune starts at: the one that lines up the whole file when it agrees over
    // the first span, to the sample there (a slip later on can pull the whole file's a
    // sample or two away); otherwise measured over the first span alone (which, where the
    // recording's first milliseconds differ, as when a stream's start is cut short, can be
    // a few periods off the whole file's).
    const long lag = std::lround(m.offset_s * rate), first_span = std::min(onset + span, offset);
    long first = lag;
    if (double best = agreement(file, recording, onset, first_span, lag); best >= kAgrees) {
        for (long l = lag - least; l <= lag + least; ++l)
            if (const double c = agreement(file, recording, onset, first_span, l); c > best) {
                best = c;
                first = l;
            }
    } else {
        first = local_lag(file, recording, onset, first_span, lag, reach, frame);
    }
    long from = onset;
    if (agreement(file, recording, onset, first_span, first) < kAgrees) {
        // A slip within the first span, too early to measure a lag before it over a whole
        // span: the recording agrees at the whole file's lag from a stretch on, and before
        // that, up to the last 5 ms frame that does not agree at it, at another.
        long in_line = onset + stretch;
        while (in_line - onset <= span && agreement(file, recording, in_line, std::min(in_line + span, offset), lag) < kAgrees)
            in_line += stretch;
        if (in_line - onset > span || in_line + stretch > offset) return;
        long slip = in_line;
        for (long f = in_line - f5; f >= onset; f -= f5) {
            if (level(file, f, f + f5) < kWindowAudible) continue;
            if (agreement(file, recording, f, f + f5, lag) < kSlipped) break;
            slip = f;
        }
        if (slip - onset < 2 * f5) return;  // the start cut short, which the sound's duration answers for
        // Too short a stretch for the levels' coarse pass (a single decaying note's level
        // agrees with itself at any lag): the waveforms alone, at every lag within reach,
        // and of those agreeing all but as well (a period away, over a steady tone), the
        // nearest to the whole file's lag.
        std::vector<double> agrees(static_cast<size_t>(2 * reach + 1));
        for (long l = -reach; l <= reach; ++l) agrees[static_cast<size_t>(l + reach)] = agreement(file, recording, onset, slip, lag + l);
        const double best = *std::max_element(agrees.begin(), agrees.end());
        long before = lag;
        for (long l = 0; l <= reach; ++l)
            if (agrees[static_cast<size_t>(reach - l)] >= best - kAlmost || agrees[static_cast<size_t>(reach + l)] >= best - kAlmost) {
                before = agrees[static_cast<size_t>(reach - l)] >= best - kAlmost ? lag - l : lag + l;
                break;
            }
        // Before it the recording holds the tune, at another lag: not a hole, nor another sound.
        if (std::labs(before - lag) < least || agreement(file, recording, onset, slip, before) < kAgrees ||
            level(recording, onset + before, slip + before) < TuneMatch::kMinWindowRatio * level(file, onset, slip) * m.gain)
            return;
        // The silence of a stream that ran dry lies just before the recording goes on at
        // the whole file's lag, after the tune's start there.
        const long silence = silent_run(recording, std::max(slip + lag - reach, onset + lag), slip + lag + f5);
        slipped(slip, silence >= least ? silence : std::labs(lag - before));
        first = lag;
        from = in_line;
    }
    for (long at = from; at + 2 * stretch <= offset; at += stretch) {
        const double expected = level(file, at, at + stretch);
        if (expected < kWindowAudible || agreement(file, recording, at, at + stretch, first) >= kSlipped) continue;
        // A recording too quiet here is a hole, not a slip.
        if (level(recording, at + first, at + first + stretch) < TuneMatch::kMinWindowRatio * expected * m.gain) continue;
        const long after = at + stretch, to = std::min(after + span, offset);
        if (agreement(file, recording, after, to, first) >= kSlipped) continue;  // in line again after it
        const long next = local_lag(file, recording, after, to, first, reach, frame);
        if (std::labs(next - first) < least || agreement(file, recording, after, to, next) < kAgrees) continue;
        // Where it slipped: the first audible 5 ms frame, from the stretch before, that no
        // longer agrees at the first lag.
        long slip = at;
        for (long f = std::max(onset, at - stretch); f + f5 <= after; f += f5)
            if (level(file, f, f + f5) >= kWindowAudible && agreement(file, recording, f, f + f5, first) < kSlipped) {
                slip = f;
                break;
            }
        slipped(slip, length(slip, first, next));
        first = next;  // and on from there, at the new lag
    }
}

// Lines the file (already at the recording's rate) up with the recording at the best lag
// within `reach` samples of `coarse`, and measures the agreement there; `slips` looks for
// a slip of the stream too (not through a room, where noise hides the waveform).
void line_up(TuneMatch& m, const Signal& recording, long coarse, long reach, bool slips)
{
    const double rate = recording.rate;
    const SoundSpan ref_span = find_sound(m.reference, kAudible);
    long best = coarse;
    double best_dot = -1e300;
    for (long lag = coarse - reach; lag <= coarse + reach; ++lag) {
        const double d = dot(m.reference.samples, recording.samples, lag);
        if (d > best_dot) {
            best_dot = d;
            best = lag;
        }
    }
    m.offset_s = static_cast<double>(best) / rate;

    m.aligned.rate = recording.rate;
    m.aligned.samples.assign(m.reference.samples.size(), 0.0);
    for (size_t i = 0; i < m.aligned.samples.size(); ++i) {
        const long j = static_cast<long>(i) + best;
        if (j >= 0 && j < static_cast<long>(recording.samples.size())) m.aligned.samples[i] = recording.samples[static_cast<size_t>(j)];
    }
    const double ref_energy = dot(m.reference.samples, m.reference.samples, 0);
    const double rec_energy = dot(m.aligned.samples, m.aligned.samples, 0);
    const double cross = dot(m.reference.samples, m.aligned.samples, 0);
    if (ref_energy > 0 && rec_energy > 0) {
        m.correlation = cross / std::sqrt(ref_energy * rec_energy);
        m.gain = cross / ref_energy;
    }

    m.weakest_ratio = 1e9;
    for (double t = ref_span.onset; t + kWindow <= ref_span.offset; t += kWindow) {
        const double expected = rms(m.reference, t, t + kWindow);
        if (expected < kWindowAudible) continue;
        const double ratio = rms(m.aligned, t, t + kWindow) / (expected * std::max(m.gain, 1e-9));
        if (ratio < m.weakest_ratio) {
            m.weakest_ratio = ratio;
            m.weakest_at_s = t;
        }
    }
    if (m.weakest_ratio > 1e8) m.weakest_ratio = 0;
    if (m.weakest_ratio < TuneMatch::kMinWindowRatio) find_dropout(m, ref_span);
    if (slips && !m.dropped_out()) find_slip(m, recording, ref_span);
    if (slips && !m.dropped_out()) find_short_holes(m, ref_span);
}

// The signal's level in frames of `frame` samples, less its mean: the tune's envelope,
// which noise over it raises but does not reshape.
std::vector<double> envelope(const Signal& s, size_t frame)
{
    std::vector<double> out = levels(s, 0, frame, s.samples.size() / frame);
    double mean = 0;
    for (const double v : out) mean += v;
    if (!out.empty()) mean /= static_cast<double>(out.size());
    for (double& v : out) v -= mean;
    return out;
}

// The sound from its first to its last audible sample, less any clicks before it;
// `click_at`, when given, gets where the first click left out starts, in seconds.
SoundSpan sound_after_clicks(const Signal& s, double* click_at = nullptr)
{
    SoundSpan span = find_sound(s, kAudible);
    if (!span.found) return span;
    const auto audible = [&](size_t i) { return std::fabs(s.samples[i]) > kAudible; };
    const auto click = static_cast<size_t>(kClick * s.rate), quiet = static_cast<size_t>(kClickQuiet * s.rate);
    auto start = static_cast<size_t>(std::lround(span.onset * s.rate));
    const auto end = static_cast<size_t>(std::lround(span.offset * s.rate));  // just after the last audible sample
    for (;;) {
        // The burst from `start`: audible samples each within the quiet span of the last.
        size_t last = start, i = start + 1;
        for (; i < end && i - last < quiet; ++i)
            if (audible(i)) last = i;
        // A sound that lasts, or the last one there is, is where the sound starts.
        if (last - start >= click || i >= end) break;
        if (click_at && *click_at < 0) *click_at = static_cast<double>(start) / s.rate;
        while (!audible(i)) ++i;  // stops by end - 1, which is audible
        start = i;
    }
    span.onset = static_cast<double>(start) / s.rate;
    return span;
}

}  // namespace

TuneMatch match_tune(const Signal& recording, const Signal& file)
{
    TuneMatch m;
    m.reference = resample(file, recording.rate);
    const SoundSpan ref_span = sound_after_clicks(m.reference);
    const SoundSpan rec_span = sound_after_clicks(recording, &m.click_at_s);
    m.expected_s = ref_span.duration();
    m.recorded_s = rec_span.duration();
    m.found = rec_span.found && ref_span.found;
    if (!m.found) return m;

    // The lag (in samples) that lines the file up with the recording best.
    const double rate = recording.rate;
    line_up(m, recording, std::lround((rec_span.onset - ref_span.onset) * rate), std::lround(kSearch * rate), true);
    return m;
}

TuneMatch match_tune_at_any_level(const Signal& recording, const Signal& file, double floor)
{
    const auto peak = [](const Signal& s) {
        double p = 0;
        for (const double v : s.samples) p = std::max(p, std::fabs(v));
        return p;
    };
    const double file_peak = peak(file), level = file_peak > 0 ? peak(recording) / file_peak : 0;
    if (level < floor) {
        TuneMatch m;
        m.reference = resample(file, recording.rate);
        m.expected_s = sound_after_clicks(m.reference).duration();
        m.gain = level;
        m.floor = floor;
        m.below_floor = true;
        return m;
    }
    // Brought up by the peaks first, then by the level the lined-up tune has there (a
    // click louder than the tune, as a stream's start can make, would leave it short).
    const auto brought = [&](double by) {
        Signal out = recording;
        for (double& v : out.samples) v /= by;
        return out;
    };
    TuneMatch m = match_tune(brought(level), file);
    if (m.found && m.gain > 0) {
        const double by = level * m.gain;
        m = match_tune(brought(by), file);
        m.gain *= by;
    } else {
        m.gain *= level;
    }
    m.floor = floor;
    return m;
}

TuneMatch hear_tune(const Signal& recording, const Signal& file)
{
    TuneMatch m;
    m.reference = resample(file, recording.rate);
    const SoundSpan ref_span = find_sound(m.reference, kAudible);
    m.expected_s = ref_span.duration();
    m.found = ref_span.found && recording.samples.size() >= m.reference.samples.size() / 2;
    if (!m.found) return m;

    // A coarse lag from the two envelopes over every place the tune could start, then the
    // exact one from the waveforms within a frame or two of it.
    const auto frame = static_cast<size_t>(std::max(1L, std::lround(kEnvelopeFrame * recording.rate)));
    const auto ref_env = envelope(m.reference, frame), rec_env = envelope(recording, frame);
    const long n = static_cast<long>(ref_env.size()), total = static_cast<long>(rec_env.size());
    long coarse = 0;
    double best = -1e300;
    for (long lag = -n / 2; lag < total - n / 2; ++lag) {
        const double d = dot(ref_env, rec_env, lag);
        if (d > best) {
            best = d;
            coarse = lag;
        }
    }
    line_up(m, recording, coarse * static_cast<long>(frame), 2 * static_cast<long>(frame), false);
    const SoundSpan rec_span = find_sound(m.aligned, kAudible);
    m.recorded_s = rec_span.duration();
    return m;
}

bool TuneMatch::whole() const
{
    return found && std::fabs(recorded_s - expected_s) <= kDurationTolerance && weakest_ratio >= kMinWindowRatio &&
           !dropped_out();
}

bool TuneMatch::heard() const
{
    return found && correlation >= kMinHeardCorrelation;
}

bool TuneMatch::same_shape() const
{
    return found && correlation >= kMinCorrelation;
}

std::string TuneMatch::dropout() const
{
    if (!dropped_out()) return "";
    std::ostringstream o;
    o.precision(3);
    o << std::fixed << "a dropout at " << dropout_at_s << " s: " << std::lround(dropout_s * 1000) << " ms of the tune missing";
    if (dropouts > 1) o << ", the longest of " << dropouts;
    return o.str();
}

std::string TuneMatch::describe(const std::string& beside_dropout) const
{
    std::ostringstream o;
    o.precision(3);
    if (below_floor && gain > 0) {
        o << std::fixed << "the recording's sound, at " << gain << " of the file's level, is below the " << floor
          << " that a working path stays above";
        return o.str();
    }
    if (!found) return "no sound in the recording";
    if (dropped_out()) o << dropout() << (beside_dropout.empty() ? "" : " (" + beside_dropout + ")") << "; ";
    o << std::fixed << "sound lasts " << recorded_s << " s of the file's " << expected_s << " s; starts " << offset_s
      << " s into the recording; correlation " << correlation << " at gain " << gain << "; weakest 50 ms window at "
      << weakest_at_s << " s holds " << weakest_ratio * 100 << " % of the file's level";
    if (click_at_s >= 0) o << "; a click at " << click_at_s << " s, before the sound, left out";
    return o.str();
}

}  // namespace kit
