/*
 * Tests the ring-buffer queue in its three modes by wiring fake devices around it and reading back
 * what comes out. In duplex mode a fake input device pushes numbered buffers and a fake output
 * device pulls them, and each full pull is decoded back to the number it carries. In write mode a
 * worker writes pushed buffers on to a recording sink. In read mode a worker reads ahead from a
 * numbered source for the output to pull. Each fixture builds its chain in its constructor or in
 * linkSource and closes the fake device in its destructor; tests that loop over cases close it
 * first, so each case starts from a freshly opened queue.
 */
#include "MMRingBf.h"

#include "DeviceFakes.h"
#include "MainThreadFixture.h"

#include <atomic>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// One slot of the queue and one pushed or pulled buffer are this many bytes, so pulled() takes any
// answer of another size as torn.
constexpr std::uint32_t slotBytes = 1024;

// Gives 1, 2, ..., last, the numbers the tests push in order; for 4 it is {1, 2, 3, 4}, and for 0
// it is empty.
std::vector<std::int64_t> oneTo(std::int64_t last) {
    std::vector<std::int64_t> numbers(static_cast<std::size_t>(last));
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

// ---------------------------------------------------------------------------------------------
// Duplex: an input device pushes into the queue, an output device pulls from it.

class DuplexQueueTest : public MainThreadFixture {
protected:
    // The chain is input -> queue -> output. The overflow and empty events are counted in atomics
    // because the drift and free-running tests push and pull on threads of their own.
    DuplexQueueTest() {
        const TWaveFormatEx format = pcmFormat();
        input.SetBufferSize(slotBytes);
        input.SetWaveFormat(&format);
        input.SetOutput(&queue);
        queue.SetOutput(&output);
        queue.OnOverlow = [this](TMMDSPComponent*) {
            ++overflows;
        };
        queue.OnEmpty = [this](TMMDSPComponent*) {
            ++empties;
        };
    }
    // Closing the input closes the queue as well, which is why the shape setters at the end of
    // TheQueueShapeCannotChangeWhileOpen succeed after it.
    ~DuplexQueueTest() override { input.close(); }

    // The mode and slot count must be set before opening, since the queue refuses shape changes
    // while open.
    void openAndStart(std::int32_t numBuffers = 2) {
        queue.SetQueueMode(qmDuplex);
        queue.SetNumBuffers(numBuffers);
        input.open();
        input.start();
    }
    // The number of the buffer a full-size pull brought (0: silence); -1 for a torn or short one.
    std::int64_t pulled() {
        const PWaveHdr buffer = output.pull();
        // A buffer counts only if it is a whole slot and the output was told that more buffers
        // follow; a short answer or an end of stream gives -1, which the tests look for.
        if (buffer->wh.dwBytesRecorded != slotBytes || !output.lastMoreBuffers)
            return -1;
        return numberOf(buffer->wh.lpData, slotBytes);
    }

    FakeDevice input{FakeDevice::input};
    TMMRingBuffer queue;
    FakeDevice output{FakeDevice::output};
    std::atomic<int> overflows{0};
    std::atomic<int> empties{0};
};

// The pull that finds more than half of the slots filled is served from them, so the push after
// it finds a free slot even in a queue of two.
TEST_F(DuplexQueueTest, ServesSilenceUntilMoreThanHalfTheSlotsAreFilledThenTheOldestSlot) {
    // Trace for 3 slots: the first pull finds nothing and is silent; push 1 fills one slot, not
    // more than half of three, so its pull is silent too; push 2 fills two and its pull brings 1.
    // With 2 slots priming also takes two pushes, with 4 slots three.
    for (const std::int32_t slots : {2, 3, 4}) {
        SCOPED_TRACE(slots);
        // Closed first, because the slot count can only change while the queue is closed.
        input.close();
        openAndStart(slots);
        EXPECT_EQ(pulled(), 0);
        std::uint32_t pushed = 0;
        while (pushed < static_cast<std::uint32_t>(slots / 2)) {
            input.push(++pushed);
            EXPECT_EQ(pulled(), 0);
        }
        input.push(++pushed);
        EXPECT_EQ(pulled(), 1); // the queue is primed from now on
        // One more push after priming; the pulls then drain 2 up to the last push in order, and
        // the zero counters confirm that nothing was dropped or repeated.
        input.push(++pushed);
        for (std::uint32_t number = 2; number <= pushed; ++number)
            EXPECT_EQ(pulled(), number);
        EXPECT_EQ(queue.GetOverflowCount(), 0);
        EXPECT_EQ(queue.GetUnderrunCount(), 0);
    }
}

TEST_F(DuplexQueueTest, DropsWholePushedBuffersWhileFullAndCountsThem) {
    queue.SetWaitIfFull(true); // no waiting on a device thread: a full duplex queue drops
    openAndStart();
    // With two slots and no pull to take anything out, pushes 1 and 2 fill the queue, so 3, 4 and
    // 5 each find it full and are dropped whole: three overflows, and the oldest two slots remain.
    for (std::uint32_t number = 1; number <= 5; ++number)
        input.push(number);
    EXPECT_EQ(overflows, 3);
    EXPECT_EQ(queue.GetOverflowCount(), 3);
    EXPECT_EQ(queue.GetFilledBuffers(), 2);
    EXPECT_EQ(pulled(), 1);
    EXPECT_EQ(pulled(), 2);
}

TEST_F(DuplexQueueTest, AnEmptyQueueAnswersAWholeBufferOfSilenceOrTheLastSlotAgain) {
    const struct {
        bool loopIfEmpty;
        std::int64_t expected;
    } cases[] = {{false, 0}, {true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopIfEmpty ? "LoopIfEmpty" : "silence");
        input.close();
        // Only empties is reset here; the queue's own underrun count starts again when it reopens,
        // as the expectation of 2 in the second case shows.
        empties = 0;
        queue.SetLoopIfEmpty(c.loopIfEmpty);
        openAndStart();
        // Two pushes prime a two-slot queue; once 1 and 2 are pulled it is empty, so each of the
        // next two pulls is an underrun, answered with silence or, with LoopIfEmpty, with slot 2
        // again.
        input.push(1);
        input.push(2);
        EXPECT_EQ(pulled(), 1);
        EXPECT_EQ(pulled(), 2);
        EXPECT_EQ(pulled(), c.expected);
        EXPECT_EQ(pulled(), c.expected);
        EXPECT_EQ(empties, 2);
        EXPECT_EQ(queue.GetUnderrunCount(), 2);
    }
}

TEST_F(DuplexQueueTest, SilenceOfEightBitSamplesIsTheMidValue) {
    // An 8-bit format: 8-bit PCM samples are unsigned, so silence is every byte at 0x80 rather
    // than zero.
    const TWaveFormatEx format = pcmFormat(8, 1, 8000);
    input.SetWaveFormat(&format);
    openAndStart();
    for (int pull = 0; pull < 2; ++pull) { // while priming, then from the empty queue
        const PWaveHdr buffer = output.pull();
        ASSERT_EQ(buffer->wh.dwBytesRecorded, slotBytes);
        EXPECT_EQ(std::count(buffer->wh.lpData, buffer->wh.lpData + slotBytes, char(0x80)),
                  slotBytes);
        // Pushes 1 and 2 prime the queue, two pulls take them and a third empties it, so the
        // second round's first pull checks the silence of an empty queue.
        input.push(1);
        input.push(2);
        output.pull();
        output.pull();
        output.pull();
    }
}

TEST_F(DuplexQueueTest, APullForLessThanASlotLeavesTheRestForTheNextPull) {
    openAndStart();
    input.push(1);
    input.push(2);
    // A 256-byte pull takes the first quarter of slot 1, and the slot stays at the head with 768
    // bytes left; the next full-size pull returns only those 768 and does not top them up from
    // slot 2.
    PWaveHdr buffer = output.pull(256);
    ASSERT_EQ(buffer->wh.dwBytesRecorded, 256u);
    EXPECT_EQ(numberOf(buffer->wh.lpData, 256), 1);
    buffer = output.pull();
    ASSERT_EQ(buffer->wh.dwBytesRecorded, slotBytes - 256);
    EXPECT_EQ(numberOf(buffer->wh.lpData, slotBytes - 256), 1);
    EXPECT_EQ(pulled(), 2);
    // Both slots were consumed to the last byte, so nothing is left queued.
    EXPECT_EQ(queue.GetBytesQueued(), 0);
}

TEST_F(DuplexQueueTest, StoppingOrEmptyingForgetsTheQueueAndItPrimesAgain) {
    const struct {
        const char* name;
        std::function<void()> forget;
    } cases[] = {
        {"stop and start",
         [this] {
             input.stop();
             input.start();
         }},
        {"EmptyQueue",
         [this] {
             queue.EmptyQueue();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input.close();
        openAndStart();
        input.push(1);
        input.push(2);
        EXPECT_EQ(pulled(), 1);
        // Either way the queue is emptied and must prime again: after push 3 only one of two slots
        // is filled, so the pull is silent, and push 4 takes it above half.
        c.forget();
        EXPECT_EQ(queue.GetFilledBuffers(), 0);
        EXPECT_EQ(queue.GetBytesQueued(), 0);
        input.push(3);
        EXPECT_EQ(pulled(), 0);
        input.push(4);
        EXPECT_EQ(pulled(), 3);
        EXPECT_EQ(pulled(), 4);
    }
}

TEST_F(DuplexQueueTest, TheQueueShapeCannotChangeWhileOpen) {
    const struct {
        const char* name;
        std::function<void(TMMRingBuffer&)> change;
    } cases[] = {
        {"QueueMode",
         [](TMMRingBuffer& q) {
             q.SetQueueMode(qmWrite);
         }},
        {"NumBuffers",
         [](TMMRingBuffer& q) {
             q.SetNumBuffers(8);
         }},
        {"BufferSize",
         [](TMMRingBuffer& q) {
             q.SetBufferSize(4096);
         }},
    };
    // Each setter must throw while the queue is open and leave its shape unchanged, as the checks
    // after the loop confirm.
    openAndStart();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.change(queue);
            ADD_FAILURE() << "no error";
        } catch (const EMMBufferError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
    }
    EXPECT_EQ(queue.GetQueueMode(), qmDuplex);
    EXPECT_EQ(queue.GetNumBuffers(), 2);

    input.close();
    queue.SetNumBuffers(1); // a queue needs two slots at least
    EXPECT_EQ(queue.GetNumBuffers(), 2);
    // Sizes are raised to a minimum while closed: 10 becomes 32.
    queue.SetBufferSize(10);
    EXPECT_EQ(queue.GetBufferSize(), 32);
}

// Two clocks in virtual time: the input pushes every `inputPeriod` units, the output pulls every
// 1000 units, half a period out of phase. Each side runs on its own thread; a turnstile lets
// them act in the order of their clocks, so the outcome does not depend on the machine.
class Turnstile {
public:
    // Blocks until the shared counter reaches `turn`. Each step index is waited for and passed by
    // exactly one of the two threads, the one whose side the step names, so the steps run strictly
    // in schedule order and one at a time.
    void waitForTurn(std::size_t turn) {
        std::unique_lock lock(mutex_);
        next_.wait(lock, [&] { return turn_ == turn; });
    }
    // The counter changes under the mutex so that a waiter cannot miss it between its check and
    // its wait; all waiters are woken, and only the one whose turn it is goes on.
    void pass() {
        {
            std::lock_guard lock(mutex_);
            ++turn_;
        }
        next_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable next_;
    std::size_t turn_ = 0;
};

enum class Side { push, pull };
// One event of the schedule: which side acts and in which clock phase it falls, so that counts can
// be kept per phase.
struct Step {
    Side side;
    int phase; // 0: the input clock is fast, 1: slow
};

// `stepsPerPhase` pulls per phase and the pushes that fall between them.
std::vector<Step> driftSchedule(int stepsPerPhase, const double inputPeriods[2]) {
    // Pull k, counted across both phases, falls at k*1000 + 500, and every push due at or before
    // that time is emitted ahead of it. Push times carry over between phases, stepping by the
    // period of the current phase. With the fast period of about 995.02, pushes fall at 0, 995.02,
    // 1990.05, ..., so roughly every 200th pull follows two pushes; in the slow phase roughly
    // every 200th pull follows none.
    std::vector<Step> steps;
    double nextPush = 0;
    for (int phase = 0; phase < 2; ++phase) {
        for (int pull = 0; pull < stepsPerPhase; ++pull) {
            const double pullTime = (phase * stepsPerPhase + pull) * 1000.0 + 500.0;
            for (; nextPush <= pullTime; nextPush += inputPeriods[phase])
                steps.push_back({Side::push, phase});
            steps.push_back({Side::pull, phase});
        }
    }
    return steps;
}

TEST_F(DuplexQueueTest, AbsorbsTheDriftOfTwoClocksByDroppingOrRepeatingWholeBuffers) {
    // With LoopIfEmpty a slow input makes the output repeat the last slot instead of going silent,
    // so any silent pull after priming shows up as a failure below.
    queue.SetLoopIfEmpty(true);
    openAndStart();
    const double inputPeriods[2] = {1000.0 / 1.005, 1000.0 / 0.995}; // 0.5 % fast, then slow
    // 1000 pulls per phase, with about 1005 pushes in the fast phase and about 995 in the slow
    // one.
    const std::vector<Step> steps = driftSchedule(1000, inputPeriods);

    struct PhaseCounts {
        int pushes = 0, dropped = 0, pulls = 0, repeated = 0, silent = 0;
    };
    PhaseCounts counts[2];
    std::vector<std::int64_t> delivered; // what the output got, in order
    std::vector<std::uint32_t> droppedNumbers;
    // Set by either thread if the queue ever reports more filled slots than it has.
    std::atomic<bool> slotsExceeded{false};
    Turnstile turnstile;

    const auto checkSlots = [&] {
        if (queue.GetFilledBuffers() > queue.GetNumBuffers())
            slotsExceeded = true;
    };
    // A push counts as dropped when the overflow count moved across it. counts and droppedNumbers
    // are shared without a lock because the turnstile lets only one thread act at a time.
    std::thread pusher([&] {
        std::uint32_t number = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].side != Side::push)
                continue;
            turnstile.waitForTurn(i);
            const std::int64_t before = queue.GetOverflowCount();
            input.push(++number);
            ++counts[steps[i].phase].pushes;
            if (queue.GetOverflowCount() != before) {
                ++counts[steps[i].phase].dropped;
                droppedNumbers.push_back(number);
            }
            checkSlots();
            turnstile.pass();
        }
    });
    // A pull counts as repeated when it raised the underrun count; only a number that differs from
    // the one before is recorded, so a repeated slot appears once in delivered.
    std::thread puller([&] {
        std::int64_t last = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].side != Side::pull)
                continue;
            turnstile.waitForTurn(i);
            const std::int64_t before = queue.GetUnderrunCount();
            const std::int64_t number = pulled();
            PhaseCounts& phase = counts[steps[i].phase];
            ++phase.pulls;
            if (queue.GetUnderrunCount() != before)
                ++phase.repeated;
            if (number == 0)
                ++phase.silent;
            else if (number != last)
                delivered.push_back(number);
            last = number;
            checkSlots();
            turnstile.pass();
        }
    });
    pusher.join();
    puller.join();

    EXPECT_FALSE(slotsExceeded);
    // Every pull brought a whole buffer; the first was the silence of priming.
    EXPECT_EQ(counts[0].silent, 1);
    EXPECT_EQ(counts[1].silent, 0);
    EXPECT_THAT(delivered, ::testing::Not(::testing::Contains(-1)));
    // The fast input loses whole buffers, the slow one makes the output repeat whole buffers,
    // and each is counted where it happens.
    EXPECT_GE(counts[0].dropped, 2);
    EXPECT_EQ(counts[0].repeated, 0);
    EXPECT_GE(counts[1].repeated, 1);
    EXPECT_EQ(counts[1].dropped, 0);
    EXPECT_EQ(queue.GetOverflowCount(), counts[0].dropped);
    EXPECT_EQ(queue.GetUnderrunCount(), counts[1].repeated);
    EXPECT_EQ(empties, counts[1].repeated);
    // Nothing was overwritten: the output got every buffer that was not dropped, in order.
    const int pushes = counts[0].pushes + counts[1].pushes;
    std::vector<std::int64_t> expected;
    // The queue ends holding the last GetFilledBuffers() pushes, since nothing in the slow phase
    // is dropped; so the expected list stops short of them and leaves out the dropped numbers.
    for (std::int64_t number = 1; number <= pushes - queue.GetFilledBuffers(); ++number)
        if (std::find(droppedNumbers.begin(), droppedNumbers.end(), number) == droppedNumbers.end())
            expected.push_back(number);
    EXPECT_THAT(delivered, ElementsAreArray(expected));
}

