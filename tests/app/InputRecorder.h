// Records an input device of the wave layer (16-bit stereo at 48000 Hz) while it lives, for
// the window tests that check what the console plays: into the virtual cable, or into a sound
// server's sink whose monitor is recorded.
#pragma once

#include "MMWavIn.h"
#include "Spectrum.h"
#include "WaveDeviceHarness.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::test {

class InputRecorder {
public:
    static constexpr std::uint32_t Rate = 48000;
    static constexpr std::int64_t SecondBytes = Rate * FrameBytes;
    static constexpr std::int32_t BufferBytes = 8192;

    InputRecorder(const std::string& device, std::int64_t capacityBytes) : sink_(capacityBytes) {
        recorder_.SetDeviceID(inputNamed(device));
        recorder_.SetMode(mStereo);
        recorder_.SetBitLength(b16Bit);
        recorder_.SetSampleRate(Rate);
        // Buffers come on a thread of their own and plenty are queued, so that nothing is lost
        // while the main thread is busy (starting the console's chain, say).
        recorder_.SetCallBackMode(cmThread);
        recorder_.SetBufferSize(BufferBytes);
        recorder_.SetNumBuffers(32);
        recorder_.SetOutput(&sink_);
        recorder_.Start();
    }
    ~InputRecorder() { recorder_.Close(); }
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    std::int64_t bytes() const { return sink_.totalBytes(); }
    // The left channel of the recording from byte `from` to byte `to` (within the capacity).
    spectrum::Signal leftChannel(std::int64_t from, std::int64_t to) const {
        const std::vector<char> bytes = sink_.bytes();
        std::vector<std::int16_t> samples(static_cast<std::size_t>(to - from) / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.data() + from, samples.size() * 2);
        return spectrum::channelOf(samples, 2, 0);
    }

private:
    CaptureSink sink_;
    TMMWaveIn recorder_;
};

} // namespace vantrel::test
