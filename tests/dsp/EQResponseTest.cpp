#include "EQResponse.h"

#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vantrel {
namespace {

constexpr double Rate = 48000;
constexpr std::size_t Grid = std::size_t{1} << 20; // bins 0.05 Hz apart: fine even at 20 Hz

std::vector<EQResponseBand> layoutBands(const std::vector<double>& gains) {
    std::vector<EQResponseBand> bands;
    const auto& layout = spectrum::defaultEqualizerLayout();
    for (std::size_t i = 0; i < layout.size(); ++i)
        bands.push_back(
            {static_cast<double>(layout[i].lower), static_cast<double>(layout[i].upper), gains[i]});
    return bands;
}

double centreOf(std::size_t band) {
    const auto& layout = spectrum::defaultEqualizerLayout();
    return std::sqrt(static_cast<double>(layout[band].lower) * layout[band].upper);
}

std::vector<float> curveOf(const std::vector<EQResponseBand>& bands) {
    std::vector<float> curve(Grid / 2 + 1);
    RenderEQResponse(bands, Rate, Grid, curve);
    return curve;
}

std::size_t binOf(double hz) {
    return static_cast<std::size_t>(std::lround(hz * Grid / Rate));
}

TEST(EQResponseCurve, AllBandsAtOneGainGiveThatGainFromTheFirstCentreToTheLast) {
    for (const double gain : {-12.0, 0.0, 6.0, 12.0}) {
        const std::vector<float> curve = curveOf(layoutBands(std::vector<double>(31, gain)));
        for (std::size_t k = binOf(centreOf(0)) + 1; k < binOf(centreOf(30)); ++k)
            ASSERT_NEAR(curve[k], gain, 1e-4) << gain << " dB, bin " << k;
    }
}

// A band alone: its gain at its centre, half of it halfway to each neighbour (in octaves), and
// nothing from the neighbours' centres on; the outer bands fall away over one spacing.
TEST(EQResponseCurve, ABandAloneIsABellReachingFromOneNeighbourToTheOther) {
    for (const std::size_t band : {std::size_t{0}, std::size_t{10}, std::size_t{30}}) {
        std::vector<double> gains(31, 0.0);
        gains[band] = 12;
        const std::vector<float> curve = curveOf(layoutBands(gains));
        const double centre = centreOf(band);
        // An outer band mirrors its one neighbour.
        const double below = band > 0 ? centreOf(band - 1) : centre * centre / centreOf(1);
        const double above = band < 30 ? centreOf(band + 1) : centre * centre / centreOf(29);
        EXPECT_NEAR(*std::max_element(curve.begin(), curve.end()), 12, 0.01) << band;
        EXPECT_NEAR(curve[binOf(std::sqrt(centre * below))], 6, 0.2) << band;
        EXPECT_NEAR(curve[binOf(std::sqrt(centre * above))], 6, 0.2) << band;
        for (std::size_t k = 1; k < curve.size(); ++k) {
            const double hz = static_cast<double>(k) * Rate / Grid;
            if (hz <= below || hz >= above) {
                ASSERT_EQ(curve[k], 0.0f) << "band " << band << " at " << hz << " Hz";
            }
        }
    }
}

bool allZero(const std::vector<float>& curve) {
    return std::all_of(curve.begin(), curve.end(), [](float value) { return value == 0.0f; });
}

TEST(EQResponseCurve, EdgeCasesOfTheBandList) {
    EXPECT_TRUE(allZero(curveOf({})));
    EXPECT_TRUE(allZero(curveOf({{0, 1000, 12}, {-5, 100, 6}}))) << "bands with no place";
    // Of two bands with one centre the later counts.
    const std::vector<float> twice = curveOf({{900, 1100, 12}, {900, 1100, -6}, {1800, 2200, 0}});
    EXPECT_NEAR(twice[binOf(std::sqrt(900.0 * 1100))], -6, 0.01);
    // A band alone blends over its own width: half its gain at its edges, none an octave out.
    const std::vector<float> lone = curveOf({{1000, 2000, 12}});
    EXPECT_NEAR(lone[binOf(std::sqrt(2e6))], 12, 0.01);
    EXPECT_NEAR(lone[binOf(1000)], 6, 0.05);
    EXPECT_NEAR(lone[binOf(2000)], 6, 0.05);
    EXPECT_EQ(lone[binOf(700)], 0.0f);
    EXPECT_EQ(lone[binOf(2900)], 0.0f);
}

TEST(EQKernelDesign, KernelsLastAThirdOfASecondInWholeFilterBlocks) {
    struct Case {
        std::uint32_t rate;
        std::int32_t taps;
    };
    for (const Case c :
         {Case{22050, 7680}, Case{44100, 15360}, Case{48000, 16384}, Case{96000, 32768}}) {
        EQKernelDesigner designer(c.rate);
        EXPECT_EQ(designer.kernelLength(), c.taps) << c.rate;
        EXPECT_EQ(designer.design(layoutBands(std::vector<double>(31, 0.0))).size(),
                  static_cast<std::size_t>(c.taps));
    }
}

} // namespace
} // namespace vantrel
