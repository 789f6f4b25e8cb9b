/*
 * Runs the shared device dialog for the chain's output device and output callback mode. OK sets
 * the device, merges the mode into the chain's modes and stores both. The rate group only displays
 * the input device's rate and is locked in the constructor.
 */
#include "uDrvOut.h"

#include "DeviceSettings.h"
#include "Eq.h"

#include <QGroupBox>

namespace vantrel {

TfDrvOut::TfDrvOut(TForm1& form1)
    : TDeviceDialog("fDrvOut", DeviceFamily::Output,
                    {"Output Preferences", " Playback Device ",
                     "Select audio device to use for playback ", " Playback Callback "}),
      form1_(form1) {
    // Disabled rather than hidden, so the rate stays visible; OkClick never reads
    // ChosenSampleRate.
    rg_sample->setEnabled(false);
    rg_sample->setToolTip("The output plays at the input's sample rate; the input device "
                          "dialog sets it.");
}

void TfDrvOut::FormShow() {
    const OnAirChain& chain = form1_.Chain();
    ShowDevice(ChoiceOf(chain.MMWaveOut1), chain.ChosenCallBackModes().output,
               chain.MMWaveIn1.GetSampleRate(), chain.GetLatencyMode());
}

// Nothing chosen keeps the device in use.
void TfDrvOut::OkClick() {
    OnAirChain& chain = form1_.Chain();
    TMMWaveOut& output = chain.MMWaveOut1;
    if (const std::optional<TMMDeviceId> device = ChosenDevice())
        output.SetDeviceID(*device);
    // Only the output's mode is replaced; the input's mode comes through from the chain as it is.
    CallBackModes modes = chain.ChosenCallBackModes();
    modes.output = ChosenCallbackMode();
    ApplyChosenModes(form1_.Settings(), chain, modes, ChosenLatencyMode());
    StoreOutputDevice(form1_.Settings(), output, modes.output);
}

} // namespace vantrel
