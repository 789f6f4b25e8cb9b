/*
 * Reads and writes the meter and band-layout values of a profile file, with the meter values under
 * "AnaSetup" and the layout and correction switch under "Setup". Reading falls back to the
 * MeterSettings and LayoutParameters defaults for absent keys and limits the numeric values, while
 * writing stores the values as given.
 */
#include "DefaultSettings.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr const char* MeterSection = "AnaSetup";
constexpr const char* SetupSection = "Setup";

std::int32_t readClamped(const ProfileFile& file, const char* key, std::int32_t defaultValue,
                         std::int32_t low, std::int32_t high) {
    // An out-of-range stored value is pulled to the nearest bound, not replaced by the default;
    // for example, a stored decay of 40 reads as 16.
    return std::clamp(file.ReadInteger(MeterSection, key, defaultValue), low, high);
}

} // namespace

MeterSettings ReadMeterSettings(const ProfileFile& file) {
    const MeterSettings defaults;
    MeterSettings settings;
    settings.overloadLevel = readClamped(file, "Ol_Levl", defaults.overloadLevel, 0, 50);
    settings.levelScaler = readClamped(file, "SpinLS", defaults.levelScaler, -99, -9);
    settings.decay = readClamped(file, "SpinD", defaults.decay, 0, 16);
    settings.overloadPoint = readClamped(file, "Level", defaults.overloadPoint, 1, 99);
    settings.spacing = readClamped(file, "SpinSS", defaults.spacing, 0, 4);
    settings.peaks = readClamped(file, "SpinNP", defaults.peaks, 0, 3);
    // The three colours are not clamped, so any stored integer is used as it is.
    settings.colourLow = file.ReadInteger(MeterSection, "cb_low", defaults.colourLow);
    settings.colourMid = file.ReadInteger(MeterSection, "cb_mid", defaults.colourMid);
    settings.colourTop = file.ReadInteger(MeterSection, "cb_top", defaults.colourTop);
    return settings;
}

void WriteMeterSettings(ProfileFile& file, const MeterSettings& settings) {
    // All nine keys are written in one call, in the field order of MeterSettings.
    file.WriteIntegers(MeterSection, {{"Ol_Levl", settings.overloadLevel},
                                      {"SpinLS", settings.levelScaler},
                                      {"SpinD", settings.decay},
                                      {"Level", settings.overloadPoint},
                                      {"SpinSS", settings.spacing},
                                      {"SpinNP", settings.peaks},
                                      {"cb_low", settings.colourLow},
                                      {"cb_mid", settings.colourMid},
                                      {"cb_top", settings.colourTop}});
}

LayoutParameters ReadLayoutParameters(const ProfileFile& file) {
    const LayoutParameters defaults;
    // The three raw values pass through UsableLayoutParameters, so a stored end at or below the
    // start resets both frequencies, not just the wrong one.
    return UsableLayoutParameters({file.ReadInteger(SetupSection, "fAn", defaults.startHz),
                                   file.ReadInteger(SetupSection, "fEnd", defaults.endHz),
                                   file.ReadInteger(SetupSection, "Q", defaults.q)});
}

void SaveAsDefault(ProfileFile& file, const MeterSettings& meters, bool autoCorrect,
                   const LayoutParameters& layout) {
    // Only the six numeric meter values become defaults; the colour keys are left as the file has
    // them.
    file.WriteIntegers(MeterSection, {{"Ol_Levl", meters.overloadLevel},
                                      {"Level", meters.overloadPoint},
                                      {"SpinLS", meters.levelScaler},
                                      {"SpinD", meters.decay},
                                      {"SpinSS", meters.spacing},
                                      {"SpinNP", meters.peaks}});
    // The switch is stored as 1 or 0, and the layout goes beside it under the same keys that
    // ReadLayoutParameters reads.
    file.WriteIntegers(SetupSection, {{"Auto", autoCorrect ? 1 : 0},
                                      {"Q", layout.q},
                                      {"fAn", layout.startHz},
                                      {"fEnd", layout.endHz}});
}

} // namespace vantrel
