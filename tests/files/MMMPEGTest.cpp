// The MPEG reader against files the lame and ffmpeg encoders make: frame header values, frame
// and sample counts and durations as ffprobe and ffmpeg report them, seeking to within one
// frame, the end of the data, channel selection, damaged files and a missing decoder library.
#include "MMMPEG.h"

#include "Application.h"
#include "ChainTestSupport.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace vantrel {
namespace {

using namespace vantrel::testing;

// One encoder run to test: the shell command that makes the file, and the header values the reader
// should report for it.
struct EncodedCase {
    const char* name;
    const char* command; // {in} and {out} stand for the files
    const char* extension;
    int rate;     // of the source tone, Hz
    int channels; // of the source tone
    int layer;
    TMpegVersion version;
    bool constantBitRate;
};

// Lets googletest print a case by its name in failure messages, not as raw bytes.
void PrintTo(const EncodedCase& c, std::ostream* out) {
    *out << c.name;
}

// Encodes a 1 s tone with the case's command; skips when a tool is missing.
std::string encode(const ScratchFolder& folder, const EncodedCase& c) {
    // Each case starts from the same kind of source, a 1 s tone at the case's rate and channel
    // count.
    const std::string source = makeToneWave(folder, "source.wav", c.rate, c.channels, 1.0);
    const std::string file = folder.file(std::string(c.name) + c.extension);
    // `{in}` is replaced first, then `{out}`, each with a quoted path, so paths with spaces reach
    // the shell as one word.
    const std::string command =
        replaced(replaced(c.command, "{in}", quoted(source)), "{out}", quoted(file));
    // A failed command is only recorded, not fatal: the path is still returned, and SetUp's decode
    // of it is what stops the test.
    EXPECT_TRUE(run(command)) << command;
    return file;
}

// Encodes the case's file once per test and decodes it with ffmpeg, so both tests compare the
// reader against the same reference.
class EncodedFileTest : public ::testing::TestWithParam<EncodedCase> {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_TOOL("sox");
        VANTREL_REQUIRE_TOOL("ffmpeg");
        VANTREL_REQUIRE_TOOL("ffprobe");
        // A prefix test: only commands that start with `lame` need that tool, while the ffmpeg
        // cases use ffmpeg's own encoders.
        if (std::string(GetParam().command).rfind("lame", 0) == 0)
            VANTREL_REQUIRE_TOOL("lame");
        file = encode(folder, GetParam());
        reference = ffmpegDecode(folder, file);
        ASSERT_FALSE(reference.empty());
    }
    ScratchFolder folder;
    std::string file;
    Samples reference; // what ffmpeg decodes the file to
};

TEST_P(EncodedFileTest, ReportsTheFrameValuesAndLengthsTheToolsReport) {
    const EncodedCase& c = GetParam();
    TMMMPEGFile mpeg;
    mpeg.SetFileName(file);
    ASSERT_FALSE(mpeg.IsEmpty());
    EXPECT_EQ(mpeg.GetLayer(), c.layer);
    EXPECT_EQ(mpeg.GetVersion(), c.version);
    EXPECT_EQ(mpeg.GetSampleRate(), probe(file, "sample_rate"));
    EXPECT_EQ(mpeg.GetPlayBackRate(), mpeg.GetSampleRate());
    EXPECT_EQ(mpeg.GetChannels(), probe(file, "channels"));
    EXPECT_EQ(mpeg.GetMode() == smSingleChannel, probe(file, "channels") == 1);
    // The reader's frame count must match the packets ffprobe reads.
    EXPECT_EQ(mpeg.GetFrames(), probe(file, "nb_read_packets"));
    // A VBR file's bitrate changes from frame to frame, so only a positive value is required
    // there.
    if (c.constantBitRate)
        EXPECT_EQ(mpeg.GetBitRate(), probe(file, "bit_rate") / 1000);
    else
        EXPECT_GT(mpeg.GetBitRate(), 0);
    // Samples per frame: 384 for layer I, 576 for layer III at MPEG-2, otherwise 1152. For
    // example, 1152 at 44100 Hz is 26.12 ms, rounded to 26, and 576 at 22050 Hz is also 26 ms.
    const int samplesPerFrame = c.layer == 1                         ? 384
                                : c.layer == 3 && c.version == v2LSF ? 576
                                                                     : 1152;
    EXPECT_EQ(mpeg.GetMsPerFrame(), std::lround(samplesPerFrame * 1000.0 / mpeg.GetSampleRate()));

    // `reference` is interleaved, so dividing by the channel count gives frames: 88200 stereo
    // values at 44100 Hz are 1000 ms, with 1 ms allowed.
    const std::size_t frames = reference.size() / static_cast<std::size_t>(mpeg.GetChannels());
    EXPECT_NEAR(mpeg.GetTime(), frames * 1000.0 / mpeg.GetSampleRate(), 1.0);

    openAndStart(mpeg);
    // Decoding through the chain must give exactly as many values as ffmpeg, each within 2 LSB.
    const Samples decoded = toSamples(pullAll(mpeg, 4608));
    EXPECT_EQ(decoded.size(), reference.size());
    EXPECT_LE(maxDifference(decoded, reference), 2);
}

