// The automatic correction of the equalizer: it steers the 31 bands towards a flat output
// spectrum from what the spectrum detector behind the equalizer measures. The detector tick
// keeps, per band, the loudest bin peak since the last scan; the scan turns those peaks into
// whole decibels, keeps each band's loudest level since the last reset, and moves every band a
// fraction of its distance to the average of those levels. The bands only ever count louder, so
// the curve settles until the next reset.
//
// Main thread only; the detector's bin peaks are read without a lock (a read may catch part of
// a buffer being measured, which the correction tolerates).
#pragma once

#include "EQBandLayout.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vantrel {

class TMMDSPComponent;
class TMMPeakDetect;

// Per band (band N at index N-1): the loudest bin peak, linear, 32768 = full scale.
using BandPeaks = std::array<std::int32_t, EQBandCount>;
// Per band: the fader position the scan asks for, dB, before the fader clamps it.
using BandPositions = std::array<int, EQBandCount>;

// The level (whole dB, 0 or below) the scan counts for a bin peak: the decibels re full scale
// rounded to hundredths in single precision, then cut to whole decibels toward zero; a peak of
// 0 counts -99, and one at or above full scale 0.
int PeakLevel(std::int32_t peak);

// The fraction (one divided by this) of its distance to the average that band `band` (1 ... 31)
// moves at each scan: the lowest and highest bands move more cautiously.
int ScanDivisor(int band);

// The detector's loudest bin per band: the largest of the peaks at the band's centre, lower edge
// and upper edge.
BandPeaks ReadBandPeaks(const TMMPeakDetect& detector, const EQBandLayout& layout);

// True when `detector` measures what `equalizer` puts out: it has a format to tell frequencies by
// and the equalizer lies upstream of it. Otherwise (the fallback chain, or before any chain ran)
// there is nothing to correct from.
bool MeasuresEqualizerOutput(const TMMPeakDetect& detector, const TMMDSPComponent& equalizer);

class AutoCorrection {
public:
    // The level a band's maximum starts from, dB.
    static constexpr int NoMaximum = -99;
    // How much quieter the bands 1 ... LoweredBands count than measured, dB: the correction
    // raises the low bands more.
    static constexpr int LowBandAllowance = 18;
    static constexpr int LoweredBands = 9;

    AutoCorrection() { Reset(); }

    // Forgets everything measured: maxima at NoMaximum, average 0, nothing to scan.
    void Reset();
    // Detector tick: keeps each band's loudest peak since the last scan.
    void Detect(const BandPeaks& peaks);
    // Scan tick: the positions for the 31 faders, or nothing when no detector tick came since
    // the last scan (so the faders move only on what was measured).
    std::optional<BandPositions> Scan();

    // Band `band`'s (1 ... 31) loudest counted level since the reset, dB.
    int BandMaximum(int band) const { return maxima_.at(static_cast<std::size_t>(band - 1)); }
    // The average of the band maxima at the last scan, dB, truncated toward zero.
    int Average() const { return average_; }

private:
    BandPeaks peaksSinceScan_{};
    std::array<int, EQBandCount> maxima_{}; // dB
    int average_ = 0;                       // dB
    bool measured_ = false;                 // a detector tick came since the last scan
};

} // namespace vantrel
