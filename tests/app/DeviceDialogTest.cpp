// The device dialogs as a person uses them: opened from the "Soundcard" menu, a device picked
// from the list, OK or Cancel; the values stored, the chain started again; and the stored
// devices found again at the next start, by name, or replaced by the default device when they
// are not connected.
#include "AppTestSupport.h"
#include "WaveTestSupport.h"

#include <QRadioButton>

namespace vantrel::test {
namespace {

class DeviceDialogs : public ProgramWindowTest {
protected:
    TfDrvIn& inputDialog() const { return *windows->fDrvIn; }
    TfDrvOut& outputDialog() const { return *windows->fDrvOut; }
    // On air from the test signal to the null output, both devices chosen in window callbacks.
    void startOnAirWithWindowCallbacks() {
        store.WriteInteger(setting::SoundSetupConfirmed, 1);
        store.WriteInteger(setting::CallbackModeIn, cmWindow);
        store.WriteInteger(setting::CallbackModeOut, cmWindow);
        useVirtualDevices("Test Signal", "Null Output");
        start();
    }
    QComboBox* list(QDialog& dialog) const { return dialog.findChild<QComboBox*>("PlayCombo"); }
    template <typename Widget = QRadioButton> Widget* in(QDialog& dialog, const char* name) const {
        return dialog.findChild<Widget*>(name);
    }
    // The default device's name, then the devices' in order, as the system lists them.
    template <typename Functions> static QStringList listed(const Functions& functions) {
        WaveDeviceCaps caps;
        functions.getDevCaps(MapperId, caps);
        QStringList names{QString::fromStdString(caps.productName)};
        for (const std::string& name : deviceNames(functions))
            names << QString::fromStdString(name);
        return names;
    }
    static QStringList entries(QComboBox* box) {
        QStringList names;
        for (int row = 0; row < box->count(); ++row)
            names << box->itemText(row);
        return names;
    }
};

TEST_F(DeviceDialogs, TheInputDialogListsTheDevicesAndOkStoresTheChoiceAndRestartsTheChain) {
    useVirtualDevices("Test Signal", "Null Output");
    start();
    QStringList shown;
    QString selected;
    const auto answered = answerDeviceDialog(inputDialog(), "Virtual Cable", "btn_ok", [&] {
        shown = entries(list(inputDialog()));
        selected = list(inputDialog())->currentText();
        click(in(inputDialog(), "radioWindow"));
        click(in(inputDialog(), "rate44100"));
    });
    trigger("Input Device");
    ASSERT_TRUE(*answered);
    EXPECT_EQ(inputDialog().windowTitle(), "Input Preferences");
    EXPECT_EQ(shown, listed(waveInFunctions()));
    EXPECT_EQ(selected, "Test Signal") << "the device in use";

    const TMMWaveIn& input = form().Chain().MMWaveIn1;
    EXPECT_EQ(input.GetProductName(), "Virtual Cable");
    EXPECT_EQ(input.GetCallBackMode(), cmWindow);
    EXPECT_EQ(input.GetSampleRate(), 44100);
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdIn, -9), inputNamed("Virtual Cable"));
    EXPECT_EQ(store.ReadString(setting::DeviceNameIn, ""), "virtual:cable");
    EXPECT_EQ(store.ReadInteger(setting::CallbackModeIn, -9), cmWindow);
    EXPECT_EQ(store.ReadInteger(setting::SampleRate, -9), 44100);
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdOut, -9), outputNamed("Null Output"))
        << "the output's values are the output dialog's";
    EXPECT_TRUE(boxes.texts().empty());
}

