/*
 * Maps each band of a preset to the integer key "Fader<n>" of the preset's profile section, in
 * both directions. Reading turns a missing value into 0 and clamps each value to the slider range.
 * Writing collects every band first and then stores them all in one call.
 */
#include "EQPresets.h"

#include <algorithm>

namespace vantrel {

namespace {

std::string faderKey(int band) {
    return "Fader" + std::to_string(band);
}

} // namespace

EQPreset ReadEQPreset(const ProfileFile& file, const std::string& name) {
    EQPreset preset{};
    for (int band = 1; band <= EQBandCount; ++band) {
        const int gain = file.ReadInteger(name, faderKey(band), 0);
        // Band n fills index n - 1. A stored 20 is clamped and reads as 12.
        preset[static_cast<std::size_t>(band - 1)] =
            std::clamp(gain, MinEQFaderGain, MaxEQFaderGain);
    }
    return preset;
}

void WriteEQPreset(ProfileFile& file, const std::string& name, const EQPreset& preset) {
    ProfileFile::IntegerEntries entries;
    for (int band = 1; band <= EQBandCount; ++band)
        entries.emplace_back(faderKey(band), preset[static_cast<std::size_t>(band - 1)]);
    file.WriteIntegers(name, entries);
}

} // namespace vantrel
