/*
 * Tests the wave I/O layer through real files in a scratch folder. A record comes either from
 * parsing a file (parse, which calls ReadWaveInfo) or from NewWaveInfo followed by CreateWaveFile;
 * it is then opened, read or written in pieces, sought and closed, and a RecordGuard frees it when
 * the test ends. Writing tests check the bytes on disk at fixed offsets of the RIFF layout.
 * Parsing tests build images with RiffImage, some malformed and some sparse and several gibibytes
 * long, and check the error codes, data sizes and frame counts the parser derives. The last tests
 * compare our reading and writing with sox and ffmpeg.
 */
#include "MMWaveIO.h"

#include "FileFaults.h"
#include "FileTestSupport.h"
#include "MMWave.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using testing::Bytes;
using testing::RiffImage;
using testing::ScratchFolder;

// Frees a record at the end of a test, whatever happened in between.
struct RecordGuard {
    // Stays null until a successful parse or NewWaveInfo fills it; a failed parse is expected to
    // leave it null, so the destructor then frees nothing.
    PWaveIOInfo info = nullptr;
    ~RecordGuard() {
        if (info != nullptr)
            FreeWaveInfo(info);
    }
};

// Returns the layer's code, 0 on success; on success the record lands in the guard, which owns it
// from then on.
int parse(const std::string& name, RecordGuard& guard) {
    return ReadWaveInfo(guard.info, name, FormWave, WaveIOModeFile);
}

// Reads the whole region of a parsed record through the layer.
Bytes readRegion(PWaveIOInfo info) {
    // Opens the region, reads it to the end and closes it; a read result of zero or less ends the
    // loop, so a failing read shows up as short data rather than a hang.
    EXPECT_EQ(OpenWaveIO(info), 0);
    Bytes data;
    std::vector<char> buffer(777); // not a multiple of any block: reads cross block borders
    for (std::int32_t got; (got = ReadWaveIO(info, buffer.data(), 777)) > 0;)
        data.insert(data.end(), buffer.begin(), buffer.begin() + got);
    EXPECT_EQ(CloseWaveIO(info), 0);
    return data;
}

// Writes `data` in `format` to a new file through the layer.
void writeWave(const std::string& name, const TWaveFormatEx& format, const Bytes& data) {
    // ASSERT failures here only return from this helper, so callers go on and fail later on what
    // they read back.
    RecordGuard guard;
    ASSERT_EQ(NewWaveInfo(guard.info, &format), 0);
    ASSERT_EQ(CreateWaveFile(guard.info, name), 0);
    ASSERT_EQ(SetWaveIOBuffer(guard.info, 8192), 0);
    // Hands the data over in pieces of at most 1000 bytes, so several writes pass through the
    // 8192-byte buffer; 1001 bytes, for example, go in as 1000 and then 1, and each write must
    // report that it took the whole piece.
    for (std::size_t done = 0; done < data.size(); done += 1000) {
        const auto part =
            static_cast<std::int32_t>(std::min<std::size_t>(1000, data.size() - done));
        ASSERT_EQ(WriteWaveIO(guard.info, data.data() + done, part), part);
    }
    ASSERT_EQ(CloseWaveIO(guard.info), 0);
}

TWaveFormatEx pcmFormat(int bits, int channels, std::uint32_t rate) {
    // Zeroed first, so no field is left indeterminate whatever BuildPCMFormat sets.
    TWaveFormatEx format{};
    BuildPCMFormat(format, bits, channels, rate);
    return format;
}

// image writes bytes to a file in the scratch folder and returns its path; with the default name,
// each call overwrites the same image.wav.
class WaveIOTest : public ::testing::Test {
protected:
    const TWaveFormatEx pcm16Stereo = pcmFormat(16, 2, 44100);
    std::string image(const Bytes& bytes, const std::string& name = "image.wav") {
        const std::string path = folder.file(name);
        testing::writeFile(path, bytes);
        return path;
    }
    ScratchFolder folder;
};

// --- Layout of what we write -----------------------------------------------------------------

TEST_F(WaveIOTest, NewPcmFileHasRiffFmtAndDataWithPatchedSizesAndNoFact) {
    // 16-bit stereo at 44100 Hz, 4000 bytes of samples.
    const std::string name = folder.file("new.wav");
    writeWave(name, pcmFormat(16, 2, 44100), testing::patternBytes(4000));

    const Bytes file = testing::readFile(name);
    ASSERT_EQ(file.size(), 44u + 4000u);
    EXPECT_EQ(testing::idAt(file, 0), "RIFF");
    // RIFF size = 4 ("WAVE") + 8 + 16 (fmt chunk) + 8 + 4000 (data chunk) = 4036, the file size
    // less its 8-byte RIFF header.
    EXPECT_EQ(testing::u32At(file, 4), 4036u);
    EXPECT_EQ(testing::idAt(file, 8), "WAVE");
    EXPECT_EQ(testing::idAt(file, 12), "fmt ");
    EXPECT_EQ(testing::u32At(file, 16), 16u);
    EXPECT_EQ(testing::idAt(file, 36), "data");
    EXPECT_EQ(testing::u32At(file, 40), 4000u);
}

