/*
 * Implements the MPEG decoder function table on top of libmpg123, loaded at run time. One
 * process-wide LoadedLibrary holds the library and its resolved functions; LoadMpegDecoder fills
 * it once and hands out `functionSet`, whose entries all work on MpegDecoderInstance handles made
 * by mpegInit. Setting a file name attaches the file: it is opened, its MPEG byte range is found
 * (the WAVE "data" chunk or the whole file, less any trailing header), and a libmpg123 handle
 * reads that range through the instance's own reader callbacks. Decoded output is always signed
 * 16-bit, positions count in frames of output, and changing the channel mode or trailing header
 * attaches the file again at the same frame.
 */
#include "MpegDecoder.h"

#include "Application.h"
#include "DynamicLibrary.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

// The exported name of a libmpg123 function: its header maps some names to versioned ones.
#define VANTREL_MPG123_NAME2(function) #function
#define VANTREL_MPG123_NAME(function) VANTREL_MPG123_NAME2(function)

namespace vantrel {

namespace {

// The version mpegVersion reports; LoadMpegDecoder refuses the library when it is below
// MinMpegVersion.
constexpr int FunctionSetVersion = 25;
// Used until SetMpegDecoderLibraryName sets another name.
constexpr const char* DefaultLibraryName = "libmpg123.so.0";
// Reads in a row that may decode nothing before a read gives up (damaged data).
constexpr int MaxEmptyReads = 64;

// Frames decoded ahead of a seek target. Layer III frames take part of their data from
// earlier frames (up to 511 bytes back); in low-rate MPEG-2 files that spans many small frames,
// and a decoder primed with too few of them yields silence after a seek.
constexpr long SeekPreframes = 20;

// The values mpegSetChannelMode accepts; its range check needs ChannelLeft and ChannelDownMix to
// stay first and last. Only ChannelBoth allows stereo output.
enum ChannelMode { ChannelLeft, ChannelRight, ChannelBoth, ChannelDownMix };

// Each pointer has the type of the header's declaration, so a resolved symbol is called with
// exactly the header's signature.
struct Mpg123Api {
    decltype(&::mpg123_init) init;
    decltype(&::mpg123_new) create;
    decltype(&::mpg123_delete) destroy;
    decltype(&::mpg123_param) param;
    decltype(&::mpg123_format_none) formatNone;
    decltype(&::mpg123_format) format;
    decltype(&::mpg123_rates) rates;
    decltype(&::mpg123_replace_reader_handle) replaceReader;
    decltype(&::mpg123_open_handle) openHandle;
    decltype(&::mpg123_close) close;
    decltype(&::mpg123_scan) scan;
    decltype(&::mpg123_getformat) getFormat;
    decltype(&::mpg123_info) info;
    decltype(&::mpg123_framelength) frameLength;
    decltype(&::mpg123_length) length;
    decltype(&::mpg123_spf) samplesPerFrame;
    decltype(&::mpg123_seek) seek;
    decltype(&::mpg123_tell) tell;
    decltype(&::mpg123_read) read;
    decltype(&::mpg123_plain_strerror) errorText;
    decltype(&::mpg123_errcode) errorCode;
    decltype(&::mpg123_id3) id3;

