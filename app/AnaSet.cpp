/*
 * Builds the level meter setup dialog: six LED-styled spin boxes and three colour buttons, where
 * any change sends the full set of shown values to the main window. ShowSettings fills the
 * controls from a MeterSettings, and shownSettings reads them back into a new one. Spin box
 * signals are blocked while filling, so values arriving from the main window are not sent back to
 * it. Each showing centres the dialog and starts a repeating timer. Its first tick marks the spin
 * boxes "settled", restyles them and stops the timer.
 */
#include "AnaSet.h"

#include "ColourButton.h"
#include "Eq.h"
#include "Handlers.h"
#include "Palette.h"
#include "WindowPlacement.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// LED spin boxes: bright digits on dark glass that turns black once the dialog has settled.
constexpr const char* SpinRules = R"(
QSpinBox[led="true"] { color: #48ff78; background: #0b1a10; border: 1px solid #4a515c;
    border-radius: 3px; padding: 2px 4px; font: bold 16px "DejaVu Sans Mono"; min-width: 64px; }
QSpinBox[led="true"][settled="true"] { background: #000000; }
)";

// A bold 12-point caption for one row of the dialog's grids. The label belongs to `parent`.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(look::captionFont(12, true));
    return label;
}

} // namespace

// The controls are made first, then laid out, then filled from DesignMeterSettings. Filling comes
// last so that every spin box already has its range and its change handler when the values arrive.
TAnaSetup::TAnaSetup(TForm1& form1) : form1_(form1) {
    setObjectName("AnaSetup");
    setWindowTitle("Level Meter Setup ...");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Closing this tool window does not count towards quitting the program when it is the last
    // window left open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setPalette(look::consolePalette());
    setAutoFillBackground(true);

    MMLEDSpinDecay = spin("MMLEDSpinDecay", 0, 16);
    // The ranges clamp whatever is shown. A stored level scaler of -120 shows as -99, and -99 is
    // what shownSettings then hands to the main window.
    MMLEDSpin2 = spin("MMLEDSpin2", -99, -9);
    ckbSpot = spin("ckbSpot", 0, 4);
    ckbPeak = spin("ckbPeak", 0, 3);
    sp_10ms = spin("sp_10ms", 1, 99);
    spn_ol = spin("spn_ol", 0, 50);
    cb_low = colourButton("cb_low");
    cb_middle = colourButton("cb_middle");
    cb_Top = colourButton("cb_Top");

    auto* meters = new QGridLayout;
    meters->setHorizontalSpacing(14);
    meters->setVerticalSpacing(8);
    // The order of this array is the order of the grid's rows. The caption goes in column 0 and
    // its spin box in column 1.
    const std::pair<const char*, QSpinBox*> spins[] = {
        {"Decay (speed)", MMLEDSpinDecay}, {"Level Scaler (db)", MMLEDSpin2},
        {"Vertical Spacing", ckbSpot},     {"Number of Peaks", ckbPeak},
        {"Level & RMS OL Point", sp_10ms}, {"OL Led Clipping", spn_ol},
    };
    int row = 0;
    for (const auto& [text, box] : spins) {
        meters->addWidget(caption(text, this), row, 0);
        meters->addWidget(box, row++, 1);
    }

    auto* colours = new QGroupBox("Color Managment", this);
    colours->setObjectName("ColorManagment");
    auto* colourGrid = new QGridLayout(colours);
    row = 0;
    for (const auto& [text, button] :
         {std::pair{"Bar Color Low", cb_low}, std::pair{"Bar Color Mid", cb_middle},
          std::pair{"Bar Color Top", cb_Top}}) {
        colourGrid->addWidget(caption(text, colours), row, 0);
        colourGrid->addWidget(button, row++, 1);
    }

    // The doubled ampersand shows as a single "&" rather than marking a shortcut key.
    auto* close = new QPushButton("Close && Save", this);
    close->setObjectName("btn_close");
    close->setAutoDefault(false);
    // Closing only hides the dialog. Each change has already reached the main window through
    // ControlChange, so nothing is collected here.
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);
    column->addLayout(meters);
    column->addWidget(colours);
    column->addWidget(close, 0, Qt::AlignRight);

    // A repeating timer that stops itself on its first tick. Because of this, each showing starts
    // a fresh SpinSettleMs countdown.
    Timer1.setSingleShot(false);
    Timer1.setInterval(SpinSettleMs);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    ShowSettings(DesignMeterSettings());
}

