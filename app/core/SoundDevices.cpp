/*
 * Lists a device family by querying each device number's capabilities through the family's
 * function table, and finds a stored choice in a fresh list by its system name or, for a nameless
 * choice, by its number. Selecting a device always sets a number on it: the one found, or else the
 * default device, together with a message that names the lost choice.
 */
#include "SoundDevices.h"

#include <algorithm>

namespace vantrel {

namespace {

// A device whose capability query does not return MMSYSERR_NOERROR is left out, so the listed ids
// may skip numbers. Counting starts at MapperId so that the default device leads the list.
template <typename Functions> std::vector<SoundDevice> listDevices(const Functions& functions) {
    const auto count = static_cast<TMMDeviceId>(functions.getNumDevs());
    std::vector<SoundDevice> devices;
    if (count == 0)
        return devices;
    for (TMMDeviceId id = MapperId; id < count; ++id)
        if (WaveDeviceCaps caps; functions.getDevCaps(id, caps) == MMSYSERR_NOERROR)
            devices.push_back({id, std::move(caps.productName), std::move(caps.deviceName)});
    return devices;
}

std::string goneMessage(DeviceFamily family, const DeviceChoice& choice) {
    const std::string kind = family == DeviceFamily::Input ? "input" : "output";
    const std::string entry = family == DeviceFamily::Input ? "Input Device" : "Output Device";
    const std::string device =
        choice.name.empty() ? "number " + std::to_string(choice.id) : "\"" + choice.name + "\"";
    return "The " + kind + " device " + device +
           " that Sonavel was set to use is not connected now. Sonavel uses the default " + kind +
           " device instead; choose another under Soundcard \u203a " + entry + ".";
}

template <typename Device>
std::optional<std::string> select(Device& device, DeviceFamily family, const DeviceChoice& choice) {
    const std::optional<TMMDeviceId> found = FindDevice(ListSoundDevices(family), choice);
    device.SetDeviceID(found.value_or(MapperId));
    if (found)
        return std::nullopt;
    return goneMessage(family, choice);
}

} // namespace

std::vector<SoundDevice> ListSoundDevices(DeviceFamily family) {
    return family == DeviceFamily::Input ? listDevices(waveInFunctions())
                                         : listDevices(waveOutFunctions());
}

std::optional<TMMDeviceId> FindDevice(const std::vector<SoundDevice>& devices,
                                      const DeviceChoice& choice) {
    // The first match wins. A named choice never falls back to its number, because numbers may
    // have shifted since it was stored.
    const auto found = std::ranges::find_if(devices, [&choice](const SoundDevice& device) {
        return choice.name.empty() ? device.id == choice.id : device.name == choice.name;
    });
    if (found == devices.end())
        return std::nullopt;
    return found->id;
}

std::optional<std::string> SelectDevice(TMMWaveIn& device, const DeviceChoice& choice) {
    return select(device, DeviceFamily::Input, choice);
}

std::optional<std::string> SelectDevice(TMMWaveOut& device, const DeviceChoice& choice) {
    return select(device, DeviceFamily::Output, choice);
}

} // namespace vantrel
