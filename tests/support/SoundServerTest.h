// Tests against a real sound server through its PulseAudio protocol: scripts/pulse-test-server
// starts a private PulseAudio server with two null sinks, scripts/pipewire-test-server a private
// PipeWire session with the same sinks, and scripts/test runs the suite under the first and the
// sound-server tests again under the second, with VANTREL_REQUIRE_PULSE set.
#pragma once

#include "WaveDevices.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

// In a test's SetUp: skips the test when no server answers, or fails it when the run asked for
// a server. A macro because GoogleTest's skip and failure return from the calling function.
#define SKIP_WITHOUT_SOUND_SERVER()                                                                \
    do {                                                                                           \
        if (::vantrel::soundServerAvailable())                                                     \
            break;                                                                                 \
        if (std::getenv("VANTREL_REQUIRE_PULSE") != nullptr)                                       \
            FAIL() << "No PulseAudio server answers at " << std::getenv("PULSE_SERVER");           \
        GTEST_SKIP() << "No PulseAudio server answers; run the tests under "                       \
                        "scripts/pulse-test-server or scripts/pipewire-test-server "               \
                        "(scripts/test does)";                                                     \
    } while (false)

namespace vantrel::test {

// The output of shell `command`, or nothing when it fails.
inline std::optional<std::string> commandOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    if (pclose(pipe) != 0)
        return std::nullopt;
    return output;
}

// A null sink `name` described as `description` on the test server while it lives: a card
// plugged in, and removed again.
class TemporarySink {
public:
    TemporarySink(const std::string& name, const std::string& description) {
        const std::optional<std::string> index =
            commandOutput("pactl load-module module-null-sink sink_name=" + name +
                          " sink_properties=\"'device.description=\\\"" + description + "\\\"'\"");
        if (index)
            module_ = std::stoi(*index);
    }
    ~TemporarySink() { remove(); }
    TemporarySink(const TemporarySink&) = delete;
    TemporarySink& operator=(const TemporarySink&) = delete;

    bool made() const { return module_ >= 0; }
    void remove() {
        if (module_ >= 0)
            commandOutput("pactl unload-module " + std::to_string(module_));
        module_ = -1;
    }

private:
    int module_ = -1;
};

} // namespace vantrel::test
