// The signal of the virtual "Test Signal" input: steady and program-like, with a known level and
// spectrum, so that meters, the equalizer and the automatic correction can be checked against it.
//
// It is the sum of sine tones of equal amplitude at the octave-band centres 63, 125, 250, 500,
// 1000, 2000, 4000, 8000 and 16000 Hz, taking those below 0.45 times the sample rate (all nine
// from 44100 Hz up, six at 8000 Hz). Equal amplitude per octave gives equal power per octave: a
// pink-like spectrum. The tones start with Schroeder phases, which keep the crest factor low.
// The RMS level of the sum is 0.1 of full scale (-20 dB re a full-scale amplitude) at every
// rate, so each tone has an amplitude of 0.1 * sqrt(2 / tone count) of full scale and the peak
// stays below 0.45 of full scale. Every channel carries the same signal. Full scale is 32767 for
// 16-bit samples and 127 around the offset 128 for 8-bit samples.
//
// The frequencies are whole numbers of hertz, so the signal repeats every second. The tones are
// made by recursive oscillators (phasors turned by a fixed angle each frame), not by a sine
// call per sample: the generator runs all the time the test-signal device is open, and a sine
// per tone and sample was most of what the device cost. Every few thousand frames each phasor
// is set again from its exact phase, so rounding errors never add up over a long run.
#pragma once

#include "MMUtils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel {

inline constexpr std::array<double, 9> TestSignalFrequencies = {63,   125,  250,  500,  1000,
                                                                2000, 4000, 8000, 16000}; // Hz
static_assert(std::ranges::all_of(TestSignalFrequencies,
                                  [](double f) { return f == static_cast<std::int64_t>(f); }),
              "whole hertz: the signal repeats every second");
inline constexpr double TestSignalHighestFraction = 0.45; // of the sample rate
inline constexpr double TestSignalRms = 0.1;              // of full scale

class TestSignal {
public:
    // `format` is a supported PCM format (8 or 16 bits).
    explicit TestSignal(const TWaveFormatEx& format);

    // Number of tones at this format's sample rate.
    std::size_t toneCount() const { return toneCount_; }
    // Writes the next `frames` frames, in the format, to `out`.
    void render(char* out, std::size_t frames);
    // Moves on by `frames` frames without producing them.
    void skip(std::size_t frames);

private:
    static constexpr std::size_t MaxTones = TestSignalFrequencies.size();
    // Frames the oscillators run before they are set again from their exact phases.
    static constexpr std::size_t AnchorFrames = 4096;

    // The phasors' start at frame_, from the tones' exact phases there.
    void anchor();
    // The sum of the tones at the phasors, which then turn on by one frame.
    double nextValue();

    TWaveFormatEx format_;
    std::size_t toneCount_ = 0;
    double amplitude_ = 0;                       // of each tone, of full scale
    std::array<std::int64_t, MaxTones> hertz_{}; // whole cycles per second
    std::array<double, MaxTones> startPhase_{};  // radians at frame 0
    // turnCos, turnSin: the rotation by one frame's phase step; cos_, sin_: the phasor now.
    std::array<double, MaxTones> turnCos_{}, turnSin_{}, cos_{}, sin_{};
    std::int64_t frame_ = 0;      // frames made or skipped, modulo the sample rate
    std::size_t sinceAnchor_ = 0; // frames the phasors have turned since they were set
};

} // namespace vantrel