TEST_F(DuplexQueueTest, StaysConsistentWhileBothSidesRunFreely) {
    // Four slots and no turnstile: the two threads race, and only properties that hold for any
    // interleaving are checked.
    openAndStart(4);
    constexpr std::uint32_t pushes = 3000;
    std::atomic<bool> pushing{true};
    std::atomic<bool> slotsExceeded{false};
    std::thread pusher([&] {
        for (std::uint32_t number = 1; number <= pushes; ++number) {
            input.push(number);
            if (number % 3 == 0)
                std::this_thread::yield();
        }
        pushing = false;
    });
    std::vector<std::int64_t> delivered;
    std::thread puller([&] {
        // Keeps pulling after the pusher has finished, until no slot is filled, so that the final
        // count can account for every push.
        while (pushing || queue.GetFilledBuffers() > 0) {
            const std::int64_t number = pulled();
            if (number != 0)
                delivered.push_back(number);
            if (queue.GetFilledBuffers() > queue.GetNumBuffers())
                slotsExceeded = true;
            std::this_thread::yield();
        }
    });
    pusher.join();
    puller.join();

    EXPECT_FALSE(slotsExceeded);
    EXPECT_THAT(delivered, ::testing::Not(::testing::Contains(-1)));
    // Delivered numbers must rise strictly: sorted, with no two equal neighbours, because without
    // LoopIfEmpty an empty queue answers with silence, which is left out.
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
    // Every push was either delivered exactly once or dropped on overflow.
    EXPECT_EQ(static_cast<std::int64_t>(delivered.size()) + queue.GetOverflowCount(), pushes);
}

