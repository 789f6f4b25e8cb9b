/*
 * Runs one delivery thread that hands each stream's pending notifications to its client callback.
 * The producers record work in the stream's pending_ block under mutex_ and append the stream once
 * to a ready list linked through pending_.nextReady. run takes streams from the head in that
 * order, and deliverAll sends Opened, then the Done buffers, then Closed. A stream's destructor
 * must call forget, which waits out any delivery to it and unlinks it.
 */
#include "WaveNotifier.h"

#include "WaveBackend.h"
#include "WaveStream.h"

#include <atomic>

namespace vantrel {

namespace {

// The buffer goes back to its owner: from here on the layer never touches it again. The flags
// are written atomically because device code polls WHDR_DONE from other threads.
void markDone(PWaveHdr buffer) {
    // dwFlags is a plain field shared with device code, so it is wrapped in atomic_ref; the
    // release store makes the filled buffer visible to a thread that sees WHDR_DONE with an
    // acquire load.
    std::atomic_ref<std::uint32_t> flags(buffer->wh.dwFlags);
    flags.store((flags.load(std::memory_order_relaxed) & ~WHDR_INQUEUE) | WHDR_DONE,
                std::memory_order_release);
}

// A null callback just drops the message; the buffer has already been marked done by then.
void call(const WaveStream& stream, WaveMessage message, PWaveHdr buffer) {
    const WaveClient& client = stream.client();
    if (client.callback != nullptr)
        client.callback(stream.handle(), message, client.user, buffer);
}

} // namespace

WaveNotifier::WaveNotifier() : thread_([this] { run(); }) {}

WaveNotifier::~WaveNotifier() {
    shutdown();
}

void WaveNotifier::opened(WaveStream& stream) {
    std::lock_guard lock(mutex_);
    stream.pending_.opened = true;
    markReady(stream);
}

void WaveNotifier::bufferDone(WaveStream& stream, PWaveHdr buffer) {
    std::lock_guard lock(mutex_);
    stream.pending_.done.push(buffer);
    markReady(stream);
}

void WaveNotifier::buffersDone(WaveStream& stream, WaveBufferList& buffers) {
    if (buffers.empty())
        return;
    std::lock_guard lock(mutex_);
    stream.pending_.done.splice(buffers);
    markReady(stream);
}

// The notifier takes ownership: the closing pointer keeps the stream alive until Closed has been
// delivered or shutdown releases it.
void WaveNotifier::closed(std::shared_ptr<WaveStream> stream) {
    std::lock_guard lock(mutex_);
    WaveStream& target = *stream;
    target.pending_.closing = std::move(stream);
    markReady(target);
}

void WaveNotifier::forget(WaveStream& stream) {
    std::unique_lock lock(mutex_);
    // Waits while the delivery thread is inside deliverAll for this stream, so no callback runs on
    // a destroyed stream.
    deliveryEnded_.wait(lock, [&] { return delivering_ != &stream; });
    // Walks to the link that points at the stream, keeping the previous node so readyTail_ can
    // step back when the stream was last.
    WaveStream** link = &readyHead_;
    WaveStream* previous = nullptr;
    while (*link != nullptr && *link != &stream) {
        previous = *link;
        link = &previous->pending_.nextReady;
    }
    if (*link == &stream) {
        *link = stream.pending_.nextReady;
        if (readyTail_ == &stream)
            readyTail_ = previous;
    }
    stream.pending_ = {};
}

void WaveNotifier::shutdown() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Closed streams wait here for their last notification; without delivery they are released.
    std::unique_lock lock(mutex_);
    while (readyHead_ != nullptr) {
        WaveStream* stream = readyHead_;
        readyHead_ = stream->pending_.nextReady;
        stream->pending_.nextReady = nullptr;
        stream->pending_.ready = false;
        std::shared_ptr<WaveStream> closing = std::move(stream->pending_.closing);
        lock.unlock();
        // Released outside mutex_ because destroying the stream calls forget, which locks it.
        closing.reset();
        lock.lock();
    }
    readyTail_ = nullptr;
}

// Caller holds mutex_. A stream already listed is not appended again, so it appears at most once.
void WaveNotifier::markReady(WaveStream& stream) {
    if (stream.pending_.ready)
        return;
    stream.pending_.ready = true;
    stream.pending_.nextReady = nullptr;
    if (readyTail_ == nullptr)
        readyHead_ = &stream;
    else
        readyTail_->pending_.nextReady = &stream;
    readyTail_ = &stream;
    wake_.notify_one();
}

void WaveNotifier::run() {
    SetCurrentThreadPriority(WaveLayerThreadPriority);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || readyHead_ != nullptr; });
        // quit_ wins over pending work; streams still listed are left for shutdown.
        if (quit_)
            return;
        WaveStream* stream = readyHead_;
        readyHead_ = stream->pending_.nextReady;
        if (readyHead_ == nullptr)
            readyTail_ = nullptr;
        stream->pending_.nextReady = nullptr;
        delivering_ = stream;
        deliverAll(*stream, lock);
        delivering_ = nullptr;
        deliveryEnded_.notify_all();
    }
}

// Delivers everything pending for `stream` in order; `lock` is released around each callback.
// The stream stays marked ready meanwhile, so notifications queued during a callback are
// delivered by this loop and not listed a second time.
void WaveNotifier::deliverAll(WaveStream& stream, std::unique_lock<std::mutex>& lock) {
    WavePendingNotifications& pending = stream.pending_;
    for (;;) {
        if (pending.opened) {
            pending.opened = false;
            lock.unlock();
            call(stream, WaveMessage::Opened, nullptr);
            lock.lock();
        } else if (PWaveHdr buffer = pending.done.pop()) {
            lock.unlock();
            markDone(buffer);
            call(stream, WaveMessage::Done, buffer);
            lock.lock();
        } else if (pending.closing) {
            std::shared_ptr<WaveStream> closing = std::move(pending.closing);
            pending.ready = false;
            // Cleared before unlocking because releasing closing may destroy the stream, and its
            // forget would otherwise wait on this very delivery forever.
            delivering_ = nullptr;
            lock.unlock();
            call(stream, WaveMessage::Closed, nullptr);
            closing.reset(); // may destroy the stream, which calls forget()
            lock.lock();
            return;
        } else {
            pending.ready = false;
            return;
        }
    }
}

} // namespace vantrel
