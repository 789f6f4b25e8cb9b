/*
 * Tests MainThreadLoop, a queue of calls that any thread can add to but that runs only when the
 * main thread pumps it with processPending or pumpUntil. Each pump runs the queued calls in order.
 * runAndWait blocks a worker until the main thread has run its call, and passes back any exception
 * the call throws. An optional constructor callback serves as a cue whenever a call lands in an
 * empty queue. Destroying the loop frees blocked workers without running their calls, and
 * exceptions from posted calls go to the application exception handler.
 */
#include "MainThreadLoop.h"

#include "Application.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(MainThreadLoop, RunsPostedCallsInOrderOnlyWhenPumped) {
    MainThreadLoop loop;
    std::vector<int> ran;
    std::thread poster([&] {
        EXPECT_FALSE(loop.isMainThread());
        loop.post([&] { ran.push_back(1); });
        loop.post([&] { ran.push_back(2); });
    });
    // Joining first ensures both posts have finished, so the checks below don't race with the
    // poster thread.
    poster.join();
    EXPECT_TRUE(loop.isMainThread());
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(loop.pendingCount(), 2u);
    loop.processPending(0ms);
    EXPECT_THAT(ran, ElementsAre(1, 2));
}

TEST(MainThreadLoop, CallsQueuedWhileRunningWaitForTheNextPump) {
    MainThreadLoop loop;
    int ran = 0;
    loop.post([&] {
        ++ran;
        // This post arrives during the pump, so it waits for the next one: a pump runs only what
        // was queued when it began.
        loop.post([&] { ++ran; });
    });
    loop.processPending(0ms);
    EXPECT_EQ(ran, 1);
    loop.processPending(0ms);
    EXPECT_EQ(ran, 2);
}

// An event loop is cued once per batch: when a call (posted or run-and-wait) finds the queue empty.
TEST(MainThreadLoop, CuesWhenACallArrivesInAnEmptyQueue) {
    std::atomic<int> cues = 0;
    MainThreadLoop loop([&] { ++cues; });
    loop.post([] {});
    loop.post([] {});
    // The second post finds the queue already holding a call, so it adds no cue.
    EXPECT_EQ(cues, 1);
    loop.processPending(0ms);
    std::thread worker([&] { loop.runAndWait([] {}); });
    // The first pump left the queue empty, so the worker's runAndWait call gives the second cue.
    // pumpUntil keeps running calls until the predicate holds or 10 s pass.
    EXPECT_TRUE(loop.pumpUntil([&] { return cues == 2 && loop.pendingCount() == 0; }, 10s));
    worker.join();
    EXPECT_EQ(cues, 2);
}

TEST(MainThreadLoop, RunAndWaitRunsOnTheMainThreadAndRethrows) {
    MainThreadLoop loop;
    std::thread::id ranOn;
    std::atomic<bool> workerDone{false};
    std::string caught;
    std::thread worker([&] {
        loop.runAndWait([&] { ranOn = std::this_thread::get_id(); });
        try {
            loop.runAndWait([] { throw std::runtime_error("failed on main"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        workerDone = true;
    });
    // Each runAndWait blocks the worker until the main thread runs its call, so the main thread
    // must pump here; joining first would never return.
    EXPECT_TRUE(loop.pumpUntil([&] { return workerDone.load(); }, 10000ms));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(caught, "failed on main");

    bool direct = false;
    loop.runAndWait([&] { direct = true; }); // on the main thread: at once
    EXPECT_TRUE(direct);
}

TEST(MainThreadLoop, EndingTheLoopReleasesWaitingWorkers) {
    auto loop = std::make_unique<MainThreadLoop>();
    std::atomic<bool> released{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        loop->runAndWait([&] { ran = true; });
        released = true;
    });
    // Wait until the worker's call is queued, so that the reset below meets a blocked worker, not
    // one that hasn't called yet.
    while (loop->pendingCount() == 0)
        std::this_thread::sleep_for(1ms);
    loop.reset();
    worker.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(ran);
}

TEST(MainThreadLoop, FailingPostedCallGoesToTheApplicationHandler) {
    MainThreadLoop loop;
    std::vector<std::string> seen;
    installApplicationExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            seen.emplace_back(e.what());
        }
    });
    int after = 0;
    loop.post([] { throw std::runtime_error("posted call failed"); });
    loop.post([&] { ++after; });
    loop.processPending(0ms);
    // Clear the global handler so the lambda, which holds a reference to the local seen, can't be
    // called after the test ends.
    installApplicationExceptionHandler({});
    EXPECT_THAT(seen, ElementsAre("posted call failed"));
    // A throwing call does not stop the calls queued after it in the same pump.
    EXPECT_EQ(after, 1);
}

TEST(MainThreadLoop, PumpingOffTheMainThreadIsRefused) {
    MainThreadLoop loop;
    std::thread other([&] { EXPECT_THROW(loop.processPending(0ms), std::logic_error); });
    other.join();
}

} // namespace
} // namespace vantrel
