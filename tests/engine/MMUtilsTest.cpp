/*
 * Checks the engine's wave format and arithmetic helpers with GoogleTest. It covers building and
 * validating PCM format records, copying them into owned blocks, and multiply-divide with
 * rounding. It also covers the conversions between milliseconds, samples and bytes, including
 * 64-bit positions past 2^31. Further tests cover the buffer record allocator, device id text
 * round trips, time and error message text, and the microsecond clock. Most tests take their
 * format from the pcm helper, so every expected value follows from bits, channels and rate alone,
 * and table-driven tests print their inputs on failure so a broken row is named.
 */
#include "MMUtils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace vantrel {
namespace {

// Zero-initialises the record first, so any field BuildPCMFormat leaves alone starts at zero;
// several tests then overwrite single fields to get formats it would not build.
TWaveFormatEx pcm(int bits, int channels, std::uint32_t rate) {
    TWaveFormatEx format{};
    BuildPCMFormat(format, bits, channels, rate);
    return format;
}

TEST(PCMFormat, BuildFillsDerivedFields) {
    const TWaveFormatEx format = pcm(16, 2, 48000);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    // Block align is bits / 8 times channels, 16 / 8 * 2 = 4, and the byte rate is 48000 * 4 =
    // 192000.
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(format.cbSize, 0);
    EXPECT_TRUE(IsValidPCMFormat(&format));

    const TWaveFormatEx mono8 = pcm(8, 1, 8000);
    // 8-bit mono has 1 byte per frame, so the byte rate equals the 8000 Hz sample rate.
    EXPECT_EQ(mono8.nBlockAlign, 1);
    EXPECT_EQ(mono8.nAvgBytesPerSec, 8000u);
}

TEST(PCMFormat, ValidityChecksBitsChannelsAndRate) {
    struct Case {
        int bits, channels;
        std::uint32_t rate;
        bool valid;
    };
    // The rows pin the accepted range: 8 or 16 bits, one to four channels, and rates from 4000 to
    // 100000 Hz inclusive, with 3999 and 100001 just outside.
    const Case cases[] = {
        {24, 2, 44100, false}, {16, 3, 44100, false}, {16, 2, 3999, false},  {16, 2, 100001, false},
        {16, 4, 100000, true}, {8, 1, 4000, true},    {16, 0, 44100, false},
    };
    for (const Case& c : cases) {
        const TWaveFormatEx format = pcm(c.bits, c.channels, c.rate);
        EXPECT_EQ(IsValidPCMFormat(&format), c.valid)
            << c.bits << " bits, " << c.channels << " channels, " << c.rate << " Hz";
    }
    // A null pointer is reported invalid, and a record whose tag is not WAVE_FORMAT_PCM fails even
    // when its PCM fields are sound.
    EXPECT_FALSE(IsValidPCMFormat(nullptr));
    TWaveFormatEx adpcm = pcm(16, 2, 44100);
    adpcm.wFormatTag = 2;
    EXPECT_FALSE(IsValidPCMFormat(&adpcm));
}

TEST(PCMFormat, CopyIsOwnedBlockWithPcmExtraCleared) {
    TWaveFormatEx format = pcm(16, 2, 44100);
    // A PCM record claiming 22 extra bytes still counts as 18 bytes, so the copy takes no extra
    // data and comes back with cbSize cleared.
    format.cbSize = 22;
    EXPECT_EQ(FormatRecordSize(&format), 18);
    const TMMWaveFormatPtr copy = CopyWaveFormat(&format);
    ASSERT_NE(copy, nullptr);
    // The copy is a separate block owned by the returned pointer, not an alias of the source.
    EXPECT_NE(copy.get(), &format);
    EXPECT_EQ(copy->cbSize, 0);
    EXPECT_EQ(copy->nAvgBytesPerSec, format.nAvgBytesPerSec);

    EXPECT_EQ(CopyWaveFormat(nullptr), nullptr);
    EXPECT_EQ(FormatRecordSize(nullptr), 0);
}

TEST(PCMFormat, CopyOfCompressedFormatKeepsItsExtraBytes) {
    // An ADPCM-style record: 18 bytes followed by 4 bytes of codec data.
    TMMWaveFormatPtr source = allocateWaveFormat(22);
    // With a tag other than PCM, cbSize counts, so the record size becomes 18 + 4 = 22 and the
    // copy must carry the four bytes after the base record.
    source->wFormatTag = 2;
    source->cbSize = 4;
    auto* extra = reinterpret_cast<unsigned char*>(source.get()) + 18;
    std::memcpy(extra, "\x01\x02\x03\x04", 4);

    const TMMWaveFormatPtr copy = CopyWaveFormat(source.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(FormatRecordSize(copy.get()), 22);
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(copy.get()) + 18, extra, 4), 0);
}