TEST_F(WaveIOTest, NewLayer3FileHasThirtyByteFormatAndFactAfterTheData) {
    // The format is followed in memory by 12 extra bytes, and its last field (12) declares them,
    // so the layer writes 18 + 12 bytes of format.
    struct {
        TWaveFormatEx format;
        char extra[12];
    } mp3{{0x55, 2, 44100, 16000, 1, 0, 12}, {1, 0, 2}};
    const std::string name = folder.file("mp3.wav");
    writeWave(name, mp3.format, testing::patternBytes(1001));

    const Bytes file = testing::readFile(name);
    // fmt size 30 = the 18-byte format plus its 12 extra bytes.
    EXPECT_EQ(testing::u32At(file, 16), 30u);
    // The extra bytes follow the 18-byte format, which starts at 20 (12 bytes of RIFF header, 8 of
    // fmt header).
    EXPECT_EQ(std::memcmp(file.data() + 20 + 18, mp3.extra, 12), 0);
    // 12 bytes of RIFF header, 8 of fmt header and 30 of fmt body put the data chunk at 50.
    const std::size_t data = 12 + 8 + 30;
    EXPECT_EQ(testing::idAt(file, data), "data");
    EXPECT_EQ(testing::u32At(file, data + 4), 1001u);
    // 1001 is odd, so one pad byte follows the data; the fact chunk starts at 50 + 8 + 1001 + 1 =
    // 1060.
    const std::size_t fact = data + 8 + 1001 + 1; // after the pad byte
    EXPECT_EQ(testing::idAt(file, fact), "fact");
    // The fact value, after its 8-byte header, must be the frame count the layer derives from 1001
    // bytes in this format.
    EXPECT_EQ(testing::u32At(file, fact + 8),
              static_cast<std::uint32_t>(BytesToSamples(mp3.format, 1001)));
    // The RIFF size covers the fact chunk behind the data as well.
    EXPECT_EQ(testing::u32At(file, 4), file.size() - 8);
}

TEST_F(WaveIOTest, WrittenSamplesReadBackUnchanged) {
    const std::string name = folder.file("round.wav");
    // 30000 bytes of 16-bit stereo, 4 bytes a frame, make 7500 frames.
    const Bytes data = testing::patternBytes(3 * 2 * 5000);
    writeWave(name, pcmFormat(16, 2, 22050), data);

    RecordGuard guard;
    ASSERT_EQ(parse(name, guard), 0);
    EXPECT_EQ(guard.info->totalSamples, 7500u);
    EXPECT_EQ(readRegion(guard.info), data);
}

// The system refuses part of what the I/O buffer still holds when the file is closed (here the
// file size limit of the process, lowered to 20002 bytes once the samples are in the buffer):
// the sizes are patched all the same, to the whole frames that reached the file, and the close
// reports the failure.
TEST_F(WaveIOTest, RefusedFlushAtCloseStillLeavesPatchedSizesAndReportsIt) {
    const std::string name = folder.file("limited.wav");
    const Bytes data = testing::patternBytes(7 * 4096);
    RecordGuard guard;
    ASSERT_EQ(NewWaveInfo(guard.info, &pcm16Stereo), 0);
    ASSERT_EQ(CreateWaveFile(guard.info, name), 0);
    // A 32768-byte buffer takes all 28672 bytes, so nothing reaches the file before the close.
    ASSERT_EQ(SetWaveIOBuffer(guard.info, 32768), 0);
    ASSERT_EQ(WriteWaveIO(guard.info, data.data(), static_cast<std::int32_t>(data.size())),
              static_cast<std::int32_t>(data.size()));
    {
        // The limit is an object scoped to this block, so the file is read back only after the
        // block ends.
        const test::FileSizeLimit limit(20002);
        EXPECT_EQ(CloseWaveIO(guard.info), WaveIOErrFile);
    }
    const Bytes file = testing::readFile(name);
    // The limit leaves room for 20002 - 44 = 19958 data bytes, but only 19956 of them make whole
    // 4-byte frames (4989), so the file is expected to end at 20000.
    ASSERT_EQ(file.size(), 20000u);
    EXPECT_EQ(testing::u32At(file, 4), 20000u - 8);
    EXPECT_EQ(testing::u32At(file, 40), 20000u - 44);
    // The bytes that reached the file are the first part of what was written, in order.
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), data.begin()));
}

// --- Parsing ---------------------------------------------------------------------------------

