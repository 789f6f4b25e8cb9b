/*
 * Keeps the editable combo box in step with the preset name list file of the main window. LoadList
 * fills the box, and SaveClick and DeleteClick rewrite the file from entries() before they change
 * the box to match. ComboBox1Change applies a listed preset and lights the preset lamp. The box's
 * items are the dialog's only copy of the list, so entries() rebuilds it from them on every use.
 * Hiding the dialog stores the index of the shown entry in the settings, and RestoreSelection
 * takes such an index back.
 */
#include "Load.h"

#include "Eq.h"
#include "Handlers.h"
#include "MessageBoxes.h"
#include "Palette.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The edit text shown before any list is loaded; it is never added as an item.
constexpr const char* DesignText = "Eq Setup Flat";

// Saved names carry no leading or trailing white space.
std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

} // namespace

TFrmLoad::TFrmLoad(TForm1& form1) : form1_(form1) {
    setObjectName("FrmLoad");
    setWindowTitle("Save/Load Equalizer Presets");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setPalette(look::consolePalette());
    setAutoFillBackground(true);
    // The panel rule comes after the shared console style, so for the panel it takes effect over
    // that style.
    setStyleSheet(QString(look::ConsoleStyle) +
                  "QFrame#Panel { background: #000000; border: 1px solid #4a515c; }");
    // Everything lies on one black panel with a rim, so that the borderless dialog stands out.
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);

    auto* caption = new QLabel("Load Equalizer Preset", panel);
    caption->setFont(look::captionFont(14, true));
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, look::LedAmber);
    caption->setPalette(captionPalette);

    ComboBox1 = new QComboBox(panel);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(true);
    // Enter in the edit field adds no item; only SaveClick puts new names in the list.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setFont(look::captionFont(13));
    ComboBox1->setMinimumWidth(240);
    ComboBox1->setEditText(DesignText);
    // activated fires only when the user picks an entry, not on setCurrentIndex; returnPressed
    // covers a typed name. Both go through OnSignal, so an error reaches the standard error box.
    OnSignal(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    OnSignal(ComboBox1->lineEdit(), &QLineEdit::returnPressed, this, [this] { ComboBox1Change(); });

    btn_save = new QToolButton(panel);
    btn_save->setObjectName("btn_save");
    btn_save->setText("Save");
    btn_save->setToolTip("Save Preset");
    OnSignal(btn_save, &QToolButton::clicked, this, [this] { SaveClick(); });
    btn_delete = new QToolButton(panel);
    btn_delete->setObjectName("btn_delete");
    btn_delete->setText("Delete");
    btn_delete->setToolTip("Delete Preset");
    OnSignal(btn_delete, &QToolButton::clicked, this, [this] { DeleteClick(); });
    btn_close = new QPushButton("&Close", panel);
    btn_close->setObjectName("btn_close");
    // Not auto-default, so Enter in the combo box's edit field does not also press Close.
    btn_close->setAutoDefault(false);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);

    auto* choice = new QHBoxLayout;
    choice->addWidget(ComboBox1, 1);
    choice->addWidget(btn_save);
    choice->addWidget(btn_delete);
    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    closing->addWidget(btn_close);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    column->addWidget(caption);
    column->addLayout(choice);
    column->addLayout(closing);
}

void TFrmLoad::LoadList() {
    const PresetNames names = LoadPresetList(form1_.Files().PresetListPath());
    ComboBox1->clear();
    for (const std::string& name : names)
        ComboBox1->addItem(QString::fromStdString(name));
}

bool TFrmLoad::RestoreSelection(int index) {
    // With three entries, an index of 3 or -1 selects nothing. ComboBox1Change still runs, so the
    // lamp and faders follow whatever name the box then shows.
    const bool listed = index >= 0 && index < ComboBox1->count();
    ComboBox1->setCurrentIndex(listed ? index : -1);
    // Called directly, because setCurrentIndex does not emit activated.
    ComboBox1Change();
    return listed;
}

PresetNames TFrmLoad::entries() const {
    PresetNames names;
    for (int i = 0; i < ComboBox1->count(); ++i)
        names.push_back(ComboBox1->itemText(i).toStdString());
    return names;
}

std::string TFrmLoad::shownName() const {
    return ComboBox1->currentText().toStdString();
}

void TFrmLoad::ComboBox1Change() {
    const std::string name = shownName();
    if (name.empty())
        return;
    // A typed name that the list does not hold only lights the lamp; only a listed name is
    // applied.
    if (FindPresetName(entries(), name) >= 0) {
        try {
            form1_.ApplyPreset(name);
        } catch (const std::exception&) {
            // A preset that cannot be read leaves the faders as they are.
        }
    }
    // The lamp shows the name even when applying failed or the name is not listed.
    form1_.SetPresetLamp(name);
}

// The preset's values are stored before the list names it, so that the list never offers a
// preset without values; a name already listed is updated, not listed twice.
void TFrmLoad::SaveClick() {
    const std::string name = trimmed(ComboBox1->currentText());
    // The check runs on the trimmed name. Its text is shown as it is, and nothing is stored.
    if (const std::optional<std::string> problem = PresetNameProblem(name)) {
        ShowErrorMessage(this, *problem);
        return;
    }
    form1_.SavePreset(name);
    PresetNames names = entries();
    int index = FindPresetName(names, name);
    // Only a new name makes the list file and the box longer. A name already listed keeps its
    // place, found by FindPresetName.
    if (index < 0) {
        names.push_back(name);
        SavePresetList(form1_.Files().PresetListPath(), names);
        ComboBox1->addItem(QString::fromStdString(name));
        // The new item is the last one. For example, with two entries before the save, it gets
        // index 2.
        index = ComboBox1->count() - 1;
    }
    // Selecting by index emits no activated, so the values just saved are not applied again.
    ComboBox1->setCurrentIndex(index);
    form1_.SetPresetLamp(name);
}

// Removes the entry whose name the box shows, after asking; its values stay in the equalizer
// data file, so saving the name again brings the preset back.
void TFrmLoad::DeleteClick() {
    const std::string name = shownName();
    PresetNames names = entries();
    // Only the list is searched; a name with stored values but no list entry counts as absent.
    const int index = FindPresetName(names, name);
    if (index < 0) {
        ShowInformation(this, "The list holds no preset named \"" + name + "\".");
        return;
    }
    if (!AskYesNo(this, "Delete the Preset: \"" + name + "\" !"))
        return;
    // The file is written before the box changes. If SavePresetList raises, the box still holds
    // the entry.
    names.erase(names.begin() + index);
    SavePresetList(form1_.Files().PresetListPath(), names);
    ComboBox1->removeItem(index);
    // With nothing selected, the edit field gets the deleted name back, so Save can restore the
    // preset at once.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString::fromStdString(name));
}

void TFrmLoad::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnScreen();
}

// Whenever the dialog closes, the entry it shows is remembered for the next start.
void TFrmLoad::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Hides that come from the window system, such as minimizing, store nothing. A shown name that
    // is not in the list stores -1, which RestoreSelection treats as no entry.
    if (!event->spontaneous())
        form1_.Settings().WriteInteger(setting::PresetIndex,
                                       FindPresetName(entries(), shownName()));
}

void TFrmLoad::centreOnScreen() {
    // Centres on the primary screen's available area; without a screen the dialog stays where it
    // is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace vantrel
