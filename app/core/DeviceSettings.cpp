/*
 * Moves the device choices, callback modes, the input's sample rate and the latency mode between
 * the user's settings and the devices or the chain. Each direction has one set of three keys, and
 * the shared applyStored and store templates use that set, so input and output are read and
 * written the same way under different keys.
 */
#include "DeviceSettings.h"

#include "SoundDevices.h"

namespace vantrel {

namespace {

// The three setting keys of one direction, so that one template serves both input and output.
struct DeviceKeys {
    const char* id;
    const char* name;
    const char* callbackMode;
};

constexpr DeviceKeys InputKeys{setting::DeviceIdIn, setting::DeviceNameIn, setting::CallbackModeIn};
constexpr DeviceKeys OutputKeys{setting::DeviceIdOut, setting::DeviceNameOut,
                                setting::CallbackModeOut};

TMMCBMode callbackModeOr(std::int32_t stored, TMMCBMode current) {
    // A stored mode outside cmWindow to cmThread keeps the device's current mode.
    return stored >= cmWindow && stored <= cmThread ? static_cast<TMMCBMode>(stored) : current;
}

// True when the device stands in for the stored one.
template <typename Device>
bool applyStored(const UserSettings& settings, Device& device, const DeviceKeys& keys,
                 std::vector<std::string>& messages) {
    // An absent id falls back to the device's current number and an absent name to an empty
    // string; SelectDevice gets both, and its optional result is the message for a device that is
    // no longer connected.
    const DeviceChoice stored{settings.ReadInteger(keys.id, device.GetDeviceID()),
                              settings.ReadString(keys.name, "")};
    const std::optional<std::string> gone = SelectDevice(device, stored);
    device.SetCallBackMode(
        callbackModeOr(settings.ReadInteger(keys.callbackMode, device.GetCallBackMode()),
                       device.GetCallBackMode()));
    if (gone)
        messages.push_back(*gone);
    return gone.has_value();
}

template <typename Device>
void store(UserSettings& settings, const Device& device, const DeviceKeys& keys,
           TMMCBMode callbackMode, bool standingIn) {
    if (!standingIn) {
        settings.WriteInteger(keys.id, device.GetDeviceID());
        settings.WriteString(keys.name, device.GetDeviceName());
    }
    settings.WriteInteger(keys.callbackMode, callbackMode);
}

} // namespace

AppliedDevices ApplyStoredDevices(const UserSettings& settings, TMMWaveIn& input,
                                  TMMWaveOut& output) {
    AppliedDevices applied;
    // The output is applied first, so its message comes before the input's.
    applied.standIns.output = applyStored(settings, output, OutputKeys, applied.messages);
    applied.standIns.input = applyStored(settings, input, InputKeys, applied.messages);
    // Only the input carries the sample rate; an absent value keeps the input's own rate.
    input.SetSampleRate(settings.ReadInteger(setting::SampleRate, input.GetSampleRate()));
    return applied;
}

void StoreInputDevice(UserSettings& settings, const TMMWaveIn& input, TMMCBMode callbackMode,
                      bool standingIn) {
    store(settings, input, InputKeys, callbackMode, standingIn);
    settings.WriteInteger(setting::SampleRate, input.GetSampleRate());
}

void StoreOutputDevice(UserSettings& settings, const TMMWaveOut& output, TMMCBMode callbackMode,
                       bool standingIn) {
    store(settings, output, OutputKeys, callbackMode, standingIn);
}

LatencyMode ReadLatencyMode(const UserSettings& settings) {
    return settings.ReadInteger(setting::Latency, DefaultLatency) == 1 ? LatencyMode::Low
                                                                       : LatencyMode::Safe;
}

void WriteLatencyMode(UserSettings& settings, LatencyMode mode) {
    settings.WriteInteger(setting::Latency, mode == LatencyMode::Low ? 1 : 0);
}

void ApplyChosenModes(UserSettings& settings, OnAirChain& chain, CallBackModes callbackModes,
                      LatencyMode latency) {
    chain.SetChosenCallBackModes(callbackModes);
    chain.SetLatencyMode(latency);
    WriteLatencyMode(settings, latency);
}

} // namespace vantrel
