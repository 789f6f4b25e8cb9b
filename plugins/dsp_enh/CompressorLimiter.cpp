#include "CompressorLimiter.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace vantrel::dspenh {

namespace {

constexpr float log2Of10Over20 = 0.16609640474f; // log2(10) / 20: dB to a power of two
constexpr float outputScale = 32768.0f;          // 16-bit full scale
constexpr std::int32_t maxLookAhead =
    static_cast<std::int32_t>(CompressorLimiter::maxRate * CompressorLimiter::lookAheadMs / 1000) +
    1;
constexpr float grFloorDb = 1e-5f; // gain reduction below this is none

// Largest 16-bit sample at or below a linear ceiling.
std::int32_t sampleLimit(float ceiling) {
    return std::min(static_cast<std::int32_t>(std::floor(ceiling * outputScale)), 32767);
}

float dbToGain(float db) {
    return std::exp2(db * log2Of10Over20);
}

float gainToDb(float gain) {
    return (1.0f / log2Of10Over20) * std::log2(std::max(gain, 1e-9f));
}

// Pole of a one-pole smoother with time constant `ms` at `rate` Hz.
float pole(float ms, std::uint32_t rate) {
    return std::exp(-1000.0f / (ms * static_cast<float>(rate)));
}

// Lanczos kernel (a = 4): the weight of the frame `distance` frames away from an interpolated
// position.
double lanczos(double distance) {
    constexpr double a = 4.0;
    if (distance == 0.0)
        return 1.0;
    if (std::abs(distance) >= a)
        return 0.0;
    const double x = std::numbers::pi * distance;
    return a * std::sin(x) * std::sin(x / a) / (x * x);
}

// Calls `body` with the channel count: a compile-time constant for mono and stereo, so that their
// loops over interleaved frames vectorise, a plain int for more channels.
template <typename Body> void withChannelCount(int channels, Body&& body) {
    switch (channels) {
    case 1:
        body(std::integral_constant<int, 1>{});
        break;
    case 2:
        body(std::integral_constant<int, 2>{});
        break;
    default:
        body(channels);
    }
}

constexpr int oversampling = 8;

// The 8x-oversampled positions p + 1/8 ... p + 7/8 between frames p and p + 1, each from the 8
// frames p-3 ... p+4 (x_0 ... x_7). Lanczos weights are even, so position p + 1 - f weighs the
// frames as p + f does, in reverse. With the sums s_t = x_t + x_{7-t} and the differences
// d_t = x_t - x_{7-t} (t < 4), such a mirror pair of positions has the values E + O and E - O,
// E = sum of even_t s_t, O = sum of odd_t d_t, whose larger magnitude is |E| + |O|. Four pairs
// cover the seven positions; the middle one is its own mirror (odd weights 0).
// largestGain: no interpolated value exceeds the largest of its 8 frames by more than this, with
// room for the rounding of the sums.
struct InterpolationTable {
    static constexpr int pairs = oversampling / 2;
    static constexpr int halfTaps = 4;
    float even[pairs][halfTaps];
    float odd[pairs][halfTaps];
    float largestGain = 0.0f;
    InterpolationTable() {
        const auto weight = [](int position, int tap) {
            return lanczos(static_cast<double>(position) / oversampling - (tap - 3));
        };
        for (int pair = 0; pair < pairs; ++pair)
            for (int tap = 0; tap < halfTaps; ++tap) {
                const double first = weight(pair + 1, tap);
                const double mirrored = weight(pair + 1, 7 - tap);
                even[pair][tap] = static_cast<float>((first + mirrored) / 2);
                odd[pair][tap] = static_cast<float>((first - mirrored) / 2);
            }
        double largest = 0.0;
        for (int position = 1; position < oversampling; ++position) {
            double gain = 0.0;
            for (int tap = 0; tap < 8; ++tap)
                gain += std::abs(weight(position, tap));
            largest = std::max(largest, gain);
        }
        largestGain = static_cast<float>(largest * (1.0 + 1e-5));
    }
};
const InterpolationTable interpolation;

} // namespace