TEST(Arithmetic, MulDivRoundRoundsHalvesAwayFromZero) {
    struct Case {
        std::int32_t x, m, d, expected;
    };
    // Each row is x * m / d rounded to nearest with halves away from zero: 5 / 2 = 2.5 gives 3 and
    // -2.5 gives -3, while 4 / 3 = 1.33 gives 1 and 7 / 3 = 2.33 gives 2. In a later row,
    // 1000000007 * 44100 / 176400 is 1000000007 / 4 = 250000001.75, which rounds to 250000002.
    const Case cases[] = {
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {4, 1, 3, 1},
        {-4, 1, 3, -1},
        {7, 1, 3, 2},
        // The product overflows 32 bits but not the result.
        {2000000000, 1000, 1000, 2000000000},
        {1000000007, 44100, 176400, 250000002},
        {std::numeric_limits<std::int32_t>::max(), 3, 3, std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivRound(c.x, c.m, c.d), c.expected) << c.x << " * " << c.m << " / " << c.d;
}

TEST(Arithmetic, UnsignedMulDivRoundKeepsTheProductIn64Bits) {
    EXPECT_EQ(mulDivRoundUnsigned(5, 1, 2), 3u);
    // 4000000000 * 1000 is 4e12, far past 32 bits; divided by 2000 it gives 2000000000, which
    // comes out right only if the product is held wide.
    EXPECT_EQ(mulDivRoundUnsigned(4000000000u, 1000, 2000), 2000000000u);
}

TEST(Conversions, RoundAndAlignAsSpecified) {
    const TWaveFormatEx cd = pcm(16, 2, 44100); // 176400 bytes per second
    // 1 ms of CD audio is 176.4 bytes, truncated to 176, already a whole number of 4-byte frames.
    EXPECT_EQ(MsToBytes(cd, 1), 176);
    EXPECT_EQ(MsToBytes(cd, 3), 532); // 529 rounded up to whole frames
    EXPECT_EQ(MsToSamples(cd, 10), 441);
    EXPECT_EQ(SamplesToMs(cd, 441), 10);
    EXPECT_EQ(SamplesToMs(cd, 22), 0); // 0.4988 ms
    EXPECT_EQ(SamplesToMs(cd, 23), 1); // 0.5215 ms
    EXPECT_EQ(SamplesToBytes(cd, 100), 400);
    EXPECT_EQ(BytesToSamples(cd, 400), 100);
    EXPECT_EQ(BytesToSamples(cd, 402), 101); // half a frame rounds up
    EXPECT_EQ(BytesToMs(cd, 176400), 1000);

    // An hour of samples overflows 32-bit byte counts on high rates; the 64-bit forms do not.
    const TWaveFormatEx hiRes = pcm(16, 2, 96000);
    // 96000 * 3600 * 10 = 3456000000 samples, about 13.8e9 bytes at 4 per frame; the LL suffix
    // keeps the product 64-bit from the first multiply.
    const std::int64_t tenHours = 96000LL * 3600 * 10;
    EXPECT_EQ(SamplesToBytes64(hiRes, tenHours), tenHours * 4);
    EXPECT_EQ(SamplesToMs64(hiRes, tenHours), 36000000LL);
    EXPECT_EQ(SamplesToMs64(cd, 44099), 999); // truncated, not rounded

    // The rounding forms hold past 2^31 as well: the positions of a 4 GiB file.
    const std::int64_t fourGiB = 1LL << 32;
    EXPECT_EQ(BytesToSamples(cd, fourGiB), fourGiB / 4);
    EXPECT_EQ(BytesToSamples(cd, fourGiB + 2), fourGiB / 4 + 1); // half a frame rounds up
    EXPECT_EQ(SamplesToBytes(cd, fourGiB / 4), fourGiB);
    // 2^32 * 1000 / 176400 = 24347887.3, and MsToBytes of that back gives 24347887 * 176.4 =
    // 4294967266.8, rounded up to the frame multiple 4294967268.
    EXPECT_EQ(BytesToMs(cd, fourGiB), 24347887);        // 24347887.3 ms
    EXPECT_EQ(MsToBytes(cd, 24347887), 4294967268LL);   // 4294967266.8 up to a frame
    EXPECT_EQ(MsToSamples(cd, 24347887), 1073741817LL); // 1073741816.7
    EXPECT_EQ(SamplesToMs(cd, fourGiB / 4), 24347887);
}

TEST(Conversions, ThreeByteFramesRoundUpToWholeFrames) {
    TWaveFormatEx odd = pcm(8, 1, 8000);
    // Three 8-bit channels are set by hand, with a 3-byte frame and a byte rate of 8000 * 3 =
    // 24000, so 1 ms gives exactly 24 bytes.
    odd.nChannels = 3;
    odd.nBlockAlign = 3;
    odd.nAvgBytesPerSec = 24000;
    EXPECT_EQ(MsToBytes(odd, 1), 24);
    EXPECT_EQ(SamplesToBytes64(odd, 1), 3);
    TWaveFormatEx twoThirds = odd;
    twoThirds.nAvgBytesPerSec = 16000; // gives 16 bytes for 1 ms: not a multiple of 3
    // 16 bytes is not a whole number of 3-byte frames, so it is rounded up to the next multiple,
    // 18.
    EXPECT_EQ(MsToBytes(twoThirds, 1), 18);
}

TEST(BufferRecord, HeaderAndDataFormOneZeroFilledBlock) {
    PWaveHdr buffer = allocateBuffer(4096);
    ASSERT_NE(buffer, nullptr);
    // Header and data share one allocation: the data begins right after the TMMBufferHeader, on a
    // 16-byte boundary.
    EXPECT_EQ(buffer->wh.lpData, reinterpret_cast<char*>(buffer) + sizeof(TMMBufferHeader));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->wh.lpData) % 16, 0u);
    EXPECT_EQ(buffer->wh.dwBufferLength, 4096u);
    EXPECT_EQ(buffer->wh.dwBytesRecorded, 0u);
    EXPECT_EQ(buffer->wh.dwFlags, 0u);
    EXPECT_EQ(buffer->NextHeader, nullptr);
    EXPECT_EQ(buffer->LoopEnabled, 0);
    for (std::uint32_t i = 0; i < buffer->wh.dwBufferLength; ++i)
        ASSERT_EQ(buffer->wh.lpData[i], 0) << "byte " << i;
    // freeBuffer sets the caller's pointer to null, so the second call has nothing to free.
    freeBuffer(buffer);
    EXPECT_EQ(buffer, nullptr);
    freeBuffer(buffer); // freeing nothing is harmless
}

