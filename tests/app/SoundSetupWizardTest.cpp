// The sound setup wizard as a person goes through it on the virtual devices: the steps unlock
// one another, the three-second test goes on air, the verdict is stored, and a rejected or
// unfinished setup leaves the console as the wizard found it. (Making the cable and the default
// output in a real sound server: SoundSetupOnSoundServerTest.cpp.)
#include "AppTestSupport.h"
#include "WaveTestSupport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace vantrel::test {
namespace {

class SoundSetupWizard : public ProgramWindowTest {
protected:
    TForm2& wizard() const { return *windows->Form2; }
    template <typename Widget = QWidget> Widget* step(const char* name) const {
        auto* found = wizard().findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QRadioButton* verdict(const char* caption) const {
        for (QRadioButton* entry : step("rgVerdict")->findChildren<QRadioButton*>())
            if (entry->text() == caption)
                return entry;
        ADD_FAILURE() << "no verdict " << caption;
        return nullptr;
    }
    // Which of the steps' controls can be used now.
    std::vector<bool> enabled() const {
        std::vector<bool> states;
        for (const char* name : {"btnCable", "btnDefaultOutput", "cbDefaultOutput", "btnInput",
                                 "btnOutput", "btnTest", "rgVerdict", "btnSaveClose"})
            states.push_back(step(name)->isEnabled());
        return states;
    }

    void openWizard() {
        trigger("Setup the Audio Driver");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard()));
    }
    // Step 2 (its message or question answered No), its check box, then steps 3 and 4 with
    // `input` and `output` chosen in the device dialogs.
    void chooseDevices(const QString& input, const QString& output) {
        boxes.answerNext(QMessageBox::No);
        click(step("btnDefaultOutput"));
        click(step("cbDefaultOutput"));
        const auto inputChosen = answerDeviceDialog(*windows->fDrvIn, input);
        click(step("btnInput"));
        ASSERT_TRUE(*inputChosen);
        const auto outputChosen = answerDeviceDialog(*windows->fDrvOut, output);
        click(step("btnOutput"));
        ASSERT_TRUE(*outputChosen);
    }
    // Step 5, until its three seconds are over.
    void runTest() {
        click(step("btnTest"));
        EXPECT_TRUE(form().Chain().IsOnAir()) << "the test goes on air";
        EXPECT_TRUE(step<QTimer>("TestTimer")->isActive());
        ASSERT_TRUE(waitUntil([this] { return step("rgVerdict")->isEnabled(); }));
    }
};

TEST_F(SoundSetupWizard, TheStepsUnlockInOrderAndAPerfectVerdictGoesOnAirAndIsStored) {
    useVirtualDevices("Test Signal", "Null Output");
    start();
    openWizard();
    EXPECT_EQ(wizard().windowTitle(), "Step by step ");
    EXPECT_EQ(step<QLabel>("lblHeading")->text(), "Please follow these setup instructions ...");
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, false, false, false, true}));
    EXPECT_FALSE(step("lblInput")->isVisible());

    boxes.answerNext(QMessageBox::No);
    click(step("btnDefaultOutput"));
    EXPECT_EQ(boxes.takeTexts().size(), 1u) << "a message or a question about the cable";
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false, false, false, false, true}));
    click(step("cbDefaultOutput"));
    EXPECT_TRUE(step("btnInput")->isEnabled());
    click(step("cbDefaultOutput"));
    EXPECT_TRUE(step("btnInput")->isEnabled()) << "a second click locks nothing";
    EXPECT_FALSE(step("btnOutput")->isEnabled());

    const auto inputChosen = answerDeviceDialog(*windows->fDrvIn, "Virtual Cable");
    click(step("btnInput"));
    ASSERT_TRUE(*inputChosen);
    EXPECT_EQ(step<QLabel>("lblInput")->text(), "Virtual Cable");
    EXPECT_TRUE(step("lblInput")->isVisible());
    EXPECT_FALSE(step("btnTest")->isEnabled());
    const auto outputChosen = answerDeviceDialog(*windows->fDrvOut, "Null Output");
    click(step("btnOutput"));
    ASSERT_TRUE(*outputChosen);
    EXPECT_EQ(step<QLabel>("lblOutput")->text(), "Null Output");
    EXPECT_FALSE(step("rgVerdict")->isEnabled());

    runTest();
    EXPECT_FALSE(form().Chain().MMWaveIn1.IsDeviceOpen()) << "the test is over";
    EXPECT_FALSE(step<QTimer>("TestTimer")->isActive());
    click(verdict("Sound Setup sounds perfect"));
    EXPECT_TRUE(form().Chain().IsOnAir());
    EXPECT_EQ(store.ReadInteger(setting::SoundSetupConfirmed, -1), 1);
    click(step("btnSaveClose"));
    EXPECT_FALSE(wizard().isVisible());
    EXPECT_TRUE(form().Chain().IsOnAir()) << "a confirmed setup stays";
    EXPECT_EQ(form().Chain().MMWaveIn1.GetProductName(), "Virtual Cable");
    EXPECT_TRUE(boxes.texts().empty());
}

