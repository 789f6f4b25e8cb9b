/*
 * Records audio from a wave-in device and passes each filled buffer down the sound component
 * chain. The channel, bit length and rate setters rebuild a PCM format, which closes the device;
 * the record limit in bytes comes from the maximum record time and the time format. Open checks
 * the format, opens the handle, waits for the open notification, then allocates and prepares the
 * buffers. Start clears the run state, starts a new epoch and queues every buffer. Done
 * notifications go from bufferDone to handleDone on the worker or window thread, and the stop and
 * close paths share the same counters and flags under mutex_.
 */
#include "MMWavIn.h"

#include <algorithm>
#include <limits>

namespace vantrel {

namespace {

constexpr std::int32_t maxChannels = 8;
constexpr std::int32_t minSampleRate = 8000;
constexpr std::int32_t maxSampleRate = 100000;
// Means no limit. recomputeRecordLimit caps every derived limit at this value, so the int32 cast
// in SetTimeFormat always fits.
constexpr std::int64_t noRecordLimit = std::numeric_limits<std::int32_t>::max();
// Polls for the device's open and close notifications and for the buffers of a stop.
constexpr int notificationTries = 100;
constexpr std::uint32_t notificationStepMs = 10;

// The standard-format bit the capabilities must list for `format`, or 0 when the format query
// alone decides (other channel counts or sample sizes, rates outside 8000 to 48000 Hz).
std::uint32_t standardFormatBit(const TWaveFormatEx& format) {
    const std::uint32_t rate = format.nSamplesPerSec;
    if (rate < 8000 || rate > 48000 || format.nChannels > 2 ||
        (format.wBitsPerSample != 8 && format.wBitsPerSample != 16))
        return 0;
    // Worked case: 44100 Hz stereo 16-bit gives shift 8 and index 1+2=3, so bit 1<<11. 22050 Hz
    // mono 8-bit gives shift 4 and index 0, so bit 1<<4.
    const int rateClassShift = rate <= 11025 ? 0 : rate <= 22050 ? 4 : 8;
    const int index = (format.nChannels == 2 ? 1 : 0) + (format.wBitsPerSample == 16 ? 2 : 0);
    return 1u << (rateClassShift + index);
}

// True when the device wrote at least one byte into the buffer.
bool holdsData(PWaveHdr buffer) {
    return buffer->wh.dwBytesRecorded > 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and properties

TMMCustomWaveIn::TMMCustomWaveIn(const WaveInFunctions& functions) : TMMWaveDevice(functions) {
    publishLinks(false, true);
    // Starts with no limit until a format and a record time are known.
    recordLimit_ = noRecordLimit;
    SetDeviceID(0);
    // Gives the component a format built from the default channel, bit and rate fields.
    rebuildFormat();
}

TMMCustomWaveIn::~TMMCustomWaveIn() {
    closeForGood();
}

void TMMCustomWaveIn::SetMode(TMMMode mode) {
    // Any other mode leaves the channel count unchanged.
    if (mode == mMono)
        SetChannels(1);
    else if (mode == mStereo)
        SetChannels(2);
}

TMMMode TMMCustomWaveIn::GetMode() const {
    // Every count other than 1 or 2 reports mMultiChannel.
    return channels_ == 1 ? mMono : channels_ == 2 ? mStereo : mMultiChannel;
}

void TMMCustomWaveIn::SetChannels(std::int32_t channels) {
    checkClosed();
    // Out-of-range counts are clamped, not refused: 0 becomes 1 and 12 becomes 8.
    channels_ = std::clamp(channels, 1, maxChannels);
    rebuildFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits bits) {
    checkClosed();
    bitLength_ = bits;
    rebuildFormat();
}

void TMMCustomWaveIn::SetSampleRate(std::int32_t rate) {
    checkClosed();
    // For example, 4000 becomes 8000 and 192000 becomes 100000.
    sampleRate_ = std::clamp(rate, minSampleRate, maxSampleRate);
    rebuildFormat();
}

void TMMCustomWaveIn::rebuildFormat() {
    TWaveFormatEx format{};
    BuildPCMFormat(format, bitsOf(bitLength_), channels_, static_cast<std::uint32_t>(sampleRate_));
    SetWaveFormat(&format);
}

void TMMCustomWaveIn::SetWaveFormat(const TWaveFormatEx* format) {
    // Every format change closes the device first.
    Close();
    if (IsValidPCMFormat(format)) {
        sampleRate_ = static_cast<std::int32_t>(format->nSamplesPerSec);
        // The bit size maps to the enum by position: 8 bits gives 0 and 16 bits gives 1.
        bitLength_ = static_cast<TMMBits>(format->wBitsPerSample / 8 - 1);
        channels_ = format->nChannels;
    }
    TMMCustomSoundComponent::SetWaveFormat(format);
    // Byte rate and block align may have changed, so the byte limit is derived again.
    recomputeRecordLimit();
}

void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats format) {
    std::lock_guard lock(mutex_);
    timeFormat_ = format;
    const TWaveFormatEx* wave = GetWaveFormat();
    // A negative record time means no limit. Without a format, or with a zero byte rate, the
    // stored time stays as it is.
    if (maxRecordTime_ < 0 || wave == nullptr || wave->nAvgBytesPerSec == 0)
        return;
    // Converts the current byte limit into the new unit, so maxRecordTime_ keeps describing the
    // same length of recording.
    const auto limit = static_cast<std::int32_t>(recordLimit_);
    maxRecordTime_ = format == tfMillisecond ? BytesToMs(*wave, limit)
                     : format == tfSample    ? BytesToSamples(*wave, limit)
                                             : limit;
}

void TMMCustomWaveIn::SetMaxRecordTime(std::int32_t time) {
    {
        std::lock_guard lock(mutex_);
        maxRecordTime_ = time;
    }
    recomputeRecordLimit();
}

void TMMCustomWaveIn::recomputeRecordLimit() {
    std::lock_guard lock(mutex_);
    const TWaveFormatEx* wave = GetWaveFormat();
    std::int64_t limit = noRecordLimit;
    // Worked case: 1500 ms at 176400 bytes/s gives 264600 bytes, and 1000 samples at block align 4
    // gives 4000 bytes. A time of 0 yields a limit of 0, which BufferReady never enforces because
    // it checks maxRecordTime_ > 0.
    if (maxRecordTime_ >= 0 && wave != nullptr && wave->nBlockAlign > 0) {
        // Widened to 64 bits so that time * nAvgBytesPerSec cannot overflow.
        const std::int64_t time = maxRecordTime_;
        if (timeFormat_ == tfMillisecond)
            limit = time * wave->nAvgBytesPerSec / 1000;
        else if (timeFormat_ == tfSample)
            limit = time * wave->nBlockAlign;
        else
            limit = time;
        limit = std::min(limit, noRecordLimit);
    }
    // Rounds down to whole blocks, and this includes the no-limit value. With block align 4,
    // 2147483647 becomes 2147483644.
    if (wave != nullptr && wave->nBlockAlign > 0)
        limit -= limit % wave->nBlockAlign;
    recordLimit_ = limit;
}

std::int64_t TMMCustomWaveIn::GetBytesRecorded() const {
    std::lock_guard lock(mutex_);
    return bytesRecorded_;
}

// ---------------------------------------------------------------------------------------------
// Notifications from the layer and the done handler

void TMMCustomWaveIn::bufferDone(PWaveHdr buffer) {
    // The epoch is taken when the device reports the buffer, so handleDone can tell a notification
    // that belongs to an earlier run. In window mode the epoch travels as the message's second
    // parameter.
    const WaveDoneMessage message{buffer, epoch_.load(std::memory_order_acquire)};
    if (callBackMode_ == cmThread)
        worker_->post(message);
    else
        window_->Post(WaveInDataMessage, reinterpret_cast<std::uintptr_t>(buffer),
                      static_cast<std::intptr_t>(message.epoch));
}

// One recorded buffer, on the thread of the callback mode.
void TMMCustomWaveIn::handleDone(const WaveDoneMessage& message) {
    if (message.epoch != epoch_.load(std::memory_order_acquire))
        return; // from an earlier run of the device
    PWaveHdr buffer = message.buffer;
    bool regular = false;
    bool pushAnyway = false;
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return;
        // A buffer is regular only while neither a stop nor a discard is under way.
        regular = !discarding_ && !stopping_;
        // The buffer a stop hands back still holds what was recorded before the stop.
        pushAnyway = !regular && !discarding_ && holdsData(buffer);
        // Counted off before any early return, so that queued_ reaches zero for the stop's drain
        // poll.
        countOffLocked();
        // An unused buffer still goes through finishHandling while a stop is pending, so that the
        // pending stop gets posted.
        if (!regular && !pushAnyway && !stopPending_)
            return;
        // handlers_ counts running handlers. finishHandling and stopSteps wait on this count.
        ++handlers_;
    }
    try {
        if (regular || pushAnyway)
            BufferReady(buffer);
        if (regular)
            addBuffer(buffer); // unless a stop has begun meanwhile
    } catch (...) {
        // The count is dropped before OnError and the rethrow, so a pending stop is still posted.
        finishHandling();
        if (OnError)
            OnError(this);
        throw;
    }
    finishHandling();
}

// The caller holds mutex_. The discard ends when the last queued buffer comes back.
void TMMCustomWaveIn::countOffLocked() {
    if (queued_ > 0)
        --queued_;
    if (queued_ == 0)
        discarding_ = false;
}

// The last handler to end posts a stop asked for meanwhile, which then completes on the main
// thread.
void TMMCustomWaveIn::finishHandling() {
    bool postStop = false;
    {
        std::lock_guard lock(mutex_);
        --handlers_;
        if (handlers_ == 0 && stopPending_ && !stopPosted_) {
            // stopPosted_ ensures the stop message is posted only once per run.
            stopPosted_ = true;
            stopping_ = true;
            postStop = true;
        }
    }
    if (postStop)
        window_->Post(WaveInStopMessage);
}

void TMMCustomWaveIn::BufferReady(PWaveHdr lpWaveHdr) {
    bool limitReached = false;
    {
        std::lock_guard lock(mutex_);
        bytesRecorded_ += lpWaveHdr->wh.dwBytesRecorded;
        // Worked case: limit 10000, 9000 bytes already recorded, a buffer of 4096. The total is
        // 13096 and the excess 3096, so the buffer is cut to 1000 bytes and the total is set to
        // 10000.
        if (maxRecordTime_ > 0 && bytesRecorded_ >= recordLimit_) {
            const std::int64_t excess = bytesRecorded_ - recordLimit_;
            lpWaveHdr->wh.dwBytesRecorded -= static_cast<std::uint32_t>(
                std::min<std::int64_t>(excess, lpWaveHdr->wh.dwBytesRecorded));
            bytesRecorded_ = recordLimit_;
            limitReached = true;
        }
    }
    // Nothing beyond the limit goes down the chain, not even an emptied buffer.
    if (holdsData(lpWaveHdr) || !limitReached)
        TMMCustomSoundComponent::BufferReady(lpWaveHdr);
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
    }
    // Reaching the limit ends the run, unless a stop is already under way.
    if (limitReached && !stopping)
        Stop();
}

