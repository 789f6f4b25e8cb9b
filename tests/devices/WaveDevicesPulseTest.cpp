#include "MMWavIn.h"
#include "MMWavOut.h"
#include "SoundServerTest.h"
#include "WaveDeviceHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace vantrel {
namespace {

constexpr double ToneHz = 1000;
constexpr double ToneAmplitude = 0.5; // of full scale
constexpr std::uint32_t Rate = 48000;

// A steady sine on both channels, 16-bit stereo.
class ToneSource : public TMMDSPComponent {
public:
    ToneSource() { publishLinks(false, true); }
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override {
        const std::uint32_t frames = lpWaveHdr->wh.dwBufferLength / test::FrameBytes;
        auto* samples = reinterpret_cast<std::int16_t*>(lpWaveHdr->wh.lpData);
        for (std::uint32_t i = 0; i < frames; ++i, ++frame_) {
            const double phase = 2 * std::numbers::pi * ToneHz * double(frame_) / Rate;
            const auto value =
                static_cast<std::int16_t>(std::lround(ToneAmplitude * 32767 * std::sin(phase)));
            samples[2 * i] = samples[2 * i + 1] = value;
        }
        lpWaveHdr->wh.dwBytesRecorded = frames * test::FrameBytes;
        MoreBuffers = true;
    }

private:
    std::int64_t frame_ = 0;
};

// Runs against the server of scripts/pulse-test-server or scripts/pipewire-test-server, whose
// null sinks "Test Cable" and "Test Card" stand for the virtual cable and the sound card.
class PulseDeviceComponents : public MainThreadFixture {
protected:
    void SetUp() override { SKIP_WITHOUT_SOUND_SERVER(); }

    // `output` plays what `source` delivers on device `id`, in four buffers of 8192 bytes.
    static void playFrom(TMMWaveOut& output, TMMDeviceId id, TMMDSPComponent& source) {
        output.SetDeviceID(id);
        output.SetBufferSize(8192);
        output.SetNumBuffers(4);
        output.SetInput(&source);
    }
    // `input` records device `id` in `format` into `sink`, in buffers of 8192 bytes.
    static void recordInto(TMMWaveIn& input, TMMDeviceId id, const TWaveFormatEx& format,
                           TMMDSPComponent& sink) {
        input.SetDeviceID(id);
        input.SetBufferSize(8192);
        input.SetWaveFormat(&format);
        input.SetOutput(&sink);
    }
};

TEST_F(PulseDeviceComponents, ToneIntoANullSinkComesBackFromItsMonitor) {
    const TMMDeviceId sink = test::outputNamed("Test Cable");
    const TMMDeviceId monitor = test::inputNamed("Monitor of Test Cable");
    ASSERT_NE(sink, InvalidId);
    ASSERT_NE(monitor, InvalidId);
    const TWaveFormatEx format = test::stereo16(Rate);

    ToneSource tone;
    TMMWaveOut output;
    playFrom(output, sink, tone);
    tone.SetWaveFormat(&format);

    // Two seconds from the start of recording; the tone has long arrived in the second one.
    test::CaptureSink recorded(2 * Rate * test::FrameBytes);
    TMMWaveIn input;
    recordInto(input, monitor, format, recorded);

    output.Start();
    input.Start();
    ASSERT_TRUE(pumpUntil([&] { return recorded.totalBytes() >= 2 * Rate * test::FrameBytes; }));
    input.Close();
    output.Close();

    // The second second, left channel: frequency from the rising zero crossings, level from
    // the RMS.
    const std::vector<char> bytes = recorded.bytes();
    ASSERT_EQ(bytes.size(), 2 * Rate * test::FrameBytes);
    std::vector<double> left(Rate);
    for (std::size_t i = 0; i < Rate; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, &bytes[(Rate + i) * test::FrameBytes], 2);
        left[i] = sample / 32767.0;
    }
    double sum = 0;
    int risingCrossings = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        sum += left[i] * left[i];
        if (i > 0 && left[i - 1] < 0 && left[i] >= 0)
            ++risingCrossings;
    }
    EXPECT_NEAR(std::sqrt(sum / Rate), ToneAmplitude / std::numbers::sqrt2, 0.02);
    EXPECT_NEAR(risingCrossings, ToneHz, 2);
}

