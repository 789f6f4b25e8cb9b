/*
 * Tests TMMWave, the component that wraps one wave file, and TMMWaveFile as a link in a chain. As
 * a recorder it sits between PushSource and Sink and writes what passes through; as a reader it
 * fills buffers pulled through BufferLoad, the way an output device would. The tests call
 * NotifyOpened, NotifyStarted and NotifyClosed by hand in a device's order and push buffers from
 * the test thread (in one test from a StreamWorker). They check the files with the I/O layer, sox
 * and ffmpeg, and simulate a full volume or a refused write with a free-space query or a file size
 * limit.
 */
#include "MMWave.h"

#include "FileFaults.h"
#include "FileTestSupport.h"
#include "MMObj.h"
#include "MainThreadFixture.h"
#include "StreamWorker.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using testing::Bytes;
using testing::ScratchFolder;

TWaveFormatEx pcmFormat(int bits, int channels, std::uint32_t rate) {
    TWaveFormatEx format{};
    BuildPCMFormat(format, bits, channels, rate);
    return format;
}

// A buffer record that frees itself.
struct Buffer {
    // The header is allocated with room for bytes of data and freed when the Buffer goes out of
    // scope; copying is deleted so that it is freed exactly once.
    explicit Buffer(std::uint32_t bytes) : header(allocateBuffer(bytes)) {}
    ~Buffer() { freeBuffer(header); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Bytes valid() const {
        // Only the first dwBytesRecorded bytes count as data.
        return Bytes(header->wh.lpData, header->wh.lpData + header->wh.dwBytesRecorded);
    }
    PWaveHdr header;
};

// The head of a recording chain: hands its format on and pushes buffers.
class PushSource : public TMMDSPComponent {
public:
    PushSource() { publishLinks(false, true); }
    // The buffer lives only for this call: BufferReady must finish with it before push returns, so
    // anything further down that keeps the data has to copy it, as Sink does.
    void push(const Bytes& data) {
        Buffer buffer(static_cast<std::uint32_t>(data.size()));
        std::memcpy(buffer.header->wh.lpData, data.data(), data.size());
        buffer.header->wh.dwBytesRecorded = static_cast<std::uint32_t>(data.size());
        GetOutput()->BufferReady(buffer.header);
    }
};

// The end of a chain: keeps what reaches it.
class Sink : public TMMDSPComponent {
public:
    Sink() { publishLinks(true, false); }
    // Appends only the recorded bytes of each buffer reaching the end of the chain.
    void BufferReady(PWaveHdr buffer) override {
        received.insert(received.end(), buffer->wh.lpData,
                        buffer->wh.lpData + buffer->wh.dwBytesRecorded);
    }
    Bytes received;
};

// source -> recorder -> sink, with the recorder's file in a scratch folder.
class RecorderTest : public ::testing::Test {
protected:
    // Not requiring the file to exist lets a new file be named; events records the open and close
    // callbacks in the order they fire.
    RecorderTest() {
        recorder.SetInput(&source);
        recorder.SetOutput(&sink);
        recorder.GetWave().SetFileMustExist(false);
        recorder.OnOpen = [this](TMMDSPComponent*) {
            events.push_back("open");
        };
        recorder.OnClose = [this](TMMDSPComponent*) {
            events.push_back("close");
        };
        // The recorder takes its format from the source: 16-bit stereo at 8000 Hz, 4 bytes a
        // frame.
        source.SetWaveFormat(&format);
    }

    // Naming the file first, then opening, then starting, in the order a device would drive the
    // chain.
    void startRecording(const std::string& name) {
        recorder.GetWave().SetFileName(folder.file(name));
        recorder.NotifyOpened();
        recorder.NotifyStarted();
    }

    // Members are destroyed in reverse order, so the recorder, source and sink go before the
    // folder.
    ScratchFolder folder;
    TWaveFormatEx format = pcmFormat(16, 2, 8000);
    PushSource source;
    TMMWaveFile recorder;
    Sink sink;
    std::vector<std::string> events;
};

// What sox reads from `file`, as raw samples in the file's own encoding.
Bytes soxSamples(const ScratchFolder& folder, const std::string& file) {
    const std::string raw = folder.file("sox.raw");
    // On a tool failure the result is empty, so the comparison fails instead of reading an old raw
    // file.
    if (!testing::run("sox " + testing::quoted(folder.file(file)) + " -t raw " +
                      testing::quoted(raw)))
        return {};
    return testing::readFile(raw);
}

Bytes ffmpegSamples(const ScratchFolder& folder, const std::string& file) {
    const std::string raw = folder.file("ffmpeg.raw");
    if (!testing::run("ffmpeg -v error -y -i " + testing::quoted(folder.file(file)) +
                      " -map 0:a -c copy -f data " + testing::quoted(raw)))
        return {};
    return testing::readFile(raw);
}

// Returns the message of an EMMWaveError thrown by action, or "no error" if it returns; other
// exceptions pass through.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EMMWaveError& error) {
        return error.what();
    }
    return "no error";
}

