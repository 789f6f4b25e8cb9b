// The program's windows, created in the program's order at start-up and alive, hidden when not
// in use, until it ends. The about box comes first and stands as the splash while the others
// are made; they reach one another through the references kept here.
#pragma once

#include "AnaSet.h"
#include "Eq.h"
#include "KelvoryInfo.h"
#include "Load.h"
#include "WaveFile.h"
#include "uDemo.h"
#include "uDrvIn.h"
#include "uDrvOut.h"
#include "uSkins.h"

#include <memory>

namespace vantrel {

struct ProgramWindows {
    // `settings` must outlive the windows.
    ProgramWindows(UserSettings& settings, SettingsFiles files);

    std::unique_ptr<TFrmKelvory> FrmKelvory;
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TFrmLoad> FrmLoad;
    std::unique_ptr<TAnaSetup> AnaSetup;
    std::unique_ptr<TFrmWavFile> FrmWavFile;
    std::unique_ptr<TfDrvIn> fDrvIn;
    std::unique_ptr<TfDrvOut> fDrvOut;
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TfSkins> fSkins;
};

} // namespace vantrel
