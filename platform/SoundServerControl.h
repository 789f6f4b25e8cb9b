// What the program changes in the desktop's sound server (PulseAudio, or PipeWire through its
// PulseAudio layer): the null sinks it loads as modules and the default output. A connection of
// its own, apart from the wave devices' one, made for a few requests and dropped again; each
// request waits on the calling thread for the server's answer, at most Timeout.
#pragma once

#include "MMUtils.h"

#include <chrono>
#include <cstdint>
#include <string>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace vantrel {

class EMMSoundServerError : public EMMError {
public:
    using EMMError::EMMError;
};

// The module arguments of a null sink called `name` and described as `description`. The
// property list in single quotes around a double-quoted value is the form that PulseAudio and
// PipeWire's PulseAudio layer read alike (PipeWire keeps a backslash-escaped blank as a
// backslash). Raises EMMSoundServerError for a name or description that would break the quoting.
std::string NullSinkArguments(const std::string& name, const std::string& description);

class SoundServerControl {
public:
    static constexpr std::chrono::milliseconds Timeout{3000};

    // Connects to the server the wave devices use (PULSE_SERVER or the desktop's), without
    // starting one. Raises EMMSoundServerError when none answers.
    SoundServerControl();
    ~SoundServerControl();
    SoundServerControl(const SoundServerControl&) = delete;
    SoundServerControl& operator=(const SoundServerControl&) = delete;

    bool HasSink(const std::string& name);
    // Loads module-null-sink as sink `name` described as `description` and waits until the
    // server lists it; returns the module's index. Raises EMMSoundServerError with the
    // server's reason when it refuses.
    std::uint32_t LoadNullSink(const std::string& name, const std::string& description);
    // The server's default sink; empty when it has none.
    std::string DefaultSink();
    // Makes sink `name` the default output. Raises EMMSoundServerError when the server refuses
    // (for a sink it does not have).
    void SetDefaultSink(const std::string& name);

private:
    // Runs the main loop until `done()` holds; false when the time-out or a failure of the
    // connection came first.
    template <typename Done> bool runUntil(Done done);
    // Waits until the reply to `operation` has set `done`.
    void await(pa_operation* operation, const bool& done);
    void disconnect();
    [[noreturn]] void fail(const std::string& what);

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

} // namespace vantrel
