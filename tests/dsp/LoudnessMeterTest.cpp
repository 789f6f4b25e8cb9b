// The programme measures of the loudness meter against the EBU's reference cases, and the meter
// of the main window leaving out what it does not need.
#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace vantrel {
namespace {

constexpr std::uint32_t Rate = 48000;

// A stereo sine of 1 kHz with `dbfs` in each channel, `seconds` long, added to `meter` in pieces
// of an odd length.
void addSine(LoudnessMeter& meter, double dbfs, std::uint32_t seconds) {
    constexpr std::uint32_t PieceFrames = 1777;
    const double amplitude = 32767 * std::pow(10.0, dbfs / 20);
    std::vector<std::int16_t> samples(2 * Rate);
    for (std::uint32_t i = 0; i < Rate; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / Rate)));
    for (std::uint32_t s = 0; s < seconds; ++s)
        for (std::uint32_t frame = 0; frame < Rate; frame += PieceFrames)
            meter.Add(samples.data() + 2 * frame, std::min(PieceFrames, Rate - frame));
}

double decibels(double amplitude) {
    return 20 * std::log10(amplitude);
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

// The momentary loudness covers the last 400 ms and the short-term loudness the last 3 s: 5 s at
// -20 dBFS, then 1 s at -30 dBFS, leave 2 s of the louder and 1 s of the quieter sine in the
// short-term window.
TEST(LoudnessMeter, MomentaryAndShortTermCoverTheirWindows) {
    LoudnessMeter meter(2, Rate, LiveLoudness);
    addSine(meter, -20, 5);
    EXPECT_NEAR(meter.Reading().momentary, -20.0, 0.1);
    addSine(meter, -30, 1);
    const LoudnessReading reading = meter.Reading();
    EXPECT_NEAR(reading.momentary, -30.0, 0.1);
    EXPECT_NEAR(reading.shortTerm, 10 * std::log10((2 * 1e-2 + 1e-3) / 3), 0.1);
}

// Sines whose crests fall between the samples: the true peak finds the crest (BS.1770's 4x
// oversampling, 2x from 96 kHz on), where the samples stay short of it. The interpolator's ripple
// lifts fs/4 by 0.1 dB, as libebur128's does.
TEST(LoudnessMeter, TruePeakFindsTheCrestsBetweenTheSamples) {
    const struct {
        std::uint32_t rate;
        double frequency; // Hz
        double phase;     // radians at the first sample
        double peak;      // dBFS of the crest
    } cases[] = {
        {48000, 6000, M_PI / 8, -6.0},   // the samples 0.69 dB short
        {44100, 5512.5, M_PI / 8, -3.0}, // the same at 44.1 kHz
        {48000, 3000, M_PI / 16, -0.5},  // the samples 0.17 dB short
        {48000, 12000, M_PI / 4, -6.0},  // fs/4 at 45 degrees: the samples 3 dB short
        {96000, 24000, M_PI / 4, -1.0},  // the same oversampled twice
    };
    for (const auto& c : cases) {
        std::vector<std::int16_t> samples(c.rate);
        double samplePeak = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(std::lround(
                32768 * std::pow(10.0, c.peak / 20) *
                std::sin(2 * M_PI * c.frequency * static_cast<double>(i) / c.rate + c.phase)));
            samplePeak = std::max(samplePeak, std::abs(samples[i] / 32768.0));
        }
        LoudnessMeter meter(1, c.rate, TruePeak);
        meter.Add(samples.data(), samples.size());
        const double truePeak = meter.Reading().truePeak;
        EXPECT_NEAR(truePeak, c.peak, 0.15) << c.frequency << " Hz";
        EXPECT_GT(truePeak, decibels(samplePeak) + 0.1) << c.frequency << " Hz";
    }
}

// The meter takes the momentary and short-term loudness from 100 ms blocks and the true peak from
// its own interpolator; on noise whose level jumps every 300 ms, with overs between the samples,
// it reads what libebur128 reads over the whole windows, at every block's end.
TEST(LoudnessMeter, LiveReadingsAgreeWithLibebur128) {
    const struct {
        std::uint32_t channels;
        std::uint32_t rate;
    } cases[] = {{2, 48000}, {2, 44100}, {1, 96000}, {5, 48000}};
    for (const auto& c : cases) {
        ebur128_state* reference = ebur128_init(
            c.channels, c.rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(reference, nullptr);
        LoudnessMeter meter(c.channels, c.rate, LiveLoudness);
        std::mt19937 random(c.rate + c.channels);
        std::uniform_real_distribution<double> level(-40, 0); // dBFS per step
        std::uniform_real_distribution<double> sample(-1, 1); // times the level
        const std::size_t blockFrames = c.rate / 10;
        std::vector<std::int16_t> block(blockFrames * c.channels);
        double amplitude = 0;
        for (std::size_t b = 0; b < 40; ++b) {
            if (b % 3 == 0)
                amplitude = 32767 * std::pow(10.0, level(random) / 20);
            for (auto& s : block)
                s = static_cast<std::int16_t>(std::lround(amplitude * sample(random)));
            ebur128_add_frames_short(reference, block.data(), blockFrames);
            for (std::size_t frame = 0; frame < blockFrames; frame += 997) {
                const std::size_t count = std::min<std::size_t>(997, blockFrames - frame);
                meter.Add(block.data() + frame * c.channels, count);
            }
            const LoudnessReading reading = meter.Reading();
            double momentary = 0, shortTerm = 0, truePeak = 0;
            ebur128_loudness_momentary(reference, &momentary);
            ebur128_loudness_shortterm(reference, &shortTerm);
            for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                double channelPeak = 0;
                ebur128_true_peak(reference, channel, &channelPeak);
                truePeak = std::max(truePeak, channelPeak);
            }
            ASSERT_NEAR(reading.momentary, momentary, 0.001) << c.rate << " Hz, block " << b;
            ASSERT_NEAR(reading.shortTerm, shortTerm, 0.001) << c.rate << " Hz, block " << b;
            ASSERT_NEAR(reading.truePeak, decibels(truePeak), 0.001)
                << c.rate << " Hz, block " << b;
        }
        ebur128_destroy(&reference);
    }
}

} // namespace
} // namespace vantrel
