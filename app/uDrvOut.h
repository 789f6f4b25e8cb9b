// The output device dialog "Output Preferences": the main window's output device and its
// callback method. OK applies them to the (closed) device and stores them; the caller starts
// the chain again. The sample rate group shows the input's rate, which the output plays at.
#pragma once

#include "DeviceDialog.h"

namespace vantrel {

class TForm1;

class TfDrvOut : public TDeviceDialog {
    Q_OBJECT
public:
    explicit TfDrvOut(TForm1& form1);

private:
    void FormShow() override;
    void OkClick() override;

    TForm1& form1_;
};

} // namespace vantrel
