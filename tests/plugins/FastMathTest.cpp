#include "FastMath.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vantrel::dspenh {
namespace {

// About one float rounding: far below a 16-bit step (3e-5 of full scale).
constexpr double tolerance = 2e-7;

TEST(FastMath, Exp2IsAccurateOverTheGainRange) {
    double worst = 0;
    for (double y = -30; y <= 30; y += 1.0 / 4096) {
        const auto value = static_cast<float>(y);
        worst = std::max(worst, std::abs(fastExp2(value) / std::exp2(double{value}) - 1));
    }
    EXPECT_LT(worst, tolerance) << "relative error";
    EXPECT_EQ(fastExp2(0.0f), 1.0f) << "unity gain stays bit-transparent";
}

TEST(FastMath, Log2IsAccurateOverTheLevelRange) {
    double worst = 0; // relative to the magnitude, at least 1
    for (double x = 1e-9; x <= 4; x *= 1.0001) {
        const auto value = static_cast<float>(x);
        const double exact = std::log2(double{value});
        worst = std::max(worst, std::abs(fastLog2(value) - exact) / std::max(1.0, std::abs(exact)));
    }
    EXPECT_LT(worst, tolerance);
    for (const float power : {1.0f / 32768, 0.25f, 1.0f, 2.0f})
        EXPECT_EQ(fastLog2(power), std::log2(power)) << power;
}

} // namespace
} // namespace vantrel::dspenh