// With the sound setup confirmed, both entries put the console back on air; without it, the
// input entry runs the input for the meters alone and the output entry starts nothing.
TEST_F(DeviceDialogs, AfterADialogTheChainStartsAsTheSoundSetupAllows) {
    struct Case {
        const char* entry;
        int confirmed;
        ChainShape shape;
        bool inputRuns;
    };
    for (const Case& each : {Case{"Input Device", 1, ChainShape::Duplex, true},
                             Case{"Output Device", 1, ChainShape::Duplex, true},
                             Case{"Input Device", 0, ChainShape::Fallback, true},
                             Case{"Output Device", 0, ChainShape::Designed, false}}) {
        SCOPED_TRACE(std::string(each.entry) + (each.confirmed ? " confirmed" : " unconfirmed"));
        store.WriteInteger(setting::SoundSetupConfirmed, each.confirmed);
        useVirtualDevices();
        start();
        const bool input = std::string(each.entry) == "Input Device";
        const auto answered = input ? answerDeviceDialog(inputDialog(), "Test Signal")
                                    : answerDeviceDialog(outputDialog(), "Null Output");
        trigger(each.entry);
        ASSERT_TRUE(*answered);
        const OnAirChain& chain = form().Chain();
        EXPECT_EQ(chain.Shape(), each.shape);
        EXPECT_EQ(chain.MMWaveIn1.IsDeviceStarted(), each.inputRuns);
        EXPECT_EQ(chain.IsOnAir(), each.confirmed == 1);
        if (input && each.confirmed == 0) {
            EXPECT_TRUE(control<QLabel>("lbl_status")->text().contains("not confirmed"));
        }
        EXPECT_TRUE(boxes.takeTexts().empty());
        windows.reset();
    }
}

// "Low latency" in either dialog restarts the chain on air in the low-latency mode and stores it;
// the callback mode chosen stays shown and stored, and "Safe" brings it back to the devices.
TEST_F(DeviceDialogs, TheLatencyChoiceRestartsTheChainInThatModeAndStoresIt) {
    startOnAirWithWindowCallbacks();
    const OnAirChain& chain = form().Chain();
    EXPECT_EQ(chain.GetLatencyMode(), LatencyMode::Safe);
    struct Case {
        TDeviceDialog* dialog;
        const char* entry;
        const char* choice;
        LatencyMode mode;
    };
    for (const Case& each :
         {Case{&inputDialog(), "Input Device", "radioLowLatency", LatencyMode::Low},
          Case{&inputDialog(), "Input Device", "radioSafe", LatencyMode::Safe},
          Case{&outputDialog(), "Output Device", "radioLowLatency", LatencyMode::Low}}) {
        SCOPED_TRACE(std::string(each.entry) + " " + each.choice);
        bool windowShown = false;
        const auto answered = answerDeviceDialog(*each.dialog, "", "btn_ok", [&] {
            windowShown = in(*each.dialog, "radioWindow")->isChecked();
            click(in(*each.dialog, each.choice));
        });
        trigger(each.entry);
        ASSERT_TRUE(*answered);
        EXPECT_TRUE(windowShown) << "the callback mode chosen, not the one the mode runs in";
        EXPECT_EQ(chain.GetLatencyMode(), each.mode);
        EXPECT_TRUE(chain.IsOnAir());
        EXPECT_EQ(chain.MMWaveIn1.GetBufferSize(), each.mode == LatencyMode::Low
                                                       ? LowLatencyDuplexBuffering.inputBufferBytes
                                                       : SafeDuplexBuffering.inputBufferBytes);
        EXPECT_EQ(chain.MMWaveIn1.GetCallBackMode(),
                  each.mode == LatencyMode::Low ? cmThread : cmWindow);
        EXPECT_EQ(store.ReadInteger(setting::Latency, -9), each.mode == LatencyMode::Low ? 1 : 0);
        EXPECT_EQ(store.ReadInteger(setting::CallbackModeIn, -9), cmWindow);
        EXPECT_EQ(store.ReadInteger(setting::CallbackModeOut, -9), cmWindow);
    }
    EXPECT_TRUE(boxes.texts().empty());
}

// Cancel closes either dialog without a change, whatever was chosen in it; the console goes
// on (it is not ended, nor taken off air for good).
TEST_F(DeviceDialogs, CancelChangesNothing) {
    startOnAirWithWindowCallbacks();
    ASSERT_TRUE(form().Chain().IsOnAir());
    const QStringList storedBefore =
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvory", "Merovane").childKeys();
    for (TDeviceDialog* dialog : {static_cast<TDeviceDialog*>(&inputDialog()),
                                  static_cast<TDeviceDialog*>(&outputDialog())}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        const auto answered = answerDeviceDialog(*dialog, "Virtual Cable", "btn_cancel", [&] {
            click(in(*dialog, "radioThread"));
            if (in(*dialog, "rate44100")->isEnabled())
                click(in(*dialog, "rate44100"));
        });
        trigger(dialog == &inputDialog() ? "Input Device" : "Output Device");
        ASSERT_TRUE(*answered);
        const OnAirChain& chain = form().Chain();
        EXPECT_EQ(chain.MMWaveIn1.GetProductName(), "Test Signal");
        EXPECT_EQ(chain.MMWaveOut1.GetProductName(), "Null Output");
        EXPECT_EQ(chain.MMWaveIn1.GetCallBackMode(), cmWindow);
        EXPECT_EQ(chain.MMWaveOut1.GetCallBackMode(), cmWindow);
        EXPECT_EQ(chain.MMWaveIn1.GetSampleRate(), 48000) << "the rate changes only on OK";
        EXPECT_TRUE(chain.IsOnAir());
        EXPECT_TRUE(form().isVisible());
    }
    EXPECT_EQ(
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvory", "Merovane").childKeys(),
        storedBefore)
        << "nothing stored";
    EXPECT_TRUE(boxes.texts().empty());
}