struct BadFileCase {
    // what names the case in the trace; expected is the code the parse must return.
    const char* what;
    Bytes bytes;
    int expected;
};

// length must not exceed bytes.size().
Bytes cutOff(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Images that do not open as a RIFF WAVE file at all (empty, too short, RIFX, not WAVE) expect
// WaveIOErrFile; RIFF WAVE files with missing, inconsistent, cut-off or oversized chunks expect
// WaveIOErrBadFile. The cuts: 30 bytes stop inside the 16-byte fmt body, which runs from 20 to 36,
// and 12 + 24 + 6 keeps only 6 of the 8 bytes of the data header.
std::vector<BadFileCase> badFiles() {
    const Bytes fmt = testing::pcmFormatBody(2, 44100, 16);
    const Bytes data = testing::patternBytes(400);
    return {
        {"empty file", {}, WaveIOErrFile},
        {"truncated header", Bytes{'R', 'I', 'F', 'F', 0, 0}, WaveIOErrFile},
        {"big-endian RIFX", RiffImage(0, "RIFX").chunk("fmt ", fmt).chunk("data", data).bytes(),
         WaveIOErrFile},
        {"not WAVE", RiffImage(0, "RIFF", "AVI ").chunk("fmt ", fmt).bytes(), WaveIOErrFile},
        {"no fmt", RiffImage().chunk("data", data).patchRiffSize().bytes(), WaveIOErrBadFile},
        {"no data", RiffImage().chunk("fmt ", fmt).patchRiffSize().bytes(), WaveIOErrBadFile},
        {"nBlockAlign 0",
         RiffImage()
             .chunk("fmt ", testing::formatBody(0x55, 2, 44100, 0, 0, 16000))
             .chunk("data", data)
             .patchRiffSize()
             .bytes(),
         WaveIOErrBadFile},
        {"zero sample rate",
         RiffImage().chunk("fmt ", testing::pcmFormatBody(2, 0, 16)).chunk("data", data).bytes(),
         WaveIOErrBadFile},
        {"zero bits in PCM",
         RiffImage().chunk("fmt ", testing::pcmFormatBody(2, 44100, 0)).chunk("data", data).bytes(),
         WaveIOErrBadFile},
        {"fmt cut off by the end of the file", cutOff(RiffImage().chunk("fmt ", fmt).bytes(), 30),
         WaveIOErrBadFile},
        {"data header cut off",
         cutOff(RiffImage().chunk("fmt ", fmt).chunk("data", data).bytes(), 12 + 24 + 6),
         WaveIOErrBadFile},
        {"huge fmt chunk",
         RiffImage().chunk("fmt ", testing::patternBytes(70000)).chunk("data", data).bytes(),
         WaveIOErrBadFile},
        {"huge LIST before the data swallows it",
         RiffImage()
             .chunk("fmt ", fmt)
             .chunk("LIST", Bytes{'I', 'N', 'F', 'O'}, true, 0x7FFFFFF0)
             .chunk("data", data)
             .bytes(),
         WaveIOErrBadFile},
        {"odd chunk without its pad byte",
         RiffImage()
             .chunk("fmt ", fmt)
             .chunk("junk", Bytes(5, 'j'), false)
             .chunk("data", data)
             .patchRiffSize()
             .bytes(),
         WaveIOErrBadFile},
    };
}

// Every bad image must give its code and no record, be rejected by IsWaveFile, and make
// TMMWave::SetFileName throw.
TEST_F(WaveIOTest, BadFilesGiveTheirErrorCodeAndNoRecord) {
    for (const BadFileCase& bad : badFiles()) {
        SCOPED_TRACE(bad.what);
        RecordGuard guard;
        EXPECT_EQ(parse(image(bad.bytes), guard), bad.expected);
        EXPECT_EQ(guard.info, nullptr);
        EXPECT_FALSE(IsWaveFile(image(bad.bytes)));
        // The wave component turns every such code into one message.
        TMMWave wave;
        try {
            wave.SetFileName(image(bad.bytes));
            ADD_FAILURE() << "no exception";
        } catch (const EMMWaveError& error) {
            EXPECT_STREQ(error.what(), "Invalid wave file...");
        }
    }
}

// Fuzz inputs that fail to parse are skipped; each that parses must read no more than its
// dataSize, and one block written in its format must parse back to exactly nBlockAlign bytes of
// data.
TEST_F(WaveIOTest, FuzzerFindingsParseWithoutFault) {
    // Inputs the fuzzer once broke the layer with; each must parse or fail cleanly, and what
    // parses must read no further than its data.
    const std::filesystem::path fixtures = std::filesystem::path(VANTREL_FILES_FIXTURES) / "fuzz";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        RecordGuard guard;
        if (parse(entry.path().string(), guard) != 0)
            continue;
        EXPECT_LE(readRegion(guard.info).size(), guard.info->dataSize);
        // One block written in the parsed format reads back as exactly one block.
        const TWaveFormatEx& format = *guard.info->waveFormat;
        // One block of nBlockAlign bytes, each set to 1, in the format the fuzz input declared.
        writeWave(folder.file("rewritten.wav"), format, Bytes(format.nBlockAlign, 1));
        RecordGuard again;
        ASSERT_EQ(parse(folder.file("rewritten.wav"), again), 0);
        EXPECT_EQ(again.info->dataSize, format.nBlockAlign);
    }
    // An empty fixture folder would otherwise pass with nothing checked.
    EXPECT_GT(seen, 0);
}

