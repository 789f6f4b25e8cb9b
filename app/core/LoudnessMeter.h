// Loudness as EBU R128 measures it, on libebur128: the momentary (400 ms) and short-term (3 s)
// loudness in LUFS and the true peak in dBTP, the largest since the start or the last reset.
// Free of Qt, so that the renderer can measure its files the same way.
//
// Not thread-safe: one thread adds frames and reads.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrel {

struct LoudnessReading {
    double momentary = -HUGE_VAL; // LUFS; -HUGE_VAL while silent or too short
    double shortTerm = -HUGE_VAL; // LUFS
    double truePeak = -HUGE_VAL;  // dBTP, the largest over the channels
};

class LoudnessMeter {
public:
    // `channels` 1 ... 8 interleaved, `sampleRate` in Hz. Raises std::runtime_error when
    // libebur128 refuses them.
    LoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Measures `frames` interleaved 16-bit frames.
    void Add(const std::int16_t* samples, std::size_t frames);
    LoudnessReading Reading() const;
    // Starts the measurement afresh: silence, and the true peak forgotten.
    void Reset();

    std::uint32_t Channels() const { return channels_; }
    std::uint32_t SampleRate() const { return sampleRate_; }

private:
    class State; // libebur128's state, freed with it

    std::uint32_t channels_;
    std::uint32_t sampleRate_;
    std::unique_ptr<State> state_;
};

} // namespace vantrel
