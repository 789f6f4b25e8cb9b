// Sonavel: the application object, then the windows in their order; the main window's first
// showing starts the program, and closing it ends the program.
#include "ProgramApplication.h"
#include "ProgramFolder.h"
#include "ProgramWindows.h"

int main(int argc, char** argv) {
    vantrel::TProgramApplication application(argc, argv);
    vantrel::UserSettings settings;
    const vantrel::SettingsFiles files(
        vantrel::ChooseSettingsFolder(vantrel::programFolder(), vantrel::UserDataFolder()));
    vantrel::ProgramWindows windows(settings, files);
    windows.Form1->show();
    return application.exec();
}
