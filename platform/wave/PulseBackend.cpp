#include "PulseBackend.h"

#include "WaveStream.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vantrel {

namespace {

constexpr const char* ClientName = "Sonavel";
constexpr pa_usec_t PlaybackLatency = 100000; // microseconds the server holds ahead, at most
constexpr pa_usec_t RecordFragment = 20000;   // microseconds per delivery from the server, at most
// Small buffers shrink the server's buffering with them, so that it does not outweigh the
// device's own: playback is kept this many buffers ahead at the server, and a recording is
// handed over in fragments of one buffer.
constexpr std::uint32_t PlaybackBuffersAtServer = 1;
constexpr std::uint16_t DefaultChannels = 2;
constexpr std::uint32_t ServerChooses = static_cast<std::uint32_t>(-1);

pa_sample_spec sampleSpec(const TWaveFormatEx& format) {
    pa_sample_spec spec{};
    spec.format = format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.channels = static_cast<std::uint8_t>(format.nChannels);
    spec.rate = format.nSamplesPerSec;
    return spec;
}

std::uint32_t wholeFrames(std::uint32_t bytes, const TWaveFormatEx& format) {
    const std::uint32_t frame = format.nBlockAlign;
    return std::max(bytes - bytes % frame, frame);
}

// At most `limit` of audio, and no more than `buffers` of the device's buffers of `bufferBytes`
// (0: none queued yet), in whole frames.
std::uint32_t serverShare(pa_usec_t limit, std::uint32_t buffers, std::uint32_t bufferBytes,
                          const TWaveFormatEx& format) {
    const pa_sample_spec spec = sampleSpec(format);
    auto bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(limit, &spec));
    if (bufferBytes > 0)
        bytes = std::min(bytes, buffers * bufferBytes);
    return wholeFrames(bytes, format);
}

// What a recording into buffers of `bufferBytes` asks of the server: deliveries of at most one
// buffer.
pa_buffer_attr recordBuffering(const TWaveFormatEx& format, std::uint32_t bufferBytes) {
    pa_buffer_attr attributes;
    attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq =
        ServerChooses;
    attributes.fragsize = serverShare(RecordFragment, 1, bufferBytes, format);
    return attributes;
}

// What playing buffers of `bufferBytes` asks of the server: at most PlaybackBuffersAtServer of
// them held ahead, and playing as soon as there is a frame (the devices queue their buffers
// while paused).
pa_buffer_attr playbackBuffering(const TWaveFormatEx& format, std::uint32_t bufferBytes) {
    pa_buffer_attr attributes;
    attributes.maxlength = attributes.minreq = attributes.fragsize = ServerChooses;
    attributes.tlength = serverShare(PlaybackLatency, PlaybackBuffersAtServer, bufferBytes, format);
    attributes.prebuf = format.nBlockAlign;
    return attributes;
}

bool operator==(const pa_buffer_attr& a, const pa_buffer_attr& b) {
    return a.maxlength == b.maxlength && a.tlength == b.tlength && a.prebuf == b.prebuf &&
           a.minreq == b.minreq && a.fragsize == b.fragsize;
}

// The result code for a stream or context that failed.
MMResult failureCode(pa_context* context) {
    switch (pa_context_errno(context)) {
    case PA_ERR_NOENTITY:
        return MMSYSERR_BADDEVICEID;
    case PA_ERR_INVALID:
    case PA_ERR_NOTSUPPORTED:
        return WAVERR_BADFORMAT;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
        return MMSYSERR_NODRIVER;
    default:
        return MMSYSERR_ERROR;
    }
}

// "16.1" -> 0x1001.
std::uint32_t versionNumber(const std::string& text) {
    unsigned major = 0;
    unsigned minor = 0;
    const char* end = text.data() + text.size();
    auto parsed = std::from_chars(text.data(), end, major);
    if (parsed.ptr != end && *parsed.ptr == '.')
        std::from_chars(parsed.ptr + 1, end, minor);
    return (std::min(major, 255u) << 8) | std::min(minor, 255u);
}

// ---------------------------------------------------------------------------------------------
// Device list replies

void replyArrived(PulseBackend::DeviceLists& lists, PulseBackend& backend) {
    --lists.pending;
    backend.signal();
}

struct ListRequest {
    PulseBackend* backend;
    PulseBackend::DeviceLists* lists;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* request = static_cast<ListRequest*>(data);
    if (info != nullptr) {
        request->lists->defaultSink = info->default_sink_name ? info->default_sink_name : "";
        request->lists->defaultSource = info->default_source_name ? info->default_source_name : "";
        request->lists->serverVersion = info->server_version ? info->server_version : "";
    }
    replyArrived(*request->lists, *request->backend);
}

