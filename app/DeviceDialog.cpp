/*
 * Builds the body shared by the input and output device dialogs and converts between its controls
 * and a device, callback mode, sample rate and latency. Subclasses supply FormShow, which runs on
 * every showing and fills the controls through ShowDevice. They also supply OkClick, which the OK
 * button runs before accept(). ShowDevice refills the device list for the dialog's family and
 * keeps it in devices_. ChosenDevice maps the list's current index back into devices_ by position,
 * so both stay in the same order. Cancel only rejects the dialog.
 */
#include "DeviceDialog.h"

#include "Handlers.h"
#include "Palette.h"
#include "WindowPlacement.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace vantrel {

namespace {

// The entry index doubles as each button's id in rates_. This lets checkedId() index straight back
// into this array, so the order here is the order of the buttons.
constexpr std::array<std::int32_t, 2> SampleRates = {44100, 48000}; // Hz, the group's entries
// Must stay below SampleRates.size(), because buildSampleRateGroup dereferences
// rates_->button(DesignRateEntry) without a check.
constexpr int DesignRateEntry = 1;                                  // "48000 Hz"
// The device list is at least this wide. Together with the size policy below, long device names do
// not widen the list beyond it.
constexpr int DeviceListWidth = 330;                                // pixels

// A hint of one line: the dialog is as wide as its longest hint.
QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(look::captionFont(12));
    return label;
}

// A bold radio button with an object name, owned by `parent`.
QRadioButton* radio(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    button->setFont(look::captionFont(12, true));
    return button;
}

} // namespace

