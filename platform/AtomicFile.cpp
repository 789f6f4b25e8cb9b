#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vantrel {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void raise(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The file a save replaces: the target of a symbolic link, so that the link stays a link.
fs::path fileToReplace(const std::string& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        const fs::path target = fs::weakly_canonical(path, error);
        if (!error)
            return target;
    }
    return path;
}

// Permissions for the replacement: the old file's, or what a newly created file would get.
mode_t modeFor(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0)
        return status.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void writeAll(int fd, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            raise(errno, "write");
        }
        written += static_cast<std::size_t>(count);
    }
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing for the file.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

void WriteFileAtomically(const std::string& path, const std::string& content) {
    const fs::path file = fileToReplace(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // A hidden name beside the file; appended piece by piece, as GCC 12 misreads `"." + name`.
    std::string hidden = ".";
    hidden += file.filename().string();
    hidden += ".XXXXXX";
    const std::string pattern = (folder / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        raise(errno, "create a temporary file");
    const std::string temporary(name.data());
    bool closed = false;
    try {
        if (::fchmod(fd, modeFor(file)) != 0)
            raise(errno, "fchmod");
        writeAll(fd, content);
        if (::fsync(fd) != 0)
            raise(errno, "fsync");
        closed = true; // close releases the descriptor even when it reports an error
        if (::close(fd) != 0)
            raise(errno, "close");
    } catch (...) {
        if (!closed)
            ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        raise(error, "rename");
    }
    syncFolder(folder);
}

} // namespace vantrel