// ---------------------------------------------------------------------------------------------
// Open

void TMMCustomWaveIn::Open() {
    openDevice(LoadEngineString(89));
}

void TMMCustomWaveIn::openSteps() {
    // Runs before any window or handle exists.
    checkFormatRecordable();
    createWindow();
    {
        std::lock_guard lock(mutex_);
        handle_ = 0;
        closePending_ = false;
    }
    // From here on, done notifications of earlier handles carry an older epoch and are ignored.
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    // The worker exists before the open, so that every done message has a thread to run on.
    if (callBackMode_ == cmThread)
        startWorker();
    WaveHandle handle = 0;
    call("WaveInOpen", openHandle(&handle, GetWaveFormat(), 0));
    {
        std::lock_guard lock(mutex_);
        // Published under the lock, because addBuffer reads handle_ under it.
        handle_ = handle;
    }
    TMMCustomSoundComponent::NotifyOpened();
    // Waits for the open notification to mark the device open. If it does not arrive within the
    // polls, an error is raised.
    if (!pollUntil([this] { return IsDeviceOpen(); }, notificationTries, notificationStepMs, false))
        Error("WaveInOpen:\n\r" + LoadEngineString(162));
    allocateBuffers();
    for (PWaveHdr buffer : buffers_)
        call("WaveInPrepareHeader", functions_.prepareHeader(handle, buffer));
    if (OnOpen)
        OnOpen(this);
}

