/*
 * Tests the program's virtual wave devices (a cable joining an output to an input, a test-signal
 * input and a null output) through the same function tables the program uses. A fixture locates
 * the four devices by name and runs their clock four times faster; each test then opens devices
 * with OpenDevice, queues Buffers and reads the Opened, Done and Closed notifications back in
 * order. Plain checks cover listing, capabilities, format queries and argument errors. Timed
 * checks cover buffer order, pause, stop and reset, callbacks that block or requeue, the test
 * signal's level and spectrum, and the cable's exact delivery.
 */
#include "TestSignal.h"
#include "WaveDevices.h"
#include "WaveTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>

namespace vantrel {
namespace {

using test::Buffer;
using test::makeBuffer;
using test::Notifications;
using test::pcm;
using InputDevice = test::OpenDevice<WaveInFunctions>;
using OutputDevice = test::OpenDevice<WaveOutFunctions>;

class VirtualWaveDevices : public ::testing::Test {
protected:
    // The virtual devices run four times faster than real time in these tests.
    static void SetUpTestSuite() { setVirtualClockSpeed(4.0); }
    // Restoring real-time speed keeps the faster clock from reaching suites that run later in the
    // same process.
    static void TearDownTestSuite() { setVirtualClockSpeed(1.0); }

    // The devices are looked up by name because their ids depend on how many server devices come
    // before them. A missing virtual device fails the test here.
    void SetUp() override {
        cableIn = test::findDevice(in, "Virtual Cable");
        signalIn = test::findDevice(in, "Test Signal");
        cableOut = test::findDevice(out, "Virtual Cable");
        nullOut = test::findDevice(out, "Null Output");
        ASSERT_NE(cableIn, InvalidId);
        ASSERT_NE(signalIn, InvalidId);
        ASSERT_NE(cableOut, InvalidId);
        ASSERT_NE(nullOut, InvalidId);
    }

