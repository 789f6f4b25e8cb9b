/*
 * Member initializers run in declaration order. The splash is therefore shown before Form1 is
 * built, and each later window takes the finished Form1 by reference.
 */
#include "ProgramWindows.h"

namespace vantrel {

ProgramWindows::ProgramWindows(UserSettings& settings, SettingsFiles files)
    : FrmKelvory([] {
          auto splash = std::make_unique<TFrmKelvory>();
          splash->ShowAsSplash();
          return splash;
      }()),
      Form1(std::make_unique<TForm1>(settings, std::move(files))),
      FrmLoad(std::make_unique<TFrmLoad>(*Form1)), AnaSetup(std::make_unique<TAnaSetup>(*Form1)),
      FrmWavFile(std::make_unique<TFrmWavFile>(*Form1)), fDrvIn(std::make_unique<TfDrvIn>(*Form1)),
      fDrvOut(std::make_unique<TfDrvOut>(*Form1)), Form2(std::make_unique<TForm2>(*Form1)),
      fSkins(std::make_unique<TfSkins>(*Form1)) {
    // SetWindows runs only in the body, after every window exists, so Form1 never receives a
    // half-built set.
    Form1->SetWindows(this);
}

} // namespace vantrel
