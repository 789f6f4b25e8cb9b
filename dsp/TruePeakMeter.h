// The true peak of a signal as ITU-R BS.1770 measures it: the largest magnitude of the signal
// oversampled 4 times (2 times from 96 kHz on, not at all from 192 kHz on) by a polyphase
// interpolator, which shows the peaks that fall between the samples. The interpolator is the
// one libebur128 uses (a 49-tap sinc in a Hann window), so the readings agree with it; here its
// phases run as plain dot products over a straight run of samples, which the compiler turns
// into vector code, and no longer as a scalar loop over a ring with a branch per tap.
//
// Not thread-safe: one thread adds frames and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

class TruePeakMeter {
public:
    // `channels` 1 ... 8 interleaved, `sampleRate` in Hz.
    TruePeakMeter(std::uint32_t channels, std::uint32_t sampleRate);

    // Measures `frames` interleaved 16-bit frames (32768 is full scale).
    void Add(const std::int16_t* samples, std::size_t frames);
    // The largest magnitude over all channels since the start or the last reset; 1 is full
    // scale.
    double Peak() const { return peak_; }
    // Forgets the peak and the samples before.
    void Reset();

    // Oversampling factor at this sample rate.
    std::size_t Factor() const { return factor_; }

private:
    // Frames interpolated at a time.
    static constexpr std::size_t BlockFrames = 512;

    void measureChannel(const std::int16_t* samples, std::size_t frames, std::size_t channel);

    std::uint32_t channels_;
    std::size_t factor_;
    std::size_t taps_; // per phase: the samples each interpolated value is made of
    // phase p's coefficient for the sample d frames back, at p * taps_ + d; 0 where none
    std::vector<float> coefficients_;
    // Per channel, the taps_ - 1 samples before the block, then the block.
    std::vector<float> line_;
    std::vector<float> history_; // per channel, its last taps_ - 1 samples
    std::vector<float> sums_;    // one phase's interpolated values of a block
    double peak_ = 0;
};

} // namespace vantrel
