// Loudness as EBU R128 measures it, on libebur128: the momentary (400 ms), short-term (3 s) and
// integrated loudness in LUFS, the loudness range in LU and the true peak in dBTP, the largest
// since the start or the last reset. The main window meters its output with it and the renderer
// its files.
//
// Not thread-safe: one thread adds frames and reads.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrel {

// What a meter measures. The integrated loudness and the range keep a value for every 100 ms
// measured, so a meter that runs for hours (the main window's) leaves them out; the true peak
// costs the most time.
enum LoudnessMeasure : unsigned {
    MomentaryLoudness = 1u << 0,
    ShortTermLoudness = 1u << 1,
    IntegratedLoudness = 1u << 2,
    LoudnessRange = 1u << 3,
    TruePeak = 1u << 4,
};
using LoudnessMeasures = unsigned; // LoudnessMeasure values or-ed together

// The meters on air.
inline constexpr LoudnessMeasures LiveLoudness = MomentaryLoudness | ShortTermLoudness | TruePeak;
// What a report on a whole programme gives.
inline constexpr LoudnessMeasures ProgrammeLoudness = IntegratedLoudness | LoudnessRange | TruePeak;

// Measures the meter does not take keep these values too.
struct LoudnessReading {
    double momentary = -HUGE_VAL;  // LUFS; -HUGE_VAL while silent or too short
    double shortTerm = -HUGE_VAL;  // LUFS
    double integrated = -HUGE_VAL; // LUFS, gated
    double range = 0;              // LU
    double truePeak = -HUGE_VAL;   // dBTP, the largest over the channels
};

class LoudnessMeter {
public:
    // `channels` 1 ... 8 interleaved, `sampleRate` in Hz. Raises std::runtime_error when
    // libebur128 refuses them.
    LoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate,
                  LoudnessMeasures measures = LiveLoudness);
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
    LoudnessMeasures measures_;
    std::unique_ptr<State> state_;
};

} // namespace vantrel