// --- TMMWave ---------------------------------------------------------------------------------

TEST(WaveTest, NamingAFileChecksItExistsAndIsWave) {
    ScratchFolder folder;
    testing::writeFile(folder.file("text.wav"), Bytes(100, 'x'));
    // A missing file is accepted unless it must exist; a file that exists but is not wave fails
    // either way.
    struct {
        const char* file;
        bool mustExist;
        const char* error;
    } cases[] = {
        {"missing.wav", false, "no error"},
        {"missing.wav", true, "Error reading wave file"},
        {"text.wav", false, "Invalid wave file..."},
        {"text.wav", true, "Invalid wave file..."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(::testing::Message() << each.file << " must exist " << each.mustExist);
        TMMWave wave;
        wave.SetFileMustExist(each.mustExist);
        EXPECT_EQ(errorOf([&] { wave.SetFileName(folder.file(each.file)); }), each.error);
        // No record is left after a failure or for a missing file.
        EXPECT_EQ(wave.GetWaveIOInfo(), nullptr);
    }
    TMMWave target;
    target.SetFileMustExist(false);
    target.SetFileName(folder.file("missing.wav"));
    EXPECT_EQ(target.GetFileName(), folder.file("missing.wav"));
}

TEST(WaveTest, PropertiesFollowTheFile) {
    ScratchFolder folder;
    TMMWave wave;
    // Defaults of an empty component.
    EXPECT_EQ(wave.GetSampleRate(), 11025);
    EXPECT_EQ(wave.GetFormatString(), "Unknown");
    wave.SetIOBufferSize(1000);
    // A size of 1000 is expected to come back as 8192.
    EXPECT_EQ(wave.GetIOBufferSize(), 8192);

    const TWaveFormatEx format = pcmFormat(16, 1, 44100);
    wave.CreateFile(folder.file("second.wav"), &format);
    const Bytes second = testing::patternBytes(2 * 44100);
    // 88200 bytes of 16-bit mono at 44100 Hz are one second, so the data size reads 1000 in
    // milliseconds and 88200 in bytes.
    ASSERT_EQ(wave.WriteData(second.data(), static_cast<std::int32_t>(second.size())), 88200);
    wave.Close();
    wave.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(wave.GetDataSize(), 1000);
    wave.SetTimeFormat(tfByte);
    EXPECT_EQ(wave.GetDataSize(), 88200);
    EXPECT_EQ(wave.GetFileSize(), 44 + 88200);
    EXPECT_EQ(wave.GetMode(), mMono);
    EXPECT_EQ(wave.GetFormatString(), "PCM");

    int reports = 0;
    // The token identifies this subscription, so it can be removed later.
    const int token = wave.Subscribe([&] { ++reports; });
    TMMWave copy;
    copy.Subscribe([&] { ++reports; });
    copy.Assign(wave);
    EXPECT_EQ(copy.GetDataSize(), 88200);
    // Assign changes many properties of copy, yet only one report reaches the counter; wave's
    // subscriber is not called.
    EXPECT_EQ(reports, 1); // one report for the whole assignment
    wave.Unsubscribe(token);
    wave.Clear();
    // wave's subscriber was removed, so Clear adds no report.
    EXPECT_EQ(reports, 1);
}

// --- Recording -------------------------------------------------------------------------------

TEST_F(RecorderTest, RecordsPushedBuffersAndPassesThemOnUnchanged) {
    startRecording("take.wav");
    Bytes pushed;
    // Ten buffers of 1000 bytes (250 frames), each with its own pattern seed, so a lost or
    // reordered buffer shows.
    for (unsigned i = 0; i < 10; ++i) {
        const Bytes data = testing::patternBytes(4 * 250, i);
        source.push(data);
        pushed.insert(pushed.end(), data.begin(), data.end());
    }
    recorder.NotifyClosed();

    EXPECT_EQ(sink.received, pushed);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));
    VANTREL_REQUIRE_TOOL("sox");
    EXPECT_EQ(soxSamples(folder, "take.wav"), pushed);
}

