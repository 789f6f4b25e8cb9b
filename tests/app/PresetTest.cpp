// The preset dialog as a person uses it: typing names, choosing from the list, saving and
// deleting, with the files compared byte for byte with what the program writes.
#include "AppTestSupport.h"
#include "FileFaults.h"

#include <QAbstractItemView>
#include <QLineEdit>

namespace vantrel::test {
namespace {

// The preset list as shipped, one name per CR LF line; its order gives the indexes the tests
// choose by: 0 is Default, 1 Speech, 2 Music.
const std::string ShippedList = "Default\r\nSpeech\r\nMusic\r\n";
// The 31 fader positions the Music preset applies, first band first; its fourth value, 3, is what
// ValueLabel(4) shows after choosing it.
const EQPreset Music = {-2, 0, 2, 3, 3, 3, 2, 1, 0, 0, 0, -1, -1, -1, -1, -1,
                        0,  0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2,  2,  2,  1};
// The curve of the Default preset, which is also what a start without a valid preset index
// applies.
const EQPreset Default = {-4, -2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};

// faderPositions() returns a vector, so presets are converted before comparing.
std::vector<int> asVector(const EQPreset& preset) {
    return {preset.begin(), preset.end()};
}

// The section the program writes for a preset.
std::string section(const std::string& name, const std::vector<int>& positions) {
    // For example, section("Evening", {3, -6}) gives "[Evening]\r\nFader1=3\r\nFader2=-6\r\n":
    // keys count from 1 and every line ends in CR LF.
    std::string text = "[" + name + "]\r\n";
    for (std::size_t band = 0; band < positions.size(); ++band)
        text += "Fader" + std::to_string(band + 1) + "=" + std::to_string(positions[band]) + "\r\n";
    return text;
}

class Presets : public ProgramWindowTest {
protected:
    // The data file is read before the dialog opens, so each test compares later contents with the
    // untouched shipped file.
    void SetUp() override {
        useVirtualDevices();
        start();
        shippedData_ = fileContent(settingsFile(EqualizerDataFileName));
        click(control("led_preset"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&presetDialog()));
    }

    QComboBox* box() const { return control<QComboBox>("ComboBox1"); }
    // Selecting all and deleting first makes the text replace what the edit held; typing key by
    // key lets the box react to each prefix, as it would for a person.
    void type(const QString& text) {
        box()->lineEdit()->selectAll();
        QTest::keyClick(box()->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box()->lineEdit(), text);
    }
    // The popup is a window of its own and must be exposed before its rows have a place to click.
    void chooseFromList(int index) {
        box()->showPopup();
        QAbstractItemView* list = box()->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(index, 0)).center());
    }
    QString lamp() const { return control<TLedLabel>("led_preset")->caption(); }
    std::string list() const { return fileContent(settingsFile(PresetListFileName)); }
    std::string data() const { return fileContent(settingsFile(EqualizerDataFileName)); }

    std::string shippedData_;
};

// A new name goes at the end of the list and its section at the end of the data file, and the box
// gains a fourth entry.
TEST_F(Presets, SavingANewPresetAddsItsNameAndItsSectionAsTheProgramWritesThem) {
    clickFader(1, 3);
    clickFader(31, -6);
    type("Evening");
    click(control("btn_save"));
    EXPECT_EQ(list(), ShippedList + "Evening\r\n");
    EXPECT_EQ(data(), shippedData_ + section("Evening", faderPositions()));
    EXPECT_EQ(lamp(), "EVENING");
    EXPECT_EQ(box()->count(), 4);
    EXPECT_TRUE(boxes.texts().empty());
}

// Index 2 is Music in the shipped list.
TEST_F(Presets, ChoosingFromTheListOrConfirmingANameAppliesItAndTheLampShowsItInCapitals) {
    chooseFromList(2);
    EXPECT_EQ(faderPositions(), asVector(Music));
    EXPECT_EQ(lamp(), "MUSIC");
    EXPECT_EQ(form().ValueLabel(4)->text(), "3");

    // Lower-case "default" still finds Default once Return confirms it.
    type("default");
    EXPECT_EQ(faderPositions(), asVector(Music)) << "typing alone applies nothing";
    EXPECT_EQ(lamp(), "MUSIC");
    QTest::keyClick(box()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(faderPositions(), asVector(Default));
    EXPECT_EQ(lamp(), "DEFAULT");
}

// Typing a new name to keep the present curve must not first load a preset whose name begins it.
TEST_F(Presets, TypingALongerNameAfterAPresetsNameKeepsThePresentCurve) {
    // "Speech" is a whole preset name and the first word of "Speech late"; neither stage may load
    // it.
    clickFader(10, 7);
    const std::vector<int> curve = faderPositions();
    type("Speech");
    EXPECT_EQ(faderPositions(), curve);
    QTest::keyClicks(box()->lineEdit(), " late");
    EXPECT_EQ(faderPositions(), curve);
    click(control("btn_save"));
    EXPECT_EQ(list(), ShippedList + "Speech late\r\n");
    EXPECT_EQ(data(), shippedData_ + section("Speech late", curve)) << "Speech itself untouched";
}

// "music" matches the listed "Music" without regard to case.
TEST_F(Presets, SavingUnderAListedNameUpdatesThatPresetInsteadOfListingItTwice) {
    chooseFromList(2);
    clickFader(16, 9);
    type("music");
    click(control("btn_save"));
    EXPECT_EQ(list(), ShippedList);
    EXPECT_EQ(box()->count(), 3);
    std::string expected = shippedData_;
    // This assumes the shipped file holds the Music section exactly as section() writes it, so
    // that its length marks where the old section ends.
    expected.replace(expected.find("[Music]"), section("Music", asVector(Music)).size(),
                     section("Music", faderPositions()));
    EXPECT_EQ(data(), expected) << "the section is updated in place";
    EXPECT_EQ(lamp(), "MUSIC");
}

TEST_F(Presets, DeletingRemovesTheShownEntryOnlyAfterYes) {
    chooseFromList(1);
    // Only the first question gets No; the second takes the default answer, Yes.
    boxes.answerNext(QMessageBox::No);
    click(control("btn_delete"));
    EXPECT_EQ(list(), ShippedList);
    click(control("btn_delete")); // answered Yes
    EXPECT_EQ(boxes.texts(), std::vector<std::string>(2, "Delete the Preset: \"Speech\" !"));
    EXPECT_EQ(list(), "Default\r\nMusic\r\n");
    EXPECT_EQ(box()->count(), 2);
    EXPECT_EQ(data(), shippedData_) << "the values stay, so that saving the name restores it";
    // Clears the recorded texts so the next check sees only the new message.
    boxes.takeTexts();

    type("Nothing like it");
    click(control("btn_delete"));
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"The list holds no preset named \"Nothing like it\"."});
    EXPECT_EQ(list(), "Default\r\nMusic\r\n");
}

