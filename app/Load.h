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

    // The dialog's own style rules, kept under every skin.
    static QString OwnStyleRules();

    // Fills the list from the preset name list of the main window's settings files; raises
    // "Cannot open file ..." when it cannot be read, and the list then stands empty. A list
    // that could not be read is never written over: saving and deleting refuse to.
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
    void writeList(const PresetNames& names);
    std::string shownName() const;

    TForm1& form1_;
    bool listRead_ = false;
    QComboBox* ComboBox1 = nullptr;
    QToolButton* btn_save = nullptr;
    QToolButton* btn_delete = nullptr;
    QPushButton* btn_close = nullptr;
};

} // namespace vantrel