Settings clamped(const Settings& settings) {
    const auto clamp = [](float value, Range range) {
        // NaN from a damaged settings file becomes the lowest value
        return std::isnan(value) ? range.minimum : std::clamp(value, range.minimum, range.maximum);
    };
    Settings s = settings;
    s.thresholdDb = clamp(s.thresholdDb, thresholdRange);
    s.ratio = clamp(s.ratio, ratioRange);
    s.kneeDb = clamp(s.kneeDb, kneeRange);
    s.attackMs = clamp(s.attackMs, attackRange);
    s.releaseMs = clamp(s.releaseMs, releaseRange);
    s.makeUpDb = clamp(s.makeUpDb, makeUpRange);
    s.ceilingDb = clamp(s.ceilingDb, ceilingRange);
    return s;
}

CompressorLimiter::CompressorLimiter()
    : lineStride_(static_cast<std::size_t>(maxLookAhead + interpolationDelay + chunkFrames)),
      compressorGain_(static_cast<std::size_t>(chunkFrames)),
      limiterGain_(static_cast<std::size_t>(chunkFrames)),
      segment_(static_cast<std::size_t>(maxLookAhead)),
      tailMinimum_(static_cast<std::size_t>(maxLookAhead + 1)),
      ramp_(static_cast<std::size_t>(maxLookAhead)),
      ceilings_(static_cast<std::size_t>(chunkFrames)),
      outputLimits_(static_cast<std::size_t>(chunkFrames)) {
    lines_.resize(lineStride_ * maxChannels);
    configure(rate_, channels_);
}

bool CompressorLimiter::accepts(std::uint32_t rate, int channels) {
    return rate >= minRate && rate <= maxRate && channels >= 1 && channels <= maxChannels;
}

void CompressorLimiter::configure(std::uint32_t rate, int channels) {
    rate_ = rate;
    channels_ = channels;
    lookAhead_ = std::clamp(static_cast<std::int32_t>(std::lround(rate * lookAheadMs / 1000.0f)), 1,
                            maxLookAhead);
    rampScale_ = 1.0 / lookAhead_;
    keep_ = std::max(latencyFrames(), interpolationTaps - 1);
    updateCoefficients();
    reset();
}

void CompressorLimiter::setSettings(const Settings& settings) {
    const Settings next = clamped(settings);
    if (next == settings_)
        return;
    const bool ceilingChanged = next.ceilingDb != settings_.ceilingDb;
    settings_ = next;
    updateCoefficients();
    if (frameIndex_ == 0) {
        reset(); // nothing heard yet: the settings apply at once
        return;
    }
    if (ceilingChanged) {
        outputLimit_ = std::max(outputLimit_, sampleLimit(dbToGain(next.ceilingDb)));
        ceilingSettle_ = 0; // counts once the glide has arrived
    }
}

void CompressorLimiter::updateCoefficients() {
    attackCoef_ = pole(settings_.attackMs, rate_);
    releaseCoef_ = pole(settings_.releaseMs, rate_);
    makeUpCoef_ = pole(10.0f, rate_);
    limiterReleaseCoef_ = pole(limiterReleaseMs, rate_);
    ceilingCoef_ = pole(10.0f, rate_);
    slope_ = 1.0f - 1.0f / settings_.ratio;
    halfKneeDb_ = settings_.kneeDb / 2.0f;
    kneeScale_ = settings_.kneeDb > 0.0f ? 1.0f / (2.0f * settings_.kneeDb) : 0.0f;
}

// Each frame's ceiling and output bound for the chunk. While the ceiling glides they move from
// frame to frame; otherwise the chunk shares one of each.
void CompressorLimiter::followCeiling(std::int32_t frames) {
    if (ceilingDb_ == settings_.ceilingDb && ceilingSettle_ == 0) {
        std::fill_n(ceilings_.begin(), frames, ceiling_);
        std::fill_n(outputLimits_.begin(), frames, static_cast<float>(outputLimit_));
        lowestCeiling_ = ceiling_;
        return;
    }
    lowestCeiling_ = ceiling_;
    for (std::int32_t n = 0; n < frames; ++n) {
        if (ceilingDb_ != settings_.ceilingDb) {
            const float target = settings_.ceilingDb;
            ceilingDb_ = target + ceilingCoef_ * (ceilingDb_ - target);
            if (std::abs(ceilingDb_ - target) < 1e-3f) {
                ceilingDb_ = target;
                ceilingSettle_ = latencyFrames() + 1;
            }
            ceiling_ = dbToGain(ceilingDb_);
        }
        if (ceilingSettle_ > 0 && --ceilingSettle_ == 0)
            outputLimit_ = sampleLimit(ceiling_);
        ceilings_[static_cast<std::size_t>(n)] = ceiling_;
        outputLimits_[static_cast<std::size_t>(n)] = static_cast<float>(outputLimit_);
        lowestCeiling_ = std::min(lowestCeiling_, ceiling_);
    }
}

