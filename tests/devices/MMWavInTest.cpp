/*
 * Tests the wave input device against a test-signal input, a loopback cable and fakes. The fixture
 * sets up 16-bit stereo 48 kHz capture with 8192-byte buffers into a capture sink. Each test then
 * starts the device and pumps messages until enough bytes arrive or a stop is counted. It then
 * checks the queued buffers, the start, stop and error counts and the captured samples. The
 * parameterised suite runs each of its tests once in window and once in thread callback mode.
 */
#include "MMWavIn.h"

#include "HookedWaveFunctions.h"
#include "RefusedBufferBlocks.h"
#include "TestSignal.h"
#include "WaveDeviceHarness.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::CaptureSink;
using test::FrameBytes;

class WaveInDevice : public test::WaveDeviceFixture {
protected:
    // 16-bit stereo 48 kHz, buffers of 2048 frames.
    void configure(TMMCustomWaveIn& device, TMMDeviceId id, TMMCBMode mode = cmWindow) {
        // 8192 bytes is 2048 frames of 4 bytes (2 channels of 2 bytes each).
        applyBufferSettings(device, id, mode, 8192);
        device.SetWaveFormat(&format);
        device.SetOutput(&sink);
        countEvents(device);
    }
    bool captured(std::int64_t bytes) {
        // Gives pumpUntil's result, so false means the sink never reached `bytes`.
        return pumpUntil([&] { return sink.totalBytes() >= bytes; });
    }

    const TWaveFormatEx format = test::stereo16();
    // 2 << 20 is 2 MiB, twice the 1 << 20 bytes the longest capture waits for.
    CaptureSink sink{2 << 20};
};

// RMS of 16-bit samples relative to full scale.
double rmsOf(const std::vector<char>& bytes, std::size_t first, std::size_t count) {
    // `first` and `count` count 16-bit samples, not bytes or frames, so both channels are mixed
    // together. A constant full-scale 32767 gives 1.0, and silence gives 0.
    double sum = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        std::int16_t sample = 0;
        // memcpy reads the sample from the char buffer whatever its alignment.
        std::memcpy(&sample, bytes.data() + i * 2, 2);
        sum += double(sample) * sample;
    }
    // A `count` of zero divides 0 by 0.
    return std::sqrt(sum / double(count)) / 32767.0;
}

class WaveInCallbackModes : public WaveInDevice, public ::testing::WithParamInterface<TMMCBMode> {};

TEST_P(WaveInCallbackModes, CapturesTheTestSignalAndStopsWithEveryBufferBack) {
    TMMWaveIn device;
    configure(device, signalIn, GetParam());
    device.Start();
    EXPECT_TRUE(device.IsDeviceStarted());
    // ASSERT rather than EXPECT, so the level checks never run on a short capture.
    ASSERT_TRUE(captured(1 << 20));
    device.Stop();
    // Stop must have taken every buffer back from the device.
    EXPECT_EQ(device.GetQueuedBuffers(), 0);
    EXPECT_FALSE(device.IsDeviceStarted());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);

    // Every buffer of the signal is there, at its known level, the same on both channels.
    const std::vector<char> bytes = sink.bytes();
    // 8192 bytes hold 4096 samples: 2048 frames of 2 channels.
    const std::size_t samplesPerBuffer = 8192 / 2;
    // Counts whole buffers in the capture and leaves out the last one. For exactly 1 MiB that is
    // 128 buffers, of which 0 to 126 are checked.
    for (std::size_t buffer = 0; buffer + 1 < bytes.size() / 8192; ++buffer) {
        const double rms = rmsOf(bytes, buffer * samplesPerBuffer, samplesPerBuffer);
        // Allows each buffer a 30% spread around the signal's known RMS.
        ASSERT_NEAR(rms, TestSignalRms, 0.3 * TestSignalRms) << "buffer " << buffer;
    }
    // Checks every 97th frame. Bytes 0–1 of a 4-byte frame are the left sample and bytes 2–3 the
    // right, and the two must match.
    for (std::size_t frame = 0; frame < bytes.size() / FrameBytes; frame += 97)
        ASSERT_EQ(std::memcmp(&bytes[frame * 4], &bytes[frame * 4 + 2], 2), 0) << frame;

    device.Close();
    EXPECT_FALSE(device.IsDeviceOpen());
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(handledErrors().empty());
}

