// Going on air as a person does it: the play key, the faders and the stop key on the virtual
// devices, with what the output plays recorded from the virtual cable; the fallback when the
// output cannot be had; the feedback warning; and going on air by itself at start-up.
#include "AppTestSupport.h"
#include "InputRecorder.h"
#include "WaveTestSupport.h"

namespace vantrel::test {
namespace {

constexpr std::uint32_t Rate = InputRecorder::Rate;
constexpr std::int64_t SecondBytes = InputRecorder::SecondBytes;

class OnAir : public ProgramWindowTest {
protected:
    bool onAirShown() const {
        return onAirColour() == QColor(255, 0, 0) &&
               control<TTransportButton>("btn_play")->isEngaged() &&
               !control<TTransportButton>("btn_stop")->isEngaged();
    }
    QString status() const { return control<QLabel>("lbl_status")->text(); }
};

// dB levels at 500, 1000 and 2000 Hz of the recording's left channel from byte `from` on.
std::vector<double> levelsFrom(const InputRecorder& recording, std::int64_t from, std::int64_t to) {
    return spectrum::bandLevelsDb(recording.leftChannel(from, to), Rate,
                                  {{490, 510}, {990, 1010}, {1990, 2010}});
}

TEST_F(OnAir, PlayGoesOnAirAndAClickedFaderShowsInWhatIsPlayed) {
    useVirtualDevices("Test Signal", "Virtual Cable");
    start();
    click(control("cb_comp"));  // the equalizer alone shapes the sound
    click(control("cbAutoEQ")); // and the faders stay where they are put
    click(control("btn_play"));
    EXPECT_TRUE(onAirShown());
    EXPECT_EQ(status(), "On air: Test Signal  \u2192  Virtual Cable");
    EXPECT_TRUE(control<QTimer>("TimScan")->isActive());

    InputRecorder cable("Virtual Cable", 8 * SecondBytes);
    ASSERT_TRUE(waitUntil([&] { return cable.bytes() >= 3 * SecondBytes; }));
    const std::int64_t clicked = cable.bytes();
    clickFader(18, 12); // the band around 1 kHz
    ASSERT_TRUE(waitUntil([&] { return cable.bytes() >= clicked + 4 * SecondBytes; }));
    const std::vector<double> before = levelsFrom(cable, SecondBytes, clicked);
    const std::vector<double> after =
        levelsFrom(cable, clicked + 2 * SecondBytes, clicked + 4 * SecondBytes);
    EXPECT_GT(after[1] - before[1], 3.0) << "1 kHz raised";
    EXPECT_NEAR(after[0] - before[0], 0.0, 1.5) << "500 Hz kept";
    EXPECT_NEAR(after[2] - before[2], 0.0, 1.5) << "2 kHz kept";

    click(control("lbl_onair")); // acts as the stop key
    EXPECT_EQ(onAirColour(), QColor(Qt::black));
    EXPECT_FALSE(control<TTransportButton>("btn_play")->isEngaged());
    EXPECT_FALSE(form().Chain().MMWaveIn1.IsDeviceOpen());
    EXPECT_FALSE(form().Chain().MMWaveOut1.IsDeviceOpen());
    EXPECT_TRUE(boxes.texts().empty());
}

// The low-latency mode goes on air with its small buffers and the devices on their own threads,
// and the test signal reaches the cable. (Whether it keeps pace is the live chain benchmark's
// question: a sanitized build does not process 2.7 ms buffers at the tests' fourfold clock.)
TEST_F(OnAir, TheLowLatencyModeGoesOnAirWithItsSmallBuffers) {
    store.WriteInteger(setting::Latency, 1);
    useVirtualDevices("Test Signal", "Virtual Cable");
    start();
    click(control("btn_play"));
    ASSERT_TRUE(onAirShown());
    const OnAirChain& chain = form().Chain();
    EXPECT_EQ(chain.MMWaveIn1.GetBufferSize(), LowLatencyDuplexBuffering.inputBufferBytes);
    EXPECT_EQ(chain.MMWaveOut1.GetCallBackMode(), cmThread);
    EXPECT_EQ(chain.EQStereo.GetLatencyFrames(), EqualizerLowLatencyFrames);
    InputRecorder cable("Virtual Cable", 4 * SecondBytes);
    ASSERT_TRUE(waitUntil([&] { return cable.bytes() >= 2 * SecondBytes; }));
    for (const double level : levelsFrom(cable, SecondBytes, 2 * SecondBytes))
        EXPECT_GT(level, 0.0) << "the test signal's tones, far above silence";
    click(control("btn_stop"));
    EXPECT_TRUE(boxes.texts().empty());
}

// Another program holds the output: the input still feeds the meters, nothing is played, and
// the window says why it is not on air.
TEST_F(OnAir, AnOutputInUseFallsBackToTheMetersWithoutSound) {
    useVirtualDevices("Test Signal", "Virtual Cable");
    start();
    CableOutputInUse cable;
    ASSERT_TRUE(cable.held());

    click(control("btn_play"));
    OnAirChain& chain = form().Chain();
    EXPECT_EQ(chain.Shape(), ChainShape::Fallback);
    EXPECT_TRUE(chain.MMWaveIn1.IsDeviceStarted());
    EXPECT_FALSE(chain.MMWaveOut1.IsDeviceOpen()) << "no sound";
    EXPECT_EQ(onAirColour(), QColor(Qt::black));
    EXPECT_TRUE(status().startsWith("Not on air (meters only): ")) << status().toStdString();
    EXPECT_GT(status().size(), QString("Not on air (meters only): ").size()) << "with the reason";
    const auto fed = [](const TMMLevel& level) {
        return std::any_of(level.BlockPeaks().begin(), level.BlockPeaks().end(),
                           [](std::int32_t peak) { return peak != 0; });
    };
    EXPECT_TRUE(waitUntil([&] { return fed(chain.MMLevelInL) && fed(chain.MMLevelInR); }));
    click(control("btn_stop"));
    EXPECT_TRUE(boxes.texts().empty());
}

// The cable's input takes only the format its output plays: held at another rate, it cannot
// open, neither for the duplex chain nor for the fallback.
TEST_F(OnAir, AnInputThatCannotOpenAtAllIsReported) {
    useVirtualDevices("Virtual Cable", "Null Output");
    start();
    Notifications notifications;
    OpenDevice holder(waveOutFunctions(), outputNamed("Virtual Cable"), stereo16(44100),
                      notifications);
    ASSERT_EQ(holder.result(), MMSYSERR_NOERROR);
    click(control("btn_play"));
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0].rfind("WaveInOpen:", 0), 0u) << boxes.texts()[0];
    EXPECT_EQ(onAirColour(), QColor(Qt::black));
    EXPECT_FALSE(control<QTimer>("TimScan")->isActive());
}