void CompressorLimiter::reset() {
    std::fill(lines_.begin(), lines_.end(), 0.0f);
    std::fill(tailMinimum_.begin(), tailMinimum_.end(), 1.0f);
    segmentMinimum_ = 1.0f;
    std::fill(ramp_.begin(), ramp_.end(), 1.0f);
    segmentPos_ = 0;
    rampSum_ = lookAhead_;
    deficit_ = 0.0f;
    gr_ = 0.0f;
    makeUp_ = settings_.makeUpDb;
    ceilingDb_ = settings_.ceilingDb;
    ceiling_ = dbToGain(ceilingDb_);
    outputLimit_ = sampleLimit(ceiling_);
    ceilingSettle_ = 0;
    frameIndex_ = 0;
    lastGainReductionDb_ = 0.0f;
}

void CompressorLimiter::process(std::int16_t* samples, std::int32_t frames) {
    blockMaximumGr_ = 0.0f;
    blockMinimumLimiter_ = 1.0f;
    for (std::int32_t done = 0; done < frames; done += chunkFrames)
        processChunk(samples + static_cast<std::ptrdiff_t>(done) * channels_,
                     std::min(chunkFrames, frames - done));
    lastGainReductionDb_ = blockMaximumGr_ - gainToDb(blockMinimumLimiter_);
}

void CompressorLimiter::processChunk(std::int16_t* samples, std::int32_t frames) {
    followCeiling(frames);
    readInput(samples, frames);
    computeCompressorGains(frames);
    applyCompressorGains(frames);
    detectRequiredGains(frames);
    computeLimiterGains(frames);
    writeOutput(samples, frames);
    keepHistory(frames);
    frameIndex_ += static_cast<std::uint64_t>(frames);
}

// Splits the frames into the channels' lines and finds each frame's level, the loudest of its
// channels: the compressor is stereo-linked, one gain for all channels.
void CompressorLimiter::readInput(const std::int16_t* samples, std::int32_t frames) {
    constexpr float inputScale = 1.0f / outputScale;
    float* level = compressorGain_.data();
    std::fill_n(level, frames, 0.0f);
    withChannelCount(channels_, [&](auto channels) {
        for (int c = 0; c < channels; ++c) {
            float* x = line(c) + keep_;
            for (std::int32_t n = 0; n < frames; ++n) {
                x[n] = samples[static_cast<std::ptrdiff_t>(n) * channels + c] * inputScale;
                level[n] = std::max(level[n], std::abs(x[n]));
            }
        }
    });
}

// The static curve turns each level into a target reduction; the smoother follows it at the
// attack and release rates and adds the make-up gain, giving each frame's gain.
void CompressorLimiter::computeCompressorGains(std::int32_t frames) {
    constexpr float dbPerOctave = 1.0f / log2Of10Over20;
    float* gain = compressorGain_.data();
    const float threshold = settings_.thresholdDb;
    const float slope = slope_;
    const float halfKnee = halfKneeDb_;
    const float kneeScale = kneeScale_;
    for (std::int32_t n = 0; n < frames; ++n) {
        const float over = dbPerOctave * fastLog2(std::max(gain[n], 1e-9f)) - threshold;
        const float into = std::max(over + halfKnee, 0.0f); // 0 below the knee
        const float soft = into * into * kneeScale;
        gain[n] = slope * (over >= halfKnee ? over : soft);
    }

    smoothGainReduction(frames);
    addMakeUp(frames);
    for (std::int32_t n = 0; n < frames; ++n)
        gain[n] = fastExp2(gain[n] * log2Of10Over20);
}

