/*
 * Tests the peak detector TMMPeakDetect: its FFT-length and format properties, the per-bin levels
 * it measures from 8- and 16-bit PCM, the channel choice, padding of a short last frame, and that
 * buffers pass through it unchanged. OpenDetector puts all settings in place before NotifyOpened
 * and NotifyStarted, then feeds buffers through BufferReady; the tests read PeakValue per bin
 * afterwards. Each tone sits exactly on a bin, at bin × rate / FFT length, so the loudest bin is
 * known in advance.
 */
#include "MMPeak.h"

#include "SampleSource.h"
#include "Spectrum.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace vantrel {
namespace {

using Samples = std::vector<std::int16_t>;

// The rate defaults to 44100 Hz, and every bin frequency below is computed against it.
TWaveFormatEx pcm(int bits, int channels, std::uint32_t rate = 44100) {
    TWaveFormatEx format{};
    BuildPCMFormat(format, bits, channels, rate);
    return format;
}

// A detector opened and started on `format`.
struct OpenDetector {
    OpenDetector(const TWaveFormatEx& format, std::int32_t fftLength, TMMFFTWindow window,
                 TMMChannel channel = chBoth) {
        // Length, window, channel and format all go in before NotifyOpened and NotifyStarted, so
        // the detector starts with them already set.
        detector.SetFFTLength(fftLength);
        detector.SetWindow(window);
        detector.SetChannel(channel);
        detector.SetWaveFormat(&format);
        detector.NotifyOpened();
        detector.NotifyStarted();
    }

    // Pushes `bytes` bytes of `data` as one buffer; returns what came out.
    std::vector<char> push(const void* data, std::size_t bytes) {
        // The data goes into a freshly allocated wave buffer with dwBytesRecorded set. After
        // BufferReady the bytes are copied back out before the buffer is freed, so callers can
        // check that the detector left them unchanged.
        PWaveHdr buffer = allocateBuffer(static_cast<std::uint32_t>(bytes));
        std::memcpy(buffer->wh.lpData, data, bytes);
        buffer->wh.dwBytesRecorded = static_cast<std::uint32_t>(bytes);
        detector.BufferReady(buffer);
        std::vector<char> out(buffer->wh.lpData, buffer->wh.lpData + bytes);
        freeBuffer(buffer);
        return out;
    }
    std::vector<char> push(const Samples& samples) {
        // Two bytes per 16-bit sample; interleaved multi-channel data is already one flat vector.
        return push(samples.data(), samples.size() * 2);
    }

    // The bin with the largest peak.
    std::int32_t loudestBin() const {
        std::int32_t best = 0;
        // Strict > keeps the lowest bin among equal peaks, so with every peak at zero the result
        // is bin 0.
        for (std::int32_t k = 1; k < detector.PeakCount(); ++k)
            if (detector.PeakValue(k) > detector.PeakValue(best))
                best = k;
        return best;
    }