TEST_F(RecorderTest, RecordingWithoutBuffersLeavesAFourByteDataChunk) {
    startRecording("empty.wav");
    recorder.NotifyClosed();
    const Bytes file = testing::readFile(folder.file("empty.wav"));
    // 44 header bytes and a data chunk of 4 bytes: one frame of 16-bit stereo, all zeros as sox
    // reads it.
    ASSERT_EQ(file.size(), 48u);
    EXPECT_EQ(testing::idAt(file, 36), "data");
    EXPECT_EQ(testing::u32At(file, 40), 4u);
    VANTREL_REQUIRE_TOOL("sox");
    EXPECT_EQ(soxSamples(folder, "empty.wav"), Bytes(4, 0));
}

TEST_F(RecorderTest, OverwritingReplacesAnExistingFile) {
    startRecording("take.wav");
    source.push(testing::patternBytes(40000));
    recorder.NotifyClosed();

    // The same name again: the second recording replaces the first instead of adding to it.
    recorder.GetWave().SetFileName(folder.file("take.wav"));
    recorder.NotifyOpened();
    recorder.NotifyStarted();
    const Bytes second = testing::patternBytes(400, 9);
    source.push(second);
    recorder.NotifyClosed();

    PWaveIOInfo info = nullptr;
    ASSERT_EQ(ReadWaveInfo(info, folder.file("take.wav"), FormWave, WaveIOModeFile), 0);
    EXPECT_EQ(info->dataSize, 400u);
    // 400 bytes of data behind the 44-byte header; nothing of the 40000-byte first take remains.
    EXPECT_EQ(info->fileSize, 444u);
    FreeWaveInfo(info);
}

// The volume is simulated: it holds `capacity` bytes and the recording is all that is on it.
TEST_F(RecorderTest, FullVolumeClosesTheRecordingAndLeavesAReadableFile) {
    constexpr std::uint64_t capacity = 100000;
    const std::string name = folder.file("full.wav");
    // The query reports the volume's capacity less the header and the data the record already
    // counts.
    recorder.GetWave().SetFreeSpaceQuery([&](const std::filesystem::path& path) -> std::uint64_t {
        EXPECT_EQ(path, name);
        return capacity - 44 - recorder.GetWave().GetWaveIOInfo()->dataSize;
    });
    startRecording("full.wav");
    const std::uint64_t buffer = 4000;
    Bytes kept;
    Bytes pushed;
    // Thirty buffers of 4000 bytes; kept models which of them the recording must hold.
    for (unsigned i = 0; i < 30; ++i) {
        const Bytes data = testing::patternBytes(buffer, i);
        // Before each write: free >= buffer + I/O buffer + 10240, or the file is closed.
        const std::uint64_t written = 44 + kept.size();
        // 4000 + 32768 + 10240 = 47008 bytes must stay free, so 44 + kept may be at most 52992:
        // the check passes up to kept = 52000, the buffer after it is kept, giving 56000, and the
        // next check fails.
        if (recorder.IsFileOpen() && capacity - written >= buffer + 32768 + 10240)
            kept.insert(kept.end(), data.begin(), data.end());
        source.push(data);
        pushed.insert(pushed.end(), data.begin(), data.end());
    }
    EXPECT_FALSE(recorder.IsFileOpen());
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));
    // All thirty buffers reach the sink, the ones pushed after the file was closed included.
    EXPECT_EQ(sink.received, pushed); // the chain goes on without the recording
    EXPECT_EQ(kept.size(), 56000u);
    recorder.NotifyClosed(); // the device closing later changes nothing

    PWaveIOInfo info = nullptr;
    ASSERT_EQ(ReadWaveInfo(info, name, FormWave, WaveIOModeFile), 0);
    EXPECT_EQ(info->dataSize, kept.size());
    FreeWaveInfo(info);
    VANTREL_REQUIRE_TOOL("sox");
    VANTREL_REQUIRE_TOOL("ffmpeg");
    EXPECT_EQ(soxSamples(folder, "full.wav"), kept);
    EXPECT_EQ(ffmpegSamples(folder, "full.wav"), kept);
}

