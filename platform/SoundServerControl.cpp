/*
 * Controls a sound server through the PulseAudio client API, using a private main loop run on the
 * calling thread. The constructor connects without autospawning a server and turns the loop until
 * the context is ready. Each query sends one request whose callback fills a Reply on the stack;
 * await then turns the loop through runUntil until the reply is done, the context fails or Timeout
 * passes. A failed reply becomes EMMSoundServerError carrying the context's error text. The object
 * owns its loop and context and releases them in disconnect.
 */
#include "SoundServerControl.h"

#include <pulse/pulseaudio.h>
#include <thread>

namespace vantrel {

namespace {

constexpr const char* ClientName = "Sonavel setup";
constexpr std::chrono::milliseconds ListingPoll{20}; // between looks for a sink being made

// What one request's callback reports.
struct Reply {
    // Set by the callback; runUntil stops once it is true.
    bool done = false;
    bool success = false;
    // Stays invalid unless onIndex reports an index.
    std::uint32_t index = PA_INVALID_INDEX;
    std::string text;
};

void onSuccess(pa_context*, int success, void* data) {
    auto* reply = static_cast<Reply*>(data);
    reply->success = success != 0;
    reply->done = true;
}

void onIndex(pa_context*, std::uint32_t index, void* data) {
    auto* reply = static_cast<Reply*>(data);
    reply->index = index;
    reply->success = index != PA_INVALID_INDEX;
    reply->done = true;
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int last, void* data) {
    auto* reply = static_cast<Reply*>(data);
    // Called once for each matching sink and once more with last set. success is true if any sink
    // was reported.
    if (info != nullptr)
        reply->success = true;
    // Any non-zero last ends the wait, so a name the server does not know still completes the
    // reply, with success left false.
    if (last != 0)
        reply->done = true;
}

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* reply = static_cast<Reply*>(data);
    // With no default sink, the text stays empty while success is still true.
    if (info != nullptr && info->default_sink_name != nullptr)
        reply->text = info->default_sink_name;
    reply->success = info != nullptr;
    reply->done = true;
}

bool quotable(const std::string& text) {
    // The description sits inside double quotes within single quotes, so neither quote character
    // nor a backslash may occur in it.
    return text.find_first_of("'\"\\") == std::string::npos;
}

} // namespace

std::string NullSinkArguments(const std::string& name, const std::string& description) {
    // The name is not quoted at all, so it also may not hold a blank or '='. For example, "sv_out"
    // and "Sonavel Out" give sink_name=sv_out sink_properties='device.description="Sonavel Out"'.
    if (name.empty() || name.find_first_of(" '\"\\=") != std::string::npos ||
        !quotable(description))
        throw EMMSoundServerError("A sink cannot be called \"" + name + "\" (\"" + description +
                                  "\"): names hold no blanks, quotes or backslashes.");
    return "sink_name=" + name + " sink_properties='device.description=\"" + description + "\"'";
}

SoundServerControl::SoundServerControl() {
    loop_ = pa_mainloop_new();
    if (loop_ != nullptr)
        context_ = pa_context_new(pa_mainloop_get_api(loop_), ClientName);
    const bool connecting =
        context_ != nullptr &&
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0;
    // This is false when the connection state leaves the good states, such as on a refused
    // connection, or when Timeout passes first.
    const bool ready = connecting && runUntil([this] {
                           return pa_context_get_state(context_) == PA_CONTEXT_READY;
                       });
    if (!ready) {
        // A constructor that throws runs no destructor, so the loop and context are released here.
        disconnect();
        throw EMMSoundServerError(
            "No sound server (PulseAudio or PipeWire) answers, so Sonavel cannot change its "
            "devices. Start your desktop's sound server and try again.");
    }
}

SoundServerControl::~SoundServerControl() {
    disconnect();
}

void SoundServerControl::disconnect() {
    if (context_ != nullptr) {
        // The context is released before the loop whose API it uses. Nulling both pointers makes a
        // later call do nothing.
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

template <typename Done> bool SoundServerControl::runUntil(Done done) {
    using namespace std::chrono;
    // One deadline covers the whole wait. Each pass polls for at most the time left, in
    // microseconds.
    const auto deadline = steady_clock::now() + Timeout;
    while (!done()) {
        // A dropped or failed connection ends the wait at once instead of at the deadline.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            return false;
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
            return false;
    }
    return true;
}

void SoundServerControl::fail(const std::string& what) {
    throw EMMSoundServerError(what + ": " + pa_strerror(pa_context_errno(context_)));
}

// A request the server does not answer in time is given up.
void SoundServerControl::await(pa_operation* operation, const bool& done) {
    // A request that could not be sent leaves done false, so the caller sees a failed reply.
    if (operation == nullptr)
        return;
    if (!runUntil([&done] { return done; }))
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

bool SoundServerControl::HasSink(const std::string& name) {
    Reply reply;
    await(pa_context_get_sink_info_by_name(context_, name.c_str(), onSinkInfo, &reply), reply.done);
    return reply.success;
}

std::uint32_t SoundServerControl::LoadNullSink(const std::string& name,
                                               const std::string& description) {
    const std::string arguments = NullSinkArguments(name, description);
    Reply reply;
    await(pa_context_load_module(context_, "module-null-sink", arguments.c_str(), onIndex, &reply),
          reply.done);
    if (!reply.success)
        fail("The sound server did not make the sink \"" + description + "\"");
    // A PipeWire session lists the sink a moment after it has loaded the module.
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    // Each HasSink runs its own wait of up to Timeout, and the deadline is only checked between
    // them, so the total time can exceed Timeout.
    while (!HasSink(name)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw EMMSoundServerError("The sound server made the sink \"" + description +
                                      "\" but does not list it.");
        std::this_thread::sleep_for(ListingPoll);
    }
    // This is the index of the loaded module, as reported by onIndex.
    return reply.index;
}

std::string SoundServerControl::DefaultSink() {
    Reply reply;
    await(pa_context_get_server_info(context_, onServerInfo, &reply), reply.done);
    if (!reply.success)
        fail("The sound server did not name its default output");
    return reply.text;
}

void SoundServerControl::SetDefaultSink(const std::string& name) {
    Reply reply;
    await(pa_context_set_default_sink(context_, name.c_str(), onSuccess, &reply), reply.done);
    if (!reply.success)
        fail("The sound server did not make \"" + name + "\" its default output");
}

} // namespace vantrel
