// Lines a rendered stream up with its input when a component on its way (the equalizer) delays
// it by a fixed number of frames. StreamEndPadder, between the source and the device that pulls
// from it, adds that many frames of silence after the source's end, which push the delayed end
// of the audio out; StreamStartTrimmer, behind the delaying component, drops as many frames from
// the start. The output then has the input's length and lines up with it sample for sample.
#pragma once

#include "MMDSPObj.h"

#include <cstdint>

namespace vantrel {

class StreamEndPadder : public TMMDSPComponent {
public:
    explicit StreamEndPadder(std::uint32_t frames = 0);
    // Frames of silence to add; takes effect at the next start.
    void SetFrames(std::uint32_t frames) { frames_ = frames; }

    // Pulls from upstream until the source's end, then fills the buffers' room with silence
    // until the frames are added, reporting more buffers until then.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;
    void NotifyStarted() override;
    // Frames of silence added so far: the puller's count of frames less these is the source's.
    std::uint32_t framesAdded() const { return sourceEnded_ ? frames_ - owed_ : 0; }

private:
    std::uint32_t frames_;
    bool sourceEnded_ = false;
    std::uint32_t owed_ = 0; // frames of silence still to add
};

class StreamStartTrimmer : public TMMDSPComponent {
public:
    explicit StreamStartTrimmer(std::uint32_t frames = 0);
    // Frames to drop; takes effect at the next start.
    void SetFrames(std::uint32_t frames) { frames_ = frames; }

    // Drops what is left of the frames to drop from the front of the buffer; hands on what
    // remains, if anything.
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void NotifyStarted() override;

private:
    std::uint32_t frames_;
    std::uint32_t left_ = 0; // frames still to drop
};

} // namespace vantrel