// ---------------------------------------------------------------------------------------------
// Write mode: the worker writes what is pushed into the queue on down the chain.

class WriteQueueTest : public MainThreadFixture {
protected:
    // The chain is input -> queue -> recording sink, in write mode with four slots. The flush
    // events bracket each pass of the worker and are counted to check that they pair up.
    WriteQueueTest() {
        const TWaveFormatEx format = pcmFormat();
        input.SetBufferSize(slotBytes);
        input.SetWaveFormat(&format);
        input.SetOutput(&queue);
        queue.SetOutput(&sink);
        queue.SetQueueMode(qmWrite);
        queue.SetNumBuffers(4);
        queue.OnOverlow = [this](TMMDSPComponent*) {
            ++overflows;
        };
        queue.OnFlushQueue = [this](TMMDSPComponent*) {
            ++passesBegun;
        };
        queue.OnFlushQueueEnd = [this](TMMDSPComponent*) {
            ++passesEnded;
        };
    }
    ~WriteQueueTest() override {
        // The gate is opened first, so that a sink still waiting inside onBuffer lets the worker
        // go on and the close does not hang.
        gate.Set();
        input.close();
    }

    FakeDevice input{FakeDevice::input};
    TMMRingBuffer queue;
    RecordingSink sink;
    std::atomic<int> overflows{0};
    std::atomic<int> passesBegun{0};
    std::atomic<int> passesEnded{0};
    // A test resets it to hold the sink inside onBuffer, slowing the writer down.
    TMMEvent gate{true};
};

