/*
 * Applies a TMMFadeList envelope to 8- and 16-bit PCM in place. ApplyFade walks the sorted points
 * ahead of the cursor. For each stretch, rampSegment ramps every channel from the cursor's gains
 * to the point's left or right gain through rampChannel, which scales each sample in 16.16 fixed
 * point. The cursor's position and gains carry over between calls, so a ramp split across pulled
 * buffers continues where the last buffer stopped.
 */
#include "MMFade.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace vantrel {

namespace {

// Gains run in 16.16 fixed point: G = gain * 4, so that unity (16384) is 65536.
constexpr std::int32_t FixedPointFactor = 4;

// True exactly when the shifted result would leave the sample's range, since an int32 shifted
// right by 16 spans exactly the int16 range.
bool overflows32(std::int64_t value) {
    return value > std::numeric_limits<std::int32_t>::max() ||
           value < std::numeric_limits<std::int32_t>::min();
}

void scale16(char* sample, std::int32_t gain, bool& clipped) {
    std::int16_t s;
    std::memcpy(&s, sample, sizeof s);
    // At unity 65536 a sample of 1000 stays 1000; at the maximum 131072 a sample of 20000 gives
    // 2621440000, which is above int32, so it clips to 32767.
    const std::int64_t product = std::int64_t{s} * gain;
    if (overflows32(product)) {
        s = s >= 0 ? std::numeric_limits<std::int16_t>::max()
                   : std::numeric_limits<std::int16_t>::min();
        clipped = true;
    } else {
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(product) >> 16);
    }
    std::memcpy(sample, &s, sizeof s);
}

void scale8(char* sample, std::int32_t gain, bool& clipped) {
    // Centres the unsigned sample on 128 and widens it to the 16-bit scale, so the same gain and
    // clip test serve both widths. For example, 200 gives 18432, and at unity (18432 * 65536 >>
    // 24) + 128 = 200.
    const std::int32_t t = (static_cast<unsigned char>(*sample) - 128) * 256;
    const std::int64_t product = std::int64_t{t} * gain;
    std::int32_t result;
    if (overflows32(product)) {
        result = t > 0 ? 255 : 0;
        clipped = true;
    } else {
        result = (static_cast<std::int32_t>(product) >> 24) + 128;
    }
    *sample = static_cast<char>(result);
}

// One channel's samples inside a block of interleaved frames.
struct ChannelSamples {
    char* first;       // the channel's first sample
    std::int32_t step; // bytes from one frame to the next
    std::int32_t count;
    int bytesPerSample; // 1 or 2
};

// Ramps the gain of one channel from g0 to g1 over `span` frames, of which the samples given
// are the first ones; returns the gain reached.
// G: current gain (16.16); step/rem: whole and fractional gain change per frame; error: the
// Bresenham accumulator that spreads rem over the span.
std::int32_t rampChannel(const ChannelSamples& samples, std::int32_t g0, std::int32_t g1,
                         std::int64_t span, bool& clipped) {
    const bool eightBit = samples.bytesPerSample == 1;
    if (g0 == TMMFadeList::UnityGain && g1 == TMMFadeList::UnityGain)
        return g1;
    if (g0 == 0 && g1 == 0) {
        // Silence is 128 for unsigned 8-bit samples and 0 for 16-bit samples.
        const char silence = eightBit ? static_cast<char>(128) : 0;
        for (std::int32_t i = 0; i < samples.count; ++i)
            std::memset(samples.first + std::int64_t{i} * samples.step, silence,
                        static_cast<std::size_t>(samples.bytesPerSample));
        return 0;
    }
    const std::int32_t diff = std::abs(g1 - g0);
    // The error term spreads rem over the span so that after span frames the gain lands exactly on
    // g1. Example: g0 = 0, g1 = 10, span = 4 gives step 2 and rem 2, so the four frames get gains
    // 0, 2, 5 and 7, and the gain then reaches 10.
    const auto step = static_cast<std::int32_t>(diff / span);
    const std::int64_t rem = diff % span;
    const std::int32_t direction = g1 >= g0 ? 1 : -1;
    std::int64_t error = span / 2;
    std::int32_t gain = g0 * FixedPointFactor;
    for (std::int32_t i = 0; i < samples.count; ++i) {
        char* sample = samples.first + std::int64_t{i} * samples.step;
        if (eightBit)
            scale8(sample, gain, clipped);
        else
            scale16(sample, gain, clipped);
        if (diff > 0) {
            gain += FixedPointFactor * direction * step;
            error -= rem;
            if (error < 0) {
                error += span;
                gain += FixedPointFactor * direction;
            }
        }
    }
    // The division is exact, since the gain only moves in multiples of FixedPointFactor. When
    // count is below span, the result is an intermediate gain that the cursor keeps.
    return gain / FixedPointFactor;
}

} // namespace

void TMMFadeList::Clear() {
    points_.clear();
    points_.shrink_to_fit();
    capacity_ = 0;
}

// The growth steps of the engine's lists: by 4 while small, by 8, then by 16.
void TMMFadeList::grow() {
    // Capacity runs 0, 4, 8, 16, 32, 48 and so on.
    capacity_ += capacity_ < 5 ? 4 : capacity_ < 9 ? 8 : 16;
    points_.reserve(static_cast<std::size_t>(capacity_));
}

