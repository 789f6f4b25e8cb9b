/*
 * Queries and changes the sound server through a fresh SoundServerControl for each call, comparing
 * sink names against the cable's. DefaultOutputSwitch holds the only state kept here: the output
 * to restore.
 */
#include "VirtualCable.h"

#include "SoundServerControl.h"

#include <utility>

namespace vantrel {

CableState VirtualCableState() {
    try {
        SoundServerControl server;
        if (!server.HasSink(cable::SinkName))
            return CableState::Missing;
        return server.DefaultSink() == cable::SinkName ? CableState::DefaultOutput
                                                       : CableState::Made;
    } catch (const EMMSoundServerError&) {
        // Any EMMSoundServerError, whether from connecting or from a query, reads as no server.
        return CableState::NoSoundServer;
    }
}

void MakeVirtualCable() {
    SoundServerControl server;
    if (!server.HasSink(cable::SinkName))
        server.LoadNullSink(cable::SinkName, cable::Description);
}

void RemakeVirtualCableForSetup(const UserSettings& settings) {
    if (settings.ReadInteger(setting::SoundSetupConfirmed, DefaultSoundSetupConfirmed) != 1 ||
        settings.ReadString(setting::DeviceNameIn, "") != cable::MonitorName)
        return;
    try {
        MakeVirtualCable();
    } catch (const EMMSoundServerError&) {
        // The input's absence is reported with the stored devices.
    }
}

void DefaultOutputSwitch::SwitchToCable() {
    SoundServerControl server;
    const std::string present = server.DefaultSink();
    if (present == cable::SinkName)
        return;
    server.SetDefaultSink(cable::SinkName);
    // Recorded only after the switch succeeds and only when nothing is remembered yet. Repeated
    // switches therefore keep the very first default.
    if (!previous_)
        previous_ = present;
}

void DefaultOutputSwitch::GiveBack() {
    if (!previous_)
        return;
    // Cleared before restoring, so a refused restore is not tried again. An empty name is not
    // restored.
    const std::string previous = *std::exchange(previous_, std::nullopt);
    if (!previous.empty())
        SoundServerControl().SetDefaultSink(previous);
}

} // namespace vantrel