// The output dialog shows the input's rate, which the output plays at, and offers no rate.
TEST_F(DeviceDialogs, TheOutputDialogShowsTheInputsRateWithoutOfferingOne) {
    store.WriteInteger(setting::SampleRate, 44100);
    useVirtualDevices();
    start();
    bool offered = true;
    bool shows44100 = false;
    const auto answered = answerDeviceDialog(outputDialog(), "", "btn_ok", [&] {
        offered = outputDialog().findChild<QWidget*>("rg_sample")->isEnabled();
        shows44100 = in(outputDialog(), "rate44100")->isChecked();
    });
    trigger("Output Device");
    ASSERT_TRUE(*answered);
    EXPECT_EQ(outputDialog().windowTitle(), "Output Preferences");
    EXPECT_FALSE(offered);
    EXPECT_TRUE(shows44100);
    EXPECT_EQ(form().Chain().MMWaveOut1.GetProductName(), "Null Output") << "kept";
    EXPECT_EQ(store.ReadString(setting::DeviceNameOut, ""), "virtual:null-output");
}

// A stored number may point at another device by now: the stored name decides.
TEST_F(DeviceDialogs, AStoredDeviceIsFoundByItsNameWhenItsNumberChanged) {
    store.WriteInteger(setting::DeviceIdIn, inputNamed("Test Signal"));
    store.WriteString(setting::DeviceNameIn, "virtual:cable");
    store.WriteInteger(setting::DeviceIdOut, outputNamed("Virtual Cable"));
    store.WriteString(setting::DeviceNameOut, "virtual:null-output");
    start();
    EXPECT_EQ(form().Chain().MMWaveIn1.GetProductName(), "Virtual Cable");
    EXPECT_EQ(form().Chain().MMWaveOut1.GetProductName(), "Null Output");
    EXPECT_TRUE(boxes.texts().empty());
}

// A stored device that is not connected gives way to the default device with a message; the
// console still goes on air. The stored choice is kept for when the device is back, until the
// user chooses another.
TEST_F(DeviceDialogs, AStoredDeviceThatIsGoneGivesWayToTheDefaultDeviceWithAMessage) {
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    store.WriteInteger(setting::DeviceIdIn, 0);
    store.WriteString(setting::DeviceNameIn, "usb_interface.monitor");
    store.WriteInteger(setting::DeviceIdOut, 999); // stored before names were kept
    start();
    const OnAirChain& chain = form().Chain();
    EXPECT_EQ(chain.MMWaveIn1.GetDeviceID(), MapperId);
    EXPECT_EQ(chain.MMWaveOut1.GetDeviceID(), MapperId);
    EXPECT_TRUE(chain.IsOnAir()) << "never a silent chain";
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(boxes.texts()[0],
              "The output device number 999 that Sonavel was set to use is not connected now. "
              "Sonavel uses the default output device instead; choose another under Soundcard "
              "\u203a Output Device.");
    EXPECT_NE(boxes.texts()[1].find("\"usb_interface.monitor\""), std::string::npos);

    const auto answered = answerDeviceDialog(outputDialog(), "Null Output");
    trigger("Output Device");
    ASSERT_TRUE(*answered);
    trigger("&Exit");
    EXPECT_EQ(store.ReadString(setting::DeviceNameIn, ""), "usb_interface.monitor") << "kept";
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdIn, -9), 0);
    EXPECT_EQ(store.ReadString(setting::DeviceNameOut, ""), "virtual:null-output") << "chosen";
}

} // namespace
} // namespace vantrel::test
