#include "TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantrel {

namespace {

constexpr std::size_t FilterTaps = 49; // of the whole interpolation filter, over all phases
constexpr double NegligibleCoefficient = 1e-6;
constexpr float SampleScale = 1.0f / 32768;

std::size_t factorFor(std::uint32_t sampleRate) {
    if (sampleRate < 96000)
        return 4;
    return sampleRate < 192000 ? 2 : 1;
}

} // namespace

// Tap j of the filter, a sinc that cuts at the input's Nyquist frequency in a Hann window, goes
// to phase j mod factor as the weight of the sample j div factor frames back. Phase 0 is the
// sample itself, so the true peak is never below the sample peak.
TruePeakMeter::TruePeakMeter(std::uint32_t channels, std::uint32_t sampleRate)
    : channels_(channels), factor_(factorFor(sampleRate)),
      taps_((FilterTaps + factor_ - 1) / factor_), coefficients_(factor_ * taps_, 0.0f),
      line_(taps_ - 1 + BlockFrames), history_(channels * (taps_ - 1), 0.0f), sums_(BlockFrames) {
    constexpr double pi = std::numbers::pi;
    const double centre = (FilterTaps - 1) / 2.0;
    for (std::size_t j = 0; j < FilterTaps; ++j) {
        const double x = (static_cast<double>(j) - centre) * pi / static_cast<double>(factor_);
        const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
        const double window =
            0.5 *
            (1 - std::cos(2 * pi * static_cast<double>(j) / static_cast<double>(FilterTaps - 1)));
        const double coefficient = sinc * window;
        if (std::abs(coefficient) > NegligibleCoefficient)
            coefficients_[j % factor_ * taps_ + j / factor_] = static_cast<float>(coefficient);
    }
}

void TruePeakMeter::Add(const std::int16_t* samples, std::size_t frames) {
    for (std::size_t done = 0; done < frames; done += BlockFrames) {
        const std::size_t count = std::min(BlockFrames, frames - done);
        for (std::size_t channel = 0; channel < channels_; ++channel)
            measureChannel(samples + done * channels_, count, channel);
    }
}

// line: the channel's last taps - 1 samples, then the block's; sums: one phase's values at the
// block's frames, built tap by tap so that each step runs over a straight run of samples.
void TruePeakMeter::measureChannel(const std::int16_t* samples, std::size_t frames,
                                   std::size_t channel) {
    const std::size_t kept = taps_ - 1;
    float* line = line_.data();
    float* history = history_.data() + channel * kept;
    std::copy(history, history + kept, line);
    for (std::size_t i = 0; i < frames; ++i)
        line[kept + i] = samples[i * channels_ + channel] * SampleScale;

    float* sums = sums_.data();
    float peak = 0;
    for (std::size_t phase = 0; phase < factor_; ++phase) {
        std::fill(sums, sums + frames, 0.0f);
        for (std::size_t back = 0; back < taps_; ++back) {
            const float coefficient = coefficients_[phase * taps_ + back];
            if (coefficient == 0)
                continue;
            const float* x = line + kept - back;
            for (std::size_t i = 0; i < frames; ++i)
                sums[i] += coefficient * x[i];
        }
        for (std::size_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::abs(sums[i]));
    }
    peak_ = std::max(peak_, static_cast<double>(peak));
    std::copy(line + frames, line + frames + kept, history);
}

void TruePeakMeter::Reset() {
    std::fill(history_.begin(), history_.end(), 0.0f);
    peak_ = 0;
}

} // namespace vantrel
