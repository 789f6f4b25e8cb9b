// The input device dialog "Input Preferences": the main window's input device, its callback
// method and its sample rate. OK applies them to the (closed) device and stores them; the
// caller starts the chain again.
#pragma once

#include "DeviceDialog.h"

namespace vantrel {

class TForm1;

class TfDrvIn : public TDeviceDialog {
    Q_OBJECT
public:
    explicit TfDrvIn(TForm1& form1);

private:
    void FormShow() override;
    void OkClick() override;

    TForm1& form1_;
};

} // namespace vantrel