// The query decides; for the common PCM formats the capabilities must list the format too.
void TMMCustomWaveIn::checkFormatRecordable() {
    const TWaveFormatEx* format = GetWaveFormat();
    // Every refusal raises this same message.
    const std::string refused = "WaveInOpen:\n\r" + LoadEngineString(87);
    if (functions_.open(nullptr, deviceId_, format, nullptr, nullptr, WAVE_FORMAT_QUERY) !=
        MMSYSERR_NOERROR)
        Error(refused);
    if (format->wFormatTag != WAVE_FORMAT_PCM)
        return;
    WaveDeviceCaps caps;
    if (functions_.getDevCaps(deviceId_, caps) != MMSYSERR_NOERROR)
        Error(refused);
    const std::uint32_t bit = standardFormatBit(*format);
    if (bit != 0 && (caps.formats & bit) == 0)
        Error(refused);
}

// Only buffers that were allocated enter the list, so that the close after a refused one finds
// no empty entries.
void TMMCustomWaveIn::allocateBuffers() {
    buffers_.reserve(static_cast<std::size_t>(numBuffers_));
    // Keeps any buffers already in the list and only tops it up to numBuffers_.
    while (buffers_.size() < static_cast<std::size_t>(numBuffers_))
        buffers_.push_back(allocateBuffer());
}

