/*
 * Implements the shared threading and memory pieces: it maps framework priorities to per-thread
 * nice values or the real-time class, builds events on a mutex and condition variable, and runs
 * worker threads that start on Resume and may delete themselves. It also keeps a process-wide list
 * of stream worker threads for SynchronizeFromWorker, pools aligned buffer blocks by use count,
 * and queues message-window calls onto the main thread. Each hand-over to the main thread goes
 * through mainThread(); when it returns null, work runs directly or posting fails.
 */
#include "MMObj.h"

#include "Application.h"
#include "MainThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vantrel {

// ---------------------------------------------------------------------------------------------
// Thread priorities

int SystemThreadPriority(TThreadPriority priority) {
    // Indexed by the enumerator's value, so the table's order must match TThreadPriority from
    // tpIdle to tpTimeCritical.
    static constexpr int systemPriorities[] = {-15, -2, -1, 0, 1, 2, 15};
    return systemPriorities[priority];
}

int ThreadNiceValue(TThreadPriority priority) {
    // Nice steps are much finer than the system's priority levels, so the neighbours of
    // tpNormal get clearly distinct values.
    static constexpr int niceOffsets[] = {39, 10, 5, 0, -5, -10, -39};
    // getpriority can legitimately return -1, so errno is cleared before and checked after to tell
    // a failure from a nice value of -1; on failure the process counts as nice 0.
    errno = 0;
    int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0)
        processNice = 0;
    // Example: with a process nice of 5, tpHigher gives 5 - 5 = 0, and tpIdle gives 5 + 39 = 44,
    // clamped to 19.
    return std::clamp(processNice + niceOffsets[priority], -20, 19);
}

namespace {

// Below the sound servers' own real-time threads (PulseAudio's default is 5), above every thread
// of the ordinary class.
constexpr int TimeCriticalRealTimePriority = 4;

// A time-critical thread (one that carries audio in small buffers) runs in the real-time class
// where the system allows it: under a loaded machine the ordinary class wakes even the highest
// nice value late by several milliseconds. Refused, it gets the highest nice value instead.
bool setRealTime(int kernelThreadId, bool realTime) {
    sched_param parameters{};
    // SCHED_FIFO needs a nonzero priority and SCHED_OTHER needs 0, so the one parameter block
    // serves both directions.
    parameters.sched_priority = realTime ? TimeCriticalRealTimePriority : 0;
    // SCHED_RESET_ON_FORK keeps processes forked from this thread from inheriting the real-time
    // class.
    const int policy = (realTime ? SCHED_FIFO : SCHED_OTHER) | SCHED_RESET_ON_FORK;
    return sched_setscheduler(static_cast<pid_t>(kernelThreadId), policy, &parameters) == 0;
}

bool setThreadPriority(int kernelThreadId, TThreadPriority priority) {
    if (priority == tpTimeCritical && setRealTime(kernelThreadId, true))
        return true;
    // Every path other than an accepted real-time request first returns the thread to SCHED_OTHER,
    // so a thread that was time-critical does not stay real-time; the result is ignored because a
    // thread already in that class only gets the same policy again.
    setRealTime(kernelThreadId, false);
    // With PRIO_PROCESS and a kernel thread id, Linux changes the nice value of that single
    // thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelThreadId),
                       ThreadNiceValue(priority)) == 0;
}

} // namespace

bool SetCurrentThreadPriority(TThreadPriority priority) {
    // The scheduler calls need the kernel thread id, which std::thread::id does not provide.
    return setThreadPriority(static_cast<int>(gettid()), priority);
}

// ---------------------------------------------------------------------------------------------
// Events

TMMEvent::TMMEvent(bool manualReset, bool initiallySet)
    : set_(initiallySet), manualReset_(manualReset) {}

