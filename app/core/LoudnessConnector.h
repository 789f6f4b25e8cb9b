// The output connector, which also measures the loudness of what it carries: every buffer is
// queued on the audio thread as it passes, and measured on the main thread (Measure), so the
// audio thread only copies. 16-bit and 8-bit PCM are measured; other streams are not.
#pragma once

#include "ByteRing.h"
#include "LoudnessMeter.h"
#include "MMConect.h"

#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class TLoudnessConnector : public TMMConnector {
public:
    // Seconds of audio the queue holds between two measurements.
    static constexpr std::uint32_t QueueSeconds = 2;

    // Main thread: measures what was queued since the last call.
    void Measure();
    // The loudness measured since the last start or reset; nothing while nothing is measured.
    std::optional<LoudnessReading> Reading() const;
    // Main thread: starts the measurement afresh.
    void ResetLoudness();

    void NotifyStarted() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    void queue(const TWaveHdr& header);

    std::unique_ptr<LoudnessMeter> meter_;
    std::atomic<bool> measuring_ = false; // a meter and a queue for the stream exist
    bool eightBit_ = false;
    std::uint32_t frameBytes_ = 0;
    ByteRing queue_;
    std::vector<std::int16_t> taken_;   // bytes taken from the queue
    std::vector<std::int16_t> samples_; // 8-bit samples widened
};

} // namespace vantrel