void TMMCustomWaveIn::releaseClosedBuffers() {
    for (PWaveHdr& buffer : buffers_)
        allocator_.Release(buffer);
    buffers_.clear();
}

// ---------------------------------------------------------------------------------------------
// Start, pause, restart

void TMMCustomWaveIn::Start() {
    // Start opens the device on demand.
    if (!IsDeviceOpen())
        Open();
    {
        std::lock_guard lock(mutex_);
        // Returns without action when the open did not succeed or a run is already going.
        if (!open_ || started_)
            return;
        bytesRecorded_ = 0;
        handlers_ = 0;
        queued_ = 0;
        stopPending_ = false;
        stopping_ = false;
        discarding_ = false;
        stopPosted_ = false;
    }
    // A new epoch, so that done messages left from the previous run are dropped.
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    closeOnFailure([this] { startSteps(); });
}

void TMMCustomWaveIn::startSteps() {
    // Format or record time may have changed since the last run.
    recomputeRecordLimit();
    for (PWaveHdr buffer : buffers_)
        addBuffer(buffer);
    bool paused = false;
    WaveHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        paused = paused_;
        handle = handle_;
    }
    // A start while paused queues the buffers but leaves the device stopped until Restart.
    if (!paused)
        call("WaveInStart", functions_.start(handle));
    TMMCustomSoundComponent::NotifyStarted();
    if (OnStart)
        OnStart(this);
}

// Counted before it is handed over: it may come back before the call returns. Checked and
// handed over under the lock that a stop holds for its reset, so that a buffer a done handler
// gives back is either queued before the reset, which returns it, or not at all.
void TMMCustomWaveIn::addBuffer(PWaveHdr buffer) {
    MMResult result = MMSYSERR_NOERROR;
    {
        std::lock_guard lock(mutex_);
        // Once a stop has begun, no buffer is handed back to the device.
        if (stopping_ || stopPending_)
            return;
        ++queued_;
        // Clears the done flag, so the buffer counts as out at the device until the driver marks
        // it done again.
        buffer->wh.dwFlags = (buffer->wh.dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
        result = functions_.addBuffer(handle_, buffer);
        // A refused handover is taken back, so queued_ counts only buffers the device holds.
        if (result != MMSYSERR_NOERROR)
            --queued_;
    }
    if (result != MMSYSERR_NOERROR)
        deviceError("WaveInAddBuffer", result);
}

void TMMCustomWaveIn::Pause() {
    if (!IsDeviceOpen())
        Open();
    bool started = false;
    WaveHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || paused_)
            return;
        started = started_;
        handle = handle_;
    }
    closeOnFailure([&] {
        // Before a start there is nothing to stop: only the paused flag is set.
        if (started)
            call("WaveInPause", functions_.stop(handle));
        {
            std::lock_guard lock(mutex_);
            paused_ = true;
        }
        TMMCustomSoundComponent::NotifyPaused();
        if (OnPause)
            OnPause(this);
    });
}

