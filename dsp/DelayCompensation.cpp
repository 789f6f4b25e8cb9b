/*
 * Two chain stages that shift a stream by whole frames: StreamEndPadder appends silent frames once
 * its pulled source reports its end, and StreamStartTrimmer drops frames from the front of pushed
 * buffers. Each resets its count when the stream starts.
 */
#include "DelayCompensation.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// Bytes per sample frame; 1 when there is no format or its block align is 0, so the divisions
// below never divide by zero.
std::uint32_t frameBytes(const TMMDSPComponent& component) {
    const TWaveFormatEx* format = component.GetWaveFormat();
    return format != nullptr && format->nBlockAlign > 0 ? format->nBlockAlign : 1;
}

} // namespace

StreamEndPadder::StreamEndPadder(std::uint32_t frames) : frames_(frames) {
    publishLinks(true, true);
}

void StreamEndPadder::NotifyStarted() {
    sourceEnded_ = false;
    owed_ = 0;
    TMMDSPComponent::NotifyStarted();
}

void StreamEndPadder::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (!sourceEnded_) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        if (MoreBuffers)
            return;
        sourceEnded_ = true;
        // MoreBuffers now stays true until all frames_ silent frames are delivered; with frames_ 0
        // the stream ends here.
        owed_ = frames_;
    } else {
        lpWaveHdr->wh.dwBytesRecorded = 0;
    }
    const std::uint32_t bytes = frameBytes(*this);
    // With 4-byte frames, a 1024-byte buffer holding 1000 bytes and 100 frames owed: used 1000,
    // room 6, added 6, 94 left for later buffers.
    const std::uint32_t used = lpWaveHdr->wh.dwBytesRecorded / bytes * bytes;
    const std::uint32_t room =
        lpWaveHdr->wh.dwBufferLength > used ? (lpWaveHdr->wh.dwBufferLength - used) / bytes : 0;
    const std::uint32_t added = std::min(owed_, room);
    std::memset(lpWaveHdr->wh.lpData + used, 0, added * bytes);
    lpWaveHdr->wh.dwBytesRecorded = used + added * bytes;
    owed_ -= added;
    MoreBuffers = owed_ > 0;
}

StreamStartTrimmer::StreamStartTrimmer(std::uint32_t frames) : frames_(frames), left_(frames) {
    publishLinks(true, true);
}

void StreamStartTrimmer::NotifyStarted() {
    left_ = frames_;
    TMMDSPComponent::NotifyStarted();
}

void StreamStartTrimmer::BufferReady(PWaveHdr lpWaveHdr) {
    if (left_ > 0) {
        const std::uint32_t bytes = frameBytes(*this);
        const std::uint32_t frames = lpWaveHdr->wh.dwBytesRecorded / bytes;
        const std::uint32_t dropped = std::min(left_, frames);
        const std::uint32_t kept = lpWaveHdr->wh.dwBytesRecorded - dropped * bytes;
        std::memmove(lpWaveHdr->wh.lpData, lpWaveHdr->wh.lpData + dropped * bytes, kept);
        lpWaveHdr->wh.dwBytesRecorded = kept;
        left_ -= dropped;
        // A buffer trimmed to nothing goes no further downstream.
        if (kept == 0)
            return;
    }
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

} // namespace vantrel
