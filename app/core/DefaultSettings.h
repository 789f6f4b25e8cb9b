// The default settings file "Project/Default.prj": the meter settings (section "AnaSetup") and
// the band layout and automatic correction defaults (section "Setup").
#pragma once

#include "EqualizerBands.h"
#include "ProfileFile.h"

#include <cstdint>

namespace vantrel {

// The level meters' settings, as the meter setup dialog edits them.
struct MeterSettings {
    std::int32_t overloadLevel = 2;  // "OL Led Clipping", 0 ... 50
    std::int32_t levelScaler = -60;  // dB where the bars start, -99 ... -9
    std::int32_t decay = 7;          // 0 ... 16
    std::int32_t overloadPoint = 81; // % of the bar where the top colour starts, 1 ... 99
    std::int32_t spacing = 1;        // between bar spots, 0 ... 4
    std::int32_t peaks = 1;          // peak markers, 0 ... 3
    std::int32_t colourLow = 3;      // 24-bit RGB, red in the low byte
    std::int32_t colourMid = 5;
    std::int32_t colourTop = 7;

    bool operator==(const MeterSettings&) const = default;
};

// The nine values, each clamped to its range; missing or unreadable ones are the defaults.
MeterSettings ReadMeterSettings(const ProfileFile& file);
// Writes the nine values, in the order the program writes them at its close.
void WriteMeterSettings(ProfileFile& file, const MeterSettings& settings);

// The layout parameters ("Q", "fAn", "fEnd"), made usable (UsableLayoutParameters).
LayoutParameters ReadLayoutParameters(const ProfileFile& file);

// "Save as default": the six numeric meter settings, then the automatic correction switch
// ("Auto") and the layout parameters. Raises EMMError "Unable to write to <path>".
void SaveAsDefault(ProfileFile& file, const MeterSettings& meters, bool autoCorrect,
                   const LayoutParameters& layout);

} // namespace vantrel
