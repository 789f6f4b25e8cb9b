/*
 * Builds a two-column radio list with one entry per SkinFiles path. Clicking an entry loads that
 * skin into the main window's skin data and saves the resulting file name in the settings. Each
 * radio id equals its index into SkinFiles, which ChooseSkin relies on to find both the file and
 * the button.
 */
#include "uSkins.h"

#include "Eq.h"
#include "Handlers.h"
#include "Palette.h"
#include "ProgramFolder.h"
#include "WindowPlacement.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <filesystem>

namespace vantrel {

namespace {

constexpr int Columns = 2;

} // namespace

TfSkins::TfSkins(TForm1& form1) : form1_(form1) {
    setObjectName("fSkins");
    setWindowTitle("Bars preference");
    look::dressToolWindow(*this);

    auto* group = new QGroupBox(" Program Skins ", this);
    group->setObjectName("RadioGroup1");
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(28);
    RadioGroup1 = new QButtonGroup(this);
    // Rows per column, rounded up: 14 files give (14 + 1) / 2 = 7, so entries 0 to 6 fill the
    // first column and 7 to 13 the second.
    const int rows = static_cast<int>(SkinFiles.size() + 1) / Columns;
    for (int index = 0; index < static_cast<int>(SkinFiles.size()); ++index) {
        auto* entry = new QRadioButton(QString("Skin%1").arg(index + 1), group);
        entry->setObjectName(QString("Skin%1").arg(index + 1));
        entry->setFont(look::captionFont(12, true));
        RadioGroup1->addButton(entry, index);
        grid->addWidget(entry, index % rows, index / rows);
    }
    // Skin1 starts checked whatever skin is in effect; only ChooseSkin moves the check.
    RadioGroup1->button(0)->setChecked(true);
    OnSignal(RadioGroup1, &QButtonGroup::idClicked, this,
             [this] { ChooseSkin(RadioGroup1->checkedId()); });

    auto* okay = new QPushButton("Okay", this);
    okay->setObjectName("btn_okay");
    okay->setAutoDefault(false);

    auto* status = new QStatusBar(this);
    status->setObjectName("StatusBar1");
    status->setSizeGripEnabled(false);
    auto* panel = new QLabel("Program Skins ", status);
    panel->setAlignment(Qt::AlignCenter);
    status->addWidget(panel, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(10);
    column->addWidget(group);
    column->addWidget(okay, 0, Qt::AlignRight);
    column->addWidget(status);
}

void TfSkins::ChooseSkin(int index) {
    // SkinFiles.at throws std::out_of_range for an index outside 0 to 13.
    const std::string path =
        (std::filesystem::path(programFolder()) / SkinFiles.at(static_cast<std::size_t>(index)))
            .string();
    TSkinData& skins = form1_.SkinData1();
    skins.SetSkinFile(path);
    // Stores SkinFile() as read back after the set, not `path`, so the setting holds whatever skin
    // the skin data reports.
    form1_.Settings().WriteString(setting::Skin, skins.SkinFile());
    // A click has already checked the entry, so this matters when ChooseSkin is called directly;
    // button() returns null for an unknown id.
    if (QAbstractButton* entry = RadioGroup1->button(index))
        entry->setChecked(true);
}

void TfSkins::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs after the base handler on every show, so the dialog is centred each time it opens.
    CentreOnScreen(*this);
}

} // namespace vantrel
