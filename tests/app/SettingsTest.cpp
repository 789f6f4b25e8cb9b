// What the program keeps between runs: the per-user store, the settings written at close and
// read at the next start, "Save as default", the band layout read from the default settings
// file, and the folder the settings files live in.
#include "AppTestSupport.h"
#include "FileFaults.h"

#include <QMenuBar>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Adds to the program-window fixture the path of the default settings file and a way to replace
// that file with a layout of the test's choosing.
class Settings : public ProgramWindowTest {
protected:
    // The tests read this file before and after an action to tell whether the program rewrote it,
    // and in what way.
    fs::path defaultSettings() const { return settingsFolder() / "Project" / "Default.prj"; }
    // Overwrites the whole file with a single [Setup] section in CRLF line endings, so any meter
    // section the shipped file had is gone and only the given layout keys are read.
    void writeLayout(const std::string& setup) {
        writeFile(defaultSettings(), "[Setup]\r\n" + setup);
    }
};

TEST_F(Settings, TheStoreComparesNamesWithoutLetterCaseAndReadsWhatItCannotUseAsTheDefault) {
    store.WriteInteger("DeviceID Out", 3);
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdOut, -1), 3);
    store.WriteInteger(setting::DeviceIdOut, 4);
    EXPECT_EQ(store.ReadInteger("DEVICEID OUT", -1), 4);
    // Reads the backing INI file directly: both writes landed on one key, kept in its first
    // spelling, so a write with different letter case updates that key rather than adding another.
    EXPECT_EQ(
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvory", "Merovane").childKeys(),
        QStringList{"DeviceID Out"})
        << "one value, under the spelling it was first written with";

    // A string that is not a number reads back as the integer default 48000, and ReadBool with the
    // default true gives true for it as well.
    store.WriteString(setting::SampleRate, "fast");
    EXPECT_EQ(store.ReadInteger(setting::SampleRate, 48000), 48000);
    EXPECT_TRUE(store.ReadBool(setting::SampleRate, true));
    // 4294967295 is 2^32 - 1, whose 32-bit pattern is that of -1, so it reads as -1 and not as the
    // default 0.
    store.WriteString(setting::DeviceIdIn, "4294967295");
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdIn, 0), -1) << "the 32-bit pattern of -1";
    // 4294967296 is 2^32 and needs 33 bits, so the default 95 comes back instead of a wrapped
    // value.
    store.WriteString(setting::Top, "4294967296");
    EXPECT_EQ(store.ReadInteger(setting::Top, 95), 95) << "beyond 32 bits";
    EXPECT_EQ(store.ReadString(setting::Skin, DefaultSkin), DefaultSkin);
    store.WriteBool(setting::Compressor, false);
    EXPECT_FALSE(store.ReadBool(setting::Compressor, true));
}

TEST_F(Settings, ClosingWritesTheSettingsAndTheNextStartTakesThemUp) {
    useVirtualDevices();
    // Stored before start so the test can see that a callback mode set ahead of time survives the
    // start-and-close round trip unchanged.
    store.WriteInteger(setting::CallbackModeIn, cmThread);
    start();
    // Taken after start, so the final comparison shows that closing writes the meter settings back
    // without changing a byte.
    const std::string shippedDefaults = fileContent(defaultSettings());
    // Each click clears a box that starts checked, so after close both AutoCorrect and Compressor
    // must read 0.
    click(control("cbAutoEQ"));
    click(control("cb_comp"));
    form().move(300, 200);
    trigger("&Exit");
    EXPECT_FALSE(form().isVisible());
    // Every read below uses -9 as its default, so a key that close failed to write fails the check
    // instead of passing on a default.
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdOut, -9), outputNamed("Null Output"));
    EXPECT_EQ(store.ReadInteger(setting::DeviceIdIn, -9), inputNamed("Test Signal"));
    EXPECT_EQ(store.ReadInteger(setting::CallbackModeOut, -9), cmWindow);
    EXPECT_EQ(store.ReadInteger(setting::CallbackModeIn, -9), cmThread);
    EXPECT_EQ(store.ReadInteger(setting::SampleRate, -9), 48000);
    EXPECT_EQ(store.ReadInteger(setting::AutoCorrect, -9), 0);
    EXPECT_EQ(store.ReadInteger(setting::Compressor, -9), 0);
    EXPECT_EQ(store.ReadInteger(setting::Left, -9), 300);
    EXPECT_EQ(store.ReadInteger(setting::Top, -9), 200);
    EXPECT_EQ(fileContent(defaultSettings()), shippedDefaults) << "the meter settings, in place";

    // Destroying the windows and starting again reads back only what the close put in the store.
    windows.reset();
    start();
    EXPECT_EQ(form().pos(), QPoint(300, 200));
    EXPECT_FALSE(control<QCheckBox>("cbAutoEQ")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("cb_comp")->isChecked());
    EXPECT_FALSE(form().Chain().DSPPlugin.GetEnabled());
    EXPECT_EQ(form().Chain().MMWaveIn1.GetCallBackMode(), cmThread);
    EXPECT_TRUE(boxes.texts().empty());
}