// The system refuses the last of the recording when the file is closed (here the process's file
// size limit, lowered once the buffers are in): the close says the file could not be finished,
// after closing all the same, and the file reads as what reached it.
TEST_F(RecorderTest, RecordingThatCannotBeFinishedIsReported) {
    // A 64 KiB I/O buffer holds the 40000 pushed bytes, so none reach the file before the close.
    recorder.GetWave().SetIOBufferSize(65536);
    startRecording("unfinished.wav");
    source.push(testing::patternBytes(40000));
    EXPECT_EQ(recorder.GetWriteProblem(), TMMWriteProblem::None);
    {
        // With the limit at 20000 bytes, only 20000 - 44 = 19956 data bytes (4989 whole frames)
        // can reach the file.
        const test::FileSizeLimit limit(20000);
        // The close must report through WaveFinishErrorText even though it goes on to close the
        // file.
        EXPECT_EQ(errorOf([&] { recorder.NotifyClosed(); }), WaveFinishErrorText);
    }
    EXPECT_FALSE(recorder.IsFileOpen());
    EXPECT_EQ(recorder.GetWriteProblem(), TMMWriteProblem::FinishFailed);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));
    PWaveIOInfo info = nullptr;
    ASSERT_EQ(ReadWaveInfo(info, folder.file("unfinished.wav"), FormWave, WaveIOModeFile), 0);
    EXPECT_EQ(info->dataSize, 20000u - 44u);
    EXPECT_EQ(info->fileSize, 20000u);
    FreeWaveInfo(info);
}

// A recording that goes on at the end of a file 1 MiB short of 4 GiB (sparse) closes itself
// once the file is as large as a WAVE file can be: finished, readable, and saying why.
TEST_F(RecorderTest, RecordingThatReachesFourGibibytesClosesAsAFinishedFileAndSaysSo) {
    // A data size 1 MiB short of the RIFF maximum, in whole 4-byte frames, in a sparse file that
    // holds only its header.
    const std::uint32_t startBytes = (0xFFFFFFFFu - 44u - (1u << 20)) / 4 * 4;
    const std::string name = folder.file("broadcast.wav");
    testing::writeFile(name, testing::RiffImage(36 + startBytes)
                                 .chunk("fmt ", testing::pcmFormatBody(2, 8000, 16))
                                 .chunk("data", {}, false, startBytes)
                                 .bytes());
    std::filesystem::resize_file(name, 44 + std::uint64_t{startBytes});
    TMMWave& wave = recorder.GetWave();
    wave.SetFileName(name);
    // The default time format counts frames; in bytes the size is startBytes.
    EXPECT_EQ(wave.GetDataSize(), startBytes / 4); // frames
    wave.SetTimeFormat(tfByte);
    EXPECT_EQ(wave.GetDataSize(), startBytes);
    // The position, in bytes, moves to the end of the data.
    wave.SetPosition(wave.GetDataSize());
    // The recording continues the existing file instead of replacing it.
    recorder.SetOverwriteExisting(false);
    recorder.NotifyOpened();
    recorder.NotifyStarted();
    int pushes = 0;
    // Up to 40 pushes of 64 KiB (2.5 MiB, more than the 1 MiB of room); the loop stops once the
    // recorder has closed the file.
    for (; pushes < 40 && recorder.IsFileOpen(); ++pushes)
        source.push(testing::patternBytes(65536, static_cast<unsigned>(pushes)));
    EXPECT_FALSE(recorder.IsFileOpen());
    // More than 8 pushes: over half a MiB went in before the file filled up.
    EXPECT_GT(pushes, 8);
    EXPECT_EQ(recorder.GetWriteProblem(), TMMWriteProblem::WaveSizeLimit);
    EXPECT_NE(WriteProblemText(recorder.GetWriteProblem()).find("4 GiB"), std::string::npos);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));

    const std::uint64_t length = std::filesystem::file_size(name);
    // The file ends within one push of the largest size a RIFF file can describe.
    EXPECT_GT(length, 0xFFFFFFFFull - 65536);
    PWaveIOInfo info = nullptr;
    ASSERT_EQ(ReadWaveInfo(info, name, FormWave, WaveIOModeFile), 0);
    // The data runs to the end of the file: nothing follows it.
    EXPECT_EQ(std::uint64_t{info->dataSize} + 44, length);
    FreeWaveInfo(info);
}

// The fixture provides the main-thread loop (loop, pumpUntil) this test needs.
class RecorderOnWorkerTest : public MainThreadFixture {
protected:
    ScratchFolder folder;
    TWaveFormatEx format = pcmFormat(16, 2, 8000);
    PushSource source;
    TMMWaveFile recorder;
};

