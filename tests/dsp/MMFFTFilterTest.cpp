#include "MMFFTFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace vantrel {
namespace {

using Samples = std::vector<std::int16_t>;

TWaveFormatEx pcm16(int channels, std::uint32_t rate) {
    TWaveFormatEx format{};
    BuildPCMFormat(format, 16, channels, rate);
    return format;
}

// The filter's latencies: a whole block, and shorter ones through a front stage.
constexpr std::int32_t latencies[] = {FFTFilterLatencyFrames, 64, FFTFilterMinLatencyFrames};

FFTFilterPtr makeFilter(int channels, std::uint32_t rate, std::int32_t kernelLength,
                        std::int32_t latency = FFTFilterLatencyFrames) {
    const TWaveFormatEx format = pcm16(channels, rate);
    FFTFilterPtr filter(CreateFFTFilter(&format, kernelLength, latency));
    EXPECT_NE(filter, nullptr);
    return filter;
}

// Runs `input` (interleaved frames of `channels`) through the filter in calls of the given
// numbers of frames, repeating the list until the input is used up. Collects whether each call
// reported clipping.
Samples runInCalls(TFFTFilter* filter, int channels, const Samples& input,
                   const std::vector<int>& callFrames, TMMChannel channel = chBoth,
                   std::vector<bool>* clipReports = nullptr) {
    Samples output = input;
    const auto width = static_cast<std::size_t>(channels);
    std::size_t frame = 0;
    for (std::size_t call = 0; frame * width < output.size(); ++call) {
        const std::size_t frames =
            std::min<std::size_t>(static_cast<std::size_t>(callFrames[call % callFrames.size()]),
                                  output.size() / width - frame);
        const bool clipped = ProcessFFTFilter(filter, channel, output.data() + frame * width,
                                              static_cast<std::int32_t>(frames * width * 2));
        if (clipReports != nullptr)
            clipReports->push_back(clipped);
        frame += frames;
    }
    return output;
}

Samples noise(std::size_t count, int amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> uniform(-amplitude, amplitude);
    Samples samples(count);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(uniform(generator));
    return samples;
}

// A kernel shaped like an equalizer's: a broadband start that dies away within a few hundred
// taps, then only slow ringing (sines of 37, 110 and 330 Hz under a smooth envelope), the kind
// of tail the filter convolves at a reduced rate.
std::vector<float> equalizerLikeKernel(std::size_t taps, double rate) {
    std::mt19937 generator(5);
    std::normal_distribution<double> white(0.0, 0.3);
    std::vector<float> kernel(taps);
    for (std::size_t n = 0; n < taps; ++n) {
        const double t = static_cast<double>(n);
        const double envelope = std::sin(std::numbers::pi * t / static_cast<double>(taps));
        double ringing = 0;
        for (const double frequency : {37.0, 110.0, 330.0})
            ringing += std::sin(2 * std::numbers::pi * frequency * t / rate + frequency);
        kernel[n] = static_cast<float>(white(generator) * std::exp(-t / 40) +
                                       0.004 * envelope * envelope * ringing);
    }
    kernel[0] += 1.0f;
    return kernel;
}

TEST(FFTFilterCreation, RefusesFormatsItCannotFilterAndEmptyKernels) {
    const TWaveFormatEx eightBit = [] {
        TWaveFormatEx format{};
        BuildPCMFormat(format, 8, 2, 44100);
        return format;
    }();
    const TWaveFormatEx quad = pcm16(4, 44100);
    const TWaveFormatEx noRate = pcm16(2, 0);
    const TWaveFormatEx stereo = pcm16(2, 44100);
    EXPECT_THROW(CreateFFTFilter(nullptr, 512), std::invalid_argument);
    EXPECT_THROW(CreateFFTFilter(&noRate, 512), std::invalid_argument);
    EXPECT_THROW(CreateFFTFilter(&eightBit, 512), std::invalid_argument);
    EXPECT_THROW(CreateFFTFilter(&quad, 512), std::invalid_argument);
    EXPECT_EQ(CreateFFTFilter(&stereo, 0), nullptr);

    for (const std::int32_t latency : {0, 16, 100, 1024})
        EXPECT_THROW(CreateFFTFilter(&stereo, 512, latency), std::invalid_argument) << latency;

    const FFTFilterPtr filter = makeFilter(2, 44100, 3000);
    EXPECT_EQ(FFTFilterKernelLength(filter.get()), 3000);
    EXPECT_EQ(FFTFilterLatency(filter.get()), FFTFilterLatencyFrames);
    EXPECT_EQ(FFTFilterLatency(makeFilter(2, 44100, 3000, 64).get()), 64);
    const std::vector<float> tooLong(3001, 0.0f);
    EXPECT_THROW(SetFFTFilterKernel(filter.get(), tooLong.data(), 3001), std::invalid_argument);
}

// A new filter's kernel is a unit impulse: the stream comes out whole, its latency late, however
// the calls cut it.
TEST(FFTFilterStreaming, UnitKernelPassesTheStreamItsLatencyLateBitExact) {
    const std::size_t frames = 6000;
    for (const std::int32_t latency : latencies) {
        for (const int channels : {1, 2}) {
            const Samples input = noise(frames * static_cast<std::size_t>(channels), 32768, 11);
            Samples expected(static_cast<std::size_t>(latency * channels), 0);
            expected.insert(expected.end(), input.begin(),
                            input.end() - static_cast<std::ptrdiff_t>(expected.size()));
            for (const std::vector<int>& calls :
                 {std::vector<int>{512}, std::vector<int>{64}, std::vector<int>{1, 777, 300, 5},
                  std::vector<int>{4096}}) {
                const FFTFilterPtr filter = makeFilter(channels, 44100, 16384, latency);
                EXPECT_EQ(runInCalls(filter.get(), channels, input, calls), expected)
                    << "latency " << latency << ", " << channels
                    << " channels, calls starting with " << calls.front();
            }
        }
    }
}

// Against the convolution computed directly in double precision: within the rounding of the
// output, for kernels that end before the reduced-rate tail takes over and for long ones, at
// every rate the equalizer runs at, in calls that are not whole blocks, at a block's latency and
// through a front stage.
TEST(FFTFilterStreaming, EqualsTheDirectConvolutionWithinRounding) {
    struct Case {
        std::uint32_t rate;
        int channels;
        std::size_t taps;
        int callFrames;
        std::int32_t latency;
    };
    for (const Case c :
         {Case{48000, 2, 16384, 700, FFTFilterLatencyFrames}, Case{48000, 2, 16384, 100, 64},
          Case{44100, 1, 15360, 333, 64}, Case{44100, 1, 15360, 333, FFTFilterLatencyFrames},
          Case{96000, 2, 32768, 4096, FFTFilterLatencyFrames}, Case{96000, 2, 32768, 256, 128},
          Case{22050, 2, 7680, 1000, FFTFilterLatencyFrames},
          Case{44100, 2, 900, 100, FFTFilterLatencyFrames},
          Case{44100, 2, 900, 100, FFTFilterMinLatencyFrames},
          Case{8000, 1, 2720, 512, FFTFilterLatencyFrames}, Case{8000, 1, 300, 50, 256}}) {
        const std::vector<float> kernel = equalizerLikeKernel(c.taps, c.rate);
        const FFTFilterPtr filter =
            makeFilter(c.channels, c.rate, static_cast<std::int32_t>(c.taps), c.latency);
        const auto latency = static_cast<std::size_t>(c.latency);
        SetFFTFilterKernel(filter.get(), kernel.data(), static_cast<std::int32_t>(c.taps));
        ResetFFTFilter(filter.get());
        const auto width = static_cast<std::size_t>(c.channels);
        const std::size_t frames = c.taps + 3000;
        const Samples input = noise(frames * width, 3000, 12);
        const Samples output = runInCalls(filter.get(), c.channels, input, {c.callFrames});
        double worst = 0;
        for (std::size_t t = c.taps; t + latency < frames; t += 29) {
            for (std::size_t channel = 0; channel < width; ++channel) {
                double expected = 0;
                for (std::size_t j = 0; j < c.taps; ++j)
                    expected += kernel[j] * input[(t - j) * width + channel];
                const double got = output[(t + latency) * width + channel];
                worst = std::max(worst, std::abs(got - expected));
            }
        }
        EXPECT_LE(worst, 1.0) << c.rate << " Hz, " << c.taps << " taps, latency " << c.latency
                              << ": largest difference";
    }
}

TEST(FFTFilterStreaming, ResetStartsANewStream) {
    const Samples input = noise(2 * 3000, 20000, 14);
    const std::vector<float> kernel = equalizerLikeKernel(4096, 48000);
    for (const std::int32_t latency : latencies) {
        const FFTFilterPtr filter = makeFilter(2, 48000, 4096, latency);
        SetFFTFilterKernel(filter.get(), kernel.data(), 4096);
        ResetFFTFilter(filter.get());
        const Samples first = runInCalls(filter.get(), 2, input, {100});
        ResetFFTFilter(filter.get());
        EXPECT_EQ(runInCalls(filter.get(), 2, input, {100}), first) << "latency " << latency;
    }
}

// A constant level through a unit kernel, then a kernel of gain 2 handed over between blocks:
// the block after the hand-over rises along a smooth fade, the one after that has the new gain,
// whatever the latency (a front stage fades over the same block as the block stage).
TEST(FFTFilterKernels, ANewKernelFadesInOverTheNextBlock) {
    const int block = FFTFilterBlockFrames;
    for (const std::int32_t latency : latencies) {
        SCOPED_TRACE(latency);
        const FFTFilterPtr filter = makeFilter(1, 48000, 4096, latency);
        Samples level(4 * block, 1000);
        runInCalls(filter.get(), 1, level, {block});
        const float doubled = 2.0f;
        SetFFTFilterKernel(filter.get(), &doubled, 1);
        const Samples changed = runInCalls(filter.get(), 1, level, {block});
        for (int i = 0; i < block; ++i)
            ASSERT_EQ(changed[static_cast<std::size_t>(i)], 1000)
                << "the block in hand keeps the old kernel";
        int largestStep = 0;
        for (int i = block; i < 2 * block; ++i) {
            const int step =
                changed[static_cast<std::size_t>(i)] - changed[static_cast<std::size_t>(i - 1)];
            ASSERT_GE(step, 0) << i;
            largestStep = std::max(largestStep, step);
        }
        EXPECT_LE(largestStep, 4) << "a fade, not a step";
        for (int i = 2 * block; i < 4 * block; ++i)
            ASSERT_EQ(changed[static_cast<std::size_t>(i)], 2000) << i;
    }
}

TEST(FFTFilterChannels, SingleChannelModesLeaveTheOtherChannelAlone) {
    const std::size_t frames = 4000;
    const Samples input = noise(2 * frames, 20000, 15);
    const std::vector<float> kernel = equalizerLikeKernel(2048, 44100);
    const auto filterWith = [&](int channels) {
        FFTFilterPtr filter = makeFilter(channels, 44100, 2048);
        SetFFTFilterKernel(filter.get(), kernel.data(), 2048);
        ResetFFTFilter(filter.get());
        return filter;
    };
    const Samples filtered = runInCalls(filterWith(2).get(), 2, input, {100});
    for (const TMMChannel channel : {chLeft, chRight}) {
        const Samples output = runInCalls(filterWith(2).get(), 2, input, {100}, channel);
        const std::size_t kept = channel == chLeft ? 1 : 0;
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(output[2 * i + kept], input[2 * i + kept]) << "frame " << i;
            ASSERT_EQ(output[2 * i + 1 - kept], filtered[2 * i + 1 - kept]) << "frame " << i;
        }
    }

