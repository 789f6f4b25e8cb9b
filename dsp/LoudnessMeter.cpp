/*
 * Measures EBU R128 loudness by wrapping a libebur128 state, which filters and gates the audio, in
 * State. Add cuts the incoming frames at 100 ms block boundaries. As each block completes, its
 * mean energy is read once from libebur128's 100 ms window and pushed into RecentBlocks, a ring of
 * 30 energies. Reading averages the last 4 or 30 of them for the momentary and short-term
 * loudness, asks libebur128 for the integrated loudness and range, and takes the true peak from
 * TruePeakMeter. Reset, which the constructor also calls, rebuilds the state and clears the block
 * progress and the ring.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <ebur128.h>
#include <stdexcept>
#include <string>

namespace vantrel {

namespace {

constexpr unsigned BlockMs = 100;
// Loudness of an energy, as BS.1770 defines it.
constexpr double LoudnessOffset = -0.691; // LUFS

// What libebur128 is asked to measure; the momentary and short-term loudness come from its
// 100 ms windows, for which the momentary mode suffices. None when it measures nothing.
int modesOf(LoudnessMeasures measures) {
    int modes = 0;
    if (measures & (MomentaryLoudness | ShortTermLoudness))
        modes |= EBUR128_MODE_M;
    if (measures & IntegratedLoudness)
        modes |= EBUR128_MODE_I;
    if (measures & LoudnessRange)
        modes |= EBUR128_MODE_LRA;
    return modes;
}

double decibels(double amplitude) {
    // Amplitude to decibels: 0.5 gives about -6.02 dB; zero or less gives -HUGE_VAL.
    return amplitude > 0 ? 20 * std::log10(amplitude) : -HUGE_VAL;
}

double loudnessOf(double energy) {
    // An energy of 1 gives -0.691 LUFS; zero, as in silence, gives -HUGE_VAL.
    return energy > 0 ? 10 * std::log10(energy) + LoudnessOffset : -HUGE_VAL;
}

// A loudness libebur128 reports, or -HUGE_VAL when it has none.
double loudness(int (*measure)(ebur128_state*, double*), ebur128_state* state) {
    double value = -HUGE_VAL;
    // The value counts only on EBUR128_SUCCESS; any failure yields -HUGE_VAL.
    return measure(state, &value) == EBUR128_SUCCESS ? value : -HUGE_VAL;
}

// The mean energy of the last 100 ms libebur128 filtered.
double lastBlockEnergy(ebur128_state* state) {
    double value = -HUGE_VAL;
    // A silent window reports a non-finite loudness, which counts as zero energy so that it adds
    // nothing to the means.
    if (ebur128_loudness_window(state, BlockMs, &value) != EBUR128_SUCCESS || !std::isfinite(value))
        return 0;
    // Inverts loudnessOf: -23 LUFS gives 10^((-23 + 0.691) / 10), about 0.00588.
    return std::pow(10.0, (value - LoudnessOffset) / 10);
}

std::runtime_error unmeasurable(std::uint32_t channels, std::uint32_t sampleRate) {
    return std::runtime_error("The loudness of " + std::to_string(channels) + " channels at " +
                              std::to_string(sampleRate) + " Hz cannot be measured.");
}

} // namespace

class LoudnessMeter::State {
public:
    State(std::uint32_t channels, std::uint32_t sampleRate, int modes)
        : state_(ebur128_init(channels, sampleRate, modes)) {
        if (state_ == nullptr)
            throw unmeasurable(channels, sampleRate);
    }
    // ebur128_destroy takes the address of the pointer and frees the state; since copying is
    // deleted below, it is freed once.
    ~State() { ebur128_destroy(&state_); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ebur128_state* get() const { return state_; }

private:
    ebur128_state* state_;
};

// ---------------------------------------------------------------------------------------------
// RecentBlocks

void LoudnessMeter::RecentBlocks::Push(double energy) {
    energies_[next_] = energy;
    next_ = (next_ + 1) % ShortTermBlocks;
}

double LoudnessMeter::RecentBlocks::MeanOfLast(std::size_t count) const {
    double sum = 0;
    // next_ is the slot after the newest block, so back = 1 reads the newest; adding
    // ShortTermBlocks keeps the unsigned index from wrapping (next_ 0, back 1 gives 29).
    for (std::size_t back = 1; back <= count; ++back)
        sum += energies_[(next_ + ShortTermBlocks - back) % ShortTermBlocks];
    // Slots not yet written hold zero from Clear, so for the first 3 s the short-term mean still
    // divides by 30.
    return sum / static_cast<double>(count);
}

void LoudnessMeter::RecentBlocks::Clear() {
    energies_.fill(0);
    next_ = 0;
}

// ---------------------------------------------------------------------------------------------
// LoudnessMeter

// The blocks are as long as the window libebur128 measures for 100 ms.
LoudnessMeter::LoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate,
                             LoudnessMeasures measures)
    : channels_(channels), sampleRate_(sampleRate), measures_(measures),
      blockFrames_(std::size_t{sampleRate} * BlockMs / 1000) {
    // At 48000 Hz a block is 4800 frames; a rate below 10 Hz rounds it to 0, which would never
    // complete a block.
    if (channels == 0 || blockFrames_ == 0)
        throw unmeasurable(channels, sampleRate);
    Reset();
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::measuresRecentBlocks() const {
    return (measures_ & (MomentaryLoudness | ShortTermLoudness)) != 0;
}

void LoudnessMeter::Add(const std::int16_t* samples, std::size_t frames) {
    // The true peak is fed before the early return, so a meter without libebur128 state still
    // measures it.
    if (truePeak_)
        truePeak_->Add(samples, frames);
    if (state_ == nullptr)
        return;
    if (!measuresRecentBlocks()) {
        ebur128_add_frames_short(state_->get(), samples, frames);
        return;
    }
    while (frames > 0) {
        // Never crosses a block end: with 4800-frame blocks, 4000 frames filled and 1000 added,
        // this adds 800 and then 200.
        const std::size_t count = std::min(frames, blockFrames_ - blockFilled_);
        addWithinBlock(samples, count);
        // The samples are interleaved, so each frame spans channels_ samples.
        samples += count * channels_;
        frames -= count;
    }
}

void LoudnessMeter::addWithinBlock(const std::int16_t* samples, std::size_t frames) {
    ebur128_add_frames_short(state_->get(), samples, frames);
    blockFilled_ += frames;
    if (blockFilled_ < blockFrames_)
        return;
    // Read at the moment the block completes, libebur128's 100 ms window covers exactly this
    // block.
    recent_.Push(lastBlockEnergy(state_->get()));
    blockFilled_ = 0;
}

LoudnessReading LoudnessMeter::Reading() const {
    LoudnessReading reading;
    if (measures_ & MomentaryLoudness)
        reading.momentary = loudnessOf(recent_.MeanOfLast(RecentBlocks::MomentaryBlocks));
    if (measures_ & ShortTermLoudness)
        reading.shortTerm = loudnessOf(recent_.MeanOfLast(RecentBlocks::ShortTermBlocks));
    if (measures_ & IntegratedLoudness)
        reading.integrated = loudness(ebur128_loudness_global, state_->get());
    if ((measures_ & LoudnessRange) &&
        ebur128_loudness_range(state_->get(), &reading.range) != EBUR128_SUCCESS)
        reading.range = 0;
    if (truePeak_)
        reading.truePeak = decibels(truePeak_->Peak());
    return reading;
}

void LoudnessMeter::Reset() {
    const int modes = modesOf(measures_);
    // A fresh state drops the whole gated history that the integrated loudness and range rest on.
    state_ = modes != 0 ? std::make_unique<State>(channels_, sampleRate_, modes) : nullptr;
    if (measures_ & TruePeak)
        truePeak_.emplace(channels_, sampleRate_);
    blockFilled_ = 0;
    recent_.Clear();
}

} // namespace vantrel
