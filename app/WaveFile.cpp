/*
 * The player, recorder and render window drives the main window's file tools (tools_). Handlers
 * for the keys, the position slider and the timers call tools_, refresh the display and then call
 * updateControls. updateControls takes every key's enabled and engaged state from what tools_
 * reports. While something runs, three timers share the work: wavetimer moves the position and
 * keeps loop play between its edges, Timer_Gauge follows the render's progress, and Timer1 counts
 * seconds. A render or recording that ends arrives through the OnRenderEnded and OnRecordingEnded
 * callbacks, set in the constructor and cleared in the destructor; renderEnded and recordingEnded
 * stop the timers and show tools_' report.
 */
#include "WaveFile.h"

#include "Eq.h"
#include "Handlers.h"
#include "LedLabel.h"
#include "LevelMeter.h"
#include "LevelScale.h"
#include "MessageBoxes.h"
#include "MeterClock.h"
#include "Palette.h"
#include "SkinData.h"
#include "TransportButton.h"
#include "WaveFileHelp.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QDial>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <filesystem>
#include <limits>

namespace vantrel {

namespace {

using look::label;
using look::panel;

constexpr int SecondsInterval = 1000; // ms
constexpr int GaugeInterval = 1000;   // ms
constexpr int MeterThickness = 11;    // pixels
constexpr int ScaleThickness = 22;    // pixels
constexpr int DesignVolume = 16383;   // of 26500
constexpr int MaxVolume = 26500;      // 16384 is unity, so about +4.2 dB
// The dial runs from -MaxPanning to +MaxPanning, with 0 at its centre.
constexpr int MaxPanning = 32000;

constexpr const char* InitialTime = "00:00.000";
constexpr const char* NoFileText = "No mp3/wav File selected";
constexpr const char* NoRecordFileText = "No record File selected";
constexpr const char* RenderHint = "File will be saved with Eq and Enhacer settings";
constexpr const char* OpenFilter =
    "All Audio Files (*.wav *.mp2 *.mp3 *.atx);;Wave Files (*.wav);;"
    "MPEG Audio Files (*.mp2 *.mp3);;Antex MPEG Files (*.atx);;CDA (*.cda)";

// The display's figures, the position and the edits: bright digits on dark glass.
constexpr const char* WindowRules = R"(
QWidget#Display { background: #000000; border: 1px solid #2c3139; border-radius: 6px; }
QSlider::groove:horizontal { height: 6px; background: #06070a; border: 1px solid #4a515c;
    border-radius: 3px; }
QSlider::sub-page:horizontal { background: #ffb828; border-radius: 3px; }
QSlider::groove:vertical { width: 6px; background: #06070a; border: 1px solid #4a515c;
    border-radius: 3px; }
QSlider::add-page:vertical { background: #48ff78; border-radius: 3px; }
QSlider::handle:horizontal, QSlider::handle:vertical { background: qlineargradient(x1:0, y1:0,
    x2:0, y2:1, stop:0 #e8ebef, stop:1 #8a919b); border: 1px solid #2c3139; border-radius: 3px; }
QSlider::handle:horizontal { width: 12px; margin: -6px 0; }
QSlider::handle:vertical { height: 12px; margin: 0 -7px; }
QSlider::groove:disabled, QSlider::sub-page:disabled { background: #22262b; }
QSpinBox { color: #48ff78; background: #06070a; border: 1px solid #4a515c; border-radius: 3px;
    padding: 2px 4px; font: bold 14px "DejaVu Sans Mono"; min-width: 76px; }
QSpinBox:focus { border-color: #ffb828; }
QProgressBar { color: #f4f6fa; background: #06070a; border: 1px solid #4a515c; border-radius: 3px;
    text-align: center; font: bold 12px "DejaVu Sans"; }
QProgressBar::chunk { background: #ffb828; border-radius: 2px; }
QPushButton:disabled { color: #5a616b; border-color: #2c3139; }
QPushButton#labFade { color: #ffb828; border: none; background: transparent; font: bold 13px; }
QPushButton#labFade:hover { text-decoration: underline; }
QPushButton#btn_cancel:enabled { color: #ff4030; }
)";

QString timeText(std::int64_t ms) {
    return QString::fromStdString(timeToText(ms));
}

// Falls back when the folder is empty or no longer exists; for example, an empty remembered folder
// gives the home folder.
QString existingFolderOr(const std::string& folder, const QString& fallback) {
    const QString candidate = QString::fromStdString(folder);
    return !folder.empty() && QDir(candidate).exists() ? candidate : fallback;
}

// The absolute folder of a chosen file, remembered as the start folder for the next dialog.
std::string folderOf(const QString& path) {
    return QFileInfo(path).absolutePath().toStdString();
}

// A caption beside a display figure: small and dim.
QLabel* unit(const char* text, QWidget* parent) {
    return label(text, look::captionFont(11, true), look::DimText, Qt::AlignVCenter | Qt::AlignLeft,
                 parent);
}

// A line or figure that comes and goes without moving the others.
void keepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// A green LED figure `characters` wide. It takes no focus, so Tab passes it by.
TLedLabel* figure(const char* name, int characters, QWidget* parent) {
    auto* led = new TLedLabel(characters, parent);
    led->setObjectName(name);
    led->setColour(look::LedGreen);
    led->setCursor(Qt::ArrowCursor);
    led->setFocusPolicy(Qt::NoFocus);
    return led;
}

} // namespace

// tools_ is built from the main window's chain before any control exists. The controls come first,
// then the dialogs and timers, then the event filters, then the callbacks, and last the first
// updateControls.
TFrmWavFile::TFrmWavFile(TForm1& form1) : form1_(form1), tools_(form1.Chain()) {
    setObjectName("FrmWavFile");
    setWindowTitle("Mp3 Player and refresher - Wave Recorder and Player ");
    look::dressToolWindow(*this);
    setAcceptDrops(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(buildDisplay());
    column->addWidget(buildPositionRow());
    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(buildTransport());
    left->addWidget(buildRenderRow());
    controls->addLayout(left, 1);
    controls->addWidget(buildLevelControls());
    column->addLayout(controls);
    Button1 =
        pushButton("Button1", "HELP  >>  Direct HELP for the Wave Player or Refresher  <<  HELP",
                   &TFrmWavFile::Button1Click);
    column->addWidget(Button1);
    // The size is fixed at the finished layout's hint, so the window cannot be resized.
    setFixedSize(sizeHint());

    buildDialogs();
    buildTimers();
    // The window sees key presses before its controls do (W closes it, whatever has the focus).
    for (QWidget* control : findChildren<QWidget*>())
        control->installEventFilter(this);
    tools_.OnRenderEnded = [this](const FileToolReport& report) {
        renderEnded(report);
    };
    tools_.OnRecordingEnded = [this](const FileToolReport& report) {
        recordingEnded(report);
    };
    // The first call sets every key for the state with no file, no recording and no render.
    updateControls();
}

// A render or a recording ends while the window is whole: the chain's events reach it meanwhile.
TFrmWavFile::~TFrmWavFile() {
    // The callbacks are cleared first, so stopping below cannot call back into a window that is
    // being destroyed.
    tools_.OnRenderEnded = nullptr;
    tools_.OnRecordingEnded = nullptr;
    try {
        // Discard drops an unfinished render file. A recording is stopped only if one runs.
        tools_.StopRender(RenderStop::Discard);
        if (tools_.IsRecording())
            tools_.Stop();
    } catch (...) {
        // The program ends; nothing is left to tell.
    }
}

QString TFrmWavFile::OwnStyleRules() {
    return WindowRules;
}

// --- Building the window ------------------------------------------------------------------------

// Black glass: the meters of what is played at the left, the file's figures at the right, the
// file and the recording below. A double click switches the meters off and on.
QWidget* TFrmWavFile::buildDisplay() {
    Display = new QWidget(this);
    Display->setObjectName("Display");
    // Lets the style sheet paint this plain QWidget's background and rim.
    Display->setAttribute(Qt::WA_StyledBackground);
    Display->setToolTip("double click to disable the display");
    // The filter catches the double click; eventFilter handles it.
    Display->installEventFilter(this);
    // The tag keeps every skin off the display's glass.
    TSkinData::LeaveUnskinned(Display);
    auto* grid = new QGridLayout(Display);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    grid->addWidget(buildMeters(Display), 0, 0);
    grid->addWidget(buildFigures(Display), 0, 1);
    lab_file = label(NoFileText, look::captionFont(15, true), look::Value,
                     Qt::AlignVCenter | Qt::AlignLeft, Display);
    lab_file->setObjectName("lab_file");
    lab_recfile = label(NoRecordFileText, look::captionFont(13, true), look::OnAir,
                        Qt::AlignVCenter | Qt::AlignLeft, Display);
    lab_recfile->setObjectName("lab_recfile");
    keepPlaceWhenHidden(lab_recfile);
    // Hidden until a record file or a render target is chosen; keepPlaceWhenHidden keeps its row,
    // so nothing moves when it appears.
    lab_recfile->setVisible(false);
    for (QLabel* line : {lab_file, lab_recfile})
        line->setTextInteractionFlags(Qt::NoTextInteraction);
    grid->addWidget(lab_file, 1, 0, 1, 2);
    grid->addWidget(lab_recfile, 2, 0, 1, 2);
    return Display;
}

// The right channel above the left, the scale below them.
QWidget* TFrmWavFile::buildMeters(QWidget* parent) {
    auto* meters = new QWidget(parent);
    auto* grid = new QGridLayout(meters);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    const LevelMeters& levels = form1_.Meters();
    const auto meter = [&](bool left) {
        // Each meter takes its level source and look from the main window's meters; `left` picks
        // the channel.
        auto* widget = new TLevelMeter(levels.FileLevel(left), levels.FileLook(), MeterThickness,
                                       meters, Qt::Horizontal);
        widget->setObjectName(left ? "MMLevelFileL" : "MMLevelFileR");
        widget->setMinimumWidth(360);
        return widget;
    };
    meterRight_ = meter(false);
    meterLeft_ = meter(true);
    const QFont caption = look::captionFont(11, true);
    grid->addWidget(label("R", caption, look::DimText, Qt::AlignCenter, meters), 0, 0);
    grid->addWidget(meterRight_, 0, 1);
    grid->addWidget(label("L", caption, look::DimText, Qt::AlignCenter, meters), 1, 0);
    grid->addWidget(meterLeft_, 1, 1);
    // The scale takes its geometry from the left meter, so its marks line up under both meters.
    grid->addWidget(
        new TLevelScale(levels.FileScale(), *meterLeft_, Qt::AlignTop, ScaleThickness, meters), 2,
        1);
    grid->addWidget(label("dB", caption, look::DimText, Qt::AlignCenter, meters), 2, 0);
    // One clock drives both meters. showEvent starts it and hideEvent stops it, so hidden meters
    // are not refreshed.
    meterClock_ = new TMeterClock(*this);
    meterClock_->Add(meterRight_);
    meterClock_->Add(meterLeft_);
    return meters;
}

QWidget* TFrmWavFile::buildFigures(QWidget* parent) {
    auto* figures = new QWidget(parent);
    auto* grid = new QGridLayout(figures);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    led_rate = figure("led_rate", 5, figures);
    led_bits = figure("led_bits", 2, figures);
    led_size = figure("led_size", 9, figures);
    led_bitrate = figure("led_bitrate", 3, figures);
    led_stereo = figure("led_stereo", 6, figures);
    led_layer = figure("led_layer", 3, figures);
    led_frames = figure("led_frames", 7, figures);
    lab_layer = unit("Layer", figures);
    lab_frames = unit("Frames", figures);
    for (QWidget* mpegOnly : mpegFigures())
        keepPlaceWhenHidden(mpegOnly);
    grid->addWidget(led_rate, 0, 0);
    grid->addWidget(unit("Hz", figures), 0, 1);
    grid->addWidget(led_bits, 0, 2);
    grid->addWidget(unit("Bit", figures), 0, 3);
    grid->addWidget(led_stereo, 0, 4, 1, 2);
    grid->addWidget(led_size, 1, 0);
    grid->addWidget(unit("kb", figures), 1, 1);
    grid->addWidget(led_bitrate, 1, 2);
    grid->addWidget(unit("KBit/s", figures), 1, 3);
    grid->addWidget(lab_layer, 1, 4);
    grid->addWidget(led_layer, 1, 5);
    // Its caption grows with the frame time: it spans the columns so that they keep their width.
    grid->addWidget(lab_frames, 2, 0, 1, 4, Qt::AlignRight);
    grid->addWidget(led_frames, 2, 4, 1, 2);
    // Empty info leaves the captions blank and hides the MPEG figures until the first file is
    // loaded.
    showFileInfo({});
    return figures;
}

// What only an MPEG file shows: its layer and its frames.
std::array<QWidget*, 4> TFrmWavFile::mpegFigures() const {
    return {lab_layer, led_layer, lab_frames, led_frames};
}

QWidget* TFrmWavFile::buildPositionRow() {
    QWidget* row = panel(this);
    row->setObjectName("PositionRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(8);
    const auto time = [&](const char* name) {
        QLabel* value =
            label(InitialTime, look::numberFont(15, true), look::Value, Qt::AlignCenter, row);
        value->setObjectName(name);
        value->setMinimumWidth(100);
        return value;
    };
    lab_time = time("lab_time");
    lab_remain = time("lab_remain");
    TrackBar = new QSlider(Qt::Horizontal, row);
    TrackBar->setObjectName("TrackBar");
    // The range stays 0 to 0 and the slider stays disabled until LoadFile sets the file's length
    // in ms as the maximum.
    TrackBar->setRange(0, 0);
    // The slider counts milliseconds, so a click in the groove moves it 10000 ms, ten seconds.
    TrackBar->setPageStep(10000);
    TrackBar->setEnabled(false);
    OnSignal(TrackBar, &QSlider::valueChanged, this, [this] { TrackBarChange(); });
    // Setting the flag cannot fail, so a plain connect is enough. While it is set, TrackBarChange
    // does not seek and showPosition does not move the slider.
    connect(TrackBar, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    OnSignal(TrackBar, &QSlider::sliderReleased, this, [this] { TrackBarReleased(); });
    line->addWidget(unit("Time :", row));
    line->addWidget(lab_time);
    line->addWidget(TrackBar, 1);
    line->addWidget(unit("Remain :", row));
    line->addWidget(lab_remain);
    return row;
}

TTransportButton* TFrmWavFile::transportKey(const char* name, TTransportButton::Glyph glyph,
                                            const char* hint, void (TFrmWavFile::*handler)()) {
    auto* key = new TTransportButton(glyph, this);
    key->setObjectName(name);
    key->setToolTip(hint);
    key->setFixedSize(42, 42);
    // The member handler is called through its pointer inside OnSignal, so an error it raises
    // reaches the standard error box.
    OnSignal(key, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    return key;
}

QPushButton* TFrmWavFile::pushButton(const char* name, const QString& text,
                                     void (TFrmWavFile::*handler)()) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setFont(look::captionFont(12, true));
    OnSignal(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    return button;
}

QSpinBox* TFrmWavFile::numberEdit(const char* name, int low, int high, int value) {
    auto* edit = new QSpinBox(this);
    edit->setObjectName(name);
    edit->setRange(low, high);
    edit->setValue(value);
    edit->setAlignment(Qt::AlignRight);
    // No arrow keys; values are typed in or set by the code.
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return edit;
}

// The keys in a row: load; play, pause, stop; back and forward; loop play with its edges; the
// recording's key and its file.
QWidget* TFrmWavFile::buildTransport() {
    using Glyph = TTransportButton::Glyph;
    QWidget* area = panel(this);
    area->setObjectName("Transport");
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);
    btn_eject =
        transportKey("btn_eject", Glyph::Eject, "Load Mp3,wav", &TFrmWavFile::btn_ejectClick);
    btn_play = transportKey("btn_play", Glyph::Play, "Play", &TFrmWavFile::btn_playClick);
    btn_pause = transportKey("btn_pause", Glyph::Pause, "Pause", &TFrmWavFile::btn_pauseClick);
    btn_stop = transportKey("btn_stop", Glyph::Stop, "Stop", &TFrmWavFile::btn_stopClick);
    btn_scip_b =
        transportKey("btn_scip_b", Glyph::SkipBack, "10 % Backward", &TFrmWavFile::btn_scip_bClick);
    btn_scip_f = transportKey("btn_scip_f", Glyph::SkipForward, "10 % Forward",
                              &TFrmWavFile::btn_scip_fClick);
    bntloop1 = transportKey("bntloop1", Glyph::Loop, "Play Loop from Start x ms to End x ms",
                            &TFrmWavFile::bntloop1Click);
    btn_Rec = transportKey("btn_Rec", Glyph::Record, "Start Recording", &TFrmWavFile::btn_RecClick);
    auto* keys = new QHBoxLayout;
    keys->setSpacing(6);
    keys->addWidget(btn_eject);
    keys->addSpacing(10);
    for (QWidget* key : {btn_play, btn_pause, btn_stop})
        keys->addWidget(key);
    keys->addSpacing(10);
    keys->addWidget(btn_scip_b);
    keys->addWidget(btn_scip_f);
    keys->addSpacing(10);
    keys->addWidget(btn_Rec);
    btn_Rec_File = pushButton("btn_Rec_File", "  Select here Recording File  ",
                              &TFrmWavFile::btn_Rec_FileClick);
    btn_Rec_File->setToolTip("Select record file");
    keys->addWidget(btn_Rec_File, 1);
    grid->addLayout(keys, 0, 0, 1, 5);

    // Loop edges in milliseconds: the start up to 9999999, the end up to 99999999. showFileInfo
    // sets the end to the file's length.
    edts1 = numberEdit("edts1", 0, 9999999, 0);
    edte1 = numberEdit("edte1", 0, 99999999, 0);
    grid->addWidget(bntloop1, 1, 0);
    grid->addWidget(unit(" Start Loop ms: ", area), 1, 1);
    grid->addWidget(edts1, 1, 2);
    grid->addWidget(unit(" End Loop ms: ", area), 1, 3);
    grid->addWidget(edte1, 1, 4);
    return area;
}

// The file's volume and panning, and its fade-out.
QWidget* TFrmWavFile::buildLevelControls() {
    QWidget* area = panel(this);
    area->setObjectName("LevelControls");
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    Volume = new QSlider(Qt::Vertical, area);
    Volume->setObjectName("Volume");
    Volume->setRange(0, MaxVolume);
    Volume->setValue(DesignVolume);
    // A page step is 26500 / 20 = 1325 units of volume.
    Volume->setPageStep(MaxVolume / 20);
    Volume->setToolTip("Volume");
    OnSignal(Volume, &QSlider::valueChanged, this, [this] { VolumeChange(); });
    Panning = new QDial(area);
    Panning->setObjectName("Panning");
    Panning->setRange(-MaxPanning, MaxPanning);
    Panning->setValue(0);
    Panning->setNotchesVisible(true);
    // Notches about 8 pixels apart around the dial.
    Panning->setNotchTarget(8);
    Panning->setFixedSize(64, 64);
    Panning->setToolTip("Pan");
    QPalette knob = look::consolePalette();
    knob.setColor(QPalette::Button, QColor(58, 63, 71));
    Panning->setPalette(knob);
    OnSignal(Panning, &QDial::valueChanged, this, [this] { PanningChange(); });
    labFade = pushButton("labFade", "Fade Out", &TFrmWavFile::labFadeClick);
    labFade->setToolTip("Fade Out Mp3 or Wav");
    labFade->setCursor(Qt::PointingHandCursor);
    // Fade-out time from 500 to 15000 ms, 7000 ms to begin with.
    numFade = numberEdit("numFade", 500, 15000, 7000);
    numFade->setToolTip("Fade out Time");
    numFade->setSuffix(" ms");

    const QFont caption = look::captionFont(11, true);
    grid->addWidget(Volume, 0, 0, 3, 1, Qt::AlignHCenter);
    grid->addWidget(label("Volume", caption, look::DimText, Qt::AlignCenter, area), 3, 0);
    grid->addWidget(Panning, 0, 1, Qt::AlignCenter);
    grid->addWidget(label("Pan", caption, look::DimText, Qt::AlignCenter, area), 1, 1);
    grid->addWidget(labFade, 2, 1, Qt::AlignBottom | Qt::AlignHCenter);
    grid->addWidget(numFade, 3, 1);
    // Row 2 takes the spare height, so the fade key sits just above its time edit.
    grid->setRowStretch(2, 1);
    return area;
}

QWidget* TFrmWavFile::buildRenderRow() {
    QWidget* area = panel(this);
    area->setObjectName("RenderRow");
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    btn_write =
        pushButton("btn_write", "Save to mp3 file with EQ settings", &TFrmWavFile::btn_writeClick);
    btn_wave =
        pushButton("btn_wave", "Save to wav file with EQ settings", &TFrmWavFile::btn_waveClick);
    btn_cancel = pushButton("btn_cancel", "Cancel", &TFrmWavFile::btn_cancelClick);
    btn_cancel->setToolTip("Stop rendering and throw the unfinished file away");
    for (QPushButton* button : {btn_write, btn_wave})
        button->setToolTip(RenderHint);
    ProgressBar1 = new QProgressBar(area);
    ProgressBar1->setObjectName("ProgressBar1");
    // The bar shows a percentage, as RenderPercent gives it.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFixedHeight(22);
    lab_sec = label("0.0", look::numberFont(15, true), look::Value,
                    Qt::AlignVCenter | Qt::AlignRight, area);
    lab_sec->setObjectName("lab_sec");
    lab_sec->setMinimumWidth(44);
    grid->addWidget(btn_write, 0, 0, 1, 2);
    grid->addWidget(btn_wave, 0, 2, 1, 3);
    grid->addWidget(ProgressBar1, 1, 0);
    grid->addWidget(lab_sec, 1, 1, Qt::AlignRight);
    grid->addWidget(unit("sec.", area), 1, 2);
    grid->addWidget(btn_cancel, 1, 3, 1, 2);
    // Column 0, the progress bar, takes the spare width.
    grid->setColumnStretch(0, 1);
    return area;
}

// The dialogs start in the folders kept in "Equalizer.dat"; a folder that is gone (such as the
// first run's "c:\") gives the home folder.
void TFrmWavFile::buildDialogs() {
    OpenDlg = new QFileDialog(this, "Open", QString(), OpenFilter);
    OpenDlg->setObjectName("OpenDlg");
    // Only one file that already exists can be chosen.
    OpenDlg->setFileMode(QFileDialog::ExistingFile);
    SaveDlg = new QFileDialog(this, "Save Wave File as", QString(), "Wave-Files (*.wav)");
    SaveDlg->setObjectName("SaveDlg");
    SaveDlg->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets ".wav".
    SaveDlg->setDefaultSuffix("wav");
    for (QFileDialog* dialog : {OpenDlg, SaveDlg}) {
        // A replaced file is asked for by the window itself, in its own words.
        dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
        dialog->setPalette(look::consolePalette());
    }
}

void TFrmWavFile::buildTimers() {
    const auto setUp = [this](QTimer& timer, const char* name, int interval,
                              void (TFrmWavFile::*handler)()) {
        // Each timer becomes a child of the window and calls its handler through OnSignal, so an
        // error raised on a tick reaches the error box.
        timer.setParent(this);
        timer.setObjectName(name);
        timer.setInterval(interval);
        OnSignal(&timer, &QTimer::timeout, this, [this, handler] { (this->*handler)(); });
    };
    // Position updates; PositionInterval is the interval in ms.
    setUp(wavetimer, "wavetimer", PositionInterval, &TFrmWavFile::wavetimerTimer);
    setUp(Timer1, "Timer1", SecondsInterval, &TFrmWavFile::Timer1Timer);
    setUp(Timer_Gauge, "Timer_Gauge", GaugeInterval, &TFrmWavFile::Timer_GaugeTimer);
}

// --- Window -------------------------------------------------------------------------------------

void TFrmWavFile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    CentreOnScreen(*this);
    // The meters are refreshed only while the window is visible.
    meterClock_->Start();
}

void TFrmWavFile::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    meterClock_->Stop();
}

// Closing hides the window; a render stops there, its file finished.
void TFrmWavFile::closeEvent(QCloseEvent* event) {
    RunHandler([this] {
        // A running render is stopped with its file kept, and renderEnded reports it before the
        // window hides. RunHandler lets the close go on even when the stop raises.
        if (tools_.IsRendering())
            renderEnded(tools_.StopRender(RenderStop::Keep));
    });
    event->accept();
}

void TFrmWavFile::dragEnterEvent(QDragEnterEvent* event) {
    // Drops are refused while a render runs. Any list of URLs is accepted here; dropEvent picks a
    // local file from it.
    if (event->mimeData()->hasUrls() && !tools_.IsRendering())
        event->acceptProposedAction();
}

// The first file dropped loads as if it had been opened.
void TFrmWavFile::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile())
            continue;
        // Non-local URLs are skipped, and once the first local file is taken, the rest are
        // ignored.
        event->acceptProposedAction();
        RunHandler([this, path = url.toLocalFile()] { OpenFile(path); });
        return;
    }
}

bool TFrmWavFile::eventFilter(QObject* watched, QEvent* event) {
    // A double click on the display toggles it and is consumed, so the display itself does not see
    // it.
    if (watched == Display && event->type() == QEvent::MouseButtonDblClick) {
        RunHandler([this] { DisplayDoubleClick(); });
        return true;
    }
    // W pressed in any filtered widget closes the window. Returning true keeps the widget from
    // also getting the key, so a spin box never receives a W.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_W) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Covers W while the window itself has the focus, where no filtered widget sees the key.
void TFrmWavFile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_W)
        close();
    else
        QWidget::keyPressEvent(event);
}

void TFrmWavFile::DisplayDoubleClick() {
    TMMConnector& connector = form1_.Chain().MMConnector3;
    // Flips the connector's enabled state; the display's meters follow the connector.
    connector.SetEnabled(!connector.GetEnabled());
}

// --- What the main window uses ------------------------------------------------------------------

void TFrmWavFile::OutputStartedOrStopped() {
    // Only a stopped output device is reported to tools_, so its playback state ends. The keys are
    // refreshed either way.
    if (!form1_.Chain().MMWaveOut1.IsDeviceStarted())
        tools_.OutputStopped();
    updateControls();
}

// Stops a render, keeping its file, and a recording, and returns their texts instead of showing
// them. A blank line is put between the texts only when both have text: "A" and "" give "A", while
// "A" and "B" give "A\n\nB".
std::string TFrmWavFile::CloseWithProgram() {
    std::string notes;
    if (tools_.IsRendering()) {
        notes = tools_.StopRender(RenderStop::Keep).text;
        // An empty report stops the timers, unlocks the chain and fills the bar without showing a
        // box; the text goes back to the caller.
        renderEnded({});
    }
    wavetimer.stop();
    if (tools_.IsRecording()) {
        const std::string recording = tools_.Stop().text;
        notes += (notes.empty() || recording.empty() ? "" : "\n\n") + recording;
    }
    return notes;
}

// --- Loading ------------------------------------------------------------------------------------

void TFrmWavFile::btn_ejectClick() {
    // Whatever runs is stopped first, even when the dialog is then cancelled.
    btn_stopClick();
    const QString path = chooseAudioFile();
    if (!path.isEmpty())
        LoadFile(path);
}

void TFrmWavFile::OpenFile(const QString& path) {
    btn_stopClick();
    LoadFile(path);
}

QString TFrmWavFile::chooseAudioFile() {
    OpenDlg->setDirectory(existingFolderOr(folders_.open, QDir::homePath()));
    // Cancel, or a dialog with no selection, gives an empty path, and the caller does nothing.
    if (OpenDlg->exec() != QDialog::Accepted || OpenDlg->selectedFiles().isEmpty())
        return {};
    return OpenDlg->selectedFiles().front();
}

// A file that cannot be played brings no message box: the display tells why.
void TFrmWavFile::LoadFile(const QString& path) {
    // The folder is remembered even when the load then fails.
    folders_.open = folderOf(path);
    try {
        showFileInfo(tools_.Load(path.toStdString()));
    } catch (const std::exception& error) {
        showLoadFailure(path, error.what());
        return;
    }
    // The maximum is the file's length in ms. If the value changes, setValue(0) runs
    // TrackBarChange, which resets the time labels and seeks to 0.
    TrackBar->setMaximum(tools_.FileLengthMs());
    TrackBar->setValue(0);
    updateControls();
}

void TFrmWavFile::showFileInfo(const LoadedFileInfo& info) {
    // A file counts as loaded when its length or its name is known, so the empty info {} gives
    // blank figures.
    const bool loaded = info.lengthMs > 0 || !info.name.empty();
    const bool mpeg = info.layer > 0;
    led_rate->setCaption(QString::number(info.sampleRate));
    // A bit depth of 0 shows blank, while the other counts show "0".
    led_bits->setCaption(info.bits > 0 ? QString::number(info.bits) : QString());
    led_size->setCaption(QString::number(info.sizeKb));
    led_bitrate->setCaption(QString::number(info.bitRate));
    led_stereo->setCaption(!loaded ? QString() : (info.stereo ? "STEREO" : "MONO"));
    static const char* const Layers[] = {"", "I", "II", "III"};
    // The clamp keeps the index inside the table. For example, a layer of 5 shows "III", and a
    // layer of 2 shows "II".
    led_layer->setCaption(mpeg ? Layers[std::clamp(info.layer, 0, 3)] : "");
    led_frames->setCaption(QString::number(info.frames));
    lab_frames->setText(mpeg ? QString("Frames (%1 ms)").arg(info.msPerFrame) : "Frames");
    for (QWidget* mpegOnly : mpegFigures())
        mpegOnly->setVisible(mpeg);
    if (loaded) {
        // The loop's end edge becomes the whole length, so loop play runs to the file's end until
        // the edge is changed.
        edte1->setValue(info.lengthMs);
        lab_file->setText(QString::fromStdString(info.name));
        look::setTextColour(lab_file, look::Value);
    }
}

void TFrmWavFile::showLoadFailure(const QString& path, const std::string& why) {
    // The figures are blanked first; then the reason, in amber, takes the file name's place.
    showFileInfo({});
    lab_file->setText(QString("%1 cannot be played: %2")
                          .arg(QFileInfo(path).fileName(), QString::fromStdString(why)));
    look::setTextColour(lab_file, look::LedAmber);
    updateControls();
}

// --- Playback -----------------------------------------------------------------------------------

void TFrmWavFile::btn_playClick() {
    if (!tools_.HasFile()) {
        ShowInformation(this, NoFileMessage);
        return;
    }
    tools_.Play();
    // The position timer and the main window's detector and scan timers run while the file plays.
    wavetimer.start();
    form1_.EnableDetectorTimer(true);
    form1_.EnableScanTimer(true);
    updateControls();
}

void TFrmWavFile::btn_pauseClick() {
    tools_.TogglePause();
    updateControls();
}

// Also ends a render early, keeping what was rendered.
void TFrmWavFile::btn_stopClick() {
    // A running render is stopped before playback is.
    if (tools_.IsRendering())
        renderEnded(tools_.StopRender(RenderStop::Keep));
    form1_.EnableScanTimer(false);
    wavetimer.stop();
    form1_.EnableDetectorTimer(false);
    const FileToolReport report = tools_.Stop();
    // Stopping also hides the record file line and clears the save dialog's chosen name.
    clearRecordFile();
    showPosition();
    updateControls();
    // The stop's report is shown last, after the keys already show the stopped state.
    showReport(report);
}

void TFrmWavFile::bntloop1Click() {
    if (!tools_.HasFile()) {
        ShowInformation(this, NoFileMessage);
        return;
    }
    wavetimer.stop();
    // Loop play starts at the start edge; from then on, each wavetimer tick keeps it between the
    // two edges.
    tools_.LoopPlay(edts1->value());
    wavetimer.start();
    updateControls();
}

void TFrmWavFile::btn_scip_bClick() {
    tools_.Skip(false);
    showPosition();
}

void TFrmWavFile::btn_scip_fClick() {
    tools_.Skip(true);
    showPosition();
}

void TFrmWavFile::labFadeClick() {
    tools_.FadeOut(numFade->value());
}

void TFrmWavFile::VolumeChange() {
    tools_.SetVolume(Volume->value());
}

void TFrmWavFile::PanningChange() {
    tools_.SetPanning(Panning->value());
}

// The slider follows the file unless the user holds it.
void TFrmWavFile::showPosition() {
    if (dragging_)
        return;
    // following_ marks the change as the program's own, so TrackBarChange updates the labels but
    // does not seek.
    following_ = true;
    // The slider holds an int. A position beyond 2147483647 ms shows as that maximum.
    TrackBar->setValue(static_cast<int>(
        std::min<std::int64_t>(tools_.PositionMs(), std::numeric_limits<int>::max())));
    following_ = false;
}

// A move by the user's keys or a click on the groove seeks at once; a drag seeks when it ends.
void TFrmWavFile::TrackBarChange() {
    const std::int64_t position = TrackBar->value();
    lab_time->setText(timeText(position));
    // Remain is the length minus the position; for a length of 180000 and a position of 60000, it
    // shows 120000 ms as text.
    lab_remain->setText(timeText(tools_.FileLengthMs() - position));
    // Only moves by the user seek. A drag seeks once, in TrackBarReleased.
    if (!following_ && !dragging_)
        tools_.Seek(position);
}

void TFrmWavFile::TrackBarReleased() {
    // Seeks to the point of release, and only then ends the drag, so the slider stays where the
    // user left it.
    tools_.Seek(TrackBar->value());
    dragging_ = false;
}

void TFrmWavFile::wavetimerTimer() {
    showPosition();
    // The current edge values are used on every tick, so an edited edge takes effect at the next
    // tick.
    tools_.KeepLoopInRange(edts1->value(), edte1->value());
    if (tools_.HasRecordFile())
        lab_time->setText(timeText(tools_.RecordedMs()));
}

// --- Recording ----------------------------------------------------------------------------------

void TFrmWavFile::btn_Rec_FileClick() {
    // The main window's feedback check runs before the dialog opens.
    form1_.FeedbackCheck();
    const QString path = chooseRecordFile();
    if (path.isEmpty())
        return;
    tools_.ChooseRecordFile(path.toStdString());
    lab_recfile->setText("Record file: " + QFileInfo(path).fileName());
    lab_recfile->setVisible(true);
    updateControls();
}

QString TFrmWavFile::chooseRecordFile() {
    SaveDlg->setDirectory(existingFolderOr(folders_.save, QDir::homePath()));
    SaveDlg->selectFile(QString());
    if (SaveDlg->exec() != QDialog::Accepted || SaveDlg->selectedFiles().isEmpty())
        return {};
    const QString path = SaveDlg->selectedFiles().front();
    folders_.save = folderOf(path);
    // If the user declines to replace the file, the path comes back empty and the record file
    // stays as it was; the folder is remembered either way.
    return mayReplace(path.toStdString()) ? path : QString();
}

// Asks before an existing file is replaced.
bool TFrmWavFile::mayReplace(const std::string& path) {
    // With the error_code overload, a path that cannot be checked counts as absent, so no question
    // is asked.
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored))
        return true;
    return AskYesNo(this, std::filesystem::path(path).filename().string() +
                              " already exists.\nDo you want to replace it?");
}

void TFrmWavFile::btn_RecClick() {
    tools_.StartRecording();
    wavetimer.start();
    // While recording, the figures show the input's sample rate and 16 bits.
    led_rate->setCaption(QString::number(form1_.Chain().MMWaveIn1.GetSampleRate()));
    led_bits->setCaption("16");
    updateControls();
}

void TFrmWavFile::recordingEnded(const FileToolReport& report) {
    clearRecordFile();
    updateControls();
    showReport(report);
}

void TFrmWavFile::clearRecordFile() {
    lab_recfile->setVisible(false);
    // The dialog's chosen name is cleared so that the next choice starts without it.
    SaveDlg->selectFile(QString());
}

// --- Rendering ----------------------------------------------------------------------------------

void TFrmWavFile::btn_writeClick() {
    render(RenderFormat::Mp3);
}

void TFrmWavFile::btn_waveClick() {
    render(RenderFormat::Wave);
}

// The render runs on the trigger's worker: the window stays alive, its progress moves.
void TFrmWavFile::render(RenderFormat format) {
    if (!tools_.HasFile()) {
        ShowInformation(this, NoRenderFileMessage);
        return;
    }
    // The target name comes from the loaded file and the format. The replace question comes before
    // anything starts.
    const std::string target = RenderTargetName(tools_.FileName(), format);
    if (!mayReplace(target))
        return;
    tools_.StartRender(target, format);
    form1_.SetScanInterval(RenderScanInterval);
    const QString shown = QString::fromStdString(
        format == RenderFormat::Mp3 ? std::filesystem::path(target).filename().string() : target);
    lab_recfile->setText("Record file: " + shown);
    lab_recfile->setVisible(true);
    ProgressBar1->setValue(0);
    Timer_Gauge.start();
    form1_.EnableDetectorTimer(true);
    form1_.EnableScanTimer(true);
    wavetimer.start();
    Timer1.start();
    // The chain stays locked until renderEnded unlocks it.
    form1_.LockChain(true);
    updateControls();
}

void TFrmWavFile::btn_cancelClick() {
    // Discard drops the file. The bar goes back to 0, even where renderEnded filled it because the
    // report was empty.
    renderEnded(tools_.StopRender(RenderStop::Discard));
    ProgressBar1->setValue(0);
}

void TFrmWavFile::renderEnded(const FileToolReport& report) {
    wavetimer.stop();
    Timer1.stop();
    form1_.EnableDetectorTimer(false);
    Timer_Gauge.stop();
    form1_.SetScanInterval(RenderedScanInterval);
    // An empty report means a clean end, so the bar shows 100. A report with text leaves the bar
    // where the last tick put it.
    if (report.text.empty())
        ProgressBar1->setValue(100);
    form1_.LockChain(false);
    updateControls();
    showReport(report);
}

void TFrmWavFile::Timer_GaugeTimer() {
    // Takes the render's percentage on each gauge tick.
    ProgressBar1->setValue(tools_.RenderPercent());
}

void TFrmWavFile::Timer1Timer() {
    // One count for each tick of Timer1, shown as a whole number.
    ++secondsCount_;
    lab_sec->setText(QString::number(secondsCount_));
}

// --- Shared -------------------------------------------------------------------------------------

void TFrmWavFile::showReport(const FileToolReport& report) {
    if (report.text.empty())
        return;
    // The report's error flag chooses between the error box and the information box.
    if (report.error)
        ShowErrorMessage(this, report.text);
    else
        ShowInformation(this, report.text);
}

// Which keys work follows from what runs: nothing re-links the chain while a render runs, and a
// recording needs its file.
void TFrmWavFile::updateControls() {
    const bool rendering = tools_.IsRendering();
    const bool recording = tools_.IsRecording();
    // The keys that use the file count a file only while no render runs.
    const bool file = tools_.HasFile() && !rendering;
    for (QWidget* control : {static_cast<QWidget*>(btn_eject), static_cast<QWidget*>(bntloop1),
                             static_cast<QWidget*>(btn_Rec_File)})
        control->setEnabled(!rendering);
    btn_play->setEnabled(file && !tools_.IsPaused());
    for (QWidget* control : {static_cast<QWidget*>(btn_pause), static_cast<QWidget*>(btn_scip_b),
                             static_cast<QWidget*>(btn_scip_f), static_cast<QWidget*>(TrackBar)})
        control->setEnabled(file);
    // Stop works whenever something can be stopped or cleared: a file, a record file, a recording
    // or a render.
    btn_stop->setEnabled(tools_.HasFile() || tools_.HasRecordFile() || recording || rendering);
    // Record needs a chosen record file, and it stays off while a recording or a render runs.
    btn_Rec->setEnabled(tools_.HasRecordFile() && !recording && !rendering);
    btn_write->setEnabled(!rendering && !recording);
    btn_wave->setEnabled(!rendering && !recording);
    btn_cancel->setEnabled(rendering);

    const bool playing = tools_.IsPlaying();
    // Play is lit while the file plays unpaused, pause is lit while playback is paused, and loop
    // is lit during loop play.
    btn_play->setEngaged(playing && !tools_.IsPaused());
    btn_pause->setEngaged(playing && tools_.IsPaused());
    bntloop1->setEngaged(playing && tools_.IsLooping());
    btn_Rec->setEngaged(recording);
}

void TFrmWavFile::Button1Click() {
    // The help window is made on first use, parented to this window, and kept for later calls.
    if (help_ == nullptr)
        help_ = new TfHelp(this);
    help_->show();
    help_->raise();
}

} // namespace vantrel
