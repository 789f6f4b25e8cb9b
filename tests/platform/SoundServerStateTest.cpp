// What the wave layer does when no sound server answers, or when the server goes away while
// devices are open. Each case runs in a fresh process (a death-test child that re-executes this
// program), because the layer connects once per process, on first use.
#include "WaveDevices.h"
#include "WaveTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace vantrel {
namespace {

using test::Buffer;
using test::makeBuffer;
using test::Notifications;
using test::pcm;

// Checks inside the child process: reports a failed one on stderr and leaves with code 1.
void check(bool condition, const char* what) {
    // Runs inside the death-test child, where the parent sees only the exit status. A false
    // condition writes the expectation to stderr and ends the child with code 1, which fails the
    // parent's ExitedWithCode(0).
    if (!condition) {
        std::cerr << "failed: " << what << std::endl;
        std::exit(1);
    }
}

class SoundServerState : public ::testing::Test {
protected:
    // With the "threadsafe" style the child starts the binary anew and runs only this test, so the
    // layer's single connection is first attempted inside the child, after the case has set up its
    // environment.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void runWithoutServer() {
    // This must come before the first waveInFunctions() call, because the layer connects only
    // once. The socket path does not exist, so that one attempt finds no server.
    setenv("PULSE_SERVER", "unix:/nonexistent/vantrel-test/native", 1);
    const WaveInFunctions& in = waveInFunctions();
    const WaveOutFunctions& out = waveOutFunctions();
    check(!soundServerAvailable(), "no server is reported");
    // With no server, only the virtual devices are listed, in this order.
    check(test::deviceNames(in) == std::vector<std::string>{"Virtual Cable", "Test Signal"},
          "only the virtual inputs remain");
    check(test::deviceNames(out) == std::vector<std::string>{"Virtual Cable", "Null Output"},
          "only the virtual outputs remain");
    WaveDeviceCaps caps;
    // MapperId names the default device, and its product name carries the device it resolves to.
    check(in.getDevCaps(MapperId, caps) == MMSYSERR_NOERROR &&
              caps.productName == "Default Device (Virtual Cable)",
          "the default input is the virtual cable");
    check(out.getDevCaps(MapperId, caps) == MMSYSERR_NOERROR &&
              caps.productName == "Default Device (Null Output)",
          "the default output is the null output");

    // At 16 bits and 2 channels a frame is 4 bytes, so the 4800-byte buffer holds 1200 frames, or
    // 25 ms at 48000 Hz.
    const TWaveFormatEx format = pcm(16, 2, 48000);
    Buffer buffer = makeBuffer(4800);
    Notifications notes;
    test::OpenDevice<WaveOutFunctions> device(out, MapperId, format, notes);
    check(device.result() == MMSYSERR_NOERROR, "the default output opens");
    check(device.queue(buffer) == MMSYSERR_NOERROR && notes.waitForDone(1),
          "the default output plays");
    device.close();
    // Reaching code 0 is the only way this case passes, and it happens only when every check
    // before it held.
    std::exit(0);
}

TEST_F(SoundServerState, WithoutAServerTheVirtualDevicesRemainAndServeAsDefaults) {
    // The empty pattern leaves stderr unchecked, so only the exit code decides.
    EXPECT_EXIT(runWithoutServer(), ::testing::ExitedWithCode(0), "");
}

// The script of the test server the run goes on (scripts/pulse-test-server or
// scripts/pipewire-test-server), else PulseAudio's.
std::string testServerScript() {
    // A script named in the environment takes precedence; otherwise the PulseAudio script in the
    // source tree is used.
    if (const char* script = std::getenv("VANTREL_PULSE_TEST_SCRIPT"))
        return script;
    return std::string(VANTREL_SOURCE_DIR) + "/scripts/pulse-test-server";
}

// Starts a private server of that kind and points this process at it; false when none could be
// started.
bool startPrivateServer() {
    const std::string command = testServerScript() + " start";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    // A script that exits with a nonzero status counts as no server, whatever it printed.
    if (pclose(pipe) != 0)
        return false;
    // "export NAME=value NAME=value ..."
    std::istringstream words(output);
    std::string word;
    // Each word containing '=' is split at its first '=' and set, overwriting any earlier value.
    // The leading "export" has no '=' and is skipped.
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals != std::string::npos)
            setenv(word.substr(0, equals).c_str(), word.substr(equals + 1).c_str(), 1);
    }
    // Success means the script exported VANTREL_PULSE_TEST_DIR, not merely that it exited with
    // status 0.
    return std::getenv("VANTREL_PULSE_TEST_DIR") != nullptr;
}

