// The program as a user starts it and ends it: the splash, the first start on an empty store,
// going on without the compressor, the skins and the about box, and the volume control.
#include "AppTestSupport.h"
#include "LevelMeter.h"
#include "ProgramFolder.h"
#include "SkinData.h"

#include <QMenuBar>
#include <QRadioButton>
#include <cstdlib>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Adds skin file paths and an image of the equalizer panel for comparing looks before and after a
// skin change.
class Startup : public ProgramWindowTest {
protected:
    // at() throws on an index past the skin list instead of reading beyond it; the entry is joined
    // under the program folder.
    std::string skinPath(int entry) const {
        return (fs::path(programFolder()) / SkinFiles.at(static_cast<std::size_t>(entry))).string();
    }
    // Grabs the panel as an image so a skin change can be checked pixel for pixel.
    QImage equalizerPanel() const { return control("EqualizerPanel")->grab().toImage(); }
};

// With nothing stored, the console opens at its design place in the default skin, the meters
// stand visible and the chain idles; the splash has gone.
TEST_F(Startup, AFirstStartOpensTheConsoleIdleAtItsDesignPlaceInTheDefaultSkin) {
    start();
    EXPECT_EQ(QApplication::applicationDisplayName(), "Sonavel");
    EXPECT_EQ(form().pos(), QPoint(266, 95));
    EXPECT_EQ(form().SkinData1().SkinFile(), skinPath(0));
    EXPECT_FALSE(windows->FrmKelvory->isVisible()) << "the splash closed";
    for (const char* meter : {"MMLevelInL", "MMLevelInR", "MMLevel5", "MMLevel6", "MMLevelOutL",
                              "MMLevelOutR", "MMLevel4", "MMLevel3"})
        EXPECT_TRUE(control(meter)->isVisible()) << meter;
    // Idle means the input device is closed while the compressor module is initialized and the
    // chain keeps its designed shape.
    EXPECT_FALSE(form().Chain().MMWaveIn1.IsDeviceOpen());
    EXPECT_EQ(form().Chain().Shape(), ChainShape::Designed);
    EXPECT_TRUE(form().Chain().DSPPlugin.ModuleInitialized());
    for (const char* now : {"Level Meter Setup", "Load Skins", "&About Merovane",
                            "Setup the Audio Driver", "Input Device", "Output Device"})
        EXPECT_TRUE(menuEntry(now)->isEnabled()) << now;
    EXPECT_TRUE(boxes.texts().empty());
}

// Hides the compressor library while it lives.
class HiddenCompressor {
public:
    // Renames the library to a .hidden name for the object's lifetime and renames it back in the
    // destructor; copying is deleted so that two objects cannot both rename it back.
    HiddenCompressor() : library_(programFilePath(CompressorLibrary)) {
        fs::rename(library_, hidden());
    }
    ~HiddenCompressor() { fs::rename(hidden(), library_); }
    HiddenCompressor(const HiddenCompressor&) = delete;
    HiddenCompressor& operator=(const HiddenCompressor&) = delete;

private:
    // library_ is a string, so + appends the suffix to the file name itself rather than adding a
    // path element.
    fs::path hidden() const { return library_ + ".hidden"; }
    const std::string library_;
};

// Without the compressor the start-up goes on: presets load and a confirmed setup goes on air
// with the signal handed on untouched.
TEST_F(Startup, WithoutTheCompressorLibraryTheProgramSaysSoAndGoesOnAirWithoutIt) {
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    store.WriteInteger(setting::PresetIndex, 1);
    useVirtualDevices();
    {
        // The library is back once start returns, so only the start-up sees it missing, and later
        // checks show the chain stays without it.
        HiddenCompressor hidden;
        start();
    }
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{MissingPluginMessage});
    EXPECT_FALSE(windows->FrmKelvory->isVisible()) << "the splash closed";
    // Preset index 1, stored before start, must load the preset shown as SPEECH.
    EXPECT_EQ(control<TLedLabel>("led_preset")->caption(), "SPEECH");
    EXPECT_TRUE(form().Chain().IsOnAir());
    EXPECT_FALSE(form().Chain().DSPPlugin.GetEnabled());
    EXPECT_FALSE(form().Chain().DSPPlugin.ModuleInitialized());
    EXPECT_EQ(form().windowTitle(), "Sonavel");
}