// The console was on air with other devices: after "Run again" it is on air with them again,
// the verdict is stored as 0, and the steps from 3 on wait for step 2's check box.
TEST_F(SoundSetupWizard, RunningAgainPutsBackTheLiveSetupAndLocksTheLaterSteps) {
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    store.WriteInteger(setting::SampleRate, 44100);
    useVirtualDevices("Test Signal", "Null Output");
    start();
    ASSERT_TRUE(form().Chain().IsOnAir());
    openWizard();
    chooseDevices("Virtual Cable", "Virtual Cable"); // the same driver: warned
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_NE(boxes.texts()[1].find("Feedback"), std::string::npos);
    EXPECT_TRUE(wizard().isVisible());
    runTest();
    click(verdict("Run again the sound setup"));

    EXPECT_EQ(store.ReadInteger(setting::SoundSetupConfirmed, -1), 0);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false, false, false, false, true}));
    EXPECT_FALSE(step("lblInput")->isEnabled());
    EXPECT_FALSE(step("lblOutput")->isEnabled());
    const OnAirChain& chain = form().Chain();
    EXPECT_TRUE(chain.IsOnAir()) << "on air again, as found";
    EXPECT_EQ(chain.MMWaveIn1.GetProductName(), "Test Signal");
    EXPECT_EQ(chain.MMWaveOut1.GetProductName(), "Null Output");
    EXPECT_EQ(chain.MMWaveIn1.GetSampleRate(), 44100);

    click(step("cbDefaultOutput"));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, false, false, false, true}))
        << "only step 3 opens again";
}

// Closed in the middle of its test, the wizard stops the test and leaves the console off air,
// as it found it, with its devices; shown again, it keeps its steps.
TEST_F(SoundSetupWizard, ClosingBeforeAVerdictStopsTheTestAndPutsBackTheLiveSetup) {
    useVirtualDevices("Test Signal", "Null Output");
    start();
    ASSERT_FALSE(form().Chain().MMWaveIn1.IsDeviceOpen());
    openWizard();
    chooseDevices("Virtual Cable", "Null Output");
    click(step("btnTest"));
    ASSERT_TRUE(form().Chain().IsOnAir());
    QTest::keyClick(&wizard(), Qt::Key_Escape);
    EXPECT_FALSE(wizard().isVisible());
    EXPECT_FALSE(step<QTimer>("TestTimer")->isActive());
    const OnAirChain& chain = form().Chain();
    EXPECT_FALSE(chain.MMWaveIn1.IsDeviceOpen()) << "off air, as found";
    EXPECT_FALSE(control<TTransportButton>("btn_play")->isEngaged());
    EXPECT_EQ(chain.MMWaveIn1.GetProductName(), "Test Signal");
    EXPECT_EQ(store.ReadInteger(setting::SoundSetupConfirmed, -1), -1) << "no verdict stored";
    QTest::qWait(TForm2::TestDurationMs + 200);
    EXPECT_FALSE(step("rgVerdict")->isEnabled()) << "the test's end never came";

    openWizard();
    EXPECT_TRUE(step("btnTest")->isEnabled()) << "the steps as they were";
    EXPECT_EQ(step<QLabel>("lblInput")->text(), "Virtual Cable");
}

} // namespace
} // namespace vantrel::test