// "Latency" 1 starts the chain in the low-latency mode, which runs the devices in thread
// callbacks; the callback modes chosen stay stored and come back with the safe mode.
TEST_F(Settings, TheLatencyModeIsStoredAndKeepsTheChosenCallbackModes) {
    useVirtualDevices();
    // The stored callback modes are window modes, yet low latency must run both devices in thread
    // callbacks, as the checks after start expect.
    store.WriteInteger(setting::Latency, 1);
    store.WriteInteger(setting::CallbackModeIn, cmWindow);
    store.WriteInteger(setting::CallbackModeOut, cmWindow);
    start();
    OnAirChain* chain = &form().Chain();
    EXPECT_EQ(chain->GetLatencyMode(), LatencyMode::Low);
    // Each buffer size and count must come from the LowLatencyDuplexBuffering set, and the
    // equalizer must report its low-latency frame count.
    EXPECT_EQ(chain->MMWaveIn1.GetBufferSize(), LowLatencyDuplexBuffering.inputBufferBytes);
    EXPECT_EQ(chain->MMRingBuffer1.GetNumBuffers(), LowLatencyDuplexBuffering.queueSlots);
    EXPECT_EQ(chain->MMWaveOut1.GetNumBuffers(), LowLatencyDuplexBuffering.outputBuffers);
    EXPECT_EQ(chain->EQStereo.GetLatencyFrames(), EqualizerLowLatencyFrames);
    EXPECT_EQ(chain->MMWaveIn1.GetCallBackMode(), cmThread);
    EXPECT_EQ(chain->MMWaveOut1.GetCallBackMode(), cmThread);
    trigger("&Exit");
    // Closing stores the chosen window modes, not the thread modes the low-latency mode ran with.
    EXPECT_EQ(store.ReadInteger(setting::Latency, -9), 1);
    EXPECT_EQ(store.ReadInteger(setting::CallbackModeIn, -9), cmWindow);
    EXPECT_EQ(store.ReadInteger(setting::CallbackModeOut, -9), cmWindow);

    windows.reset();
    // Latency 0 selects the safe mode at the next start, with SafeDuplexBuffering and the FFT
    // filter's latency.
    store.WriteInteger(setting::Latency, 0);
    start();
    chain = &form().Chain();
    EXPECT_EQ(chain->GetLatencyMode(), LatencyMode::Safe);
    EXPECT_EQ(chain->MMWaveIn1.GetBufferSize(), SafeDuplexBuffering.inputBufferBytes);
    EXPECT_EQ(chain->MMRingBuffer1.GetNumBuffers(), SafeDuplexBuffering.queueSlots);
    EXPECT_EQ(chain->EQStereo.GetLatencyFrames(), FFTFilterLatencyFrames);
    EXPECT_EQ(chain->MMWaveIn1.GetCallBackMode(), cmWindow);

    // A round trip through low latency and back must restore the window callback modes and the
    // safe output buffer count.
    chain->SetLatencyMode(LatencyMode::Low);
    chain->SetLatencyMode(LatencyMode::Safe);
    EXPECT_EQ(chain->MMWaveIn1.GetCallBackMode(), cmWindow) << "given back by the safe mode";
    EXPECT_EQ(chain->MMWaveOut1.GetCallBackMode(), cmWindow);
    EXPECT_EQ(chain->MMWaveOut1.GetNumBuffers(), SafeDuplexBuffering.outputBuffers);
    EXPECT_TRUE(boxes.texts().empty());
}

