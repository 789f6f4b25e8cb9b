#include "LoudnessMeter.h"

#include <algorithm>
#include <ebur128.h>
#include <stdexcept>
#include <string>

namespace vantrel {

namespace {

int modesOf(LoudnessMeasures measures) {
    int modes = 0;
    if (measures & MomentaryLoudness)
        modes |= EBUR128_MODE_M;
    if (measures & ShortTermLoudness)
        modes |= EBUR128_MODE_S;
    if (measures & IntegratedLoudness)
        modes |= EBUR128_MODE_I;
    if (measures & LoudnessRange)
        modes |= EBUR128_MODE_LRA;
    if (measures & TruePeak)
        modes |= EBUR128_MODE_TRUE_PEAK;
    return modes;
}

double decibels(double amplitude) {
    return amplitude > 0 ? 20 * std::log10(amplitude) : -HUGE_VAL;
}

// A loudness libebur128 reports, or -HUGE_VAL when it has none.
double loudness(int (*measure)(ebur128_state*, double*), ebur128_state* state) {
    double value = -HUGE_VAL;
    return measure(state, &value) == EBUR128_SUCCESS ? value : -HUGE_VAL;
}

} // namespace

class LoudnessMeter::State {
public:
    State(std::uint32_t channels, std::uint32_t sampleRate, LoudnessMeasures measures)
        : state_(ebur128_init(channels, sampleRate, modesOf(measures))) {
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

LoudnessMeter::LoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate,
                             LoudnessMeasures measures)
    : channels_(channels), sampleRate_(sampleRate), measures_(measures),
      state_(std::make_unique<State>(channels, sampleRate, measures)) {}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const std::int16_t* samples, std::size_t frames) {
    ebur128_add_frames_short(state_->get(), samples, frames);
}

LoudnessReading LoudnessMeter::Reading() const {
    LoudnessReading reading;
    ebur128_state* state = state_->get();
    if (measures_ & MomentaryLoudness)
        reading.momentary = loudness(ebur128_loudness_momentary, state);
    if (measures_ & ShortTermLoudness)
        reading.shortTerm = loudness(ebur128_loudness_shortterm, state);
    if (measures_ & IntegratedLoudness)
        reading.integrated = loudness(ebur128_loudness_global, state);
    if ((measures_ & LoudnessRange) &&
        ebur128_loudness_range(state, &reading.range) != EBUR128_SUCCESS)
        reading.range = 0;
    if (measures_ & TruePeak) {
        double peak = 0;
        for (std::uint32_t channel = 0; channel < channels_; ++channel) {
            double channelPeak = 0;
            if (ebur128_true_peak(state, channel, &channelPeak) == EBUR128_SUCCESS)
                peak = std::max(peak, channelPeak);
        }
        reading.truePeak = decibels(peak);
    }
    return reading;
}

void LoudnessMeter::Reset() {
    state_ = std::make_unique<State>(channels_, sampleRate_, measures_);
}

} // namespace vantrel