    // In mono, chRight means the only channel there is.
    const Samples mono = noise(frames, 20000, 16);
    EXPECT_EQ(runInCalls(filterWith(1).get(), 1, mono, {256}, chRight),
              runInCalls(filterWith(1).get(), 1, mono, {256}));
}

// Through a kernel of gain 2, 16383 gives 32766, 16384 gives 32768 (clipped), -16384 gives
// -32768 (in range) and -16385 gives -32770 (clipped). Each call carries one block; what an
// impulse makes comes out in the next call.
TEST(FFTFilterClipping, ReportedExactlyForCallsWithSaturatedOutput) {
    const int block = FFTFilterBlockFrames;
    const FFTFilterPtr filter = makeFilter(1, 44100, 512);
    const float doubled = 2.0f;
    SetFFTFilterKernel(filter.get(), &doubled, 1);
    ResetFFTFilter(filter.get());
    const std::int16_t impulses[] = {16383, 16384, -16384, -16385, 1000};
    const bool saturates[] = {false, true, false, true, false};
    const std::int16_t expectedPeaks[] = {32766, 32767, -32768, -32768, 2000};
    Samples input(6 * block, 0);
    for (int i = 0; i < 5; ++i)
        input[static_cast<std::size_t>(i * block + 10)] = impulses[i];
    std::vector<bool> reports;
    const Samples output = runInCalls(filter.get(), 1, input, {block}, chBoth, &reports);
    EXPECT_FALSE(reports[0]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(output[static_cast<std::size_t>((i + 1) * block + 10)], expectedPeaks[i]) << i;
        EXPECT_EQ(reports[static_cast<std::size_t>(i + 1)], saturates[i]) << "call " << i + 1;
    }
}

} // namespace
} // namespace vantrel
