/*
 * Measures the loudness of the stream the connector carries: NotifyStarted builds a meter, a byte
 * queue and scratch buffers for the PCM format, the buffer callbacks copy each buffer into the
 * queue, and Measure drains it into the meter; measuring_ gates both sides until setup is
 * complete.
 */
#include "LoudnessConnector.h"

namespace vantrel {

void TLoudnessConnector::NotifyStarted() {
    // Cleared first so nothing is queued while the buffers are replaced; a non-PCM format leaves
    // it cleared.
    measuring_.store(false, std::memory_order_release);
    TMMConnector::NotifyStarted();
    const TWaveFormatEx* format = GetWaveFormat();
    if (!IsValidPCMFormat(format))
        return;
    const std::uint32_t channels = format->nChannels;
    // Kept when channels and rate match, so the reading runs on across restarts.
    if (meter_ == nullptr || meter_->Channels() != channels ||
        meter_->SampleRate() != format->nSamplesPerSec)
        meter_ = std::make_unique<LoudnessMeter>(channels, format->nSamplesPerSec);
    eightBit_ = format->wBitsPerSample == 8;
    frameBytes_ = format->nBlockAlign;
    // The read buffer below takes a tenth of a second plus one frame: at 48 kHz stereo 16-bit,
    // (192000 / 10 + 4) / 2 + 1 = 9603 samples, 19206 bytes of room.
    queue_.Allocate(std::size_t{format->nAvgBytesPerSec} * QueueSeconds);
    // A tenth of a second at a time.
    taken_.resize((format->nAvgBytesPerSec / 10 + frameBytes_) / sizeof(std::int16_t) + 1);
    samples_.resize(eightBit_ ? taken_.size() * sizeof(std::int16_t) : 0);
    measuring_.store(true, std::memory_order_release);
}

void TLoudnessConnector::BufferReady(PWaveHdr lpWaveHdr) {
    queue(lpWaveHdr->wh);
    TMMConnector::BufferReady(lpWaveHdr);
}

void TLoudnessConnector::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    TMMConnector::BufferLoad(lpWaveHdr, MoreBuffers);
    queue(lpWaveHdr->wh);
}

// Audio thread: a copy, nothing more.
void TLoudnessConnector::queue(const TWaveHdr& header) {
    if (measuring_.load(std::memory_order_acquire) && header.dwBytesRecorded > 0)
        queue_.Push(header.lpData, header.dwBytesRecorded);
}

void TLoudnessConnector::Measure() {
    if (!measuring_.load(std::memory_order_acquire))
        return;
    char* into = reinterpret_cast<char*>(taken_.data());
    const std::size_t room = taken_.size() * sizeof(std::int16_t);
    while (const std::size_t bytes = queue_.Pop(into, room, frameBytes_)) {
        const std::size_t frames = bytes / frameBytes_;
        if (!eightBit_) {
            meter_->Add(taken_.data(), frames);
            continue;
        }
        const auto* bytesTaken = reinterpret_cast<const unsigned char*>(taken_.data());
        // Unsigned 8-bit samples centred on 128 become signed 16-bit: 0 gives -32768, 255 gives
        // 32512.
        for (std::size_t i = 0; i < bytes; ++i)
            samples_[i] = static_cast<std::int16_t>((bytesTaken[i] - 128) * 256);
        meter_->Add(samples_.data(), frames);
    }
}

std::optional<LoudnessReading> TLoudnessConnector::Reading() const {
    if (meter_ == nullptr)
        return std::nullopt;
    return meter_->Reading();
}

void TLoudnessConnector::ResetLoudness() {
    if (meter_ != nullptr)
        meter_->Reset();
}

} // namespace vantrel
