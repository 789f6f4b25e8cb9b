// The sound setup and the device dialogs on a real sound server (scripts/pulse-test-server or
// scripts/pipewire-test-server, whose null sink "Test Card" stands for the sound card): the
// wizard makes the virtual cable and its default output, a tone played into the cable comes out
// of the card equalised, a rejected setup gives the default output back; the dialogs show
// devices that come and go; the cable is made again at start-up.
#include "AppTestSupport.h"
#include "InputRecorder.h"
#include "SampleSource.h"
#include "SoundServerControl.h"
#include "SoundServerTest.h"
#include "VirtualCable.h"
#include "WaveTestSupport.h"

#include <QRadioButton>
#include <sstream>
#include <thread>

namespace vantrel::test {
namespace {

constexpr const char* TestCard = "test_card"; // the servers' default output
constexpr std::uint32_t Rate = InputRecorder::Rate;
constexpr std::int64_t SecondBytes = InputRecorder::SecondBytes;
// Two tones in whole cycles of one output buffer (2048 frames), so that the buffers join
// seamlessly: in the bands around 250 Hz and 1 kHz.
constexpr std::size_t ToneFrames = 2048;
constexpr double LowHz = 11 * double(Rate) / ToneFrames;  // 257.8 Hz, band 12
constexpr double HighHz = 43 * double(Rate) / ToneFrames; // 1007.8 Hz, band 18
constexpr int HighBand = 18;

constexpr double ToneAmplitude = 0.1; // of full scale, each; raised by 12 dB, still unclipped

// Plays the two tones into the default output.
class TonePlayer {
public:
    TonePlayer() : samples_(twoTones()), source_(samples_) {
        const TWaveFormatEx format = stereo16(Rate);
        player_.SetDeviceID(MapperId);
        player_.SetBufferSize(ToneFrames * FrameBytes);
        player_.SetInput(&source_);
        source_.SetWaveFormat(&format);
        player_.Start();
    }
    ~TonePlayer() { player_.Close(); }

private:
    static std::vector<std::int16_t> twoTones() {
        spectrum::Signal tones = spectrum::sine(ToneFrames, LowHz, Rate, ToneAmplitude);
        const spectrum::Signal high = spectrum::sine(ToneFrames, HighHz, Rate, ToneAmplitude);
        for (std::size_t i = 0; i < ToneFrames; ++i)
            tones[i] += high[i];
        const std::vector<std::int16_t> channel = spectrum::toPcm16(tones);
        return spectrum::interleave({channel, channel});
    }

