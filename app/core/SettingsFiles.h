// The three files a user changes: the default settings file "Project/Default.prj", the
// equalizer data file "Equalizer.dat" (presets and dialog folders) and the preset name list
// "Equalizer.cob". They live in the program folder when the program may write there (a run from
// the build folder), otherwise in a per-user data folder seeded with the shipped copies, so that
// an installed program in a read-only folder keeps its presets and settings.
#pragma once

#include "ProfileFile.h"

#include <string>

namespace vantrel {

inline constexpr const char* ProjectFolderName = "Project";
inline constexpr const char* DefaultSettingsFileName = "Default.prj";
inline constexpr const char* PresetListFileName = "Equalizer.cob";

class SettingsFiles {
public:
    // `folder` holds the three files (Default.prj in its "Project" subfolder).
    explicit SettingsFiles(std::string folder) : folder_(std::move(folder)) {}

    const std::string& Folder() const { return folder_; }
    std::string ProjectFolder() const;
    ProfileFile DefaultSettings() const;
    ProfileFile EqualizerData() const;
    std::string PresetListPath() const;

private:
    std::string folder_;
};

// The settings folder: `programFolder` when files can be created there, else `userFolder`,
// created when missing and given a copy of each shipped file of `programFolder` it lacks. The
// chosen folder's "Project" subfolder is created when missing. Failures to create or copy are
// left for the reads and writes of the files to report.
std::string ChooseSettingsFolder(const std::string& programFolder, const std::string& userFolder);

// The per-user data folder of the program ($XDG_DATA_HOME/Kelvory/Merovane).
std::string UserDataFolder();

} // namespace vantrel