// Both the RIFF and data sizes are 0, as in a recording that was never finished; the parser is
// expected to take the data up to the end of the file.
TEST_F(WaveIOTest, UnpatchedRecordingRunsToTheEndOfTheFileInWholeBlocks) {
    const Bytes data = testing::patternBytes(4 * 100 + 3);
    RecordGuard guard;
    ASSERT_EQ(parse(image(RiffImage(0)
                              .chunk("fmt ", testing::pcmFormatBody(2, 44100, 16))
                              .chunk("data", data, false, 0)
                              .bytes()),
                    guard),
              0);
    // 403 bytes to the end of the file hold 100 whole 4-byte frames; the 3 bytes left over are
    // dropped.
    EXPECT_EQ(guard.info->dataSize, 400u);
    EXPECT_EQ(guard.info->totalSamples, 100u);
}

// The RIFF and data sizes claim far more than the 400 bytes present; the region must shrink to
// what the file holds, and reading must return exactly those bytes.
TEST_F(WaveIOTest, HugeDeclaredSizesAreCutToTheFile) {
    const Bytes data = testing::patternBytes(400);
    RecordGuard guard;
    ASSERT_EQ(parse(image(RiffImage(0xFFFFFFFF)
                              .chunk("fmt ", testing::pcmFormatBody(2, 44100, 16))
                              .chunk("data", data, false, 0xFFFFFFF0)
                              .bytes()),
                    guard),
              0);
    EXPECT_EQ(guard.info->dataSize, 400u);
    EXPECT_EQ(readRegion(guard.info), data);
}

// A sparse file of 5 GiB whose sizes claim more than a WAVE file holds: the data region runs to
// the 4 GiB a RIFF size can describe, and its last frames read back from where they lie.
TEST_F(WaveIOTest, DataRegionReachesFourGibibytesAndReadsThereWithoutWrapping) {
    const std::string name = image(RiffImage(0xFFFFFFFF)
                                       .chunk("fmt ", testing::pcmFormatBody(2, 44100, 16))
                                       .chunk("data", {}, false, 0xFFFFFFF0)
                                       .bytes());
    // Growing the file makes it sparse: 5 GiB long, with only the header and the 16 bytes below
    // actually written.
    std::filesystem::resize_file(name, 5ull << 30);
    // The largest multiple of 4 that fits behind the 44-byte header within a 32-bit RIFF size:
    // (4294967295 - 44) / 4 * 4 = 4294967248.
    const std::uint32_t dataBytes = (0xFFFFFFFFu - 44u) / 4 * 4;
    const Bytes last = testing::patternBytes(16);
    {
        std::fstream file(name, std::ios::in | std::ios::out | std::ios::binary);
        // streamoff makes the offset 64-bit before the addition, so it cannot wrap near 4 GiB.
        file.seekp(44 + std::streamoff{dataBytes} - 16);
        file.write(last.data(), 16);
    }
    RecordGuard guard;
    ASSERT_EQ(parse(name, guard), 0);
    EXPECT_EQ(guard.info->dataSize, dataBytes);
    EXPECT_EQ(guard.info->totalSamples, dataBytes / 4);
    ASSERT_EQ(OpenWaveIO(guard.info), 0);
    // Four frames before the end leaves 4 * 4 = 16 bytes to read.
    ASSERT_EQ(SeekWaveIO(guard.info, guard.info->totalSamples - 4), 0);
    EXPECT_EQ(guard.info->bytesRemaining, 16);
    Bytes read(64);
    // Asking for 64 bytes returns only the 16 left in the region.
    EXPECT_EQ(ReadWaveIO(guard.info, read.data(), 64), 16);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), read.begin()));
    EXPECT_EQ(guard.info->position, guard.info->totalSamples);
    EXPECT_EQ(CloseWaveIO(guard.info), 0);
}