TEST_F(WriteQueueTest, TheWorkerWritesEveryPushedBufferDownstreamInOrder) {
    // With WaitIfFull set all 300 pushes are expected downstream with no overflow, so here a full
    // queue must hold the pusher back instead of dropping.
    queue.SetWaitIfFull(true);
    input.open();
    input.start();
    const auto mainId = std::this_thread::get_id();
    std::thread::id pusherId;
    std::atomic<int> writtenByWorker{0};
    // Counts writes made neither on the test thread nor on the pusher, that is, by the queue's
    // worker.
    sink.onBuffer = [&](PWaveHdr) {
        if (std::this_thread::get_id() != mainId && std::this_thread::get_id() != pusherId)
            ++writtenByWorker;
    };
    constexpr std::uint32_t pushes = 300;
    std::thread pusher([&] {
        for (std::uint32_t number = 1; number <= pushes; ++number)
            input.push(number);
    });
    pusherId = pusher.get_id();
    pusher.join();
    input.stop(); // writes out what is still queued

    EXPECT_THAT(numbersInStream(sink.bytes(), slotBytes), ElementsAreArray(oneTo(pushes)));
    EXPECT_EQ(overflows, 0);
    EXPECT_GT(writtenByWorker, 0);
    EXPECT_GE(passesBegun, 1);
    EXPECT_EQ(passesBegun, passesEnded);
    EXPECT_EQ(queue.GetBytesQueued(), 0);
}

