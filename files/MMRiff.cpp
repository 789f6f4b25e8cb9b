/*
 * Wraps a C stdio stream as a RIFF chunk reader and writer. open picks the fopen mode from the
 * access kind. read, write and seek record the last transfer, so that a switch between reading and
 * writing on an update stream is preceded by a positioning call. descend, ascend and createChunk
 * walk or write chunk headers on top of those calls: a chunk is written by createChunk, then its
 * data, then ascend, which measures the data, pads it to even length and patches the size field.
 * The path helpers use the error_code forms of std::filesystem, so filesystem errors come back as
 * results.
 */
#include "MMRiff.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr std::int64_t ChunkHeaderBytes = 8;
constexpr std::int64_t FormTypeBytes = 4;

// Only "RIFF" and "LIST" headers are followed by a four-byte form type, which descend reads as
// well.
bool hasFormType(std::uint32_t id) {
    return id == ChunkRiff || id == ChunkList;
}

const char* modeOf(RiffFile::Access access) {
    switch (access) {
    case RiffFile::Access::read:
        return "rb";
    case RiffFile::Access::readWrite:
        return "r+b";
    case RiffFile::Access::create:
        break;
    }
    // "w+b" creates or truncates the file and allows both reading and writing, which the create
    // access needs.
    return "w+b";
}

} // namespace

std::unique_ptr<RiffFile> RiffFile::open(const std::filesystem::path& path, Access access) {
    std::error_code error;
    // Without create, the path must already be a regular file; the error_code overload reports a
    // missing path as false instead of throwing.
    if (access != Access::create && !std::filesystem::is_regular_file(path, error))
        return nullptr;
    std::FILE* file = std::fopen(path.c_str(), modeOf(access));
    if (file == nullptr)
        return nullptr;
    return std::unique_ptr<RiffFile>(new RiffFile(file, access));
}

RiffFile::RiffFile(std::FILE* file, Access access) : file_(file), access_(access) {}

RiffFile::~RiffFile() {
    close();
}

bool RiffFile::close() {
    if (file_ == nullptr)
        return true;
    // file_ is cleared whatever fclose returned, so a second close and the destructor return true
    // without touching the stream again.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

void RiffFile::switchTo(LastOperation operation) {
    // Only a change of direction needs the no-op seek; the first transfer after open or seek needs
    // none, because last_ is none then.
    if (last_ != LastOperation::none && last_ != operation)
        ::fseeko(file_, 0, SEEK_CUR);
    last_ = operation;
}

std::int64_t RiffFile::read(void* buffer, std::int64_t bytes) {
    if (bytes < 0)
        return -1;
    switchTo(LastOperation::read);
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(bytes), file_);
    if (got < static_cast<std::size_t>(bytes) && std::ferror(file_)) {
        std::clearerr(file_);
        return -1;
    }
    // A short read at end of file returns the byte count, not -1; only a stream error turns the
    // result into -1.
    std::clearerr(file_); // an end-of-file mark must not stick to later reads after a seek
    return static_cast<std::int64_t>(got);
}

std::int64_t RiffFile::write(const void* buffer, std::int64_t bytes) {
    if (bytes < 0 || access_ == Access::read)
        return -1;
    switchTo(LastOperation::write);
    const std::size_t put = std::fwrite(buffer, 1, static_cast<std::size_t>(bytes), file_);
    if (put < static_cast<std::size_t>(bytes)) {
        // errno is kept for writeError(); a partial write returns the bytes that did get through,
        // so the caller can tell it from a write that moved nothing.
        writeError_ = errno;
        std::clearerr(file_);
        return put == 0 ? -1 : static_cast<std::int64_t>(put);
    }
    return static_cast<std::int64_t>(put);
}

std::int64_t RiffFile::seek(std::int64_t offset, int origin) {
    if (::fseeko(file_, static_cast<off_t>(offset), origin) != 0)
        return -1;
    // A successful seek satisfies the positioning rule between reads and writes, so the next
    // transfer needs no extra seek.
    last_ = LastOperation::none;
    return static_cast<std::int64_t>(::ftello(file_));
}

std::int64_t RiffFile::position() const {
    return static_cast<std::int64_t>(::ftello(file_));
}

bool RiffFile::setBuffer(std::size_t bytes) {
    if (std::fflush(file_) != 0)
        return false;
    // setvbuf keeps using the block it is given, so the vector has to live as long as the stream
    // does; buffer_ holds it. Zero bytes selects unbuffered mode with no block.
    std::vector<char> buffer(bytes);
    const int mode = bytes == 0 ? _IONBF : _IOFBF;
    if (std::setvbuf(file_, bytes == 0 ? nullptr : buffer.data(), mode, bytes) != 0)
        return false;
    // The stream was flushed above, which is what lets glibc take a new buffer after I/O.
    // It uses the new block from now on; the old one may go.
    buffer_.swap(buffer);
    return true;
}

bool RiffFile::flush() {
    return std::fflush(file_) == 0;
}

void RiffFile::discardBuffered() {
    ::__fpurge(file_);
    std::clearerr(file_);
    last_ = LastOperation::none;
}