// A recording 1 MiB short of 4 GiB (sparse) goes on being written until the file, with its INFO
// list, is as large as a WAVE file can be; the writes are then cut to what fits, and the file
// is finished with sizes that describe it.
TEST_F(WaveIOTest, WritingStopsWhereTheFileWouldOutgrowWhatAWaveFileCanHold) {
    // 1 MiB less than the largest data size a RIFF file can hold, rounded down to whole 4-byte
    // frames.
    const std::uint32_t startBytes = (0xFFFFFFFFu - 44u - (1u << 20)) / 4 * 4;
    const std::string name = image(RiffImage(36 + startBytes)
                                       .chunk("fmt ", testing::pcmFormatBody(2, 44100, 16))
                                       .chunk("data", {}, false, startBytes)
                                       .bytes());
    // Sparse: the file is as long as its header says, but only the header is written.
    std::filesystem::resize_file(name, 44 + std::uint64_t{startBytes});
    RecordGuard guard;
    ASSERT_EQ(parse(name, guard), 0);
    // Gives the file a title, so the finished file must also hold room for a LIST chunk.
    guard.info->infoList.entries[14].replacement = "Morning Show"; // INAM
    ASSERT_EQ(OpenWaveIO(guard.info), 0);
    ASSERT_EQ(SeekWaveIO(guard.info, guard.info->totalSamples), 0); // onto the last frame
    const Bytes chunk = testing::patternBytes(65536);
    std::int64_t written = 0;
    std::int32_t got = 0;
    // At most 40 writes of 64 KiB (2.5 MiB, more than the 1 MiB of room); the loop stops at the
    // first write that takes less than all of it.
    for (int i = 0; i < 40 && (got = WriteWaveIO(guard.info, chunk.data(), 65536)) == 65536; ++i)
        written += got;
    // More than half a MiB went in whole before the file filled up.
    EXPECT_GT(written, 1 << 19);
    EXPECT_GT(got, 0) << "what fits of the last write";
    // The last write is cut to whole 4-byte frames.
    EXPECT_EQ(got % 4, 0);
    // Once the file is full, further writes take nothing.
    EXPECT_EQ(WriteWaveIO(guard.info, chunk.data(), 65536), 0);
    EXPECT_EQ(WaveIODataRoom(guard.info), 0);
    ASSERT_EQ(CloseWaveIO(guard.info), 0);

    const std::uint64_t length = std::filesystem::file_size(name);
    // The file ends within 64 bytes of the largest size a 32-bit RIFF size can describe.
    EXPECT_LE(length, 0xFFFFFFFFull);
    EXPECT_GT(length, 0xFFFFFFFFull - 64);
    std::ifstream file(name, std::ios::binary);
    Bytes header(44);
    file.read(header.data(), 44);
    EXPECT_EQ(testing::u32At(header, 4), length - 8);
    const std::uint32_t dataBytes = testing::u32At(header, 40);
    // The seek is clamped to the last frame, so the writes overwrite its 4 bytes: startBytes - 4 +
    // everything written, including the cut last write.
    EXPECT_EQ(dataBytes, std::uint64_t{startBytes} - 4 + written + got);
    RecordGuard reread;
    ASSERT_EQ(parse(name, reread), 0);
    EXPECT_EQ(reread.info->dataSize, dataBytes);
    EXPECT_EQ(infoText(reread.info->infoList, 14), "Morning Show");
    // sox must count dataBytes / 4 samples per channel, which the shell test compares as text.
    VANTREL_REQUIRE_TOOL("sox");
    EXPECT_EQ(testing::run("test \"$(sox --i -s " + testing::quoted(name) +
                           ")\" = " + std::to_string(dataBytes / 4)),
              true);
}

// An odd data chunk of 101 bytes followed by a LIST holding an INAM of "x".
TEST_F(WaveIOTest, DataEndsAtTheHeaderOfTheNextChunkWithoutItsPadByte) {
    const Bytes data = testing::patternBytes(101);
    const Bytes info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0};
    RecordGuard guard;
    ASSERT_EQ(parse(image(RiffImage()
                              .chunk("fmt ", testing::pcmFormatBody(1, 8000, 8))
                              .chunk("data", data)
                              .chunk("LIST", info)
                              .patchRiffSize()
                              .bytes()),
                    guard),
              0);
    // The pad byte after the data is not part of the region.
    EXPECT_EQ(guard.info->dataSize, 101u);
    EXPECT_EQ(infoText(guard.info->infoList, 14), "x"); // INAM
}

TEST_F(WaveIOTest, PcmBlockAlignAndByteRateAreRecomputed) {
    RecordGuard guard;
    // The fmt body declares a block of 2 and 1234 bytes a second, neither of which fits 16-bit
    // stereo at 44100 Hz.
    ASSERT_EQ(parse(image(RiffImage()
                              .chunk("fmt ", testing::formatBody(1, 2, 44100, 16, 2, 1234))
                              .chunk("data", testing::patternBytes(400))
                              .patchRiffSize()
                              .bytes()),
                    guard),
              0);
    // 2 channels * 16 bits / 8 = 4 bytes a block, and 44100 * 4 = 176400 bytes a second.
    EXPECT_EQ(guard.info->waveFormat->nBlockAlign, 4);
    EXPECT_EQ(guard.info->waveFormat->nAvgBytesPerSec, 176400u);
    EXPECT_EQ(guard.info->totalSamples, 100u); // the file's block of 2 rounded the data
}

