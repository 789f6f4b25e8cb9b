#include "LiveSetup.h"

namespace vantrel {

LiveSetup TakeLiveSetup(const OnAirChain& chain) {
    return {ChoiceOf(chain.MMWaveIn1),         ChoiceOf(chain.MMWaveOut1),
            chain.MMWaveIn1.GetCallBackMode(), chain.MMWaveOut1.GetCallBackMode(),
            chain.MMWaveIn1.GetSampleRate(),   chain.MMWaveIn1.IsDeviceStarted()};
}

std::vector<std::string> PutDevicesBack(OnAirChain& chain, const LiveSetup& setup) {
    chain.CloseDevices();
    std::vector<std::string> messages;
    for (std::optional<std::string> gone :
         {SelectDevice(chain.MMWaveIn1, setup.input), SelectDevice(chain.MMWaveOut1, setup.output)})
        if (gone)
            messages.push_back(std::move(*gone));
    chain.MMWaveIn1.SetCallBackMode(setup.inputMode);
    chain.MMWaveOut1.SetCallBackMode(setup.outputMode);
    chain.MMWaveIn1.SetSampleRate(setup.sampleRate);
    return messages;
}

} // namespace vantrel