TEST_P(WaveInCallbackModes, StopAskedForInsideOnBufferReadyCompletesAfterTheHandler) {
    TMMWaveIn device;
    configure(device, signalIn, GetParam());
    bool handlerReturned = false;
    bool stoppedInsideHandler = false;
    int buffersSeen = 0;
    sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
        // Only the third buffer acts; the others return at once.
        if (++buffersSeen != 3)
            return;
        device.Stop();
        // True only if the stop was already counted while this handler was still running.
        stoppedInsideHandler = stops > 0;
        handlerReturned = true;
    };
    device.Start();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));
    EXPECT_TRUE(handlerReturned);
    // The stop is asked for in the handler but is counted only after it returns.
    EXPECT_FALSE(stoppedInsideHandler);
    EXPECT_FALSE(device.IsDeviceStarted());
    EXPECT_EQ(device.GetQueuedBuffers(), 0);
    device.Close();
    EXPECT_FALSE(device.IsDeviceOpen());
    EXPECT_EQ(stops, 1);
}

// The empty prefix leaves the test names to callbackModeName.
INSTANTIATE_TEST_SUITE_P(, WaveInCallbackModes, ::testing::Values(cmWindow, cmThread),
                         test::callbackModeName);

// A stop that falls between a thread handler's check for a stop and its handing the buffer back
// to the device: the buffer must not stay queued at the stopped device, or the next start fails.
TEST_F(WaveInDevice, StopWhileAThreadHandlerRequeuesLeavesNoBufferAtTheDevice) {
    test::HookedWaveFunctions functions;
    test::HookedWaveIn device;
    // The gap runs this Stop between the thread handler's stop check and its handing the buffer
    // back.
    test::HandlerGap gap = test::HandlerGap::onInput(functions.hooks, [&] { device.Stop(); });
    configure(device, signalIn, cmThread);
    device.Start();
    // Armed only after Start, so the gap's Stop lands on a running device.
    gap.arm();
    ASSERT_TRUE(pumpUntil([&] { return stops == 1; }));
    EXPECT_EQ(device.GetQueuedBuffers(), 0);

    const std::int64_t before = sink.totalBytes();
    // A second Start fails if a buffer stayed queued; here it must succeed and capture four more
    // buffers.
    ASSERT_NO_THROW(device.Start());
    EXPECT_TRUE(captured(before + 4 * 8192));
    device.Close();
    EXPECT_EQ(errors, 0);
}

TEST_F(WaveInDevice, RefusedBufferRaisesItsErrorAndLeavesTheDeviceClosedAndUsable) {
    TMMWaveIn device;
    configure(device, signalIn);
    {
        // Lets two blocks through and refuses the rest until the end of this scope.
        const test::RefusedBufferBlocks refused(2); // the third of the four buffers
        try {
            // Open must throw, because the pool cannot get all its buffers.
            device.Open();
            ADD_FAILURE() << "opened without its buffers";
        } catch (const EMMWaveInError& error) {
            EXPECT_STREQ(error.what(), "Unable to allocate memory for wave header");
        }
    }
    EXPECT_FALSE(device.IsDeviceOpen());
    EXPECT_GE(errors, 1);

    // Refusals ended with the scope. Start opens the closed device again and must now capture.
    device.Start();
    EXPECT_TRUE(captured(4 * 8192));
    device.Close();
    EXPECT_FALSE(device.IsDeviceOpen());
}

TEST_F(WaveInDevice, MaxRecordTimeCutsTheLastBufferAndStops) {
    TMMWaveIn device;
    configure(device, signalIn);
    device.SetTimeFormat(tfMillisecond);
    // 1000 ms at 48000 frames/s × 4 bytes is 192000 bytes, which is 23 buffers of 8192 (188416)
    // plus 3584.
    device.SetMaxRecordTime(1000);
    std::vector<std::uint32_t> lengths;
    sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr buffer) {
        // Records each buffer's recorded length to check that the last one is cut short.
        lengths.push_back(buffer->wh.dwBytesRecorded);
    };
    device.Start();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));
    EXPECT_EQ(device.GetBytesRecorded(), 192000);
    EXPECT_EQ(sink.totalBytes(), 192000);
    ASSERT_EQ(lengths.size(), 24u); // 23 whole buffers of 8192 bytes and the rest
    EXPECT_EQ(lengths.back(), 192000u - 23 * 8192);
    EXPECT_EQ(stops, 1);
}