    const WaveInFunctions& in = waveInFunctions();
    const WaveOutFunctions& out = waveOutFunctions();
    TMMDeviceId cableIn = InvalidId;
    TMMDeviceId signalIn = InvalidId;
    TMMDeviceId cableOut = InvalidId;
    TMMDeviceId nullOut = InvalidId;
};

// Gives the header flags that the layer sets as it moves a buffer through its queue.
std::uint32_t flagsOf(const Buffer& buffer) {
    return buffer->wh.dwFlags;
}

TEST_F(VirtualWaveDevices, VirtualDevicesComeLastAndDefaultsAreNamed) {
    const std::vector<std::string> inputs = test::deviceNames(in);
    const std::vector<std::string> outputs = test::deviceNames(out);
    ASSERT_GE(inputs.size(), 2u);
    ASSERT_GE(outputs.size(), 2u);
    // Server devices come first, so the two virtual devices of each direction are the last two
    // ids.
    EXPECT_EQ(inputs[inputs.size() - 2], "Virtual Cable");
    EXPECT_EQ(inputs.back(), "Test Signal");
    EXPECT_EQ(outputs[outputs.size() - 2], "Virtual Cable");
    EXPECT_EQ(outputs.back(), "Null Output");

    WaveDeviceCaps caps;
    ASSERT_EQ(in.getDevCaps(MapperId, caps), MMSYSERR_NOERROR);
    // rfind with position 0 matches only at the start, so this checks for a prefix.
    EXPECT_EQ(caps.productName.rfind("Default Device (", 0), 0u) << caps.productName;
    EXPECT_EQ(caps.deviceName, "") << "the default follows the system, whichever device it is";
    ASSERT_EQ(out.getDevCaps(nullOut, caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.deviceName, "virtual:null-output");
    // Masking checks only that both bits are set; other format bits may be set or clear.
    EXPECT_EQ(caps.formats & (WAVE_FORMAT_1M08 | WAVE_FORMAT_4S16),
              WAVE_FORMAT_1M08 | WAVE_FORMAT_4S16);
    EXPECT_EQ(caps.channels, 2);
    // outputs.size() is one past the highest valid output id.
    EXPECT_EQ(out.getDevCaps(static_cast<TMMDeviceId>(outputs.size()), caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in.getDevCaps(InvalidId, caps), MMSYSERR_BADDEVICEID);
}

TEST_F(VirtualWaveDevices, FormatQueryAcceptsTheProgramsFormatsOnly) {
    struct Case {
        TWaveFormatEx format;
        MMResult expected;
    };
    // This tag is not PCM's, so the format is refused even though its other fields are valid.
    TWaveFormatEx adpcm = pcm(16, 2, 44100);
    adpcm.wFormatTag = 2;
    TWaveFormatEx badAlign = pcm(16, 2, 44100);
    // 16-bit stereo needs 4 bytes per block, so an alignment of 2 is inconsistent.
    badAlign.nBlockAlign = 2;
    // The accepted range shown here is 8 or 16 bits, 1 to 8 channels and 8000 to 100000 Hz. The
    // first value outside each bound (24 bits, 9 channels, 7999 Hz, 100001 Hz) is refused.
    const Case cases[] = {
        {pcm(16, 2, 48000), MMSYSERR_NOERROR},
        {pcm(8, 1, 8000), MMSYSERR_NOERROR},
        {pcm(16, 1, 100000), MMSYSERR_NOERROR},
        {pcm(8, 8, 22050), MMSYSERR_NOERROR},
        {pcm(24, 2, 48000), WAVERR_BADFORMAT},
        {pcm(16, 2, 7999), WAVERR_BADFORMAT},
        {pcm(16, 2, 100001), WAVERR_BADFORMAT},
        {pcm(16, 9, 48000), WAVERR_BADFORMAT},
        {adpcm, WAVERR_BADFORMAT},
        {badAlign, WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        // A query opens nothing, so a null handle is accepted, and both inputs must answer alike.
        for (TMMDeviceId device : {signalIn, cableIn})
            EXPECT_EQ(in.open(nullptr, device, &c.format, nullptr, nullptr, WAVE_FORMAT_QUERY),
                      c.expected)
                << c.format.wBitsPerSample << " bits " << c.format.nChannels << " channels "
                << c.format.nSamplesPerSec << " Hz, input " << device;
        EXPECT_EQ(out.open(nullptr, nullOut, &c.format, nullptr, nullptr,
                           WAVE_FORMAT_QUERY | WAVE_MAPPED),
                  c.expected);
    }

    const TWaveFormatEx good = pcm(16, 2, 44100);
    WaveHandle handle = 0;
    EXPECT_EQ(out.open(&handle, 99999, &good, nullptr, nullptr, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(out.open(&handle, InvalidId, &good, nullptr, nullptr, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(out.open(&handle, nullOut, nullptr, nullptr, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(out.open(nullptr, nullOut, &good, nullptr, nullptr, 0), MMSYSERR_INVALPARAM);
    // A flag bit outside those the layer accepts is refused before any device opens.
    EXPECT_EQ(out.open(&handle, nullOut, &good, nullptr, nullptr, 0x100), MMSYSERR_INVALFLAG);
    // None of the failed opens above wrote to the handle.
    EXPECT_EQ(handle, 0u);
}

TEST_F(VirtualWaveDevices, CableRefusesAnotherFormatAndASecondUser) {
    Notifications outputNotes, inputNotes, secondNotes;
    // An open cable output fixes the cable's format; its input must then match it.
    OutputDevice output(out, cableOut, pcm(16, 2, 48000), outputNotes);
    ASSERT_EQ(output.result(), MMSYSERR_NOERROR);

    const TWaveFormatEx other = pcm(16, 2, 44100);
    // Against an open cable, a valid but different format is a mismatch, not a bad format.
    EXPECT_EQ(in.open(nullptr, cableIn, &other, nullptr, nullptr, WAVE_FORMAT_QUERY),
              WAVERR_FORMATMISMATCH);
    InputDevice mismatched(in, cableIn, other, inputNotes);
    EXPECT_EQ(mismatched.result(), WAVERR_FORMATMISMATCH);
    EXPECT_NE(in.getErrorText(WAVERR_FORMATMISMATCH).find("virtual cable"), std::string::npos);

    // The cable takes one player at a time.
    OutputDevice second(out, cableOut, pcm(16, 2, 48000), secondNotes);
    EXPECT_EQ(second.result(), MMSYSERR_ALLOCATED);
    EXPECT_FALSE(out.getErrorText(MMSYSERR_ALLOCATED).empty());
    // An unknown error code yields empty text rather than a failure.
    EXPECT_TRUE(out.getErrorText(12345).empty());

    output.close();
    // With the output closed, the cable has no fixed format, so its input accepts 44100 Hz.
    InputDevice matchedAfterClose(in, cableIn, other, inputNotes);
    EXPECT_EQ(matchedAfterClose.result(), MMSYSERR_NOERROR);
}

TEST_F(VirtualWaveDevices, OutputHandsBuffersBackInOrderAndCountsWhatPlayed) {
    const TWaveFormatEx format = pcm(16, 2, 8000);
    // Lengths in bytes; 806 plays 201 frames and skips the part frame behind them.
    const std::uint32_t lengths[] = {400, 806, 0, 1600, 4};
    std::vector<Buffer> buffers;
    for (std::uint32_t length : lengths)
        buffers.push_back(makeBuffer(length));
    Notifications notes;
    OutputDevice device(out, nullOut, format, notes);
    ASSERT_EQ(device.result(), MMSYSERR_NOERROR);
    for (Buffer& buffer : buffers)
        ASSERT_EQ(device.queue(buffer), MMSYSERR_NOERROR);

    ASSERT_TRUE(notes.waitForDone(buffers.size()));
    const std::vector<PWaveHdr> done = notes.done();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // Buffers come back in the order queued, with only DONE and PREPARED left set.
        EXPECT_EQ(done[i], buffers[i].get()) << "buffer " << i;
        EXPECT_EQ(flagsOf(buffers[i]), WHDR_DONE | WHDR_PREPARED);
    }
    const WavePosition position = device.position();
    // With 4 bytes per frame: 400 → 100, 806 → 201 (804 bytes), 0 → 0, 1600 → 400 and 4 → 1, which
    // gives 702 frames.
    EXPECT_EQ(position.samples, (400 + 804 + 1600 + 4) / 4);
    EXPECT_EQ(position.bytes, position.samples * 4);

    TMMDeviceId id = InvalidId;
    EXPECT_EQ(out.getId(device.handle(), id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, nullOut);
    device.close();
    const std::vector<Notifications::Event> events = notes.events();
    EXPECT_EQ(events.front().message, WaveMessage::Opened);
    EXPECT_EQ(events.back().message, WaveMessage::Closed);
    // The expected events are Opened, one Done for each of the five buffers, and Closed, which
    // makes seven.
    EXPECT_EQ(events.size(), buffers.size() + 2);
}

TEST_F(VirtualWaveDevices, PausedOutputHoldsItsBuffersUntilResetOrRestart) {
    // At 2 bytes per frame, each 800-byte buffer is 400 frames, or 50 ms of 8000 Hz audio.
    const TWaveFormatEx format = pcm(16, 1, 8000);
    std::vector<Buffer> buffers;
    for (int i = 0; i < 6; ++i)
        buffers.push_back(makeBuffer(800));
    Buffer later = makeBuffer(800);
    Notifications notes;
    OutputDevice device(out, cableOut, format, notes);
    ASSERT_EQ(device.result(), MMSYSERR_NOERROR);
    // Pausing before queueing ensures that no buffer starts playing.
    ASSERT_EQ(out.pause(device.handle()), MMSYSERR_NOERROR);
    for (Buffer& buffer : buffers)
        ASSERT_EQ(device.queue(buffer), MMSYSERR_NOERROR);

    // A buffer still in the queue cannot be unprepared or written again, and the device cannot
    // close.
    EXPECT_EQ(flagsOf(buffers[0]), WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(out.unprepareHeader(device.handle(), buffers[0].get()), WAVERR_STILLPLAYING);
    EXPECT_EQ(out.write(device.handle(), buffers[0].get()), WAVERR_STILLPLAYING);
    EXPECT_EQ(out.close(device.handle()), WAVERR_STILLPLAYING);

    // Reset hands every held buffer back in order and sets the position to zero.
    ASSERT_EQ(out.reset(device.handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.waitForDone(buffers.size()));
    const std::vector<PWaveHdr> done = notes.done();
    for (std::size_t i = 0; i < buffers.size(); ++i)
        EXPECT_EQ(done[i], buffers[i].get()) << "buffer " << i;
    EXPECT_EQ(device.position().samples, 0);
    EXPECT_EQ(out.unprepareHeader(device.handle(), buffers[0].get()), MMSYSERR_NOERROR);

    // Reset leaves the device paused: nothing plays until restart.
    ASSERT_EQ(device.queue(later), MMSYSERR_NOERROR);
    // 100 ms is more than the 50 ms buffer needs even at real time, so only the pause explains it
    // still being held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(notes.done().size(), buffers.size());
    EXPECT_EQ(device.position().samples, 0);
    ASSERT_EQ(out.restart(device.handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.waitForDone(buffers.size() + 1));
    // Only the later buffer played after the reset: 800 bytes / 2 = 400 frames.
    EXPECT_EQ(device.position().samples, 800 / 2);
}

TEST_F(VirtualWaveDevices, CallsOnClosedOrForeignHandlesAreRefused) {
    const TWaveFormatEx format = pcm(16, 2, 8000);
    Buffer buffer = makeBuffer(400);
    // Three bytes are less than one 4-byte frame.
    Buffer tiny = makeBuffer(3);
    Notifications notes;
    InputDevice device(in, signalIn, format, notes);
    ASSERT_EQ(device.result(), MMSYSERR_NOERROR);

    // The buffer was never prepared, so adding it is refused.
    EXPECT_EQ(in.addBuffer(device.handle(), buffer.get()), WAVERR_UNPREPARED);
    ASSERT_EQ(in.prepareHeader(device.handle(), tiny.get()), MMSYSERR_NOERROR);
    // Preparing the tiny buffer succeeds, but adding it fails because it cannot hold a single
    // frame.
    EXPECT_EQ(in.addBuffer(device.handle(), tiny.get()), MMSYSERR_INVALPARAM);
    // An input handle given to the output functions counts as invalid.
    EXPECT_EQ(out.pause(device.handle()), MMSYSERR_INVALHANDLE);
    WavePosition position;
    EXPECT_EQ(out.getPosition(device.handle(), position), MMSYSERR_INVALHANDLE);

    const WaveHandle closed = device.handle();
    device.close();
    EXPECT_EQ(in.start(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in.close(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in.prepareHeader(closed, buffer.get()), MMSYSERR_INVALHANDLE);
    // Handle 0 is never valid.
    EXPECT_EQ(in.getPosition(0, position), MMSYSERR_INVALHANDLE);
}

// A device holds its own lock around stop and reset while its callback waits for that lock: the
// layer must not wait for the callback.
TEST_F(VirtualWaveDevices, StopAndResetDoNotWaitForABlockedCallback) {
    // deviceLock stands in for a device's own lock. The callback blocks on it for as long as the
    // test holds it.
    struct Client {
        std::mutex deviceLock;
        Notifications notes;
        static void callback(WaveHandle handle, WaveMessage message, void* user,
                             PWaveHdr buffer) noexcept {
            auto* self = static_cast<Client*>(user);
            // Wait for the device to let go of its lock, as a device's callback does; then
            // report, last of all, because the test may end as soon as it sees Closed.
            { std::lock_guard lock(self->deviceLock); }
            Notifications::callback(handle, message, &self->notes, buffer);
        }
    } client;
    const TWaveFormatEx format = pcm(16, 1, 8000);
    std::vector<Buffer> buffers;
    for (int i = 0; i < 4; ++i)
        buffers.push_back(makeBuffer(160)); // 10 ms
    WaveHandle handle = 0;
    ASSERT_EQ(in.open(&handle, signalIn, &format, &Client::callback, &client, 0), MMSYSERR_NOERROR);
    for (Buffer& buffer : buffers) {
        ASSERT_EQ(in.prepareHeader(handle, buffer.get()), MMSYSERR_NOERROR);
        ASSERT_EQ(in.addBuffer(handle, buffer.get()), MMSYSERR_NOERROR);
    }
    {
        // Every call below runs while the callback is held back. If the layer waited for the
        // callback, stop would never return.
        std::lock_guard hold(client.deviceLock);
        ASSERT_EQ(in.start(handle), MMSYSERR_NOERROR);
        // The sleep lets at least one buffer fill, so a callback is blocked on the lock while
        // stop, reset and close run.
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a buffer fills meanwhile
        EXPECT_EQ(in.stop(handle), MMSYSERR_NOERROR);
        EXPECT_EQ(in.reset(handle), MMSYSERR_NOERROR);
        EXPECT_EQ(in.close(handle), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(client.notes.waitFor(WaveMessage::Closed));
    // Once the lock is released, the delayed callbacks run, and all four buffers are reported
    // done.
    EXPECT_EQ(client.notes.done().size(), buffers.size());
}

// Buffers may be queued again from inside the callback.
TEST_F(VirtualWaveDevices, CallbackMayQueueTheReturnedBufferAgain) {
    struct Client {
        WaveHandle handle = 0;
        std::atomic<int> rounds{0};
        Notifications notes;
        static void callback(WaveHandle handle, WaveMessage message, void* user,
                             PWaveHdr buffer) noexcept {
            auto* self = static_cast<Client*>(user);
            // Rounds 1 to 19 requeue the buffer, so exactly 20 Done messages arrive. After the
            // 20th, the buffer stays out.
            if (message == WaveMessage::Done && ++self->rounds < 20)
                waveInFunctions().addBuffer(handle, buffer);
            Notifications::callback(handle, message, &self->notes, buffer);
        }
    } client;
    const TWaveFormatEx format = pcm(8, 1, 8000);
    // At 8 bits mono, 80 bytes are 80 frames: 10 ms at 8000 Hz.
    Buffer buffer = makeBuffer(80); // 10 ms
    ASSERT_EQ(in.open(&client.handle, signalIn, &format, &Client::callback, &client, 0),
              MMSYSERR_NOERROR);
    ASSERT_EQ(in.prepareHeader(client.handle, buffer.get()), MMSYSERR_NOERROR);
    ASSERT_EQ(in.addBuffer(client.handle, buffer.get()), MMSYSERR_NOERROR);
    ASSERT_EQ(in.start(client.handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(client.notes.waitForDone(20));
    WavePosition position;
    ASSERT_EQ(in.getPosition(client.handle, position), MMSYSERR_NOERROR);
    // Twenty fills of 80 frames make at least 1600 frames.
    EXPECT_GE(position.samples, 20 * 80);
    ASSERT_EQ(in.reset(client.handle), MMSYSERR_NOERROR);
    ASSERT_EQ(in.close(client.handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(client.notes.waitFor(WaveMessage::Closed));
}

// Root mean square and the amplitude of the tone at `frequency`, of one channel, in full-scale
// units.
struct ChannelAnalysis {
    double rms;
    // Correlates the samples with a complex tone at that frequency and scales by 2/N, so a sine of
    // amplitude A reads close to A when its cycles fit the window.
    double amplitudeAt(double frequency) const {
        std::complex<double> sum;
        for (std::size_t n = 0; n < values.size(); ++n)
            sum += values[n] * std::polar(1.0, -2 * std::numbers::pi * frequency *
                                                   static_cast<double>(n) / rate);
        return 2 * std::abs(sum) / static_cast<double>(values.size());
    }
    std::vector<double> values;
    double rate;
};

ChannelAnalysis analyse(const std::vector<char>& bytes, const TWaveFormatEx& format, int channel) {
    // The braces follow the order of the data members: rms, values, rate.
    ChannelAnalysis analysis{0, {}, static_cast<double>(format.nSamplesPerSec)};
    // A trailing part frame is ignored.
    const std::size_t frames = bytes.size() / format.nBlockAlign;
    double power = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = test::sampleAt(bytes.data(), format, frame, channel);
        analysis.values.push_back(value);
        power += value * value;
    }
    analysis.rms = std::sqrt(power / static_cast<double>(frames));
    return analysis;
}

class TestSignalFormats : public VirtualWaveDevices,
                          public ::testing::WithParamInterface<TWaveFormatEx> {};

TEST_P(TestSignalFormats, TestSignalHasItsDocumentedLevelAndSpectrum) {
    const TWaveFormatEx format = GetParam();
    // One tenth of the byte rate is 100 ms; for 16-bit stereo at 48000 Hz that is 19200 bytes.
    // Five buffers make 500 ms.
    const std::uint32_t bufferBytes = format.nAvgBytesPerSec / 10; // 100 ms
    std::vector<Buffer> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(makeBuffer(bufferBytes));
    Notifications notes;
    InputDevice device(in, signalIn, format, notes);
    ASSERT_EQ(device.result(), MMSYSERR_NOERROR);
    for (Buffer& buffer : buffers)
        ASSERT_EQ(device.queue(buffer), MMSYSERR_NOERROR);
    ASSERT_EQ(in.start(device.handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.waitForDone(buffers.size()));
    ASSERT_EQ(in.stop(device.handle()), MMSYSERR_NOERROR);

    std::vector<char> recorded;
    for (const Buffer& buffer : buffers) {
        // Every buffer must come back completely full.
        ASSERT_EQ(buffer->wh.dwBytesRecorded, bufferBytes);
        recorded.insert(recorded.end(), buffer->wh.lpData, buffer->wh.lpData + bufferBytes);
    }
    EXPECT_EQ(device.position().bytes, static_cast<std::int64_t>(recorded.size()));

    const ChannelAnalysis left = analyse(recorded, format, 0);
    EXPECT_NEAR(left.rms, TestSignalRms, 0.002);
    // Only tones below TestSignalHighestFraction of the sample rate are counted as present at this
    // rate.
    std::size_t tones = 0;
    for (double frequency : TestSignalFrequencies)
        tones += frequency < TestSignalHighestFraction * format.nSamplesPerSec ? 1 : 0;
    // N equal sines of amplitude a have an RMS of a·√(N/2), so a = rms·√(2/N). For example, 4
    // tones at an RMS of 0.1 give a ≈ 0.0707.
    const double toneAmplitude = TestSignalRms * std::sqrt(2.0 / static_cast<double>(tones));
    EXPECT_NEAR(left.amplitudeAt(1000), toneAmplitude, 0.03 * toneAmplitude);
    EXPECT_NEAR(left.amplitudeAt(250), toneAmplitude, 0.03 * toneAmplitude);
    // The test expects 1414 Hz to be absent: under 5% of a tone's amplitude.
    EXPECT_LT(left.amplitudeAt(1414), 0.05 * toneAmplitude);
    // Every other channel must be an exact copy of the first.
    for (int channel = 1; channel < format.nChannels; ++channel)
        EXPECT_EQ(analyse(recorded, format, channel).values, left.values) << "channel " << channel;
}

// formatName gives each instantiation a readable name.
INSTANTIATE_TEST_SUITE_P(Formats, TestSignalFormats,
                         ::testing::Values(pcm(16, 2, 48000), pcm(8, 1, 8000), pcm(16, 1, 44100)),
                         test::formatName);

// The signal's recursive oscillators keep the frequency, level and phase of its tones: past many
// re-anchorings, the one-second wrap and skips of odd lengths, every sample is the sum of the
// exact tones within one step of quantisation.
TEST(TestSignal, OscillatorsKeepTheirTonesExactOverALongRun) {
    const TWaveFormatEx format = pcm(16, 1, 44100);
    const double rate = format.nSamplesPerSec;
    std::vector<double> frequencies;
    for (double frequency : TestSignalFrequencies)
        if (frequency < TestSignalHighestFraction * rate)
            frequencies.push_back(frequency);
    const double count = static_cast<double>(frequencies.size());
    // Uses the same equal-share amplitude as the level check above.
    const double amplitude = TestSignalRms * std::sqrt(2.0 / count);
    const auto exactSample = [&](std::int64_t frame) {
        double sum = 0;
        for (std::size_t k = 0; k < frequencies.size(); ++k) {
            const double index = static_cast<double>(k);
            // The starting phase of tone k is −π·k(k−1)/N. For example, k = 0 and k = 1 start at
            // 0, and k = 2 starts at −2π/N.
            const double startPhase = -std::numbers::pi * index * (index - 1) / count;
            sum += std::sin(startPhase + 2 * std::numbers::pi * frequencies[k] *
                                             static_cast<double>(frame) / rate);
        }
        // Scales full-scale units to 16-bit sample values.
        return amplitude * sum * 32767;
    };

    TestSignal signal(format);
    std::int64_t frame = 0;
    // 10007 frames per render, an odd length, so render boundaries do not line up with the
    // one-second wrap at 44100.
    std::vector<std::int16_t> samples(10007);
    double largestError = 0;
    // The skips are 333, 1333 and so on up to 14333, adding 109995 frames. With the 150105 frames
    // rendered, the run covers 260100 frames, about 5.9 s.
    for (int round = 0; round < 15; ++round) {
        signal.render(reinterpret_cast<char*>(samples.data()), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            largestError =
                std::max(largestError,
                         std::abs(samples[i] - exactSample(frame + static_cast<std::int64_t>(i))));
        frame += static_cast<std::int64_t>(samples.size());
        const std::size_t skipped = 1000 * static_cast<std::size_t>(round) + 333;
        signal.skip(skipped);
        frame += static_cast<std::int64_t>(skipped);
    }
    // Half a step is the most that rounding to the nearest 16-bit value can add.
    EXPECT_LE(largestError, 0.5 + 1e-6);
}

TEST_F(VirtualWaveDevices, StopReturnsThePartBufferAndResetTheRest) {
    const TWaveFormatEx format = pcm(16, 2, 8000);
    std::vector<Buffer> buffers;
    for (int i = 0; i < 3; ++i)
        buffers.push_back(makeBuffer(format.nAvgBytesPerSec * 10)); // 10 s each
    Notifications notes;
    InputDevice device(in, signalIn, format, notes);
    ASSERT_EQ(device.result(), MMSYSERR_NOERROR);
    for (Buffer& buffer : buffers)
        ASSERT_EQ(device.queue(buffer), MMSYSERR_NOERROR);
    ASSERT_EQ(in.start(device.handle()), MMSYSERR_NOERROR);
    // Waits until recording has produced at least one frame, so the first buffer is part filled.
    ASSERT_GT(device.waitForPosition(1), 0);

    // Stop hands back only the buffer being filled, cut at a whole frame.
    ASSERT_EQ(in.stop(device.handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.waitForDone(1));
    EXPECT_EQ(notes.done().front(), buffers[0].get());
    const std::uint32_t recorded = buffers[0]->wh.dwBytesRecorded;
    EXPECT_GT(recorded, 0u);
    EXPECT_LT(recorded, buffers[0]->wh.dwBufferLength);
    EXPECT_EQ(recorded % format.nBlockAlign, 0u);
    EXPECT_EQ(device.position().bytes, recorded);
    // The second buffer is still queued after stop.
    EXPECT_EQ(in.unprepareHeader(device.handle(), buffers[1].get()), WAVERR_STILLPLAYING);

    // Reset returns the untouched buffers empty and sets the position back to zero.
    ASSERT_EQ(in.reset(device.handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.waitForDone(3));
    const std::vector<PWaveHdr> done = notes.done();
    EXPECT_EQ(done[1], buffers[1].get());
    EXPECT_EQ(done[2], buffers[2].get());
    EXPECT_EQ(buffers[1]->wh.dwBytesRecorded, 0u);
    EXPECT_EQ(device.position().samples, 0);
}

class CableSilence : public VirtualWaveDevices,
                     public ::testing::WithParamInterface<TWaveFormatEx> {};

TEST_P(CableSilence, CableWithoutPlayerRecordsSilence) {
    const TWaveFormatEx format = GetParam();
    // One twentieth of the byte rate is 50 ms.
    Buffer buffer = makeBuffer(format.nAvgBytesPerSec / 20);
    Notifications notes;
    InputDevice device(in, cableIn, format, notes);
    ASSERT_EQ(device.result(), MMSYSERR_NOERROR);
    ASSERT_EQ(device.queue(buffer), MMSYSERR_NOERROR);
    ASSERT_EQ(in.start(device.handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(notes.waitForDone(1));
    // 8-bit PCM is unsigned, with silence at 0x80; 16-bit PCM is signed, with silence at 0.
    const char silence = format.wBitsPerSample == 8 ? static_cast<char>(0x80) : 0;
    const char* data = buffer->wh.lpData;
    EXPECT_TRUE(std::all_of(data, data + buffer->wh.dwBytesRecorded,
                            [silence](char byte) { return byte == silence; }));
}

INSTANTIATE_TEST_SUITE_P(Formats, CableSilence,
                         ::testing::Values(pcm(8, 1, 11025), pcm(16, 2, 22050)), test::formatName);

// A ramp that never repeats within the test and is never silent.
std::int16_t rampValue(std::size_t frame) {
    // Values run from 1 to 30000, so they are never zero and their negation fits in int16. 30000
    // frames exceed the 8000 that are played.
    return static_cast<std::int16_t>(1 + frame % 30000);
}

TEST_F(VirtualWaveDevices, CableDeliversExactlyWhatWasPlayedAfterAConstantDelay) {
    const TWaveFormatEx format = pcm(16, 2, 8000);
    constexpr std::size_t FramesPerBuffer = 800;
    constexpr std::size_t PlayedBuffers = 10;   // 1 s
    constexpr std::size_t RecordedBuffers = 30; // 3 s
    constexpr std::size_t InputBuffers = 6;
    // 800 frames × 4 bytes = 3200 bytes, 100 ms at 8000 Hz.
    const std::uint32_t bufferBytes = FramesPerBuffer * format.nBlockAlign;

    std::vector<Buffer> played;
    for (std::size_t b = 0; b < PlayedBuffers; ++b) {
        played.push_back(makeBuffer(bufferBytes));
        auto* samples = reinterpret_cast<std::int16_t*>(played.back()->wh.lpData);
        for (std::size_t i = 0; i < FramesPerBuffer; ++i) {
            samples[2 * i] = rampValue(b * FramesPerBuffer + i);
            samples[2 * i + 1] = static_cast<std::int16_t>(-samples[2 * i]);
        }
    }
    std::vector<Buffer> recording;
    for (std::size_t b = 0; b < InputBuffers; ++b)
        recording.push_back(makeBuffer(bufferBytes));

    Notifications inputNotes, outputNotes;
    InputDevice input(in, cableIn, format, inputNotes);
    ASSERT_EQ(input.result(), MMSYSERR_NOERROR);
    for (Buffer& buffer : recording)
        ASSERT_EQ(input.queue(buffer), MMSYSERR_NOERROR);
    // Recording starts before the output opens, so the recording begins with silence, and the
    // count of leading zeros gives the delay.
    ASSERT_EQ(in.start(input.handle()), MMSYSERR_NOERROR);
    OutputDevice output(out, cableOut, format, outputNotes);
    ASSERT_EQ(output.result(), MMSYSERR_NOERROR);
    for (Buffer& buffer : played)
        ASSERT_EQ(output.queue(buffer), MMSYSERR_NOERROR);

    std::vector<std::int16_t> samples;
    // Each buffer passed to the lambda adds its recorded samples to samples, in order.
    ASSERT_TRUE(test::keepRecording(in, input.handle(), inputNotes, RecordedBuffers,
                                    [&](const TMMBufferHeader& buffer) {
                                        const std::vector<std::int16_t> part =
                                            test::samples16(buffer, buffer.wh.dwBytesRecorded);
                                        samples.insert(samples.end(), part.begin(), part.end());
                                        return true;
                                    }));

    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [](std::int16_t sample) { return sample != 0; });
    ASSERT_NE(first, samples.end()) << "nothing came through the cable";
    // The delay is counted in interleaved samples. The ramp is never zero, so the first nonzero
    // sample marks where playback arrived.
    const auto delay = static_cast<std::size_t>(first - samples.begin());
    const std::size_t playedFrames = PlayedBuffers * FramesPerBuffer;
    ASSERT_LE(delay + 2 * playedFrames, samples.size()) << "the recording ended too early";
    for (std::size_t i = 0; i < playedFrames; ++i) {
        // Frame i must sit at sample delay + 2i: the ramp on the left and its negation on the
        // right.
        ASSERT_EQ(samples[delay + 2 * i], rampValue(i)) << "frame " << i;
        ASSERT_EQ(samples[delay + 2 * i + 1], -rampValue(i)) << "frame " << i;
    }
    // Nothing but silence may follow the played part.
    EXPECT_TRUE(std::all_of(first + 2 * playedFrames, samples.end(),
                            [](std::int16_t sample) { return sample == 0; }));
    // The output position counts all 8000 played frames.
    EXPECT_EQ(output.position().samples, static_cast<std::int64_t>(playedFrames));
}

} // namespace
} // namespace vantrel
