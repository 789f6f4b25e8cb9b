// The live chain's setup as it stands: its devices, their callback modes as chosen, the input's
// sample rate, the latency mode, and whether it runs. The sound setup wizard takes it before it
// changes anything, and puts it back when the setup is rejected or left unfinished.
#pragma once

#include "OnAirChain.h"
#include "SoundDevices.h"

#include <string>
#include <vector>

namespace vantrel {

struct LiveSetup {
    DeviceChoice input;
    DeviceChoice output;
    CallBackModes callbackModes{cmWindow, cmWindow};
    std::int32_t sampleRate = 0; // Hz
    LatencyMode latency = LatencyMode::Safe;
    bool running = false; // the input ran, on air or for the meters
};

LiveSetup TakeLiveSetup(const OnAirChain& chain);

// Closes the devices and sets them back as `setup` has them, found again by name; returns the
// messages for devices that are gone (the default device stands in for them).
std::vector<std::string> PutDevicesBack(OnAirChain& chain, const LiveSetup& setup);

} // namespace vantrel
