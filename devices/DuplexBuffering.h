// How a live duplex chain buffers: input device -> duplex queue -> processing -> output device.
// Two plans: the main window's design, and one for a delay from input to output under the 20 to
// 25 ms at which a speaker hears their own voice as an echo.
//
// The input device hands its buffer size down its segment when it opens, so the queue's slots and
// the output's buffers run with the input's buffer size whatever their own. The queue serves
// silence until more than half of its slots are filled, and then holds about half of them: its
// slots set how far the input runs ahead of the output, and how far the two sides' threads may
// fall out of step before a buffer is dropped or repeated.
#pragma once

#include "MMObj.h"
#include "MMRingBf.h"
#include "MMWavIn.h"
#include "MMWavOut.h"

#include <cstdint>

namespace vantrel {

struct DuplexBuffering {
    std::int32_t inputBufferBytes;
    std::int32_t inputBuffers;
    std::int32_t queueSlotBytes;
    std::int32_t queueSlots;
    std::int32_t outputBufferBytes;
    std::int32_t outputBuffers;
    // Of the devices' worker threads; time-critical ones run in the real-time class where the
    // system allows it.
    TThreadPriority priority;
    // The devices hand their buffers over on their own threads, whatever their callback mode was:
    // a main thread that also paints windows cannot keep pace with buffers of a few milliseconds.
    bool threadCallbacks;
};

// The main window's design: about half a second from input to output, which rides out long
// stalls of a busy machine.
inline constexpr DuplexBuffering SafeDuplexBuffering{16384, 4, 8192, 2, 8192, 4, tpNormal, false};

// Buffers of 128 frames (2.7 ms at 48 kHz, 16-bit stereo); the queue of five slots primes at
// three, which leaves two buffers of room either way for the two sides' threads to fall out of
// step (with four it primes at three too, but one late output buffer drops an input one); three
// buffers at the output: about 15 ms from input to output before the processing's own delay.
inline constexpr DuplexBuffering LowLatencyDuplexBuffering{512, 8, 512, 5, 512, 3, tpTimeCritical,
                                                           true};

// Gives the devices and the queue the sizes and the priority of `buffering` (the callback modes
// are the caller's). They must be closed: an open one raises its error with message 60.
void ApplyDuplexBuffering(const DuplexBuffering& buffering, TMMCustomWaveIn& input,
                          TMMRingBuffer& queue, TMMCustomWaveOut& output);

} // namespace vantrel
