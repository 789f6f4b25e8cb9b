/*
 * Paces the virtual devices. One backend thread wakes each step, moves virtual time forward and
 * has every open stream process the frames due since its last step, outputs before inputs. The
 * four stream classes differ only in process: the cable's ends write into and read from the shared
 * one-second ring of VirtualCableLine, the null output keeps nothing, and the test-signal input
 * records generated tones. Streams join the backend's lists on open and leave them through
 * deviceClosing, all under the one mutex that the thread also holds while it advances them.
 */
#include "VirtualBackend.h"

#include "TestSignal.h"
#include "VirtualClock.h"
#include "WaveStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vantrel {

namespace {

// Virtual time between two steps: a sound server's period, which is as often as a real device
// hands buffers back. Shorter steps only cost wake-ups; but buffers shorter than a step would come
// and go in bursts, late by up to a step, so the step shortens to half the shortest buffer queued,
// down to a millisecond (the low-latency mode's buffers are 2.7 ms).
constexpr std::int64_t TickMicroseconds = 20000;
constexpr std::int64_t ShortestTickMicroseconds = 1000;
// Longest virtual time moved in one step after a stall; well inside the cable's ring.
constexpr std::int64_t MaxStepMicroseconds = 100000;
// This is a floor on the real wait, so a fast virtual clock, which divides the step, cannot make
// the thread spin.
constexpr auto MinRealTick = std::chrono::microseconds(200);
constexpr std::uint32_t VirtualDriverVersion = 0x0100; // 1.0
constexpr std::uint16_t VirtualChannels = 2;
// These are the frames the test-signal input renders per pass, which sets the size of its scratch
// buffer.
constexpr std::size_t SignalChunkFrames = 1024;

// Truncates toward zero: 20000 us at 48000 Hz gives frame 960, and 20833 us gives frame 999. Frame
// numbers come from absolute time, so rounding never adds up from step to step.
std::int64_t frameAt(std::int64_t microseconds, std::uint32_t rate) {
    return microseconds * rate / 1'000'000;
}

// Compares only the fields that decide the sample layout the cable copies byte for byte.
bool sameFormat(const TWaveFormatEx& a, const TWaveFormatEx& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

// ---------------------------------------------------------------------------------------------
// The four kinds of virtual stream

class CableOutput final : public WaveOutputStream, public VirtualStream {
public:
    CableOutput(VirtualBackend& backend, WaveNotifier& notifier, const TWaveFormatEx& format,
                std::int64_t now)
        : WaveOutputStream(notifier, format), VirtualStream(*this, format, now), backend_(backend) {
    }

private:
    // Frames go straight into the ring at their own frame numbers, where the input end reads them
    // later in the same step.
    void process(std::int64_t firstFrame, std::size_t frames) override {
        backend_.cable().play(*this, firstFrame, frames);
    }
    void deviceClosing() override { backend_.detach(*this, WaveDirection::Output, true); }

    VirtualBackend& backend_;
};

class NullOutput final : public WaveOutputStream, public VirtualStream {
public:
    NullOutput(VirtualBackend& backend, WaveNotifier& notifier, const TWaveFormatEx& format,
               std::int64_t now)
        : WaveOutputStream(notifier, format), VirtualStream(*this, format, now), backend_(backend) {
    }

private:
    // The frame number is not needed: play gets a null destination, and this class stores no
    // frames.
    void process(std::int64_t, std::size_t frames) override { play(nullptr, frames); }
    void deviceClosing() override { backend_.detach(*this, WaveDirection::Output, false); }

    VirtualBackend& backend_;
};

class CableInput final : public WaveInputStream, public VirtualStream {
public:
    CableInput(VirtualBackend& backend, WaveNotifier& notifier, const TWaveFormatEx& format,
               std::int64_t now)
        : WaveInputStream(notifier, format), VirtualStream(*this, format, now), backend_(backend) {}

private:
    void process(std::int64_t firstFrame, std::size_t frames) override {
        backend_.cable().record(*this, firstFrame, frames);
    }
    void deviceClosing() override { backend_.detach(*this, WaveDirection::Input, true); }

    VirtualBackend& backend_;
};

class TestSignalInput final : public WaveInputStream, public VirtualStream {
public:
    TestSignalInput(VirtualBackend& backend, WaveNotifier& notifier, const TWaveFormatEx& format,
                    std::int64_t now)
        : WaveInputStream(notifier, format), VirtualStream(*this, format, now), backend_(backend),
          signal_(format), chunk_(SignalChunkFrames * format.nBlockAlign) {}

private:
    // The signal runs on while nothing records, as a generator would.
    void process(std::int64_t, std::size_t frames) override {
        // Skipping still moves the signal's phase on, so recording that starts later picks up
        // where a running generator would be.
        if (!recording()) {
            signal_.skip(frames);
            return;
        }
        // Renders in chunks that fit chunk_: 2500 frames go as 1024, 1024 and then 452.
        while (frames > 0) {
            const std::size_t count = std::min(frames, SignalChunkFrames);
            signal_.render(chunk_.data(), count);
            record(chunk_.data(), count);
            frames -= count;
        }
    }
    void deviceClosing() override { backend_.detach(*this, WaveDirection::Input, false); }

    VirtualBackend& backend_;
    TestSignal signal_;
    std::vector<char> chunk_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// VirtualStream

VirtualStream::VirtualStream(WaveStream& stream, const TWaveFormatEx& format,
                             std::int64_t startMicroseconds)
    : stream_(stream), rate_(format.nSamplesPerSec), frameBytes_(format.nBlockAlign),
      nextFrame_(frameAt(startMicroseconds, rate_)) {}

// Converts to whole frames first and then to time: 4096 bytes of 4-byte frames at 48000 Hz is 1024
// frames, or 21333 us.
std::int64_t VirtualStream::bufferMicroseconds() {
    const std::uint32_t bytes = stream_.queuedBufferBytes();
    return std::int64_t{bytes / frameBytes_} * 1'000'000 / rate_;
}

void VirtualStream::advanceTo(std::int64_t microseconds) {
    const std::int64_t target = frameAt(microseconds, rate_);
    // A time that adds no new whole frame does nothing, so process never receives zero frames.
    if (target <= nextFrame_)
        return;
    process(nextFrame_, static_cast<std::size_t>(target - nextFrame_));
    nextFrame_ = target;
}

// ---------------------------------------------------------------------------------------------
// VirtualCableLine

MMResult VirtualCableLine::check(const TWaveFormatEx& format) const {
    // The first end to open fixes the format; while neither end is open, any supported format
    // passes.
    if ((inputOpen_ || outputOpen_) && !sameFormat(format, format_))
        return WAVERR_FORMATMISMATCH;
    return MMSYSERR_NOERROR;
}

bool VirtualCableLine::endOpen(WaveDirection direction) const {
    return direction == WaveDirection::Input ? inputOpen_ : outputOpen_;
}

void VirtualCableLine::attach(WaveDirection direction, const TWaveFormatEx& format,
                              std::int64_t firstFrame) {
    // Only the first end to open sizes the ring (one second at its rate) and fills it with
    // silence; the second end shares that ring unchanged.
    if (!inputOpen_ && !outputOpen_) {
        format_ = format;
        ringFrames_ = format.nSamplesPerSec; // one second
        ring_.assign(ringFrames_ * format.nBlockAlign, static_cast<char>(silenceByte(format)));
    }
    if (direction == WaveDirection::Input) {
        inputOpen_ = true;
    } else {
        outputOpen_ = true;
        // This output never wrote the frames before this one, so record treats them as silence.
        outputFirstFrame_ = firstFrame;
    }
}

void VirtualCableLine::detach(WaveDirection direction) {
    (direction == WaveDirection::Input ? inputOpen_ : outputOpen_) = false;
    // The ring is freed only when both ends are closed, so the next first open starts with a fresh
    // ring.
    if (!inputOpen_ && !outputOpen_) {
        ring_.clear();
        ring_.shrink_to_fit();
    }
}

template <typename Visit>
void VirtualCableLine::forEachPart(std::int64_t firstFrame, std::size_t frames, Visit&& visit) {
    const std::size_t frameBytes = format_.nBlockAlign;
    // Frame numbers map onto the ring by their remainder. With 48000 ring frames, 1000 frames from
    // frame 47500 are visited as 500 at 47500, then 500 at 0.
    auto position = static_cast<std::size_t>(firstFrame % static_cast<std::int64_t>(ringFrames_));
    while (frames > 0) {
        const std::size_t count = std::min(frames, ringFrames_ - position);
        visit(ring_.data() + position * frameBytes, count);
        frames -= count;
        position = 0;
    }
}

void VirtualCableLine::play(WaveOutputStream& output, std::int64_t firstFrame, std::size_t frames) {
    const std::size_t frameBytes = format_.nBlockAlign;
    forEachPart(firstFrame, frames, [&](char* part, std::size_t count) {
        // Frames the output had no buffer data for are overwritten with silence, so the input
        // never reads what an earlier second left in the ring.
        const std::size_t played = output.play(part, count);
        std::memset(part + played * frameBytes, silenceByte(format_),
                    (count - played) * frameBytes);
    });
}

void VirtualCableLine::record(WaveInputStream& input, std::int64_t firstFrame, std::size_t frames) {
    // Frames before the output's first written frame are silent. If the output starts at frame
    // 1000 and the input reads 256 frames from 900, it records 100 silent frames and then 156 from
    // the ring. With no output open, every frame is silent.
    std::size_t silent = frames;
    if (outputOpen_)
        silent = static_cast<std::size_t>(std::clamp<std::int64_t>(
            outputFirstFrame_ - firstFrame, 0, static_cast<std::int64_t>(frames)));
    if (silent > 0)
        input.record(nullptr, silent);
    forEachPart(firstFrame + static_cast<std::int64_t>(silent), frames - silent,
                [&](const char* part, std::size_t count) { input.record(part, count); });
}

// ---------------------------------------------------------------------------------------------
// VirtualBackend

VirtualBackend::VirtualBackend(WaveNotifier& notifier)
    : notifier_(notifier), thread_([this] { run(); }) {
    // Made now so that it outlives the backend's thread.
    VirtualClock::instance();
}

VirtualBackend::~VirtualBackend() {
    {
        std::lock_guard lock(mutex_);
        // quit_ is set under the lock, so the thread cannot miss it between its check and its
        // wait.
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::vector<WaveDeviceInfo> VirtualBackend::devices(WaveDirection direction) const {
    // The list order matches the device indexes: the cable is at 0, and the test signal or the
    // null output is at 1.
    if (direction == WaveDirection::Input)
        return {{"Virtual Cable", VirtualChannels, "virtual:cable"},
                {"Test Signal", VirtualChannels, "virtual:test-signal"}};
    return {{"Virtual Cable", VirtualChannels, "virtual:cable"},
            {"Null Output", VirtualChannels, "virtual:null-output"}};
}

WaveDeviceInfo VirtualBackend::defaultDevice(WaveDirection direction) const {
    return devices(direction)[static_cast<std::size_t>(resolve(direction, DefaultDevice))];
}

std::uint32_t VirtualBackend::driverVersion() const {
    return VirtualDriverVersion;
}

// The default input is the cable and the default output the null output, so that a program
// using both defaults does not hear itself.
int VirtualBackend::resolve(WaveDirection direction, int device) {
    if (device != DefaultDevice)
        return device;
    return direction == WaveDirection::Input ? CableDevice : NullOutputDevice;
}

MMResult VirtualBackend::checkLocked(WaveDirection direction, int device,
                                     const TWaveFormatEx& format) const {
    // The format is checked first, so an unsupported format gives WAVERR_BADFORMAT even where the
    // cable would report a mismatch.
    if (!isSupportedWaveFormat(format))
        return WAVERR_BADFORMAT;
    if (resolve(direction, device) == CableDevice)
        return cable_.check(format);
    return MMSYSERR_NOERROR;
}

MMResult VirtualBackend::query(WaveDirection direction, int device, const TWaveFormatEx& format) {
    std::lock_guard lock(mutex_);
    return checkLocked(direction, device, format);
}

MMResult VirtualBackend::open(WaveDirection direction, int device, const TWaveFormatEx& format,
                              std::shared_ptr<WaveStream>& stream) {
    // resolve reads no shared state, so it can run before the lock.
    device = resolve(direction, device);
    std::lock_guard lock(mutex_);
    if (MMResult result = checkLocked(direction, device, format); result != MMSYSERR_NOERROR)
        return result;
    const bool cableEnd = device == CableDevice;
    // Each cable end can be open once; the test signal and the null output can be opened any
    // number of times.
    if (cableEnd && cable_.endOpen(direction))
        return MMSYSERR_ALLOCATED;
    const std::int64_t now = VirtualClock::instance().now();
    stream = create(direction, device, format, now);
    auto* moved = dynamic_cast<VirtualStream*>(stream.get());
    // With no stream open, the thread has not advanced virtual time, so it restarts from now
    // instead of catching up on the idle stretch.
    if (inputs_.empty() && outputs_.empty())
        advancedTo_ = now;
    (direction == WaveDirection::Input ? inputs_ : outputs_).push_back(moved);
    // The cable takes the output end's first frame from the stream's own frame numbering.
    if (cableEnd)
        cable_.attach(direction, format, moved->nextFrame());
    // Wakes the thread from its idle wait, or cuts short a timed wait so the new stream's buffers
    // can shape the next step.
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

std::shared_ptr<WaveStream> VirtualBackend::create(WaveDirection direction, int device,
                                                   const TWaveFormatEx& format, std::int64_t now) {
    if (direction == WaveDirection::Input) {
        if (device == CableDevice)
            return std::make_shared<CableInput>(*this, notifier_, format, now);
        return std::make_shared<TestSignalInput>(*this, notifier_, format, now);
    }
    if (device == CableDevice)
        return std::make_shared<CableOutput>(*this, notifier_, format, now);
    return std::make_shared<NullOutput>(*this, notifier_, format, now);
}

void VirtualBackend::detach(VirtualStream& stream, WaveDirection direction, bool cableEnd) {
    std::lock_guard lock(mutex_);
    // Once the stream is removed under the lock, the thread cannot call its process again.
    std::erase(direction == WaveDirection::Input ? inputs_ : outputs_, &stream);
    if (cableEnd)
        cable_.detach(direction);
}

void VirtualBackend::run() {
    SetCurrentThreadPriority(WaveLayerThreadPriority);
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (inputs_.empty() && outputs_.empty()) {
            // The loop re-checks its conditions after every wake, so a spurious wake costs only
            // one check.
            wake_.wait(lock);
            continue;
        }
        advanceAll(VirtualClock::instance().now());
        // Dividing the virtual step by the clock's speed gives the real wait: 20000 us at speed 2
        // waits 10000 us.
        const auto tick = std::chrono::microseconds(
            static_cast<std::int64_t>(stepMicroseconds() / VirtualClock::instance().speed()));
        // wait_for releases the mutex, so open and detach can run between steps.
        wake_.wait_for(lock, std::max<std::chrono::microseconds>(tick, MinRealTick));
    }
}

// Outputs move before inputs in every step, so the cable's input finds what its output played
// at the same frames.
// With the lock held.
std::int64_t VirtualBackend::stepMicroseconds() const {
    // The step is half the shortest queued buffer when that is below 20 ms: a 2700 us buffer gives
    // 1350 us, and 1000 us is the floor.
    std::int64_t step = TickMicroseconds;
    for (const std::vector<VirtualStream*>* streams : {&outputs_, &inputs_})
        for (VirtualStream* stream : *streams)
            if (const std::int64_t buffer = stream->bufferMicroseconds(); buffer > 0)
                step = std::min(step, buffer / 2);
    return std::max(step, ShortestTickMicroseconds);
}

void VirtualBackend::advanceAll(std::int64_t now) {
    while (advancedTo_ < now) {
        // A stall is caught up in steps of at most 100 ms: being 350 ms behind gives steps of 100,
        // 100, 100 and 50, each with outputs before inputs.
        advancedTo_ = std::min(now, advancedTo_ + MaxStepMicroseconds);
        for (VirtualStream* stream : outputs_)
            stream->advanceTo(advancedTo_);
        for (VirtualStream* stream : inputs_)
            stream->advanceTo(advancedTo_);
    }
}

} // namespace vantrel