template <typename Info>
void addDevice(std::vector<PulseBackend::Device>& devices, const Info* info) {
    devices.push_back({info->name, info->description ? info->description : info->name,
                       info->sample_spec.channels});
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int last, void* data) {
    auto* request = static_cast<ListRequest*>(data);
    if (last != 0)
        replyArrived(*request->lists, *request->backend);
    else
        addDevice(request->lists->sinks, info);
}

void onSourceInfo(pa_context*, const pa_source_info* info, int last, void* data) {
    auto* request = static_cast<ListRequest*>(data);
    if (last != 0)
        replyArrived(*request->lists, *request->backend);
    else
        addDevice(request->lists->sources, info);
}

// A stream of `spec` on the server; null on failure. Where the server mixes channels (a mono
// stream on a stereo device), it mixes them as PulseAudio does, so that levels do not depend on
// the server: PipeWire's PulseAudio layer takes the stream's properties as its own and, unless
// told to normalise, records a stereo source in mono 3 dB louder (clipping a loud one), where
// PulseAudio takes the mean of the channels. PulseAudio ignores the property.
pa_stream* newStream(pa_context* context, const char* name, const pa_sample_spec& spec,
                     const pa_channel_map& map) {
    pa_proplist* properties = pa_proplist_new();
    if (properties == nullptr)
        return nullptr;
    pa_proplist_sets(properties, "channelmix.normalize", "true");
    pa_stream* stream = pa_stream_new_with_proplist(context, name, &spec, &map, properties);
    pa_proplist_free(properties);
    return stream;
}

// ---------------------------------------------------------------------------------------------
// One stream on the server: creation, connection, corking and release. Owned by a WaveStream,
// which it tells when the server fails the stream.

class PulseStreamLink {
public:
    PulseStreamLink(PulseBackend& backend, WaveStream& owner) : backend_(backend), owner_(owner) {}
    ~PulseStreamLink() { release(); }
    PulseStreamLink(const PulseStreamLink&) = delete;
    PulseStreamLink& operator=(const PulseStreamLink&) = delete;

    pa_stream* stream() const { return stream_; }

    // Connects to `device` (null: the server's default) with `buffering` and waits until the
    // stream is ready. `onData` is the write (output) or read (input) request callback, given
    // `userData`.
    MMResult open(WaveDirection direction, const char* device, const pa_buffer_attr& buffering,
                  pa_stream_request_cb_t onData, void* userData);
    // Asks the server for `buffering` unless it was asked for last; the server applies it before
    // the commands that follow, such as an uncork.
    void rebuffer(const pa_buffer_attr& buffering);
    MMResult cork(bool corked);
    void flush();
    void release();

private:
    static void onState(pa_stream* stream, void* self);

    PulseBackend& backend_;
    WaveStream& owner_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false; // reached the ready state: a failure from here on loses the device
    pa_buffer_attr buffering_{};
};

MMResult PulseStreamLink::open(WaveDirection direction, const char* device,
                               const pa_buffer_attr& buffering, pa_stream_request_cb_t onData,
                               void* userData) {
    const pa_sample_spec spec = sampleSpec(owner_.format());
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    PulseLock lock(backend_.mainLoop());
    if (backend_.context() == nullptr ||
        pa_context_get_state(backend_.context()) != PA_CONTEXT_READY)
        return MMSYSERR_NODRIVER;
    const bool input = direction == WaveDirection::Input;
    stream_ =
        newStream(backend_.context(), input ? "Sonavel recording" : "Sonavel playback", spec, map);
    if (stream_ == nullptr)
        return failureCode(backend_.context());
    pa_stream_set_state_callback(stream_, &PulseStreamLink::onState, this);
    buffering_ = buffering;
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        (input ? PA_STREAM_START_CORKED : 0));
    int connected = 0;
    if (input) {
        pa_stream_set_read_callback(stream_, onData, userData);
        connected = pa_stream_connect_record(stream_, device, &buffering_, flags);
    } else {
        pa_stream_set_write_callback(stream_, onData, userData);
        connected =
            pa_stream_connect_playback(stream_, device, &buffering_, flags, nullptr, nullptr);
    }
    const bool settled =
        connected == 0 && backend_.waitUntil(
                              [this] {
                                  const pa_stream_state_t state = pa_stream_get_state(stream_);
                                  return !PA_STREAM_IS_GOOD(state) || state == PA_STREAM_READY;
                              },
                              PulseBackend::Timeout);
    if (settled && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        ready_ = true;
        return MMSYSERR_NOERROR;
    }
    const MMResult result = settled ? failureCode(backend_.context()) : MMSYSERR_ERROR;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return result;
}