    // Fails at the first name the library lacks; LoadMpegDecoder then unloads the library.
    bool resolve(const DynamicLibrary& library) {
        return library.resolve(init, VANTREL_MPG123_NAME(mpg123_init)) &&
               library.resolve(create, VANTREL_MPG123_NAME(mpg123_new)) &&
               library.resolve(destroy, VANTREL_MPG123_NAME(mpg123_delete)) &&
               library.resolve(param, VANTREL_MPG123_NAME(mpg123_param)) &&
               library.resolve(formatNone, VANTREL_MPG123_NAME(mpg123_format_none)) &&
               library.resolve(format, VANTREL_MPG123_NAME(mpg123_format)) &&
               library.resolve(rates, VANTREL_MPG123_NAME(mpg123_rates)) &&
               library.resolve(replaceReader, VANTREL_MPG123_NAME(mpg123_replace_reader_handle)) &&
               library.resolve(openHandle, VANTREL_MPG123_NAME(mpg123_open_handle)) &&
               library.resolve(close, VANTREL_MPG123_NAME(mpg123_close)) &&
               library.resolve(scan, VANTREL_MPG123_NAME(mpg123_scan)) &&
               library.resolve(getFormat, VANTREL_MPG123_NAME(mpg123_getformat)) &&
               library.resolve(info, VANTREL_MPG123_NAME(mpg123_info)) &&
               library.resolve(frameLength, VANTREL_MPG123_NAME(mpg123_framelength)) &&
               library.resolve(length, VANTREL_MPG123_NAME(mpg123_length)) &&
               library.resolve(samplesPerFrame, VANTREL_MPG123_NAME(mpg123_spf)) &&
               library.resolve(seek, VANTREL_MPG123_NAME(mpg123_seek)) &&
               library.resolve(tell, VANTREL_MPG123_NAME(mpg123_tell)) &&
               library.resolve(read, VANTREL_MPG123_NAME(mpg123_read)) &&
               library.resolve(errorText, VANTREL_MPG123_NAME(mpg123_plain_strerror)) &&
               library.resolve(errorCode, VANTREL_MPG123_NAME(mpg123_errcode)) &&
               library.resolve(id3, VANTREL_MPG123_NAME(mpg123_id3));
    }
};

// Shared by every decoder instance; `loaded` turns true only after every function resolved and
// init ran.
struct LoadedLibrary {
    DynamicLibrary library;
    Mpg123Api api{};
    bool loaded = false;
    std::string name = DefaultLibraryName;
};

// A function-local static, built on first use.
LoadedLibrary& decoderLibrary() {
    static LoadedLibrary library;
    return library;
}

// Little-endian 32 bits; the top byte is shifted only after widening, so a byte of 0x80 or more
// cannot overflow int. Bytes 10 00 00 00 give 16.
std::uint32_t u32At(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// The byte range of the "data" chunk when `fd` holds a RIFF/WAVE file.
bool waveDataRange(int fd, off_t fileSize, off_t& start, off_t& length) {
    // pread leaves the descriptor's file offset alone.
    unsigned char header[12];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    // Each chunk is a 4-byte id and a 4-byte size; the loop needs a whole 8-byte header inside the
    // file. The next chunk starts after the body padded to an even size: "fmt " of size 16 at 12
    // leads to 36, of size 17 to 38.
    for (off_t at = 12; at + 8 <= fileSize;) {
        unsigned char chunk[8];
        if (pread(fd, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk))
            return false;
        const off_t size = u32At(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            start = at + 8;
            // The length is clipped to what the file holds: a data size of 0xFFFFFFFF at start 44
            // in a 1000-byte file gives 956.
            length = std::min(size, fileSize - start);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    // No "data" chunk before the end: attach then takes the whole file as MPEG data.
    return false;
}

// A text of a fixed-size ID3v1 field, without its trailing zeros and blanks.
std::string fieldText(const char* field, std::size_t size) {
    // strnlen stops at the first zero or at the field's size, so a field filling all its bytes is
    // still read only within it. A field of blanks only ends up empty: find_last_not_of gives
    // npos, and npos + 1 is 0.
    std::string text(field, strnlen(field, size));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The length is bounded by `fill`, so no text is read past the string's used bytes.
std::string stringText(const mpg123_string* text) {
    return text != nullptr && text->p != nullptr
               ? std::string(text->p, strnlen(text->p, text->fill))
               : std::string();
}

// The tag texts: ID3v2 where it has them, else ID3v1 (whose track sits in the comment field).
TMpegTag tagOf(const mpg123_id3v1* v1, const mpg123_id3v2* v2) {
    TMpegTag tag;
    if (v1 != nullptr) {
        tag.title = fieldText(v1->title, sizeof v1->title);
        tag.artist = fieldText(v1->artist, sizeof v1->artist);
        tag.album = fieldText(v1->album, sizeof v1->album);
        tag.year = fieldText(v1->year, sizeof v1->year);
        tag.comment = fieldText(v1->comment, sizeof v1->comment);
        // The ID3v1.1 form: a zero at byte 28 of the 30-byte comment marks byte 29 as the track
        // number, and strnlen already ended the comment text at that zero.
        if (v1->comment[28] == 0)
            tag.track = static_cast<unsigned char>(v1->comment[29]);
        tag.genre = v1->genre;
    }
    if (v2 != nullptr) {
        // An ID3v2 text replaces the ID3v1 one only when it is not empty.
        const auto prefer = [](std::string& field, const mpg123_string* text) {
            if (std::string value = stringText(text); !value.empty())
                field = std::move(value);
        };
        prefer(tag.title, v2->title);
        prefer(tag.artist, v2->artist);
        prefer(tag.album, v2->album);
        prefer(tag.year, v2->year);
        prefer(tag.comment, v2->comment);
    }
    return tag;
}

} // namespace

// One decoder: the attached file (its MPEG byte range read through our own reader, so that a
// WAVE container and a trailing header are skipped) and the libmpg123 handle decoding it.
struct MpegDecoderInstance {
    // Points into the static LoadedLibrary; set by mpegInit.
    const Mpg123Api* api = nullptr;
    MpegChangeCallback callback = nullptr;
    void* user = nullptr;
    mpg123_handle* decoder = nullptr;
    int fd = -1;
    off_t dataStart = 0;     // bytes
    off_t dataLength = 0;    // bytes
    // The reader's position; 0 is the first byte of the MPEG range, and it never exceeds
    // dataLength.
    off_t readAt = 0;        // bytes from dataStart
    bool readFailed = false; // the file refused a read: the decoder took it for the end
    std::string fileName;
    int channelMode = ChannelBoth;
    // Bytes cut from the end of the MPEG range at attach.
    int trailingHeader = 0; // bytes
    // Read at attach only: when set, the whole stream is scanned first.
    bool exact = false;
    // True until readInfo finds a decodable frame; most calls refuse an empty instance.
    bool empty = true;
    // Set when the decoder reports the end of the stream; cleared by seekTo and detach.
    bool done = false;
    int outputChannels = 0;
    off_t samplesPerFrame = 0;
    // Atomic, so mpegAbortReadData may set it while read runs on another thread.
    std::atomic<bool> abort{false};
    TMpegFileInfo info{};

    // libmpg123's read callback; `self` is the instance given to openHandle. It reads with pread
    // at dataStart + readAt and never past dataLength, so 0 at the range's end is the decoder's
    // end of file, and a failed read marks readFailed before returning -1.
    static mpg123_ssize_t readBytes(void* self, void* buffer, size_t bytes) {
        auto& instance = *static_cast<MpegDecoderInstance*>(self);
        const off_t left = instance.dataLength - instance.readAt;
        if (left <= 0)
            return 0;
        const auto wanted = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(bytes)));
        const ssize_t got =
            pread(instance.fd, buffer, wanted, instance.dataStart + instance.readAt);
        if (got > 0)
            instance.readAt += got;
        if (got < 0)
            instance.readFailed = true;
        return got;
    }

    // The seek callback, in bytes of the MPEG range: with dataLength 1000, SEEK_END and -128 give
    // 872. A target before 0 or past the end returns -1 and leaves readAt unchanged.
    static off_t seekBytes(void* self, off_t offset, int whence) {
        auto& instance = *static_cast<MpegDecoderInstance*>(self);
        const off_t base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? instance.readAt
                                                : instance.dataLength;
        const off_t target = base + offset;
        if (target < 0 || target > instance.dataLength)
            return -1;
        instance.readAt = target;
        return target;
    }

    // Drops the handle and the file but keeps the settings (channel mode, trailing header, exact,
    // file name, callback), so attach can reuse them. info.version returns to 1, as in mpegInit.
    void detach() {
        if (decoder != nullptr) {
            api->close(decoder);
            api->destroy(decoder);
            decoder = nullptr;
        }
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        empty = true;
        done = false;
        outputChannels = 0;
        samplesPerFrame = 0;
        info = TMpegFileInfo{};
        info.version = 1;
    }

    // Returns the first failing result. After formatNone clears every output format, only signed
    // 16-bit at each supported rate is allowed, so read can count 2 bytes per sample.
    int configure() {
        long flags = MPG123_QUIET | MPG123_GAPLESS;
        if (channelMode == ChannelLeft)
            flags |= MPG123_MONO_LEFT;
        else if (channelMode == ChannelRight)
            flags |= MPG123_MONO_RIGHT;
        else if (channelMode == ChannelDownMix)
            flags |= MPG123_MONO_MIX;
        int result = api->param(decoder, MPG123_FLAGS, flags, 0.0);
        if (result == MPG123_OK)
            result = api->param(decoder, MPG123_PREFRAMES, SeekPreframes, 0.0);
        // Damaged data is skipped however long it runs, as players do, rather than ending the
        // stream once the decoder has searched the default 1024 bytes for the next frame.
        if (result == MPG123_OK)
            result = api->param(decoder, MPG123_RESYNC_LIMIT, -1, 0.0);
        if (result == MPG123_OK)
            result = api->formatNone(decoder);
        const long* rates = nullptr;
        size_t count = 0;
        api->rates(&rates, &count);
        // The mono modes allow mono output only, so the decoder must apply the MONO flag chosen
        // above.
        const int channels = channelMode == ChannelBoth ? MPG123_MONO | MPG123_STEREO : MPG123_MONO;
        for (size_t i = 0; i < count && result == MPG123_OK; ++i)
            result = api->format(decoder, rates[i], channels, MPG123_ENC_SIGNED_16);
        return result;
    }

    // Detaches first, so attaching again never keeps the old handle or descriptor. Anything but a
    // regular file fails with MpegErrOpen.
    int attach(const std::string& name) {
        detach();
        fileName = name;
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            detach();
            return MpegErrOpen;
        }
        if (!waveDataRange(fd, status.st_size, dataStart, dataLength)) {
            dataStart = 0;
            dataLength = status.st_size;
        }
        // Clamped so the range never turns negative: length 500 and a 128-byte trailer leave 372,
        // a 1000-byte trailer leaves 0.
        dataLength -= std::min<off_t>(trailingHeader, dataLength);
        readAt = 0;
        readFailed = false;
        int error = MPG123_OK;
        // A null decoder name makes libmpg123 pick its default decoder.
        decoder = api->create(nullptr, &error);
        if (decoder == nullptr)
            return error;
        error = configure();
        if (error == MPG123_OK)
            error = api->replaceReader(decoder, readBytes, seekBytes, nullptr);
        if (error == MPG123_OK)
            error = api->openHandle(decoder, this);
        if (error != MPG123_OK) {
            detach();
            return error;
        }
        // The callback runs after readInfo, also when the file turned out empty, so the user sees
        // the new information either way.
        readInfo();
        if (callback != nullptr)
            callback(user);
        return 0;
    }

    // Fills the file information; a file without a decodable frame stays empty.
    void readInfo() {
        // Scanning reads the whole stream so that the frame count and length are exact rather than
        // estimated.
        if (exact)
            api->scan(decoder);
        long rate = 0;
        int encoding = 0;
        mpg123_frameinfo2 frame{};
        // Any early return here leaves `empty` true, so mpegOpenFile then reports MpegErrNoData.
        if (api->getFormat(decoder, &rate, &outputChannels, &encoding) != MPG123_OK ||
            api->info(decoder, &frame) != MPG123_OK || rate <= 0)
            return;
        const off_t frames = api->frameLength(decoder);
        const off_t samples = api->length(decoder);
        const int perFrame = api->samplesPerFrame(decoder);
        if (frames <= 0 || samples <= 0 || perFrame <= 0)
            return;
        // 1 for MPEG-1, 0 for any other version.
        info.version = frame.version == MPG123_1_0 ? 1 : 0;
        info.layer = frame.layer;
        info.sampleRate = static_cast<std::int32_t>(rate);
        info.mode = static_cast<std::uint8_t>(frame.mode);
        info.frames = static_cast<std::int32_t>(frames);
        // Rounded milliseconds: 441000 samples at 44100 Hz give 10000.
        info.duration = static_cast<std::int32_t>(std::llround(samples * 1000.0 / rate));
        // 1152 samples per frame at 44100 Hz give about 26.12 ms. The average bit rate below
        // divides bits by milliseconds, which is kbit/s: 125000 bytes over 10000 ms give 100.
        info.frameDuration = perFrame * 1000.0 / rate;
        // A variable bit rate is shown as the file's average.
        info.bitRate =
            frame.vbr == MPG123_CBR || info.duration <= 0
                ? frame.bitrate
                : static_cast<std::int32_t>(std::llround(dataLength * 8.0 / info.duration));
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if (api->id3(decoder, &v1, &v2) == MPG123_OK)
            info.tag = tagOf(v1, v2);
        // Set only after every check passed, so frameAt never divides by zero on an instance that
        // is not empty.
        samplesPerFrame = perFrame;
        empty = false;
        // The info calls and a scan move the decoder; this rewind makes decoding start at the
        // first sample.
        api->seek(decoder, 0, SEEK_SET);
    }

    // Frame positions count in frames of decoded output: frame f starts at sample f times the
    // samples per frame of the output, from which the encoder's delay and padding are already
    // removed. Positions thus agree with the decoded data and the duration.
    off_t frameAt() const { return api->tell(decoder) / samplesPerFrame; }
    // Frame 10 at 1152 samples per frame seeks to sample 11520; a negative result is libmpg123's
    // error.
    off_t seekTo(off_t frame) {
        done = false;
        readFailed = false;
        return api->seek(decoder, frame * samplesPerFrame, SEEK_SET);
    }

    // The error number of a failed call: MPG123_ERR only says that the handle holds one.
    int errorOf(int result) const {
        return result == MPG123_ERR ? api->errorCode(decoder) : result;
    }

    int read(char* buffer, int size) {
        if (decoder == nullptr || empty)
            return -MpegErrNoFile;
        // One sample frame is 2 bytes per channel; the request is rounded down to whole frames, so
        // stereo and 4099 bytes read 4096, and a negative size reads nothing.
        const int frameBytes = std::max(outputChannels, 1) * 2;
        const auto wanted = static_cast<size_t>(std::max(size - size % frameBytes, 0));
        // A request left from before is cleared; only one made during this read stops it.
        abort = false;
        size_t total = 0;
        // Stops when the buffer is full, on an abort, or after 64 reads in a row that gave no
        // bytes.
        for (int emptyReads = 0; total < wanted && !abort && emptyReads < MaxEmptyReads;) {
            size_t got = 0;
            const int result = api->read(decoder, reinterpret_cast<unsigned char*>(buffer) + total,
                                         wanted - total, &got);
            total += got;
            // Any progress resets the count of empty reads.
            emptyReads = got == 0 ? emptyReads + 1 : 0;
            // A file that refused a read has not ended: what is missing cannot be played.
            if (result == MPG123_DONE && readFailed)
                return total > 0 ? static_cast<int>(total) : -MpegErrRead;
            if (result == MPG123_DONE) {
                done = true;
                break;
            }
            // NEW_FORMAT counts as success, since output is fixed to 16-bit. An error after some
            // data returns that data; with none, a negative error number.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                return total > 0 ? static_cast<int>(total) : -std::abs(errorOf(result));
        }
        return static_cast<int>(total);
    }
};

namespace {

// Refuses with MpegErrHandle while the library is not loaded. The new instance has no file until
// mpegSetFileName.
MpegHandle mpegInit(int& status, MpegChangeCallback callback, void* user) {
    const LoadedLibrary& library = decoderLibrary();
    if (!library.loaded) {
        status = MpegErrHandle;
        return nullptr;
    }
    auto* instance = new MpegDecoderInstance;
    instance->api = &library.api;
    instance->callback = callback;
    instance->user = user;
    instance->info.version = 1;
    status = 0;
    return instance;
}

// Takes the handle by reference and nulls the caller's copy after deleting it.
int mpegDone(MpegHandle& handle) {
    if (handle == nullptr)
        return MpegErrHandle;
    handle->detach();
    delete handle;
    handle = nullptr;
    return 0;
}

// A null name attaches "", which fails to open and gives MpegErrOpen.
int mpegSetFileName(MpegHandle handle, const char* name) {
    if (handle == nullptr)
        return MpegErrHandle;
    return handle->attach(name != nullptr ? name : "");
}

// A null handle counts as empty.
int mpegGetEmpty(MpegHandle handle) {
    return handle == nullptr || handle->empty ? 1 : 0;
}

int mpegGetFileInfo(MpegHandle handle, TMpegFileInfo& info) {
    if (handle == nullptr)
        return MpegErrHandle;
    info = handle->info;
    return 0;
}

// Options that decide the decoded stream apply to the attached file at once: it is attached
// again with them, at the frame it was at.
int reattach(MpegHandle handle) {
    if (handle->decoder == nullptr)
        return 0;
    // Taken before attach, which detaches; a negative tell becomes frame 0.
    const off_t frame = handle->empty ? 0 : std::max<off_t>(handle->frameAt(), 0);
    const int result = handle->attach(handle->fileName);
    if (result == 0 && !handle->empty)
        handle->seekTo(frame);
    return result;
}

// The mode is checked against the ChannelMode range before it is kept.
int mpegSetChannelMode(MpegHandle handle, int mode) {
    if (handle == nullptr || mode < ChannelLeft || mode > ChannelDownMix)
        return MpegErrHandle;
    handle->channelMode = mode;
    return reattach(handle);
}

int mpegGetChannelMode(MpegHandle handle, int& mode) {
    if (handle == nullptr)
        return MpegErrHandle;
    mode = handle->channelMode;
    return 0;
}

int mpegSetTrailingHeader(MpegHandle handle, int bytes) {
    if (handle == nullptr)
        return MpegErrHandle;
    // A negative size is kept as 0.
    handle->trailingHeader = std::max(bytes, 0);
    return reattach(handle);
}

int mpegSetExactPosition(MpegHandle handle, int exact) {
    if (handle == nullptr)
        return MpegErrHandle;
    // Takes effect at the next attach; unlike the options above, it does not attach again.
    handle->exact = exact != 0;
    return 0;
}

// Opening happens at attach; this only reports whether the attached file has data.
int mpegOpenFile(MpegHandle handle) {
    if (handle == nullptr)
        return MpegErrHandle;
    return handle->empty ? MpegErrNoData : 0;
}

int mpegCloseFile(MpegHandle handle) {
    return handle == nullptr ? MpegErrHandle : 0;
}

int mpegSetPosition(MpegHandle handle, int frame) {
    if (handle == nullptr)
        return MpegErrHandle;
    if (handle->empty)
        return MpegErrNoData;
    // A negative frame seeks to 0; a failed seek returns the magnitude of libmpg123's negative
    // result.
    const off_t result = handle->seekTo(std::max(frame, 0));
    return result < 0 ? static_cast<int>(-result) : 0;
}

int mpegResetFile(MpegHandle handle) {
    return mpegSetPosition(handle, 0);
}

// With the decoder gone, a later option change finds no decoder in reattach and returns 0.
int mpegClear(MpegHandle handle) {
    if (handle == nullptr)
        return MpegErrHandle;
    handle->detach();
    handle->fileName.clear();
    return 0;
}

// -1 when there is no handle or no decodable file.
int mpegGetPosition(MpegHandle handle) {
    if (handle == nullptr || handle->empty)
        return -1;
    return static_cast<int>(handle->frameAt());
}

int mpegReadDataBytes(MpegHandle handle, char* buffer, int size) {
    return handle == nullptr ? -MpegErrHandle : handle->read(buffer, size);
}

int mpegGetDone(MpegHandle handle) {
    return handle != nullptr && handle->done ? 1 : 0;
}

// Only sets the flag; read checks it between its calls into the decoder.
int mpegAbortReadData(MpegHandle handle) {
    if (handle == nullptr)
        return MpegErrHandle;
    handle->abort = true;
    return 0;
}

// Texts for this file's own codes; any other code goes to libmpg123 when it is loaded. At most
// size - 1 bytes are copied and the text is always ended by a zero: size 8 keeps 7 characters.
int mpegGetErrorText(int error, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return MpegErrHandle;
    std::string text;
    switch (error) {
    case MpegErrOpen:
        text = "Unable to open the file";
        break;
    case MpegErrNoFile:
        text = "No file attached";
        break;
    case MpegErrNoData:
        text = "No MPEG audio data in the file";
        break;
    case MpegErrHandle:
        text = "Invalid decoder instance";
        break;
    case MpegErrRead:
        text = "Reading the file failed";
        break;
    default: {
        const LoadedLibrary& library = decoderLibrary();
        text = library.loaded ? library.api.errorText(error) : "Decoder error";
    }
    }
    const std::size_t bytes = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), bytes);
    buffer[bytes] = '\0';
    return 0;
}

int mpegVersion() {
    return FunctionSetVersion;
}

// Positional: the order must match the members of MpegDecoderFunctions.
const MpegDecoderFunctions functionSet = {
    mpegVersion,          mpegInit,           mpegDone,
    mpegSetFileName,      mpegGetEmpty,       mpegGetFileInfo,
    mpegSetChannelMode,   mpegGetChannelMode, mpegSetTrailingHeader,
    mpegSetExactPosition, mpegOpenFile,       mpegCloseFile,
    mpegResetFile,        mpegClear,          mpegSetPosition,
    mpegGetPosition,      mpegReadDataBytes,  mpegGetDone,
    mpegAbortReadData,    mpegGetErrorText,
};

} // namespace