// Whether `block` occurs in `reference` starting at frame `at` (within 2 LSB).
bool matchesAt(const Samples& reference, const Samples& block, std::size_t at, int channels) {
    // Offsets into the interleaved reference are in values, frame × channels; a block that would
    // run past the end never matches.
    const std::size_t start = at * static_cast<std::size_t>(channels);
    if (start + block.size() > reference.size())
        return false;
    for (std::size_t i = 0; i < block.size(); ++i)
        if (std::abs(int{block[i]} - int{reference[start + i]}) > 2)
            return false;
    return true;
}

TEST_P(EncodedFileTest, SeeksToATimeWithinOneFrame) {
    TMMMPEGFile mpeg;
    mpeg.SetFileName(file);
    openAndStart(mpeg);
    const int channels = mpeg.GetChannels();
    // The time of one block of the decoded PCM, used as the seek tolerance. For example, 4608
    // bytes at 176400 bytes/s would be 26.1 ms.
    const double frameMs = 1000.0 * mpeg.GetBlockSize() / mpeg.GetWaveFormat()->nAvgBytesPerSec;
    // 120 comes after 400, so a backward seek is covered as well as forward ones.
    for (const int target : {400, 120, 700}) {
        mpeg.SetPositionMs(target);
        EXPECT_NEAR(mpeg.GetPositionMs(), target, frameMs) << "seek to " << target << " ms";
        bool more = false;
        const Samples block = toSamples(pullOnce(mpeg, 1024, more));
        // 1024 bytes of 16-bit samples are 512 values.
        ASSERT_EQ(block.size(), 512u);
        // Find where the decoded block lies in the whole decode, near the target.
        const long wanted = std::lround(target * mpeg.GetSampleRate() / 1000.0);
        const long frame = std::lround(frameMs * mpeg.GetSampleRate() / 1000.0);
        bool found = false;
        for (long at = std::max(wanted - frame, 0L); at <= wanted + frame && !found; ++at)
            found = matchesAt(reference, block, static_cast<std::size_t>(at), channels);
        EXPECT_TRUE(found) << "the data after a seek to " << target
                           << " ms lies more than a frame away";
    }
}