TEST_F(Presets, NamesThatCannotNameAPresetAreRefusedAndNothingIsWritten) {
    // An empty name, blanks only, square brackets and an equals sign; takeTexts empties the record
    // each round so the size check holds for every name.
    for (const char* name : {"", "   ", "Rock [live]", "Bass=10"}) {
        SCOPED_TRACE(name);
        type(name);
        click(control("btn_save"));
        ASSERT_EQ(boxes.texts().size(), 1u);
        EXPECT_FALSE(boxes.takeTexts().front().empty());
        EXPECT_EQ(list(), ShippedList);
        EXPECT_EQ(data(), shippedData_);
    }
}

// CR LF lines, a section name in capitals, a key in small letters, a hexadecimal value, a value
// that is not a number and one beyond the faders' range.
TEST_F(Presets, APresetFileIsReadAsTheProgramWritesAndAsUsersEditIt) {
    // Expected: 0x3 reads as 3, "abc" as 0, the small-letter key fader3 as -4, and 40 lands on 12;
    // bands without a key stay at 0. [SPEECH] matches Speech chosen at index 1.
    writeFile(settingsFile(EqualizerDataFileName),
              "[OpenDlg]\r\nInitialDir=/music\r\n[SPEECH]\r\nFader1=0x3\r\nFader2=abc\r\n"
              "fader3=-4\r\nFader4=40\r\n");
    chooseFromList(1);
    std::vector<int> expected(EQBandCount, 0);
    expected[0] = 3;
    expected[2] = -4;
    expected[3] = 12;
    EXPECT_EQ(faderPositions(), expected);
    EXPECT_EQ(form().ValueLabel(1)->text(), "3");
}

TEST_F(Presets, TheNextStartChoosesThePresetShownWhenTheDialogClosed) {
    chooseFromList(2);
    click(control("btn_close"));
    EXPECT_FALSE(presetDialog().isVisible());
    // -9 is not a valid index, so reading it would show that no index was stored.
    EXPECT_EQ(store.ReadInteger(setting::PresetIndex, -9), 2);
    windows.reset();
    start();
    EXPECT_EQ(lamp(), "MUSIC");
    EXPECT_EQ(faderPositions(), asVector(Music));

    windows.reset();
    // Index 7 is past the three listed presets.
    store.WriteInteger(setting::PresetIndex, 7); // beyond the list
    start();
    EXPECT_EQ(lamp(), "EQ SETUP FLAT");
    EXPECT_EQ(faderPositions(), asVector(Default)) << "a start without a preset takes Default";
}

TEST_F(Presets, ASaveIntoAFolderThatCannotBeWrittenIsReportedAndKeepsTheFiles) {
    clickFader(12, 5);
    type("Night");
    {
        // Both guards end with the block, so the files can be read again for the checks below.
        ReadOnlyFolder readOnly(settingsFolder());
        ObeyFilePermissions asAUser;
        click(control("btn_save"));
    }
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Unable to write to " +
                                       settingsFile(EqualizerDataFileName).string()});
    EXPECT_EQ(list(), ShippedList);
    EXPECT_EQ(data(), shippedData_);
    EXPECT_EQ(box()->count(), 3);
}

TEST_F(Presets, AMissingPresetListIsReportedAtStart) {
    // The window is closed before the list file is removed, so only the new start meets the
    // missing file.
    windows.reset();
    std::filesystem::remove(settingsFile(PresetListFileName));
    start();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot open file \"" +
                                                      settingsFile(PresetListFileName).string() +
                                                      "\". No such file or directory"});
    EXPECT_EQ(lamp(), "EQ SETUP FLAT");
    EXPECT_FALSE(form().Chain().DSPPlugin.ModuleInitialized()) << "the start-up ended there";
}

} // namespace
} // namespace vantrel::test
