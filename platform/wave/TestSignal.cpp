/*
 * Builds the tones once from the format's sample rate, then makes the signal frame by frame:
 * nextValue adds up each tone's phasor and turns it by one frame, and anchor resets the phasors
 * from their exact whole-number phase every AnchorFrames frames and after each skip. render turns
 * each value into 8- or 16-bit samples and writes the same sample to every channel.
 */
#include "TestSignal.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace vantrel {

namespace {

constexpr double TwoPi = 2 * std::numbers::pi;

// Rounds half away from zero, as std::lround, without a library call per sample.
long roundToLong(double value) {
    // The cast truncates toward zero, so the half shift gives the rounding: -0.6 becomes -1.1 and
    // then -1, and 0.4 becomes 0.9 and then 0.
    return static_cast<long>(value < 0 ? value - 0.5 : value + 0.5);
}

} // namespace

TestSignal::TestSignal(const TWaveFormatEx& format) : format_(format) {
    const double rate = format.nSamplesPerSec;
    for (double frequency : TestSignalFrequencies) {
        if (frequency >= TestSignalHighestFraction * rate)
            continue;
        const double step = TwoPi * frequency / rate;
        hertz_[toneCount_] = static_cast<std::int64_t>(frequency);
        turnCos_[toneCount_] = std::cos(step);
        turnSin_[toneCount_] = std::sin(step);
        ++toneCount_;
    }
    const double count = static_cast<double>(toneCount_);
    // At 8000 Hz only 63 to 2000 Hz lie below 3600 Hz, so six tones each get 0.1 * sqrt(2 / 6),
    // about 0.058 of full scale.
    amplitude_ = TestSignalRms * std::sqrt(2.0 / count);
    for (std::size_t k = 0; k < toneCount_; ++k) {
        // Schroeder phases: -pi k (k - 1) / N.
        const double index = static_cast<double>(k);
        // std::remainder keeps each start phase in [-pi, pi]; with nine tones, k = 2 gives -2 pi /
        // 9.
        startPhase_[k] = std::remainder(-std::numbers::pi * index * (index - 1) / count, TwoPi);
    }
    anchor();
}

// f n / rate whole cycles and a fraction have passed at frame n: only the fraction, taken in
// whole numbers, counts.
void TestSignal::anchor() {
    const std::int64_t rate = format_.nSamplesPerSec;
    for (std::size_t k = 0; k < toneCount_; ++k) {
        // Whole-number arithmetic keeps the phase exact: 1000 Hz at frame 50 of 48000 gives 50000
        // % 48000 = 2000, which is one twenty-fourth of a cycle.
        const std::int64_t cycleFrames = hertz_[k] * frame_ % rate; // rate-ths of a cycle
        const double phase =
            startPhase_[k] + TwoPi * static_cast<double>(cycleFrames) / static_cast<double>(rate);
        cos_[k] = std::cos(phase);
        sin_[k] = std::sin(phase);
    }
    sinceAnchor_ = 0;
}

double TestSignal::nextValue() {
    if (sinceAnchor_ == AnchorFrames)
        anchor();
    double sum = 0;
    for (std::size_t k = 0; k < toneCount_; ++k) {
        sum += sin_[k];
        // The new sine needs the old cosine, so the new cosine waits in a temporary until the sine
        // is done.
        const double turnedCos = cos_[k] * turnCos_[k] - sin_[k] * turnSin_[k];
        sin_[k] = sin_[k] * turnCos_[k] + cos_[k] * turnSin_[k];
        cos_[k] = turnedCos;
    }
    ++sinceAnchor_;
    // Wrapping at the rate keeps anchor's product small, and it loses nothing, because every tone
    // repeats each second.
    if (++frame_ == format_.nSamplesPerSec)
        frame_ = 0;
    return amplitude_ * sum;
}

void TestSignal::skip(std::size_t frames) {
    frame_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(frame_) + frames) %
                                       format_.nSamplesPerSec);
    anchor();
}

void TestSignal::render(char* out, std::size_t frames) {
    const int channels = format_.nChannels;
    const bool eightBit = format_.wBitsPerSample == 8;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = nextValue();
        if (eightBit) {
            const auto sample = static_cast<unsigned char>(128 + roundToLong(value * 127));
            std::memset(out, sample, static_cast<std::size_t>(channels));
            out += channels;
        } else {
            const auto sample = static_cast<std::int16_t>(roundToLong(value * 32767));
            for (int channel = 0; channel < channels; ++channel, out += sizeof sample)
                std::memcpy(out, &sample, sizeof sample);
        }
    }
}

} // namespace vantrel
