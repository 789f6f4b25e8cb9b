// The devices' values in the user's store: the output's "DeviceID out", "DeviceName out" and
// "CBMode out"; the input's "DeviceID in", "DeviceName in", "CBMode in" and "Samplerate". A
// stored device is found again by its name first (see SoundDevices.h).
#pragma once

#include "MMWavIn.h"
#include "MMWavOut.h"
#include "UserSettings.h"

#include <string>
#include <vector>

namespace vantrel {

// Which devices stand in for a stored device that was not connected at start-up.
struct DeviceStandIns {
    bool input = false;
    bool output = false;
};

struct AppliedDevices {
    std::vector<std::string> messages; // one for each device that is not connected
    DeviceStandIns standIns;
};

// At start-up, with both devices closed: applies the stored output, then the stored input; an
// absent value leaves the device's own setting. A stored device that is not connected gives way
// to the default device, which stands in for it.
AppliedDevices ApplyStoredDevices(const UserSettings& settings, TMMWaveIn& input,
                                  TMMWaveOut& output);

// Write the device's values. A device `standingIn` for a stored one leaves that stored choice
// (number and name) as it is, so that it holds again once the device is back.
void StoreInputDevice(UserSettings& settings, const TMMWaveIn& input, bool standingIn = false);
void StoreOutputDevice(UserSettings& settings, const TMMWaveOut& output, bool standingIn = false);

} // namespace vantrel
