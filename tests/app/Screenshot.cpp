// Takes the README's pictures of the program's windows: the program started as a user would find
// it on air (the test signal in, the null output out, the preset "Music" chosen last), in a
// settings folder and store of its own, each picture grabbed from the X server once the window
// has painted:
//   main-window.png    the console on air, its meters moving
//   presets.png        "Save/Load Equalizer Presets"
//   meter-setup.png    "Level Meter Setup ..."
//   skins.png          the skin chooser beside the console, in the skin "Skin2" (light)
//   skin-contrast.png  the console in the high-contrast skin "Skin4"
//   skin-midnight.png  the console in the skin "Skin5"
//   about-box.png      "Programm Info"
//   input-dialog.png   "Input Preferences", its device list open
//   output-dialog.png  "Output Preferences"
//   wizard.png         "Step by step ", the sound setup wizard
//   file-window-rendering.png  the file window rendering the test signal into an MP3 file
//   file-window-playing.png    the file window playing that MP3 file, its meters moving
//
// It fails when the console is not on air with its meters moving, the file window does not
// render and play, or a picture is not written.
//
//     app_screenshot OUT-FOLDER     (run on an X display, for example under xvfb-run)
#include "ProgramApplication.h"
#include "ProgramFolder.h"
#include "ProgramSandbox.h"
#include "ProgramWindows.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace vantrel;

bool grab(const QRect& area, const QString& path) {
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
        0, area.x(), area.y(), area.width(), area.height());
    const bool saved = picture.save(path);
    std::printf("%s%s\n", path.toLocal8Bit().constData(), saved ? "" : " could not be written");
    return saved;
}

// Shows `window` with its top left at `at` and lets it paint.
void showAt(QWidget& window, QPoint at) {
    window.show();
    window.move(at);
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "%s did not show\n", window.objectName().toLocal8Bit().constData());
    QTest::qWait(300);
}

// What the main window's picture must show; says what is missing.
bool onAirWithMovingMeters(TForm1& form) {
    const LevelMeters& meters = form.Meters();
    const bool moving = meters.Level(MMLevelInL).BarLength() > 0 &&
                        meters.Level(MMLevelOutR).BarLength() > 0 &&
                        meters.Level(MMLevel4).BarLength() > 0;
    const bool measured = form.Chain().MMConnector1.Reading().has_value();
    if (!form.Chain().IsOnAir() || !moving || !measured)
        std::fprintf(stderr, "not on air with moving meters (on air %d, meters %d, loudness %d)\n",
                     form.Chain().IsOnAir(), moving, measured);
    return form.Chain().IsOnAir() && moving && measured;
}

// The input dialog with its device list open (the list is a window of its own), and the output
// dialog. Shown without their modal loop; each showing lists the devices.
bool pictureOfDeviceDialogs(ProgramWindows& windows, const QString& folder) {
    showAt(*windows.fDrvIn, QPoint(0, 0));
    auto* list = windows.fDrvIn->findChild<QComboBox*>("PlayCombo");
    list->showPopup();
    QTest::qWait(300);
    const QRect withList =
        windows.fDrvIn->frameGeometry().united(list->view()->window()->frameGeometry());
    bool saved = grab(withList, folder + "/input-dialog.png");
    list->hidePopup();
    windows.fDrvIn->close();
    showAt(*windows.fDrvOut, QPoint(0, 0));
    saved &= grab(windows.fDrvOut->frameGeometry(), folder + "/output-dialog.png");
    windows.fDrvOut->close();
    return saved;
}