void PulseStreamLink::rebuffer(const pa_buffer_attr& buffering) {
    PulseLock lock(backend_.mainLoop());
    if (stream_ == nullptr || buffering == buffering_)
        return;
    buffering_ = buffering;
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &buffering_, nullptr, nullptr))
        pa_operation_unref(operation);
}

MMResult PulseStreamLink::cork(bool corked) {
    PulseLock lock(backend_.mainLoop());
    if (stream_ == nullptr)
        return MMSYSERR_NODRIVER;
    pa_operation* operation = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr);
    if (operation == nullptr)
        return MMSYSERR_NODRIVER;
    pa_operation_unref(operation);
    return MMSYSERR_NOERROR;
}

void PulseStreamLink::flush() {
    PulseLock lock(backend_.mainLoop());
    if (stream_ == nullptr)
        return;
    if (pa_operation* operation = pa_stream_flush(stream_, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseStreamLink::release() {
    if (stream_ == nullptr)
        return;
    PulseLock lock(backend_.mainLoop());
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseStreamLink::onState(pa_stream* stream, void* self) {
    auto* link = static_cast<PulseStreamLink*>(self);
    if (link->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        link->owner_.deviceLost();
    link->backend_.signal();
}

// ---------------------------------------------------------------------------------------------
// Streams

class PulseInput final : public WaveInputStream {
public:
    PulseInput(PulseBackend& backend, WaveNotifier& notifier, const TWaveFormatEx& format)
        : WaveInputStream(notifier, format), link_(backend, *this) {}

    MMResult connect(const char* device) {
        return link_.open(WaveDirection::Input, device, recordBuffering(format(), 0),
                          &PulseInput::onRead, this);
    }

private:
    MMResult deviceStarted() override {
        link_.rebuffer(recordBuffering(format(), queuedBufferBytes()));
        return link_.cork(false);
    }
    void deviceStopped() override { link_.cork(true); }
    void deviceClosing() override { link_.release(); }

    // On the main loop's thread: moves what the server delivered into the queued buffers.
    static void onRead(pa_stream* stream, std::size_t, void* self) {
        auto* input = static_cast<PulseInput*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            // No data with a length is a hole in the recording: silence.
            input->record(static_cast<const char*>(data), bytes / input->frameBytes_);
            pa_stream_drop(stream);
        }
    }

    PulseStreamLink link_;
};

// The server takes audio ahead of playing it, so the last buffer queued comes back only once the
// server has drained: it is asked to as soon as it has taken the last queued audio. PipeWire's
// PulseAudio layer needs the request: it keeps back a last part shorter than its period until
// asked to drain (or given more), and then plays on by the rest of that period, past what was
// written.
class PulseOutput final : public WaveOutputStream {
public:
    PulseOutput(PulseBackend& backend, WaveNotifier& notifier, const TWaveFormatEx& format)
        : WaveOutputStream(notifier, format, BufferReturn::LastWhenDrained), backend_(backend),
          link_(backend, *this) {}

    MMResult connect(const char* device) {
        return link_.open(WaveDirection::Output, device, playbackBuffering(format(), 0),
                          &PulseOutput::onWrite, this);
    }

private:
    void bufferQueued() override {
        PulseLock lock(backend_.mainLoop());
        feed();
    }
    MMResult devicePaused() override { return link_.cork(true); }
    MMResult deviceRestarted() override;
    void deviceReset() override;
    void deviceClosing() override;
    std::int64_t positionFrames() override;
    std::optional<std::int64_t> heldFrames();

    // With the main loop locked: hands the server as much queued audio as it takes now, and asks
    // it to drain once it has taken the last.
    void feed();
    void handOver(pa_stream* stream);
    static void onWrite(pa_stream*, std::size_t, void* self) {
        static_cast<PulseOutput*>(self)->feed();
    }

    // With the main loop locked.
    void drainWhenRanDry();
    void cancelDrain();
    static void onDrained(pa_stream* stream, int success, void* self);

    PulseBackend& backend_;
    PulseStreamLink link_;
    // Guarded by the main loop lock:
    std::int64_t lastPosition_ = 0;  // frames
    pa_operation* drain_ = nullptr;  // the drain asked for, until it completes
    std::int64_t drainedFrames_ = 0; // frames taken when the drain was asked for
};

// A device primes its buffers while paused: from them the server learns how far ahead to hold.
MMResult PulseOutput::deviceRestarted() {
    link_.rebuffer(playbackBuffering(format(), queuedBufferBytes()));
    const MMResult result = link_.cork(false);
    PulseLock lock(backend_.mainLoop());
    feed();
    return result;
}

void PulseOutput::deviceReset() {
    link_.flush();
    PulseLock lock(backend_.mainLoop());
    cancelDrain();
    lastPosition_ = 0;
}

void PulseOutput::deviceClosing() {
    {
        PulseLock lock(backend_.mainLoop());
        cancelDrain();
    }
    link_.release();
}

void PulseOutput::feed() {
    pa_stream* stream = link_.stream();
    if (stream == nullptr)
        return;
    handOver(stream);
    drainWhenRanDry();
}

void PulseOutput::handOver(pa_stream* stream) {
    std::size_t writable = pa_stream_writable_size(stream);
    while (writable != static_cast<std::size_t>(-1) && writable >= frameBytes_) {
        void* data = nullptr;
        std::size_t bytes = writable;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr)
            return;
        const std::size_t frames = bytes / frameBytes_;
        const std::size_t taken = play(static_cast<char*>(data), frames);
        if (taken == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        if (pa_stream_write(stream, data, taken * frameBytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0 ||
            taken < frames)
            return;
        writable -= taken * frameBytes_;
    }
}

// A drain still on its way covers only what was taken before it was asked for; the drain for the
// rest is asked for when it completes.
void PulseOutput::drainWhenRanDry() {
    pa_stream* stream = link_.stream();
    if (stream == nullptr || drain_ != nullptr || !awaitingDrain())
        return;
    drainedFrames_ = framesConsumed();
    drain_ = pa_stream_drain(stream, &PulseOutput::onDrained, this);
}

void PulseOutput::cancelDrain() {
    if (drain_ == nullptr)
        return;
    pa_operation_cancel(drain_);
    pa_operation_unref(drain_);
    drain_ = nullptr;
}

// On the main loop's thread: everything taken when the drain was asked for has been heard.
void PulseOutput::onDrained(pa_stream* stream, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    pa_operation_unref(output->drain_);
    output->drain_ = nullptr;
    if (success != 0)
        output->lastPosition_ = std::max(output->lastPosition_, output->drainedFrames_);
    if (output->framesConsumed() != output->drainedFrames_) {
        output->drainWhenRanDry();
        return;
    }
    // The server's write index catches up with where it played on to, so that the next audio
    // written is not cut by that much.
    if (pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr))
        pa_operation_unref(flush);
    output->drained();
}

// What was handed to the server less what the server still holds (its latency), never going
// back and never ahead of what was handed over. While nothing is being played (an underrun, or
// paused) only the audio still queued at the server counts, not the sink's own latency.
std::int64_t PulseOutput::positionFrames() {
    PulseLock lock(backend_.mainLoop());
    const std::int64_t consumed = framesConsumed();
    if (std::optional<std::int64_t> held = heldFrames())
        lastPosition_ = std::max(lastPosition_, consumed - *held);
    lastPosition_ = std::min(lastPosition_, consumed);
    return lastPosition_;
}

// With the main loop locked: frames written to the server and not yet heard, if known.
std::optional<std::int64_t> PulseOutput::heldFrames() {
    pa_stream* stream = link_.stream();
    if (stream == nullptr)
        return std::nullopt;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing != nullptr && timing->playing == 0 && timing->read_index_corrupt == 0 &&
        timing->write_index_corrupt == 0)
        return std::max<std::int64_t>(timing->write_index - timing->read_index, 0) /
               static_cast<std::int64_t>(frameBytes_);
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0)
        return std::nullopt;
    const auto frames = static_cast<std::int64_t>(latency * format().nSamplesPerSec / 1000000);
    return negative != 0 ? -frames : frames;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PulseBackend

PulseBackend::PulseBackend(WaveNotifier& notifier) : notifier_(notifier) {}

PulseBackend::~PulseBackend() {
    if (loop_ == nullptr)
        return;
    {
        PulseLock lock(loop_);
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseBackend::refresh() {
    if (loop_ == nullptr && !startMainLoop())
        return;
    PulseLock lock(loop_);
    const bool ready =
        (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) || connect();
    connected_ = ready && readDevices();
    if (!connected_) {
        lists_ = {};
        driverVersion_ = 0;
    }
}

bool PulseBackend::startMainLoop() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr)
        return false;
    pa_threaded_mainloop_set_name(loop_, "pulse-wave");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return false;
    }
    PulseLock lock(loop_);
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(loop_),
        [](pa_mainloop_api*, void*) { SetCurrentThreadPriority(WaveLayerThreadPriority); },
        nullptr);
    return true;
}

// With the main loop locked.
bool PulseBackend::connect() {
    dropContext();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), ClientName);
    if (context_ == nullptr)
        return false;
    pa_context_set_state_callback(context_, &PulseBackend::onContextState, this);
    const bool connecting =
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0;
    const bool ready = connecting &&
                       waitUntil(
                           [this] {
                               const pa_context_state_t state = pa_context_get_state(context_);
                               return !PA_CONTEXT_IS_GOOD(state) || state == PA_CONTEXT_READY;
                           },
                           Timeout) &&
                       pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!ready)
        dropContext();
    return ready;
}