// In each case a second fmt, data or fact chunk follows the data, and a LIST comes after it.
TEST_F(WaveIOTest, SecondFormatDataOrFactChunkEndsTheWalk) {
    const Bytes fmt = testing::pcmFormatBody(1, 8000, 16);
    const Bytes otherFmt = testing::pcmFormatBody(2, 48000, 16);
    const Bytes fact = {10, 0, 0, 0};
    const Bytes data = testing::patternBytes(200);
    const Bytes info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0};
    struct {
        const char* what;
        RiffImage image;
    } cases[] = {
        {"second fmt", RiffImage()
                           .chunk("fmt ", fmt)
                           .chunk("data", data)
                           .chunk("fmt ", otherFmt)
                           .chunk("LIST", info)},
        {"second data", RiffImage()
                            .chunk("fmt ", fmt)
                            .chunk("data", data)
                            .chunk("data", data)
                            .chunk("LIST", info)},
        {"second fact", RiffImage()
                            .chunk("fmt ", fmt)
                            .chunk("fact", fact)
                            .chunk("data", data)
                            .chunk("fact", fact)
                            .chunk("LIST", info)},
    };
    // By reference: patchRiffSize changes the image it is called on.
    for (auto& each : cases) {
        SCOPED_TRACE(each.what);
        RecordGuard guard;
        ASSERT_EQ(parse(image(each.image.patchRiffSize().bytes()), guard), 0);
        // The first fmt (mono) is the one kept.
        EXPECT_EQ(guard.info->waveFormat->nChannels, 1);
        EXPECT_EQ(guard.info->dataSize, 200u);             // up to the chunk that ended the walk
        EXPECT_EQ(infoText(guard.info->infoList, 14), ""); // the LIST behind it was not read
    }
}

TEST_F(WaveIOTest, SeekingBeyondTheRegionClampsToItsLastFrame) {
    const std::string name = folder.file("seek.wav");
    // 100 bytes of 16-bit mono make 50 frames, numbered 0 to 49.
    writeWave(name, pcmFormat(16, 1, 8000), testing::patternBytes(2 * 50));
    RecordGuard guard;
    ASSERT_EQ(parse(name, guard), 0);
    ASSERT_EQ(OpenWaveIO(guard.info), 0);
    ASSERT_EQ(SeekWaveIO(guard.info, 1000), 0);
    EXPECT_EQ(guard.info->position, 49u);
    // The last frame leaves 2 bytes to read.
    EXPECT_EQ(guard.info->bytesRemaining, 2);
    EXPECT_EQ(CloseWaveIO(guard.info), 0);
}

// Parsing, opening, reading and closing must not write to the file: no size is patched and the
// LIST is not rewritten.
TEST_F(WaveIOTest, ReadingAndClosingLeavesAFileByteForByteUnchanged) {
    const Bytes original =
        RiffImage()
            .chunk("fmt ", testing::pcmFormatBody(2, 8000, 16))
            .chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0})
            .chunk("data", testing::patternBytes(800))
            .patchRiffSize()
            .bytes();
    const std::string name = image(original);
    RecordGuard guard;
    ASSERT_EQ(parse(name, guard), 0);
    readRegion(guard.info);
    EXPECT_EQ(testing::readFile(name), original);
}

