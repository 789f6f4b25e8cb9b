/*
 * Tests the wave output device. Each test feeds it from a NumberedSource whose frames carry
 * running numbers, so numberedRun can show whether any frames were lost or reordered. The fixture
 * sets the buffers, a sample time format and the source as input; the device then takes its format
 * from that input. Tests play into the null output or through the loopback cable into a TMMWaveIn.
 * They then check counts, positions, queue depths and the error text of each failure. The
 * parameterised suite repeats its tests in window and thread callback mode.
 */
#include "MMWavOut.h"

#include "DeviceFakes.h"
#include "HookedWaveFunctions.h"
#include "WaveDeviceHarness.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::CaptureSink;
using test::FrameBytes;
using test::NumberedSource;

constexpr std::int32_t BufferBytes = 8192;
// 8192 bytes at FrameBytes per frame; with 4-byte frames that is 2048.
constexpr std::int64_t FramesPerBuffer = BufferBytes / FrameBytes;

// A device upstream of the output, which makes the output upstream-driven; pulls pass through.
class UpstreamDevice : public FakeDevice {
public:
    UpstreamDevice() : FakeDevice(input) { publishLinks(true, true); }
};

class WaveOutDevice : public test::WaveDeviceFixture {
protected:
    void configure(TMMCustomWaveOut& device, TMMDeviceId id, TMMDSPComponent& input,
                   TMMCBMode mode = cmWindow) {
        applyBufferSettings(device, id, mode, BufferBytes);
        // Sample time format, so GetPosition can be compared directly with frames played.
        device.SetTimeFormat(tfSample);
        device.SetInput(&input);
        // The format goes on the input component, and the device follows it. Giving the source a
        // 24-bit format later makes Open fail.
        input.SetWaveFormat(&format);
        countEvents(device);
    }

    const TWaveFormatEx format = test::stereo16();
};

class WaveOutCallbackModes : public WaveOutDevice,
                             public ::testing::WithParamInterface<TMMCBMode> {};

TEST_P(WaveOutCallbackModes, PlaysIntoTheCableAndTheSameSamplesComeBack) {
    NumberedSource source;
    TMMWaveOut output;
    configure(output, cableOut, source, GetParam());
    // Deep queues: a gap here must come from the devices, not from a busy machine.
    output.SetNumBuffers(16);
    // Records 1 MiB of what comes back through the cable.
    CaptureSink recorded(1 << 20);
    TMMWaveIn input;
    input.SetDeviceID(cableIn);
    input.SetCallBackMode(GetParam());
    input.SetBufferSize(BufferBytes);
    input.SetNumBuffers(16);
    input.SetWaveFormat(&format);
    // The input device is set up here, not through configure. Its events are not counted, so
    // `stops` counts the output's stops only.
    input.SetOutput(&recorded);

    input.Start();
    output.Start();
    ASSERT_TRUE(pumpUntil([&] { return recorded.totalBytes() >= (1 << 20); }));
    input.Stop();
    output.Stop();

    // 1 MiB is 262144 frames. The numbers must form a run longer than 100000 frames with no break.
    const test::NumberedRun run = test::numberedRun(recorded.bytes());
    EXPECT_FALSE(run.broken) << "after frame " << run.length;
    EXPECT_GT(run.length, 100000u);
    EXPECT_EQ(output.GetQueuedBuffers(), 0);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(errors, 0);
}

TEST_P(WaveOutCallbackModes, StopAskedForInsideOnBufferReadyCompletesAfterTheHandler) {
    NumberedSource source;
    TMMWaveOut output;
    configure(output, nullOut, source, GetParam());
    bool handlerReturned = false;
    bool stoppedInsideHandler = false;
    int played = 0;
    // The handler is on the output itself, called as each buffer has played.
    output.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
        if (++played != 3)
            return;
        output.Stop();
        // True only if the stop was already counted inside the handler.
        stoppedInsideHandler = stops > 0;
        handlerReturned = true;
    };
    output.Start();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));
    EXPECT_TRUE(handlerReturned);
    EXPECT_FALSE(stoppedInsideHandler);
    EXPECT_FALSE(output.IsDeviceStarted());
    EXPECT_EQ(output.GetQueuedBuffers(), 0);
    output.Close();
    EXPECT_EQ(stops, 1);
}

INSTANTIATE_TEST_SUITE_P(, WaveOutCallbackModes, ::testing::Values(cmWindow, cmThread),
                         test::callbackModeName);