// Turns each target reduction into the smoothed one. The step to a target t is
// gr' = t + c (gr - t) with c the attack pole while gr rises and the release pole while it falls;
// the faster pole's step is always the one further towards t, so the pair is picked by max or min
// instead of a compare and a branch. The loop carries off = gr - t, the next of which follows from
// the step and the change of target without waiting for gr: the per-frame path is short.
void CompressorLimiter::smoothGainReduction(std::int32_t frames) {
    float* reduction = compressorGain_.data();
    const float attack = attackCoef_;
    const float release = releaseCoef_;
    float off = gr_ - reduction[0];
    float largest = blockMaximumGr_;
    const auto follow = [&](auto pick) {
        for (std::int32_t n = 0; n < frames; ++n) {
            const float target = reduction[n];
            const float step = pick(attack * off, release * off); // gr' - t
            const float nextTarget = n + 1 < frames ? reduction[n + 1] : target;
            off = step + (target - nextTarget);
            reduction[n] = target + step;
            largest = std::max(largest, reduction[n]);
        }
    };
    if (attack <= release)
        follow([](float a, float b) { return std::max(a, b); });
    else
        follow([](float a, float b) { return std::min(a, b); });
    // The floor applies to the gains in addMakeUp, and to the state once per chunk, which keeps
    // denormals out of long silences.
    const float gr = reduction[frames - 1];
    gr_ = gr < grFloorDb ? 0.0f : gr;
    blockMaximumGr_ = largest < grFloorDb ? 0.0f : largest;
}

// The gain in dB: the make-up gain, which glides to a new setting, less the reduction.
void CompressorLimiter::addMakeUp(std::int32_t frames) {
    float* gain = compressorGain_.data();
    const auto lessReduction = [](float makeUp, float gr) {
        return makeUp - (gr < grFloorDb ? 0.0f : gr);
    };
    const float target = settings_.makeUpDb;
    float makeUp = makeUp_;
    if (makeUp == target) {
        for (std::int32_t n = 0; n < frames; ++n)
            gain[n] = lessReduction(makeUp, gain[n]);
        return;
    }
    for (std::int32_t n = 0; n < frames; ++n) {
        makeUp = target + makeUpCoef_ * (makeUp - target);
        makeUp = std::abs(makeUp - target) < grFloorDb ? target : makeUp;
        gain[n] = lessReduction(makeUp, gain[n]);
    }
    makeUp_ = makeUp;
}

void CompressorLimiter::applyCompressorGains(std::int32_t frames) {
    const float* gain = compressorGain_.data();
    for (int c = 0; c < channels_; ++c) {
        float* x = line(c) + keep_;
        for (std::int32_t n = 0; n < frames; ++n)
            x[n] *= gain[n];
    }
}

// The peak of each frame `interpolationDelay` frames back (and in true-peak mode of the positions
// between it and the next frame), turned into the gain that brings it down to the ceiling.
void CompressorLimiter::detectRequiredGains(std::int32_t frames) {
    float* peak = limiterGain_.data();
    std::fill_n(peak, frames, 0.0f);
    for (int c = 0; c < channels_; ++c) {
        const float* detected = line(c) + keep_ - interpolationDelay;
        for (std::int32_t n = 0; n < frames; ++n)
            peak[n] = std::max(peak[n], std::abs(detected[n]));
    }
    if (settings_.truePeak)
        addPeaksBetweenSamples(frames);
    const float* ceiling = ceilings_.data();
    for (std::int32_t n = 0; n < frames; ++n)
        peak[n] = ceiling[n] / std::max(peak[n], ceiling[n]); // 1 at or below the ceiling
}

// The seven 8x-oversampled positions after each detected frame, from the frames around them.
// Only peaks above the ceiling matter, so a channel whose frames in reach of this chunk cannot
// produce one between them is skipped.
void CompressorLimiter::addPeaksBetweenSamples(std::int32_t frames) {
    float* peak = limiterGain_.data();
    for (int c = 0; c < channels_; ++c) {
        // window[n + tap]: frames n-7 ... n of chunk frame n, oldest first
        const float* window = line(c) + keep_ - (interpolationTaps - 1);
        float reach = 0.0f;
        for (std::int32_t n = 0; n < frames + interpolationTaps - 1; ++n)
            reach = std::max(reach, std::abs(window[n]));
        if (reach * interpolation.largestGain <= lowestCeiling_)
            continue;
        for (std::int32_t n = 0; n < frames; ++n) {
            const float* x = window + n;
            float sums[InterpolationTable::halfTaps];
            float differences[InterpolationTable::halfTaps];
            for (int tap = 0; tap < InterpolationTable::halfTaps; ++tap) {
                sums[tap] = x[tap] + x[interpolationTaps - 1 - tap];
                differences[tap] = x[tap] - x[interpolationTaps - 1 - tap];
            }
            float largest = peak[n];
            for (int pair = 0; pair < InterpolationTable::pairs; ++pair) {
                float even = 0.0f;
                float odd = 0.0f;
                for (int tap = 0; tap < InterpolationTable::halfTaps; ++tap) {
                    even += interpolation.even[pair][tap] * sums[tap];
                    odd += interpolation.odd[pair][tap] * differences[tap];
                }
                largest = std::max(largest, std::abs(even) + std::abs(odd));
            }
            peak[n] = largest;
        }
    }
}

