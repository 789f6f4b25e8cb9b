// The virtual cable Sonavel makes in the desktop's sound server (PulseAudio, or PipeWire through
// its PulseAudio layer): a null sink "Vantrel Cable". Made the default output, it takes what
// other programs play; Sonavel records its monitor ("Monitor of Vantrel Cable") and plays the
// processed sound on the real sound card.
#pragma once

#include "UserSettings.h"

#include <optional>
#include <string>

namespace vantrel {

namespace cable {
inline constexpr const char* SinkName = "vantrel_cable";
inline constexpr const char* Description = "Vantrel Cable";
inline constexpr const char* MonitorName = "vantrel_cable.monitor"; // the input to choose
inline constexpr const char* MonitorDescription = "Monitor of Vantrel Cable";
} // namespace cable

enum class CableState { NoSoundServer, Missing, Made, DefaultOutput };

CableState VirtualCableState();

// Makes the cable unless the server has it. Raises EMMSoundServerError when no server answers
// or it refuses.
void MakeVirtualCable();

// At start-up, before the stored devices are applied: a confirmed setup that records the cable
// gets its cable made again when the server has lost it (a server forgets the modules loaded
// into it when it restarts; it makes the cable the default output again by itself, as it was
// configured). When that cannot be done, the stored input is not connected, which the device
// check then reports.
void RemakeVirtualCableForSetup(const UserSettings& settings);

// Makes the cable the default output and gives the output that was the default back.
class DefaultOutputSwitch {
public:
    // Remembers the default output before the first switch (until given back or kept).
    // Raises EMMSoundServerError.
    void SwitchToCable();
    // Makes the remembered output the default again, if any. Raises EMMSoundServerError when
    // the server refuses (the output is gone).
    void GiveBack();
    // The switch stays: nothing to give back.
    void Keep() { previous_.reset(); }

private:
    std::optional<std::string> previous_;
};

} // namespace vantrel