TEST_F(WaveOutDevice, PositionFollowsWhatWasPlayedAndAFiniteSourceStopsByItself) {
    // 20 whole buffers plus 100 frames: 41060 frames with 2048-frame buffers. The last buffer is
    // partly filled.
    constexpr std::int64_t Frames = 20 * FramesPerBuffer + 100;
    NumberedSource source(Frames);
    TMMWaveOut output;
    configure(output, nullOut, source);
    // The sink is sized to exactly the bytes the finite source yields.
    CaptureSink played(Frames * FrameBytes);
    output.SetOutput(&played);
    std::int64_t framesPlayed = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> positions; // frames played, position
    output.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr buffer) {
        // Adds up frames from each played buffer's byte count: a full buffer adds 2048 frames and
        // the last one adds 100.
        framesPlayed += buffer->wh.dwBytesRecorded / FrameBytes;
        positions.emplace_back(framesPlayed, output.GetPosition());
    };
    output.Start();
    ASSERT_TRUE(pumpUntil([&] { return stops > 0; }));

    EXPECT_EQ(played.totalBytes(), Frames * FrameBytes);
    const test::NumberedRun run = test::numberedRun(played.bytes());
    EXPECT_EQ(run.start, 0u);
    EXPECT_EQ(run.length, static_cast<std::size_t>(Frames));
    ASSERT_FALSE(positions.empty());
    for (const auto& [frames, position] : positions) {
        // The position is never behind what has been handed back, and it is at most 4 buffers
        // (8192 frames) ahead of it.
        EXPECT_GE(position, frames);
        EXPECT_LE(position, frames + 4 * FramesPerBuffer);
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(output.GetQueuedBuffers(), 0);
    output.Close();
    // Close resets the position to zero.
    EXPECT_EQ(output.GetPosition(), 0);
}

TEST_F(WaveOutDevice, ResetStartsTheStreamAgainAndStopHandsEveryBufferBack) {
    NumberedSource source;
    TMMWaveOut output;
    configure(output, nullOut, source);
    std::vector<std::uint32_t> firstNumbers;
    // Starts at 4, the queue depth that the check after Reset expects, so the minimum can only
    // fall from there.
    std::int32_t leastQueued = 4;
    output.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr buffer) {
        std::uint32_t number = 0;
        // Reads the number of each buffer's first frame. After a restart the first buffer starts
        // at 1 and the next at 1 + 2048.
        std::memcpy(&number, buffer->wh.lpData, 4);
        firstNumbers.push_back(number);
        leastQueued = std::min(leastQueued, output.GetQueuedBuffers());
    };
    output.Start();
    ASSERT_TRUE(pumpUntil([&] { return firstNumbers.size() >= 6; }));
    // Reset restarts the source from its beginning and leaves 4 buffers queued.
    output.Reset();
    const std::size_t atReset = firstNumbers.size();
    EXPECT_EQ(output.GetQueuedBuffers(), 4);
    ASSERT_TRUE(pumpUntil([&] { return firstNumbers.size() >= atReset + 3; }));
    EXPECT_EQ(firstNumbers[atReset], 1u) << "the stream starts again from its beginning";
    EXPECT_EQ(firstNumbers[atReset + 1], 1u + FramesPerBuffer);
    output.Stop();
    EXPECT_EQ(output.GetQueuedBuffers(), 0);
    EXPECT_GE(leastQueued, 0);
    EXPECT_EQ(stops, 1);
    output.Close();
    EXPECT_EQ(errors, 0);
}

// An upstream-driven pause drops what the device holds. A thread handler that has passed its
// check of the run may still be writing: its buffer must be dropped too, not left queued at the
// paused device, where it made the restart fail and close the device.
TEST_F(WaveOutDevice, UpstreamPauseWhileAThreadHandlerWritesLeavesARestartablePause) {
    test::HookedWaveFunctions functions;
    NumberedSource source;
    UpstreamDevice upstream;
    test::HookedWaveOut output;
    // The gap runs Pause while the thread handler writes, after it has checked the run.
    test::HandlerGap gap = test::HandlerGap::onOutput(functions.hooks, [&] { output.Pause(); });
    configure(output, nullOut, upstream, cmThread);
    // The source feeds the upstream device and carries the format, so the output is
    // upstream-driven.
    upstream.SetInput(&source);
    source.SetWaveFormat(&format);
    bool paused = false;
    output.OnPause = [&](TMMDSPComponent*) {
        paused = true;
    };
    output.Start();
    gap.arm();
    ASSERT_TRUE(pumpUntil([&] { return paused; }));
    EXPECT_TRUE(output.GetUpstreamDriven());

    // The restart would fail if the handler's buffer had stayed queued. It must succeed and play
    // four more buffers.
    ASSERT_NO_THROW(output.Restart());
    const std::int64_t played = output.GetBytesPlayed();
    EXPECT_TRUE(pumpUntil([&] { return output.GetBytesPlayed() >= played + 4 * BufferBytes; }));
    output.Stop();
    output.Close();
    EXPECT_EQ(errors, 0);
}