int TMMFadeList::AddPoint(const TMMFadePoint& point) {
    if (Count() == capacity_)
        grow();
    points_.push_back(point);
    return Count() - 1;
}

void TMMFadeList::SortPoints() {
    std::stable_sort(
        points_.begin(), points_.end(),
        [](const TMMFadePoint& a, const TMMFadePoint& b) { return a.position < b.position; });
}

int TMMFadeList::FindPoint(std::int64_t position) const {
    if (points_.empty())
        return -1;
    // Example with points at 0, 1000 and 5000: position 5000 or later gives 3, position 1000 gives
    // 2, and a position below 0 gives 0.
    if (position >= points_.back().position)
        return Count();
    const auto after = std::upper_bound(
        points_.begin(), points_.end(), position,
        [](std::int64_t value, const TMMFadePoint& point) { return value < point.position; });
    return static_cast<int>(after - points_.begin());
}

std::int32_t TMMFadeList::VolumeAt(std::int64_t position) const {
    int i = FindPoint(position);
    if (i <= 0)
        return 0;
    if (i == Count())
        return points_.back().volume;
    const TMMFadePoint& from = points_[static_cast<std::size_t>(i - 1)];
    const TMMFadePoint& to = points_[static_cast<std::size_t>(i)];
    if (from.position >= to.position)
        return 0;
    // Computed in 64 bits, since a volume difference times a byte distance can pass int32.
    // Example: from (1000, 0) to (5000, 16384), position 3000 gives 8192.
    return static_cast<std::int32_t>(from.volume + std::int64_t{to.volume - from.volume} *
                                                       (position - from.position) /
                                                       (to.position - from.position));
}

void TMMFadeList::Assign(const TMMFadeList& other) {
    if (&other == this)
        return;
    Clear();
    for (TMMFadePoint point : other.points_) {
        point.reserved = 0;
        AddPoint(point);
    }
}

const TMMFadePoint& TMMFadeList::Points(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return points_[static_cast<std::size_t>(index)];
}

void TMMFadeList::SetCursor(std::int64_t position, std::int32_t left, std::int32_t right) {
    currentPosition_ = position;
    currentLeft_ = left;
    currentRight_ = right;
    currentIndex_ = std::max(FindPoint(position) - 1, 0);
}

bool TMMFadeList::ApplyFade(const TWaveFormatEx& format, char* data, std::int32_t bytes) {
    const bool supported = format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels > 0 &&
                           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
    if (!supported)
        return false;
    bool clipped = false;
    // Points at or behind the cursor give m <= 0 and are stepped over, so the first ramp runs
    // towards the next point ahead. Past the last point the loop ends and the remaining bytes keep
    // their values.
    currentIndex_ = std::max(FindPoint(currentPosition_) - 1, 0);
    while (bytes > 0 && currentIndex_ < Count()) {
        const TMMFadePoint& target = points_[static_cast<std::size_t>(currentIndex_)];
        const auto m = static_cast<std::int32_t>(
            std::min<std::int64_t>(bytes, target.position - currentPosition_));
        if (m > 0) {
            clipped |= rampSegment(format, data, m, target);
            data += m;
            bytes -= m;
            currentPosition_ += m;
        }
        if (currentPosition_ >= target.position)
            ++currentIndex_;
    }
    return clipped;
}

bool TMMFadeList::rampSegment(const TWaveFormatEx& format, char* data, std::int32_t bytes,
                              const TMMFadePoint& target) {
    const int bytesPerSample = format.wBitsPerSample / 8;
    const std::int32_t frameBytes = bytesPerSample * format.nChannels;
    // Frames left to the target, counted anew on each call. Example: 16-bit stereo has 4-byte
    // frames, so a target 4000 bytes ahead gives 1000 frames. The minimum of 1 keeps rampChannel
    // from dividing by zero.
    const std::int64_t span =
        std::max<std::int64_t>((target.position - currentPosition_) / frameBytes, 1);
    bool clipped = false;
    std::int32_t reachedLeft = currentLeft_;
    std::int32_t reachedRight = currentRight_;
    for (int channel = 0; channel < format.nChannels; ++channel) {
        const std::int32_t offset = channel * bytesPerSample;
        // Samples of this channel that start inside `bytes`. For 16-bit stereo and 10 bytes,
        // channel 0 gets three (offsets 0, 4, 8) and channel 1 gets two.
        const std::int32_t count = bytes >= offset + bytesPerSample
                                       ? (bytes - offset - bytesPerSample) / frameBytes + 1
                                       : 0;
        const ChannelSamples samples{data + offset, frameBytes, count, bytesPerSample};
        // Channels beyond the second take the left or right gain by their parity.
        const bool right = channel % 2 == 1;
        // Every channel starts from the cursor's gains as they were before this segment. The
        // cursor is updated only after the loop, so later channels do not start from the gains
        // earlier channels reached.
        const std::int32_t reached = rampChannel(samples, right ? currentRight_ : currentLeft_,
                                                 right ? target.right : target.left, span, clipped);
        if (channel == 0)
            reachedLeft = reached;
        else if (channel == 1)
            reachedRight = reached;
    }
    currentLeft_ = reachedLeft;
    currentRight_ = reachedRight;
    return clipped;
}

} // namespace vantrel