// The program can always be closed: one message names what could not be saved, the rest is.
TEST_F(Settings, ACloseThatCannotWriteItsSettingsNamesThemInOneMessageAndCloses) {
    useVirtualDevices();
    start();
    // Baseline for showing that the failed write leaves the shipped file as it was.
    const std::string shippedDefaults = fileContent(defaultSettings());
    form().move(310, 210);
    {
        // Both guards last only for this block, so the Exit inside it is the only action that
        // meets the read-only project folder.
        ReadOnlyFolder readOnly(defaultSettings().parent_path());
        ObeyFilePermissions asAUser;
        trigger("&Exit");
    }
    // Exactly one message: a lead line, a blank line, then the path that could not be written.
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Sonavel closes, but not everything could be saved:\n\n"
                                       "Unable to write to " +
                                       defaultSettings().string()});
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(fileContent(defaultSettings()), shippedDefaults);
    // The per-user store is written regardless of the failed file.
    EXPECT_EQ(store.ReadInteger(setting::Left, -9), 310) << "the other settings are kept";
}

TEST_F(Settings, ClosingMakesTheProjectFolderWhenItIsGone) {
    useVirtualDevices();
    start();
    // The project folder is removed only after start, so it is the close that has to create it
    // again.
    fs::remove_all(defaultSettings().parent_path());
    trigger("&Exit");
    EXPECT_TRUE(boxes.texts().empty());
    // The recreated file holds exactly the meter settings the form had at close.
    EXPECT_EQ(ReadMeterSettings(ProfileFile(defaultSettings().string())), form().MeterSetup());
}

// A position stored for a screen that is gone opens the window at its design position.
TEST_F(Settings, AStoredPositionOffEveryScreenOpensTheWindowAtItsDesignPlace) {
    useVirtualDevices();
    // Each stored position is ignored at start in favour of the design place, and the windows are
    // torn down so every pass starts afresh.
    for (const QPoint stored : {QPoint(-5000, 40), QPoint(100, 9000), QPoint(-1190, 95)}) {
        store.WriteInteger(setting::Left, stored.x());
        store.WriteInteger(setting::Top, stored.y());
        start();
        EXPECT_EQ(form().pos(), QPoint(TForm1::DesignLeft, TForm1::DesignTop))
            << stored.x() << "," << stored.y();
        windows.reset();
    }
}

TEST_F(Settings, SaveAsDefaultWritesTheMeterAndLayoutSettings) {
    useVirtualDevices();
    start();
    std::string expected = fileContent(defaultSettings());
    click(control("cbAutoEQ"));
    trigger("Save as default");
    EXPECT_EQ(boxes.takeTexts(), std::vector<std::string>{"All settings are saved as default!"});
    // Clearing Auto-EQ changes only the Auto key; "Auto=1" is 6 characters, so replace swaps it in
    // place and everything else must stay byte for byte.
    expected.replace(expected.find("Auto=1"), 6, "Auto=0");
    EXPECT_EQ(fileContent(defaultSettings()), expected);

    // With the folder gone, saving creates it again and writes a fresh file: an AnaSetup section,
    // then a Setup section with the current layout.
    fs::remove_all(defaultSettings().parent_path());
    trigger("Save as default");
    EXPECT_EQ(boxes.takeTexts(), std::vector<std::string>{"All settings are saved as default!"});
    EXPECT_EQ(fileContent(defaultSettings()),
              "[AnaSetup]\r\nOl_Levl=2\r\nLevel=81\r\nSpinLS=-60\r\nSpinD=7\r\nSpinSS=1\r\n"
              "SpinNP=1\r\n[Setup]\r\nAuto=0\r\nQ=6\r\nfAn=20\r\nfEnd=20000\r\n");

    // A failed save shows only the error, with no confirmation, and leaves the file as the
    // previous save wrote it.
    const std::string saved = fileContent(defaultSettings());
    click(control("cbAutoEQ"));
    {
        ReadOnlyFolder readOnly(defaultSettings().parent_path());
        ObeyFilePermissions asAUser;
        trigger("Save as default");
    }
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Unable to write to " + defaultSettings().string()})
        << "and no confirmation";
    EXPECT_EQ(fileContent(defaultSettings()), saved);
}

TEST_F(Settings, TheBandLayoutComesFromTheDefaultSettingsFile) {
    useVirtualDevices();
    // Label 1 is the lowest band and label 31 the highest, so the layout's ends appear as given,
    // the lower right-aligned in five characters; centre[30] is that same 31st band.
    writeLayout("Q=10\r\nfAn=40\r\nfEnd=16000\r\n");
    start();
    EXPECT_EQ(form().FrequencyLabel(1)->text(), "   40");
    EXPECT_EQ(form().FrequencyLabel(31)->text(), "16000");
    EXPECT_EQ(form().BandLayout().centre[30], 16000);
}