// The layer refuses to close the device's handle, so the device goes while the layer still holds
// it; when the layer closes the handle later, its notification must not reach the freed device.
TEST_F(WaveOutDevice, DeviceWhoseCloseFailedIsNotCalledOnceItIsGone) {
    test::HookedWaveFunctions functions;
    WaveHandle refused = 0;
    // Keeps the handle and reports failure, so the layer still holds it after the device is gone.
    functions.hooks.close = [&](WaveHandle handle) {
        refused = handle;
        return MMSYSERR_ERROR;
    };
    {
        NumberedSource source;
        test::HookedWaveOut output;
        configure(output, nullOut, source);
        output.Start();
        // The device plays two buffers and is then destroyed at the end of this block while its
        // handle is still open.
        ASSERT_TRUE(pumpUntil([&] { return output.GetBytesPlayed() >= 2 * BufferBytes; }));
    }
    ASSERT_NE(refused, 0u);
    // Now closes the kept handle through the real functions, after the device no longer exists.
    EXPECT_EQ(waveOutFunctions().close(refused), MMSYSERR_NOERROR);
    // The Closed notification arrives on the layer's thread; AddressSanitizer watches it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Without a main-thread loop the devices' messages (buffers in window mode, stops in both
// modes) would go nowhere: opening says so instead of succeeding and never playing.
TEST(WaveDevicesWithoutAMessageLoop, RefuseToOpenInBothCallbackModes) {
    // Runs outside the fixture, with no main thread registered to carry messages.
    ASSERT_EQ(mainThread(), nullptr);
    const TWaveFormatEx format = test::stereo16();
    // Each mode must refuse at Open, for both output and input.
    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        TMMWaveOut output;
        output.SetDeviceID(test::outputNamed("Null Output"));
        output.SetCallBackMode(mode);
        output.SetWaveFormat(&format);
        TMMWaveIn input;
        input.SetDeviceID(test::inputNamed("Test Signal"));
        input.SetCallBackMode(mode);
        input.SetWaveFormat(&format);
        try {
            output.Open();
            ADD_FAILURE() << "output opened in mode " << mode;
        } catch (const EMMWaveOutError& error) {
            EXPECT_EQ(error.what(), "WaveOutOpen:\n\r" + std::string(NoMessageLoopText));
        }
        try {
            input.Open();
            ADD_FAILURE() << "input opened in mode " << mode;
        } catch (const EMMWaveInError& error) {
            EXPECT_EQ(error.what(), "WaveInOpen:\n\r" + std::string(NoMessageLoopText));
        }
        EXPECT_FALSE(output.IsDeviceOpen());
        EXPECT_FALSE(input.IsDeviceOpen());
    }
}

TEST_F(WaveOutDevice, FailuresRaiseTheDevicesErrorAndLeaveItClosed) {
    // Holding the cable's output end makes the "end in use" case fail with MMSYSERR_ALLOCATED.
    TMMWaveOut cableUser; // holds the cable's output end
    NumberedSource busySource;
    configure(cableUser, cableOut, busySource);
    cableUser.Open();
    struct Case {
        const char* name;
        TMMDeviceId device;
        std::int64_t sourceFrames;
        std::string text;
    };
    // A source of 0 frames lets Open succeed but gives Start nothing to play, so it fails with the
    // start error and the device closes again.
    const Case cases[] = {
        {"invalid device", 99, -1, "Invalid DeviceID"},
        {"end in use", cableOut, -1,
         "WaveOutOpen:\n\r" + waveOutFunctions().getErrorText(MMSYSERR_ALLOCATED)},
        {"empty source", nullOut, 0, "WaveOutStart:\n\rUnable to start device"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        NumberedSource source(each.sourceFrames);
        TMMWaveOut output;
        configure(output, each.device, source);
        try {
            output.Start();
            ADD_FAILURE() << "no error";
        } catch (const EMMWaveOutError& error) {
            EXPECT_EQ(error.what(), each.text);
        }
        EXPECT_FALSE(output.IsDeviceOpen());
        EXPECT_GE(errors, 1);
        // No case may report a start, even one that fails only at Start.
        EXPECT_EQ(starts, 0);
        errors = 0;
    }
    // Frees the cable before the format case.
    cableUser.Close();

    // A format the device cannot play.
    TWaveFormatEx wide = format;
    // Stereo at 24 bits: each sample takes 3 bytes, so a frame takes 6 and a second takes 6 ×
    // 48000 = 288000 bytes.
    wide.wBitsPerSample = 24;
    wide.nBlockAlign = 6;
    wide.nAvgBytesPerSec = 6 * 48000;
    NumberedSource source;
    TMMWaveOut output;
    configure(output, nullOut, source);
    // Set after configure, so it replaces the fixture's format on the source, and Open must reject
    // it.
    source.SetWaveFormat(&wide);
    try {
        output.Open();
        ADD_FAILURE() << "no error";
    } catch (const EMMWaveOutError& error) {
        EXPECT_STREQ(error.what(), "WaveOutOpen:\n\rThe actual device can't play this format");
    }
    EXPECT_FALSE(output.IsDeviceOpen());
}

} // namespace
} // namespace vantrel
