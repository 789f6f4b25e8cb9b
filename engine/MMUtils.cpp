/*
 * Builds, checks, sizes and copies PCM format records, and lays out buffer records whose data area
 * sits in the same block. It also converts device numbers to and from their stored words, and does
 * rounded multiply-divide and the byte, frame and millisecond conversions built on it. The rest is
 * a steady clock, a wait that can run queued main-thread work, time text and the numbered message
 * table. Format and buffer blocks come from allocateZeroed, which uses calloc. They go back only
 * through freeRaw, by way of WaveFormatDeleter, freeBuffer or freeAndClear, never through delete.
 */
#include "MMUtils.h"

#include "MainThread.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace vantrel {

// ---------------------------------------------------------------------------------------------
// Format record

void WaveFormatDeleter::operator()(TWaveFormatEx* format) const noexcept {
    // Releases with free because allocateWaveFormat takes its block from calloc; a record made
    // with new must not reach this deleter.
    freeRaw(format);
}

// A null record is invalid. Only PCM with 8 or 16 bits, 1, 2 or 4 channels and 4000 to 100000
// frames per second passes. For example, 44100 Hz stereo 16-bit passes, while 3 channels or 24
// bits fail. nBlockAlign and nAvgBytesPerSec are not checked.
bool IsValidPCMFormat(const TWaveFormatEx* format) {
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM)
        return false;
    const bool bitsOk = format->wBitsPerSample == 8 || format->wBitsPerSample == 16;
    const bool channelsOk =
        format->nChannels == 1 || format->nChannels == 2 || format->nChannels == 4;
    const bool rateOk = format->nSamplesPerSec >= 4000 && format->nSamplesPerSec <= 100000;
    return bitsOk && channelsOk && rateOk;
}

