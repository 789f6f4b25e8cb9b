// The devices' values in the user's store: the output's "DeviceID out", "DeviceName out" and
// "CBMode out"; the input's "DeviceID in", "DeviceName in", "CBMode in" and "Samplerate"; the
// chain's "Latency". A stored device is found again by its name first (see SoundDevices.h).
#pragma once

#include "MMWavIn.h"
#include "MMWavOut.h"
#include "OnAirChain.h"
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

// Write the device's values, with `callbackMode` the one chosen for it (the low-latency mode runs
// the device in thread callbacks whatever it is). A device `standingIn` for a stored one leaves
// that stored choice (number and name) as it is, so that it holds again once the device is back.
void StoreInputDevice(UserSettings& settings, const TMMWaveIn& input, TMMCBMode callbackMode,
                      bool standingIn = false);
void StoreOutputDevice(UserSettings& settings, const TMMWaveOut& output, TMMCBMode callbackMode,
                       bool standingIn = false);

// "Latency": 1 the low-latency mode, anything else the safe one.
LatencyMode ReadLatencyMode(const UserSettings& settings);
void WriteLatencyMode(UserSettings& settings, LatencyMode mode);

// A device dialog's OK, with the devices closed: the chain takes the callback modes chosen and
// `latency`, which is stored (the callback modes with the device, by Store...Device).
void ApplyChosenModes(UserSettings& settings, OnAirChain& chain, CallBackModes callbackModes,
                      LatencyMode latency);

} // namespace vantrel