TEST_F(Startup, ASkinRestylesTheWindowsIsKeptAndLeavesTheEqualizerPanelAlone) {
    start();
    const QImage panel = equalizerPanel();
    // One pixel of the top panel stands for its colour; the light skin must change it and raise
    // its lightness above 150.
    const QColor panelBefore = control("TopPanel")->grab().toImage().pixelColor(3, 30);
    trigger("Load Skins");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows->fSkins.get()));
    EXPECT_EQ(windows->fSkins->windowTitle(), "Bars preference");
    click(windows->fSkins->findChild<QRadioButton*>("Skin2")); // a light skin
    EXPECT_EQ(form().SkinData1().SkinFile(), skinPath(1));
    EXPECT_EQ(store.ReadString(setting::Skin, ""), skinPath(1));
    EXPECT_NE(control("TopPanel")->grab().toImage().pixelColor(3, 30), panelBefore);
    EXPECT_GT(control("TopPanel")->grab().toImage().pixelColor(3, 30).lightness(), 150);
    EXPECT_EQ(equalizerPanel(), panel) << "the equalizer panel keeps its look";
    EXPECT_TRUE(windows->AnaSetup->styleSheet().contains("QGroupBox")) << "every window";

    // Index 11 maps back to the first skin file, as the note says.
    windows->fSkins->ChooseSkin(11); // "Skin12" is "Skin1" again
    EXPECT_EQ(form().SkinData1().SkinFile(), skinPath(0));
    windows->fSkins->ChooseSkin(3);
    windows.reset();
    start();
    EXPECT_EQ(form().SkinData1().SkinFile(), skinPath(3)) << "kept for the next start";
}

TEST_F(Startup, ASkinThatCannotBeReadLeavesTheOneInEffectAndStoresItAgain) {
    start();
    // A failed SetSkinFile returns false and keeps both the file and the style sheet of the skin
    // already in effect.
    form().SkinData1().SetSkinFile(skinPath(4));
    const QString style = form().styleSheet();
    const fs::path missing = fs::path(programFolder()) / "skins" / "gone.skn";
    EXPECT_FALSE(form().SkinData1().SetSkinFile(missing.string()));
    EXPECT_EQ(form().SkinData1().SkinFile(), skinPath(4));
    EXPECT_EQ(form().styleSheet(), style);
    // A stored skin that is missing at start leaves no skin at all, with no message.
    store.WriteString(setting::Skin, missing.string());
    windows.reset();
    start();
    EXPECT_EQ(form().SkinData1().SkinFile(), "") << "the console's own look";
    EXPECT_TRUE(boxes.texts().empty()) << "no message";
}

TEST_F(Startup, TheAboutBoxShowsTheProductAndClosesOnAClickAnywhere) {
    start();
    TFrmKelvory& about = *windows->FrmKelvory;
    // Each pass opens the box and closes it through a different target: the picture, a point in
    // the background, and the close button.
    for (const char* where : {"Picture", "background", "btn_close"}) {
        SCOPED_TRACE(where);
        trigger("&About Merovane");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        EXPECT_EQ(about.windowTitle(), "Programm Info");
        EXPECT_EQ(about.findChild<QLabel*>("Title")->text(), "Sonavel");
        EXPECT_EQ(about.findChild<QLabel*>("Year")->text(), "2015");
        EXPECT_EQ(about.findChild<QLabel*>("WebAddress")->text(), MakerHomepage);
        EXPECT_EQ(about.findChild<QLabel*>("MailAddress")->text(), MakerMailAddress);
        if (std::string(where) == "background")
            click(&about, QPoint(3, 3));
        else
            click(about.findChild<QWidget*>(where));
        EXPECT_FALSE(about.isVisible());
    }
}

TEST_F(Startup, TheVolumeControlEntrySaysWhatToDoWhenTheDesktopHasNone) {
    start();
    // PATH is saved, pointed at a folder with no programs so that no volume control is found, and
    // restored right after the trigger; an unset PATH is restored as empty.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    trigger("&Audio Win95/98/NT");
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("pavucontrol"), std::string::npos) << boxes.texts()[0];
}

} // namespace
} // namespace vantrel::test