TEST_F(WriteQueueTest, WithoutWaitingAFullQueueDropsWholeBuffersWhileTheWriterIsBusy) {
    TMMEvent writing;
    gate.Reset();
    sink.onBuffer = [&](PWaveHdr) {
        writing.Set();
        gate.WaitFor(patience.count()); // the downstream writer is slow
    };
    input.open();
    input.start();
    input.push(1);
    input.push(2);                                  // half the slots: the worker is asked to write
    ASSERT_TRUE(writing.WaitFor(patience.count())); // and holds buffers 1 and 2 now
    for (std::uint32_t number = 3; number <= 9; ++number)
        input.push(number); // 3..6 fill the four slots, 7..9 find the queue full
    // Buffers 7, 8 and 9 were dropped; once the gate opens, stopping writes out 3 to 6, so the
    // sink holds 1 to 6.
    EXPECT_EQ(overflows, 3);
    gate.Set();
    input.stop();
    EXPECT_THAT(numbersInStream(sink.bytes(), slotBytes), ElementsAreArray(oneTo(6)));
}

TEST_F(WriteQueueTest, StoppingOrClosingFromInsideTheWriteOutCompletesLaterOnTheMainThread) {
    const struct {
        const char* name;
        // Each case names the notification to send from inside the sink and the state that must
        // clear once the main thread has completed it.
        void (TMMRingBuffer::*notification)();
        bool (TMMDSPComponent::*stillRunning)() const;
    } cases[] = {
        {"stop", &TMMRingBuffer::NotifyStopped, &TMMDSPComponent::IsStarted},
        {"close", &TMMRingBuffer::NotifyClosed, &TMMDSPComponent::IsOpened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input.close();
        std::atomic<bool> asked{false};
        sink.onBuffer = [&](PWaveHdr) {
            if (!asked.exchange(true))
                (queue.*c.notification)(); // returns at once on the worker
        };
        input.open();
        input.start();
        input.push(1);
        input.push(2);
        // Pumping the main-thread loop is what lets the deferred stop or close run; it must also
        // leave nothing queued.
        ASSERT_TRUE(pumpUntil([&] { return asked && !(queue.*c.stillRunning)(); }));
        EXPECT_EQ(queue.GetBytesQueued(), 0);
        // Cleared so that the hook stays quiet through the next case's close and reopen.
        sink.onBuffer = nullptr;
    }
}

TEST_F(WriteQueueTest, ClosingFromInsideTheLastWriteOutOnTheMainThreadCompletesLater) {
    std::atomic<bool> asked{false};
    sink.onBuffer = [&](PWaveHdr) {
        if (!asked.exchange(true))
            queue.NotifyClosed(); // inside the write-out that stopping runs on this thread
    };
    input.open();
    input.start();
    input.push(1); // too little to wake the worker: stopping writes it out
    input.stop();
    // The close asked for inside the write-out has not happened yet when stop returns; it arrives
    // through the loop.
    EXPECT_TRUE(queue.IsOpened());
    ASSERT_TRUE(pumpUntil([&] { return !queue.IsOpened(); }));
    EXPECT_THAT(numbersInStream(sink.bytes(), slotBytes), ElementsAre(1));
}

TEST_F(WriteQueueTest, AFailingWriterIsReportedAndTheQueueIsWrittenOutWhenItStops) {
    std::atomic<bool> failed{false};
    sink.onBuffer = [&](PWaveHdr) {
        if (!failed.exchange(true))
            throw std::runtime_error("disk full");
    };
    input.open();
    input.start();
    input.push(1);
    input.push(2);
    // The worker's error reaches the main thread's handler, whose messages the fixture keeps in
    // handledErrors.
    ASSERT_TRUE(pumpUntil([&] { return !handledErrors().empty(); }));
    EXPECT_THAT(handledErrors(), ElementsAre("disk full"));
    input.push(3);
    input.push(4);
    input.stop(); // does not wait for the worker that has gone
    EXPECT_THAT(numbersInStream(sink.bytes(), slotBytes), ElementsAreArray(oneTo(4)));
}

// ---------------------------------------------------------------------------------------------
// Read mode: the worker reads ahead from the source; pulls are served from the queue.

class ReadQueueTest : public MainThreadFixture {
protected:
    // A source of `count` buffers linked in place of the last one (the queue must be closed).
    // The fixture owns it, so that it outlives the read-ahead.
    NumberedSource& linkSource(std::uint32_t count) {
        source_ = std::make_unique<NumberedSource>(count, slotBytes);
        NumberedSource& source = *source_;
        const TWaveFormatEx format = pcmFormat();
        source.SetWaveFormat(&format);
        source.SetOutput(&queue);
        queue.SetOutput(&output);
        // Eight slots in read mode; OnFillQueue counts the worker's read-ahead passes.
        queue.SetQueueMode(qmRead);
        queue.SetNumBuffers(8);
        output.SetBufferSize(slotBytes);
        queue.OnFillQueue = [this](TMMDSPComponent*) {
            ++passes;
        };
        return source;
    }
    ~ReadQueueTest() override { output.close(); }

    // Pulls until the source's end is reported; the numbers that came, silence left out. An
    // empty queue gives the read-ahead a millisecond, as a device's clock would.
    std::vector<std::int64_t> pullToTheEnd() {
        std::vector<std::int64_t> numbers;
        // Bounded by patience, so a missing end fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const PWaveHdr buffer = output.pull();
            const std::int64_t number =
                buffer->wh.dwBytesRecorded > 0 ? numberOf(buffer->wh.lpData, slotBytes) : 0;
            if (number != 0)
                numbers.push_back(number);
            else
                std::this_thread::sleep_for(1ms);
            // The end shows as the output being told that no more buffers follow, whether that
            // came with the last data or alone.
            if (!output.lastMoreBuffers)
                return numbers;
        }
        ADD_FAILURE() << "the end never came";
        return numbers;
    }

    std::unique_ptr<NumberedSource> source_;
    TMMRingBuffer queue;
    FakeDevice output{FakeDevice::output};
    std::atomic<int> passes{0};
};