// Derives the two dependent fields from the three given ones. For 16 bits, stereo, 44100 Hz:
// nBlockAlign = 2 * 16 / 8 = 4 and nAvgBytesPerSec = 4 * 44100 = 176400. The arguments are
// narrowed with casts and are not range-checked here.
void BuildPCMFormat(TWaveFormatEx& format, int bits, int channels, std::uint32_t rate) {
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<std::uint16_t>(channels);
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = static_cast<std::uint16_t>(bits);
    format.nBlockAlign = static_cast<std::uint16_t>((channels * bits) / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
}

// A PCM record is counted as the fixed 18 bytes even if its cbSize holds a stale value, so such a
// value never enlarges a copy.
int FormatRecordSize(const TWaveFormatEx* format) {
    if (format == nullptr)
        return 0;
    if (format->wFormatTag == WAVE_FORMAT_PCM)
        return static_cast<int>(sizeof(TWaveFormatEx));
    return static_cast<int>(sizeof(TWaveFormatEx)) + format->cbSize;
}

TMMWaveFormatPtr allocateWaveFormat(std::size_t bytes) {
    // Requests below 18 bytes are raised to 18, so the record's fields can always be written.
    // Allocation failure throws std::bad_alloc from allocateZeroed.
    bytes = std::max(bytes, sizeof(TWaveFormatEx));
    return TMMWaveFormatPtr(static_cast<TWaveFormatEx*>(allocateZeroed(bytes)));
}

TMMWaveFormatPtr CopyWaveFormat(const TWaveFormatEx* format) {
    const int size = FormatRecordSize(format);
    if (size <= 0)
        return nullptr;
    TMMWaveFormatPtr copy = allocateWaveFormat(static_cast<std::size_t>(size));
    // Copies exactly FormatRecordSize bytes. For a non-PCM record, the cbSize extra bytes must
    // really follow the record in the source block.
    std::memcpy(copy.get(), format, static_cast<std::size_t>(size));
    // Only 18 bytes were copied for PCM, so cbSize is cleared to match the copy's actual length.
    if (copy->wFormatTag == WAVE_FORMAT_PCM)
        copy->cbSize = 0;
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Buffer record

std::size_t bufferBlockSize(std::uint32_t dataBytes) {
    // The header's size is a multiple of 16 (asserted in the header), so the data area behind it
    // keeps the block's 16-byte alignment.
    return sizeof(TMMBufferHeader) + dataBytes;
}

PWaveHdr placeBuffer(void* block, std::uint32_t dataBytes) {
    // Value-initialising clears the flags, loop fields and links even in a reused pool block. The
    // data area behind it is not cleared here.
    auto* header = new (block) TMMBufferHeader{};
    // The data area starts immediately after the header, inside the same block.
    header->wh.lpData = static_cast<char*>(block) + sizeof(TMMBufferHeader);
    header->wh.dwBufferLength = dataBytes;
    return header;
}

PWaveHdr allocateBuffer(std::uint32_t dataBytes) {
    // The data area comes back zeroed because the whole block comes from calloc.
    return placeBuffer(allocateZeroed(bufferBlockSize(dataBytes)), dataBytes);
}

void freeBuffer(PWaveHdr& buffer) noexcept {
    // Takes the pointer by reference so that the caller's copy is set to null; a null buffer
    // passes through to free, which ignores it.
    freeAndClear(buffer);
}

// ---------------------------------------------------------------------------------------------
// Device numbers

std::string deviceIdToString(TMMDeviceId id) {
    // The two named numbers are stored as words so that stringToDeviceId maps them back to the
    // same constants. Other numbers round-trip as digits, e.g. 3 → "3" → 3.
    if (id == MapperId)
        return "MapperId";
    if (id == InvalidId)
        return "InvalidId";
    return std::to_string(id);
}

TMMDeviceId stringToDeviceId(const std::string& text) {
    if (text == "MapperId")
        return MapperId;
    if (text == "InvalidId")
        return InvalidId;
    TMMDeviceId id = InvalidId;
    // from_chars must consume the whole text. "", " 3", "12x" and out-of-range numbers all give an
    // error or a short end, and so give InvalidId. The text "-1" parses to MapperId's value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size())
        return InvalidId;
    return id;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

std::int32_t MulDivRound(std::int32_t x, std::int32_t m, std::int32_t d) {
    // The 64-bit product keeps x * m from overflowing even at the ends of the 32-bit range.
    const std::int64_t product = static_cast<std::int64_t>(x) * m;
    const std::int64_t quotient = product / d;
    const std::int64_t remainder = product % d;
    // C++ division truncates and the remainder takes the product's sign, so 2 * remainder / d adds
    // -1, 0 or 1. For 7/2: q=3, r=1, 2/2=1, giving 4. For -7/2: q=-3, r=-1, giving -4. For 5/3:
    // q=1, r=2, 4/3=1, giving 2.
    return static_cast<std::int32_t>(quotient + (2 * remainder) / d);
}

std::uint32_t mulDivRoundUnsigned(std::uint32_t x, std::uint32_t m, std::uint32_t d) {
    const std::uint64_t product = static_cast<std::uint64_t>(x) * m;
    // Adds half the divisor before the division, so 7/2 gives (7+1)/2 = 4 and 5/3 gives (5+1)/3 =
    // 2. The 64-bit quotient is narrowed back to 32 bits.
    return static_cast<std::uint32_t>((product + d / 2) / d);
}

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

// Rounds a byte count up to whole frames. A block of 0 or 1 leaves it unchanged. With a block of
// 4, 10 bytes has rest 2 and becomes 12.
template <typename T> T roundUpToBlock(const TWaveFormatEx& format, T bytes) {
    const T block = format.nBlockAlign;
    if (block <= 1)
        return bytes;
    const T rest = bytes % block;
    return rest == 0 ? bytes : bytes + (block - rest);
}

std::int64_t avgBytes(const TWaveFormatEx& format) {
    return format.nAvgBytesPerSec;
}
std::int64_t rate(const TWaveFormatEx& format) {
    return format.nSamplesPerSec;
}

// MulDivRound for 64-bit values: the product in 128 bits, halves rounded away from zero.
std::int64_t mulDivRound64(std::int64_t x, std::int64_t m, std::int64_t d) {
    // __int128 is a GCC and Clang extension; the product of two 64-bit values always fits in it.
    const __int128 product = static_cast<__int128>(x) * m;
    return static_cast<std::int64_t>(product / d + (2 * (product % d)) / d);
}

} // namespace

std::int64_t BytesToSamples(const TWaveFormatEx& format, std::int64_t bytes) {
    // frames = bytes * rate / bytes-per-second. At 44100 Hz stereo 16-bit, 176400 bytes give 44100
    // frames.
    return mulDivRound64(bytes, rate(format), avgBytes(format));
}

std::int64_t BytesToMs(const TWaveFormatEx& format, std::int64_t bytes) {
    // At 176400 bytes per second, 88 bytes give 88000 / 176400, about 0.499, which rounds to 0 ms.
    return mulDivRound64(bytes, 1000, avgBytes(format));
}

std::int64_t SamplesToBytes(const TWaveFormatEx& format, std::int64_t samples) {
    // The result is rounded up to a frame boundary, so a byte position never splits a frame.
    return roundUpToBlock(format, mulDivRound64(samples, avgBytes(format), rate(format)));
}

std::int64_t SamplesToMs(const TWaveFormatEx& format, std::int64_t samples) {
    return mulDivRound64(samples, 1000, rate(format));
}

std::int64_t MsToSamples(const TWaveFormatEx& format, std::int64_t ms) {
    return mulDivRound64(ms, rate(format), 1000);
}

std::int64_t MsToBytes(const TWaveFormatEx& format, std::int64_t ms) {
    // At 176400 bytes per second, 3 ms gives 529.2, which rounds to 529. 529 is not a multiple of
    // the frame size 4, so it rises to 532.
    return roundUpToBlock(format, mulDivRound64(ms, avgBytes(format), 1000));
}

std::int64_t SamplesToBytes64(const TWaveFormatEx& format, std::int64_t samples) {
    // Truncates instead of rounding, unlike SamplesToBytes. The result is then still raised to a
    // whole frame.
    const long double bytes =
        static_cast<long double>(samples) * format.nAvgBytesPerSec / format.nSamplesPerSec;
    return roundUpToBlock(format, static_cast<std::int64_t>(bytes));
}

std::int64_t SamplesToMs64(const TWaveFormatEx& format, std::int64_t samples) {
    // At 44100 Hz, 23 frames give 0.52 ms. This truncates to 0 here, while SamplesToMs rounds it
    // to 1.
    return static_cast<std::int64_t>(static_cast<long double>(samples) * 1000 /
                                     format.nSamplesPerSec);
}

// ---------------------------------------------------------------------------------------------
// Memory

void* allocateZeroed(std::size_t bytes) {
    // A zero-byte request is raised to one byte, so a null result from calloc can only mean
    // failure, and that becomes std::bad_alloc.
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void freeRaw(void* p) noexcept {
    std::free(p);
}

// ---------------------------------------------------------------------------------------------
// Clock, waiting and text

std::int64_t microsecondClock() {
    using namespace std::chrono;
    // steady_clock is not moved by changes to the wall clock; its epoch is unspecified.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void WaitMs(std::uint32_t ms, bool pump) {
    // A zero wait returns at once, without running any queued main-thread calls.
    if (ms == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MainThreadSeam* seam = mainThread();
    // Plain sleeping applies when pumping is off, when no main-thread seam exists, or when the
    // caller is on another thread.
    if (!pump || seam == nullptr || !seam->isMainThread()) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    // Each pass hands processPending the time still left, rounded up to whole milliseconds so the
    // last pass never gets zero. The clock is read again after every call, so the wait ends at the
    // deadline however early each call returns.
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        seam->processPending(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
}

// Negative input counts as 0. 61500 gives "1:01.500", 3723004 gives "1:02:03.004", and 0 gives
// "0:00.000".
std::string timeToText(std::int64_t ms, bool withMilliseconds) {
    constexpr std::int64_t msPerMinute = 60 * 1000;
    constexpr std::int64_t msPerHour = 60 * msPerMinute;
    constexpr std::int64_t msPerDay = 24 * msPerHour;
    ms = std::max<std::int64_t>(ms, 0);
    // Gives the count of `unit` within its next larger unit. For example, part(1000, 60) is the
    // seconds within the minute.
    const auto part = [ms](std::int64_t unit, std::int64_t range) {
        return static_cast<int>(ms / unit % range);
    };
    const int seconds = part(1000, 60);
    std::array<char, 64> text{};
    int length = 0;
    // The leading field is not padded and holds the whole count of its unit. Each later field is
    // padded to two digits.
    if (ms < msPerHour)
        length = std::snprintf(text.data(), text.size(), "%d:%2.2d",
                               static_cast<int>(ms / msPerMinute), seconds);
    else if (ms < msPerDay)
        length = std::snprintf(text.data(), text.size(), "%d:%2.2d:%2.2d",
                               static_cast<int>(ms / msPerHour), part(msPerMinute, 60), seconds);
    else
        length = std::snprintf(text.data(), text.size(), "%d:%2.2d:%2.2d:%2.2d",
                               static_cast<int>(ms / msPerDay), part(msPerHour, 24),
                               part(msPerMinute, 60), seconds);
    // Writes after the characters snprintf reported, which overwrites the terminator of the first
    // part.
    if (withMilliseconds)
        std::snprintf(text.data() + length, text.size() - static_cast<std::size_t>(length),
                      ".%3.3d", part(1, 1000));
    return text.data();
}

// ---------------------------------------------------------------------------------------------
// Messages

namespace {

// One row of the message table: an engine message number and its text.
struct EngineMessageText {
    int number;
    const char* text;
};

// Numbers are sparse and looked up by a linear scan. A number missing from the table has no text.
constexpr EngineMessageText engineMessages[] = {
    {60, "Change to property while device was open"},
    {61, "Invalid DeviceID"},
    {62, "Invalid WaveFormat"},
    {64, "Unable to allocate memory for wave header"},
    {66, "Unable to get device position"},
    {70, "The actual device can't play this format"},
    {71, "Unable to open device"},
    {72, "Unable to close device"},
    {77, "Unable to reset device"},
    {78, "Unable to pause device"},
    {79, "Unabele to restart device"},
    {80, "Unable to start device"},
    {81, "Error filling wave buffer"},
    {86, "Specified error number is out of range (unknown error)"},
    {87, "The actual device can't record this format"},
    {88, "Could not create thread"},
    {89, "Invalid wave format"},
    {90, "Unable to reset device"},
    {130, "Error reading wave file"},
    {131, "Can't write to MemoryWave"},
    {133, "Invalid wave file..."},
    {134, "Invalid param passed!"},
    {137, "Unable to setup file IO buffer"},
    {138, "Unable to open wave file"},
    {139, "Unable to create wave file"},
    {140, "Unable to save wave file"},
    {141, "Saving was aborted"},
    {147, "Error seeking file position"},
    {160, "No wave audio recording device found"},
    {161, "No wave audio playing device found"},
    {162, "Unable to open device"},
    {163, "Unable to close device"},
};

} // namespace

// Returns the first row with this number, or an empty string for numbers not listed, e.g. 63.
std::string LoadEngineString(int n) {
    for (const auto& message : engineMessages)
        if (message.number == n)
            return message.text;
    return {};
}

std::string deviceErrorText(const std::string& callName, const std::string& systemText) {
    return callName + ":\n\r" + (systemText.empty() ? LoadEngineString(86) : systemText);
}

} // namespace vantrel