void TMMEvent::Set() {
    {
        // set_ changes under the lock, so a waiter checking its predicate cannot miss the change;
        // the notify comes after the lock is released.
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // A manual-reset event stays set, so every waiter may go; an auto-reset one is consumed by the
    // first waiter to wake, so waking one is enough.
    if (manualReset_)
        signalled_.notify_all();
    else
        signalled_.notify_one();
}

void TMMEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool TMMEvent::WaitFor(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto isSet = [this] {
        return set_;
    };
    if (timeoutMs == Infinite)
        signalled_.wait(lock, isSet);
    else if (!signalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    // Clearing happens under the same lock as the predicate check, so one Set releases exactly one
    // auto-reset waiter. With a time-out of 0 this call only tests, and for auto-reset consumes,
    // the state.
    if (!manualReset_)
        set_ = false;
    return true;
}

bool WaitForWorker(TMMEvent& event, std::uint32_t timeoutMs) {
    MainThreadSeam* seam = mainThread();
    if (seam == nullptr || !seam->isMainThread())
        return event.WaitFor(timeoutMs);
    // Short slices: the seam wakes for queued calls, not for the event.
    constexpr auto slice = std::chrono::milliseconds(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls the event, then serves main-thread calls for one slice. Example: a 5 ms time-out gives
    // slices of 2, 2 and 1 ms, then returns false. For Infinite the deadline is never consulted.
    while (!event.WaitFor(0)) {
        // Rounding up lets a fraction of a millisecond left count as 1 ms instead of ending the
        // wait early.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (timeoutMs != TMMEvent::Infinite && remaining <= std::chrono::milliseconds(0))
            return false;
        seam->processPending(timeoutMs == TMMEvent::Infinite ? slice : std::min(slice, remaining));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Threads

TMMThreadEx::TMMThreadEx() = default;

TMMThreadEx::~TMMThreadEx() {
    std::thread thread;
    {
        // The thread object is taken out, suspension cleared and termination flagged under the
        // lock, so waitWhileSuspended returns once notified; the join then waits for Execute
        // outside the lock, because run() takes mutex_ at its end. A self-freeing thread was
        // detached in run(), so nothing is joined here.
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
        suspendCount_ = 0;
        terminated_.store(true, std::memory_order_release);
    }
    resumed_.notify_all();
    if (thread.joinable())
        thread.join();
}

void TMMThreadEx::Resume() {
    std::lock_guard lock(mutex_);
    if (suspendCount_ > 0)
        --suspendCount_;
    if (suspendCount_ > 0)
        return;
    // The system thread is created only once; later Resume calls only wake waitWhileSuspended.
    if (!started_) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            // The count goes back to 1, so the object stays suspended and a later Resume can try
            // again.
            suspendCount_ = 1;
            throw;
        }
        started_ = true;
    }
    resumed_.notify_all();
}

void TMMThreadEx::Suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
}

bool TMMThreadEx::Suspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ > 0;
}

void TMMThreadEx::Terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_.store(true, std::memory_order_release);
    }
    resumed_.notify_all();
}

void TMMThreadEx::SetFreeOnTerminate(bool value) {
    std::lock_guard lock(mutex_);
    freeOnTerminate_ = value;
}

bool TMMThreadEx::GetFreeOnTerminate() const {
    std::lock_guard lock(mutex_);
    return freeOnTerminate_;
}

// Must be called from a thread other than the one it waits for.
void TMMThreadEx::WaitFor() {
    if (thread_.joinable())
        thread_.join();
}

bool TMMThreadEx::SetPriority(TThreadPriority priority) {
    priority_.store(priority, std::memory_order_release);
    return applyPriority(priority);
}

bool TMMThreadEx::applyPriority(TThreadPriority priority) {
    const int tid = kernelThreadId_.load(std::memory_order_acquire);
    // The id is 0 before run() publishes it and after Execute returns; then only the stored
    // priority changes and run() applies it at start.
    if (tid == 0)
        return true; // applied when the thread starts
    const bool accepted = setThreadPriority(tid, priority);
    priorityAccepted_.store(accepted, std::memory_order_release);
    return accepted;
}

void TMMThreadEx::Synchronize(const std::function<void()>& method) {
    MainThreadSeam* seam = mainThread();
    if (seam == nullptr || seam->isMainThread())
        method();
    else
        seam->runAndWait(method);
}