// A LIST holding ISFT, then XYZW, then IART, each with its text, an odd-sized ISFT followed by its
// pad byte.
TEST_F(WaveIOTest, InfoListKeepsKnownIdsInTableOrderWhenRewritten) {
    const Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3,   0,   0,   0,   's',
                        'w', 0,   0,   'X', 'Y', 'Z', 'W', 2,   0,   0,   0,   'q', 0,
                        'I', 'A', 'R', 'T', 4,   0,   0,   0,   'a', 'r', 't', 0};
    RecordGuard source;
    ASSERT_EQ(parse(image(RiffImage()
                              .chunk("fmt ", testing::pcmFormatBody(1, 8000, 8))
                              .chunk("LIST", info)
                              .chunk("DISP", {1, 0, 0, 0, 'h', 'i', 0})
                              .chunk("data", testing::patternBytes(10))
                              .patchRiffSize()
                              .bytes()),
                    source),
              0);
    RecordGuard copy;
    // The copy takes the source's format and, through CopyWaveInfoLists, its lists; CreateWaveFile
    // and CloseWaveIO with no samples then write the lists out.
    ASSERT_EQ(NewWaveInfo(copy.info, source.info->waveFormat.get()), 0);
    ASSERT_EQ(CopyWaveInfoLists(copy.info, source.info), 0);
    const std::string name = folder.file("copy.wav");
    ASSERT_EQ(CreateWaveFile(copy.info, name), 0);
    ASSERT_EQ(CloseWaveIO(copy.info), 0);

    const Bytes file = testing::readFile(name);
    // The test expects DISP at 12 + 24 + 8 = 44.
    const std::size_t disp = 12 + 24 + 8;
    EXPECT_EQ(testing::idAt(file, disp), "DISP");
    // The DISP text follows its 4-byte value, 12 bytes after the chunk start.
    EXPECT_EQ(std::string(file.data() + disp + 12, 3), std::string("hi\0", 3));
    // The DISP body of 7 bytes is padded to 8, so the LIST starts 8 + 8 bytes after DISP.
    const std::size_t list = disp + 8 + 8;
    ASSERT_EQ(testing::idAt(file, list), "LIST");
    EXPECT_EQ(testing::idAt(file, list + 8), "INFO");
    // IART comes before ISFT even though the file listed ISFT first, and XYZW is gone.
    EXPECT_EQ(testing::idAt(file, list + 12), "IART");
    EXPECT_EQ(testing::u32At(file, list + 16), 4u);
    EXPECT_EQ(testing::idAt(file, list + 24), "ISFT");
    // "INFO" (4) + IART (8 + 4) + ISFT (8 + 3 + 1 pad byte) = 28.
    EXPECT_EQ(testing::u32At(file, list + 4), 4u + 12 + 12);
    // Nothing follows the LIST.
    EXPECT_EQ(file.size(), list + 8 + 28);
}

TEST_F(WaveIOTest, RewritingAnExistingFileKeepsItsSamplesAndCutsWhatWasBehind) {
    const std::string name = folder.file("rewrite.wav");
    // 200 bytes of 16-bit mono make 100 frames.
    writeWave(name, pcmFormat(16, 1, 8000), testing::patternBytes(2 * 100));
    RecordGuard guard;
    ASSERT_EQ(parse(name, guard), 0);
    guard.info->infoList.entries[14].replacement = std::string(5000, 'n'); // a long INAM
    ASSERT_EQ(OpenWaveIO(guard.info), 0);
    const Bytes tail = testing::patternBytes(2 * 10, 7);
    // Seek to frame 95 and write 10 frames: 5 overwrite frames 95 to 99 and 5 extend the data, 105
    // frames in all.
    ASSERT_EQ(SeekWaveIO(guard.info, 95), 0);
    ASSERT_EQ(WriteWaveIO(guard.info, tail.data(), 20), 20);
    ASSERT_EQ(CloseWaveIO(guard.info), 0);

    RecordGuard again;
    ASSERT_EQ(parse(name, again), 0);
    EXPECT_EQ(again.info->totalSamples, 105u);
    // The parsed file size must match the file's real length, with no bytes left behind the
    // rewritten chunks.
    EXPECT_EQ(again.info->fileSize, testing::readFile(name).size());
    EXPECT_EQ(infoText(again.info->infoList, 14), std::string(5000, 'n'));
}

TEST_F(WaveIOTest, TemporaryNamesLieBesideTheDestinationAndAreUnused) {
    std::string name = folder.file("target.wav");
    // The name is replaced in place by the temporary one.
    ASSERT_TRUE(MakeTempWaveName(name));
    const std::filesystem::path made(name);
    EXPECT_EQ(made.parent_path(), folder.path());
    EXPECT_EQ(made.filename().string().front(), 'w');
    EXPECT_FALSE(std::filesystem::exists(made));
}

// --- Files of other programs -----------------------------------------------------------------

struct ToolFileCase {
    // tool must be installed for the case to run; tag, channels and bits are the fmt values the
    // parser must report, with tag 1 for PCM, 3 for IEEE float and 0xFFFE for the extensible
    // format.
    const char* what;
    const char* tool;
    std::string writeCommand; // writes "in.wav"
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint16_t bits;
};

