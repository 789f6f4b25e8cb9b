// The 31 bands of the main window's equalizer: the band objects in the equalizer's band list
// (band N at index N-1), their layout over the frequency range and their gains, which follow the
// sliders.
#pragma once

#include "EQBandLayout.h"
#include "MMEQ.h"

namespace vantrel {

// Start frequency, end frequency (Hz) and Q factor the bands are laid out from.
struct LayoutParameters {
    int startHz = DefaultEQStartFrequency;
    int endHz = DefaultEQEndFrequency;
    int q = DefaultEQQFactor;

    bool operator==(const LayoutParameters&) const = default;
};

// `parameters` when they give an ascending layout within the ranges (start above 0, end above
// the start and at most 22000 Hz, Q from 3 to 99); otherwise the defaults for what is out of
// range, and for both frequencies when the end does not lie above the start.
LayoutParameters UsableLayoutParameters(LayoutParameters parameters);

// Adds the 31 band objects, at 0 dB, to the end of the equalizer's (empty) band list.
void CreateBandObjects(TMMEqualizer& equalizer);

// Gives every band its edges from `layout` and a gain of 0 dB.
void ApplyBandLayout(TMMEqualizer& equalizer, const EQBandLayout& layout);

// Band `band` (1 ... 31) gets the gain `db`.
void SetBandGain(TMMEqualizer& equalizer, int band, int db);

} // namespace vantrel