TEST_F(RecorderOnWorkerTest, FullVolumeOnAStreamWorkerReportsTheCloseOnTheMainThread) {
    recorder.SetInput(&source);
    source.SetWaveFormat(&format);
    recorder.GetWave().SetFileMustExist(false);
    recorder.GetWave().SetFileName(folder.file("worker.wav"));
    // With no free space, the first buffer that arrives makes the recorder close its file.
    recorder.GetWave().SetFreeSpaceQuery([](const std::filesystem::path&) { return 0; });
    std::atomic<bool> closedOnMain{false};
    // Atomic, as the callback may run on a thread other than the one that reads the flag.
    recorder.OnClose = [&](TMMDSPComponent*) {
        closedOnMain = loop.isMainThread();
    };
    recorder.NotifyOpened();
    recorder.NotifyStarted();

    TMMEvent pushed;
    // The worker pushes one 400-byte buffer from its own thread and then signals the event.
    test::StreamWorker worker(&source, [&] {
        source.push(testing::patternBytes(400));
        pushed.Set();
    });
    worker.Resume();
    // The main loop is pumped while waiting, so work handed to the main thread can run during the
    // wait.
    ASSERT_TRUE(pumpUntil([&] { return pushed.WaitFor(0); }));
    worker.WaitFor();
    EXPECT_TRUE(closedOnMain);
    EXPECT_FALSE(recorder.IsFileOpen());
    PWaveIOInfo info = nullptr;
    ASSERT_EQ(ReadWaveInfo(info, folder.file("worker.wav"), FormWave, WaveIOModeFile), 0);
    EXPECT_EQ(info->dataSize, 4u); // nothing fitted: the 4 bytes that keep the chunk valid
    FreeWaveInfo(info);
}

TEST_F(RecorderTest, SavingAfterRecordingRewritesThroughATemporaryFileAndLosesNothing) {
    startRecording("take.wav");
    Bytes pushed;
    // 20 buffers of 4000 bytes: 80000 bytes, 20000 frames.
    for (unsigned i = 0; i < 20; ++i) {
        const Bytes data = testing::patternBytes(4 * 1000, i);
        source.push(data);
        pushed.insert(pushed.end(), data.begin(), data.end());
    }
    recorder.NotifyClosed();

    TMMWave& wave = recorder.GetWave();
    std::vector<std::string> temporaries;
    // Called during the save; it records any .tmp file in the folder at that moment and checks the
    // total against the recorded byte count.
    wave.OnProgress = [&](TMMWave*, std::int32_t, std::int32_t total, bool&) {
        EXPECT_EQ(total, static_cast<std::int32_t>(pushed.size()));
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().extension() == ".tmp")
                temporaries.push_back(entry.path().filename().string());
    };
    // Saving to the file's own name.
    wave.SaveToFile(wave.GetFileName());

    ASSERT_FALSE(temporaries.empty());
    // The temporary name begins with 'w', like the names MakeTempWaveName gives.
    EXPECT_EQ(temporaries.front().front(), 'w');
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().extension(), ".tmp");
    // 20000 frames in the default time format.
    EXPECT_EQ(wave.GetDataSize(), 20000);
    VANTREL_REQUIRE_TOOL("sox");
    EXPECT_EQ(soxSamples(folder, "take.wav"), pushed);
}

TEST_F(RecorderTest, FailedOrCancelledSaveLeavesTheFileUntouched) {
    startRecording("take.wav");
    // Five buffers of 16000 bytes: 80000 bytes of samples.
    for (unsigned i = 0; i < 5; ++i)
        source.push(testing::patternBytes(4 * 4000, i));
    recorder.NotifyClosed();
    const Bytes before = testing::readFile(folder.file("take.wav"));
    TMMWave& wave = recorder.GetWave();

    // Cancelling on the first progress report aborts the save.
    wave.OnProgress = [](TMMWave*, std::int32_t, std::int32_t, bool& cancel) {
        cancel = true;
    };
    EXPECT_EQ(errorOf([&] { wave.SaveToFile(wave.GetFileName()); }), "Saving was aborted");
    wave.OnProgress = nullptr;
    // 40000 bytes of free space are less than the 80000 bytes of samples, so the save must fail.
    wave.SetFreeSpaceQuery([](const std::filesystem::path&) { return std::uint64_t{40000}; });
    EXPECT_EQ(errorOf([&] { wave.SaveToFile(wave.GetFileName()); }), "Unable to save wave file");
    EXPECT_EQ(errorOf([&] { wave.SaveToFile(""); }), "Invalid param passed!");

    // None of the three failures changed the file or left a temporary behind.
    EXPECT_EQ(testing::readFile(folder.file("take.wav")), before);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().extension(), ".tmp");
}

