/*
 * Tests the high-resolution timer TMMHiTimer and the tick list TMMTickList. HiTimerTest runs on
 * MainThreadFixture, whose loop holds messages posted to the main thread: pumpUntil handles them
 * until a condition holds, processPending handles what is queued, and pendingCount counts it.
 * handledErrors and installMessageBoxHandler capture what reaches the application. A timer runs
 * while enabled with a positive interval and a handler: in window mode by posting to that loop, in
 * thread mode from its own thread, optionally synchronised onto the main thread. The tick-list
 * tests drive Tick by hand, except those on the shared list, which ticks on a thread of its own.
 */
#include "MMHTimer.h"

#include "MainThreadFixture.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Records on which threads OnTimer ran and how often.
class TimerProbe {
public:
    TMMTimerEvent handler() {
        // The handler may run on the timer's own thread, so every access to the set and the count
        // is made under the mutex.
        return [this](TMMHiTimer*) {
            std::lock_guard lock(mutex_);
            threads_.insert(std::this_thread::get_id());
            ++count_;
        };
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
    int count_ = 0;
};

class HiTimerTest : public MainThreadFixture {
protected:
    // A running timer with a short period and the probe as OnTimer.
    void start(TMMHiTimer& timer, TMMCBMode mode, std::int32_t intervalMs = 2) {
        // The timer is enabled by default, so setting the handler last is what starts it; the
        // assertion confirms it is running.
        timer.SetCallBackMode(mode);
        timer.SetInterval(intervalMs);
        timer.SetOnTimer(probe.handler());
        ASSERT_TRUE(timer.IsRunning());
    }
    // Gives a stopped timer the time in which a running one would certainly have ticked.
    static void letTicksPass() { std::this_thread::sleep_for(30ms); }

    TimerProbe probe;
};

TEST_F(HiTimerTest, RunsOnlyWithAnIntervalEnabledAndAHandler) {
    TMMHiTimer timer;
    // Defaults are window mode, enabled and 1000 ms. A missing handler, an interval of 0 or
    // disabling each stop the timer, and a negative interval throws.
    EXPECT_EQ(timer.GetCallBackMode(), cmWindow);
    EXPECT_TRUE(timer.GetEnabled());
    EXPECT_EQ(timer.GetInterval(), 1000);
    EXPECT_FALSE(timer.IsRunning()); // no handler

    timer.SetOnTimer(probe.handler());
    EXPECT_TRUE(timer.IsRunning());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.IsRunning());
    timer.SetInterval(5);
    EXPECT_TRUE(timer.IsRunning());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_THROW(timer.SetInterval(-1), EMMHiTimerError);
}

TEST_F(HiTimerTest, WindowModeFiresOnTheMainThread) {
    TMMHiTimer timer;
    start(timer, cmWindow);
    // pumpUntil handles the posted ticks on this test thread, so every call is recorded from it.
    ASSERT_TRUE(pumpUntil([&] { return probe.count() >= 3; }));
    EXPECT_THAT(probe.threads(), ElementsAre(std::this_thread::get_id()));
}

TEST_F(HiTimerTest, ThreadModeFiresOnTheMainThreadWhenSynchronised) {
    TMMHiTimer timer;
    // With WaitForTerminate, disabling waits for the timer thread, so no handler is still running
    // when the probe is read. Synchronize keeps its default here, and the ticks still land on the
    // main thread.
    timer.SetWaitForTerminate(true);
    start(timer, cmThread);
    ASSERT_TRUE(pumpUntil([&] { return probe.count() >= 3; }));
    timer.SetEnabled(false);
    EXPECT_THAT(probe.threads(), ElementsAre(std::this_thread::get_id()));
}

