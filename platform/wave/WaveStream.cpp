/*
 * Holds the state of one open wave device, worked on both by the caller's functions and by a
 * backend thread. WaveStream keeps the format, the FIFO of buffers the layer holds and the closed
 * and lost flags, with the queue and flags under mutex_. It returns buffers through the
 * WaveNotifier, whose thread marks them done. WaveInputStream copies frames the backend passes to
 * record into the head buffer; WaveOutputStream lets the backend pull frames with play. Backend
 * hooks such as deviceStarted or deviceStopped run after mutex_ is released.
 */
#include "WaveStream.h"

#include "WaveNotifier.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vantrel {

namespace {

constexpr int MaxChannels = 8;
constexpr std::uint32_t MinRate = 8000;   // Hz
constexpr std::uint32_t MaxRate = 100000; // Hz

std::uint32_t loadFlags(TMMBufferHeader& buffer) {
    // Atomic because the delivery thread writes WHDR_DONE while device code may look.
    return std::atomic_ref<std::uint32_t>(buffer.wh.dwFlags).load(std::memory_order_acquire);
}

} // namespace

// The fields must agree: 44100 Hz stereo 16-bit needs nBlockAlign 2*16/8 = 4 and nAvgBytesPerSec
// 44100*4 = 176400.
bool isSupportedWaveFormat(const TWaveFormatEx& format) {
    const int bits = format.wBitsPerSample;
    const int channels = format.nChannels;
    return format.wFormatTag == WAVE_FORMAT_PCM && (bits == 8 || bits == 16) && channels >= 1 &&
           channels <= MaxChannels && format.nSamplesPerSec >= MinRate &&
           format.nSamplesPerSec <= MaxRate && format.nBlockAlign == channels * bits / 8 &&
           format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

// 8-bit samples are unsigned, with silence at 0x80; 16-bit samples are signed, with silence at 0.
unsigned char silenceByte(const TWaveFormatEx& format) {
    return format.wBitsPerSample == 8 ? 0x80 : 0x00;
}

// ---------------------------------------------------------------------------------------------
// WaveStream

WaveStream::WaveStream(WaveNotifier& notifier, const TWaveFormatEx& format)
    : frameBytes_(format.nBlockAlign), notifier_(notifier), format_(format) {
    format_.cbSize = 0;
}

WaveStream::~WaveStream() {
    // Drops pending notifications and waits out a delivery to this stream, so the notifier keeps
    // no pointer to it.
    notifier_.forget(*this);
}

void WaveStream::bind(WaveHandle handle, TMMDeviceId device, const WaveClient& client) {
    // These are set before Opened is queued because the delivery thread may call back at once and
    // reads them.
    handle_ = handle;
    device_ = device;
    client_ = client;
    notifier_.opened(*this);
}

// Every caller holds mutex_. Closed is checked first, so a lost device that was closed reports an
// invalid handle.
MMResult WaveStream::usable() const {
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if (lost_)
        return MMSYSERR_NODRIVER;
    return MMSYSERR_NOERROR;
}

MMResult WaveStream::prepare(PWaveHdr buffer) {
    if (buffer == nullptr || buffer->wh.lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if ((loadFlags(*buffer) & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    buffer->wh.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMResult WaveStream::unprepare(PWaveHdr buffer) {
    if (buffer == nullptr)
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex_);
    if (closed_)
        return MMSYSERR_INVALHANDLE;
    if ((loadFlags(*buffer) & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    buffer->wh.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMResult WaveStream::position(WavePosition& position) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
    }
    // positionFrames takes mutex_ itself, which is why the lock above ends first; 1000 frames at
    // nBlockAlign 4 give 4000 bytes.
    position.samples = positionFrames();
    position.bytes = position.samples * static_cast<std::int64_t>(frameBytes_);
    return MMSYSERR_NOERROR;
}

MMResult WaveStream::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        if (!queue_.empty())
            return WAVERR_STILLPLAYING;
        closed_ = true;
    }
    deviceClosing();
    return MMSYSERR_NOERROR;
}

std::uint32_t WaveStream::queuedBufferBytes() {
    std::lock_guard lock(mutex_);
    return queue_.empty() ? 0 : queue_.front()->wh.dwBufferLength;
}

void WaveStream::deviceLost() {
    std::lock_guard lock(mutex_);
    // From here on usable reports MMSYSERR_NODRIVER, so new buffers are refused and record and
    // play do nothing; the queued buffers go back at once.
    lost_ = true;
    giveBackAll();
}

MMResult WaveStream::acceptBuffer(PWaveHdr buffer) {
    if (MMResult result = usable(); result != MMSYSERR_NOERROR)
        return result;
    // Caller holds mutex_. A WHDR_DONE left from an earlier round is cleared as WHDR_INQUEUE is
    // set.
    const std::uint32_t flags = loadFlags(*buffer);
    if ((flags & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    if ((flags & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    buffer->wh.dwFlags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
    return MMSYSERR_NOERROR;
}

void WaveStream::giveBack(PWaveHdr buffer) {
    // Called with mutex_ held, so the stream's mutex_ is always taken before the notifier's.
    notifier_.bufferDone(*this, buffer);
}

void WaveStream::giveBackAll() {
    notifier_.buffersDone(*this, queue_);
}

// ---------------------------------------------------------------------------------------------
// WaveInputStream

MMResult WaveInputStream::addBuffer(PWaveHdr buffer) {
    // A buffer shorter than one frame could never take data.
    if (buffer == nullptr || buffer->wh.lpData == nullptr ||
        buffer->wh.dwBufferLength < frameBytes_)
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex_);
    if (MMResult result = acceptBuffer(buffer); result != MMSYSERR_NOERROR)
        return result;
    buffer->wh.dwBytesRecorded = 0;
    queue_.push(buffer);
    return MMSYSERR_NOERROR;
}

MMResult WaveInputStream::start() {
    {
        std::lock_guard lock(mutex_);
        if (MMResult result = usable(); result != MMSYSERR_NOERROR)
            return result;
        if (started_)
            return MMSYSERR_NOERROR;
        started_ = true;
    }
    // Runs without mutex_; on failure started_ is undone so that a later start tries again.
    const MMResult result = deviceStarted();
    if (result != MMSYSERR_NOERROR) {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    return result;
}

MMResult WaveInputStream::stop() {
    {
        std::lock_guard lock(mutex_);
        if (closed())
            return MMSYSERR_INVALHANDLE;
    }
    // The backend is stopped first. Then a partly filled head buffer goes back, and empty buffers
    // wait for the next start.
    deviceStopped();
    std::lock_guard lock(mutex_);
    started_ = false;
    if (!queue_.empty() && queue_.front()->wh.dwBytesRecorded > 0)
        giveBack(queue_.pop());
    return MMSYSERR_NOERROR;
}

MMResult WaveInputStream::reset() {
    {
        std::lock_guard lock(mutex_);
        if (closed())
            return MMSYSERR_INVALHANDLE;
    }
    deviceStopped();
    std::lock_guard lock(mutex_);
    started_ = false;
    framesRecorded_ = 0;
    giveBackAll();
    return MMSYSERR_NOERROR;
}

// The backend passes `frames` frames, or silence when data is null. Frames beyond the room of the
// queued buffers are dropped and do not advance the position.
std::size_t WaveInputStream::record(const char* data, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!started_ || usable() != MMSYSERR_NOERROR)
        return 0;
    std::size_t stored = 0;
    while (stored < frames && !queue_.empty()) {
        TWaveHdr& buffer = queue_.front()->wh;
        // Room is counted in whole frames: a 4102-byte buffer holding 4000 bytes at 4 bytes a
        // frame has 25 frames of room, and after they are stored the 2 bytes left are less than a
        // frame, so it goes back with dwBytesRecorded 4100.
        const std::size_t room = (buffer.dwBufferLength - buffer.dwBytesRecorded) / frameBytes_;
        const std::size_t count = std::min(room, frames - stored);
        char* target = buffer.lpData + buffer.dwBytesRecorded;
        const std::size_t bytes = count * frameBytes_;
        if (data != nullptr)
            std::memcpy(target, data + stored * frameBytes_, bytes);
        else
            std::memset(target, silenceByte(format()), bytes);
        buffer.dwBytesRecorded += static_cast<std::uint32_t>(bytes);
        stored += count;
        if (buffer.dwBufferLength - buffer.dwBytesRecorded < frameBytes_)
            giveBack(queue_.pop());
    }
    framesRecorded_ += static_cast<std::int64_t>(stored);
    return stored;
}

bool WaveInputStream::recording() {
    std::lock_guard lock(mutex_);
    return started_ && usable() == MMSYSERR_NOERROR;
}

std::int64_t WaveInputStream::positionFrames() {
    std::lock_guard lock(mutex_);
    return framesRecorded_;
}

// ---------------------------------------------------------------------------------------------
// WaveOutputStream

WaveOutputStream::WaveOutputStream(WaveNotifier& notifier, const TWaveFormatEx& format,
                                   BufferReturn bufferReturn)
    : WaveStream(notifier, format), bufferReturn_(bufferReturn) {}

MMResult WaveOutputStream::write(PWaveHdr buffer) {
    if (buffer == nullptr || buffer->wh.lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    {
        std::lock_guard lock(mutex_);
        if (MMResult result = acceptBuffer(buffer); result != MMSYSERR_NOERROR)
            return result;
        queue_.push(buffer);
        // The stream goes on, so the buffer held back for the end comes back now, still in order.
        if (lastHeld_)
            giveBackHead();
    }
    bufferQueued();
    return MMSYSERR_NOERROR;
}

MMResult WaveOutputStream::pause() {
    return setPaused(true);
}

MMResult WaveOutputStream::restart() {
    return setPaused(false);
}

MMResult WaveOutputStream::setPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        if (MMResult result = usable(); result != MMSYSERR_NOERROR)
            return result;
        paused_ = paused;
    }
    return paused ? devicePaused() : deviceRestarted();
}

MMResult WaveOutputStream::reset() {
    {
        std::lock_guard lock(mutex_);
        if (closed())
            return MMSYSERR_INVALHANDLE;
        // paused_ is left alone, so a paused stream stays paused.
        giveBackAll();
        headOffset_ = 0;
        lastHeld_ = false;
        framesConsumed_ = 0;
    }
    deviceReset();
    return MMSYSERR_NOERROR;
}

// The backend takes up to `frames` frames; with a null destination they are skipped but still
// counted. The result is 0 while paused or unusable, and fewer than asked when the queue runs out.
std::size_t WaveOutputStream::play(char* destination, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (paused_ || usable() != MMSYSERR_NOERROR)
        return 0;
    std::size_t taken = 0;
    while (taken < frames && !queue_.empty() && !lastHeld_) {
        const TWaveHdr& buffer = queue_.front()->wh;
        // headOffset_ is the byte offset reached in the head buffer: a 1002-byte buffer at 4 bytes
        // a frame yields 250 frames, and the 2 bytes left then end it.
        const std::size_t left = (buffer.dwBufferLength - headOffset_) / frameBytes_;
        const std::size_t count = std::min(left, frames - taken);
        const std::size_t bytes = count * frameBytes_;
        if (destination != nullptr)
            std::memcpy(destination + taken * frameBytes_, buffer.lpData + headOffset_, bytes);
        headOffset_ += static_cast<std::uint32_t>(bytes);
        taken += count;
        if (buffer.dwBufferLength - headOffset_ < frameBytes_) {
            // With LastWhenDrained the only queued buffer is kept once played, and this loop
            // stops. Its Done then waits for drained, a new write or a reset.
            if (bufferReturn_ == BufferReturn::LastWhenDrained && queue_.front() == queue_.back())
                lastHeld_ = true;
            else
                giveBackHead();
        }
    }
    framesConsumed_ += static_cast<std::int64_t>(taken);
    return taken;
}

bool WaveOutputStream::awaitingDrain() {
    std::lock_guard lock(mutex_);
    // True while a held last buffer waits for the backend to finish playing it out.
    return lastHeld_ && !paused_ && usable() == MMSYSERR_NOERROR;
}

void WaveOutputStream::drained() {
    std::lock_guard lock(mutex_);
    if (lastHeld_)
        giveBackHead();
}

void WaveOutputStream::giveBackHead() {
    // Caller holds mutex_; the offset starts again at 0 for the next buffer.
    headOffset_ = 0;
    lastHeld_ = false;
    giveBack(queue_.pop());
}

std::int64_t WaveOutputStream::positionFrames() {
    return framesConsumed();
}

std::int64_t WaveOutputStream::framesConsumed() {
    std::lock_guard lock(mutex_);
    return framesConsumed_;
}

} // namespace vantrel