TEST_F(ReadQueueTest, ReadsAheadAndServesASourceInOrderUntilItsEnd) {
    const struct {
        const char* name;
        bool endsWithEmptyPull;
    } cases[] = {{"end reported with the last data", false}, {"end as an empty pull", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source either flags its end on its last buffer or answers one further pull with
        // nothing; both must end the stream after 40.
        linkSource(40).endsWithEmptyPull = c.endsWithEmptyPull;
        output.open();
        output.start();
        EXPECT_THAT(pullToTheEnd(), ElementsAreArray(oneTo(40)));
        EXPECT_GE(passes, 1);
        output.close();
    }
}

TEST_F(ReadQueueTest, TheReadAheadLoopsTheSourceAsThePullerAsksAndMarksWhereItWrapped) {
    linkSource(3);
    // One loop: the source is played twice, 1 to 3 and then 1 to 3 again.
    output.loops = 1;
    output.open();
    output.start();
    std::vector<std::int64_t> numbers;
    std::vector<std::int64_t> restartedAt;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const PWaveHdr buffer = output.pull();
        const std::int64_t number =
            buffer->wh.dwBytesRecorded > 0 ? numberOf(buffer->wh.lpData, slotBytes) : 0;
        if (number != 0)
            numbers.push_back(number);
        if (buffer->LoopRestarted == MMTrue)
            restartedAt.push_back(static_cast<std::int64_t>(numbers.size()));
        if (!output.lastMoreBuffers)
            break;
        if (number == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_THAT(numbers, ElementsAre(1, 2, 3, 1, 2, 3));
    EXPECT_THAT(restartedAt, ElementsAre(4));
    EXPECT_FALSE(output.lastMoreBuffers);
}

TEST_F(ReadQueueTest, WithANegativeTimeOutAFirstPullDoesNotWaitForTheReadAhead) {
    TMMEvent sourceMayAnswer{true};
    // The source blocks in its first load until released, so the read-ahead cannot have filled
    // anything when the first pull comes.
    linkSource(3).beforeLoad = [&] {
        sourceMayAnswer.WaitFor(patience.count());
    };
    // With a negative timeout the first pull answers at once with nothing, yet still says that
    // more is coming.
    queue.SetTimeOut(-1);
    output.open();
    output.start();
    EXPECT_EQ(output.pull()->wh.dwBytesRecorded, 0u);
    EXPECT_TRUE(output.lastMoreBuffers);
    sourceMayAnswer.Set();
    // The predicate pulls each time it is checked, so the pull that first brings data consumes
    // buffer 1 and the next full pull brings 2.
    ASSERT_TRUE(pumpUntil([&] { return output.pull()->wh.dwBytesRecorded > 0; }));
    EXPECT_EQ(numberOf(output.pull(slotBytes)->wh.lpData, slotBytes), 2);
    output.close();
}

} // namespace
} // namespace vantrel