// The cases span both encoders, layers II and III, MPEG-1 and MPEG-2 (by resampling to 22.05 kHz
// or asking for 24 kHz), mono and stereo, and CBR and VBR. Each test is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedFileTest,
    ::testing::Values(
        EncodedCase{"lame_layer3_v1_stereo_cbr", "lame --quiet -b 128 {in} {out}", ".mp3", 44100, 2,
                    3, v1, true},
        EncodedCase{"lame_layer3_v2_mono_vbr", "lame --quiet -V 4 -m m --resample 22.05 {in} {out}",
                    ".mp3", 44100, 2, 3, v2LSF, false},
        EncodedCase{"ffmpeg_layer3_v1_stereo_vbr",
                    "ffmpeg -v error -y -i {in} -c:a libmp3lame -q:a 2 {out}", ".mp3", 44100, 2, 3,
                    v1, false},
        EncodedCase{"ffmpeg_layer2_v1_stereo_cbr",
                    "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 192k {out}", ".mp2", 44100, 2, 2, v1,
                    true},
        EncodedCase{"ffmpeg_layer2_v2_mono_cbr",
                    "ffmpeg -v error -y -i {in} -ar 24000 -ac 1 -c:a mp2 -b:a 64k {out}", ".mp2",
                    44100, 2, 2, v2LSF, true}),
    [](const ::testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

// Each test gets a 1 s stereo tone as a 128 kbit/s CBR MP3 made by lame.
class MPEGFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_TOOL("sox");
        VANTREL_REQUIRE_TOOL("lame");
        file = encode(folder,
                      {"tone", "lame --quiet -b 128 {in} {out}", ".mp3", 44100, 2, 3, v1, true});
    }
    ScratchFolder folder;
    std::string file;
};

// With no file, every value reads as zero or null rather than failing.
TEST_F(MPEGFileTest, ReadsZeroValuesWithoutAFile) {
    TMMMPEGFile mpeg;
    EXPECT_TRUE(mpeg.IsEmpty());
    EXPECT_EQ(mpeg.GetVersion(), v1);
    EXPECT_EQ(mpeg.GetLayer(), 0);
    EXPECT_EQ(mpeg.GetFrames(), 0);
    EXPECT_EQ(mpeg.GetTime(), 0);
    EXPECT_EQ(mpeg.GetSampleRate(), 0);
    EXPECT_EQ(mpeg.GetBitRate(), 0);
    EXPECT_EQ(mpeg.GetWaveFormat(), nullptr);
    mpeg.SetFileName(file);
    // An empty name drops the file opened just before, so its values do not linger.
    mpeg.SetFileName("");
    EXPECT_EQ(mpeg.GetFrames(), 0);
    EXPECT_EQ(mpeg.GetWaveFormat(), nullptr);
}

// cmRight turns the output into one channel; in ffmpeg's interleaved stereo, the right channel
// sits at odd indexes.
TEST_F(MPEGFileTest, SelectsChannelsAndRefusesAChangeWhileOpen) {
    TMMMPEGFile mpeg;
    mpeg.SetFileName(file);
    const Samples stereo = ffmpegDecode(folder, file);
    mpeg.SetChannelMode(cmRight);
    EXPECT_EQ(mpeg.GetWaveFormat()->nChannels, 1);
    openAndStart(mpeg);
    const Samples right = toSamples(pullAll(mpeg, 4608));
    ASSERT_EQ(right.size() * 2, stereo.size());
    // Only every 97th frame is checked, enough to catch a wrong channel or offset.
    for (std::size_t i = 0; i < right.size(); i += 97)
        ASSERT_NEAR(right[i], stereo[2 * i + 1], 2) << "frame " << i;
    // Changing the channel mode is refused while the file is open. After the close it is accepted,
    // and the format goes back to two channels.
    try {
        mpeg.SetChannelMode(cmBoth);
        FAIL() << "the channel mode changed while the file was open";
    } catch (const EMMMpegError& error) {
        EXPECT_STREQ(error.what(), "Change to property while device was open");
    }
    notifyChain(mpeg, &TMMDSPComponent::NotifyClosed);
    mpeg.SetChannelMode(cmBoth);
    EXPECT_EQ(mpeg.GetWaveFormat()->nChannels, 2);
}

