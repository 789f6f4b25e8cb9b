/*
 * Tests for CompressorLimiter, which processes interleaved 16-bit samples in place. The tests
 * check that output never exceeds the ceiling in sample-peak and true-peak modes, that audio below
 * the threshold passes unchanged, and that gain recovers after limiting. They also check attack
 * and release timing, smooth control changes, a clean reset, the meter and the soft-knee curve.
 * Each test calls configure with a rate and channel count, then setSettings, then feeds blocks to
 * process, usually through run. Output is compared with the input delayed by latencyFrames, which
 * is why the first latency frames of output are expected to be zero.
 */
#include "CompressorLimiter.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vantrel::dspenh {
namespace {

using Samples = std::vector<std::int16_t>; // interleaved

constexpr double fullScale = 32768.0;

// Amplitude ratio from decibels: -6 dB gives about 0.501, -10 dB about 0.316 and -40 dB 0.01.
double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

// Rounds to the nearest step and then clamps, so any overshoot from full-scale signals or
// interpolation saturates instead of wrapping.
std::int16_t toSample(double value) {
    return static_cast<std::int16_t>(std::clamp(std::lround(value * fullScale), -32768L, 32767L));
}

// `seconds` of a signal given per frame, the same on every channel.
template <typename Signal>
Samples generate(std::uint32_t rate, int channels, double seconds, Signal signal) {
    // The frame count is truncated, so 0.1 s at 22050 Hz gives 2205 frames.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Samples samples(frames * static_cast<std::size_t>(channels));
    // Fills the interleaved layout frame by frame and channel by channel, so a stateful signal
    // such as noise is called in that order.
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (int c = 0; c < channels; ++c)
            samples[frame * channels + c] = toSample(signal(frame, c));
    return samples;
}

// The phase is in radians; at 0 dB the amplitude is 1.0, so peaks that land on a sample clamp to
// 32767.
Samples sine(std::uint32_t rate, int channels, double seconds, double hz, double db,
             double phase = 0.0) {
    const double amplitude = dbToGain(db);
    // The channel argument is ignored, so every channel carries the same sine.
    return generate(rate, channels, seconds, [&](std::size_t frame, int) {
        return amplitude * std::sin(2 * std::numbers::pi * hz * frame / rate + phase);
    });
}

// Runs `input` through `processor` in blocks of `blockFrames` frames.
Samples run(CompressorLimiter& processor, Samples input, std::int32_t blockFrames = 480) {
    // The channel count comes from the processor, so the input must have been generated for the
    // same count.
    const int channels = processor.channels();
    const auto frames = static_cast<std::int32_t>(input.size() / channels);
    // Works on the by-value copy; the last block may be shorter, e.g. 19200 frames in blocks of
    // 317 end with a block of 180.
    for (std::int32_t done = 0; done < frames; done += blockFrames)
        processor.process(input.data() + static_cast<std::ptrdiff_t>(done) * channels,
                          std::min(blockFrames, frames - done));
    // Returns the processed copy; the caller's input stays untouched for comparison.
    return input;
}

// --- The ceiling holds on a hostile corpus ---------------------------------------------

struct CorpusSignal {
    // Printed with a failing expectation.
    const char* name;
    // Plain function pointer, which the captureless lambdas of the corpus convert to.
    Samples (*make)(std::uint32_t rate, int channels);
};

// Signals that stress a limiter: sustained full scale, fast polarity flips, dense clipping, sudden
// onsets and inter-sample overshoot.
const CorpusSignal hostileCorpus[] = {
    {"full-scale square 50 Hz",
     [](std::uint32_t rate, int channels) {
         return generate(rate, channels, 0.4, [rate](std::size_t frame, int) {
             // Integer division flips the sign every rate/100 frames (480 at 48 kHz), a 10 ms half
             // period, hence 50 Hz.
             return (frame * 100 / rate) % 2 == 0 ? 1.0 : -1.0;
         });
     }},
    {"full-scale square 3 kHz, channels in opposition",
     [](std::uint32_t rate, int channels) {
         return generate(rate, channels, 0.3, [rate](std::size_t frame, int c) {
             // Flips every rate/6000 frames, 8 at 48 kHz, giving 3 kHz.
             const double s = (frame * 6000 / rate) % 2 == 0 ? 1.0 : -1.0;
             // Odd channels get the inverted wave, so stereo channels sit at opposite full scale.
             return c % 2 == 0 ? s : -s;
         });
     }},
    {"clipped noise",
     [](std::uint32_t rate, int channels) {
         // Fixed seed, so the corpus is identical on every run.
         std::mt19937 random(7);
         // With a standard deviation of 2, about 62 percent of draws exceed magnitude 1 and are
         // clipped to full scale.
         std::normal_distribution<double> noise(0.0, 2.0);
         // The generator is captured by reference and advances once per sample, so channels
         // receive different noise.
         return generate(rate, channels, 0.4,
                         [&](std::size_t, int) { return std::clamp(noise(random), -1.0, 1.0); });
     }},
    {"sine bursts out of silence",
     [](std::uint32_t rate, int channels) {
         return generate(rate, channels, 0.5, [rate](std::size_t frame, int) {
             // Alternates 50 ms halves and starts with silence, so each burst hits the limiter
             // unannounced.
             const bool on = (frame * 20 / rate) % 2 == 1;
             return on ? std::sin(2 * std::numbers::pi * 1234.5 * frame / rate) : 0.0;
         });
     }},
    {"inter-sample peaks at a quarter of the rate",
     [](std::uint32_t rate, int channels) {
         // Samples at full scale, the wave between them 3 dB above it.
         return generate(rate, channels, 0.3, [rate](std::size_t frame, int) {
             // At frame 0 the value is sqrt(2)·sin(pi/4) = 1.0, and the pattern runs +1, +1, -1,
             // -1, so every sample is at full scale while the continuous wave peaks at sqrt(2).
             return std::sqrt(2.0) * std::sin(2 * std::numbers::pi * (rate / 4.0) * frame / rate +
                                              std::numbers::pi / 4);
         });
     }},
};

// One combination of rate, channel count, peak mode, ceiling and make-up gain to run the whole
// corpus through.
struct CeilingCase {
    std::uint32_t rate;
    int channels;
    bool truePeak;
    float ceilingDb;
    float makeUpDb;
};

// Parameterised fixture over CeilingCase.
class CeilingTest : public ::testing::TestWithParam<CeilingCase> {};

// For each corpus signal, checks that the largest output magnitude stays at or below the ceiling
// in sample units.
TEST_P(CeilingTest, NoOutputSampleExceedsTheCeiling) {
    const CeilingCase& c = GetParam();
    Settings settings;
    settings.truePeak = c.truePeak;
    settings.ceilingDb = c.ceilingDb;
    settings.makeUpDb = c.makeUpDb;
    // Ceiling in sample units, e.g. -1 dB gives about 0.891 × 32768 ≈ 29204.
    const double limit = dbToGain(c.ceilingDb) * fullScale;
    for (const CorpusSignal& signal : hostileCorpus) {
        // A fresh processor per signal, so no gain state carries from one signal to the next.
        CompressorLimiter processor;
        processor.configure(c.rate, c.channels);
        processor.setSettings(settings);
        // A block size of 317 frames leaves a partial last block and block edges at varying
        // offsets.
        const Samples output = run(processor, signal.make(c.rate, c.channels), 317);
        // The int16 values are promoted to int before abs, so -32768 becomes 32768 without
        // overflow.
        const auto peak = std::abs(static_cast<int>(
            *std::max_element(output.begin(), output.end(), [](std::int16_t a, std::int16_t b) {
                return std::abs(a) < std::abs(b);
            })));
        EXPECT_LE(peak, limit) << signal.name;
        // Requires more than half the ceiling, so a processor that simply mutes would fail.
        EXPECT_GT(peak, 0.5 * limit) << signal.name << ": the signal still comes through";
    }
}

// The cases cover rates from 22050 to 96000 Hz, mono and stereo, both peak modes, ceilings from 0
// to -6 dB and make-up gain up to 18 dB.
INSTANTIATE_TEST_SUITE_P(RatesChannelsModes, CeilingTest,
                         ::testing::Values(CeilingCase{22050, 1, false, -1.0f, 0.0f},
                                           CeilingCase{22050, 2, true, -1.0f, 12.0f},
                                           CeilingCase{44100, 2, false, -0.1f, 0.0f},
                                           CeilingCase{48000, 2, false, -1.0f, 18.0f},
                                           CeilingCase{48000, 2, true, -1.0f, 0.0f},
                                           CeilingCase{48000, 1, true, -6.0f, 6.0f},
                                           CeilingCase{96000, 2, true, -1.0f, 12.0f},
                                           CeilingCase{96000, 1, false, 0.0f, 0.0f}),
                         [](const auto& info) {
                             // The index keeps test names unique even if two cases share rate,
                             // channels and mode.
                             const CeilingCase& c = info.param;
                             return std::to_string(c.rate) + "Hz" + std::to_string(c.channels) +
                                    "ch" + (c.truePeak ? "TruePeak" : "SamplePeak") + "Case" +
                                    std::to_string(info.index);
                         });

// The peak of the wave between the samples, from a long windowed-sinc 8x interpolation.
double truePeakOf(const Samples& samples, int channels) {
    // Eight interpolated points per sample interval.
    constexpr int factor = 8;
    // Uses 64 taps per interpolated point, 32 on each side.
    constexpr int halfSpan = 32;
    double peak = 0;
    const auto frames = static_cast<int>(samples.size() / channels);
    // Skips halfSpan frames at each end, so k stays within the buffer.
    for (int c = 0; c < channels; ++c)
        for (int frame = halfSpan; frame < frames - halfSpan; ++frame)
            for (int phase = 0; phase < factor; ++phase) {
                // Position between frame and frame + 1, in steps of 1/8.
                const double position = frame + static_cast<double>(phase) / factor;
                double value = 0;
                for (int k = frame - halfSpan + 1; k <= frame + halfSpan; ++k) {
                    // Distance from the tap to the interpolated point.
                    const double d = position - k;
                    const double sinc =
                        d == 0 ? 1 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
                    // Hann window reaching zero at a distance of 32, which tapers the truncated
                    // sinc.
                    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / halfSpan);
                    value += samples[k * channels + c] * sinc * window;
                }
                // The peak is in sample units, comparable with fullScale-based ceilings.
                peak = std::max(peak, std::abs(value));
            }
    return peak;
}