TEST_F(WaveInDevice, OpenFailuresRaiseTheDevicesErrorAndLeaveItClosed) {
    // The cable's input cannot record at another rate than its output end plays.
    TMMWaveOut otherEnd;
    const TWaveFormatEx otherRate = test::stereo16(44100);
    otherEnd.SetDeviceID(cableOut);
    otherEnd.SetWaveFormat(&otherRate);
    // The cable's output end is opened at 44100 Hz before the cases, so the 48 kHz input on the
    // cable must fail.
    otherEnd.Open();
    struct Case {
        TMMDeviceId device;
        std::string text;
    };
    const Case cases[] = {
        {99, "Invalid DeviceID"},
        {cableIn, "WaveInOpen:\n\rThe actual device can't record this format"},
    };
    for (const Case& each : cases) {
        TMMWaveIn device;
        configure(device, each.device);
        // An unknown id such as 99 is stored as InvalidId; a valid id is kept as set.
        EXPECT_EQ(device.GetDeviceID(), each.device == 99 ? InvalidId : each.device);
        try {
            device.Start();
            ADD_FAILURE() << "no error for " << each.text;
        } catch (const EMMWaveInError& error) {
            EXPECT_EQ(error.what(), each.text);
        }
        EXPECT_FALSE(device.IsDeviceOpen());
        EXPECT_GE(errors, 1);
        // Reset so that each case must raise its own error.
        errors = 0;
    }
    otherEnd.Close();
}

TEST_F(WaveInDevice, PropertiesKeepTheirRangesAndRefuseChangesWhileOpen) {
    TMMWaveIn device;
    device.SetNumBuffers(1);
    // A request below the range is raised to 10 buffers.
    EXPECT_EQ(device.GetNumBuffers(), 10);
    device.SetNumBuffers(5000);
    // A request above the range is capped at 4096.
    EXPECT_EQ(device.GetNumBuffers(), 4096);
    device.SetChannels(12);
    EXPECT_EQ(device.GetChannels(), 8);
    // 12 channels are capped at 8, which also switches the mode to multichannel.
    EXPECT_EQ(device.GetMode(), mMultiChannel);
    const TWaveFormatEx cd = test::stereo16(44100);
    // Setting the format sets the rate, bit length, channels and mode together.
    device.SetWaveFormat(&cd);
    EXPECT_EQ(device.GetSampleRate(), 44100);
    EXPECT_EQ(device.GetBitLength(), b16Bit);
    EXPECT_EQ(device.GetChannels(), 2);
    EXPECT_EQ(device.GetMode(), mStereo);

    std::vector<std::pair<std::string, std::string>> boxes;
    installMessageBoxHandler([&](const std::string& text, const std::string& caption) {
        boxes.emplace_back(text, caption);
    });
    // cmCallback is refused with one message box and the mode stays cmWindow.
    device.SetCallBackMode(cmCallback);
    // Removes the handler at once, as it points into the local `boxes`.
    installMessageBoxHandler({});
    EXPECT_EQ(device.GetCallBackMode(), cmWindow);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "\"CallBacks\" are called at interrupt time !\n\rThis is currently "
                              "only supported under Windows 95");
    EXPECT_EQ(boxes[0].second, "TMMWaveIn");

    device.SetDeviceID(signalIn);
    EXPECT_EQ(device.GetProductName(), "Test Signal");
    device.Open();
    // The rate cannot change while the device is open, and the old 44100 stays.
    EXPECT_THROW(device.SetSampleRate(22050), EMMWaveInError);
    EXPECT_EQ(device.GetSampleRate(), 44100);
    device.Close();
}

} // namespace
} // namespace vantrel
