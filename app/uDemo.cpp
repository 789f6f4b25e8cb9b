/*
 * Builds the six-step setup dialog in its constructor and reacts to each step's control, unlocking
 * the next step as the user goes. Before any step changes devices or starts playback,
 * takeLiveSetup records the chain's current devices and on-air state in found_. Separately,
 * defaultOutput_ remembers the default output it replaced. A "sounds perfect" verdict sets
 * confirmed_, so closing keeps everything. Rejecting, or closing unconfirmed, hands found_ to
 * PutDevicesBack and gives the default output back. The three-second test is a timer started
 * together with playback; its first timeout closes the devices and opens the verdict.
 */
#include "uDemo.h"

#include "Eq.h"
#include "Handlers.h"
#include "MessageBoxes.h"
#include "Palette.h"
#include "WindowPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

namespace vantrel {

namespace {

// The number of grid steps and the size of the steps table. Steps 5 and 6 have no detail row.
constexpr int StepCount = 6;

// Shown by step 2 for each cable state other than Made. In the Made state, MakeDefaultQuestion is
// asked instead.
constexpr const char* NoSoundServerText =
    "No sound server (PulseAudio or PipeWire) answers, so there is no default output to "
    "change. Sonavel runs on its built-in devices; their \"Virtual Cable\" carries only what "
    "Sonavel itself plays.";
constexpr const char* NoCableText =
    "There is no \"Vantrel Cable\" yet: create it with step 1 first. (To use a virtual cable of "
    "your own, make it the default output in your desktop's sound settings.)";
constexpr const char* CableIsDefaultText =
    "The \"Vantrel Cable\" is your default audio output already.";
constexpr const char* MakeDefaultQuestion =
    "Make the \"Vantrel Cable\" your default audio output?\n\nPrograms then play into the "
    "cable, and Sonavel processes what they play. If you reject the setup in step 6, the "
    "output that is the default now becomes the default again.";

QLabel* stepLabel(int step, QWidget* parent) {
    auto* label = new QLabel(QString("%1. Step").arg(step), parent);
    label->setObjectName(QString("lblStep%1").arg(step));
    label->setFont(look::captionFont(13, true));
    return label;
}

} // namespace

// Parented to the main window so that it stays above it. WA_QuitOnClose is off so that closing the
// wizard never counts toward ending the application.
TForm2::TForm2(TForm1& form1) : QDialog(&form1), form1_(form1) {
    setObjectName("Form2");
    setWindowTitle("Step by step ");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setPalette(look::consolePalette());
    setAutoFillBackground(true);

    auto* heading = new QLabel("Please follow these setup instructions ...", this);
    heading->setObjectName("lblHeading");
    heading->setFont(look::captionFont(16, true));

    btnCable = stepButton("btnCable", "Create the virtual cable \"Vantrel Cable\" in the sound "
                                      "server");
    OnSignal(btnCable, &QPushButton::clicked, this, [this] { btnCableClick(); });
    lblCable = choiceLabel("lblCable");
    btnDefaultOutput =
        stepButton("btnDefaultOutput", "Make the Vantrel Cable your default audio output");
    OnSignal(btnDefaultOutput, &QPushButton::clicked, this, [this] { btnDefaultOutputClick(); });
    cbDefaultOutput =
        new QCheckBox("Did you make the Vantrel Cable your default audio output ?", this);
    cbDefaultOutput->setObjectName("cbDefaultOutput");
    cbDefaultOutput->setFont(look::captionFont(12));
    // Locked until the step 2 button is pressed, whatever that press then finds.
    cbDefaultOutput->setEnabled(false);
    OnSignal(cbDefaultOutput, &QCheckBox::clicked, this, [this] { cbDefaultOutputClick(); });
    btnInput = stepButton("btnInput", QString("Please select the monitor of the Vantrel Cable "
                                              "(\"%1\") as the Input Driver")
                                          .arg(cable::MonitorDescription));
    OnSignal(btnInput, &QPushButton::clicked, this, [this] { btnInputClick(); });
    lblInput = choiceLabel("lblInput");
    btnOutput = stepButton("btnOutput", "Please select your real audio output (for example: "
                                        "Built-in Audio Analog Stereo).");
    OnSignal(btnOutput, &QPushButton::clicked, this, [this] { btnOutputClick(); });
    lblOutput = choiceLabel("lblOutput");
    btnTest = stepButton("btnTest", "Now run a 3 sec test");
    OnSignal(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
    // Steps 3 to 5 start locked; the verdict group locks itself in buildVerdictGroup.
    for (QWidget* locked : {static_cast<QWidget*>(btnInput), static_cast<QWidget*>(btnOutput),
                            static_cast<QWidget*>(btnTest)})
        locked->setEnabled(false);

    // Each step's label at the left, its controls beside it.
    const std::pair<QWidget*, QWidget*> steps[StepCount] = {
        {btnCable, lblCable}, {btnDefaultOutput, cbDefaultOutput},
        {btnInput, lblInput}, {btnOutput, lblOutput},
        {btnTest, nullptr},   {buildVerdictGroup(), nullptr},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    // Each step takes a control row, an optional detail row and an 8-pixel spacer row. Steps 1 to
    // 4 use three rows each (rows 0 to 11), and steps 5 and 6 use two each, for 16 rows in all.
    int row = 0;
    for (int step = 1; step <= StepCount; ++step) {
        const auto [control, detail] = steps[step - 1];
        grid->addWidget(stepLabel(step, this), row, 0, Qt::AlignTop);
        grid->addWidget(control, row++, 1);
        if (detail != nullptr)
            grid->addWidget(detail, row++, 1);
        grid->setRowMinimumHeight(row++, 8);
    }

    btnSaveClose = new QPushButton("Okay fine Save and Close", this);
    btnSaveClose->setObjectName("btnSaveClose");
    btnSaveClose->setAutoDefault(false);
    // Only closes the wizard; closeEvent decides whether the setup stays or goes back.
    connect(btnSaveClose, &QPushButton::clicked, this, &QWidget::close);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(12);
    column->addWidget(heading);
    column->addLayout(grid);
    column->addWidget(btnSaveClose, 0, Qt::AlignRight);
    // The dialog takes the layout's size and resizes itself as choice labels appear.
    column->setSizeConstraint(QLayout::SetFixedSize);

    TestTimer.setParent(this);
    TestTimer.setObjectName("TestTimer");
    // The timer repeats unless stopped, so TestTimerTimer stops it after its first timeout.
    TestTimer.setInterval(TestDurationMs);
    OnSignal(&TestTimer, &QTimer::timeout, this, [this] { TestTimerTimer(); });
}

// A choice that a rejected setup made stale is dimmed, as the steps that are locked; the
// verdict's group has no title to make room for.
QString TForm2::OwnStyleRules() {
    return "QDialog#Form2 QLabel:disabled { color: #6f7782; }\n"
           "QDialog#Form2 QGroupBox#rgVerdict { margin-top: 0px; }";
}

QPushButton* TForm2::stepButton(const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setFont(look::captionFont(12));
    button->setStyleSheet("text-align: left; padding-left: 12px;");
    return button;
}

// The choice a step made, shown below its button once made.
QLabel* TForm2::choiceLabel(const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setFont(look::captionFont(12, true));
    label->setIndent(14);
    label->setVisible(false);
    return label;
}

QGroupBox* TForm2::buildVerdictGroup() {
    rgVerdict = new QGroupBox(this);
    rgVerdict->setObjectName("rgVerdict");
    verdicts_ = new QButtonGroup(rgVerdict);
    auto* row = new QHBoxLayout(rgVerdict);
    row->setSpacing(24);
    for (const auto& [verdict, caption] : {std::pair{SoundsPerfect, "Sound Setup sounds perfect"},
                                           std::pair{RunAgain, "Run again the sound setup"}}) {
        auto* entry = new QRadioButton(caption, rgVerdict);
        entry->setFont(look::captionFont(12, true));
        // The button ids are the Verdict values that rgVerdictClick compares against.
        verdicts_->addButton(entry, verdict);
        row->addWidget(entry);
    }
    row->addStretch(1);
    // Locked until a test ends in TestTimerTimer.
    rgVerdict->setEnabled(false);
    OnSignal(verdicts_, &QButtonGroup::idClicked, this,
             [this] { rgVerdictClick(verdicts_->checkedId()); });
    return rgVerdict;
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs on every showing: the wizard is recentred and the cable label refreshed, while the
    // other steps keep their state.
    CentreOnScreen(*this);
    showCableState();
}

void TForm2::showCableState() {
    const CableState state = VirtualCableState();
    // The label shows only when the server has the cable; the NoSoundServer and Missing states
    // hide it.
    const bool made = state == CableState::Made || state == CableState::DefaultOutput;
    lblCable->setText(QString("Ready: programs play into \"%1\", Sonavel records \"%2\".")
                          .arg(cable::Description, cable::MonitorDescription));
    lblCable->setVisible(made);
}

// --- Steps ---------------------------------------------------------------------------------------

void TForm2::btnCableClick() {
    // showCableState runs only when MakeVirtualCable returns without raising EMMSoundServerError.
    MakeVirtualCable();
    showCableState();
}

void TForm2::btnDefaultOutputClick() {
    // Enabled before the state is checked, so step 3 can be unlocked even when nothing was
    // switched.
    cbDefaultOutput->setEnabled(true);
    switch (VirtualCableState()) {
    case CableState::NoSoundServer:
        ShowInformation(this, NoSoundServerText);
        break;
    case CableState::Missing:
        ShowInformation(this, NoCableText);
        break;
    case CableState::DefaultOutput:
        ShowInformation(this, CableIsDefaultText);
        break;
    case CableState::Made:
        if (AskYesNo(this, MakeDefaultQuestion))
            defaultOutput_.SwitchToCable();
        break;
    }
}

void TForm2::cbDefaultOutputClick() {
    // Any click, checking or unchecking, unlocks step 3; unchecking never locks it again.
    btnInput->setEnabled(true);
}

void TForm2::btnInputClick() {
    // Taken before the dialog changes anything. Only the first call in a round records, so later
    // steps keep the original setup.
    takeLiveSetup();
    form1_.ShowInputDeviceDialog();
    // Shows whichever device MMWaveIn1 holds once the dialog returns, then unlocks step 4.
    showChosenDevice(lblInput, form1_.Chain().MMWaveIn1.GetProductName(), btnOutput);
}

void TForm2::btnOutputClick() {
    takeLiveSetup();
    form1_.ShowOutputDeviceDialog();
    showChosenDevice(lblOutput, form1_.Chain().MMWaveOut1.GetProductName(), btnTest);
    form1_.FeedbackCheck();
}

// The device in use after a step's dialog, below the step's button; the next step opens.
void TForm2::showChosenDevice(QLabel* label, const std::string& productName, QWidget* next) {
    label->setText(QString::fromStdString(productName));
    label->setEnabled(true);
    label->setVisible(true);
    next->setEnabled(true);
}

void TForm2::btnTestClick() {
    // The setup is recorded before playback starts, and the timer counts from the start of the
    // test.
    takeLiveSetup();
    TestTimer.start();
    form1_.btn_playClick();
}

void TForm2::TestTimerTimer() {
    // Closing the devices takes the chain off air. The verdict can be given only after this.
    form1_.Chain().CloseDevices();
    TestTimer.stop();
    rgVerdict->setEnabled(true);
}

void TForm2::rgVerdictClick(int verdict) {
    // A perfect verdict calls btn_playClick and stores 1. found_ stays, so a later "run again" can
    // still put everything back.
    if (verdict == SoundsPerfect) {
        form1_.btn_playClick();
        form1_.Settings().WriteInteger(setting::SoundSetupConfirmed, 1);
        confirmed_ = true;
        return;
    }
    // Steps 3 to 6 relock, and their labels dim through OwnStyleRules. The step 2 checkbox stays
    // enabled, so clicking it again reopens step 3.
    for (QWidget* step : {static_cast<QWidget*>(lblInput), static_cast<QWidget*>(lblOutput),
                          static_cast<QWidget*>(btnInput), static_cast<QWidget*>(btnOutput),
                          static_cast<QWidget*>(btnTest), static_cast<QWidget*>(rgVerdict)})
        step->setEnabled(false);
    form1_.Settings().WriteInteger(setting::SoundSetupConfirmed, 0);
    putBackWhatWasFound();
}

// --- The live setup as found ---------------------------------------------------------------------

void TForm2::takeLiveSetup() {
    // Empty only before the first change, or after a put-back or keep.
    if (!found_)
        found_ = TakeLiveSetup(form1_.Chain());
}

// The default output goes back even when the chain cannot start again; what failed is reported
// once both were tried.
void TForm2::putBackWhatWasFound() {
    // Stops a running test so that its timeout cannot close the devices after they are put back.
    TestTimer.stop();
    confirmed_ = false;
    // A failure to restore the devices is held so that the default output is still given back; the
    // failure is then raised again.
    std::exception_ptr failure;
    try {
        putBackLiveSetup();
    } catch (...) {
        failure = std::current_exception();
    }
    defaultOutput_.GiveBack();
    if (failure)
        std::rethrow_exception(failure);
}

void TForm2::putBackLiveSetup() {
    if (!found_)
        return;
    // found_ is cleared before the devices are touched, so a failure here leaves nothing to put
    // back twice.
    const LiveSetup setup = *std::exchange(found_, std::nullopt);
    for (const std::string& message : PutDevicesBack(form1_.Chain(), setup))
        ShowInformation(this, message);
    // The chain ends as it was found: on air again, or stopped.
    if (setup.running)
        form1_.btn_playClick();
    else
        form1_.btn_stopClick();
}

void TForm2::reject() {
    // Routes Escape through close() so that closeEvent decides what stays.
    close();
}

// A confirmed setup stays as it is; anything else goes back to what the wizard found.
void TForm2::closeEvent(QCloseEvent* event) {
    TestTimer.stop();
    if (confirmed_)
        keepTheSetup();
    else
        RunHandler([this] { putBackWhatWasFound(); });
    // The event is accepted either way, so the wizard always closes.
    event->accept();
}

// Drops the snapshot and the remembered output, so a later close puts nothing back. confirmed_ is
// reset, so a later showing needs a new verdict to keep any further changes.
void TForm2::keepTheSetup() {
    found_.reset();
    defaultOutput_.Keep();
    confirmed_ = false;
}

} // namespace vantrel