// A true-peak processor must keep the interpolated peak at or below the default ceiling across
// several sine frequencies.
TEST(TruePeak, KeepsThePeaksBetweenSamplesNearTheCeiling) {
    constexpr std::uint32_t rate = 48000;
    // Ceiling taken from default Settings.
    const double ceiling = dbToGain(Settings{}.ceilingDb) * fullScale;
    // Sines whose wave reaches 0 dBFS between samples that sit lower.
    for (const double share : {0.25, 0.17, 0.33, 0.4, 0.45}) {
        CompressorLimiter processor;
        processor.configure(rate, 1);
        // Designated initialiser: every other setting keeps its default.
        processor.setSettings({.truePeak = true});
        const Samples input = sine(rate, 1, 0.1, share * rate, 0.0, std::numbers::pi / 4);
        Samples output = run(processor, input);
        // Drops rate/50 frames (20 ms at 48 kHz), so the onset transient is not counted.
        output.erase(output.begin(), output.begin() + rate / 50); // the onset rings in any filter
        const double peak = truePeakOf(output, 1);
        // Peak expressed in dB relative to the ceiling.
        EXPECT_LE(20 * std::log10(peak / ceiling), 0.0) << share << " of the rate";
    }

    // Default settings; the quarter-rate sine's inter-sample peak is expected to pass more than 1
    // dB above the ceiling.
    CompressorLimiter samplePeak;
    samplePeak.configure(rate, 1);
    const Samples input = sine(rate, 1, 0.1, rate / 4.0, 0.0, std::numbers::pi / 4);
    // Here the onset is not trimmed, since only an overshoot is asserted.
    EXPECT_GT(truePeakOf(run(samplePeak, input), 1), dbToGain(1.0) * ceiling)
        << "without true-peak mode the inter-sample peak passes";
}

