// Finds the gain that brings a rendering to a target integrated loudness. The gain goes before
// the compressor/limiter, whose output does not follow it decibel for decibel: compression lets
// the loudness rise more slowly than the gain. So the search measures the output at a gain,
// estimates the slope from the last two measurements and tries again, until the loudness lies
// within a tenth of a LU of the target. A chain without the compressor is linear: the first
// measurement gives the gain at once.
//
// The gain never exceeds a headroom the caller measured at the gain's place (what keeps the
// samples from clipping before the limiter, or the peaks under the ceiling without one); when the
// target lies beyond it the search settles there and says that the gain was held back.
#pragma once

#include <optional>

namespace vantrel {

class GainSearch {
public:
    static constexpr double ToleranceLu = 0.1;
    static constexpr int MaxMeasurements = 6;

    // `firstLufs`: the output's integrated loudness at 0 dB (-HUGE_VAL for silence, which is left
    // as it is); `headroomDb`: the largest gain allowed; `linear`: the output follows the gain.
    GainSearch(double targetLufs, double firstLufs, double headroomDb, bool linear);

    // The gain to measure next, dB, or none once the search has settled.
    std::optional<double> NextGain() const { return next_; }
    // Takes the loudness measured at NextGain().
    void Measured(double lufs);

    // Once settled: the gain to render with, dB, and whether the headroom held it back from the
    // target.
    double Gain() const { return best_; }
    bool HeldBack() const { return heldBack_; }

private:
    void settle(double gain);

    double target_;
    double headroom_;
    double lastGain_ = 0;
    double lastLufs_;
    double best_ = 0;
    double bestMiss_;
    int measurements_ = 1;
    bool heldBack_ = false;
    std::optional<double> next_;
};

} // namespace vantrel