TEST_F(MPEGFileTest, EndsTheRunAtTheLastFrameOrLoopsWhenAsked) {
    TMMMPEGFile mpeg;
    mpeg.SetFileName(file);
    openAndStart(mpeg);
    // Drains the whole run; after the last frame, a further pull yields nothing.
    const std::size_t whole = pullAll(mpeg, 4608).size();
    bool more = true;
    EXPECT_TRUE(pullOnce(mpeg, 4608, more).empty());

    // A buffer about a third of the whole decode, so that one pass takes several loads.
    OwnedBuffer buffer(static_cast<std::uint32_t>(whole / 3 + 4));
    buffer.header->LoopEnabled = MMTrue;
    // One loop allowed and one left, so exactly one restart is expected. The 20-load cap ends the
    // test if the reader never stops.
    buffer.header->LoopCount = 1;
    buffer.header->LoopsLeft = 1;
    mpeg.SetPosition(0);
    int restarts = 0;
    for (int pull = 0; pull < 20; ++pull) {
        more = false;
        // Cleared before each load, so each restart is counted in the load that made it.
        buffer.header->LoopRestarted = 0;
        mpeg.BufferLoad(buffer.header, more);
        restarts += buffer.header->LoopRestarted != 0;
        if (!more)
            break;
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(more);
}

TEST_F(MPEGFileTest, PlaysATruncatedFileToWhereItStops) {
    Bytes bytes = readFile(file);
    bytes.resize(bytes.size() / 2);
    const std::string truncated = folder.file("truncated.mp3");
    writeFile(truncated, bytes);
    TMMMPEGFile mpeg;
    mpeg.SetFileName(truncated);
    ASSERT_FALSE(mpeg.IsEmpty());
    openAndStart(mpeg);
    // Bytes / 4 / 44100 gives seconds for 16-bit stereo. Half the bytes of a 1 s file should play
    // for about 0.5 s.
    const double seconds = static_cast<double>(pullAll(mpeg, 4608).size()) / 4 / 44100;
    EXPECT_NEAR(seconds, 0.5, 0.1);
}

// 3000 bytes of garbage amid a 3 s file: the decoder finds the frames after it and plays on, to
// about where ffmpeg's decode ends.
TEST_F(MPEGFileTest, PlaysOnAfterDamagedFrames) {
    const std::string source = makeToneWave(folder, "long.wav", 44100, 2, 3.0);
    const std::string damaged = folder.file("damaged.mp3");
    ASSERT_TRUE(run("lame --quiet -b 128 " + quoted(source) + " " + quoted(damaged)));
    Bytes bytes = readFile(damaged);
    // The garbage overwrites bytes in the middle of the file rather than being inserted, so the
    // file keeps its length.
    const Bytes garbage = patternBytes(3000, 5);
    std::copy(garbage.begin(), garbage.end(), bytes.begin() + bytes.size() / 2);
    writeFile(damaged, bytes);
    // ffmpegDecode gives interleaved values, so dividing by 2 channels and the rate gives seconds.
    // The reader may differ from it by four frames.
    const double reference = static_cast<double>(ffmpegDecode(folder, damaged).size()) / 2 / 44100;
    ASSERT_GT(reference, 2.5);

    TMMMPEGFile mpeg;
    mpeg.SetFileName(damaged);
    openAndStart(mpeg);
    const double seconds = static_cast<double>(pullAll(mpeg, 4608).size()) / 4 / 44100;
    EXPECT_NEAR(seconds, reference, 4 * 1152 / 44100.0);
}

// Decoding that truly cannot go on (here the file can no longer be read) is an error that says
// what went wrong, not the end of the file.
TEST_F(MPEGFileTest, UnreadableFileEndsWithAReadErrorNotAsIfItHadEnded) {
    TMMMPEGFile mpeg;
    mpeg.SetFileName(file);
    openAndStart(mpeg);
    bool more = false;
    ASSERT_FALSE(pullOnce(mpeg, 4608, more).empty());
    // The decoder's descriptor of the file now reads a folder, which every read refuses.
    const int folderDescriptor = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    int swapped = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor is chosen by what its /proc entry links to. Exactly one must lead to the
        // file, so the test knows the swap hit the decoder's descriptor.
        if (std::filesystem::read_symlink(entry.path(), error) == file) {
            ASSERT_EQ(::dup2(folderDescriptor, std::stoi(entry.path().filename().string())),
                      std::stoi(entry.path().filename().string()));
            ++swapped;
        }
    }
    ::close(folderDescriptor);
    ASSERT_EQ(swapped, 1);
    // After the swap, reading must end in an exception with the read error's text, not in an early
    // end of data.
    try {
        pullAll(mpeg, 4608);
        ADD_FAILURE() << "the unreadable file played on";
    } catch (const EMMMpegError& error) {
        EXPECT_STREQ(error.what(), "Reading the file failed");
    }
}

