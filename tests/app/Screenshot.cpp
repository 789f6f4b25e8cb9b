// Takes the README's pictures of the program's windows: the program started as a user would find
// it on air (the test signal in, the null output out, the preset "Music" chosen last), in a
// settings folder and store of its own, each picture grabbed from the X server once the window
// has painted:
//   main-window.png    the console on air, its meters moving
//   meter-setup.png    "Level Meter Setup ..."
//   skins.png          the skin chooser beside the console, in the skin "Skin2" (light)
//   skin-contrast.png  the console in the high-contrast skin "Skin4"
//   skin-midnight.png  the console in the skin "Skin5"
//   about-box.png      "Programm Info"
//
//     app_screenshot OUT-FOLDER     (run on an X display, for example under xvfb-run)
#include "ProgramApplication.h"
#include "ProgramWindows.h"
#include "WaveTestSupport.h"

#include <QScreen>
#include <QSettings>
#include <QTest>
#include <cstdio>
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

bool takePictures(ProgramWindows& windows, const QString& folder) {
    TForm1& form = *windows.Form1;
    const auto picture = [&](QWidget& window, const char* name) {
        return grab(window.frameGeometry(), folder + "/" + name);
    };
    bool saved = picture(form, "main-window.png");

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
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT-FOLDER\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    // The program makes its own folder the current one.
    const QString folder = QString::fromStdString(fs::absolute(argv[1]).string());
    const fs::path root = fs::temp_directory_path() / "vantrel-screenshot";
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(VANTREL_APP_RESOURCES, root / "settings", fs::copy_options::recursive);

    TProgramApplication application(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString((root / "config").string()));
    UserSettings store;
    store.WriteInteger(setting::DeviceIdIn, test::findDevice(waveInFunctions(), "Test Signal"));
    store.WriteInteger(setting::DeviceIdOut, test::findDevice(waveOutFunctions(), "Null Output"));
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    store.WriteInteger(setting::PresetIndex, 2);
    store.WriteInteger(setting::Left, 0);
    store.WriteInteger(setting::Top, 0);
    int status = 1;
    {
        ProgramWindows windows(store, SettingsFiles((root / "settings").string()));
        windows.Form1->show();
        if (!QTest::qWaitForWindowExposed(windows.Form1.get()))
            return 1;
        // The compressor's window is not in the pictures.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != windows.Form1.get() && window->isVisible())
                window->hide();
        QTest::qWait(4000); // the short-term loudness fills its three seconds
        status = takePictures(windows, folder) ? 0 : 1;
        windows.Form1->close();
    }
    fs::remove_all(root);
    return status;
}
