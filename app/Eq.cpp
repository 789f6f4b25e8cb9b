/*
 * Builds and runs the main window: level meters at both sides, an on-air header, a settings strip
 * and the equalizer faders, all driving the audio chain held in chain_. SetWindows must hand over
 * the other windows before the first showing, because FormShow (run once) and most menu handlers
 * dereference windows_. Four timers drive the window. One takes measurements every 100 ms, and one
 * holds the overload lamps for a second. TimerDetect feeds band peaks to autoCorrection_, and
 * TimScan moves the faders from its result. FormClose stops the chain, writes the settings and
 * reports every failure in one message.
 */
#include "Eq.h"

#include "CentredLabel.h"
#include "FaderScale.h"
#include "FaderSlider.h"
#include "FigureReadout.h"
#include "Handlers.h"
#include "LedLabel.h"
#include "LedLamp.h"
#include "LevelMeter.h"
#include "LevelScale.h"
#include "MessageBoxes.h"
#include "MeterClock.h"
#include "Palette.h"
#include "PresetList.h"
#include "ProductPicture.h"
#include "ProgramFolder.h"
#include "ProgramWindows.h"
#include "TransportButton.h"
#include "VirtualCable.h"
#include "WaveFile.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <vector>

namespace vantrel {

namespace {

// The desktop's volume control, opened by the mixer menu entry.
constexpr const char* VolumeControl = "pavucontrol";
constexpr const char* HelpPage = "Help/Merovane.html";

// The window's grid, pixels: one column per fader, the two scales at the ends.
constexpr int Margin = 4;
constexpr int Gap = 4;
constexpr int ColumnWidth = 29;
constexpr int EqualizerColumns = EQBandCount + 2;
// Each meter side gets half of what the margins, the gaps and the equalizer's columns leave of
// DesignWidth. Integer division drops an odd pixel.
constexpr int MeterWidth =
    (TForm1::DesignWidth - 2 * Margin - 2 * Gap - EqualizerColumns * ColumnWidth) / 2;
constexpr int TopPanelHeight = 58;
constexpr int StripHeight = 38;
// Rows 0 and 1 carry the frequencies, row 2 (SliderRow) the faders and row 3 (ValueRow) the
// values.
constexpr int FrequencyRows = 2;         // odd bands on the first line, even on the second
constexpr int FrequencyLabelColumns = 3; // a frequency label reaches over its neighbours' columns
constexpr int FrequencyLineHeight = 15;
constexpr int SliderRow = FrequencyRows;
constexpr int ValueRow = SliderRow + 1;
constexpr int ValueRowHeight = 22;

constexpr int ScanInterval = 1000;         // ms
constexpr int DetectInterval = 150;        // ms
constexpr int OverloadLampInterval = 1000; // ms
constexpr int MeasurementInterval = 100;   // ms

// The meters' widths and the scales', pixels.
constexpr int PeakMeterWidth = 14;
constexpr int AveragedMeterWidth = 8;
constexpr int ScaleWidth = 24;
constexpr int MeterGap = 3;

// Only the bytes a to z are raised. Other bytes, including those of multi-byte UTF-8 characters,
// pass unchanged, so non-ASCII letters keep their case.
std::string asciiCapitals(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

using look::label;
using look::panel;
using look::setTextColour;

} // namespace

// The widgets are built before setFixedSize and the timers. The callbacks on chain_ and
// levelMeters_ are set only once the labels and lamps they touch exist. FormCreate runs last,
// after the skin has this window attached.
TForm1::TForm1(UserSettings& settings, SettingsFiles files)
    : settings_(settings), files_(std::move(files)) {
    setObjectName("Form1");
    setWindowTitle(ProductTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setWindowIcon(TProductPicture::ProgramIcon());
    setPalette(look::consolePalette());
    setAutoFillBackground(true);
    buildMenu();
    buildWindow();
    setFixedSize(DesignWidth, DesignHeight);
    // Each timer gets the window as its parent and an object name. Only measurementTimer_ starts
    // here; the others wait for their handlers.
    const auto setUpTimer = [this](QTimer& timer, const char* name, int interval) {
        timer.setParent(this);
        timer.setObjectName(name);
        timer.setInterval(interval);
    };
    setUpTimer(TimerDetect, "TimerDetect", DetectInterval);
    setUpTimer(TimScan, "TimScan", ScanInterval);
    setUpTimer(Timer1, "Timer1", OverloadLampInterval);
    setUpTimer(measurementTimer_, "MeasurementTimer", MeasurementInterval);
    OnSignal(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    OnSignal(&TimerDetect, &QTimer::timeout, this, [this] { TimerDetectTimer(); });
    // The scan never bothers the user: an error ends the tick, and the next one starts afresh.
    QObject::connect(&TimScan, &QTimer::timeout, this, [this] {
        try {
            TimScanTimer();
        } catch (const std::exception&) {
        }
    });
    OnSignal(&measurementTimer_, &QTimer::timeout, this, [this] { showMeasurements(); });
    measurementTimer_.start();
    // windows_ stays null until SetWindows, so a chain change before that only updates the header.
    chain_.OnOutputStartedOrStopped = [this] {
        showOnAirState();
        if (windows_ != nullptr)
            windows_->FrmWavFile->OutputStartedOrStopped();
    };
    levelMeters_.OnInputOverload = [this](bool left) {
        MMLevelInOverload(left);
    };
    skinData_.Attach(this);
    FormCreate();
}

// Both callbacks capture `this`. Clearing them first means neither calls back into the window
// while its members are being destroyed.
TForm1::~TForm1() {
    levelMeters_.OnInputOverload = nullptr;
    chain_.OnOutputStartedOrStopped = nullptr;
}

// Must run before the first showing. FormShow, the W shortcut and most menu entries use windows_
// without checking for null. Each window is attached to the skin, with its own style rules where
// it has any.
void TForm1::SetWindows(const ProgramWindows* windows) {
    windows_ = windows;
    skinData_.Attach(windows->FrmKelvory.get());
    skinData_.Attach(windows->FrmLoad.get(), TFrmLoad::OwnStyleRules());
    skinData_.Attach(windows->AnaSetup.get(), TAnaSetup::OwnStyleRules());
    skinData_.Attach(windows->fDrvIn.get(), TDeviceDialog::OwnStyleRules());
    skinData_.Attach(windows->fDrvOut.get(), TDeviceDialog::OwnStyleRules());
    skinData_.Attach(windows->Form2.get(), TForm2::OwnStyleRules());
    skinData_.Attach(windows->fSkins.get());
    skinData_.Attach(windows->FrmWavFile.get(), TFrmWavFile::OwnStyleRules());
    // The meter dialog starts from the settings the window holds, which may already differ from
    // DesignMeterSettings.
    windows->AnaSetup->ShowSettings(meterSettings_);
    // The W key opens the file window; there, W closes it.
    OnSignal(new QShortcut(QKeySequence(Qt::Key_W), this), &QShortcut::activated, this,
             [this] { showWindow(windows_->FrmWavFile.get()); });
}

// --- Building the window ------------------------------------------------------------------------

void TForm1::buildMenu() {
    QMenu* data = menuBar()->addMenu("&Data");
    OnSignal(data->addAction("Save as default"), &QAction::triggered, this,
             [this] { SaveAsDefault1Click(); });
    data->addSeparator();
    OnSignal(data->addAction("&Exit"), &QAction::triggered, this, [this] { close(); });

    QMenu* setup = menuBar()->addMenu("&Settings");
    // The device entries are kept as members because LockChain disables and restores them.
    LevelMeterSetup1 = setup->addAction("Level Meter Setup");
    OnSignal(LevelMeterSetup1, &QAction::triggered, this, [this] { LevelMeterSetup1Click(); });
    LoadSkins1 = setup->addAction("Load Skins");
    OnSignal(LoadSkins1, &QAction::triggered, this, [this] { LoadSkins1Click(); });

    QMenu* soundcard = menuBar()->addMenu("S&oundcard");
    SetupAudioDriver1 = soundcard->addAction("Setup the Audio Driver");
    OnSignal(SetupAudioDriver1, &QAction::triggered, this, [this] { SetupAudioDriver1Click(); });
    InputDevice1 = soundcard->addAction("Input Device");
    OnSignal(InputDevice1, &QAction::triggered, this, [this] { InputDevice1Click(); });
    OutputDevice1 = soundcard->addAction("Output Device");
    OnSignal(OutputDevice1, &QAction::triggered, this, [this] { OutputDevice1Click(); });
    OnSignal(soundcard->addAction("&Audio Win95/98/NT"), &QAction::triggered, this,
             [this] { Audio1Click(); });

    QMenu* info = menuBar()->addMenu("&Info");
    QAction* help = info->addAction("Help ");
    help->setShortcut(Qt::Key_F1);
    OnSignal(help, &QAction::triggered, this, [this] { Help1Click(); });
    info->addSeparator();
    OnSignal(info->addAction("Kelvory &Homepage"), &QAction::triggered, this,
             [this] { Homepage1Click(); });
    OnSignal(info->addAction("&Contact Kelvory"), &QAction::triggered, this,
             [this] { Contact1Click(); });
    info->addSeparator();
    AboutMerovane1 = info->addAction("&About Merovane");
    OnSignal(AboutMerovane1, &QAction::triggered, this, [this] { AboutMerovane1Click(); });
}

void TForm1::buildWindow() {
    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(Margin, Margin, Margin, Margin);
    columns->setSpacing(Gap);

    // The meters are built before the clock is made, because the loop below hands every filled
    // meters_ slot to it.
    InputMeters = buildInputMeters(central);
    OutputMeters = buildOutputMeters(central);
    meterClock_ = new TMeterClock(*this);
    for (TLevelMeter* meter : meters_)
        meterClock_->Add(meter);

    auto* centre = new QVBoxLayout;
    centre->setSpacing(Gap);
    centre->setContentsMargins(0, 0, 0, 0);
    // The equalizer has stretch 1, so it takes the height left over by the fixed-height top panel
    // and strip.
    centre->addWidget(buildTopPanel());
    centre->addWidget(buildSettingsStrip());
    centre->addWidget(buildEqualizerPanel(), 1);

    columns->addWidget(InputMeters);
    columns->addLayout(centre);
    columns->addWidget(OutputMeters);
    setCentralWidget(central);
}

// The meters and scales above, the figures below them, the caption at the foot.
TForm1::MeterSide TForm1::meterSide(const char* name, const char* caption, TFigureReadout* figures,
                                    QWidget* parent) {
    QWidget* area = panel(parent);
    area->setObjectName(name);
    area->setFixedWidth(MeterWidth);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(6);
    // The meters and scales lie on a dark bridge of their own, legible under every skin.
    auto* bridge = new QWidget(area);
    bridge->setObjectName("MeterBridge");
    // The bridge is excluded from skinning and styled here with look::Inset, so its background is
    // the same under every skin.
    TSkinData::LeaveUnskinned(bridge);
    bridge->setStyleSheet(QString("QWidget#MeterBridge { background: %1; border-radius: 4px; }")
                              .arg(look::Inset.name()));
    auto* row = new QHBoxLayout(bridge);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(MeterGap);
    column->addWidget(bridge, 1);
    column->addWidget(figures);
    column->addWidget(
        label(caption, look::captionFont(11, true), look::DimText, Qt::AlignCenter, area));
    // The caller fills the returned row with meters and scales in its own order.
    return {area, bridge, row};
}

TLevelMeter* TForm1::addMeter(MeterId meter, QWidget* parent) {
    // A meter whose look has a spot spacing of 0 counts as averaged and is drawn 8 pixels wide
    // instead of 14.
    const bool averaged = levelMeters_.Look(meter).spotSpace == 0;
    auto* widget = new TLevelMeter(levelMeters_.Level(meter), levelMeters_.Look(meter),
                                   averaged ? AveragedMeterWidth : PeakMeterWidth, parent);
    // Indexed by MeterId, so the order of the names must follow the order of the ids.
    static constexpr const char* Names[MeterCount] = {"MMLevelInL", "MMLevelInR",  "MMLevel5",
                                                      "MMLevel6",   "MMLevelOutL", "MMLevelOutR",
                                                      "MMLevel4",   "MMLevel3"};
    widget->setObjectName(Names[meter]);
    // addScale reads meters_[guide], so a meter must be made before any scale that is guided by
    // it.
    meters_[meter] = widget;
    return widget;
}

TLevelScale* TForm1::addScale(ScaleId scale, MeterId guide, Qt::AlignmentFlag marksSide,
                              QWidget* parent) {
    auto* widget =
        new TLevelScale(levelMeters_.Scale(scale), *meters_[guide], marksSide, ScaleWidth, parent);
    static constexpr const char* Names[ScaleCount] = {"ScaleL", "MMLevelScale1", "MMLevelScale2"};
    widget->setObjectName(Names[scale]);
    scales_[scale] = widget;
    return widget;
}

// At the left edge: the scale, the peak meters, the averaged meters; the held input peaks.
QWidget* TForm1::buildInputMeters(QWidget* parent) {
    inputPeaks_ = new TFigureReadout("INPUT PEAK", {"L", "R", "CLIP"}, {"dBFS", "dBFS", ""});
    inputPeaks_->setObjectName("InputPeaks");
    inputPeaks_->setToolTip("The input's highest peaks and its clipped blocks. Click to reset.");
    OnSignal(inputPeaks_, &TFigureReadout::clicked, this, [this] { InputPeaksClick(); });
    const auto [area, bridge, row] = meterSide("InputMeters", "INPUT", inputPeaks_, parent);
    row->addStretch(1);
    // The left meter is made before its scale, which needs it as a guide, even though the scale is
    // placed first in the row.
    TLevelMeter* left = addMeter(MMLevelInL, bridge);
    row->addWidget(addScale(ScaleL, MMLevelInL, Qt::AlignRight, bridge));
    row->addWidget(left);
    row->addWidget(addMeter(MMLevelInR, bridge));
    row->addSpacing(MeterGap);
    row->addWidget(addMeter(MMLevel5, bridge));
    row->addWidget(addMeter(MMLevel6, bridge));
    row->addStretch(1);
    return area;
}

// At the right edge, mirrored: the averaged meters' scale and meters, the peak meters and their
// scale; the loudness of the output.
QWidget* TForm1::buildOutputMeters(QWidget* parent) {
    loudness_ = new TFigureReadout("LOUDNESS", {"M", "S", "TP"}, {"LUFS", "LUFS", "dBTP"});
    loudness_->setObjectName("Loudness");
    loudness_->setToolTip("Loudness (EBU R128) of the output: momentary, short-term and true "
                          "peak. Click to reset.");
    OnSignal(loudness_, &TFigureReadout::clicked, this, [this] { LoudnessClick(); });
    const auto [area, bridge, row] = meterSide("OutputMeters", "OUTPUT", loudness_, parent);
    row->addStretch(1);
    // Both guides are made early: MMLevel4 for the left scale and MMLevelOutL for the right scale,
    // which comes last in the row.
    TLevelMeter* averagedLeft = addMeter(MMLevel4, bridge);
    TLevelMeter* peakLeft = addMeter(MMLevelOutL, bridge);
    row->addWidget(addScale(MMLevelScale1, MMLevel4, Qt::AlignRight, bridge));
    row->addWidget(averagedLeft);
    row->addWidget(addMeter(MMLevel3, bridge));
    row->addSpacing(MeterGap);
    row->addWidget(peakLeft);
    row->addWidget(addMeter(MMLevelOutR, bridge));
    row->addWidget(addScale(MMLevelScale2, MMLevelOutL, Qt::AlignLeft, bridge));
    row->addStretch(1);
    return area;
}

QWidget* TForm1::buildTopPanel() {
    QWidget* top = panel(this);
    top->setObjectName("TopPanel");
    top->setFixedHeight(TopPanelHeight);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(10, 6, 12, 6);
    row->setSpacing(10);

    MMLED1 = new TLedLamp(look::LedRed, top);
    MMLED1->setObjectName("MMLED1");
    MMLED2 = new TLedLamp(look::LedRed, top);
    MMLED2->setObjectName("MMLED2");
    auto* lamps = new QVBoxLayout;
    lamps->setSpacing(2);
    lamps->addWidget(label("OVL", look::captionFont(9, true), look::DimText, Qt::AlignCenter, top));
    auto* lampRow = new QHBoxLayout;
    lampRow->setSpacing(4);
    lampRow->addWidget(MMLED1);
    lampRow->addWidget(MMLED2);
    lamps->addLayout(lampRow);
    row->addLayout(lamps);

    lbl_onair = label("ON AIR", look::captionFont(24, true), Qt::black, Qt::AlignCenter, top);
    lbl_onair->setObjectName("lbl_onair");
    lbl_onair->setFixedSize(150, 44);
    lbl_onair->setCursor(Qt::PointingHandCursor);
    // The label has no click signal of its own. eventFilter turns a left-button release on it into
    // lbl_onairClick.
    lbl_onair->installEventFilter(this);
    row->addWidget(lbl_onair);

    btn_play = new TTransportButton(TTransportButton::Glyph::Play, top);
    btn_play->setObjectName("btn_play");
    btn_play->setToolTip("Play");
    OnSignal(btn_play, &QAbstractButton::clicked, this, [this] { btn_playClick(); });
    btn_stop = new TTransportButton(TTransportButton::Glyph::Stop, top);
    btn_stop->setObjectName("btn_stop");
    btn_stop->setToolTip("Stop");
    OnSignal(btn_stop, &QAbstractButton::clicked, this, [this] { btn_stopClick(); });
    row->addWidget(btn_play);
    row->addWidget(btn_stop);

    lbl_status = label("Off air", look::captionFont(13), look::DimText,
                       Qt::AlignVCenter | Qt::AlignLeft, top);
    lbl_status->setObjectName("lbl_status");
    lbl_status->setWordWrap(true);
    row->addWidget(lbl_status, 1);

    row->addWidget(label(ProductTitle, look::captionFont(20, true), look::DimText,
                         Qt::AlignVCenter | Qt::AlignRight, top));
    // Shows the initial state. Both labels exist by now, and before any Play the chain is expected
    // to be off air.
    showOnAirState();
    return top;
}

QWidget* TForm1::buildSettingsStrip() {
    QWidget* strip = panel(this);
    strip->setObjectName("SettingsStrip");
    strip->setFixedHeight(StripHeight);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(12);

    led_eq = new TLedLabel(6, strip);
    led_eq->setObjectName("led_eq");
    led_eq->setCaption("EQ ON");
    led_eq->setColour(look::LedGreen);
    led_eq->setToolTip("Turn OFF or ON");
    OnSignal(led_eq, &TLedLabel::clicked, this, [this] { led_eqClick(); });

    led_preset = new TLedLabel(16, strip);
    led_preset->setObjectName("led_preset");
    led_preset->setCaption("EQ SETUP FLAT");
    led_preset->setToolTip("Click here to load or save EQ Presets");
    OnSignal(led_preset, &TLedLabel::clicked, this, [this] { led_presetClick(); });

    cbAutoEQ = new QCheckBox("AUTO CORRECT ", strip);
    cbAutoEQ->setObjectName("cbAutoEQ");
    // These are only starting states. readDefaultSettings replaces both from the user settings
    // during FormShow.
    cbAutoEQ->setChecked(DefaultAutoCorrect);
    cb_comp = new QCheckBox("Activate Compressor / Limiter", strip);
    cb_comp->setObjectName("cb_comp");
    cb_comp->setChecked(DefaultCompressor);
    // toggled fires on programmatic setChecked as well, but only when the state actually changes.
    OnSignal(cb_comp, &QCheckBox::toggled, this, [this] { cb_compClick(); });
    for (QCheckBox* box : {cbAutoEQ, cb_comp})
        box->setFont(look::captionFont(12, true));

    btn_eqFlat = new QPushButton("EQ flat", strip);
    btn_eqFlat->setObjectName("btn_eqFlat");
    OnSignal(btn_eqFlat, &QPushButton::clicked, this, [this] { btn_eqFlatClick(); });
    btn_config = new QPushButton("Config", strip);
    btn_config->setObjectName("btn_config");
    OnSignal(btn_config, &QPushButton::clicked, this, [this] { btn_configClick(); });
    for (QPushButton* button : {btn_eqFlat, btn_config}) {
        button->setFont(look::captionFont(12, true));
        button->setFixedWidth(86);
    }

    row->addWidget(led_eq);
    row->addWidget(led_preset);
    row->addSpacing(8);
    row->addWidget(cbAutoEQ);
    row->addWidget(cb_comp);
    row->addStretch(1);
    row->addWidget(btn_eqFlat);
    row->addWidget(btn_config);
    return strip;
}

// One column per fader: its frequency above (odd and even bands on two lines, so that five
// digits have room), its value below; a dB scale at each end, whose columns carry the units.
QWidget* TForm1::buildEqualizerPanel() {
    QWidget* equalizer = panel(this);
    equalizer->setObjectName("EqualizerPanel");
    TSkinData::LeaveUnskinned(equalizer);
    // The panel is left unskinned, and all its labels default to look::DimText.
    equalizer->setStyleSheet(QString("QLabel { color: %1; }").arg(look::DimText.name()));
    auto* grid = new QGridLayout(equalizer);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    const auto unit = [&](const char* text, Qt::Alignment align) {
        return label(text, look::captionFont(10, true), look::DimText, align, equalizer);
    };
    // A scale column holds "Hz" on the second frequency line, the fader scale on the slider row,
    // and "dB" on the value row.
    const auto placeScale = [&](int column, Qt::AlignmentFlag marksSide) {
        const Qt::Alignment unitAlign = Qt::AlignVCenter | marksSide;
        auto* scale = new TFaderScale(marksSide, MinEQFaderGain, MaxEQFaderGain, equalizer);
        scale->setObjectName(column == 0 ? "ScaleLeft" : "ScaleRight");
        grid->addWidget(unit("Hz", unitAlign), FrequencyRows - 1, column);
        grid->addWidget(scale, SliderRow, column);
        grid->addWidget(unit("dB", unitAlign), ValueRow, column);
    };
    placeScale(0, Qt::AlignRight);
    // Bands 1 to EQBandCount take grid columns 1 to EQBandCount. Columns 0 and EqualizerColumns -
    // 1 hold the scales.
    for (int band = 1; band <= EQBandCount; ++band) {
        const auto index = static_cast<std::size_t>(band - 1);
        auto* frequency = new TCentredLabel(equalizer);
        frequency->setObjectName(QString("Lab%1").arg(band));
        frequency->setFont(look::numberFont(11));
        setTextColour(frequency, look::DimText);
        frequency->setFixedSize(FrequencyLabelColumns * ColumnWidth, FrequencyLineHeight);
        auto* slider = new TFaderSlider(equalizer);
        slider->setObjectName(QString("s%1").arg(band));
        slider->setRange(MinEQFaderGain, MaxEQFaderGain);
        slider->setSingleStep(1);
        slider->setPageStep(3);
        slider->setValue(0);
        slider->setFixedWidth(ColumnWidth);
        // valueChanged fires for every change, whether from the user, a preset, the scan or EQ
        // flat. All of these therefore reach SetBandGain through SliderChange.
        OnSignal(slider, &QAbstractSlider::valueChanged, this,
                 [this, band] { SliderChange(band); });
        auto* value =
            label("0", look::numberFont(13, true), look::Value, Qt::AlignCenter, equalizer);
        value->setObjectName(QString("Labe%1").arg(band));
        value->setFixedSize(ColumnWidth, ValueRowHeight);
        // Band 1 goes on row 0 across columns 0 to 2, and band 2 on row 1 across columns 1 to 3.
        // Each label is centred over its own fader in column `band`.
        grid->addWidget(frequency, (band - 1) % FrequencyRows, band - FrequencyLabelColumns / 2, 1,
                        FrequencyLabelColumns, Qt::AlignCenter);
        grid->addWidget(slider, SliderRow, band);
        grid->addWidget(value, ValueRow, band);
        frequencyLabels_[index] = frequency;
        sliders_[index] = slider;
        valueLabels_[index] = value;
    }
    placeScale(EqualizerColumns - 1, Qt::AlignLeft);
    // Every column is at least one fader wide, even the scale columns and columns only spanned by
    // labels.
    for (int column = 0; column < EqualizerColumns; ++column)
        grid->setColumnMinimumWidth(column, ColumnWidth);
    grid->setRowStretch(SliderRow, 1);
    return equalizer;
}

// --- Life cycle ---------------------------------------------------------------------------------

void TForm1::FormCreate() {
    // Relative paths used later, such as the help page, resolve against the program folder.
    QDir::setCurrent(QString::fromStdString(programFolder()));
    const QPoint stored(settings_.ReadInteger(setting::Left, DesignLeft),
                        settings_.ReadInteger(setting::Top, DesignTop));
    // A stored position is passed to PlaceOnAScreen together with the design position, which is
    // also the default when no position was stored.
    move(PlaceOnAScreen(stored, DesignWidth, QPoint(DesignLeft, DesignTop)));
    const std::filesystem::path skin = settings_.ReadString(setting::Skin, DefaultSkin);
    // The skin setting is a path relative to the program folder.
    skinData_.SetSkinFile((std::filesystem::path(programFolder()) / skin).string());
}

// The meter clock follows every show and hide. FormShow runs only on the first showing, guarded by
// shown_.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    meterClock_->Start();
    if (shown_)
        return;
    shown_ = true;
    RunHandler([this] { FormShow(); });
}

void TForm1::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    meterClock_->Stop();
}

// The steps run in this order; one that fails ends the start-up there and is reported. Without
// the compressor, or without the preset list, the start-up goes on.
void TForm1::FormShow() {
    // The band objects must exist before any step touches EQStereo. The first btn_eqFlatClick lays
    // out the bands from the parameters present before the defaults are read.
    CreateBandObjects(chain_.EQStereo);
    RemakeVirtualCableForSetup(settings_);
    readDeviceSettings();
    btn_eqFlatClick();
    // This replaces layoutParameters_. The second btn_eqFlatClick lays out the bands again from
    // the values just read.
    readDefaultSettings();
    // Applies the read compressor state even when setChecked found the box already matching and so
    // emitted no toggled.
    cb_compClick();
    btn_eqFlatClick();
    windows_->FrmWavFile->SetDialogFolders(ReadDialogFolders(files_.EqualizerData()));
    const bool compressor = loadCompressorPlugin();
    windows_->FrmKelvory->close();
    // The notes from applying the stored devices are shown only now, after the compressor plugin
    // has loaded.
    for (const std::string& message : storedDevices_.messages)
        ShowInformation(this, message);
    if (!compressor)
        ShowErrorMessage(this, MissingPluginMessage);
    const bool restored = restoreLastPreset();
    // The compressor module starts only after the preset list has been read and a preset restored.
    if (compressor)
        chain_.StartCompressorModule(static_cast<QWidget*>(this));
    // A new user, or one whose last preset is gone, starts with the preset "Default".
    if (!restored)
        ApplyPreset("Default");
    // Goes on air only when the sound setup is confirmed. Otherwise the window stays off air.
    goOnAirWhenSetUp();
    setWindowTitle(ProductTitle);
}

void TForm1::readDeviceSettings() {
    storedDevices_ = ApplyStoredDevices(settings_, chain_.MMWaveIn1, chain_.MMWaveOut1);
    // The devices hold the stored callback modes, which the chain keeps as the ones chosen.
    chain_.SetChosenCallBackModes(
        {chain_.MMWaveIn1.GetCallBackMode(), chain_.MMWaveOut1.GetCallBackMode()});
    chain_.SetLatencyMode(ReadLatencyMode(settings_));
}

void TForm1::readDefaultSettings() {
    const ProfileFile defaults = files_.DefaultSettings();
    SetMeterSetup(ReadMeterSettings(defaults));
    // When no value is stored, the box keeps the state it was built with.
    cbAutoEQ->setChecked(settings_.ReadBool(setting::AutoCorrect, cbAutoEQ->isChecked()));
    cb_comp->setChecked(settings_.ReadBool(setting::Compressor, DefaultCompressor));
    layoutParameters_ = ReadLayoutParameters(defaults);
}

bool TForm1::loadCompressorPlugin() {
    return chain_.LoadCompressor();
}

// The preset chosen last is chosen again; true when it named a preset of the list. A list that
// cannot be read is reported and stands empty.
bool TForm1::restoreLastPreset() {
    TFrmLoad& presets = *windows_->FrmLoad;
    try {
        // A list that fails to load is reported, and RestoreSelection still runs on what the list
        // holds.
        presets.LoadList();
    } catch (const std::exception& error) {
        ShowErrorMessage(this, error.what());
    }
    return presets.RestoreSelection(
        settings_.ReadInteger(setting::PresetIndex, DefaultPresetIndex));
}

bool TForm1::soundSetupConfirmed() const {
    // Only a stored 1 counts as confirmed. Any other number means unconfirmed.
    return settings_.ReadInteger(setting::SoundSetupConfirmed, DefaultSoundSetupConfirmed) == 1;
}

void TForm1::goOnAirWhenSetUp() {
    if (!soundSetupConfirmed())
        return;
    // FeedbackCheck may open the setup wizard, but playback still starts right after it.
    FeedbackCheck();
    btn_playClick();
    startAutoCorrection();
}

// The window always closes: whatever could not be done or saved is named in one message.
void TForm1::closeEvent(QCloseEvent* event) {
    // The close is accepted whatever FormClose meets, so the window closes even when saving fails.
    RunHandler([this] { FormClose(); });
    event->accept();
}

void TForm1::FormClose() {
    std::vector<std::string> failures;
    // Each step runs on its own, so one that throws adds its message and does not stop the steps
    // after it.
    const auto attempt = [&failures](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
    };
    // A render or a recording of the file window ends first, its file finished.
    attempt([this, &failures] {
        // A non-empty note from the file window counts as a failure, even though it throws
        // nothing.
        if (std::string note = windows_->FrmWavFile->CloseWithProgram(); !note.empty())
            failures.push_back(std::move(note));
    });
    // A sound setup left unfinished goes back first: the default output above all, which
    // would otherwise stay on a cable nobody records once the program has ended.
    if (windows_->Form2->isVisible())
        windows_->Form2->close();
    // The devices close and the plugin unloads before the timers stop and before the settings are
    // written.
    attempt([this] { chain_.CloseDevices(); });
    attempt([this] { chain_.DSPPlugin.UnloadPlugin(); });
    TimScan.stop();
    TimerDetect.stop();
    Timer1.stop();
    writeUserSettings();
    attempt([this] {
        ProfileFile data = files_.EqualizerData();
        WriteDialogFolders(data, windows_->FrmWavFile->GetDialogFolders());
    });
    attempt([this] {
        std::error_code ignored; // a folder that cannot be made shows in the write's error
        std::filesystem::create_directories(files_.ProjectFolder(), ignored);
        ProfileFile defaults = files_.DefaultSettings();
        WriteMeterSettings(defaults, meterSettings_);
    });
    // With nothing failed, the window closes silently.
    if (failures.empty())
        return;
    std::string text = "Sonavel closes, but not everything could be saved:";
    for (const std::string& failure : failures)
        text += "\n\n" + failure;
    ShowErrorMessage(this, text);
}

void TForm1::writeUserSettings() {
    // The callback modes the user chose are stored, not those the devices hold now.
    const CallBackModes chosen = chain_.ChosenCallBackModes();
    StoreOutputDevice(settings_, chain_.MMWaveOut1, chosen.output, storedDevices_.standIns.output);
    StoreInputDevice(settings_, chain_.MMWaveIn1, chosen.input, storedDevices_.standIns.input);
    WriteLatencyMode(settings_, chain_.GetLatencyMode());
    settings_.WriteBool(setting::AutoCorrect, cbAutoEQ->isChecked());
    settings_.WriteBool(setting::Compressor, cb_comp->isChecked());
    settings_.WriteInteger(setting::Top, pos().y());
    settings_.WriteInteger(setting::Left, pos().x());
}

// --- On air -------------------------------------------------------------------------------------

void TForm1::btn_playClick() {
    // The play key is shown engaged before Play. If Play throws, the header is still brought in
    // line with the chain before the exception travels on.
    showTransport(true);
    offAirReason_.reset();
    try {
        // Play returns an optional reason, which showOnAirState displays when the chain is not on
        // air.
        offAirReason_ = chain_.Play();
    } catch (...) {
        showOnAirState();
        throw;
    }
    showOnAirState();
    // Automatic correction starts even when Play reported a reason.
    startAutoCorrection();
}

void TForm1::btn_stopClick() {
    showTransport(false);
    offAirReason_.reset();
    // Only the scan stops. TimerDetect keeps running until EnableDetectorTimer(false) or
    // FormClose.
    TimScan.stop();
    chain_.Stop();
    showOnAirState();
}

void TForm1::lbl_onairClick() {
    btn_stopClick();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the on-air label is taken. Returning true keeps the event from
    // the label, and every other event passes on.
    if (watched == lbl_onair && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        RunHandler([this] { lbl_onairClick(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::showTransport(bool playing) {
    btn_play->setEngaged(playing);
    // The stop key is never shown engaged. Only the play key shows the state.
    btn_stop->setEngaged(false);
}

// "ON AIR" lights only while the duplex chain really runs; otherwise the status says why not.
void TForm1::showOnAirState() {
    const bool onAir = chain_.IsOnAir();
    // The label turns black when off air, against a grey background.
    const QColor text = onAir ? look::OnAir : QColor(Qt::black);
    setTextColour(lbl_onair, text);
    lbl_onair->setStyleSheet(QString("QLabel { color: %1; background: %2; border: 2px solid %3; "
                                     "border-radius: 6px; }")
                                 .arg(text.name(), onAir ? "#2a0606" : "#3a3e45",
                                      onAir ? look::OnAir.name() : look::PanelEdge.name()));
    QString status = "Off air";
    QColor colour = look::DimText;
    if (onAir) {
        status = QString("On air: %1  \u2192  %2")
                     .arg(QString::fromStdString(chain_.MMWaveIn1.GetProductName()),
                          QString::fromStdString(chain_.MMWaveOut1.GetProductName()));
        colour = look::Text;
    } else if (offAirReason_) {
        // simplified() collapses line breaks and runs of spaces, so a reason spanning several
        // lines fits the one-line status.
        status = "Not on air (meters only): " + QString::fromStdString(*offAirReason_).simplified();
        colour = look::LedAmber;
    }
    lbl_status->setText(status);
    setTextColour(lbl_status, colour);
    // A display of its own, legible in every skin.
    lbl_status->setStyleSheet(
        QString("QLabel { color: %1; background: #06070a; border: 1px solid %2; "
                "border-radius: 4px; padding: 2px 8px; }")
            .arg(colour.name(), look::PanelEdge.name()));
}

void TForm1::EnableDetectorTimer(bool enabled) {
    if (enabled)
        TimerDetect.start();
    else
        TimerDetect.stop();
}

void TForm1::EnableScanTimer(bool enabled) {
    if (enabled)
        TimScan.start();
    else
        TimScan.stop();
}

// Only entries enabled at lock time are disabled and recorded. Unlocking re-enables just those, so
// an entry disabled elsewhere stays disabled. A second lock finds them already disabled and
// records none.
void TForm1::LockChain(bool locked) {
    btn_play->setEnabled(!locked);
    if (!locked) {
        for (QAction* entry : lockedEntries_)
            entry->setEnabled(true);
        lockedEntries_.clear();
        return;
    }
    for (QAction* entry : {SetupAudioDriver1, InputDevice1, OutputDevice1})
        if (entry->isEnabled()) {
            entry->setEnabled(false);
            lockedEntries_.push_back(entry);
        }
}

void TForm1::FeedbackCheck() {
    // The wizard opens only when CheckFeedback returns a warning, after the user has dismissed the
    // message.
    if (const std::optional<std::string> warning = chain_.CheckFeedback()) {
        ShowPlainMessage(this, *warning);
        showSoundSetupWizard();
    }
}

void TForm1::showSoundSetupWizard() {
    showWindow(windows_->Form2.get());
}

// --- Equalizer ----------------------------------------------------------------------------------

void TForm1::led_eqClick() {
    // Toggles the state the chain holds, not the lamp's caption.
    const bool on = !chain_.IsEqualizerOn();
    chain_.SetEqualizerOn(on);
    led_eq->setCaption(on ? "EQ ON" : "EQ OFF");
    led_eq->setColour(on ? look::LedGreen : look::LedRed);
    // The compressor follows the equalizer. When the box changes, toggled already runs
    // cb_compClick, and the explicit call covers a box that already matched.
    cb_comp->setChecked(on);
    cb_compClick();
    if (on)
        startAutoCorrection();
    else
        TimScan.stop();
}

void TForm1::cb_compClick() {
    chain_.SetCompressorWanted(cb_comp->isChecked());
}

void TForm1::btn_configClick() {
    // RestartCompressor returns false when there is no plugin to restart, and only then is the
    // missing-plugin message shown.
    if (!chain_.RestartCompressor(static_cast<QWidget*>(this)))
        ShowErrorMessage(this, MissingPluginMessage);
}

void TForm1::SliderChange(int band) {
    // Bands are numbered 1 to EQBandCount, as they are for Slider, ValueLabel and FrequencyLabel.
    const int position = Slider(band)->value();
    SetBandGain(chain_.EQStereo, band, position);
    showValue(band, position);
}

// Raised bands read warm, lowered ones cool, as their faders' bars.
void TForm1::showValue(int band, int position) {
    ValueLabel(band)->setText(QString::number(position));
    // A positive position shows in look::Boost, a negative one in look::Cut, and 0 in look::Value.
    setTextColour(ValueLabel(band),
                  position > 0 ? look::Boost : (position < 0 ? look::Cut : look::Value));
}

void TForm1::btn_eqFlatClick() {
    // The bands are laid out again first, and the detector stays stopped while the faders go to 0
    // and autoCorrection_ is reset.
    layOutBands();
    chain_.StopSpectrumDetector();
    autoCorrection_.Reset();
    for (int band = 1; band <= EQBandCount; ++band) {
        // A fader that moves sets its band gain through SliderChange. The explicit showValue also
        // covers faders already at 0, which emit nothing.
        Slider(band)->setValue(0);
        showValue(band, 0);
    }
    chain_.StartSpectrumDetector();
}

void TForm1::layOutBands() {
    // layout_ is kept. TimerDetectTimer reads band peaks against it, and its labels fill the
    // frequency row.
    layout_ = ComputeEQBandLayout(layoutParameters_.startHz, layoutParameters_.endHz,
                                  layoutParameters_.q);
    ApplyBandLayout(chain_.EQStereo, layout_);
    for (int band = 1; band <= EQBandCount; ++band)
        FrequencyLabel(band)->setText(
            QString::fromStdString(layout_.labels[static_cast<std::size_t>(band - 1)]));
}

// --- Automatic correction -------------------------------------------------------------------

// The scan steers only from what the detector measured, so the detector runs whenever it does.
void TForm1::startAutoCorrection() {
    // Both timers start. The detector runs whenever the scan does, even while
    // autoCorrectionMeasures is false, and each tick then returns at once.
    TimerDetect.start();
    TimScan.start();
}

// Nothing to correct from while the box is clear or the spectrum detector does not measure the
// equalizer's output (the fallback chain plays no equalizer).
bool TForm1::autoCorrectionMeasures() const {
    return cbAutoEQ->isChecked() && MeasuresEqualizerOutput(chain_.PeakDetect, chain_.EQStereo);
}

void TForm1::TimerDetectTimer() {
    if (autoCorrectionMeasures())
        autoCorrection_.Detect(ReadBandPeaks(chain_.PeakDetect, layout_));
}

// Each fader that moves sets its band; every value label shows where its fader stands.
void TForm1::TimScanTimer() {
    if (!autoCorrectionMeasures())
        return;
    // An empty result leaves every fader where it stands.
    const std::optional<BandPositions> positions = autoCorrection_.Scan();
    if (!positions)
        return;
    for (int band = 1; band <= EQBandCount; ++band) {
        // setValue clamps to the fader's range, so showValue reads back the fader rather than the
        // raw position. A position above MaxEQFaderGain shows as MaxEQFaderGain.
        Slider(band)->setValue((*positions)[static_cast<std::size_t>(band - 1)]);
        showValue(band, Slider(band)->value());
    }
}

// --- Meters -------------------------------------------------------------------------------------

void TForm1::SetMeterSetup(const MeterSettings& settings) {
    // ApplyChanges gets the old and the new settings, so meterSettings_ must be replaced only
    // after it returns.
    levelMeters_.ApplyChanges(meterSettings_, settings);
    meterSettings_ = settings;
    for (TLevelMeter* meter : meters_)
        meter->LookChanged();
    for (TLevelScale* scale : scales_)
        scale->update();
    // The meter dialog is updated with its signals blocked. A change that began in the dialog
    // comes back to it without looping.
    if (windows_ != nullptr)
        windows_->AnaSetup->ShowSettings(settings);
}

void TForm1::MMLevelInOverload(bool left) {
    (left ? MMLED1 : MMLED2)->setActive(true);
    // The hold counts from the first overload. With overloads at 0 s and 0.9 s, both lamps go out
    // at 1 s.
    if (!Timer1.isActive())
        Timer1.start();
}

void TForm1::Timer1Timer() {
    MMLED1->setActive(false);
    MMLED2->setActive(false);
    Timer1.stop();
}

namespace {

QString figure(double value) {
    constexpr double Lowest = -99.9; // quieter reads as the lowest figure
    // A non-finite value, such as -HUGE_VAL from a zero peak, reads "--.-". Values are clamped, so
    // -120.3 reads "-99.9", and -3.04 reads "-3.0".
    if (!std::isfinite(value))
        return QStringLiteral("--.-");
    return QString::number(std::max(value, Lowest), 'f', 1);
}

double peakDecibels(std::int32_t peak) {
    // A peak of FullScale gives 0 dB, and half of it gives -6.02, shown as "-6.0". A peak of 0 or
    // below gives -HUGE_VAL.
    return peak > 0 ? 20 * std::log10(peak / double(TMMLevel::FullScale)) : -HUGE_VAL;
}

} // namespace

// Takes up what the output connector measured; the figures are shown while the window is.
void TForm1::showMeasurements() {
    // Measuring goes on while the window is hidden. Only the display waits for visibility.
    chain_.MMConnector1.Measure();
    if (!isVisible())
        return;
    const LoudnessReading loudness = chain_.MMConnector1.Reading().value_or(LoudnessReading{});
    loudness_->ShowFigures(
        {figure(loudness.momentary), figure(loudness.shortTerm), figure(loudness.truePeak)});
    const HeldInputPeaks& held = levelMeters_.HeldInput();
    // The third figure is the count of clipped blocks, shown as a whole number.
    inputPeaks_->ShowFigures({figure(peakDecibels(held.left)), figure(peakDecibels(held.right)),
                              QString::number(held.clippedBlocks)});
}

void TForm1::LoudnessClick() {
    chain_.MMConnector1.ResetLoudness();
    // The figures are shown again at once, not at the next 100 ms tick.
    showMeasurements();
}

void TForm1::InputPeaksClick() {
    levelMeters_.ResetHeldInput();
    showMeasurements();
}

// --- Presets ------------------------------------------------------------------------------------

void TForm1::ApplyPreset(const std::string& name) {
    const EQPreset preset = ReadEQPreset(files_.EqualizerData(), name);
    // Each fader that moves sets its band and its value label through SliderChange.
    for (int band = 1; band <= EQBandCount; ++band)
        Slider(band)->setValue(preset[static_cast<std::size_t>(band - 1)]);
}

void TForm1::SavePreset(const std::string& name) {
    // Value-initialised, so every band starts at 0 before the faders are read.
    EQPreset positions{};
    for (int band = 1; band <= EQBandCount; ++band)
        positions[static_cast<std::size_t>(band - 1)] = Slider(band)->value();
    ProfileFile data = files_.EqualizerData();
    WriteEQPreset(data, name, positions);
}

void TForm1::SetPresetLamp(const std::string& text) {
    led_preset->setCaption(QString::fromStdString(asciiCapitals(text)));
}

QString TForm1::PresetLampCaption() const {
    return led_preset->caption();
}

void TForm1::led_presetClick() {
    showWindow(windows_->FrmLoad.get());
}

void TForm1::showWindow(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

// --- Menu ---------------------------------------------------------------------------------------

void TForm1::SaveAsDefault1Click() {
    std::error_code error;
    // A folder that cannot be made is reported, but the defaults are still written, and the
    // success message follows either way.
    std::filesystem::create_directories(files_.ProjectFolder(), error);
    if (error)
        ShowPlainMessage(this, "Can't create directory");
    ProfileFile defaults = files_.DefaultSettings();
    SaveAsDefault(defaults, meterSettings_, cbAutoEQ->isChecked(), layoutParameters_);
    ShowPlainMessage(this, "All settings are saved as default!");
}

void TForm1::Help1Click() {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir(QString::fromStdString(programFolder())).filePath(HelpPage)));
}

void TForm1::Homepage1Click() {
    QDesktopServices::openUrl(QUrl(MakerHomepage));
}

void TForm1::Contact1Click() {
    // The mail address comes from MakerMailAddress, with the mailto: scheme put in front.
    QDesktopServices::openUrl(QUrl(QString("mailto:") + MakerMailAddress));
}

void TForm1::LevelMeterSetup1Click() {
    showWindow(windows_->AnaSetup.get());
}

void TForm1::LoadSkins1Click() {
    showWindow(windows_->fSkins.get());
}

void TForm1::AboutMerovane1Click() {
    showWindow(windows_->FrmKelvory.get());
}

void TForm1::SetupAudioDriver1Click() {
    showSoundSetupWizard();
}

void TForm1::InputDevice1Click() {
    // After the input dialog, an unconfirmed setup still feeds the meters from the input.
    ShowInputDeviceDialog();
    restartChain(true);
}

void TForm1::OutputDevice1Click() {
    ShowOutputDeviceDialog();
    restartChain(false);
}

void TForm1::ShowInputDeviceDialog() {
    if (showDeviceDialog(*windows_->fDrvIn))
        storedDevices_.standIns.input = false;
}

void TForm1::ShowOutputDeviceDialog() {
    if (showDeviceDialog(*windows_->fDrvOut))
        storedDevices_.standIns.output = false;
}

bool TForm1::showDeviceDialog(QDialog& dialog) {
    // The devices close before the modal dialog runs. They are selected again afterwards, whether
    // the dialog was accepted or cancelled.
    chain_.CloseDevices();
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    findDevicesAgain();
    return confirmed;
}

// A device unplugged meanwhile gives way to the default device, and the user is told.
void TForm1::findDevicesAgain() {
    // Both devices are selected again from their present choices. Each one that gave way yields a
    // message.
    for (const std::optional<std::string>& gone :
         {SelectDevice(chain_.MMWaveIn1, ChoiceOf(chain_.MMWaveIn1)),
          SelectDevice(chain_.MMWaveOut1, ChoiceOf(chain_.MMWaveOut1))})
        if (gone)
            ShowInformation(this, *gone);
}

// After a device dialog: a confirmed setup goes on air again (or runs the fallback chain when
// it cannot); otherwise the input alone feeds the meters (`metersWhenUnconfirmed`) or the chain
// stays closed. The keys stay as they were; the on-air mark and the status follow the chain.
void TForm1::restartChain(bool metersWhenUnconfirmed) {
    // The old reason is cleared first. When the setup is unconfirmed and only an output changed,
    // the chain stays closed and the status reads "Off air".
    offAirReason_.reset();
    if (soundSetupConfirmed()) {
        offAirReason_ = chain_.Play();
    } else if (metersWhenUnconfirmed) {
        // The fallback chain plays no equalizer, so automatic correction measures nothing while it
        // runs.
        chain_.AssembleFallbackChain();
        chain_.MMWaveIn1.Start();
        offAirReason_ = "the sound setup is not confirmed yet (Soundcard › Setup the Audio "
                        "Driver)";
    }
    showOnAirState();
}

void TForm1::Audio1Click() {
    // startDetached returns false when the program cannot be started. The user is then pointed to
    // the desktop's sound settings.
    if (!QProcess::startDetached(VolumeControl, {}))
        ShowErrorMessage(this, std::string("The volume control (") + VolumeControl +
                                   ") could not be started. Please install it or open your "
                                   "desktop's sound settings.");
}

} // namespace vantrel