// The dialog is modal and its layout uses SetFixedSize. Its size therefore follows the size hints
// of its contents and cannot be changed by the user.
TDeviceDialog::TDeviceDialog(const char* name, DeviceFamily family, const Captions& captions)
    : family_(family) {
    setObjectName(name);
    setWindowTitle(captions.title);
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setModal(true);
    setPalette(look::consolePalette());
    setAutoFillBackground(true);

    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");
    pages->addTab(buildAudioPage(captions), "Audio");

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btn_ok");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("btn_cancel");
    // OkClick runs while the dialog is still open, so the subclass can read the controls. accept()
    // then ends exec() with Accepted, which is the result TForm1::showDeviceDialog tests.
    OnSignal(ok, &QPushButton::clicked, this, [this] {
        OkClick();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    column->addWidget(pages);
    column->addWidget(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

// The device group across the page; below it the callback group at the left and the sample
// rate at the right, under which the latency choice ("Safe" / "Low latency") takes its place.
QWidget* TDeviceDialog::buildAudioPage(const Captions& captions) {
    auto* page = new QWidget;
    page->setObjectName("Audio");
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    // The device group fills row 0 across both columns. The callback group spans rows 1 and 2 of
    // column 0. The sample rate and latency groups sit in rows 1 and 2 of column 1, and row 3
    // takes up any extra height.
    grid->addWidget(buildDeviceGroup(captions, page), 0, 0, 1, 2);
    grid->addWidget(buildCallbackGroup(captions, page), 1, 0, 2, 1);
    grid->addWidget(buildSampleRateGroup(page), 1, 1);
    grid->addWidget(buildLatencyGroup(page), 2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

QGroupBox* TDeviceDialog::buildDeviceGroup(const Captions& captions, QWidget* parent) {
    auto* group = new QGroupBox(captions.deviceGroup, parent);
    group->setObjectName("DeviceGroup");
    // PlayCombo is created here, inside the constructor. This is why ShowDevice and ChosenDevice
    // can use it without a check.
    PlayCombo = new QComboBox(group);
    PlayCombo->setObjectName("PlayCombo");
    PlayCombo->setEditable(false);
    PlayCombo->setFont(look::captionFont(13));
    PlayCombo->setMinimumWidth(DeviceListWidth);
    PlayCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* column = new QVBoxLayout(group);
    column->addWidget(hint(captions.deviceHint, group));
    column->addWidget(PlayCombo);
    return group;
}

QGroupBox* TDeviceDialog::buildCallbackGroup(const Captions& captions, QWidget* parent) {
    auto* group = new QGroupBox(captions.callbackGroup, parent);
    group->setObjectName("CallbackGroup");
    radioWindow = radio("Window", "radioWindow", group);
    radioThread = radio("Thread", "radioThread", group);
    // Thread starts checked. Later only ShowDevice changes it, and only for window or thread
    // modes.
    radioThread->setChecked(true);
    // A QButtonGroup is exclusive by default, so exactly one of the two radios stays checked once
    // one is.
    auto* modes = new QButtonGroup(group);
    modes->addButton(radioWindow);
    modes->addButton(radioThread);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(24);
    buttons->addWidget(radioWindow);
    buttons->addWidget(radioThread);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(group);
    column->addWidget(hint("Select the callback method to be used", group));
    column->addWidget(hint("Changing this may improve stability of playback", group));
    column->addLayout(buttons);
    return group;
}

QGroupBox* TDeviceDialog::buildSampleRateGroup(QWidget* parent) {
    rg_sample = new QGroupBox("  Samplerate  ", parent);
    rg_sample->setObjectName("rg_sample");
    rates_ = new QButtonGroup(rg_sample);
    auto* row = new QHBoxLayout(rg_sample);
    row->setSpacing(18);
    for (int entry = 0; entry < static_cast<int>(SampleRates.size()); ++entry) {
        const std::int32_t rate = SampleRates[static_cast<std::size_t>(entry)];
        // Each rate gets a caption such as "44100 Hz" and an object name such as "rate44100".
        auto* button = radio(QString("%1 Hz").arg(rate), QString("rate%1").arg(rate), rg_sample);
        // The button's id is its entry index: 0 for 44100 Hz and 1 for 48000 Hz.
        rates_->addButton(button, entry);
        row->addWidget(button);
    }
    rates_->button(DesignRateEntry)->setChecked(true);
    return rg_sample;
}

// "Safe" keeps the design's deep buffers; "Low latency" plays the input back within the 20 ms
// under which presenters do not hear their own voice as an echo.
QGroupBox* TDeviceDialog::buildLatencyGroup(QWidget* parent) {
    auto* group = new QGroupBox("  Latency  ", parent);
    group->setObjectName("rg_latency");
    radioSafe = radio("Safe", "radioSafe", group);
    radioLowLatency = radio("Low latency", "radioLowLatency", group);
    // Safe is checked until ShowDevice shows the chain's latency mode.
    radioSafe->setChecked(true);
    auto* modes = new QButtonGroup(group);
    modes->addButton(radioSafe);
    modes->addButton(radioLowLatency);
    auto* row = new QHBoxLayout(group);
    row->setSpacing(18);
    row->addWidget(radioSafe);
    row->addWidget(radioLowLatency);
    row->addStretch(1);
    return group;
}

// The device list drops down below its box, as a drop-down list does, rather than over it.
QString TDeviceDialog::OwnStyleRules() {
    // The rules select the list by the object name set in buildDeviceGroup. A list with another
    // name would not get them.
    return "QComboBox#PlayCombo { combobox-popup: 0; }\n"
           "QComboBox#PlayCombo QAbstractItemView::item { min-height: 22px; padding-left: 6px; }";
}

void TDeviceDialog::showEvent(QShowEvent* event) {
    // FormShow runs before the base handler, so the controls already show the present device when
    // the dialog appears.
    RunHandler([this] { FormShow(); });
    QDialog::showEvent(event);
    CentreOnScreen(*this);
}

void TDeviceDialog::ShowDevice(const DeviceChoice& present, TMMCBMode mode, std::int32_t sampleRate,
                               LatencyMode latency) {
    // The list is cleared and devices_ is replaced together, which keeps each combo index matched
    // to the device at the same position.
    PlayCombo->clear();
    devices_ = ListSoundDevices(family_);
    for (const SoundDevice& device : devices_)
        PlayCombo->addItem(QString::fromStdString(device.productName));
    // When FindDevice finds nothing, `found` is empty and equals no device's id. find_if then
    // reaches the end, the index becomes -1, and the list shows no entry.
    const std::optional<TMMDeviceId> found = FindDevice(devices_, present);
    const auto entry = std::ranges::find_if(
        devices_, [&found](const SoundDevice& device) { return found == device.id; });
    PlayCombo->setCurrentIndex(
        entry == devices_.end() ? -1 : static_cast<int>(entry - devices_.begin()));

    // Any other mode leaves both radios as they were at the last showing.
    if (mode == cmWindow)
        radioWindow->setChecked(true);
    else if (mode == cmThread)
        radioThread->setChecked(true);

    // An exclusive group checks none only while it is not exclusive.
    rates_->setExclusive(false);
    // Every button is set, not just the match. With 44100, entry 0 is checked and entry 1 cleared.
    // With 96000, both are cleared and ChosenSampleRate returns nothing.
    for (int entry = 0; entry < static_cast<int>(SampleRates.size()); ++entry)
        rates_->button(entry)->setChecked(SampleRates[static_cast<std::size_t>(entry)] ==
                                          sampleRate);
    // Making the group exclusive again checks nothing by itself. A rate the group does not offer
    // keeps all buttons clear until the user picks one.
    rates_->setExclusive(true);

    (latency == LatencyMode::Low ? radioLowLatency : radioSafe)->setChecked(true);
}

std::optional<TMMDeviceId> TDeviceDialog::ChosenDevice() const {
    // currentIndex() is -1 for an empty list or when nothing is selected. The bounds test turns
    // that, or any stale index, into nothing.
    const int entry = PlayCombo->currentIndex();
    if (entry < 0 || entry >= static_cast<int>(devices_.size()))
        return std::nullopt;
    return devices_[static_cast<std::size_t>(entry)].id;
}

TMMCBMode TDeviceDialog::ChosenCallbackMode() const {
    if (radioWindow->isChecked())
        return cmWindow;
    // cmCallback is returned only when neither the window nor the thread radio is checked.
    return radioThread->isChecked() ? cmThread : cmCallback;
}

LatencyMode TDeviceDialog::ChosenLatencyMode() const {
    return radioLowLatency->isChecked() ? LatencyMode::Low : LatencyMode::Safe;
}

std::optional<std::int32_t> TDeviceDialog::ChosenSampleRate() const {
    // checkedId() returns -1 when no button is checked, for example after ShowDevice was given a
    // rate outside SampleRates.
    const int entry = rates_->checkedId();
    if (entry < 0)
        return std::nullopt;
    return SampleRates[static_cast<std::size_t>(entry)];
}

} // namespace vantrel
