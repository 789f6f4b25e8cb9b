/*
 * Turns the detector's bin peaks into equalizer fader positions. ReadBandPeaks picks each band's
 * loudest bin, Detect keeps the loudest per band between scans, and Scan converts these to
 * decibels, raises each band's running maximum and sets each fader a fraction of the way from that
 * maximum towards the maxima's average. The maxima only grow, so Reset is what lets a new
 * correction start again from -99.
 */
#include "AutoCorrection.h"

#include "MMPeak.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

constexpr float FullScale = 32768;
constexpr int SilentLevel = -99; // dB, what a band without any signal counts

} // namespace

int PeakLevel(std::int32_t peak) {
    if (peak <= 0)
        return SilentLevel;
    // For example, a peak of 16384 gives 20·log10(0.5) ≈ -6.02 dB, which is -602 hundredths and
    // then -6 once integer division cuts toward zero.
    const float db = 20.0f * std::log10(static_cast<float>(peak) / FullScale);
    // In hundredths of a decibel; a single times 100 is exact in double, so the rounding sees
    // the very value the single holds.
    const auto hundredths = static_cast<long>(std::round(static_cast<double>(db) * 100.0));
    // At or above full scale the band counts as full scale, never louder.
    return static_cast<int>(std::min(hundredths, 0L) / 100);
}

int ScanDivisor(int band) {
    if (band <= 7)
        return 5;
    if (band <= 24)
        return 6;
    if (band <= 28)
        return 5;
    return 12;
}

BandPeaks ReadBandPeaks(const TMMPeakDetect& detector, const EQBandLayout& layout) {
    BandPeaks peaks{};
    for (std::size_t band = 0; band < EQBandCount; ++band)
        for (const int hertz : {layout.centre[band], layout.lower[band], layout.upper[band]})
            peaks[band] =
                std::max(peaks[band],
                         detector.PeakValue(detector.FrequencyToIndex(static_cast<float>(hertz))));
    return peaks;
}

bool MeasuresEqualizerOutput(const TMMPeakDetect& detector, const TMMDSPComponent& equalizer) {
    if (detector.BinWidth() <= 0)
        return false;
    for (const TMMDSPComponent* upstream = detector.GetInput(); upstream != nullptr;
         upstream = upstream->GetInput())
        if (upstream == &equalizer)
            return true;
    return false;
}

void AutoCorrection::Reset() {
    peaksSinceScan_.fill(0);
    maxima_.fill(NoMaximum);
    average_ = 0;
    measured_ = false;
}

void AutoCorrection::Detect(const BandPeaks& peaks) {
    for (std::size_t band = 0; band < EQBandCount; ++band)
        peaksSinceScan_[band] = std::max(peaksSinceScan_[band], peaks[band]);
    measured_ = true;
}

std::optional<BandPositions> AutoCorrection::Scan() {
    if (!measured_)
        return std::nullopt;
    measured_ = false;
    int sum = 0;
    for (std::size_t index = 0; index < EQBandCount; ++index) {
        int level = PeakLevel(peaksSinceScan_[index]);
        // Bands 1 to 9 count 18 dB quieter, so their maxima sit lower below the average and they
        // are pushed up further.
        if (static_cast<int>(index) < LoweredBands)
            level -= LowBandAllowance;
        maxima_[index] = std::max(maxima_[index], level);
        sum += maxima_[index];
    }
    peaksSinceScan_.fill(0);
    average_ = sum / EQBandCount; // truncated toward zero
    BandPositions positions{};
    for (int band = 1; band <= EQBandCount; ++band)
        positions[static_cast<std::size_t>(band - 1)] =
            (average_ - BandMaximum(band)) / ScanDivisor(band);
    return positions;
}

} // namespace vantrel
