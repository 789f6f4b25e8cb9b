/*
 * Captures the live chain's device choices, callback modes, input sample rate, latency mode and
 * running state into a LiveSetup, and later restores them. Restoring closes both devices,
 * reselects them, then reapplies the modes, latency and rate.
 */
#include "LiveSetup.h"

namespace vantrel {

LiveSetup TakeLiveSetup(const OnAirChain& chain) {
    // The values follow LiveSetup's field order; running is taken from whether the input device
    // has started.
    return {ChoiceOf(chain.MMWaveIn1),   ChoiceOf(chain.MMWaveOut1),
            chain.ChosenCallBackModes(), chain.MMWaveIn1.GetSampleRate(),
            chain.GetLatencyMode(),      chain.MMWaveIn1.IsDeviceStarted()};
}

std::vector<std::string> PutDevicesBack(OnAirChain& chain, const LiveSetup& setup) {
    // Closes the devices first, so that they can be reselected and reconfigured.
    chain.CloseDevices();
    std::vector<std::string> messages;
    for (std::optional<std::string> gone :
         {SelectDevice(chain.MMWaveIn1, setup.input), SelectDevice(chain.MMWaveOut1, setup.output)})
        if (gone)
            messages.push_back(std::move(*gone));
    // Set only once both devices are chosen again.
    chain.SetChosenCallBackModes(setup.callbackModes);
    chain.SetLatencyMode(setup.latency);
    chain.MMWaveIn1.SetSampleRate(setup.sampleRate);
    return messages;
}

} // namespace vantrel