// --- Reading ---------------------------------------------------------------------------------

class ReaderTest : public ::testing::Test {
protected:
    // A file of `frames` frames of 8-bit stereo, loaded by the reader.
    void load(std::size_t frames) {
        // Two bytes a frame for 8-bit stereo.
        data = testing::patternBytes(2 * frames);
        TMMWave writer;
        const TWaveFormatEx format = pcmFormat(8, 2, 8000);
        writer.CreateFile(folder.file("play.wav"), &format);
        writer.WriteData(data.data(), static_cast<std::int32_t>(data.size()));
        writer.Close();
        reader.GetWave().SetFileName(folder.file("play.wav"));
    }
    // Pulls one buffer as an output device would.
    Bytes pull(Buffer& buffer, bool& more) {
        // Both outputs are reset first, so what is seen afterwards was set by BufferLoad.
        buffer.header->wh.dwBytesRecorded = 0;
        more = false;
        reader.BufferLoad(buffer.header, more);
        return buffer.valid();
    }

    ScratchFolder folder;
    TMMWaveFile reader;
    Bytes data;
};

TEST_F(ReaderTest, ServesTheFileInPulledBuffersAndEndsWithoutMore) {
    // 1500 frames of 2 bytes make 3000 bytes, served as three full pulls of 1000.
    load(1500);
    reader.NotifyOpened();
    reader.NotifyStarted();
    Buffer buffer(1000);
    Bytes served;
    bool more = true;
    while (more) {
        const Bytes got = pull(buffer, more);
        ASSERT_FALSE(got.empty());
        served.insert(served.end(), got.begin(), got.end());
    }
    EXPECT_EQ(served, data);
    // A pull after the end gives nothing and no more.
    EXPECT_TRUE(pull(buffer, more).empty());
    EXPECT_FALSE(more);
}

TEST_F(ReaderTest, StoppedReaderServesSilence) {
    load(100);
    ASSERT_EQ(reader.GetWaveFormat()->wBitsPerSample, 8);
    reader.NotifyOpened();
    Buffer buffer(64);
    bool more = false;
    // A stopped reader fills the whole buffer with 128, the silence of unsigned 8-bit samples, and
    // asks for more.
    EXPECT_EQ(pull(buffer, more), Bytes(64, static_cast<char>(128)));
    EXPECT_TRUE(more);
}

TEST_F(ReaderTest, LoopsAsOftenAsTheBufferAsks) {
    load(100);
    int loops = 0;
    reader.OnLooping = [&](TMMDSPComponent*) {
        ++loops;
    };
    reader.NotifyOpened();
    reader.NotifyStarted();
    // 200 bytes hold the whole file (100 frames of 2 bytes), so each pull is one pass.
    Buffer buffer(200);
    buffer.header->LoopEnabled = MMTrue;
    buffer.header->LoopCount = 2;
    buffer.header->LoopsLeft = 2;
    bool more = true;
    std::size_t served = 0;
    // At most 10 pulls, so a reader that never ends the loop cannot hang the test.
    for (int pulls = 0; more && pulls < 10; ++pulls)
        served += pull(buffer, more).size();
    EXPECT_EQ(loops, 2);
    // Two loops after the first pass make three passes of the file.
    EXPECT_EQ(served, 3 * data.size());
    EXPECT_EQ(buffer.header->LoopRestarted, MMTrue);
}

TEST_F(ReaderTest, FileCutShortEndsWithOneSmallBlockOfSilence) {
    load(1000);
    // The file now holds 500 of the 2000 data bytes the parse counted.
    std::filesystem::resize_file(folder.file("play.wav"), 44 + 500); // after it was parsed
    reader.NotifyOpened();
    reader.NotifyStarted();
    Buffer buffer(400);
    bool more = false;
    EXPECT_EQ(pull(buffer, more).size(), 400u);
    EXPECT_EQ(pull(buffer, more).size(), 100u);
    // After the 500 bytes that are there, one block of 4 zero bytes ends the data, and no more is
    // asked for.
    EXPECT_EQ(pull(buffer, more), Bytes(4, 0));
    EXPECT_FALSE(more);
    EXPECT_TRUE(pull(buffer, more).empty());
}

} // namespace
} // namespace vantrel