// --- Transparency below the threshold --------------------------------------------------

// Total harmonic distortion plus noise of a sine of known frequency: what remains after the
// least-squares fit of that sine (with offset), relative to the sine.
double thdPlusN(const Samples& samples, int channel, int channels, double hz, std::uint32_t rate) {
    // Accumulates the sums of the 3×3 least-squares system while caching the sine, cosine and
    // sample sequences for the residual pass.
    const std::size_t frames = samples.size() / channels;
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;
    std::vector<double> s(frames), cosine(frames), y(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double w = 2 * std::numbers::pi * hz * n / rate;
        // Comma operators: three assignments for one n.
        s[n] = std::sin(w), cosine[n] = std::cos(w), y[n] = samples[n * channels + channel];
        ss += s[n] * s[n], sc += s[n] * cosine[n], cc += cosine[n] * cosine[n];
        s1 += s[n], c1 += cosine[n], ys += y[n] * s[n], yc += y[n] * cosine[n], y1 += y[n];
    }
    // Normal equations of y ~ a sin + b cos + d, solved by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, static_cast<double>(frames)}};
    // Right-hand side: projections of the samples on sine, cosine and the constant.
    const double r[3] = {ys, yc, y1};
    // 3×3 determinant by cofactor expansion along the first row.
    const auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double solution[3];
    // Cramer's rule: replace column k with r and divide by the system determinant.
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = j == k ? r[i] : m[i][j];
        solution[k] = det(mk) / det(m);
    }
    // Residual energy against the energy of the fitted sine with its offset removed.
    double residual = 0, fitted = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double fit = solution[0] * s[n] + solution[1] * cosine[n] + solution[2];
        residual += (y[n] - fit) * (y[n] - fit);
        fitted += (fit - solution[2]) * (fit - solution[2]);
    }
    // Ratio of root-mean-square values; the tests require it under 1e-4, i.e. -80 dB.
    return std::sqrt(residual / fitted);
}