// With the main loop locked. Streams keep their own reference to the context they were made on.
void PulseBackend::dropContext() {
    connected_ = false;
    if (context_ == nullptr)
        return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// With the main loop locked.
bool PulseBackend::readDevices() {
    DeviceLists lists;
    lists.pending = 3;
    ListRequest request{this, &lists};
    pa_operation* operations[] = {
        pa_context_get_server_info(context_, onServerInfo, &request),
        pa_context_get_sink_info_list(context_, onSinkInfo, &request),
        pa_context_get_source_info_list(context_, onSourceInfo, &request),
    };
    for (pa_operation* operation : operations)
        if (operation == nullptr)
            --lists.pending;
    const bool complete = waitUntil([&] { return lists.pending == 0; }, Timeout);
    for (pa_operation* operation : operations) {
        if (operation == nullptr)
            continue;
        if (!complete)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    const bool answered = complete && std::ranges::all_of(operations, [](pa_operation* operation) {
                              return operation != nullptr;
                          });
    if (!answered)
        return false;
    lists_ = std::move(lists);
    driverVersion_ = versionNumber(lists_.serverVersion);
    return true;
}

void PulseBackend::onContextState(pa_context* context, void* self) {
    auto* backend = static_cast<PulseBackend*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        backend->connected_ = false;
    backend->signal();
}

const std::vector<PulseBackend::Device>& PulseBackend::list(WaveDirection direction) const {
    return direction == WaveDirection::Input ? lists_.sources : lists_.sinks;
}

std::vector<WaveDeviceInfo> PulseBackend::devices(WaveDirection direction) const {
    std::vector<WaveDeviceInfo> result;
    for (const Device& device : list(direction))
        result.push_back({device.description, device.channels, device.name});
    return result;
}

WaveDeviceInfo PulseBackend::defaultDevice(WaveDirection direction) const {
    const std::string& name =
        direction == WaveDirection::Input ? lists_.defaultSource : lists_.defaultSink;
    for (const Device& device : list(direction))
        if (device.name == name)
            return {device.description, device.channels, device.name};
    return {"Default", DefaultChannels, ""};
}

MMResult PulseBackend::query(WaveDirection, int, const TWaveFormatEx& format) {
    if (!isSupportedWaveFormat(format))
        return WAVERR_BADFORMAT;
    const pa_sample_spec spec = sampleSpec(format);
    pa_channel_map map;
    if (!pa_sample_spec_valid(&spec) ||
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr ||
        !pa_channel_map_compatible(&map, &spec))
        return WAVERR_BADFORMAT;
    return available() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMResult PulseBackend::open(WaveDirection direction, int device, const TWaveFormatEx& format,
                            std::shared_ptr<WaveStream>& stream) {
    if (MMResult result = query(direction, device, format); result != MMSYSERR_NOERROR)
        return result;
    const char* name = device == DefaultDevice
                           ? nullptr
                           : list(direction)[static_cast<std::size_t>(device)].name.c_str();
    MMResult result = MMSYSERR_NOERROR;
    if (direction == WaveDirection::Input) {
        auto input = std::make_shared<PulseInput>(*this, notifier_, format);
        result = input->connect(name);
        stream = std::move(input);
    } else {
        auto output = std::make_shared<PulseOutput>(*this, notifier_, format);
        result = output->connect(name);
        stream = std::move(output);
    }
    if (result != MMSYSERR_NOERROR)
        stream.reset();
    return result;
}

} // namespace vantrel
