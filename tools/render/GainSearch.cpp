#include "GainSearch.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// Bounds of the estimated slope, LU per dB: a compressor's ratio is at most 20:1 above its
// threshold, and no chain rises faster than its gain.
constexpr double MinSlope = 0.05;
constexpr double MaxSlope = 1.0;
// Gains closer than this are the same, dB.
constexpr double SameGainDb = 0.01;

} // namespace

GainSearch::GainSearch(double targetLufs, double firstLufs, double headroomDb, bool linear)
    : target_(targetLufs), headroom_(headroomDb), lastLufs_(firstLufs),
      bestMiss_(std::abs(firstLufs - targetLufs)) {
    if (!std::isfinite(firstLufs))
        return; // silence: nothing to bring to a loudness
    const double gain = std::min(targetLufs - firstLufs, headroomDb);
    if (linear || std::abs(firstLufs - targetLufs) <= ToleranceLu)
        settle(gain);
    else
        next_ = gain;
}

void GainSearch::Measured(double lufs) {
    const double gain = *next_;
    const double miss = std::abs(lufs - target_);
    if (miss < bestMiss_ || !std::isfinite(bestMiss_)) {
        best_ = gain;
        bestMiss_ = miss;
    }
    ++measurements_;
    const double slope =
        std::isfinite(lufs) && std::isfinite(lastLufs_) && std::abs(gain - lastGain_) >= SameGainDb
            ? std::clamp((lufs - lastLufs_) / (gain - lastGain_), MinSlope, MaxSlope)
            : MaxSlope;
    lastGain_ = gain;
    lastLufs_ = lufs;
    const double nextGain = std::min(gain + (target_ - lufs) / slope, headroom_);
    if (miss <= ToleranceLu || measurements_ >= MaxMeasurements ||
        std::abs(nextGain - gain) < SameGainDb) {
        next_.reset();
        heldBack_ = lufs < target_ - ToleranceLu && gain >= headroom_ - SameGainDb;
        return;
    }
    next_ = nextGain;
}

void GainSearch::settle(double gain) {
    best_ = gain;
    heldBack_ = gain < target_ - lastLufs_ - ToleranceLu;
    next_.reset();
}

} // namespace vantrel
