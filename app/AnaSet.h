// The meter setup dialog "Level Meter Setup ...": decay, sensitivity, spot spacing, peak
// markers, the colour change point and the peak meters' bar colours. Every change reaches the
// meters at once; the values are kept in "Default.prj" when the program closes.
#pragma once

#include "DefaultSettings.h"

#include <QDialog>
#include <QTimer>

class QSpinBox;

namespace vantrel {

class TColourButton;
class TForm1;

class TAnaSetup : public QDialog {
    Q_OBJECT
public:
    // Black spin boxes this long after the dialog is shown.
    static constexpr int SpinSettleMs = 2000;

    explicit TAnaSetup(TForm1& form1);

    // The dialog's own style rules, kept under every skin.
    static QString OwnStyleRules();

    // Shows `settings` in the controls, without running their effects again.
    void ShowSettings(const MeterSettings& settings);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSpinBox* spin(const char* name, int low, int high);
    TColourButton* colourButton(const char* name);
    // A control changed: the main window takes the values the controls show.
    void ControlChange();
    MeterSettings shownSettings() const;
    void Timer1Timer();

    TForm1& form1_;
    QSpinBox* MMLEDSpinDecay = nullptr;
    QSpinBox* MMLEDSpin2 = nullptr;
    QSpinBox* ckbSpot = nullptr;
    QSpinBox* ckbPeak = nullptr;
    QSpinBox* sp_10ms = nullptr;
    QSpinBox* spn_ol = nullptr;
    TColourButton* cb_low = nullptr;
    TColourButton* cb_middle = nullptr;
    TColourButton* cb_Top = nullptr;
    QTimer Timer1;
};

} // namespace vantrel