// The components count the devices when they are made; a card plugged in later renumbers the
// devices behind it, and every device of the new list can still be chosen.
TEST_F(PulseDeviceComponents, DevicesListedAfterTheComponentWasMadeCanBeChosen) {
    TMMWaveOut output;
    test::TemporarySink late("vantrel_test_late", "Late Card");
    ASSERT_TRUE(late.made());
    for (const char* name : {"Late Card", "Null Output"}) {
        SCOPED_TRACE(name);
        const TMMDeviceId id = test::outputNamed(name);
        ASSERT_NE(id, InvalidId);
        output.SetDeviceID(id);
        EXPECT_EQ(output.GetDeviceID(), id);
        EXPECT_EQ(output.GetProductName(), name);
    }
    EXPECT_EQ(output.GetDeviceName(), "virtual:null-output");
    output.SetDeviceID(test::outputNamed("Late Card"));
    EXPECT_EQ(output.GetDeviceName(), "vantrel_test_late");
}

// Silence for a number of frames, then what its Input delivers. PulseAudio starts a stream by
// mixing it into what its sink has mixed already, which the sink's monitor has passed on by then,
// so a monitor may miss a stream's first moments.
class LeadIn : public TMMDSPComponent {
public:
    explicit LeadIn(std::uint32_t frames) : frames_(frames) { publishLinks(true, true); }
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override {
        if (frames_ == 0) {
            TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
            return;
        }
        const std::uint32_t frames =
            std::min(frames_, lpWaveHdr->wh.dwBufferLength / test::FrameBytes);
        std::memset(lpWaveHdr->wh.lpData, 0, frames * test::FrameBytes);
        lpWaveHdr->wh.dwBytesRecorded = frames * test::FrameBytes;
        frames_ -= frames;
        MoreBuffers = true;
    }

private:
    std::uint32_t frames_;
};

TEST_F(PulseDeviceComponents, PlaybackThatEndsIsHeardToItsLastFrameAndStopsByItself) {
    // A second of numbered frames and a bit, so that the last buffer is a short one.
    constexpr std::int64_t Frames = Rate + 333;
    const TMMDeviceId card = test::outputNamed("Test Card");
    const TMMDeviceId monitor = test::inputNamed("Monitor of Test Card");
    ASSERT_NE(card, InvalidId);
    ASSERT_NE(monitor, InvalidId);
    const TWaveFormatEx format = test::stereo16(Rate);

    test::NumberedSource source(Frames);
    LeadIn leadIn(Rate / 10);
    TMMWaveOut output;
    playFrom(output, card, leadIn);
    leadIn.SetInput(&source);
    source.SetWaveFormat(&format);
    int stops = 0;
    output.OnStop = [&](TMMDSPComponent*) {
        ++stops;
    };

    test::CaptureSink recorded(4 * Rate * test::FrameBytes);
    TMMWaveIn input;
    recordInto(input, monitor, format, recorded);
    input.Start();
    output.Start();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));
    // What was heard last reaches the recording a moment later.
    const std::int64_t heardAtStop = recorded.totalBytes();
    ASSERT_TRUE(pumpUntil(
        [&] { return recorded.totalBytes() >= heardAtStop + Rate / 2 * test::FrameBytes; }));
    input.Close();

    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(handledErrors().empty());
    const std::vector<char> bytes = recorded.bytes();
    const test::NumberedRun run = test::numberedRun(bytes);
    EXPECT_EQ(run.length, static_cast<std::size_t>(Frames));
    for (std::size_t frame = run.start + run.length; frame < bytes.size() / test::FrameBytes;
         ++frame)
        ASSERT_EQ(test::frameNumber(bytes, frame), 0u) << "frame " << frame;
}

} // namespace
} // namespace vantrel