std::string MpegDecoderLibraryName() {
    return decoderLibrary().name;
}

// Unloads first, so the next LoadMpegDecoder loads the new name.
void SetMpegDecoderLibraryName(const std::string& name) {
    UnloadMpegDecoder();
    decoderLibrary().name = name;
}

// Loads at most once until unloaded; each failure shows a message and returns null. The version
// check follows resolving, and init runs once per load.
const MpegDecoderFunctions* LoadMpegDecoder() {
    LoadedLibrary& library = decoderLibrary();
    if (library.loaded)
        return &functionSet;
    if (!library.library.load(library.name)) {
        ApplicationMessageBox("Unable to load " + library.name, "Error");
        return nullptr;
    }
    if (!library.api.resolve(library.library) || functionSet.mpeg_Version() < MinMpegVersion) {
        library.library.unload();
        ApplicationMessageBox("Invalid Mpeg Decoder DLL version", "Error");
        return nullptr;
    }
    library.api.init();
    library.loaded = true;
    return &functionSet;
}

const MpegDecoderFunctions* LoadedMpegDecoder() {
    return decoderLibrary().loaded ? &functionSet : nullptr;
}

// Clearing `loaded` makes mpegInit refuse new instances until the next load.
void UnloadMpegDecoder() {
    LoadedLibrary& library = decoderLibrary();
    library.library.unload();
    library.loaded = false;
}

} // namespace vantrel