void TMMThreadEx::waitWhileSuspended() {
    std::unique_lock lock(mutex_);
    // The predicate is checked under mutex_, so a Resume or Terminate that comes just before the
    // wait is not lost.
    resumed_.wait(lock, [this] { return suspendCount_ == 0 || Terminated(); });
}

void TMMThreadEx::run() {
    // Both ids are published before Execute, so SynchronizeFromWorker can match this thread and
    // SetPriority can reach it.
    threadId_.store(std::this_thread::get_id(), std::memory_order_release);
    kernelThreadId_.store(static_cast<int>(gettid()), std::memory_order_release);
    // A refused priority is not fatal: the thread runs on at the priority it has, and
    // PriorityAccepted() tells.
    applyPriority(GetPriority());
    try {
        Execute();
    } catch (...) {
        ApplicationHandleException(std::current_exception());
    }
    // Cleared so that a later SetPriority no longer applies to a kernel id the system may reuse.
    kernelThreadId_.store(0, std::memory_order_release);
    bool freeSelf = false;
    {
        std::lock_guard lock(mutex_);
        // Reading the flag and detaching under the lock means the destructor run by delete finds
        // no joinable thread and does not join itself.
        freeSelf = freeOnTerminate_;
        if (freeSelf)
            thread_.detach();
    }
    if (freeSelf)
        delete this;
}

// ---------------------------------------------------------------------------------------------
// Stream worker threads

namespace {

// Written when a worker object is made (main thread) and destroyed (often on the worker itself).
struct WorkerList {
    std::mutex mutex;
    std::vector<TMMDSPThread*> threads;
};

WorkerList& workerList() {
    // A function-local static is built on first use, safely even when several threads get there
    // together.
    static WorkerList list;
    return list;
}

} // namespace

TMMDSPThread::TMMDSPThread(TMMDSPComponent* owner) : owner_(owner) {
    WorkerList& list = workerList();
    std::lock_guard lock(list.mutex);
    // Listed in the constructor, before Resume can start the thread, so the thread is found as
    // soon as its own code runs.
    list.threads.push_back(this);
}

TMMDSPThread::~TMMDSPThread() {
    WorkerList& list = workerList();
    std::lock_guard lock(list.mutex);
    std::erase(list.threads, this);
    // Gives the vector's memory back once no worker is left.
    if (list.threads.empty())
        list.threads.shrink_to_fit();
}

std::size_t TMMDSPThread::LivingThreads() {
    WorkerList& list = workerList();
    std::lock_guard lock(list.mutex);
    return list.threads.size();
}

void SynchronizeFromWorker(const std::function<void()>& routine) {
    MainThreadSeam* seam = mainThread();
    TMMDSPThread* worker = nullptr;
    if (seam != nullptr && !seam->isMainThread()) {
        WorkerList& list = workerList();
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(list.mutex);
        // Matching is by std::thread::id, which stays default until run() stores it, so an
        // unstarted worker matches no caller.
        const auto found = std::find_if(list.threads.begin(), list.threads.end(),
                                        [self](TMMDSPThread* t) { return t->ThreadID() == self; });
        if (found != list.threads.end())
            worker = *found;
    }
    // The worker found is the calling thread itself, so it cannot go away meanwhile.
    if (worker != nullptr)
        worker->Synchronize(routine);
    else
        routine();
}

// ---------------------------------------------------------------------------------------------
// Buffer pool

namespace {

// Aligned operator new and delete must be paired with the same alignment, so every block uses this
// one.
constexpr std::align_val_t blockAlignment{alignof(TMMBufferHeader)};

void freeBlock(void* address) noexcept {
    ::operator delete(address, blockAlignment);
}

} // namespace

TMMAllocator::~TMMAllocator() {
    FreeAll();
}

void* TMMAllocator::take(Block& block, TMMAllocFlags flags) {
    // A block with any use count is skipped by both allocation searches.
    ++block.useCount;
    if (flags == TMMAllocFlags::ZeroInit)
        std::memset(block.address, 0, block.size);
    return block.address;
}