// From each frame's required gain: its running minimum over the look-ahead (held), recovered at
// the limiter's release rate, is ramped in over the look-ahead by a moving average, so each
// averaged gain is at most the required gain of the frame that leaves the delay now. The release
// shrinks the deficit 1 - gain by the pole each frame, which keeps its relative precision to the
// end; as 1 - (1 - gain) * pole, the gain would round back to itself just below 1 and stall.
void CompressorLimiter::computeLimiterGains(std::int32_t frames) {
    float* gain = limiterGain_.data();
    float* segment = segment_.data();
    const float* tail = tailMinimum_.data();
    float* ramp = ramp_.data();
    const float release = limiterReleaseCoef_;
    const double scale = rampScale_;
    const std::int32_t length = lookAhead_;
    std::int32_t pos = segmentPos_;
    float segmentMinimum = segmentMinimum_;
    float deficit = deficit_;
    double sum = rampSum_;
    float lowest = blockMinimumLimiter_;
    for (std::int32_t n = 0; n < frames; ++n) {
        const float required = gain[n];
        segment[pos] = required;
        segmentMinimum = std::min(segmentMinimum, required);
        const float held = std::min(tail[pos + 1], segmentMinimum);

        deficit = std::max(deficit * release, 1.0f - held);
        const float recovered = std::min(deficit < 1e-6f ? 1.0f : 1.0f - deficit, held);

        sum += static_cast<double>(recovered) - ramp[pos];
        ramp[pos] = recovered;
        gain[n] = static_cast<float>(sum * scale);
        lowest = std::min(lowest, gain[n]);
        if (++pos == length) {
            completeSegment();
            segmentMinimum = 1.0f;
            pos = 0;
        }
    }
    segmentPos_ = pos;
    segmentMinimum_ = segmentMinimum;
    deficit_ = deficit < 1e-6f ? 0.0f : deficit; // no denormals in long quiet passages
    rampSum_ = sum;
    blockMinimumLimiter_ = lowest;
}

// The finished segment's minima from each entry to its end become the tail the next segment's
// windows reach back into.
void CompressorLimiter::completeSegment() {
    float minimum = 1.0f;
    for (std::int32_t i = lookAhead_ - 1; i >= 0; --i) {
        minimum = std::min(minimum, segment_[static_cast<std::size_t>(i)]);
        tailMinimum_[static_cast<std::size_t>(i)] = minimum;
    }
}

// The delayed frames at the limiter's gain, rounded to 16 bits within the output bound.
void CompressorLimiter::writeOutput(std::int16_t* samples, std::int32_t frames) const {
    const float* gain = limiterGain_.data();
    const float* limit = outputLimits_.data();
    withChannelCount(channels_, [&](auto channels) {
        for (int c = 0; c < channels; ++c) {
            const float* leaving = line(c) + keep_ - latencyFrames();
            for (std::int32_t n = 0; n < frames; ++n) {
                // clamped before rounding, which gives the same for a whole-number bound
                const float scaled =
                    std::clamp(leaving[n] * gain[n] * outputScale, -limit[n], limit[n]);
                // halves away from zero; whole numbers stay exact, so unity gain is bit-transparent
                samples[static_cast<std::ptrdiff_t>(n) * channels + c] =
                    static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
            }
        }
    });
}

// Moves the newest keep_ frames of each line to its start, ahead of the next chunk.
void CompressorLimiter::keepHistory(std::int32_t frames) {
    for (int c = 0; c < channels_; ++c)
        std::copy_n(line(c) + frames, keep_, line(c));
}

} // namespace vantrel::dspenh
