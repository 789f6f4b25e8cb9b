// The search for the gain that brings a rendering to its target loudness, on modelled chains:
// each maps the gain before the compressor (dB) to the output's integrated loudness (LUFS).
#include "GainSearch.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Chain = std::function<double(double gainDb)>;

// A programme at -30 LUFS through a chain that follows the gain decibel for decibel.
double linear(double gain) {
    return -30 + gain;
}

// The same through a compressor: 3:1 above -24 LUFS, and a limiter holding it under -12.
double compressed(double gain) {
    const double in = -30 + gain;
    return std::min(in < -24 ? in : -24 + (in + 24) / 3, -12.0);
}

struct Searched {
    double gain;
    bool heldBack;
    int measurements; // after the first, at 0 dB
};

Searched search(const Chain& chain, double target, double headroom, bool isLinear) {
    GainSearch search(target, chain(0), headroom, isLinear);
    int measurements = 0;
    while (const std::optional<double> gain = search.NextGain()) {
        search.Measured(chain(*gain));
        ++measurements;
    }
    return {search.Gain(), search.HeldBack(), measurements};
}

TEST(GainSearch, ReachesTheTargetThroughLinearAndCompressingChains) {
    const struct {
        const char* name;
        Chain chain;
        bool linear;
        double target;
    } cases[] = {
        {"linear, louder", linear, true, -16},
        {"linear, quieter", linear, true, -40},
        {"compressed, louder", compressed, false, -16},
        {"compressed, quieter", compressed, false, -35},
        {"compressed, far up its curve", compressed, false, -14},
    };
    for (const auto& c : cases) {
        const Searched found = search(c.chain, c.target, 40, c.linear);
        EXPECT_NEAR(c.chain(found.gain), c.target, GainSearch::ToleranceLu) << c.name;
        EXPECT_FALSE(found.heldBack) << c.name;
        if (c.linear)
            EXPECT_EQ(found.measurements, 0) << c.name << ": a linear chain needs no more runs";
        else
            EXPECT_LE(found.measurements, GainSearch::MaxMeasurements - 1) << c.name;
    }
}

TEST(GainSearch, HoldsTheGainAtTheHeadroomAndSaysSo) {
    for (const bool isLinear : {true, false}) {
        const Chain chain = isLinear ? Chain(linear) : Chain(compressed);
        const Searched found = search(chain, -16, 6, isLinear);
        EXPECT_DOUBLE_EQ(found.gain, 6) << isLinear;
        EXPECT_TRUE(found.heldBack) << isLinear;
    }
}

TEST(GainSearch, LeavesSilenceAndAProgrammeAtItsTargetAlone) {
    const Searched silence = search([](double) { return -HUGE_VAL; }, -16, 40, false);
    EXPECT_EQ(silence.gain, 0);
    EXPECT_EQ(silence.measurements, 0);
    EXPECT_FALSE(silence.heldBack);

    const Searched there = search(compressed, -30.05, 40, false);
    EXPECT_NEAR(there.gain, 0, 0.1);
    EXPECT_EQ(there.measurements, 0);
}

} // namespace
} // namespace vantrel
