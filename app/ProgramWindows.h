// The program's windows, created in the program's order at start-up and alive, hidden when not
// in use, until it ends. They reach one another through the references set here.
#pragma once

#include "Eq.h"
#include "Load.h"

#include <memory>

namespace vantrel {

struct ProgramWindows {
    // `settings` must outlive the windows.
    ProgramWindows(UserSettings& settings, SettingsFiles files);

    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TFrmLoad> FrmLoad;
};

} // namespace vantrel
