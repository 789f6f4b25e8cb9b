// The default settings file "Project/Default.prj": the meter settings (section "AnaSetup") and
// the band layout and automatic correction defaults (section "Setup").
#pragma once

#include "EqualizerBands.h"
#include "ProfileFile.h"

#include <cstdint>

namespace vantrel {

// A colour as the settings file stores it: 24-bit RGB with red in the low byte.
using StoredColour = std::int32_t;

inline constexpr StoredColour StoredRed = 0x0000ff;
inline constexpr StoredColour StoredYellow = 0x00ffff;
inline constexpr StoredColour StoredWhite = 0xffffff;
inline constexpr StoredColour StoredBlack = 0x000000;

// The level meters' settings, as the meter setup dialog edits them. A file without the colours
// leaves the meters' own colours (the file format's defaults 3, 5 and 7 are nearly black, which
// would hide the bars on the black panel).
struct MeterSettings {
    std::int32_t overloadLevel = 2;  // "OL Led Clipping", 0 ... 50
    std::int32_t levelScaler = -60;  // dB where the bars start, -99 ... -9
    std::int32_t decay = 7;          // 0 ... 16
    std::int32_t overloadPoint = 81; // % of the bar where the top colour starts, 1 ... 99
    std::int32_t spacing = 1;        // between bar spots, 0 ... 4
    std::int32_t peaks = 1;          // peak markers, 0 ... 3
    StoredColour colourLow = StoredYellow;
    StoredColour colourMid = StoredYellow;
    StoredColour colourTop = StoredRed;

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
