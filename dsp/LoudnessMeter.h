// Loudness as EBU R128 measures it, on libebur128: the momentary (400 ms), short-term (3 s) and
// integrated loudness in LUFS, the loudness range in LU and the true peak in dBTP, the largest
// since the start or the last reset. The main window meters its output with it and the renderer
// its files.
//
// The momentary and short-term loudness are read ten times a second on air. libebur128 sums
// 400 ms and 3 s of filtered samples for every such reading; the meter instead takes the energy
// of each 100 ms block once, as the block completes, and averages the last 4 and 30 blocks, which
// is the same sum. The readings therefore move in steps of 100 ms of audio. The true peak is
// TruePeakMeter's, the same interpolation as libebur128's in vector code.
//
// Not thread-safe: one thread adds frames and reads.
#pragma once

#include "TruePeakMeter.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vantrel {

// What a meter measures. The integrated loudness and the range keep a value for every 100 ms
// measured, so a meter that runs for hours (the main window's) leaves them out. A meter of the
// true peak alone does without libebur128.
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
    // `channels` 1 ... 8 interleaved, `sampleRate` in Hz. Raises std::runtime_error when they
    // cannot be measured.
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

    // The energies of the last 100 ms blocks, for the momentary and short-term loudness.
    class RecentBlocks {
    public:
        static constexpr std::size_t ShortTermBlocks = 30; // 3 s
        static constexpr std::size_t MomentaryBlocks = 4;  // 400 ms

        void Push(double energy);
        // The mean energy of the last `count` blocks, those not yet measured as silence.
        double MeanOfLast(std::size_t count) const;
        void Clear();

    private:
        std::array<double, ShortTermBlocks> energies_{};
        std::size_t next_ = 0; // where the next block's energy goes
    };

    bool measuresRecentBlocks() const;
    // Adds frames that do not cross the end of the current 100 ms block.
    void addWithinBlock(const std::int16_t* samples, std::size_t frames);

    std::uint32_t channels_;
    std::uint32_t sampleRate_;
    LoudnessMeasures measures_;
    std::unique_ptr<State> state_; // null when only the true peak is measured
    std::optional<TruePeakMeter> truePeak_;
    std::size_t blockFrames_;     // frames in 100 ms
    std::size_t blockFilled_ = 0; // frames of the current block added so far
    RecentBlocks recent_;
};

} // namespace vantrel
