// The per-user settings store (organisation "Kelvory", application "Merovane"): the values the
// program keeps for its user between runs, with the names, types and defaults below. Names are
// compared without regard to letter case ("DeviceID Out" is "DeviceID out"). Reads never fail:
// a missing value, or one that does not hold the type asked for, reads as the default. Writes
// never report: a value that cannot be stored is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// Value names; the defaults of the device values are the devices' own settings.
namespace setting {
inline constexpr const char* Top = "top";   // main window top, pixels
inline constexpr const char* Left = "left"; // main window left, pixels
inline constexpr const char* Skin = "skin"; // skin file, relative to the program folder or full
inline constexpr const char* DeviceIdOut = "DeviceID out";
// The device's own name beside its number, by which it is found again (numbers change).
inline constexpr const char* DeviceNameOut = "DeviceName out";
inline constexpr const char* CallbackModeOut = "CBMode out"; // 0 window, 1 callback, 2 thread
inline constexpr const char* DeviceIdIn = "DeviceID in";
inline constexpr const char* DeviceNameIn = "DeviceName in";
inline constexpr const char* CallbackModeIn = "CBMode in";
inline constexpr const char* SampleRate = "Samplerate";               // input, Hz
inline constexpr const char* Latency = "Latency";                     // 0 safe, 1 low latency
inline constexpr const char* AutoCorrect = "AutoEq";                  // 0 or 1
inline constexpr const char* Compressor = "Comp";                     // 0 or 1
inline constexpr const char* PresetIndex = "Presets";                 // selected preset, -1 none
inline constexpr const char* SoundSetupConfirmed = "Soundsetup Okay"; // 1 confirmed
} // namespace setting

inline constexpr const char* DefaultSkin = "skins/mxskin56.skn";
inline constexpr bool DefaultAutoCorrect = true;
inline constexpr bool DefaultCompressor = true;
inline constexpr std::int32_t DefaultPresetIndex = 0;
inline constexpr std::int32_t DefaultSoundSetupConfirmed = 0;
inline constexpr std::int32_t DefaultLatency = 0;

// Each call opens the store, so that nothing is cached between a write and the next read.
class UserSettings {
public:
    // A whole number within 32 bits (one written as its unsigned 32-bit two's complement reads
    // as the negative number), else `defaultValue`.
    std::int32_t ReadInteger(const std::string& name, std::int32_t defaultValue) const;
    // False for 0, true for any other number, `defaultValue` for no number.
    bool ReadBool(const std::string& name, bool defaultValue) const;
    std::string ReadString(const std::string& name, const std::string& defaultValue) const;

    void WriteInteger(const std::string& name, std::int32_t value);
    // Stored as the integers 0 and 1.
    void WriteBool(const std::string& name, bool value);
    void WriteString(const std::string& name, const std::string& value);
};

} // namespace vantrel
