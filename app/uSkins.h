// The skin chooser "Bars preference": fourteen skins of the program folder's "skins" folder.
// Choosing one restyles every window at once and keeps the choice for the next start; a skin
// that cannot be read leaves the one in effect, and that one is kept again.
#pragma once

#include <QDialog>
#include <array>
#include <string>

class QButtonGroup;

namespace vantrel {

class TForm1;

// The entries' skin files, relative to the program folder ("Skin12" is "Skin1" again).
inline constexpr std::array<const char*, 14> SkinFiles = {
    "skins/mxskin56.skn", "skins/iTunes.skn",   "skins/macos.skn",    "skins/mxskin60.skn",
    "skins/mxskin24.skn", "skins/mxskin28.skn", "skins/mxskin29.SKN", "skins/mxskin30.skn",
    "skins/mxskin35.skn", "skins/mxskin40.skn", "skins/mxskin47.skn", "skins/mxskin56.skn",
    "skins/mxskin59.skn", "skins/mxskin67.skn",
};

class TfSkins : public QDialog {
    Q_OBJECT
public:
    explicit TfSkins(TForm1& form1);

    // Chooses entry `index` (0 for "Skin1") as the user would.
    void ChooseSkin(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TForm1& form1_;
    QButtonGroup* RadioGroup1 = nullptr;
};

} // namespace vantrel