TEST_F(MPEGFileTest, GivesTheTagTextsToFileDialogs) {
    const std::string tagged = folder.file("tagged.mp3");
    // The source is the `source.wav` that SetUp's encode left in the folder.
    ASSERT_TRUE(run("lame --quiet -b 128 --add-id3v2 --tt 'Morning Show' --ta 'Sonavel FM' "
                    "--tl 'Jingles' --ty 2024 --tn 7 " +
                    quoted(folder.file("source.wav")) + " " + quoted(tagged)));
    TMMAudioFileInfo info;
    ASSERT_TRUE(TMMMPEGFile::FileClass().getFileInfo(tagged, info));
    EXPECT_EQ(info.type, ftMpeg);
    EXPECT_NEAR(info.length, 1000, 2);
    EXPECT_EQ(info.title, "Morning Show");
    EXPECT_EQ(info.artist, "Sonavel FM");
    EXPECT_EQ(info.album, "Jingles");
    EXPECT_EQ(info.year, "2024");
    EXPECT_EQ(info.track, 7);
    // A missing file gives false rather than throwing.
    EXPECT_FALSE(TMMMPEGFile::FileClass().getFileInfo(folder.file("missing.mp3"), info));
}

// Each failed attempt shows its own message box: two from the constructors and one from CanLoad,
// three in all. The failure is not remembered, since a reader builds again once the name is
// restored.
TEST(MPEGDecoderTest, ReportsAMissingLibraryOncePerAttempt) {
    std::vector<std::string> boxes;
    installMessageBoxHandler(
        [&](const std::string& text, const std::string&) { boxes.push_back(text); });
    // Saved so the real library name can be restored for later tests.
    const std::string library = MpegDecoderLibraryName();
    SetMpegDecoderLibraryName("libvantrel-missing-decoder.so");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            TMMMPEGFile mpeg;
            ADD_FAILURE() << "a reader was made without its library";
        } catch (const EMMMpegError& error) {
            EXPECT_STREQ(error.what(), "Unable to load libvantrel-missing-decoder.so");
        }
    }
    EXPECT_FALSE(TMMMPEGFile::CanLoad("any.mp3"));
    SetMpegDecoderLibraryName(library);
    installMessageBoxHandler({});
    EXPECT_EQ(boxes, std::vector<std::string>(3, "Unable to load libvantrel-missing-decoder.so"));
    EXPECT_NO_THROW(TMMMPEGFile());
}

TEST(MPEGDecoderTest, RefusesALibraryThatLacksTheDecoderFunctions) {
    std::vector<std::string> boxes;
    installMessageBoxHandler(
        [&](const std::string& text, const std::string&) { boxes.push_back(text); });
    const std::string library = MpegDecoderLibraryName();
    // A library that loads but lacks the decoder functions is refused. LoadedMpegDecoder stays
    // null, so nothing of it is kept, and each attempt shows a box, two in all.
    SetMpegDecoderLibraryName("libm.so.6"); // loads, but decodes nothing
    EXPECT_EQ(LoadMpegDecoder(), nullptr);
    EXPECT_EQ(LoadedMpegDecoder(), nullptr);
    EXPECT_THROW(TMMMPEGFile(), EMMMpegError);
    SetMpegDecoderLibraryName(library);
    installMessageBoxHandler({});
    EXPECT_EQ(boxes, std::vector<std::string>(2, "Invalid Mpeg Decoder DLL version"));
    // After the name is restored, the real library loads on the next call.
    EXPECT_NE(LoadMpegDecoder(), nullptr); // loaded again on the next need
}

} // namespace
} // namespace vantrel
