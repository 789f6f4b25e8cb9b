#include "MinimumPhase.h"

#include "Spectrum.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace vantrel {
namespace {

constexpr int GridBits = 12;
constexpr std::size_t Grid = std::size_t{1} << GridBits;

// A smooth response over the grid's bins: a broad bump of `peakDb` around a quarter of the
// sample rate and a dip of half that near the bottom.
std::vector<float> smoothCurve(double peakDb) {
    std::vector<float> curve(Grid / 2 + 1);
    for (std::size_t k = 0; k < curve.size(); ++k) {
        const double x = static_cast<double>(k) / static_cast<double>(Grid);
        curve[k] = static_cast<float>(peakDb * std::exp(-std::pow((x - 0.25) / 0.05, 2)) -
                                      peakDb / 2 * std::exp(-std::pow((x - 0.02) / 0.01, 2)));
    }
    return curve;
}

// The kernel's response (dB) at bin k of the grid.
double responseDb(const std::vector<float>& taps, std::size_t k) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < taps.size(); ++n)
        sum += static_cast<double>(taps[n]) *
               std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * n) / Grid);
    return 20 * std::log10(std::abs(sum));
}

TEST(MinimumPhaseDesign, AConstantMagnitudeGivesASingleTap) {
    MinimumPhaseDesigner designer(GridBits);
    for (const float gainDb : {0.0f, 6.0f, -12.0f}) {
        std::vector<float> taps(Grid / 2);
        designer.design(std::vector<float>(Grid / 2 + 1, gainDb), taps);
        EXPECT_NEAR(taps[0], std::pow(10.0, gainDb / 20.0), 1e-5) << gainDb;
        for (std::size_t n = 1; n < taps.size(); ++n)
            ASSERT_NEAR(taps[n], 0.0, 1e-5) << gainDb << " dB, tap " << n;
    }
}

TEST(MinimumPhaseDesign, TheKernelHasTheRequestedMagnitude) {
    MinimumPhaseDesigner designer(GridBits);
    const std::vector<float> curve = smoothCurve(12);
    std::vector<float> taps(Grid / 2);
    designer.design(curve, taps);
    for (std::size_t k = 0; k <= Grid / 2; k += 37)
        EXPECT_NEAR(responseDb(taps, k), curve[k], 0.05) << "bin " << k;
}

// The defining property: of all causal kernels with one magnitude, the minimum-phase kernel
// gathers its energy fastest. The linear-phase kernel of the same magnitude (its centre at the
// middle of the kernel) is one of the others.
TEST(MinimumPhaseDesign, GathersItsEnergyAheadOfTheLinearPhaseKernel) {
    MinimumPhaseDesigner designer(GridBits);
    const std::vector<float> curve = smoothCurve(12);
    std::vector<float> minimum(Grid / 2);
    designer.design(curve, minimum);

    std::vector<std::complex<double>> spectrum(Grid);
    for (std::size_t k = 0; k < Grid; ++k) {
        const std::size_t bin = k <= Grid / 2 ? k : Grid - k;
        const double magnitude = std::pow(10.0, curve[bin] / 20.0);
        // A real, even spectrum transforms the same either way; the alternating sign moves
        // the kernel's centre from tap 0 to tap Grid / 2.
        spectrum[k] = k % 2 == 0 ? magnitude : -magnitude;
    }
    spectrum::fft(spectrum);
    double minimumEnergy = 0, linearEnergy = 0;
    for (std::size_t n = 0; n < Grid / 2; ++n) {
        minimumEnergy += static_cast<double>(minimum[n]) * minimum[n];
        // Centred at tap Grid / 4, the middle of the minimum-phase kernel's taps.
        linearEnergy += std::norm(spectrum[n + Grid / 4] / static_cast<double>(Grid));
        ASSERT_GE(minimumEnergy, linearEnergy * (1 - 1e-4)) << "tap " << n;
    }
}

TEST(MinimumPhaseDesign, RefusesSizesThatDoNotFitTheGrid) {
    EXPECT_THROW(MinimumPhaseDesigner(1), std::invalid_argument);
    MinimumPhaseDesigner designer(GridBits);
    std::vector<float> taps(Grid / 2);
    EXPECT_THROW(designer.design(std::vector<float>(Grid / 2), taps), std::invalid_argument);
    std::vector<float> tooMany(Grid / 2 + 1);
    EXPECT_THROW(designer.design(std::vector<float>(Grid / 2 + 1), tooMany), std::invalid_argument);
}

} // namespace
} // namespace vantrel