TEST_F(HiTimerTest, ThreadModeFiresOnItsOwnThreadWithoutSynchronize) {
    TMMHiTimer timer;
    timer.SetSynchronize(false);
    timer.SetWaitForTerminate(true);
    timer.SetPriority(tpLower);
    start(timer, cmThread);
    // This loop only sleeps and never pumps: with Synchronize off the handler needs no main-thread
    // loop. It waits up to 10000 × 1 ms for three ticks.
    for (int i = 0; i < 10000 && probe.count() < 3; ++i)
        std::this_thread::sleep_for(1ms);
    timer.SetEnabled(false);
    ASSERT_GE(probe.count(), 3);
    const auto threads = probe.threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(HiTimerTest, CallbackModeIsRefusedWithAMessageBox) {
    std::vector<std::string> boxes;
    installMessageBoxHandler([&](const std::string& text, const std::string& caption) {
        boxes.push_back(caption + ": " + text);
    });
    TMMHiTimer timer;
    // The box handler is removed right after this call, so only this box is recorded. The mode
    // falls back to cmWindow.
    timer.SetCallBackMode(cmCallback);
    installMessageBoxHandler({});
    EXPECT_EQ(timer.GetCallBackMode(), cmWindow);
    EXPECT_THAT(boxes, ElementsAre("TMMHiTimer: \"CallBacks\" are called at interrupt time !\n\r"
                                   "This is currently only supported under Windows 95"));
}

// The main thread is busy: no more than 10 timer messages wait for it, whatever the number of
// ticks meanwhile.
TEST_F(HiTimerTest, WindowModeDropsTicksBeyondTenPendingMessages) {
    TMMHiTimer timer;
    // The test thread sleeps instead of pumping, so ticks every 1 ms pile up until 10 are pending.
    // Another 30 ms of ticks adds none, and handling the queue gives exactly 10 calls.
    start(timer, cmWindow, 1);
    for (int i = 0; i < 10000 && loop.pendingCount() < 10; ++i)
        std::this_thread::sleep_for(1ms);
    letTicksPass();
    EXPECT_EQ(loop.pendingCount(), 10u);
    loop.processPending(0ms);
    EXPECT_EQ(probe.count(), 10);
    // Handled messages make room again.
    ASSERT_TRUE(pumpUntil([&] { return probe.count() > 10; }));
}

struct StopCase {
    const char* name;
    TMMCBMode mode;
    std::function<void(TMMHiTimer&)> stop;
};

// Gives each case its name in gtest output.
void PrintTo(const StopCase& stopCase, std::ostream* out) {
    *out << stopCase.name;
}

class HiTimerStopTest : public HiTimerTest, public ::testing::WithParamInterface<StopCase> {};

// Ticks already queued for the main thread when the timer stops or is rebuilt never fire.
TEST_P(HiTimerStopTest, QueuedTicksOfTheOldTimerNeverFire) {
    TMMHiTimer timer;
    timer.SetWaitForTerminate(true);
    // Ticks are left queued without pumping, then the case's stop is applied before any of them is
    // handled. Neither processPending call, before or after the pause, may run the handler, so
    // both the queued ticks and any posted late are dropped.
    start(timer, GetParam().mode, 1);
    for (int i = 0; i < 10000 && loop.pendingCount() < 1; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(loop.pendingCount(), 1u);
    GetParam().stop(timer);
    loop.processPending(0ms);
    letTicksPass();
    loop.processPending(0ms);
    EXPECT_EQ(probe.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllStops, HiTimerStopTest,
                         ::testing::Values(StopCase{"WindowDisabled", cmWindow,
                                                    [](TMMHiTimer& t) {
                                                        t.SetEnabled(false);
                                                    }},
                                           StopCase{"WindowIntervalChanged", cmWindow,
                                                    [](TMMHiTimer& t) {
                                                        // 60000 ms is long enough that the timer rebuilt
                                                        // with it cannot tick within the test.
                                                        t.SetInterval(60000);
                                                    }},
                                           StopCase{"WindowHandlerRemoved", cmWindow,
                                                    [](TMMHiTimer& t) {
                                                        t.SetOnTimer({});
                                                    }},
                                           StopCase{"ThreadDisabled", cmThread,
                                                    [](TMMHiTimer& t) {
                                                        t.SetEnabled(false);
                                                    }},
                                           StopCase{"ThreadIntervalChanged", cmThread,
                                                    [](TMMHiTimer& t) {
                                                        t.SetInterval(60000);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A synchronised OnTimer that stops its own timer must not wait for the thread that is waiting
// for it.
TEST_F(HiTimerTest, SynchronisedHandlerMayStopItsOwnTimer) {
    TMMHiTimer timer;
    timer.SetWaitForTerminate(true);
    timer.SetCallBackMode(cmThread);
    timer.SetInterval(1);
    int fired = 0;
    // Here SetEnabled(false) runs on the main thread, inside a call the timer thread is
    // delivering, with WaitForTerminate on. fired still being 1 after a further pause and
    // processing of pending messages shows that no later tick ran.
    timer.SetOnTimer([&](TMMHiTimer* sender) {
        ++fired;
        sender->SetEnabled(false);
    });
    ASSERT_TRUE(pumpUntil([&] { return !timer.IsRunning(); }));
    letTicksPass();
    loop.processPending(0ms);
    EXPECT_EQ(fired, 1);
}

class HiTimerFailureTest : public HiTimerTest, public ::testing::WithParamInterface<TMMCBMode> {};

TEST_P(HiTimerFailureTest, HandlerFailureGoesToTheApplicationAndTheTimerGoesOn) {
    TMMHiTimer timer;
    timer.SetWaitForTerminate(true);
    timer.SetCallBackMode(GetParam());
    timer.SetInterval(1);
    int fired = 0;
    // Only the first call throws. In both modes the handler runs on the main thread here, so
    // pumpUntil reads the plain int without a lock. Reaching 12 calls shows the timer went on, and
    // handledErrors holds the one message.
    timer.SetOnTimer([&](TMMHiTimer*) {
        if (++fired == 1)
            throw std::runtime_error("OnTimer failed");
    });
    ASSERT_TRUE(pumpUntil([&] { return fired >= 12; }));
    timer.SetEnabled(false);
    EXPECT_THAT(handledErrors(), ElementsAre("OnTimer failed"));
}

INSTANTIATE_TEST_SUITE_P(WindowAndSynchronisedThread, HiTimerFailureTest,
                         ::testing::Values(cmWindow, cmThread));

TEST_F(HiTimerTest, StartsOnlyAfterLoading) {
    TMMHiTimer timer;
    // Between BeginLoading and Loaded the settings are taken but the timer does not start, even
    // though interval and handler would otherwise run it.
    timer.BeginLoading();
    timer.SetInterval(1);
    timer.SetOnTimer(probe.handler());
    EXPECT_FALSE(timer.IsRunning());
    timer.Loaded();
    EXPECT_TRUE(timer.IsRunning());
}

// ---------------------------------------------------------------------------------------------
// Tick list

class TickListTest : public ::testing::Test {
protected:
    // Each tick of this list is driven by hand, and the routine counts into `fired` by reference.
    TMMTickEntry* add(int periodMs, bool held, int& fired) {
        return ticks.Add(
            periodMs, held, [&fired](TMMTickEntry*, void*) { ++fired; }, nullptr);
    }
    // The ticks (1-based) on which an entry fired within `count` ticks.
    std::vector<int> firingTicks(int count, int& fired) {
        std::vector<int> result;
        // A tick is recorded when the count changed during it.
        for (int tick = 1; tick <= count; ++tick) {
            const int before = fired;
            ticks.Tick();
            if (fired != before)
                result.push_back(tick);
        }
        return result;
    }

    TMMTickList ticks{false};
};

TEST_F(TickListTest, PeriodsAreRoundedUpToWholeTicksOfAtLeast25Ms) {
    struct Case {
        int periodMs;
        std::vector<int> firingTicks;
    };
    // One tick stands for 25 ms, and a period becomes ceil(period / 25) ticks, at least one. So 10
    // and 25 ms fire every tick, 50 ms every 2nd, and 60 ms (2.4) and 75 ms every 3rd.
    const Case cases[] = {
        {10, {1, 2, 3, 4, 5, 6}},
        {25, {1, 2, 3, 4, 5, 6}},
        {50, {2, 4, 6}},
        {60, {3, 6}},
        {75, {3, 6}},
    };
    for (const Case& c : cases) {
        TMMTickList list(false);
        int fired = 0;
        TMMTickEntry* entry = list.Add(
            c.periodMs, false, [&fired](TMMTickEntry*, void*) { ++fired; }, nullptr);
        std::vector<int> got;
        for (int tick = 1; tick <= 6; ++tick) {
            const int before = fired;
            list.Tick();
            if (fired != before)
                got.push_back(tick);
        }
        EXPECT_EQ(got, c.firingTicks) << "period " << c.periodMs;
        // Each case uses its own local list, and its entry is removed before that list goes out of
        // scope.
        list.Remove(entry);
    }
}

TEST_F(TickListTest, HeldEntryDoesNotFireAndFiresAFullPeriodAfterResume) {
    int fired = 0;
    // An entry added held never fires. After Resume it counts a full 50 ms period, two ticks,
    // before firing.
    TMMTickEntry* entry = add(50, true, fired);
    EXPECT_TRUE(firingTicks(4, fired).empty());
    ticks.Resume(entry);
    EXPECT_EQ(firingTicks(4, fired), (std::vector<int>{2, 4}));

    // Hold restarts the period: one tick in, held, resumed: two more ticks to the next firing.
    ticks.Tick();
    // Holding drops the tick just counted. Holds nest, so two holds need two resumes, and a
    // further resume is ignored. The next firing then comes two ticks later.
    ticks.Hold(entry);
    ticks.Hold(entry);
    ticks.Resume(entry);
    EXPECT_TRUE(firingTicks(2, fired).empty()); // still held once
    ticks.Resume(entry);
    ticks.Resume(entry); // more resumes than holds change nothing
    EXPECT_EQ(firingTicks(2, fired), (std::vector<int>{2}));
    ticks.Remove(entry);
}

TEST_F(TickListTest, RoutineGetsItsEntryAndUserDataAndMayRemoveItself) {
    int owner = 0;
    int calls = 0;
    TMMTickEntry* seenEntry = nullptr;
    // The routine receives its own entry and the user data given to Add, and it removes itself
    // during the first tick. The other entry still fires on both ticks, leaving one entry.
    TMMTickEntry* entry = ticks.Add(
        25, false,
        [&](TMMTickEntry* e, void* userData) {
            seenEntry = e;
            EXPECT_EQ(userData, &owner);
            ++calls;
            ticks.Remove(e);
        },
        &owner);
    int otherFired = 0;
    add(25, false, otherFired);
    ticks.Tick();
    ticks.Tick();
    EXPECT_EQ(seenEntry, entry);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(otherFired, 2);
    EXPECT_EQ(ticks.EntryCount(), 1u);
}

// Removing what the list does not hold (nothing, an entry removed before, even during a tick,
// or another list's entry) leaves the count alone, so the last real entry still stops the timer.
TEST_F(TickListTest, RemovingAnEntryTheListDoesNotHoldChangesNothing) {
    int fired = 0;
    TMMTickEntry* kept = add(25, false, fired);
    TMMTickEntry* removedTwice = add(25, false, fired);
    // This entry removes itself twice inside its own routine; only the first removal counts.
    ticks.Add(
        25, false,
        [&](TMMTickEntry* self, void*) {
            ticks.Remove(self);
            ticks.Remove(self);
        },
        nullptr);
    TMMTickList other(false);
    TMMTickEntry* foreign = other.Add(
        25, false, [](TMMTickEntry*, void*) {}, nullptr);

    ticks.Remove(nullptr);
    ticks.Remove(foreign);
    ticks.Remove(removedTwice);
    ticks.Remove(removedTwice);
    ticks.Tick();
    EXPECT_EQ(ticks.EntryCount(), 1u);
    // Only `kept` is left, and it fired once. removedTwice was gone before the tick, and the
    // self-removing routine does not count into `fired`.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(other.EntryCount(), 1u);
    ticks.Remove(kept);
    EXPECT_EQ(ticks.EntryCount(), 0u);
    other.Remove(foreign);
}

TEST(SharedTickList, StrangerRemovedFromItDoesNotStopItsTimer) {
    // The shared list is used by both tests here, and each removes what it added so the list ends
    // empty.
    TMMTickList& shared = TMMTickList::Shared();
    TMMTickList other(false);
    TMMTickEntry* foreign = other.Add(
        25, false, [](TMMTickEntry*, void*) {}, nullptr);
    std::atomic<int> fired{0};
    TMMTickEntry* entry = shared.Add(
        25, false, [&](TMMTickEntry*, void*) { ++fired; }, nullptr);
    ASSERT_NE(entry, nullptr);
    // Removing a foreign entry or nullptr must not lower the count, or the shared timer would stop
    // with an entry still present. Three firings within the polling loop show that it keeps
    // running.
    shared.Remove(foreign);
    shared.Remove(nullptr);
    for (int i = 0; i < 10000 && fired < 3; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(fired, 3) << "the timer stopped while an entry was left";
    shared.Remove(entry);
    EXPECT_EQ(shared.EntryCount(), 0u);
    other.Remove(foreign);
}

TEST(SharedTickList, FiresOnItsTimerThreadWhileItHasEntries) {
    TMMTickList& shared = TMMTickList::Shared();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // Atomic because the routine runs on the list's timer thread while this thread polls.
    std::atomic<int> fired{0};
    TMMTickEntry* entry = shared.Add(
        25, false,
        [&](TMMTickEntry*, void*) {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++fired;
        },
        nullptr);
    ASSERT_NE(entry, nullptr);
    for (int i = 0; i < 10000 && fired < 3; ++i)
        std::this_thread::sleep_for(1ms);
    shared.Remove(entry);
    // After Remove, 60 ms, more than two 25 ms periods, must pass without another firing.
    const int afterRemove = fired;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(fired, afterRemove);
    EXPECT_GE(afterRemove, 3);
    EXPECT_EQ(shared.EntryCount(), 0u);
    std::lock_guard lock(
        mutex); // never held around a call into the list: routines run under its lock
    // Every firing came from one thread, and not from the test thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

} // namespace
} // namespace vantrel
