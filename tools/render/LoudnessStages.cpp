/*
 * Implements the two stages. GainStage scales the 16-bit samples of each pushed buffer in place,
 * with a factor worked out once from decibels. LoudnessTap watches buffers both pushed and pulled,
 * keeping a sample peak and feeding a LoudnessMeter that is rebuilt at each stream start. Both
 * hand every buffer on through the base class.
 */
#include "LoudnessStages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantrel {

namespace {

std::int16_t* samplesOf(const TWaveHdr& header) {
    return reinterpret_cast<std::int16_t*>(header.lpData);
}

} // namespace

// For example, 6 dB gives a factor of 10^(6/20) ≈ 1.995, and -6 dB gives ≈ 0.501.
GainStage::GainStage(double gainDb) : factor_(static_cast<float>(std::pow(10.0, gainDb / 20))) {
    publishLinks(true, true);
}

void GainStage::BufferReady(PWaveHdr lpWaveHdr) {
    std::int16_t* samples = samplesOf(lpWaveHdr->wh);
    const std::size_t count = lpWaveHdr->wh.dwBytesRecorded / sizeof(std::int16_t);
    // Each product is rounded to the nearest integer and then saturated: 20000 × 1.995 ≈ 39905,
    // which is held at 32767.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(
            std::clamp(std::lrint(samples[i] * factor_), long{-32768}, long{32767}));
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

LoudnessTap::LoudnessTap(LoudnessMeasures measures) : measures_(measures) {
    publishLinks(true, true);
}

void LoudnessTap::NotifyStarted() {
    TMMDSPComponent::NotifyStarted();
    const TWaveFormatEx* format = GetWaveFormat();
    frameBytes_ = format->nBlockAlign;
    samplePeak_ = 0;
    // The peak and meter are dropped so that a restarted stream measures from nothing; no meter is
    // built when only the peak is wanted.
    meter_.reset();
    if (measures_ != 0)
        meter_ =
            std::make_unique<LoudnessMeter>(format->nChannels, format->nSamplesPerSec, measures_);
}

void LoudnessTap::BufferReady(PWaveHdr lpWaveHdr) {
    measure(lpWaveHdr->wh);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void LoudnessTap::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // The base fills the buffer first, so the tap measures what was pulled into it.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    measure(lpWaveHdr->wh);
}

void LoudnessTap::measure(const TWaveHdr& header) {
    const std::int16_t* samples = samplesOf(header);
    const std::size_t count = header.dwBytesRecorded / sizeof(std::int16_t);
    for (std::size_t i = 0; i < count; ++i)
        samplePeak_ = std::max(samplePeak_, std::abs(std::int32_t{samples[i]}));
    if (meter_ != nullptr)
        meter_->Add(samples, header.dwBytesRecorded / frameBytes_);
}

LoudnessReading LoudnessTap::Reading() const {
    return meter_ != nullptr ? meter_->Reading() : LoudnessReading{};
}

} // namespace vantrel
