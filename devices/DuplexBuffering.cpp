/*
 * Copies a DuplexBuffering plan onto the input device, the duplex queue and the output device:
 * each one's buffer size and count, and one thread priority for both devices.
 */
#include "DuplexBuffering.h"

namespace vantrel {

void ApplyDuplexBuffering(const DuplexBuffering& buffering, TMMCustomWaveIn& input,
                          TMMRingBuffer& queue, TMMCustomWaveOut& output) {
    input.SetBufferSize(buffering.inputBufferBytes);
    input.SetNumBuffers(buffering.inputBuffers);
    input.SetPriority(buffering.priority);
    queue.SetBufferSize(buffering.queueSlotBytes);
    // The queue ignores a count of one or less and keeps its previous slot count.
    queue.SetNumBuffers(buffering.queueSlots);
    output.SetBufferSize(buffering.outputBufferBytes);
    output.SetNumBuffers(buffering.outputBuffers);
    output.SetPriority(buffering.priority);
}

} // namespace vantrel