    TMMPeakDetect detector;
};

TEST(PeakDetectProperties, FFTLengthIsClampedToAPowerOfTwo) {
    TMMPeakDetect detector;
    // A fresh detector starts at 128. Each set value becomes a power of two: 100000 clamps to
    // 32768, 100 drops to 64, 5 rises to 8, and 8192 stays. PeakCount is half the length in each
    // case.
    EXPECT_EQ(detector.GetFFTLength(), 128);
    struct Case {
        std::int32_t set, expected;
    };
    for (const Case c : {Case{100000, 32768}, Case{100, 64}, Case{5, 8}, Case{8192, 8192}}) {
        detector.SetFFTLength(c.set);
        EXPECT_EQ(detector.GetFFTLength(), c.expected) << c.set;
        EXPECT_EQ(detector.PeakCount(), c.expected / 2);
    }
}

TEST(PeakDetectProperties, FrequencyLookupFollowsTheFormat) {
    TMMPeakDetect detector;
    detector.SetFFTLength(8192);
    // Without a format the bin width is 0 and every frequency maps to bin 0. At 44100 Hz and
    // length 8192 a bin is 44100 / 8192 ≈ 5.3833 Hz, so 1000 Hz is 185.8 bins, truncated to 185.
    // 30000 Hz (5572 bins) is clamped to 4096, one past the last peak, and that index reads 0.
    EXPECT_EQ(detector.BinWidth(), 0);
    EXPECT_EQ(detector.FrequencyToIndex(1000), 0);
    const TWaveFormatEx format = pcm(16, 2);
    detector.SetWaveFormat(&format);
    EXPECT_NEAR(detector.BinWidth(), 5.3833, 1e-4);
    EXPECT_EQ(detector.FrequencyToIndex(1000), 185);
    EXPECT_EQ(detector.FrequencyToIndex(30000), 4096);
    EXPECT_EQ(detector.PeakValue(4096), 0);
    EXPECT_EQ(detector.FrequencyToIndex(-5), 0);
}

TEST(PeakDetectProperties, RefusesFormatsThatAreNotPcm) {
    TMMPeakDetect detector;
    TWaveFormatEx adpcm = pcm(16, 2);
    // Changing the tag makes the format non-PCM. Each of the three formats must throw EMMPeakError
    // with this message; 8-bit mono is then shown to be accepted.
    adpcm.wFormatTag = 2;
    for (const TWaveFormatEx& format : {adpcm, pcm(24, 2), pcm(16, 3)}) {
        try {
            detector.SetWaveFormat(&format);
            ADD_FAILURE() << "accepted tag " << format.wFormatTag;
        } catch (const EMMPeakError& error) {
            EXPECT_STREQ(error.what(), "Invalid WaveFormat");
        }
    }
    const TWaveFormatEx eightBit = pcm(8, 1);
    EXPECT_NO_THROW(detector.SetWaveFormat(&eightBit));
}

// The detector reads a full-scale sine exactly on bin 64 as its amplitude: 32765 with the
// rectangular window (the table holds 32767, and both steps truncate), and the amplitude times
// the window's mean otherwise, as the main window's two detectors are set up.
TEST(PeakDetectMeasure, SineShowsAtItsBinWithItsLevelInBothWindowSettings) {
    struct Case {
        std::int32_t fftLength;
        TMMFFTWindow window;
    };
    for (const Case c : {Case{8192, fwRectangular}, Case{2048, fwBlackman}}) {
        const TWaveFormatEx format = pcm(16, 2);
        OpenDetector open(format, c.fftLength, c.window);
        // 64 × 44100 / length lands exactly on bin 64: 344.53 Hz at 8192 and 1378.125 Hz at 2048.
        const double frequency = 64.0 * 44100 / c.fftLength;
        const Samples tone = spectrum::toPcm16(spectrum::sine(c.fftLength, frequency, 44100, 1.0));
        open.push(spectrum::interleave({tone, tone}));

        EXPECT_EQ(open.loudestBin(), open.detector.FrequencyToIndex(static_cast<float>(frequency)));
        EXPECT_EQ(open.loudestBin(), 64);
        // The window's mean over one frame is 1 for the rectangular window and lower for Blackman.
        // It scales the expected level, with a tolerance of 1% of full scale.
        double windowMean = 0;
        for (std::int32_t i = 0; i < c.fftLength; ++i)
            windowMean += FFTWindowValue(c.window, i, c.fftLength);
        windowMean /= c.fftLength;
        if (c.window == fwRectangular)
            EXPECT_EQ(open.detector.PeakValue(64), 32765);
        else
            EXPECT_NEAR(open.detector.PeakValue(64), 32767 * windowMean, 32767 * 0.01);
        EXPECT_EQ(open.detector.LeftPeak(), 32767);
    }
}

TEST(PeakDetectMeasure, ChannelChoiceOfStereoData) {
    // A half-scale tone (about 16383) on bin 64 at length 1024. The right channel is either its
    // negation or silence.
    const Samples left = spectrum::toPcm16(spectrum::sine(1024, 64 * 44100 / 1024.0, 44100, 0.5));
    Samples opposite(left.size());
    std::transform(left.begin(), left.end(), opposite.begin(),
                   [](std::int16_t s) { return static_cast<std::int16_t>(-s); });
    const Samples silent(left.size(), 0);
    struct Case {
        TMMChannel channel;
        Samples right;
        bool heard;
    };
    // With chBoth, the negated right channel cancels the left and every bin reads 0; chRight hears
    // only silence. 8000 lies below half of 16383, so the check also holds for chBoth with a
    // silent right channel, even if the channels are averaged.
    for (const Case& c : {Case{chBoth, opposite, false}, Case{chLeft, silent, true},
                          Case{chRight, silent, false}, Case{chBoth, silent, true}}) {
        OpenDetector open(pcm(16, 2), 1024, fwRectangular, c.channel);
        open.push(spectrum::interleave({left, c.right}));
        std::int32_t total = 0;
        for (std::int32_t k = 0; k < open.detector.PeakCount(); ++k)
            total += open.detector.PeakValue(k);
        if (c.heard)
            EXPECT_GT(open.detector.PeakValue(64), 8000) << c.channel;
        else
            EXPECT_EQ(total, 0) << c.channel;
    }
}

// The largest frame the detector accepts (four 16-bit channels) at the longest FFT length: one
// analysis frame of 256 KiB, which must fit the detector's frame buffer.
TEST(PeakDetectMeasure, FourChannelFramesAtTheLongestLengthAreMeasured) {
    // 32768 samples × 4 channels × 2 bytes = 262144 bytes, the 256 KiB frame. Only the first
    // channel carries the tone, and chLeft picks it.
    const std::int32_t n = TMMPeakDetect::MaxFFTLength;
    OpenDetector open(pcm(16, 4), n, fwRectangular, chLeft);
    const Samples tone = spectrum::toPcm16(spectrum::sine(n, 64.0 * 44100 / n, 44100, 0.5));
    const Samples silent(tone.size(), 0);
    const Samples frames = spectrum::interleave({tone, silent, silent, silent});
    const std::vector<char> out = open.push(frames);

    EXPECT_EQ(std::memcmp(out.data(), frames.data(), out.size()), 0);
    EXPECT_EQ(open.loudestBin(), 64);
    EXPECT_NEAR(open.detector.PeakValue(64), 16383, 2);
}

// A buffer of 1.5 frames is analysed as two, the second padded with silence; the peaks are the
// larger of both, and the buffer goes on unchanged.
TEST(PeakDetectMeasure, ShortLastFrameIsPaddedWithSilence) {
    // 384 samples make one full frame of silence plus a half frame carrying a tone on bin 32 (32 ×
    // 44100 / 256 = 5512.5 Hz).
    const std::int32_t n = 256;
    for (const int bits : {8, 16}) {
        OpenDetector open(pcm(bits, 1), n, fwHanning);
        int frames = 0;
        // OnPeakReady is called for each bin of each analysed frame, so counting the calls for bin
        // 0 counts the frames.
        open.detector.OnPeakReady = [&](TMMPeakDetect* sender, std::int32_t index, std::int32_t) {
            EXPECT_EQ(sender, &open.detector);
            frames += index == 0 ? 1 : 0;
        };
        // Silence, then a tone only in the short last frame.
        const spectrum::Signal tone = spectrum::sine(n / 2, 32 * 44100.0 / n, 44100, 0.5);
        std::vector<char> data;
        for (int i = 0; i < n + n / 2; ++i) {
            const double value = i < n ? 0.0 : tone[static_cast<std::size_t>(i - n)];
            if (bits == 8) {
                // 8-bit PCM is unsigned with silence at 128, so the silent frame is written as
                // 128, not 0.
                data.push_back(static_cast<char>(128 + std::lround(value * 127)));
            } else {
                const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
                data.resize(data.size() + 2);
                std::memcpy(data.data() + data.size() - 2, &sample, 2);
            }
        }
        EXPECT_EQ(open.push(data.data(), data.size()), data) << bits;
        EXPECT_EQ(frames, 2) << bits;
        EXPECT_EQ(open.loudestBin(), 32) << bits;
        // A silence of 0 in 8-bit data would have shown as a large DC value.
        EXPECT_LT(open.detector.PeakValue(0), 500) << bits;
    }
}

TEST(PeakDetectMeasure, PullPathMeasuresAndLeavesDataUnchanged) {
    // 512 samples × 2 bytes fill the 1024-byte buffer exactly: one frame with a tone on bin 10.
    const Samples tone = spectrum::toPcm16(spectrum::sine(512, 10 * 44100 / 512.0, 44100, 0.5));
    OpenDetector open(pcm(16, 1), 512, fwHamming);
    test::SampleSource source(tone);
    const TWaveFormatEx mono = pcm(16, 1);
    source.SetWaveFormat(&mono);
    // SetOutput links the source to the detector, so BufferLoad fills the buffer from the source
    // and measures it on the way.
    source.SetOutput(&open.detector);
    PWaveHdr buffer = allocateBuffer(1024);
    bool more = false;
    open.detector.BufferLoad(buffer, more);
    EXPECT_EQ(std::memcmp(buffer->wh.lpData, tone.data(), 1024), 0);
    EXPECT_EQ(open.loudestBin(), 10);
    freeBuffer(buffer);

    // While deactivated, pushed buffers are not measured. With ResetPeaks clearing the earlier
    // result, bin 10 stays 0 until Activate.
    open.detector.Deactivate();
    open.detector.ResetPeaks();
    open.push(tone);
    EXPECT_EQ(open.detector.PeakValue(10), 0); // inactive: nothing measured
    open.detector.Activate();
    open.push(tone);
    EXPECT_GT(open.detector.PeakValue(10), 0);
}

} // namespace
} // namespace vantrel
