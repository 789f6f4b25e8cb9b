// A run of the program of its own, for the screenshot program and the benchmarks: a temporary
// folder with a copy of the shipped files as the settings folder and a per-user store of its
// own, set up as a user on air finds it (the test signal in, the null output out, the sound
// setup confirmed, the window at the screen's top left). Removed at the end. The folder's name
// carries the process id: runs of other worktrees or suites at the same time keep apart.
#pragma once

#include "SettingsFiles.h"
#include "UserSettings.h"
#include "WaveTestSupport.h"

#include <QSettings>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vantrel::test {

class ProgramSandbox {
public:
    explicit ProgramSandbox(const std::string& name)
        : root_(std::filesystem::temp_directory_path() /
                (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        std::filesystem::copy(VANTREL_APP_RESOURCES, root_ / "settings",
                              std::filesystem::copy_options::recursive);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString((root_ / "config").string()));
        store.WriteInteger(setting::DeviceIdIn, findDevice(waveInFunctions(), "Test Signal"));
        store.WriteInteger(setting::DeviceIdOut, findDevice(waveOutFunctions(), "Null Output"));
        store.WriteInteger(setting::SoundSetupConfirmed, 1);
        store.WriteInteger(setting::Left, 0);
        store.WriteInteger(setting::Top, 0);
    }
    ~ProgramSandbox() { std::filesystem::remove_all(root_); }
    ProgramSandbox(const ProgramSandbox&) = delete;
    ProgramSandbox& operator=(const ProgramSandbox&) = delete;

    SettingsFiles Files() const { return SettingsFiles((root_ / "settings").string()); }
    // A folder for audio files of the run.
    std::filesystem::path Media() const {
        std::filesystem::create_directories(root_ / "media");
        return root_ / "media";
    }

    UserSettings store;

private:
    std::filesystem::path root_;
};

} // namespace vantrel::test
