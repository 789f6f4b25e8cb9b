// The sound setup wizard "Step by step ": leads a first-time user through the virtual cable
// setup in six steps, each unlocking the next (2 -> 3 -> 4 -> 5 -> 6; steps 1 and 2 are always
// there), runs a three-second test on air and records the user's verdict as "Soundsetup Okay".
// Step 1 makes the cable in the sound server, step 2 makes it the default output after asking,
// steps 3 and 4 choose the devices in the device dialogs.
//
// Whatever the wizard changes (the devices, the chain and whether it is on air, the default
// output) it puts back as it found it when the setup is rejected, or when the wizard is closed
// without the setup confirmed. Showing the wizard again keeps its steps as they were.
#pragma once

#include "LiveSetup.h"
#include "VirtualCable.h"

#include <QDialog>
#include <QTimer>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace vantrel {

class TForm1;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    static constexpr int TestDurationMs = 3000;
    // The verdicts of step 6, as the entries of its group.
    enum Verdict { SoundsPerfect = 0, RunAgain = 1 };

    // Owned by the main window, above which it stays.
    explicit TForm2(TForm1& form1);

    // The wizard's own style rules, kept under every skin.
    static QString OwnStyleRules();

    // --- Handlers ------------------------------------------------------------------------
    void btnCableClick();
    void btnDefaultOutputClick();
    void cbDefaultOutputClick();
    void btnInputClick();
    void btnOutputClick();
    void btnTestClick();
    void TestTimerTimer();
    void rgVerdictClick(int verdict);

    // Escape closes the wizard as its close button does.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* stepButton(const char* name, const QString& caption);
    QLabel* choiceLabel(const char* name);
    QGroupBox* buildVerdictGroup();
    void showCableState();
    void showChosenDevice(QLabel* label, const std::string& productName, QWidget* next);
    // Before the wizard first changes the live setup: what it is like now.
    void takeLiveSetup();
    void putBackWhatWasFound();
    void putBackLiveSetup();
    void keepTheSetup();

    TForm1& form1_;
    // What the wizard found and changed, until it closes after the setup was confirmed or the
    // setup is put back (a verdict may still change before the wizard closes).
    std::optional<LiveSetup> found_;
    DefaultOutputSwitch defaultOutput_;
    bool confirmed_ = false;
    QTimer TestTimer;

    QPushButton* btnCable = nullptr;
    QLabel* lblCable = nullptr;
    QPushButton* btnDefaultOutput = nullptr;
    QCheckBox* cbDefaultOutput = nullptr;
    QPushButton* btnInput = nullptr;
    QLabel* lblInput = nullptr;
    QPushButton* btnOutput = nullptr;
    QLabel* lblOutput = nullptr;
    QPushButton* btnTest = nullptr;
    QGroupBox* rgVerdict = nullptr;
    QButtonGroup* verdicts_ = nullptr;
    QPushButton* btnSaveClose = nullptr;
};

} // namespace vantrel