void stopPrivateServer() {
    const std::string command = testServerScript() + " stop";
    check(std::system(command.c_str()) == 0, "the private server stops");
}

void runWithServerGoingAway() {
    // The server has to be running, and the environment pointed at it, before the first
    // waveInFunctions() call, since that call is where the layer connects.
    check(startPrivateServer(), "a private server starts");
    const WaveInFunctions& in = waveInFunctions();
    const WaveOutFunctions& out = waveOutFunctions();
    check(soundServerAvailable(), "the private server answers");
    const TMMDeviceId card = test::findDevice(out, "Test Card");
    const TMMDeviceId monitor = test::findDevice(in, "Monitor of Test Card");
    check(card != InvalidId && monitor != InvalidId, "the null sink and its monitor are listed");

    const TWaveFormatEx format = pcm(16, 2, 48000);
    std::vector<Buffer> played, recorded;
    for (int i = 0; i < 3; ++i) {
        // Each buffer is 48000 × 4 × 10 = 1,920,000 bytes, or 10 s. The three on each side
        // therefore cannot finish before the server is stopped.
        played.push_back(makeBuffer(format.nAvgBytesPerSec * 10));
        recorded.push_back(makeBuffer(format.nAvgBytesPerSec * 10));
    }
    Notifications outputNotes, inputNotes;
    test::OpenDevice<WaveOutFunctions> output(out, card, format, outputNotes);
    test::OpenDevice<WaveInFunctions> input(in, monitor, format, inputNotes);
    check(output.result() == MMSYSERR_NOERROR && input.result() == MMSYSERR_NOERROR,
          "both devices open");
    for (int i = 0; i < 3; ++i)
        check(output.queue(played[i]) == MMSYSERR_NOERROR &&
                  input.queue(recorded[i]) == MMSYSERR_NOERROR,
              "buffers are queued");
    check(in.start(input.handle()) == MMSYSERR_NOERROR, "recording starts");

    // The server is stopped while both devices still hold unfinished buffers.
    stopPrivateServer();
    check(outputNotes.waitForDone(3) && inputNotes.waitForDone(3),
          "every queued buffer comes back when the server has gone");
    Buffer another = makeBuffer(4800);
    // After the loss, preparing a header still succeeds, but write is refused.
    check(out.prepareHeader(output.handle(), another.get()) == MMSYSERR_NOERROR &&
              out.write(output.handle(), another.get()) == MMSYSERR_NODRIVER,
          "further buffers are refused with MMSYSERR_NODRIVER");
    check(out.reset(output.handle()) == MMSYSERR_NOERROR &&
              out.close(output.handle()) == MMSYSERR_NOERROR,
          "the lost output still closes");
    check(outputNotes.waitFor(WaveMessage::Closed), "the lost output reports its close");
    input.close();
    // getNumDevs reads the devices afresh. Only the cable and the test signal remain as inputs,
    // and the layer now reports no server.
    check(in.getNumDevs() == 2 && !soundServerAvailable(),
          "the next device count finds only the virtual devices");
    std::exit(0);
}

TEST_F(SoundServerState, ServerGoingAwayHandsBackEveryBufferAndFailsFurtherCalls) {
    // The default script needs pulseaudio, so the case is skipped when no other script is given
    // and that program is missing.
    if (std::getenv("VANTREL_PULSE_TEST_SCRIPT") == nullptr &&
        std::system("command -v pulseaudio >/dev/null") != 0)
        GTEST_SKIP() << "pulseaudio is not installed";
    EXPECT_EXIT(runWithServerGoingAway(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vantrel
