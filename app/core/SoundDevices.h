// The sound devices as the system lists them, and a chosen device found again. Device numbers
// change between runs and whenever the system re-reads its devices (a card plugged in or
// removed renumbers the ones behind it), so a choice keeps the device's own name beside its
// number and is found by that name first.
#pragma once

#include "MMWavIn.h"
#include "MMWavOut.h"

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

enum class DeviceFamily { Input, Output };

struct SoundDevice {
    TMMDeviceId id;
    std::string productName; // what the user reads
    std::string name;        // the system's own name; empty for the default device
};

// The family's devices, listed afresh (which may renumber them): the default device
// (MapperId) first, then the devices 0 up; empty when the system has none.
std::vector<SoundDevice> ListSoundDevices(DeviceFamily family);

// A device as it was chosen.
struct DeviceChoice {
    TMMDeviceId id = MapperId;
    std::string name; // empty: the default device, or a choice stored before names were kept
};

template <typename Device> DeviceChoice ChoiceOf(const Device& device) {
    return {device.GetDeviceID(), device.GetDeviceName()};
}

// Where `choice` stands in `devices`: found by name when it has one, else by number; nothing
// when it is not listed.
std::optional<TMMDeviceId> FindDevice(const std::vector<SoundDevice>& devices,
                                      const DeviceChoice& choice);

// Points the closed `device` at `choice` as the system lists its devices now. A choice that is
// not there gives way to the default device; the returned message then says so.
std::optional<std::string> SelectDevice(TMMWaveIn& device, const DeviceChoice& choice);
std::optional<std::string> SelectDevice(TMMWaveOut& device, const DeviceChoice& choice);

} // namespace vantrel