    std::vector<std::int16_t> samples_;
    SampleSource source_;
    TMMWaveOut player_;
};

bool eventually(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 150 && !condition(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
}

std::string defaultSink() {
    return SoundServerControl().DefaultSink();
}

class SoundSetupOnSoundServer : public ProgramWindowTest {
protected:
    void SetUp() override { SKIP_WITHOUT_SOUND_SERVER(); }
    // Whatever a test made or changed in the server goes again.
    void TearDown() override {
        windows.reset();
        const std::optional<std::string> modules = commandOutput("pactl list short modules");
        std::istringstream lines(modules.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (line.find(std::string("sink_name=") + cable::SinkName) != std::string::npos)
                commandOutput("pactl unload-module " + line.substr(0, line.find('\t')));
        commandOutput(std::string("pactl set-default-sink ") + TestCard);
    }

    TForm2& wizard() const { return *windows->Form2; }
    template <typename Widget = QWidget> Widget* step(const char* name) const {
        return wizard().findChild<Widget*>(name);
    }
    QRadioButton* verdict(const char* caption) const {
        for (QRadioButton* entry : step("rgVerdict")->findChildren<QRadioButton*>())
            if (entry->text() == caption)
                return entry;
        return nullptr;
    }
    static QStringList listed(QDialog& dialog) {
        auto* list = dialog.findChild<QComboBox*>("PlayCombo");
        QStringList entries;
        for (int row = 0; row < list->count(); ++row)
            entries << list->itemText(row);
        return entries;
    }
};

TEST_F(SoundSetupOnSoundServer,
       TheWizardsCableCarriesAToneEqualisedToTheCardAndRejectingGivesBack) {
    start();
    click(control("cb_comp"));  // the equalizer alone shapes the sound
    click(control("cbAutoEQ")); // and the faders stay where they are put
    clickFader(HighBand, 12);
    trigger("Setup the Audio Driver");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard()));

    click(step("btnCable"));
    EXPECT_TRUE(SoundServerControl().HasSink(cable::SinkName));
    EXPECT_TRUE(step("lblCable")->isVisible());
    boxes.answerNext(QMessageBox::Yes);
    click(step("btnDefaultOutput"));
    ASSERT_EQ(boxes.takeTexts().size(), 1u) << "asked first";
    EXPECT_TRUE(eventually([] { return defaultSink() == cable::SinkName; }));

    click(step("cbDefaultOutput"));
    QStringList inputs;
    const auto inputChosen =
        answerDeviceDialog(*windows->fDrvIn, cable::MonitorDescription, "btn_ok",
                           [&] { inputs = listed(*windows->fDrvIn); });
    click(step("btnInput"));
    ASSERT_TRUE(*inputChosen);
    EXPECT_TRUE(inputs.contains(cable::MonitorDescription));
    const auto outputChosen = answerDeviceDialog(*windows->fDrvOut, "Test Card");
    click(step("btnOutput"));
    ASSERT_TRUE(*outputChosen);
    EXPECT_TRUE(boxes.texts().empty()) << "different devices: no warning";

    // Other programs play into the default output, the cable; after the test, confirmed, the
    // console plays what it makes of it on the card, whose monitor is recorded.
    TonePlayer tones;
    click(step("btnTest"));
    ASSERT_TRUE(form().Chain().IsOnAir());
    ASSERT_TRUE(waitUntil([&] { return step("rgVerdict")->isEnabled(); }));
    click(verdict("Sound Setup sounds perfect"));
    ASSERT_TRUE(form().Chain().IsOnAir());
    EXPECT_EQ(store.ReadInteger(setting::SoundSetupConfirmed, -1), 1);
    InputRecorder card("Monitor of Test Card", 10 * SecondBytes);
    // From half a second after the sound began, for a second.
    spectrum::Signal heard;
    ASSERT_TRUE(waitUntil([&] {
        const spectrum::Signal recorded =
            card.leftChannel(0, card.bytes() / FrameBytes * FrameBytes);
        const auto onset =
            std::ranges::find_if(recorded, [](double sample) { return std::abs(sample) > 0.01; });
        if (recorded.end() - onset < 3 * Rate / 2)
            return false;
        heard.assign(onset + Rate / 2, onset + 3 * Rate / 2);
        return true;
    }));
    const double low = spectrum::toneAmplitude(heard, LowHz, Rate);
    const double high = spectrum::toneAmplitude(heard, HighHz, Rate);
    EXPECT_NEAR(low, ToneAmplitude, 0.2 * ToneAmplitude) << "the flat band passes as it is";
    EXPECT_GT(20 * std::log10(high / low), 9.0) << "the raised band by about 12 dB";

    // Changed minds: rejected before the wizard closes.
    click(verdict("Run again the sound setup"));
    EXPECT_TRUE(eventually([] { return defaultSink() == TestCard; })) << "given back";
    EXPECT_EQ(store.ReadInteger(setting::SoundSetupConfirmed, -1), 0);
    EXPECT_FALSE(form().Chain().MMWaveIn1.IsDeviceOpen()) << "off air, as found";
    EXPECT_TRUE(boxes.texts().empty());
}

// The program ended in the middle of the setup: the default output does not stay on a cable
// that nobody records any more.
TEST_F(SoundSetupOnSoundServer, EndingTheProgramDuringTheSetupGivesTheDefaultOutputBack) {
    start();
    trigger("Setup the Audio Driver");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard()));
    click(step("btnCable"));
    boxes.answerNext(QMessageBox::Yes);
    click(step("btnDefaultOutput"));
    ASSERT_TRUE(eventually([] { return defaultSink() == cable::SinkName; }));
    trigger("&Exit");
    EXPECT_TRUE(eventually([] { return defaultSink() == TestCard; }));
    EXPECT_FALSE(wizard().isVisible());
}

// Each opening lists the devices afresh. The device in use gone, no entry is chosen: OK keeps
// it, and as it is not there, the default device takes its place, with a message.
TEST_F(SoundSetupOnSoundServer, DevicesPluggedInOrRemovedShowAtTheNextOpening) {
    start();
    TemporarySink late("vantrel_test_late", "Late Card");
    ASSERT_TRUE(late.made());
    QStringList shown;
    auto answered = answerDeviceDialog(*windows->fDrvOut, "Late Card", "btn_ok",
                                       [&] { shown = listed(*windows->fDrvOut); });
    trigger("Output Device");
    ASSERT_TRUE(*answered);
    EXPECT_TRUE(shown.contains("Late Card"));
    EXPECT_EQ(form().Chain().MMWaveOut1.GetProductName(), "Late Card");

    late.remove();
    QString chosen = "?";
    answered = answerDeviceDialog(*windows->fDrvOut, "", "btn_ok", [&] {
        shown = listed(*windows->fDrvOut);
        chosen = windows->fDrvOut->findChild<QComboBox*>("PlayCombo")->currentText();
    });
    trigger("Output Device");
    ASSERT_TRUE(*answered);
    EXPECT_FALSE(shown.contains("Late Card"));
    EXPECT_EQ(chosen, "");
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("\"vantrel_test_late\""), std::string::npos);
    EXPECT_EQ(form().Chain().MMWaveOut1.GetDeviceID(), MapperId);
}

// A sound server that restarted has forgotten the cable: a confirmed setup that records it
// makes it again at start-up and goes on air through it.
TEST_F(SoundSetupOnSoundServer, AConfirmedSetupMakesTheCableAgainAtStartUp) {
    ASSERT_FALSE(SoundServerControl().HasSink(cable::SinkName));
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    store.WriteString(setting::DeviceNameIn, cable::MonitorName);
    store.WriteString(setting::DeviceNameOut, TestCard);
    start();
    EXPECT_TRUE(SoundServerControl().HasSink(cable::SinkName));
    EXPECT_EQ(form().Chain().MMWaveIn1.GetProductName(), cable::MonitorDescription);
    EXPECT_EQ(form().Chain().MMWaveOut1.GetProductName(), "Test Card");
    EXPECT_TRUE(form().Chain().IsOnAir());
    EXPECT_TRUE(boxes.texts().empty());
}

} // namespace
} // namespace vantrel::test
