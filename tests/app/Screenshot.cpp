// Takes the README's picture of the main window: the program started as a user would find it on
// air (the test signal in, the null output out, the preset "Music" chosen last), in a settings
// folder and store of its own, grabbed from the X server once it has painted.
//
//     app_screenshot OUT.png     (run on an X display, for example under xvfb-run)
#include "ProgramApplication.h"
#include "ProgramWindows.h"
#include "WaveTestSupport.h"

#include <QScreen>
#include <QSettings>
#include <QTest>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    using namespace vantrel;
    // The program makes its own folder the current one.
    const QString picturePath = QString::fromStdString(fs::absolute(argv[1]).string());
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
        // The compressor's window opens beside the console, not over it.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != windows.Form1.get() && window->isVisible())
                window->move(windows.Form1->frameGeometry().right() + 20, 0);
        QTest::qWait(1500);
        const QRect frame = windows.Form1->frameGeometry();
        const QPixmap picture = windows.Form1->screen()->grabWindow(0, frame.x(), frame.y(),
                                                                    frame.width(), frame.height());
        status = picture.save(picturePath) ? 0 : 1;
    }
    fs::remove_all(root);
    return status;
}
