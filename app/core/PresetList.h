// The preset name list "Equalizer.cob" (one preset name a line, in the order of the preset
// dialog's list) and the rules for preset names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

using PresetNames = std::vector<std::string>;

// The names of the list at `path`; a line ends at a carriage return, a line feed or both.
// Raises EMMError "Cannot open file "<path>". <reason>" when the file cannot be read.
PresetNames LoadPresetList(const std::string& path);

// Replaces the list at `path` in one rename: each name followed by CR LF. Raises EMMError
// "Cannot create file "<path>". <reason>" when it cannot be written; the old list then stays.
void SavePresetList(const std::string& path, const PresetNames& names);

// Index of `name` in `names`: an entry spelt exactly so, else one that differs only in letter case
// (as the preset sections do); -1 when there is none.
int FindPresetName(const PresetNames& names, const std::string& name);

// Why `name` cannot name a preset (empty, or holding a character that would break its section
// line), or nothing when it can.
std::optional<std::string> PresetNameProblem(const std::string& name);

} // namespace vantrel
