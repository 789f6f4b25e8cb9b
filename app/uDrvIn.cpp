#include "uDrvIn.h"

#include "DeviceSettings.h"
#include "Eq.h"

namespace vantrel {

TfDrvIn::TfDrvIn(TForm1& form1)
    : TDeviceDialog("fDrvIn", DeviceFamily::Input,
                    {"Input Preferences", " Input Device ", "Select audio device to use for input ",
                     " Input Callback "}),
      form1_(form1) {}

void TfDrvIn::FormShow() {
    const TMMWaveIn& input = form1_.Chain().MMWaveIn1;
    ShowDevice(ChoiceOf(input), input.GetCallBackMode(), input.GetSampleRate());
}

// Nothing chosen keeps the device in use; the rate changes here, never while choosing.
void TfDrvIn::OkClick() {
    TMMWaveIn& input = form1_.Chain().MMWaveIn1;
    if (const std::optional<TMMDeviceId> device = ChosenDevice())
        input.SetDeviceID(*device);
    input.SetCallBackMode(ChosenCallbackMode());
    if (const std::optional<std::int32_t> rate = ChosenSampleRate())
        input.SetSampleRate(*rate);
    StoreInputDevice(form1_.Settings(), input);
}

} // namespace vantrel
