/*
 * Shows the chain's input device, input callback mode, input sample rate and latency mode in the
 * shared device dialog. On OK, it writes the choices back to the chain's input and stores them.
 */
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
    const OnAirChain& chain = form1_.Chain();
    ShowDevice(ChoiceOf(chain.MMWaveIn1), chain.ChosenCallBackModes().input,
               chain.MMWaveIn1.GetSampleRate(), chain.GetLatencyMode());
}

// Nothing chosen keeps the device in use; the rate changes here, never while choosing.
void TfDrvIn::OkClick() {
    OnAirChain& chain = form1_.Chain();
    TMMWaveIn& input = chain.MMWaveIn1;
    // The device and rate are set first, so StoreInputDevice stores the values just applied.
    if (const std::optional<TMMDeviceId> device = ChosenDevice())
        input.SetDeviceID(*device);
    if (const std::optional<std::int32_t> rate = ChosenSampleRate())
        input.SetSampleRate(*rate);
    // Starts from the chain's current modes and replaces only the input's, so the output's mode
    // passes through unchanged.
    CallBackModes modes = chain.ChosenCallBackModes();
    modes.input = ChosenCallbackMode();
    ApplyChosenModes(form1_.Settings(), chain, modes, ChosenLatencyMode());
    StoreInputDevice(form1_.Settings(), input, modes.input);
}

} // namespace vantrel