QString TAnaSetup::OwnStyleRules() {
    return SpinRules;
}

QSpinBox* TAnaSetup::spin(const char* name, int low, int high) {
    auto* box = new QSpinBox(this);
    box->setObjectName(name);
    box->setProperty("led", true);
    box->setRange(low, high);
    box->setAlignment(Qt::AlignRight);
    // Any single box changing sends all nine shown values, not just this box's value.
    OnSignal(box, &QSpinBox::valueChanged, this, [this] { ControlChange(); });
    return box;
}

TColourButton* TAnaSetup::colourButton(const char* name) {
    auto* button = new TColourButton(this);
    button->setObjectName(name);
    OnSignal(button, &TColourButton::colourChosen, this, [this] { ControlChange(); });
    return button;
}

void TAnaSetup::ShowSettings(const MeterSettings& settings) {
    const std::pair<QSpinBox*, std::int32_t> values[] = {
        {MMLEDSpinDecay, settings.decay},  {MMLEDSpin2, settings.levelScaler},
        {ckbSpot, settings.spacing},       {ckbPeak, settings.peaks},
        {sp_10ms, settings.overloadPoint}, {spn_ol, settings.overloadLevel},
    };
    for (const auto& [box, value] : values) {
        // The blocker covers one box for one loop pass. Without it, setValue would run
        // ControlChange, and SetMeterSetup, which calls back into ShowSettings, would be
        // re-entered from inside ShowSettings.
        const QSignalBlocker quiet(box);
        box->setValue(value);
    }
    cb_low->setColour(look::fromStoredColour(settings.colourLow));
    cb_middle->setColour(look::fromStoredColour(settings.colourMid));
    cb_Top->setColour(look::fromStoredColour(settings.colourTop));
}

MeterSettings TAnaSetup::shownSettings() const {
    MeterSettings settings;
    settings.decay = MMLEDSpinDecay->value();
    settings.levelScaler = MMLEDSpin2->value();
    settings.spacing = ckbSpot->value();
    settings.peaks = ckbPeak->value();
    settings.overloadPoint = sp_10ms->value();
    settings.overloadLevel = spn_ol->value();
    // Colours are stored in the form produced by look::toStoredColour, the same form ShowSettings
    // reads back with look::fromStoredColour.
    settings.colourLow = look::toStoredColour(cb_low->colour());
    settings.colourMid = look::toStoredColour(cb_middle->colour());
    settings.colourTop = look::toStoredColour(cb_Top->colour());
    return settings;
}

void TAnaSetup::ControlChange() {
    // SetMeterSetup applies the values to the meters and then calls ShowSettings on this dialog
    // with the same values, which leaves the controls unchanged.
    form1_.SetMeterSetup(shownSettings());
}

void TAnaSetup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The dialog is centred after the base handler, so the placement uses the size it has once
    // shown.
    CentreOnScreen(*this);
    Timer1.start();
}

void TAnaSetup::Timer1Timer() {
    // Style sheets do not pick up a changed dynamic property on their own. Unpolishing and
    // polishing each box makes the [settled="true"] rule take effect.
    for (QSpinBox* box : {MMLEDSpinDecay, MMLEDSpin2, ckbSpot, ckbPeak, sp_10ms, spn_ol}) {
        box->setProperty("settled", true);
        box->style()->unpolish(box);
        box->style()->polish(box);
    }
    Timer1.stop();
}

} // namespace vantrel
