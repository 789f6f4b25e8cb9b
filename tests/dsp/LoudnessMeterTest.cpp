// The programme measures of the loudness meter against the EBU's reference cases, and the meter
// of the main window leaving out what it does not need.
#include "LoudnessMeter.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace vantrel {
namespace {

constexpr std::uint32_t Rate = 48000;

// A stereo sine of 1 kHz with `dbfs` in each channel, `seconds` long, added to `meter`.
void addSine(LoudnessMeter& meter, double dbfs, std::uint32_t seconds) {
    const double amplitude = 32767 * std::pow(10.0, dbfs / 20);
    std::vector<std::int16_t> samples(2 * Rate);
    for (std::uint32_t i = 0; i < Rate; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / Rate)));
    for (std::uint32_t s = 0; s < seconds; ++s)
        meter.Add(samples.data(), Rate);
}

// EBU Tech 3341 case 1 (-23 dBFS reads -23 LUFS) and Tech 3342 case 1 (20 s at -20 dBFS, then
// 20 s at -30 dBFS: a range of 10 LU).
TEST(LoudnessMeter, ProgrammeMeasuresMatchTheEbuReferenceCases) {
    LoudnessMeter steady(2, Rate, ProgrammeLoudness);
    addSine(steady, -23, 20);
    const LoudnessReading reading = steady.Reading();
    EXPECT_NEAR(reading.integrated, -23.0, 0.1);
    EXPECT_NEAR(reading.range, 0.0, 0.1);
    EXPECT_NEAR(reading.truePeak, -23.0, 0.2);

    LoudnessMeter stepped(2, Rate, ProgrammeLoudness);
    addSine(stepped, -20, 20);
    addSine(stepped, -30, 20);
    EXPECT_NEAR(stepped.Reading().range, 10.0, 1.0);
}

TEST(LoudnessMeter, MeasuresNotAskedForStayUnmeasured) {
    LoudnessMeter live(2, Rate, LiveLoudness);
    addSine(live, -23, 4);
    const LoudnessReading reading = live.Reading();
    EXPECT_NEAR(reading.shortTerm, -23.0, 0.1);
    EXPECT_FALSE(std::isfinite(reading.integrated));
    EXPECT_EQ(reading.range, 0.0);

    LoudnessMeter integratedOnly(2, Rate, IntegratedLoudness);
    addSine(integratedOnly, -23, 4);
    EXPECT_NEAR(integratedOnly.Reading().integrated, -23.0, 0.1);
    EXPECT_FALSE(std::isfinite(integratedOnly.Reading().truePeak));
}

} // namespace
} // namespace vantrel