TEST_F(OnAir, TheFeedbackWarningNamesTheDriverWhenInputAndOutputAreTheSame) {
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    useVirtualDevices("Virtual Cable", "Virtual Cable");
    start();
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{
                  "You are using the same Driver for Input and Output this will give a Feedback "
                  "(distortion): \n\nInput Driver is   : Virtual Cable\nOutput Driver is: Virtual "
                  "Cable\n\nPlease select a different Output driver."});
}

TEST_F(OnAir, TheFeedbackWarningComparesNamesExactly) {
    EXPECT_FALSE(FeedbackWarning("Virtual Cable", "virtual cable"));
    EXPECT_FALSE(FeedbackWarning("Test Signal", "Null Output"));
    EXPECT_TRUE(FeedbackWarning("Realtek HD Audio", "Realtek HD Audio"));
}

TEST_F(OnAir, AConfirmedSoundSetupGoesOnAirAtStartAndAnUnconfirmedOneWaits) {
    for (const int confirmed : {1, 0}) {
        SCOPED_TRACE(confirmed);
        store.WriteInteger(setting::SoundSetupConfirmed, confirmed);
        useVirtualDevices();
        start();
        EXPECT_EQ(onAirShown(), confirmed == 1);
        EXPECT_EQ(control<QTimer>("TimScan")->isActive(), confirmed == 1);
        EXPECT_EQ(control<QTimer>("TimerDetect")->isActive(), confirmed == 1);
        EXPECT_EQ(form().Chain().MMWaveIn1.IsDeviceOpen(), confirmed == 1);
        windows.reset();
    }
    EXPECT_TRUE(boxes.texts().empty()) << "different devices raise no warning";
}

} // namespace
} // namespace vantrel::test
