// The preset dialog "Save/Load Equalizer Presets": chooses, saves and deletes the named fader
// settings of the main window. A preset applies when it is chosen from the list or its name is
// confirmed with Enter, never while a name is being typed.
#pragma once

#include "PresetList.h"

#include <QDialog>
#include <string>

class QComboBox;
class QPushButton;
class QToolButton;

namespace vantrel {

class TForm1;

class TFrmLoad : public QDialog {
    Q_OBJECT
public:
    explicit TFrmLoad(TForm1& form1);

    // Fills the list from the preset name list of the main window's settings files; raises
    // "Cannot open file ..." when it cannot be read.
    void LoadList();
    // Chooses entry `index` of the list as the user would; true when there is such an entry.
    bool RestoreSelection(int index);

    // --- Handlers --------------------------------------------------------------------------------
    // Applies the preset the box names, when the list holds it; the preset lamp shows the name.
    void ComboBox1Change();
    void SaveClick();
    void DeleteClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PresetNames entries() const;
    std::string shownName() const;
    void centreOnScreen();

    TForm1& form1_;
    QComboBox* ComboBox1 = nullptr;
    QToolButton* btn_save = nullptr;
    QToolButton* btn_delete = nullptr;
    QPushButton* btn_close = nullptr;
};

} // namespace vantrel