std::int64_t RiffFile::sizeOnDisk() {
    struct stat status {};
    // fstat sees only what has reached the file, so bytes still in the stdio buffer are not
    // counted.
    return ::fstat(::fileno(file_), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

bool RiffFile::truncate(std::int64_t size) {
    // Flushing first puts buffered bytes into the file before the cut, so a later flush cannot
    // write them back past the new end.
    return flush() && ::ftruncate(::fileno(file_), static_cast<off_t>(size)) == 0;
}

bool RiffFile::descend(ChunkInfo& chunk, const ChunkInfo* parent) {
    const std::int64_t start = position();
    // The form type must still end inside 32-bit offsets, because dataOffset is stored as
    // uint32_t.
    if (start < 0 ||
        start + ChunkHeaderBytes + FormTypeBytes > std::numeric_limits<std::uint32_t>::max())
        return false;
    if (parent != nullptr) {
        const std::int64_t parentEnd = std::int64_t{parent->dataOffset} + parent->size;
        // The header must start at or after the parent's data and before its end; at exactly the
        // end there are no more children.
        if (start < std::int64_t{parent->dataOffset} || start >= parentEnd)
            return false;
    }
    std::array<unsigned char, ChunkHeaderBytes + FormTypeBytes> header{};
    if (read(header.data(), ChunkHeaderBytes) != ChunkHeaderBytes)
        return false;
    ChunkInfo found{loadLittleEndian32(header.data()), loadLittleEndian32(header.data() + 4), 0,
                    static_cast<std::uint32_t>(start + ChunkHeaderBytes), 0};
    if (hasFormType(found.id)) {
        if (read(header.data() + ChunkHeaderBytes, FormTypeBytes) != FormTypeBytes)
            return false;
        found.formType = loadLittleEndian32(header.data() + ChunkHeaderBytes);
    }
    // chunk is written only on success, so a failed descend leaves the caller's descriptor as it
    // was.
    chunk = found;
    return true;
}

bool RiffFile::overwrite32(std::int64_t offset, std::uint32_t value) {
    std::array<unsigned char, 4> bytes{};
    storeLittleEndian32(bytes.data(), value);
    // Used by ascend with dataOffset - 4, which is the size field of the chunk header.
    return seek(offset, SEEK_SET) >= 0 && write(bytes.data(), 4) == 4;
}

bool RiffFile::ascend(ChunkInfo& chunk) {
    if ((chunk.flags & ChunkDirty) != 0) {
        const std::int64_t end = position();
        // The size is measured from the current position, so the caller must be at the end of the
        // chunk's data. Example: dataOffset 8 and position 13 give size 5; a pad byte is written,
        // 5 goes into the header and the next chunk starts at 14.
        const std::int64_t size = end - chunk.dataOffset;
        if (end < 0 || size < 0 || size > std::numeric_limits<std::uint32_t>::max())
            return false;
        if ((size & 1) != 0) {
            const char pad = 0;
            if (write(&pad, 1) != 1)
                return false;
        }
        // The header is rewritten only when the measured size differs from the one written by
        // createChunk.
        if (static_cast<std::uint32_t>(size) != chunk.size &&
            !overwrite32(std::int64_t{chunk.dataOffset} - 4, static_cast<std::uint32_t>(size)))
            return false;
        chunk.size = static_cast<std::uint32_t>(size);
        chunk.flags &= ~ChunkDirty;
    }
    // Chunks start on even offsets, so an odd size is followed by one pad byte, which the next
    // position skips.
    const std::int64_t next = std::int64_t{chunk.dataOffset} + chunk.size + (chunk.size & 1);
    return seek(next, SEEK_SET) == next;
}

bool RiffFile::createChunk(ChunkInfo& chunk, bool form) {
    const std::int64_t start = position();
    if (start < 0 || start + ChunkHeaderBytes > std::numeric_limits<std::uint32_t>::max())
        return false;
    std::array<unsigned char, ChunkHeaderBytes + FormTypeBytes> header{};
    storeLittleEndian32(header.data(), chunk.id);
    storeLittleEndian32(header.data() + 4, chunk.size);
    storeLittleEndian32(header.data() + 8, chunk.formType);
    // For a form chunk the form type is written right after the header; dataOffset still points
    // just after the 8 header bytes, so ascend counts those four bytes as data.
    const std::int64_t bytes = ChunkHeaderBytes + (form ? FormTypeBytes : 0);
    if (write(header.data(), bytes) != bytes)
        return false;
    chunk.dataOffset = static_cast<std::uint32_t>(start + ChunkHeaderBytes);
    chunk.flags = ChunkDirty;
    return true;
}

std::string expandFileName(const std::string& name) {
    if (name.empty())
        return name;
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(name, error);
    // On failure the name comes back unchanged; otherwise an absolute path with "." and ".." steps
    // resolved textually.
    return error ? name : full.lexically_normal().string();
}

bool fileExists(const std::string& name) {
    std::error_code error;
    // Directories and other non-regular files count as absent.
    return !name.empty() && std::filesystem::is_regular_file(name, error);
}

bool deleteFile(const std::string& name) {
    std::error_code error;
    // False both when nothing was removed and on error.
    return std::filesystem::remove(name, error);
}

bool renameFile(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

} // namespace vantrel