void TMMCustomWaveIn::Restart() {
    WaveHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        // Acts only on a run that was started and then paused.
        if (!started_ || !paused_)
            return;
        handle = handle_;
    }
    closeOnFailure([&] {
        call("WaveInRestart", functions_.start(handle));
        {
            std::lock_guard lock(mutex_);
            paused_ = false;
        }
        TMMCustomSoundComponent::NotifyRestarted();
        if (OnRestart)
            OnRestart(this);
    });
}

// ---------------------------------------------------------------------------------------------
// Stop and close

void TMMCustomWaveIn::stopSteps() {
    bool handlerRunning = false;
    {
        std::lock_guard lock(mutex_);
        // Holding the lock across the stop and the reset keeps addBuffer, which checks stopping_
        // under the same lock, from queuing a buffer between or after them.
        stopping_ = true;
        call("WaveInStop", functions_.stop(handle_));
        // discarding_ stays set until countOffLocked sees queued_ reach 0, so the buffers the
        // reset returns are counted off without being pushed.
        discarding_ = true;
        call("WaveInReset", functions_.reset(handle_));
        handlerRunning = handlers_ > 0;
    }
    // On the handler thread itself it does not wait, since that would wait on its own handler.
    if (handlerRunning && !onHandlerThread(callBackMode_, worker_.get())) {
        // A handler on the worker ends soon: the stop completes here and now.
        waitForRunningHandlers();
        std::lock_guard lock(mutex_);
        handlerRunning = handlers_ > 0;
    }
    // With a handler still running, the drain poll is skipped.
    if (!handlerRunning)
        pollUntil([this] { return GetQueuedBuffers() == 0; }, notificationTries, notificationStepMs,
                  callBackMode_ == cmWindow);
    stoppedHandler();
}

void TMMCustomWaveIn::stoppedHandler() {
    bool closeAfterwards = false;
    {
        std::lock_guard lock(mutex_);
        if (!endRunLocked())
            return;
        stopPending_ = false;
        // Forced to 0 even if the drain poll ran out.
        queued_ = 0;
        closeAfterwards = closePending_;
    }
    TMMCustomSoundComponent::NotifyStopped();
    if (OnStop && !IsDestroying())
        OnStop(this);
    // A Close asked for during the run is carried out now that it has stopped.
    if (closeAfterwards)
        Close();
}

void TMMCustomWaveIn::closeSteps(bool& notified) {
    WaveHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        handle = handle_;
    }
    // Without a handle there is nothing to close, and notified keeps the caller's value.
    if (handle != 0) {
        functions_.stop(handle);
        functions_.reset(handle);
        for (PWaveHdr buffer : buffers_) {
            // Each buffer must be back from the device before it is unprepared.
            waitForBufferBack(buffer);
            call("WaveInUnprepareHeader", functions_.unprepareHeader(handle, buffer));
        }
        call("WaveInClose", functions_.close(handle));
        // Reports whether the close notification arrived within the polls.
        notified = pollUntil([this] { return !IsDeviceOpen(); }, notificationTries,
                             notificationStepMs, false);
    }
}

// ---------------------------------------------------------------------------------------------

TMMWaveIn::TMMWaveIn() : TMMCustomWaveIn(waveInFunctions()) {}

std::string waveInDeviceName(TMMDeviceId device) {
    return waveDeviceName(waveInFunctions(), device);
}

} // namespace vantrel