bool takePictures(ProgramWindows& windows, const QString& folder) {
    TForm1& form = *windows.Form1;
    const auto picture = [&](QWidget& window, const char* name) {
        return grab(window.frameGeometry(), folder + "/" + name);
    };
    bool saved = picture(form, "main-window.png");

    showAt(*windows.FrmLoad, QPoint(0, 0));
    saved &= picture(*windows.FrmLoad, "presets.png");
    windows.FrmLoad->close();

    showAt(*windows.AnaSetup, QPoint(0, 0));
    saved &= picture(*windows.AnaSetup, "meter-setup.png");
    windows.AnaSetup->close();

    showAt(*windows.fSkins, form.frameGeometry().topRight() + QPoint(12, 0));
    windows.fSkins->ChooseSkin(1);
    QTest::qWait(800);
    saved &=
        grab(form.frameGeometry().united(windows.fSkins->frameGeometry()), folder + "/skins.png");
    windows.fSkins->close();
    for (const auto& [entry, name] :
         {std::pair{3, "skin-contrast.png"}, std::pair{4, "skin-midnight.png"}}) {
        windows.fSkins->ChooseSkin(entry);
        QTest::qWait(800);
        saved &= picture(form, name);
    }
    windows.fSkins->ChooseSkin(0);

    showAt(*windows.FrmKelvory, QPoint(0, 0));
    saved &= picture(*windows.FrmKelvory, "about-box.png");
    windows.FrmKelvory->close();

    saved &= pictureOfDeviceDialogs(windows, folder);
    showAt(*windows.Form2, QPoint(0, 0));
    saved &= picture(*windows.Form2, "wizard.png");
    windows.Form2->close();
    return saved;
}

// Waits up to `seconds` for `done`; says what did not happen.
bool waitFor(const std::function<bool()>& done, int seconds, const char* what) {
    if (QTest::qWaitFor(done, seconds * 1000))
        return true;
    std::fprintf(stderr, "the file window did not %s\n", what);
    return false;
}

// The file window renders a minute of the test signal into an MP3 file, then plays it (four
// times as fast as a sound card would, so that the picture comes soon).
bool takeFileWindowPictures(ProgramWindows& windows, const std::filesystem::path& media,
                            const QString& folder) {
    TFrmWavFile& window = *windows.FrmWavFile;
    const std::string source = (media / "Evening Show.wav").string();
    const std::string writer = programFolder() + "/vantrel-testsignal";
    if (std::system(("'" + writer + "' '" + source + "' 60 >/dev/null").c_str()) != 0)
        return false;
    showAt(window, QPoint(0, 0));
    window.OpenFile(QString::fromStdString(source));
    window.btn_writeClick();
    auto* progress = window.findChild<QProgressBar*>("ProgressBar1");
    auto* cancel = window.findChild<QPushButton*>("btn_cancel");
    if (!waitFor([&] { return progress->value() >= 30; }, 60, "render"))
        return false;
    bool saved = grab(window.frameGeometry(), folder + "/file-window-rendering.png");
    if (!waitFor([&] { return !cancel->isEnabled(); }, 120, "finish its render"))
        return false;

    window.OpenFile(QString::fromStdString(RenderTargetName(source, RenderFormat::Mp3)));
    setVirtualClockSpeed(4.0);
    window.btn_playClick();
    const LevelMeters& meters = windows.Form1->Meters();
    if (!waitFor(
            [&] {
                return windows.Form1->Chain().WavFilePlay.GetPosition() > 16000 &&
                       meters.FileLevel(true).BarLength() > 0 &&
                       meters.FileLevel(false).BarLength() > 0;
            },
            60, "play with its meters moving"))
        return false;
    saved &= grab(window.frameGeometry(), folder + "/file-window-playing.png");
    window.btn_stopClick();
    window.close();
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT-FOLDER\n", argv[0]);
        return 2;
    }
    // The program makes its own folder the current one.
    const QString folder = QString::fromStdString(std::filesystem::absolute(argv[1]).string());
    TProgramApplication application(argc, argv);
    test::ProgramSandbox sandbox("vantrel-screenshot");
    sandbox.store.WriteInteger(setting::PresetIndex, 2);
    ProgramWindows windows(sandbox.store, sandbox.Files());
    windows.Form1->show();
    if (!QTest::qWaitForWindowExposed(windows.Form1.get()))
        return 1;
    // The compressor's window is not in the pictures.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != windows.Form1.get() && window->isVisible())
            window->hide();
    QTest::qWait(4000); // the short-term loudness fills its three seconds
    if (!onAirWithMovingMeters(*windows.Form1))
        return 1;
    bool saved = takePictures(windows, folder);
    saved &= takeFileWindowPictures(windows, sandbox.Media(), folder);
    windows.Form1->close();
    return saved ? 0 : 1;
}
