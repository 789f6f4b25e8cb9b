// Minimum-phase FIR kernels from a magnitude response, by the real cepstrum: the log magnitude
// is transformed into its cepstrum, folded onto positive quefrencies (which makes it the
// cepstrum of the minimum-phase filter with that magnitude), transformed back and
// exponentiated. A minimum-phase kernel puts its energy as early as any kernel with that
// magnitude can, so it adds no delay of its own beyond what the response needs, where a
// linear-phase kernel long enough for the lowest bands would delay everything by half its
// length.
//
// Not thread-safe: one designer per thread; it holds all its memory from construction on.
#pragma once

#include "MMFFT.h"

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel {

class MinimumPhaseDesigner {
public:
    // A designer on a grid of 2^gridBits points (2 ... 30 bits). Throws std::bad_alloc.
    explicit MinimumPhaseDesigner(int gridBits);
    MinimumPhaseDesigner(const MinimumPhaseDesigner&) = delete;
    MinimumPhaseDesigner& operator=(const MinimumPhaseDesigner&) = delete;

    // Points of the grid: the response is given at gridPoints() / 2 + 1 frequencies, bin k at
    // k / gridPoints() of the sample rate, and the kernel has at most gridPoints() / 2 taps.
    std::size_t gridPoints() const { return points_; }

    // Writes the first taps.size() taps of the minimum-phase kernel whose magnitude is
    // `magnitudeDb` (dB, bins 0 ... gridPoints() / 2) into `taps`. The last sixteenth of the
    // taps fades out, so that cutting the kernel leaves no step. Throws std::invalid_argument
    // when the sizes do not fit the grid.
    void design(std::span<const float> magnitudeDb, std::span<float> taps);

private:
    std::size_t points_;
    RealFFTPlanPtr realPlan_;
    ComplexFFTPlanPtr complexPlan_;
    std::vector<float> cepstrum_; // gridPoints() singles
    std::vector<float> folded_;   // gridPoints() singles
    std::vector<float> spectrum_; // gridPoints() complex points
};

} // namespace vantrel
