#include "ProgramWindows.h"

namespace vantrel {

ProgramWindows::ProgramWindows(UserSettings& settings, SettingsFiles files)
    : Form1(std::make_unique<TForm1>(settings, std::move(files))),
      FrmLoad(std::make_unique<TFrmLoad>(*Form1)) {
    Form1->SetPresetDialog(FrmLoad.get());
}

} // namespace vantrel
