// The graphic equalizer's response: the curve its bands ask for and the kernel that realises it.
//
// Each band is a bell around its centre, the geometric mean of its edges, and the bells' widths
// follow the spacing of the bands: between two neighbouring centres the curve passes from one
// band's gain to the other's along a raised cosine over log frequency. Neighbouring bells thus
// add up to one: every band at g gives g from the first centre to the last, and a band alone at
// g gives g at its centre and 0 dB from its neighbours' centres on. Beyond the outer centres the
// curve returns to 0 dB over one spacing. (The stored band edges are narrower than the spacing;
// a curve that held each band's gain between its edges only would leave 0 dB gaps between the
// bands.)
//
// The kernel is the minimum-phase FIR of that curve, long enough to realise a bell of the
// lowest band, 20 Hz, within a fraction of a dB.
#pragma once

#include "MinimumPhase.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

struct EQResponseBand {
    double lowerHz; // band edges; a band with an edge at or below 0 Hz has no place on the curve
    double upperHz;
    double gainDb;
};

// Fills binsDb[k] with the curve (dB) at k * rate / gridPoints Hz. Of bands with the same
// centre, the last one counts. No bands: 0 dB everywhere.
void RenderEQResponse(std::span<const EQResponseBand> bands, double rate, std::size_t gridPoints,
                      std::span<float> binsDb);

// Designs equalizer kernels for one sample rate; holds all its memory from construction on.
// Not thread-safe: the main thread designs.
class EQKernelDesigner {
public:
    // Throws std::bad_alloc.
    explicit EQKernelDesigner(std::uint32_t rate);

    // Taps of every kernel at this rate: about a third of a second, in whole partitions of the
    // FFT filter.
    std::int32_t kernelLength() const { return static_cast<std::int32_t>(taps_.size()); }

    // The kernel for `bands`; valid until the next call.
    std::span<const float> design(std::span<const EQResponseBand> bands);

private:
    double rate_;
    std::vector<float> taps_;
    MinimumPhaseDesigner designer_;
    std::vector<float> curve_; // dB per bin of the designer's grid
};

} // namespace vantrel
