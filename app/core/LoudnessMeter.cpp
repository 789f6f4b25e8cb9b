/*
 * Wraps a libebur128 state in a meter that takes interleaved 16-bit frames and reports momentary
 * and short-term loudness and the true peak; State owns the library state and frees it on
 * destruction, and Reset swaps in a fresh one for the same channels and rate.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <ebur128.h>
#include <stdexcept>
#include <string>

namespace vantrel {

namespace {

constexpr int Modes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;

double decibels(double amplitude) {
    // Example: amplitude 1.0 gives 0 dB, 0.5 about -6.02 dB; zero or less gives -HUGE_VAL.
    return amplitude > 0 ? 20 * std::log10(amplitude) : -HUGE_VAL;
}

} // namespace

class LoudnessMeter::State {
public:
    State(std::uint32_t channels, std::uint32_t sampleRate)
        : state_(ebur128_init(channels, sampleRate, Modes)) {
        if (state_ == nullptr)
            throw std::runtime_error("The loudness of " + std::to_string(channels) +
                                     " channels at " + std::to_string(sampleRate) +
                                     " Hz cannot be measured.");
    }
    ~State() { ebur128_destroy(&state_); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ebur128_state* get() const { return state_; }

private:
    ebur128_state* state_;
};

LoudnessMeter::LoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate)
    : channels_(channels), sampleRate_(sampleRate),
      state_(std::make_unique<State>(channels, sampleRate)) {}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const std::int16_t* samples, std::size_t frames) {
    ebur128_add_frames_short(state_->get(), samples, frames);
}

LoudnessReading LoudnessMeter::Reading() const {
    LoudnessReading reading;
    ebur128_state* state = state_->get();
    if (ebur128_loudness_momentary(state, &reading.momentary) != EBUR128_SUCCESS)
        reading.momentary = -HUGE_VAL;
    if (ebur128_loudness_shortterm(state, &reading.shortTerm) != EBUR128_SUCCESS)
        reading.shortTerm = -HUGE_VAL;
    double peak = 0;
    for (std::uint32_t channel = 0; channel < channels_; ++channel) {
        double channelPeak = 0;
        // A channel whose query fails is skipped; when all fail the peak stays 0 and reports
        // -HUGE_VAL.
        if (ebur128_true_peak(state, channel, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    reading.truePeak = decibels(peak);
    return reading;
}

void LoudnessMeter::Reset() {
    // The new state is built before the old one is freed, so when construction throws the old
    // measurement stays.
    state_ = std::make_unique<State>(channels_, sampleRate_);
}

} // namespace vantrel
