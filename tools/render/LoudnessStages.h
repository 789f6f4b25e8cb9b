// The stages loudness normalisation adds to a render's chain of 16-bit PCM: a gain, and taps that
// measure what passes them. Both work on the render's worker thread, which is no real-time
// thread: the meter may allocate as it goes.
#pragma once

#include "LoudnessMeter.h"
#include "MMDSPObj.h"

#include <cstdint>
#include <memory>

namespace vantrel {

// Multiplies every sample pushed through it by a fixed gain, rounding and saturating at 16-bit
// full scale.
class GainStage : public TMMDSPComponent {
public:
    explicit GainStage(double gainDb);

    void BufferReady(PWaveHdr lpWaveHdr) override;

private:
    float factor_;
};

// Measures the loudness and the sample peak of what passes it, pushed or pulled.
class LoudnessTap : public TMMDSPComponent {
public:
    // `measures` none: the sample peak alone.
    explicit LoudnessTap(LoudnessMeasures measures);

    // The measures since the stream started.
    LoudnessReading Reading() const;
    // The largest sample magnitude since the stream started, 0 ... 32768.
    std::int32_t SamplePeak() const { return samplePeak_; }

    void NotifyStarted() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    void measure(const TWaveHdr& header);

    LoudnessMeasures measures_;
    std::unique_ptr<LoudnessMeter> meter_;
    std::uint32_t frameBytes_ = 0;
    std::int32_t samplePeak_ = 0;
};

} // namespace vantrel