void* TMMAllocator::newBlock(TMMAllocFlags flags, std::size_t size) {
    // A zero-byte request still gets a distinct address; the block is recorded with size 0.
    void* address = ::operator new(std::max<std::size_t>(size, 1), blockAlignment, std::nothrow);
    if (address == nullptr)
        return nullptr;
    try {
        blocks_.push_back({address, size, 0});
    } catch (...) {
        // When the block cannot be recorded, its memory goes back at once, so no untracked block
        // remains.
        freeBlock(address);
        return nullptr;
    }
    return take(blocks_.back(), flags);
}

void* TMMAllocator::Alloc(TMMAllocFlags flags, std::size_t size) {
    std::lock_guard lock(mutex_);
    // Two passes. Example: with free blocks of 512 and 256 bytes, a 256-byte request takes the 256
    // block in the exact pass, and a 300-byte request takes the 512 block in the second pass.
    for (const bool exact : {true, false}) {
        for (Block& block : blocks_)
            if (block.useCount == 0 && (exact ? block.size == size : block.size >= size))
                return take(block, flags);
    }
    return newBlock(flags, size);
}

void* TMMAllocator::AllocExact(TMMAllocFlags flags, std::size_t size) {
    std::lock_guard lock(mutex_);
    for (Block& block : blocks_)
        if (block.useCount == 0 && block.size == size)
            return take(block, flags);
    // Free blocks of other sizes are dropped before the new allocation, so the pool does not keep
    // blocks of an old size.
    freeIdleLocked();
    return newBlock(flags, size);
}

void TMMAllocator::Release(void*& address) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                    [address](const Block& b) { return b.address == address; });
    if (found == blocks_.end())
        return;
    // The count never goes below 0; releasing a free block still sets the caller's address to
    // null.
    if (found->useCount > 0)
        --found->useCount;
    address = nullptr;
}

void TMMAllocator::freeIdleLocked() {
    std::erase_if(blocks_, [](const Block& block) {
        if (block.useCount != 0)
            return false;
        freeBlock(block.address);
        return true;
    });
}

void TMMAllocator::FreeIdle() {
    std::lock_guard lock(mutex_);
    freeIdleLocked();
}

void TMMAllocator::FreeAll() {
    std::lock_guard lock(mutex_);
    // Blocks still in use are freed as well, so any address a holder keeps becomes invalid.
    for (const Block& block : blocks_)
        freeBlock(block.address);
    blocks_.clear();
}

std::size_t TMMAllocator::BlockCount() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

int TMMAllocator::UseCount(const void* address) const {
    std::lock_guard lock(mutex_);
    for (const Block& block : blocks_)
        if (block.address == address)
            return block.useCount;
    // -1 tells an unknown address apart from a free block, whose count is 0.
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Message windows

struct MessageWindow::State {
    // Each queued call holds its own shared_ptr to this state, so a call posted before the window
    // was destroyed can still check it.
    explicit State(WindowProc proc) : windowProc(std::move(proc)) {}
    const WindowProc windowProc;
    // A message is delivered only when the window's generation is still the one it was posted in.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> released{false};
};

MessageWindow::MessageWindow(WindowProc windowProc)
    : state_(std::make_shared<State>(std::move(windowProc))) {}

MessageWindow::~MessageWindow() {
    // Only flags the state; the queued calls then return without calling the window procedure.
    state_->released.store(true, std::memory_order_release);
}

bool MessageWindow::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    MainThreadSeam* seam = mainThread();
    if (seam == nullptr)
        return false;
    // The generation is captured when posting; DiscardMessages raises it, so every call posted
    // earlier no longer matches and returns without delivery.
    const std::uint64_t generation = state_->generation.load(std::memory_order_acquire);
    seam->post([state = state_, generation, message, wParam, lParam] {
        if (state->released.load(std::memory_order_acquire) ||
            state->generation.load(std::memory_order_acquire) != generation)
            return;
        try {
            // Caught here so that an exception from the window procedure does not escape into the
            // main thread's queue processing.
            state->windowProc(message, wParam, lParam);
        } catch (...) {
            ApplicationHandleException(std::current_exception());
        }
    });
    return true;
}

bool MessageWindow::CanDeliver() {
    return mainThread() != nullptr;
}

void MessageWindow::DiscardMessages() {
    state_->generation.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace vantrel