std::vector<ToolFileCase> toolFiles() {
    const std::string soxSynth = " synth 0.0503 sine 440 sine 1000";
    const std::string ffmpegSine = "ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.0503 -ar 8000 ";
    return {
        {"sox 8-bit", "sox", "sox -n -r 8000 -c 1 -b 8 -e unsigned in.wav" + soxSynth, 1, 1, 8},
        {"sox 16-bit", "sox", "sox -n -r 8000 -c 2 -b 16 in.wav" + soxSynth, 1, 2, 16},
        {"sox 24-bit", "sox", "sox -n -r 8000 -c 2 -b 24 in.wav" + soxSynth, 0xFFFE, 2, 24},
        {"sox 32-bit", "sox", "sox -n -r 8000 -c 1 -b 32 -e signed in.wav" + soxSynth, 0xFFFE, 1,
         32},
        {"sox float with fact", "sox", "sox -n -r 8000 -c 2 -b 32 -e float in.wav" + soxSynth, 3, 2,
         32},
        {"sox odd-sized 8-bit data", "sox",
         "sox -n -r 8000 -c 1 -b 8 -e unsigned in.wav synth 9s sine 440", 1, 1, 8},
        {"ffmpeg 16-bit with LIST/INFO", "ffmpeg",
         ffmpegSine + "-c:a pcm_s16le -metadata title=Odd -metadata artist=Abcd in.wav", 1, 1, 16},
        {"ffmpeg 8-bit odd-sized", "ffmpeg", ffmpegSine + "-c:a pcm_u8 -metadata title=T in.wav", 1,
         1, 8},
        {"ffmpeg extensible 24-bit", "ffmpeg", ffmpegSine + "-ac 3 -c:a pcm_s24le in.wav", 0xFFFE,
         3, 24},
        {"ffmpeg float extensible with fact", "ffmpeg", ffmpegSine + "-c:a pcm_f32le in.wav",
         0xFFFE, 1, 32},
        {"ffmpeg 32-bit", "ffmpeg", ffmpegSine + "-c:a pcm_s32le in.wav", 0xFFFE, 1, 32},
    };
}

// For each tool-made file, ffmpeg copies the stored sample bytes to in.raw without decoding them,
// and our read of the data region must match that byte for byte.
TEST_F(WaveIOTest, FilesOfSoxAndFfmpegParseWithTheirFormatAndData) {
    for (const ToolFileCase& each : toolFiles()) {
        SCOPED_TRACE(each.what);
        // GTEST_SKIP returns from the whole test, so a missing tool also skips the cases after
        // this one.
        if (!testing::toolAvailable(each.tool) || !testing::toolAvailable("ffmpeg"))
            GTEST_SKIP() << each.tool << " or ffmpeg is not installed";
        const std::string cd = "cd " + testing::quoted(folder.path().string()) + " && ";
        // Commands run in the scratch folder, so in.wav and in.raw land there.
        ASSERT_TRUE(testing::run(cd + each.writeCommand));
        // ffmpeg's own reading of the stored sample bytes is the reference.
        ASSERT_TRUE(
            testing::run(cd + "ffmpeg -v error -y -i in.wav -map 0:a -c copy -f data in.raw"));

        RecordGuard guard;
        ASSERT_EQ(parse(folder.file("in.wav"), guard), 0);
        const TWaveFormatEx& format = *guard.info->waveFormat;
        EXPECT_EQ(format.wFormatTag, each.tag);
        EXPECT_EQ(format.nChannels, each.channels);
        EXPECT_EQ(format.wBitsPerSample, each.bits);
        EXPECT_EQ(format.nSamplesPerSec, 8000u);
        EXPECT_EQ(readRegion(guard.info), testing::readFile(folder.file("in.raw")));
    }
}

// A null test against two independent readers: what they decode from our file must be the
// samples we wrote.
TEST_F(WaveIOTest, OurFilesReadBackBySoxAndFfmpegWithTheSameSamples) {
    VANTREL_REQUIRE_TOOL("sox");
    VANTREL_REQUIRE_TOOL("ffmpeg");
    // Each case pairs a format with the ffmpeg raw format that holds its samples unchanged.
    struct {
        TWaveFormatEx format;
        const char* ffmpegRaw;
    } cases[] = {
        {pcmFormat(8, 1, 8000), "u8"},
        {pcmFormat(16, 2, 44100), "s16le"},
        {pcmFormat(24, 2, 48000), "s24le"},
        {{3, 2, 8000, 64000, 8, 32, 0}, "f32le"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.ffmpegRaw);
        const std::size_t frames = 1001;
        // Float cases use exactFloatBytes, so their values pass through a decode unchanged; the
        // others use a byte pattern. 1001 frames make odd-sized data for 8-bit mono.
        const Bytes data = each.format.wFormatTag == 3
                               ? testing::exactFloatBytes(frames * each.format.nChannels)
                               : testing::patternBytes(each.format.nBlockAlign * frames);
        const std::string name = folder.file("ours.wav");
        writeWave(name, each.format, data);
        const std::string cd = "cd " + testing::quoted(folder.path().string()) + " && ";
        // sox and ffmpeg each decode ours.wav to raw samples, and both must give back the written
        // bytes.
        ASSERT_TRUE(testing::run(cd + "sox ours.wav -t raw sox.raw"));
        ASSERT_TRUE(testing::run(cd + "ffmpeg -v error -y -i ours.wav -f " + each.ffmpegRaw +
                                 " -c:a copy ffmpeg.raw"));
        EXPECT_EQ(testing::readFile(folder.file("sox.raw")), data);
        EXPECT_EQ(testing::readFile(folder.file("ffmpeg.raw")), data);
    }
}

} // namespace
} // namespace vantrel
