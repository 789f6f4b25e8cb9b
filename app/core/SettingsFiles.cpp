/*
 * Decides where the settings files live and builds their paths: ChooseSettingsFolder takes the
 * program folder when a file can be created there, and otherwise a user folder it first seeds with
 * copies of the program folder's files; SettingsFiles then joins fixed file names onto the chosen
 * folder.
 */
#include "SettingsFiles.h"

#include "EQPresets.h"

#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace vantrel {

namespace {

namespace fs = std::filesystem;

fs::path defaultSettingsPath(const fs::path& folder) {
    return folder / ProjectFolderName / DefaultSettingsFileName;
}

// Whether a file can be created in `folder`, found by creating one: permissions alone miss
// read-only mounts and access control lists.
bool canCreateFilesIn(const fs::path& folder) {
    // mkstemp replaces the trailing XXXXXX in place, so the name is copied into a writable,
    // null-terminated buffer.
    std::string pattern = (folder / ".vantrel-probe-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(name.data());
    // Here the probe was created, closed and removed; only the success of creating it matters.
    return true;
}

void seedFrom(const fs::path& programFolder, const fs::path& userFolder) {
    std::error_code ignored;
    fs::create_directories(userFolder / ProjectFolderName, ignored);
    const fs::path files[] = {EqualizerDataFileName, PresetListFileName,
                              fs::path(ProjectFolderName) / DefaultSettingsFileName};
    // Files already in the user folder are kept, and copy errors are ignored, so a missing source
    // file leaves none.
    for (const fs::path& file : files)
        if (!fs::exists(userFolder / file, ignored))
            fs::copy_file(programFolder / file, userFolder / file, ignored);
}

} // namespace

std::string SettingsFiles::ProjectFolder() const {
    return (fs::path(folder_) / ProjectFolderName).string();
}

ProfileFile SettingsFiles::DefaultSettings() const {
    return ProfileFile(defaultSettingsPath(folder_).string());
}

ProfileFile SettingsFiles::EqualizerData() const {
    return ProfileFile((fs::path(folder_) / EqualizerDataFileName).string());
}

std::string SettingsFiles::PresetListPath() const {
    return (fs::path(folder_) / PresetListFileName).string();
}

std::string ChooseSettingsFolder(const std::string& programFolder, const std::string& userFolder) {
    if (canCreateFilesIn(programFolder)) {
        std::error_code ignored;
        fs::create_directories(fs::path(programFolder) / ProjectFolderName, ignored);
        return programFolder;
    }
    seedFrom(programFolder, userFolder);
    return userFolder;
}

std::string UserDataFolder() {
    // The path is the generic data location plus two fixed subfolders.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (fs::path(dataHome.toStdString()) / "Kelvory" / "Merovane").string();
}

} // namespace vantrel