TEST(DeviceId, NamedValuesRoundTripAsWords) {
    // The two named ids round trip as their words and other ids as decimal text; parsing turns
    // trailing characters or an empty string into InvalidId rather than a partial number.
    EXPECT_EQ(deviceIdToString(MapperId), "MapperId");
    EXPECT_EQ(deviceIdToString(InvalidId), "InvalidId");
    EXPECT_EQ(deviceIdToString(3), "3");
    EXPECT_EQ(stringToDeviceId("MapperId"), MapperId);
    EXPECT_EQ(stringToDeviceId("InvalidId"), InvalidId);
    EXPECT_EQ(stringToDeviceId("7"), 7);
    EXPECT_EQ(stringToDeviceId("7x"), InvalidId);
    EXPECT_EQ(stringToDeviceId(""), InvalidId);
}

TEST(TimeText, FormatsByRange) {
    struct Case {
        std::int64_t ms;
        const char* withMs;
        const char* withoutMs;
    };
    // 3723004 ms is 1 h 2 min 3 s 4 ms; adding 86400000 ms puts one more leading field in front,
    // and negative times print as zero. Minutes stay unpadded until hours appear, then take two
    // digits.
    const Case cases[] = {
        {0, "0:00.000", "0:00"},
        {59999, "0:59.999", "0:59"},
        {3599999, "59:59.999", "59:59"},
        {3723004, "1:02:03.004", "1:02:03"},
        {86400000LL + 3723004, "1:01:02:03.004", "1:01:02:03"},
        {-5, "0:00.000", "0:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeToText(c.ms), c.withMs);
        EXPECT_EQ(timeToText(c.ms, false), c.withoutMs);
    }
}

TEST(Messages, TableHoldsTheEngineTexts) {
    // Ids map to fixed texts, and an unknown id gives an empty string.
    EXPECT_EQ(LoadEngineString(60), "Change to property while device was open");
    EXPECT_EQ(LoadEngineString(79), "Unabele to restart device");
    EXPECT_EQ(LoadEngineString(87), "The actual device can't record this format");
    EXPECT_EQ(LoadEngineString(163), "Unable to close device");
    EXPECT_EQ(LoadEngineString(12345), "");
}

TEST(Messages, DeviceErrorTextFallsBackToUnknownError) {
    // The call name and the text are joined by a colon and \n\r; an empty text is replaced by the
    // out-of-range message.
    EXPECT_EQ(deviceErrorText("WaveOutOpen", "Device busy"), "WaveOutOpen:\n\rDevice busy");
    EXPECT_EQ(deviceErrorText("WaveInStart", ""),
              "WaveInStart:\n\rSpecified error number is out of range (unknown error)");
}

TEST(Clock, MicrosecondClockAdvances) {
    const std::int64_t before = microsecondClock();
    // WaitMs(2) must let at least 2000 microseconds pass on microsecondClock.
    WaitMs(2, false);
    EXPECT_GE(microsecondClock() - before, 2000);
}

} // namespace
} // namespace vantrel