// Rate and channel count of a test stream.
struct StreamShape {
    std::uint32_t rate;
    int channels;
};

class BelowThresholdTest : public ::testing::TestWithParam<StreamShape> {};

// Below the threshold the output must be the input delayed by the look-ahead, sample for sample.
TEST_P(BelowThresholdTest, ASineComesOutUnchangedButForTheLookAheadDelay) {
    const auto [rate, channels] = GetParam();
    constexpr double hz = 997.0;
    Settings settings;
    // The -10 dB sine peaks 4 dB under this threshold.
    settings.thresholdDb = -6.0f;
    CompressorLimiter processor;
    processor.configure(rate, channels);
    processor.setSettings(settings);
    const std::int32_t latency = processor.latencyFrames();
    // Integer arithmetic: 240 frames at 48 kHz, 110 at 22050 Hz.
    EXPECT_LE(latency, static_cast<std::int32_t>(rate * 5 / 1000)) << "at most 5 ms look-ahead";

    const Samples input = sine(rate, channels, 0.5, hz, -10.0);
    const Samples output = run(processor, input);
    // Latency in interleaved samples rather than frames.
    const std::size_t delay = static_cast<std::size_t>(latency) * channels;
    // Bit-exact comparison of the input with the output shifted by the latency.
    ASSERT_TRUE(std::equal(input.begin(), input.end() - delay, output.begin() + delay));
    // The look-ahead starts empty, so the first latency frames come out as silence.
    EXPECT_TRUE(std::all_of(output.begin(), output.begin() + delay, [](auto s) { return s == 0; }));

    // Output with the leading silence removed, aligned with the input.
    const Samples settled(output.begin() + delay, output.end());
    for (int c = 0; c < channels; ++c)
        EXPECT_LT(thdPlusN(settled, c, channels, hz, rate), 1e-4) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, BelowThresholdTest,
                         ::testing::Values(StreamShape{22050, 1}, StreamShape{44100, 2},
                                           StreamShape{48000, 2}, StreamShape{96000, 1},
                                           StreamShape{96000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// Parameterised over the sample rate.
class RecoveryTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RecoveryTest, AfterALimitedPassageTheSignalComesBackUnchanged) {
    const std::uint32_t rate = GetParam();
    Settings settings;
    // A ratio of 1 gives no compression, so only the ceiling acts.
    settings.ratio = 1.0f; // the limiter alone
    CompressorLimiter processor;
    processor.configure(rate, 2);
    processor.setSettings(settings);
    // A full-scale burst the limiter takes down, then a sine just below the ceiling.
    const std::size_t burstFrames = rate / 5;
    // Full-scale burst, then a 0.7 sine (about -3.1 dB).
    const Samples input = generate(rate, 2, 2.0, [&](std::size_t frame, int) {
        return (frame < burstFrames ? 1.0 : 0.7) *
               std::sin(2 * std::numbers::pi * 997 * frame / rate);
    });
    const Samples output = run(processor, input);

    const std::size_t delay = static_cast<std::size_t>(processor.latencyFrames()) * 2;
    // In stereo, rate × 2 samples is one second of frames, leaving 0.8 s after the burst for the
    // release.
    const std::size_t secondSecond = static_cast<std::size_t>(rate) * 2;
    EXPECT_TRUE(std::equal(input.begin() + secondSecond, input.end() - delay,
                           output.begin() + secondSecond + delay))
        << "the release reaches unity gain";
    // The meter must read exactly zero once the gain has returned.
    EXPECT_EQ(processor.gainReductionDb(), 0.0f);
}

// Test names end in the rate, e.g. "44100Hz".
INSTANTIATE_TEST_SUITE_P(Rates, RecoveryTest, ::testing::Values(44100u, 96000u),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

// --- Attack and release -----------------------------------------------------------------

// Gain (dB) the processor applied to each frame of a constant input, with the latency removed.
std::vector<double> appliedGainDb(const Samples& input, const Samples& output, int latency) {
    // Output frame n + latency matches input frame n; mono is assumed, and the input must not be
    // zero.
    std::vector<double> gain;
    for (std::size_t n = 0; n + latency < output.size(); ++n)
        gain.push_back(20 * std::log10(static_cast<double>(output[n + latency]) / input[n]));
    return gain;
}

// Rate and the attack and release times under test, in milliseconds.
struct TimingCase {
    std::uint32_t rate;
    float attackMs;
    float releaseMs;
};

// Parameterised over TimingCase.
class TimingTest : public ::testing::TestWithParam<TimingCase> {};

// Measures how long the applied gain takes to cover 1 - 1/e of each change and compares that with
// the set times.
TEST_P(TimingTest, GainReductionFollowsTheSetAttackAndReleaseTimes) {
    const TimingCase& t = GetParam();
    Settings settings;
    // Hard knee, threshold -30 and ratio 4: an input at -10 dB is reduced by 20 × (1 - 1/4) = 15
    // dB.
    settings.thresholdDb = -30.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 0.0f;
    settings.attackMs = t.attackMs;
    settings.releaseMs = t.releaseMs;
    // A 0 dB ceiling keeps the limiter out of a -10 dB signal.
    settings.ceilingDb = 0.0f;
    CompressorLimiter processor;
    processor.configure(t.rate, 1);
    processor.setSettings(settings);

    // A constant level 20 dB above the threshold (15 dB of reduction at 4:1), then 10 dB below.
    const auto stepAt = static_cast<std::size_t>(t.rate / 10);
    // Ten attack times at the loud level, e.g. 10 ms at 48 kHz gives dropAt = 4800 + 4800 = 9600.
    const auto dropAt = stepAt + static_cast<std::size_t>(t.attackMs * 10 * t.rate / 1000);
    // Six release times follow, e.g. 150 ms gives 43200 more frames.
    const auto end = dropAt + static_cast<std::size_t>(t.releaseMs * 6 * t.rate / 1000);
    // The duration is derived from the frame count, so generate yields about end frames.
    const Samples input = generate(t.rate, 1, static_cast<double>(end) / t.rate, [&](auto n, int) {
        return n >= stepAt && n < dropAt ? dbToGain(-10) : dbToGain(-40);
    });
    const std::vector<double> gain =
        appliedGainDb(input, run(processor, input), processor.latencyFrames());
    // The expected static reduction, in dB.
    constexpr double reduction = 15.0;

    // Time constants: 1 - 1/e of the change is done after one of them.
    const auto firstFrameFrom = [&](std::size_t from, auto reached) {
        for (std::size_t n = from; n < gain.size(); ++n)
            if (reached(gain[n]))
                return n - from;
        return gain.size();
    };
    // Attack time: frames until the reduction reaches 15 × 0.632 ≈ 9.48 dB.
    const double attackFrames = static_cast<double>(
        firstFrameFrom(stepAt, [&](double g) { return -g >= reduction * (1 - std::exp(-1.0)); }));
    // Reduction on the last loud frame, from which the release starts.
    const double startOfRelease = -gain[dropAt - 1];
    // Release time: frames until the reduction falls to 36.8 percent of its start, e.g. 15 → 5.52
    // dB.
    const double releaseFrames = static_cast<double>(
        firstFrameFrom(dropAt, [&](double g) { return -g <= startOfRelease * std::exp(-1.0); }));
    // Both times must match within 10 percent.
    EXPECT_NEAR(attackFrames / t.rate * 1000, t.attackMs, 0.1 * t.attackMs);
    EXPECT_NEAR(releaseFrames / t.rate * 1000, t.releaseMs, 0.1 * t.releaseMs);
    EXPECT_NEAR(startOfRelease, reduction, 0.1) << "the reduction settles at the static curve";
}

INSTANTIATE_TEST_SUITE_P(
    Times, TimingTest,
    ::testing::Values(TimingCase{22050, 2.0f, 50.0f}, TimingCase{48000, 10.0f, 150.0f},
                      TimingCase{48000, 1.0f, 1000.0f}, TimingCase{96000, 50.0f, 300.0f}),
    [](const auto& info) {
        return std::to_string(info.param.rate) + "HzCase" + std::to_string(info.index);
    });

// --- Smooth changes and a clean restart ----------------------------------------------------

struct ChangeCase {
    // Label used for the test name and for printing.
    const char* name;
    double levelDb; // of the constant input
    // Settings for the first 0.3 s.
    Settings before;
    // Settings applied from the block boundary onward.
    Settings after;
};
// Keeps the test listing readable: the case's name instead of its bytes.
void PrintTo(const ChangeCase& change, std::ostream* out) {
    *out << change.name;
}

// Parameterised over ChangeCase.
class ControlChangeTest : public ::testing::TestWithParam<ChangeCase> {};

// A settings change between two blocks must move the gain noticeably, yet by under 0.05 dB per
// frame.
TEST_P(ControlChangeTest, MovesTheGainWithoutSteps) {
    constexpr std::uint32_t rate = 48000;
    // 14400 frames, 0.3 s.
    constexpr std::int32_t framesPerHalf = rate * 3 / 10;
    const ChangeCase& c = GetParam();
    CompressorLimiter processor;
    processor.configure(rate, 2);
    processor.setSettings(c.before);
    const Samples input =
        generate(rate, 2, 0.6, [&](std::size_t, int) { return dbToGain(c.levelDb); });
    // Processed in place; input stays as the reference.
    Samples output = input;
    processor.process(output.data(), framesPerHalf);
    // The change lands exactly at the boundary between the two process calls.
    processor.setSettings(c.after);
    // The second half starts 2 × framesPerHalf samples in, since the stream is stereo.
    processor.process(output.data() + 2 * framesPerHalf, framesPerHalf);

    const int latency = processor.latencyFrames();
    std::vector<double> gain; // dB, left channel, latency removed
    // Left channel only: every second sample.
    for (std::int32_t n = 0; n + latency < 2 * framesPerHalf; ++n)
        gain.push_back(20 *
                       std::log10(static_cast<double>(output[2 * (n + latency)]) / input[2 * n]));
    double largestStep = 0;
    // Skips the first 100 ms, where the initial attack may still move the gain quickly.
    for (std::size_t n = rate / 10; n + 1 < gain.size(); ++n)
        largestStep = std::max(largestStep, std::abs(gain[n + 1] - gain[n]));
    // Compares the last frame processed under the old settings with the end of the stream.
    EXPECT_GT(std::abs(gain.back() - gain[framesPerHalf - latency - 1]), 3.0)
        << "the change took effect";
    // E.g. a 12 dB move must spread over at least 240 frames, 5 ms at 48 kHz.
    EXPECT_LT(largestStep, 0.05) << "dB from one frame to the next";
}

// Each input level is chosen so that the new setting changes the gain: make-up on a quiet signal,
// threshold and ratio on louder ones, and ceiling moves at -2 dB with compression off.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlChangeTest,
    ::testing::Values(
        ChangeCase{"MakeUp", -20.0, {}, {.makeUpDb = 12.0f}},
        ChangeCase{"Threshold", -12.0, {}, {.thresholdDb = -40.0f}},
        ChangeCase{"Ratio", -6.0, {}, {.ratio = 20.0f}},
        ChangeCase{"CeilingDown", -2.0, {.ratio = 1.0f}, {.ratio = 1.0f, .ceilingDb = -9.0f}},
        ChangeCase{"CeilingUp",
                   -2.0,
                   {.ratio = 1.0f, .ceilingDb = -9.0f},
                   {.ratio = 1.0f, .ceilingDb = 0.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// After reset, the output must match that of a freshly configured processor.
TEST(Restart, AResetLeavesNothingOfTheFormerSignal) {
    constexpr std::uint32_t rate = 44100;
    Settings settings;
    settings.thresholdDb = -6.0f;
    CompressorLimiter processor;
    processor.configure(rate, 2);
    processor.setSettings(settings);
    // A 0 dB sine leaves reduction in progress and the look-ahead full.
    run(processor, sine(rate, 2, 0.3, 440.0, 0.0)); // loud: reduction, and a full look-ahead
    processor.reset();

    // A -12 dB sine, below the -6 dB threshold, so a clean processor passes it unchanged.
    const Samples quiet = sine(rate, 2, 0.2, 440.0, -12.0);
    const Samples output = run(processor, quiet);
    const std::size_t delay = static_cast<std::size_t>(processor.latencyFrames()) * 2;
    // Leading silence shows the look-ahead was emptied by reset.
    EXPECT_TRUE(std::all_of(output.begin(), output.begin() + delay, [](auto s) { return s == 0; }));
    EXPECT_TRUE(std::equal(quiet.begin(), quiet.end() - delay, output.begin() + delay));
    // No leftover reduction reaches the meter.
    EXPECT_EQ(processor.gainReductionDb(), 0.0f);
}

// A steady -10 dB input above a hard-knee -30 dB threshold at 4:1 must read 15 dB.
TEST(Meter, ReportsTheGainReductionOfTheLastBlock) {
    constexpr std::uint32_t rate = 48000;
    Settings settings;
    settings.thresholdDb = -30.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 0.0f;
    CompressorLimiter processor;
    processor.configure(rate, 2);
    processor.setSettings(settings);
    // Half a second of constant level with default attack and release.
    run(processor, generate(rate, 2, 0.5, [](std::size_t, int) { return dbToGain(-10); }));
    EXPECT_NEAR(processor.gainReductionDb(), 15.0, 0.1);
}

// A level just inside a soft knee must yield the knee's small quadratic reduction despite a 500 ms
// attack.
TEST(Knee, TheSmallestReductionsFollowTheCurveEvenWithASlowAttack) {
    const Settings settings{.thresholdDb = -30.0f,
                            .ratio = 3.0f,
                            .kneeDb = 24.0f,
                            .attackMs = 500.0f,
                            .ceilingDb = 0.0f};
    CompressorLimiter processor;
    processor.configure(48000, 1);
    processor.setSettings(settings);
    // A constant level low in the knee, for eight attack times.
    const Samples input = generate(48000, 1, 4.0, [](std::size_t, int) { return dbToGain(-39); });
    run(processor, input);

    // Level measured from the rounded sample (368), about -38.99 dB rather than exactly -39.
    const double levelDb = 20 * std::log10(input.front() / fullScale);
    // Depth into the knee: -39 + 30 + 12 = 3 dB.
    const double into = levelDb - settings.thresholdDb + settings.kneeDb / 2;
    // Quadratic knee: (2/3) × 3² / 48 ≈ 0.125 dB.
    const double curve = (1 - 1 / settings.ratio) * into * into / (2 * settings.kneeDb);
    // The tolerance is 1 percent of the curve, about ±0.00125 dB.
    EXPECT_NEAR(processor.gainReductionDb(), curve, 0.01 * curve);
}

} // namespace
} // namespace vantrel::dspenh
