// Faults of the file system for tests of savers: a folder the test may not write to, even when
// the tests run as root, and a disk that fills up after a few bytes.
#pragma once

#include <csignal>
#include <filesystem>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel::test {

// While it lives, the calling thread obeys file permissions: root's rights to override them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are dropped from the thread's effective set and given
// back at the end.
class ObeyFilePermissions {
public:
    ObeyFilePermissions() {
        if (::syscall(SYS_capget, &header_, data_) != 0)
            throw std::runtime_error("capget failed");
        saved_ = data_[0].effective;
        data_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header_, data_) != 0)
            throw std::runtime_error("capset failed");
    }
    ~ObeyFilePermissions() {
        data_[0].effective = saved_;
        ::syscall(SYS_capset, &header_, data_);
    }
    ObeyFilePermissions(const ObeyFilePermissions&) = delete;
    ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data_[2]{};
    __u32 saved_ = 0;
};

// A folder without write permission while it lives (its permissions given back at the end).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder)
        : folder_(std::move(folder)), saved_(std::filesystem::status(folder_).permissions()) {
        std::filesystem::permissions(folder_,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }
    ~ReadOnlyFolder() { std::filesystem::permissions(folder_, saved_); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::filesystem::path folder_;
    std::filesystem::perms saved_;
};

// While it lives, no file of the process can grow beyond `bytes`: writes past it fail with
// EFBIG, as on a full disk (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace vantrel::test
