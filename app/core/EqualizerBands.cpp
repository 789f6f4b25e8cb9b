/*
 * Checks layout parameters and sets up the equalizer's band filters, with band N at index N-1 of
 * the filter list.
 */
#include "EqualizerBands.h"

namespace vantrel {

namespace {

constexpr int GainIndex = 2; // the value index of a band's gain

bool within(int value, int low, int high) {
    return value >= low && value <= high;
}

} // namespace

LayoutParameters UsableLayoutParameters(LayoutParameters parameters) {
    const LayoutParameters defaults;
    if (!within(parameters.startHz, 1, MaxEQFrequency))
        parameters.startHz = defaults.startHz;
    if (!within(parameters.endHz, 1, MaxEQFrequency))
        parameters.endHz = defaults.endHz;
    // This runs after each frequency has been replaced on its own, so an end reset to its default
    // can still lie at or below a valid start, and then both are reset.
    if (parameters.endHz <= parameters.startHz) {
        parameters.startHz = defaults.startHz;
        parameters.endHz = defaults.endHz;
    }
    if (!within(parameters.q, MinEQQFactor, MaxEQQFactor))
        parameters.q = defaults.q;
    return parameters;
}

void CreateBandObjects(TMMEqualizer& equalizer) {
    for (int band = 0; band < EQBandCount; ++band)
        equalizer.Filters().Add(new TMMEQFilter(0, 0, 0));
}

void ApplyBandLayout(TMMEqualizer& equalizer, const EQBandLayout& layout) {
    for (std::size_t band = 0; band < EQBandCount; ++band)
        equalizer.Filters()
            .Band(static_cast<int>(band))
            ->SetValues(static_cast<float>(layout.lower[band]),
                        static_cast<float>(layout.upper[band]), 0);
}

void SetBandGain(TMMEqualizer& equalizer, int band, int db) {
    // The 1-based band number maps to index band - 1; only the gain value changes.
    equalizer.Filters().Band(band - 1)->SetValue(GainIndex, static_cast<float>(db));
}

} // namespace vantrel