// A layout that the logarithm cannot make, or that leaves the ranges, gives way to the defaults.
TEST_F(Settings, UnusableLayoutParametersFallBackToTheDefaults) {
    // Traced: a start of 0 has no logarithm; an equal start and end, or a start above the end,
    // gives no range; a start of 30000 or an end of 22001 leaves the ranges; each takes the full
    // defaults. A Q of 2 or 100 replaces only Q by 6, while 99 is kept, so 99 is the highest Q
    // accepted.
    const LayoutParameters defaults;
    struct Case {
        LayoutParameters read;
        LayoutParameters used;
    } cases[] = {
        {{0, 20000, 6}, defaults},          {{20, 20, 6}, defaults},
        {{500, 100, 6}, defaults},          {{30000, 20000, 6}, defaults},
        {{20, 22001, 6}, defaults},         {{40, 16000, 2}, {40, 16000, 6}},
        {{40, 16000, 100}, {40, 16000, 6}}, {{40, 16000, 99}, {40, 16000, 99}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsableLayoutParameters(c.read), c.used)
            << c.read.startHz << " " << c.read.endHz << " " << c.read.q;

    useVirtualDevices();
    // fAn=0 falls back, so the labels show the default ends 20 and 20000, and start-up goes on
    // without a message.
    writeLayout("Q=6\r\nfAn=0\r\nfEnd=20000\r\n");
    start();
    EXPECT_EQ(form().FrequencyLabel(1)->text(), "   20");
    EXPECT_EQ(form().FrequencyLabel(31)->text(), "20000");
    EXPECT_TRUE(boxes.texts().empty()) << "the start-up went on";
}

TEST_F(Settings, MeterSettingsAreReadWithinTheirRanges) {
    // The section name matches in any case. SpinD 40 is limited to 16, the level scaler reads as
    // -9, the unreadable Level keeps its default, and cb_top is taken as written.
    writeFile(defaultSettings(),
              "[ANASETUP]\r\nSpinD=40\r\nSpinLS=0\r\nLevel=x\r\ncb_top=65280\r\n");
    MeterSettings expected;
    expected.decay = 16;
    expected.levelScaler = -9;
    expected.colourTop = 65280;
    EXPECT_EQ(ReadMeterSettings(ProfileFile(defaultSettings().string())), expected);

    // A file holding only cb_low gives defaults for every other setting, the other colours
    // included.
    writeFile(defaultSettings(), "[AnaSetup]\r\ncb_low=3\r\n");
    expected = MeterSettings();
    expected.colourLow = 3;
    EXPECT_EQ(ReadMeterSettings(ProfileFile(defaultSettings().string())), expected)
        << "colours missing from the file are the meters' own: yellow, yellow, red";
    // MeterSettings' own defaults for the mid and top colours are StoredYellow and StoredRed.
    EXPECT_EQ(expected.colourMid, StoredYellow);
    EXPECT_EQ(expected.colourTop, StoredRed);
}

// An installed program in a folder it cannot write keeps its settings in the user's data folder,
// seeded once with the shipped files.
TEST_F(Settings, TheSettingsLiveInTheProgramFolderOrElseInTheUsersDataFolder) {
    const fs::path program = settingsFolder();
    const fs::path user = settingsFolder().parent_path() / "user-data" / "Kelvory" / "Merovane";
    // While the program folder can be written, it is chosen and the user folder is not even
    // created.
    EXPECT_EQ(ChooseSettingsFolder(program.string(), user.string()), program.string());
    EXPECT_FALSE(fs::exists(user));

    // Runs the choice with the program folder read-only and permissions obeyed, releasing both on
    // return.
    const auto chooseAsAUser = [&] {
        ReadOnlyFolder readOnly(program);
        ObeyFilePermissions asAUser;
        return ChooseSettingsFolder(program.string(), user.string());
    };
    EXPECT_EQ(chooseAsAUser(), user.string());
    // The first time the user folder is chosen, these three shipped files are copied into it.
    for (const char* file : {"Equalizer.dat", "Equalizer.cob", "Project/Default.prj"})
        EXPECT_EQ(fileContent(user / file), fileContent(program / file)) << file;

    // A second choice copies nothing, so the user's changed file stays as the user left it.
    writeFile(user / "Equalizer.cob", "Mine\r\n");
    EXPECT_EQ(chooseAsAUser(), user.string());
    EXPECT_EQ(fileContent(user / "Equalizer.cob"), "Mine\r\n") << "seeded once, then the user's";
}

} // namespace
} // namespace vantrel::test
