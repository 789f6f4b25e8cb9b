#include "EQResponse.h"

#include "MMFFTFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vantrel {

namespace {

// Long enough that the bell of a band at 20 Hz, a third of an octave wide, comes within 0.3 dB
// of its gain at its centre; the cost of the filter grows with the length.
constexpr double KernelSeconds = 0.34;
// A band that has no neighbour blends over the width between its edges, or over a third of an
// octave (the spacing of a third-octave equalizer) when its edges coincide.
constexpr double LoneBandOctaves = 1.0 / 3.0;

// A band's centre (log2 of Hz) and gain.
struct Anchor {
    double octave;
    double gainDb;
};

// The bands' anchors, sorted by centre, one per centre (the last band of equal centres wins).
std::vector<Anchor> anchorsOf(std::span<const EQResponseBand> bands) {
    std::vector<Anchor> anchors;
    for (const EQResponseBand& band : bands)
        if (band.lowerHz > 0 && band.upperHz > 0)
            anchors.push_back(
                {(std::log2(band.lowerHz) + std::log2(band.upperHz)) / 2, band.gainDb});
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const Anchor& a, const Anchor& b) { return a.octave < b.octave; });
    std::vector<Anchor> unique;
    for (const Anchor& anchor : anchors) {
        if (!unique.empty() && unique.back().octave == anchor.octave)
            unique.back() = anchor;
        else
            unique.push_back(anchor);
    }
    return unique;
}

double loneBandOctaves(std::span<const EQResponseBand> bands) {
    for (const EQResponseBand& band : bands)
        if (band.lowerHz > 0 && band.upperHz > 0 && band.lowerHz != band.upperHz)
            return std::abs(std::log2(band.upperHz / band.lowerHz));
    return LoneBandOctaves;
}

// The weight of the nearer anchor at `t` (0 ... 1) of the way to the farther one.
double nearWeight(double t) {
    const double c = std::cos(std::numbers::pi / 2 * t);
    return c * c;
}

// A skirt: `gainDb` at distance 0, falling to 0 dB at distance `width` (octaves).
double skirt(double gainDb, double distance, double width) {
    return distance >= width ? 0.0 : gainDb * nearWeight(distance / width);
}

std::int32_t kernelTaps(std::uint32_t rate) {
    const auto partitions =
        static_cast<std::int32_t>(std::ceil(rate * KernelSeconds / FFTFilterBlockFrames));
    return std::max(partitions, 1) * FFTFilterBlockFrames;
}

// The design grid: at least twice the kernel, so the cepstrum of the curve does not alias.
int gridBits(std::int32_t taps) {
    return std::bit_width(std::bit_ceil(static_cast<std::uint32_t>(2 * taps))) - 1;
}

} // namespace

void RenderEQResponse(std::span<const EQResponseBand> bands, double rate, std::size_t gridPoints,
                      std::span<float> binsDb) {
    const std::vector<Anchor> anchors = anchorsOf(bands);
    std::fill(binsDb.begin(), binsDb.end(), 0.0f);
    if (anchors.empty())
        return;
    const Anchor& first = anchors.front();
    const Anchor& last = anchors.back();
    const double lowWidth =
        anchors.size() > 1 ? anchors[1].octave - first.octave : loneBandOctaves(bands);
    const double highWidth =
        anchors.size() > 1 ? last.octave - anchors[anchors.size() - 2].octave : lowWidth;
    std::size_t segment = 0; // anchors[segment] is the last anchor at or below the bin
    for (std::size_t k = 1; k < binsDb.size(); ++k) {
        const double octave =
            std::log2(static_cast<double>(k) * rate / static_cast<double>(gridPoints));
        double gain = 0;
        if (octave <= first.octave) {
            gain = skirt(first.gainDb, first.octave - octave, lowWidth);
        } else if (octave >= last.octave) {
            gain = skirt(last.gainDb, octave - last.octave, highWidth);
        } else {
            while (anchors[segment + 1].octave <= octave)
                ++segment;
            const Anchor& below = anchors[segment];
            const Anchor& above = anchors[segment + 1];
            const double w = nearWeight((octave - below.octave) / (above.octave - below.octave));
            gain = w * below.gainDb + (1 - w) * above.gainDb;
        }
        binsDb[k] = static_cast<float>(gain);
    }
}

EQKernelDesigner::EQKernelDesigner(std::uint32_t rate)
    : rate_(rate), taps_(static_cast<std::size_t>(kernelTaps(rate))),
      designer_(gridBits(kernelLength())), curve_(designer_.gridPoints() / 2 + 1) {}

std::span<const float> EQKernelDesigner::design(std::span<const EQResponseBand> bands) {
    RenderEQResponse(bands, rate_, designer_.gridPoints(), curve_);
    designer_.design(curve_, taps_);
    return taps_;
}

} // namespace vantrel
