// The audio file source: which reader plays a file, the clear refusal of what nothing can play,
// the gain envelope (volume, panning, start ramp, fade-out), positions, the end of a run and
// looping, and seeking from the main thread while another thread pulls.
#include "MMAudio.h"

#include "ChainTestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace vantrel {
namespace {

using namespace vantrel::testing;

// 10000 leaves room for the gain of 2 tested below: 20000 still fits a signed 16-bit sample.
constexpr std::int16_t Level = 10000; // of the constant test signal

// A 16-bit PCM WAVE file holding `seconds` of the constant `Level` in every channel.
std::string makeConstantWave(const ScratchFolder& folder, const std::string& name, int channels,
                             int rate, double seconds) {
    // The frame count truncates: 0.25 s at 8000 Hz gives 2000 frames, and each frame holds one
    // 2-byte sample per channel.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Bytes data(frames * static_cast<std::size_t>(channels) * 2);
    for (std::size_t i = 0; i < data.size(); i += 2) {
        // Each sample is written low byte first, the little-endian order of WAVE PCM data.
        data[i] = static_cast<char>(Level & 0xFF);
        data[i + 1] = static_cast<char>(Level >> 8);
    }
    const std::string file = folder.file(name);
    writeFile(file, RiffImage()
                        .chunk("fmt ", pcmFormatBody(static_cast<std::uint16_t>(channels),
                                                     static_cast<std::uint32_t>(rate), 16))
                        .chunk("data", data)
                        .patchRiffSize()
                        .bytes());
    return file;
}

// A failed ASSERT_NE here returns only from this helper, so the calling test goes on. Otherwise
// the helper opens and starts the reader, which every pull below needs first.
void start(TMMAudioFile& audio) {
    ASSERT_NE(audio.GetReader(), nullptr);
    openAndStart(*audio.GetReader());
}

struct ReaderCase {
    const char* name;
    const char* command; // makes {out} from the 16-bit tone {in}
    TMMAudioFileType type;
};

TEST(AudioFileReaderTest, PicksTheReaderByContentAndPlaysPcm) {
    VANTREL_REQUIRE_TOOL("sox");
    VANTREL_REQUIRE_TOOL("ffmpeg");
    VANTREL_REQUIRE_TOOL("lame");
    ScratchFolder folder;
    const std::string tone = makeToneWave(folder, "tone.wav", 44100, 2, 1.0);
    // In several rows the extension disagrees with the content, such as a PCM wave named .mp3 or
    // MPEG data in a WAVE container named .wav. Each time the expected type follows the content.
    const ReaderCase cases[] = {
        {"pcm.wav", "cp {in} {out}", ftWave},
        {"lame.mp3", "lame --quiet -b 128 {in} {out}", ftMpeg},
        {"pcm_wave_named.mp3", "cp {in} {out}", ftWave},
        {"ms_adpcm.wav", "sox {in} -e ms-adpcm {out}", ftWave},
        {"layer3_in_wave.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}", ftMpeg},
        {"layer3_in_wave.wav", "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}", ftMpeg},
        {"layer2_in_wave.wav", "ffmpeg -v error -y -i {in} -c:a mp2 -f wav {out}", ftMpeg},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.file(c.name);
        // Both paths are quoted and substituted into the command template; a conversion that fails
        // stops the test.
        ASSERT_TRUE(
            run(replaced(replaced(c.command, "{in}", quoted(tone)), "{out}", quoted(file))));
        TMMAudioFile audio;
        int loading = 0;
        int loaded = 0;
        audio.OnFileLoading = [&](TMMDSPComponent*) {
            ++loading;
        };
        // loaded adds the count of loading calls seen so far, so loaded == 1 holds only if
        // OnFileLoading ran exactly once before a single OnFileLoaded.
        audio.OnFileLoaded = [&](TMMDSPComponent*) {
            loaded += loading;
        };
        audio.SetFileName(file);
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(audio.GetFileType(), c.type);
        EXPECT_NEAR(audio.GetFileLength(), 1000, 60); // MPEG in WAVE keeps the encoder delay
        EXPECT_EQ(audio.GetFileSampleRate(), 44100);
        const TWaveFormatEx* format = audio.GetWaveFormat();
        ASSERT_NE(format, nullptr);
        // Whatever the file holds, the reader hands out PCM, so the pulled byte count divided by
        // the byte rate gives the played seconds.
        EXPECT_TRUE(IsValidPCMFormat(format));
        start(audio);
        const double seconds =
            static_cast<double>(pullAll(audio, 8192).size()) / format->nAvgBytesPerSec;
        EXPECT_NEAR(seconds, 1.0, 0.06);
    }
}

TEST(AudioFileReaderTest, RefusesWhatNoReaderCanPlay) {
    ScratchFolder folder;
    const std::string wave = makeConstantWave(folder, "content.wav", 1, 8000, 0.1);
    const Bytes waveBytes = readFile(wave);
    // Empty files, random bytes, a wave whose name ends in .txt and a wave cut to 30 bytes, short
    // of its data chunk, must each raise the same EMMAudioError message.
    const struct {
        const char* name;
        Bytes content;
    } cases[] = {
        {"empty.wav", {}},
        {"empty.mp3", {}},
        {"noise.mp3", patternBytes(20000, 7)},
        {"wave_named.txt", waveBytes},
        {"header_only.wav", Bytes(waveBytes.begin(), waveBytes.begin() + 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.file(c.name), c.content);
        TMMAudioFile audio;
        try {
            audio.SetFileName(folder.file(c.name));
            ADD_FAILURE() << "the file was loaded";
        } catch (const EMMAudioError& error) {
            EXPECT_STREQ(error.what(), "This is not a valid Audiofile");
        }
        // A refusal leaves the object unloaded: no reader, no type and no length.
        EXPECT_EQ(audio.GetReader(), nullptr);
        EXPECT_EQ(audio.GetFileType(), ftNone);
        EXPECT_EQ(audio.GetFileLength(), 0);
    }
}

TEST(AudioFileReaderTest, IgnoresAMissingFileAndUnloadsOnAnEmptyName) {
    ScratchFolder folder;
    TMMAudioFile audio;
    // A path that does not exist is no error and loads nothing, while an empty name unloads the
    // file loaded before.
    EXPECT_NO_THROW(audio.SetFileName(folder.file("missing.wav")));
    EXPECT_EQ(audio.GetReader(), nullptr);
    audio.SetFileName(makeConstantWave(folder, "a.wav", 1, 8000, 0.5));
    EXPECT_EQ(audio.GetFileLength(), 500);
    EXPECT_NO_THROW(audio.SetFileName(""));
    EXPECT_EQ(audio.GetReader(), nullptr);
    EXPECT_EQ(audio.GetFileLength(), 0);
    EXPECT_EQ(audio.GetWaveFormat(), nullptr);
}

TEST(AudioFileReaderTest, ListsTheReaderClassesInPriorityOrder) {
    const std::vector<TRegisterRec>& list = FileClassList();
    ASSERT_GE(list.size(), 2u);
    // The list is ordered by priority: MPEG first with priority 1, then Wave with its file filter
    // text.
    EXPECT_EQ(list[0].fileClass->className, "TMMMPEGFile");
    EXPECT_EQ(list[0].priority, 1);
    EXPECT_EQ(list[1].fileClass->className, "TMMWaveFile");
    EXPECT_EQ(list[1].fileClass->fileFilter, "Wave Files(*.wav)|*.wav");
    const std::size_t size = list.size();
    // Registering a class already listed leaves the list unchanged, even with another priority.
    RegisterFileClass(WaveFileClass(), 0); // listed already: not entered again
    EXPECT_EQ(FileClassList().size(), size);
}

struct GainCase {
    std::int32_t volume;
    std::int32_t panning;
    std::int16_t left;
    std::int16_t right;
};

TEST(AudioFileEnvelopeTest, AppliesVolumeAndPanningAfterARampOfOneMillisecond) {
    ScratchFolder folder;
    const std::string file = makeConstantWave(folder, "dc.wav", 2, 8000, 0.25);
    // Volume 16384 is unity gain: 8192 halves the level, and 40000, clamped to 32768, doubles it.
    // Panning 16384 halves the left channel, and -32768 silences the right.
    const GainCase cases[] = {{16384, 0, Level, Level},         {8192, 0, Level / 2, Level / 2},
                              {16384, 16384, Level / 2, Level}, {16384, -32768, Level, 0},
                              {40000, 0, 2 * Level, 2 * Level}, {0, 0, 0, 0}};
    for (const GainCase& c : cases) {
        SCOPED_TRACE("volume " + std::to_string(c.volume) + ", panning " +
                     std::to_string(c.panning));
        TMMAudioFile audio;
        audio.SetFileName(file);
        audio.SetVolume(c.volume);
        audio.SetPanning(c.panning);
        start(audio);
        const Samples out = toSamples(pullAll(audio, 800));
        // 0.25 s at 8000 Hz is 2000 stereo frames or 4000 samples, pulled 800 bytes (200 frames)
        // at a time.
        ASSERT_EQ(out.size(), 2u * 2000);
        // The first frame is silent, the foot of the ramp.
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        // The ramp reaches the gain one millisecond (8 frames) and a frame after the start.
        for (std::size_t frame = 1; frame < 16; ++frame) {
            EXPECT_GE(out[2 * frame], out[2 * frame - 2]);
            // During the ramp the left sample only rises and never exceeds the target by more than
            // 1 of rounding.
            EXPECT_LE(std::abs(out[2 * frame]), std::abs(c.left) + 1);
        }
        // From frame 16 on, every 61st frame is checked against the target gain, within 1.
        for (std::size_t frame = 16; frame < 2000; frame += 61) {
            EXPECT_NEAR(out[2 * frame], c.left, 1) << "frame " << frame;
            EXPECT_NEAR(out[2 * frame + 1], c.right, 1) << "frame " << frame;
        }
    }
}

TEST(AudioFileEnvelopeTest, ClampsVolumeAndPanning) {
    TMMAudioFile audio;
    audio.SetVolume(40000);
    // Volume is kept within 0 to 32768 and panning within -32768 to 32768, whatever the setter
    // gets.
    EXPECT_EQ(audio.GetVolume(), 32768);
    audio.SetVolume(-1);
    EXPECT_EQ(audio.GetVolume(), 0);
    audio.SetPanning(-40000);
    EXPECT_EQ(audio.GetPanning(), -32768);
    audio.SetPanning(40000);
    EXPECT_EQ(audio.GetPanning(), 32768);
}

TEST(AudioFileEnvelopeTest, FadesOutLinearlyAndEndsTheRunThere) {
    ScratchFolder folder;
    TMMAudioFile audio;
    audio.SetFileName(makeConstantWave(folder, "dc.wav", 1, 8000, 2.0));
    start(audio);
    bool more = false;
    for (int i = 0; i < 20; ++i) // 1 s in buffers of 50 ms
        pullOnce(audio, 800, more);
    // 20 pulls of 800 bytes are 16000 bytes, or 8000 mono frames, so the position is exactly 1000
    // ms.
    EXPECT_EQ(audio.GetPosition(), 1000);
    audio.FadeOut(500);
    const Samples rest = toSamples(pullAll(audio, 800));
    // 500 ms of fade (4000 frames), ended with the buffer that reaches it.
    ASSERT_GE(rest.size(), 4000u);
    // The bound of 400 extra frames is one 800-byte buffer of 16-bit mono.
    EXPECT_LT(rest.size(), 4000u + 400);
    EXPECT_NEAR(rest[0], Level, 10);
    // The fade is linear: at 1000 of 4000 frames the level is 3/4 of 10000, then 1/2 and 1/4 at
    // the halfway and three-quarter points.
    EXPECT_NEAR(rest[1000], Level * 3 / 4, 30);
    EXPECT_NEAR(rest[2000], Level / 2, 30);
    EXPECT_NEAR(rest[3000], Level / 4, 30);
    // Every sample of the last buffer past the fade's end is zero.
    for (std::size_t i = 4000; i < rest.size(); ++i)
        ASSERT_EQ(rest[i], 0) << "frame " << i << " after the fade";
}

TEST(AudioFilePositionTest, ClampsSeeksAndCountsPlayedBytes) {
    ScratchFolder folder;
    TMMAudioFile audio;
    audio.SetFileName(makeConstantWave(folder, "dc.wav", 1, 8000, 1.0));
    // Seeks are clamped to the file: below 0 to 0, and past the end to its length of 1000 ms.
    audio.SetPosition(-5000);
    EXPECT_EQ(audio.GetPosition(), 0);
    audio.SetPosition(999999);
    EXPECT_EQ(audio.GetPosition(), 1000);
    audio.SetPosition(250);
    start(audio);
    EXPECT_EQ(audio.GetPosition(), 250);
    bool more = false;
    pullOnce(audio, 1600, more); // 100 ms
    // 1600 bytes of 16-bit mono at 8000 Hz is 800 frames, or 100 ms, so 250 becomes 350.
    EXPECT_EQ(audio.GetPosition(), 350);
    audio.SetPosition(800);
    EXPECT_EQ(audio.GetPosition(), 800);
    const std::size_t rest = pullAll(audio, 1600).size();
    // After the seek to 800 ms, 200 ms remain: 1600 frames, or 3200 bytes, exactly two 1600-byte
    // pulls.
    EXPECT_EQ(rest, 2u * 1600);
}

// A broadcast recording of 5 hours (a sparse file of 3 GiB, 16-bit stereo at 44.1 kHz): four
// and a half hours in, byte positions are past 2^31, and the position, the volume and the
// envelope still hold there.
TEST(AudioFilePositionTest, PositionAndVolumeHoldFiveHoursIntoAFile) {
    ScratchFolder folder;
    // 44100 frames of 4 bytes each; five hours of them are 3175200000 bytes, which still fit the
    // 32-bit RIFF size field.
    constexpr std::int64_t BytesPerSecond = 44100 * 4;
    constexpr std::int64_t Seconds = 5 * 3600;
    constexpr std::int32_t LevelAtMs = 4 * 3600000 + 1800000; // 4.5 h
    const std::string file = folder.file("show.wav");
    // The image holds only the 44-byte header with the data size declared. resize_file then grows
    // the file to its full length, and the data reads as zero except where written below.
    writeFile(file, RiffImage(static_cast<std::uint32_t>(36 + Seconds * BytesPerSecond))
                        .chunk("fmt ", pcmFormatBody(2, 44100, 16))
                        .chunk("data", {}, false, Seconds * BytesPerSecond)
                        .bytes());
    std::filesystem::resize_file(file, 44 + Seconds * BytesPerSecond);
    {
        // Two seconds of the constant level, so the 100 ms read from 4.5 h + 500 ms lies wholly
        // inside it.
        Bytes level(2 * BytesPerSecond);
        for (std::size_t i = 0; i < level.size(); i += 2) {
            level[i] = static_cast<char>(Level & 0xFF);
            level[i + 1] = static_cast<char>(Level >> 8);
        }
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        // 4.5 h in, the byte offset is 44 + 16200000 * 176400 / 1000 = 2857680044, past 2^31.
        out.seekp(44 + std::streamoff{LevelAtMs} * BytesPerSecond / 1000);
        out.write(level.data(), static_cast<std::streamsize>(level.size()));
    }
    TMMAudioFile audio;
    audio.SetFileName(file);
    EXPECT_EQ(audio.GetFileLength(), Seconds * 1000);
    start(audio);
    audio.SetVolume(8192);
    // The volume is set after start, and the seek lands 500 ms into the written level.
    audio.SetPosition(LevelAtMs + 500);
    EXPECT_EQ(audio.GetPosition(), LevelAtMs + 500);
    bool more = false;
    // A tenth of the byte rate, 17640 bytes, is 4410 frames.
    const Samples out = toSamples(pullOnce(audio, BytesPerSecond / 10, more)); // 100 ms
    EXPECT_TRUE(more);
    EXPECT_EQ(audio.GetPosition(), LevelAtMs + 600);
    ASSERT_EQ(out.size(), 2u * 4410);
    // After the start's millisecond ramp, both channels at half the level.
    for (std::size_t frame = 100; frame < 4410; frame += 97) {
        EXPECT_NEAR(out[2 * frame], Level / 2, 1) << "frame " << frame;
        EXPECT_NEAR(out[2 * frame + 1], Level / 2, 1) << "frame " << frame;
    }
}

TEST(AudioFilePositionTest, SendsOneShortSilenceAfterTheLastData) {
    ScratchFolder folder;
    TMMAudioFile audio;
    audio.SetFileName(makeConstantWave(folder, "dc.wav", 1, 8000, 0.1));
    start(audio);
    // 0.1 s of 16-bit mono at 8000 Hz is 1600 bytes, all delivered before the silence.
    EXPECT_EQ(pullAll(audio, 1000).size(), 1600u);
    bool more = true;
    // After the data, the next pull returns 4 zero bytes and clears more; pulls after that return
    // nothing.
    EXPECT_EQ(pullOnce(audio, 1000, more), Bytes(4, 0));
    EXPECT_FALSE(more);
    EXPECT_TRUE(pullOnce(audio, 1000, more).empty());
}

TEST(AudioFilePositionTest, RestartsFromTheStartWhenTheBufferAsksToLoop) {
    ScratchFolder folder;
    TMMAudioFile audio;
    audio.SetFileName(makeConstantWave(folder, "dc.wav", 1, 8000, 0.1));
    start(audio);
    OwnedBuffer buffer(1000);
    buffer.header->LoopEnabled = MMTrue;
    buffer.header->LoopCount = 0; // endless
    int restarts = 0;
    // 12 pulls of 1000 bytes read 12000 bytes, 7.5 passes of the 1600-byte file, so at least 4
    // restarts are expected without pinning where they fall in a buffer.
    for (int pull = 0; pull < 12; ++pull) {
        bool more = false;
        // The flag is cleared before each pull, so each pull's restart counts once.
        buffer.header->LoopRestarted = 0;
        audio.BufferLoad(buffer.header, more);
        ASSERT_TRUE(more);
        restarts += buffer.header->LoopRestarted != 0;
    }
    EXPECT_GE(restarts, 4);
    // Looping keeps the position inside the 100 ms file.
    EXPECT_LT(audio.GetPosition(), 100);
}

TEST(AudioFileConcurrencyTest, SeeksChangesVolumeAndLoadsSafelyWhileAnotherThreadPullsAndLoops) {
    ScratchFolder folder;
    TMMAudioFile audio;
    const std::string first = makeConstantWave(folder, "first.wav", 2, 8000, 2.0);
    const std::string second = makeConstantWave(folder, "second.wav", 2, 8000, 2.5);
    audio.SetFileName(first);
    start(audio);
    std::atomic<bool> stop{false};
    std::atomic<int> pulls{0};
    std::atomic<bool> misaligned{false};
    std::thread device([&] {
        OwnedBuffer buffer(1024);
        // With the loop endless, file ends and restarts happen on the device thread while the main
        // thread seeks.
        buffer.header->LoopEnabled = MMTrue; // endless: restarts on this thread
        while (!stop) {
            bool more = false;
            buffer.header->wh.dwBytesRecorded = 0;
            audio.BufferLoad(buffer.header, more);
            // Each pull must deliver whole 4-byte frames of 16-bit stereo, even when a seek or a
            // load lands during the pull.
            misaligned = misaligned || buffer.header->wh.dwBytesRecorded % 4 != 0;
            ++pulls;
        }
    });
    for (int seek = 0; seek < 200; ++seek) {
        // seek * 37 % 2000 spreads the 200 seeks over 0 to 1999 ms, inside both files. Every 50th
        // step swaps the file: the second at steps 49 and 149, the first at 99 and 199.
        audio.SetPosition(seek * 37 % 2000);
        audio.SetVolume(8192 + seek);
        if (seek % 50 == 49) // a new file while the puller runs
            audio.SetFileName(seek % 100 == 49 ? second : first);
        const std::int32_t position = audio.GetPosition();
        EXPECT_GE(position, 0);
        // Read back right after the changes, the position must lie within the file now loaded.
        EXPECT_LE(position, audio.GetFileLength());
    }
    // At least 200 pulls are awaited, so the device thread has really run against the seeks before
    // it is stopped.
    while (pulls < 200)
        std::this_thread::yield();
    stop = true;
    device.join();
    EXPECT_FALSE(misaligned);
}

// Loading (and, for MPEG files, scanning) a new file and running the loading handlers happen
// without the lock the pulling thread needs: pulls go on meanwhile, and a handler that waits for
// that thread does not wait for ever.
TEST(AudioFileConcurrencyTest, LoadingLetsTheDeviceThreadPullMeanwhile) {
    ScratchFolder folder;
    TMMAudioFile audio;
    audio.SetFileName(makeConstantWave(folder, "first.wav", 2, 8000, 2.0));
    const std::string second = makeConstantWave(folder, "second.wav", 2, 8000, 2.5);
    start(audio);
    std::atomic<bool> stop{false};
    std::atomic<int> pulls{0};
    std::thread device([&] {
        OwnedBuffer buffer(1024);
        buffer.header->LoopEnabled = MMTrue;
        while (!stop) {
            bool more = false;
            audio.BufferLoad(buffer.header, more);
            ++pulls;
        }
    });
    // Waits up to 2 s for three more pulls. If the loading path kept the device thread from
    // pulling, the time runs out and false comes back rather than a hang.
    const auto pulledMeanwhile = [&] {
        const int before = pulls;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (pulls < before + 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pulls >= before + 3;
    };
    bool whileLoading = false;
    bool afterLoading = false;
    audio.OnFileLoading = [&](TMMDSPComponent*) {
        whileLoading = pulledMeanwhile();
    };
    audio.OnFileLoaded = [&](TMMDSPComponent*) {
        afterLoading = pulledMeanwhile();
    };
    // Both handlers run inside SetFileName, so their results are set when it returns.
    audio.SetFileName(second);
    stop = true;
    device.join();
    EXPECT_TRUE(whileLoading);
    EXPECT_TRUE(afterLoading);
    // 2.5 s gives 2500 ms, showing the second file is the one loaded.
    EXPECT_EQ(audio.GetFileLength(), 2500);
}

TEST(AudioFileRegressionTest, PlaysOrRefusesEveryInputTheFuzzerOnceBrokeItWith) {
    const std::filesystem::path fixtures =
        std::filesystem::path(VANTREL_FILES_FIXTURES) / "audio-fuzz";
    // Each fixture must either play, including a seek to half its length, or be refused with an
    // EMMError; any other exception fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        SCOPED_TRACE(entry.path().filename().string());
        TMMAudioFile audio;
        try {
            audio.SetFileName(entry.path().string());
            start(audio);
            pullAll(audio, 4096, 4000);
            audio.SetPosition(audio.GetFileLength() / 2);
            pullAll(audio, 4096, 4000);
        } catch (const EMMError&) {
            // a clear refusal is an answer too
        }
    }
}

} // namespace
} // namespace vantrel
