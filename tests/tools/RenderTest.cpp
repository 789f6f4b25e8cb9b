#include "FileFaults.h"
#include "FileRenderer.h"
#include "ProgramFolder.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t Rate = 48000;

using Samples = std::vector<std::int16_t>; // interleaved stereo

class Scratch {
public:
    Scratch()
        : path_(fs::temp_directory_path() /
                ("vantrel-render-" + std::to_string(std::random_device()()))) {
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

void put32(std::ofstream& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.put(static_cast<char>(value >> (8 * i)));
}
void put16(std::ofstream& out, std::uint16_t value) {
    out.put(static_cast<char>(value));
    out.put(static_cast<char>(value >> 8));
}

// The header of a plain 16-bit stereo WAVE file with `dataBytes` bytes of samples.
void writeWaveHeader(std::ofstream& out, std::uint32_t dataBytes) {
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, Rate);
    put32(out, Rate * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
}

// A plain 16-bit stereo WAVE file, written independently of the code under test.
void writeWave(const std::string& name, const Samples& samples) {
    std::ofstream out(name, std::ios::binary);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    writeWaveHeader(out, dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// `seconds` of silence as a WAVE file that takes next to no room (a sparse file).
void writeSilence(const std::string& name, std::uint32_t seconds) {
    const std::uint32_t dataBytes = Rate * 4 * seconds;
    {
        std::ofstream out(name, std::ios::binary);
        writeWaveHeader(out, dataBytes);
    }
    fs::resize_file(name, 44 + std::uint64_t{dataBytes});
}

std::vector<char> fileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The samples of the "data" chunk of a 16-bit WAVE file.
Samples readWave(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            Samples samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

Samples whiteNoise(std::size_t frames) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-8000, 8000);
    Samples samples(frames * 2);
    for (auto& sample : samples)
        sample = static_cast<std::int16_t>(value(random));
    return samples;
}

Samples tones(std::size_t frames, std::initializer_list<double> frequencies, double amplitude) {
    Samples samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        double value = 0;
        for (double f : frequencies)
            value += amplitude * std::sin(2 * M_PI * f * double(i) / Rate);
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(value));
    }
    return samples;
}

// Amplitude of the component at `frequency` in the left channel from frame `from` on, by
// correlation with a sine and a cosine over a whole number of its periods.
double amplitudeAt(const Samples& samples, double frequency, std::size_t from) {
    const std::size_t frames = samples.size() / 2 - from;
    const auto length =
        static_cast<std::size_t>(std::floor(frames * frequency / Rate) * Rate / frequency);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double phase = 2 * M_PI * frequency * double(i) / Rate;
        re += samples[2 * (from + i)] * std::cos(phase);
        im += samples[2 * (from + i)] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(length);
}

std::string shellQuoted(const std::string& text) {
    return "'" + text + "'";
}

// Runs the program with `arguments`; its exit status, with what it printed in `output`.
int runRenderer(const std::string& arguments, std::string& output) {
    const std::string command =
        shellQuoted(programFolder() + "/vantrel-render") + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    output.clear();
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The equalizer's delay is taken out: the output has the input's length, sample for sample in
// line with it, for files that end anywhere in or at the end of the renderer's 1 MiB buffers.
TEST(RenderTest, FlatEqualizerWithoutCompressorNullsAgainstTheInputSampleForSample) {
    for (const std::size_t frames : {std::size_t{Rate}, std::size_t{262144}, std::size_t{300}}) {
        Scratch scratch;
        const Samples input = whiteNoise(frames);
        writeWave(scratch.file("in.wav"), input);
        RenderSettings settings;
        settings.input = scratch.file("in.wav");
        settings.output = scratch.file("out.wav");
        settings.compressor = false;
        const RenderResult result = RenderFile(settings);
        EXPECT_NEAR(result.seconds, static_cast<double>(frames) / Rate, 1e-9) << frames;

        const Samples output = readWave(settings.output);
        ASSERT_EQ(output.size(), input.size()) << frames << " frames";
        int worst = 0;
        // The audio file source ramps the first millisecond in, so that a start never clicks.
        for (std::size_t i = std::min<std::size_t>(2 * Rate / 1000, input.size()); i < input.size();
             ++i)
            worst = std::max(worst, std::abs(output[i] - input[i]));
        EXPECT_LE(worst, 2) << frames << " frames: largest difference in 16-bit steps";
    }
}

TEST(RenderTest, PresetBandAtPlusTwelveDecibelsRaisesItsFrequencyByTwelveDecibels) {
    Scratch scratch;
    // 10031.25 Hz lies at the centre of band 28 (10023 Hz); 4 kHz, four bands lower, lies
    // outside its bell.
    const Samples input = tones(Rate, {10031.25, 4000}, 1000);
    writeWave(scratch.file("in.wav"), input);
    std::ofstream(scratch.file("Equalizer.dat"), std::ios::binary)
        << "[OpenDlg]\r\nInitialDir=c:\\\r\n[Loud 10k]\r\nFader28=12\r\n";
    std::string printed;
    ASSERT_EQ(runRenderer(shellQuoted(scratch.file("in.wav")) + " " +
                              shellQuoted(scratch.file("out.wav")) +
                              " --no-compressor --preset 'loud 10K' --presets " +
                              shellQuoted(scratch.file("Equalizer.dat")),
                          printed),
              0)
        << printed;
    const Samples output = readWave(scratch.file("out.wav"));
    const auto gainDb = [&](double frequency) {
        return 20 * std::log10(amplitudeAt(output, frequency, 4096) /
                               amplitudeAt(input, frequency, 4096));
    };
    EXPECT_NEAR(gainDb(10031.25), 12.0, 0.5);
    EXPECT_NEAR(gainDb(4000), 0.0, 0.5);
}

TEST(RenderTest, CompressedMp3RenderDecodesToTheInputLengthAndRendersBack) {
    Scratch scratch;
    writeWave(scratch.file("in.wav"), tones(Rate * 2, {440}, 12000));
    std::string printed;
    ASSERT_EQ(runRenderer(shellQuoted(scratch.file("in.wav")) + " " +
                              shellQuoted(scratch.file("out.MP3")) + " --bitrate 128",
                          printed),
              0)
        << printed;
    EXPECT_NE(printed.find("out.MP3"), std::string::npos) << "says where the result went";
    const std::string raw = scratch.file("out.raw");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + shellQuoted(scratch.file("out.MP3")) +
                           " -f s16le " + shellQuoted(raw))
                              .c_str()),
              0);
    // The encoder's tag tells its delay and padding, which ffmpeg takes off.
    EXPECT_EQ(fs::file_size(raw) / 4, 2 * Rate);

    // The MP3 renders back into WAV through the MPEG reader.
    ASSERT_EQ(runRenderer(shellQuoted(scratch.file("out.MP3")) + " " +
                              shellQuoted(scratch.file("back.wav")) + " --no-compressor",
                          printed),
              0)
        << printed;
    EXPECT_NEAR(static_cast<double>(readWave(scratch.file("back.wav")).size() / 2), 2.0 * Rate,
                2 * 1152);
}

// 8-bit PCM is converted to 16 bits as every other PCM width is: the output holds the tone at
// its level, over the input's whole length.
TEST(RenderTest, EightBitInputIsConvertedLikeOtherPcmWidths) {
    Scratch scratch;
    const std::string input = scratch.file("in8.wav");
    ASSERT_EQ(std::system(
                  ("sox -n -b 8 -r 48000 -c 2 " + shellQuoted(input) + " synth 1 sine 1000 vol 0.5")
                      .c_str()),
              0);
    RenderSettings settings;
    settings.input = input;
    settings.output = scratch.file("out.wav");
    settings.compressor = false;
    const RenderResult result = RenderFile(settings);
    EXPECT_NEAR(result.seconds, 1.0, 1e-3);
    const Samples output = readWave(settings.output);
    EXPECT_GE(output.size() / 2, static_cast<std::size_t>(Rate));
    EXPECT_NEAR(amplitudeAt(output, 1000, 4096), 0.5 * 32767, 0.02 * 32767);
}

TEST(RenderTest, CommandLineErrorsAreReportedAndTheInputIsNeverOverwritten) {
    Scratch scratch;
    const std::string input = scratch.file("in.wav");
    writeWave(input, tones(Rate / 10, {440}, 1000));
    fs::create_hard_link(input, scratch.file("same.wav"));
    writeWave(scratch.file("empty.wav"), {});
    const auto before = fs::file_size(input);
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {shellQuoted(input) + " " + shellQuoted(input), 1, "Refusing to overwrite the input"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("same.wav")), 1,
         "Refusing to overwrite the input"},
        {shellQuoted(scratch.file("missing.wav")) + " " + shellQuoted(scratch.file("o.wav")), 1,
         "does not exist"},
        {shellQuoted(input) + " /nonexistent-folder/o.wav", 1, "Cannot write the output file"},
        {shellQuoted(scratch.file("empty.wav")) + " " + shellQuoted(scratch.file("o.wav")), 1,
         "holds no audio"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("o.flac")), 1,
         "must end in .wav or .mp3"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("o.wav")) + " --loud", 2,
         "Unknown option --loud"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("o.mp3")) + " --bitrate 300", 2,
         "--bitrate"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("o.wav")) + " --gains 1,2,3", 2,
         "31 values"},
        {shellQuoted(input), 2, "an input file and an output file"},
        {shellQuoted(input) + " -o " + shellQuoted(scratch.file("out")) + " -j 0", 2,
         "-j must be at least 1"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("o.wav")) + " --force", 2,
         "--force goes with -o DIR"},
        {shellQuoted(input) + " -o " + shellQuoted(scratch.file("out")) + " --format flac", 2,
         "--format is wav or mp3"},
        {shellQuoted(input) + " " + shellQuoted(scratch.file("o.wav")) + " --loudness -2", 2,
         "--loudness must lie within"},
        {"-o " + shellQuoted(scratch.file("out")), 2, "Give the files to render"},
        {shellQuoted(input) + " -o " + shellQuoted(input), 1, "Cannot make the output folder"},
        {"--help", 0, "Usage: vantrel-render IN OUT"},
    };
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(runRenderer(c.arguments, printed), c.status) << c.arguments;
        EXPECT_NE(printed.find(c.says), std::string::npos) << c.arguments << ": " << printed;
    }
    EXPECT_EQ(fs::file_size(input), before);
    EXPECT_FALSE(fs::exists(scratch.file("o.wav")));
}

// Settings that render 12 s of a tone, without the compressor, into `name` in `scratch`.
RenderSettings twelveSecondsInto(const Scratch& scratch, const std::string& name) {
    writeWave(scratch.file("in.wav"), tones(Rate * 12, {440}, 8000));
    RenderSettings settings;
    settings.input = scratch.file("in.wav");
    settings.output = scratch.file(name);
    settings.compressor = false;
    return settings;
}

// Seconds of audio ffmpeg decodes from `file`; -1 when it cannot decode it.
double playableSeconds(const Scratch& scratch, const std::string& file) {
    const std::string raw = scratch.file("out.raw");
    if (std::system(("ffmpeg -v error -y -i " + shellQuoted(file) + " -f s16le " + shellQuoted(raw))
                        .c_str()) != 0)
        return -1;
    return static_cast<double>(fs::file_size(raw)) / 4 / Rate;
}

TEST(RenderTest, FullVolumeLeavesAPlayableFileAndAnError) {
    // Free bytes beyond each writer's reserve: room for some of the output, not for all of it
    // (2.3 MB of WAV, written in the renderer's buffers of 1 MiB; 480 kB of MP3).
    const struct {
        const char* name;
        std::uint64_t room;
    } cases[] = {{"full.wav", 1500000}, {"full.mp3", 200000}};
    for (const auto& [name, room] : cases) {
        Scratch scratch;
        RenderSettings settings = twelveSecondsInto(scratch, name);
        settings.freeSpace = [&](const fs::path& path) -> std::uint64_t {
            const std::uint64_t used = fs::exists(path) ? fs::file_size(path) : 0;
            const std::uint64_t volume = room + 32768 + 10240;
            return used >= volume ? 0 : volume - used;
        };
        try {
            RenderFile(settings);
            ADD_FAILURE() << name << ": rendered into a full volume without an error";
        } catch (const RenderError& error) {
            EXPECT_NE(std::string(error.what()).find("volume is full"), std::string::npos)
                << error.what();
        }
        const double seconds = playableSeconds(scratch, settings.output);
        EXPECT_GT(seconds, 1.0) << name;
        EXPECT_LT(seconds, 11.0) << name;
    }
}

// A file size limit (here the process's, as a volume that takes no larger file sets one) is
// told apart from a full volume, and the output still holds a finished file of what fitted.
TEST(RenderTest, SizeLimitIsToldApartFromAFullVolume) {
    const struct {
        const char* name;
        std::uint64_t limit;
    } cases[] = {{"limited.wav", 1500000}, {"limited.mp3", 200000}};
    for (const auto& [name, limit] : cases) {
        Scratch scratch;
        const RenderSettings settings = twelveSecondsInto(scratch, name);
        std::string message;
        {
            const test::FileSizeLimit sizeLimit(limit);
            try {
                RenderFile(settings);
            } catch (const RenderError& error) {
                message = error.what();
            }
        }
        EXPECT_NE(message.find("largest size the volume or the system allows"), std::string::npos)
            << name << ": " << message;
        EXPECT_EQ(message.find("volume is full"), std::string::npos) << name << ": " << message;
        EXPECT_GT(playableSeconds(scratch, settings.output), 1.0) << name;
    }
}

// The temporary files ("w<hex>.tmp") a render left in `folder`.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == 'w' && entry.path().extension() == ".tmp")
            names.push_back(name);
    }
    return names;
}

// A render that fails or is interrupted after it has begun to write leaves an existing output
// as it was and no temporary file behind; a full volume leaves the existing output too.
TEST(RenderTest, FailedOrInterruptedRenderLeavesAnExistingOutputAsItWas) {
    Scratch scratch;
    RenderSettings settings = twelveSecondsInto(scratch, "out.wav");
    const std::string output = settings.output;
    writeWave(output, tones(Rate / 10, {1000}, 1000));
    const std::vector<char> before = fileBytes(output);

    settings.interrupted = [] {
        return true;
    };
    try {
        RenderFile(settings);
        ADD_FAILURE() << "an interrupted render succeeded";
    } catch (const RenderInterrupted& error) {
        EXPECT_NE(std::string(error.what()).find("was left as it was"), std::string::npos)
            << error.what();
    }
    settings.interrupted = {};
    settings.freeSpace = [](const fs::path& path) -> std::uint64_t {
        const std::uint64_t used = fs::exists(path) ? fs::file_size(path) : 0;
        return 500000 + 32768 + 10240 - std::min<std::uint64_t>(used, 500000);
    };
    try {
        RenderFile(settings);
        ADD_FAILURE() << "rendered into a full volume without an error";
    } catch (const RenderError& error) {
        EXPECT_NE(std::string(error.what()).find("volume is full"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("was left as it was"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(fileBytes(output), before);
    EXPECT_TRUE(temporaryFiles(fs::path(output).parent_path()).empty());
}

// Runs the program from a folder of its own without the compressor plug-in beside it: the
// render fails before a sample is written, and an existing output stays as it was.
TEST(RenderTest, MissingCompressorLeavesAnExistingOutputAsItWas) {
    Scratch scratch;
    fs::create_directory(scratch.file("bin"));
    fs::copy_file(programFolder() + "/vantrel-render", scratch.file("bin/vantrel-render"));
    writeWave(scratch.file("in.wav"), tones(Rate, {440}, 8000));
    writeWave(scratch.file("out.wav"), tones(Rate / 10, {1000}, 1000));
    const std::vector<char> before = fileBytes(scratch.file("out.wav"));
    std::string printed;
    const std::string command = shellQuoted(scratch.file("bin/vantrel-render")) + " " +
                                shellQuoted(scratch.file("in.wav")) + " " +
                                shellQuoted(scratch.file("out.wav")) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        printed += chunk;
    const int status = pclose(pipe);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << printed;
    EXPECT_NE(printed.find("compressor plug-in"), std::string::npos) << printed;
    EXPECT_EQ(fileBytes(scratch.file("out.wav")), before);
    EXPECT_TRUE(temporaryFiles(scratch.file("")).empty());
}

// SIGINT and SIGTERM stop the program cleanly while it renders, one file or a batch (the signal
// reaching only the batch's own process, which passes it on to its renders): it removes its
// temporary files, leaves an existing output as it was, writes no new one and exits with 128
// plus the signal's number.
TEST(RenderTest, SignalsStopTheProgramCleanly) {
    for (const bool batch : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            Scratch scratch;
            // Five minutes to MP3 through the compressor: long enough to be caught in the act.
            const std::string input = scratch.file("in.wav");
            writeSilence(input, 300);
            fs::copy_file(input, scratch.file("in2.wav"));
            const std::string output = scratch.file("out.mp3");
            std::ofstream(output, std::ios::binary) << std::string(100, 'x');
            const std::string program = programFolder() + "/vantrel-render";
            const std::string folder = batch ? scratch.file("out") : scratch.file("");
            std::vector<std::string> arguments{program, input};
            if (batch)
                arguments.insert(arguments.end(), {scratch.file("in2.wav"), "-o", folder, "-j", "2",
                                                   "--format", "mp3"});
            else
                arguments.push_back(output);
            const std::string log = scratch.file("log.txt");
            pid_t child = fork();
            if (child == 0) {
                std::freopen(log.c_str(), "w", stderr);
                std::vector<char*> argv;
                for (std::string& argument : arguments)
                    argv.push_back(argument.data());
                argv.push_back(nullptr);
                execv(program.c_str(), argv.data());
                _exit(127);
            }
            ASSERT_GT(child, 0);
            for (int i = 0; i < 2000 && (!fs::exists(folder) || temporaryFiles(folder).empty());
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(temporaryFiles(folder).empty()) << "the render never began to write";
            kill(child, signal);
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << fileBytes(log).data();
            EXPECT_EQ(fileBytes(output), std::vector<char>(100, 'x'));
            EXPECT_TRUE(temporaryFiles(folder).empty());
            EXPECT_FALSE(fs::exists(scratch.file("out/in_EQ.Mp3")));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Batches and loudness

// The start of a command that runs the renderer without root's right to read any file, so that
// a file without read permission is unreadable to it even when the tests run as root.
std::string withoutRootFileRights() {
    return geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
}

// Runs the renderer from a shell command line that may set its environment first.
int runCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    output.clear();
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string renderer() {
    return shellQuoted(programFolder() + "/vantrel-render");
}

std::string quotedFiles(const Scratch& scratch, std::initializer_list<const char*> names) {
    std::string list;
    for (const char* name : names)
        list += shellQuoted(scratch.file(name)) + " ";
    return list;
}

// A batch goes on past a file it cannot decode and one it may not read: the others render, each
// into its input's own format, the summary names the two, and the exit status says failure.
TEST(RenderTest, BatchGoesOnPastADamagedAndAnUnreadableFile) {
    Scratch scratch;
    writeWave(scratch.file("a.wav"), tones(Rate / 2, {440}, 8000));
    writeWave(scratch.file("b.wav"), whiteNoise(Rate / 2));
    ASSERT_EQ(std::system(("ffmpeg -v error -i " + shellQuoted(scratch.file("a.wav")) + " " +
                           shellQuoted(scratch.file("c.mp3")))
                              .c_str()),
              0);
    // A WAVE file cut off inside its header, and one nobody may read.
    const std::vector<char> header = fileBytes(scratch.file("a.wav"));
    std::ofstream(scratch.file("damaged.wav"), std::ios::binary).write(header.data(), 30);
    fs::copy_file(scratch.file("b.wav"), scratch.file("unreadable.wav"));
    fs::permissions(scratch.file("unreadable.wav"), fs::perms::none);

    std::string printed;
    const int status = runCommand(
        withoutRootFileRights() + renderer() + " " +
            quotedFiles(scratch, {"a.wav", "damaged.wav", "b.wav", "unreadable.wav", "c.mp3"}) +
            "-o " + shellQuoted(scratch.file("out")) + " -j 2",
        printed);
    EXPECT_EQ(status, 1) << printed;
    for (const char* rendered : {"out/a_EQ.Wav", "out/b_EQ.Wav", "out/c_EQ.Mp3"})
        EXPECT_GT(playableSeconds(scratch, scratch.file(rendered)), 0.4) << rendered;
    EXPECT_FALSE(fs::exists(scratch.file("out/damaged_EQ.Wav")));
    EXPECT_FALSE(fs::exists(scratch.file("out/unreadable_EQ.Wav")));
    EXPECT_TRUE(temporaryFiles(scratch.file("out")).empty());
    const std::size_t failed = printed.find("Failed:\n");
    ASSERT_NE(failed, std::string::npos) << printed;
    EXPECT_NE(printed.find("rendered 3 files", 0), std::string::npos) << printed;
    EXPECT_NE(printed.find("damaged.wav: ", failed), std::string::npos) << printed;
    EXPECT_NE(printed.find("unreadable.wav: Cannot read", failed), std::string::npos) << printed;
}

// Renders a.wav, b.wav and c.wav of `scratch` into `folder` with the compressor and loudness
// normalisation, `jobs` at a time; the exit status, with what it printed.
int renderBatchOfThree(const Scratch& scratch, const std::string& folder, int jobs,
                       std::string& printed, const std::string& more = "") {
    return runCommand(renderer() + " " + quotedFiles(scratch, {"a.wav", "b.wav", "c.wav"}) + "-o " +
                          shellQuoted(scratch.file(folder)) + " -j " + std::to_string(jobs) +
                          " --loudness -20 " + more,
                      printed);
}

TEST(RenderTest, BatchOutputsAreByteIdenticalWhateverTheNumberOfJobs) {
    Scratch scratch;
    writeWave(scratch.file("a.wav"), whiteNoise(Rate * 3 / 4));
    writeWave(scratch.file("b.wav"), tones(Rate / 2, {440, 3000}, 6000));
    writeWave(scratch.file("c.wav"), tones(Rate / 3, {100}, 12000));
    std::string printed;
    ASSERT_EQ(renderBatchOfThree(scratch, "one", 1, printed), 0) << printed;
    ASSERT_EQ(renderBatchOfThree(scratch, "three", 3, printed), 0) << printed;
    for (const char* name : {"a_EQ.Wav", "b_EQ.Wav", "c_EQ.Wav"}) {
        const std::vector<char> one = fileBytes(scratch.file("one/" + std::string(name)));
        EXPECT_GT(one.size(), 44u) << name;
        EXPECT_EQ(one, fileBytes(scratch.file("three/" + std::string(name)))) << name;
    }
}

TEST(RenderTest, BatchSkipsOutputsThereAlreadyUnlessForced) {
    Scratch scratch;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        writeWave(scratch.file(name), tones(Rate / 4, {440}, 6000));
    std::string printed;
    ASSERT_EQ(renderBatchOfThree(scratch, "out", 2, printed), 0) << printed;
    const std::vector<char> rendered = fileBytes(scratch.file("out/b_EQ.Wav"));
    std::ofstream(scratch.file("out/b_EQ.Wav"), std::ios::binary) << "stale";

    EXPECT_EQ(renderBatchOfThree(scratch, "out", 2, printed), 0) << printed;
    EXPECT_NE(printed.find("skipped 3"), std::string::npos) << printed;
    const std::vector<char> stale{'s', 't', 'a', 'l', 'e'};
    EXPECT_EQ(fileBytes(scratch.file("out/b_EQ.Wav")), stale);

    EXPECT_EQ(renderBatchOfThree(scratch, "out", 2, printed, "--force"), 0) << printed;
    EXPECT_NE(printed.find("rendered 3 files"), std::string::npos) << printed;
    EXPECT_EQ(fileBytes(scratch.file("out/b_EQ.Wav")), rendered);
}

// Loudness as FFmpeg's EBU R128 filter, an independent meter, reads it.
struct MeasuredLoudness {
    double integrated = NAN; // LUFS
    double samplePeak = NAN; // dBFS
    double truePeak = NAN;   // dBTP
};

// The number after `label` that follows `heading` in `text`.
double numberAfter(const std::string& text, const std::string& heading, const std::string& label) {
    const std::size_t at = text.find(heading);
    const std::size_t value = at == std::string::npos ? at : text.find(label, at);
    return value == std::string::npos ? NAN
                                      : std::strtod(text.c_str() + value + label.size(), nullptr);
}

MeasuredLoudness ffmpegLoudness(const std::string& file) {
    std::string printed;
    runCommand("ffmpeg -hide_banner -nostats -i " + shellQuoted(file) +
                   " -af ebur128=peak=true+sample -f null -",
               printed);
    return {numberAfter(printed, "Integrated loudness:", "I:"),
            numberAfter(printed, "Sample peak:", "Peak:"),
            numberAfter(printed, "True peak:", "Peak:")};
}

// Six seconds of pink noise at `lufs` as FFmpeg measures it; with `click`, one sample at -3 dBFS
// in the middle, a peak that leaves little headroom.
void writePinkNoise(const Scratch& scratch, const std::string& name, double lufs, bool click) {
    const std::string raw = scratch.file("raw-pink.wav");
    ASSERT_EQ(std::system(("sox -R -n -r 48000 -c 2 -b 16 " + shellQuoted(raw) +
                           " synth 6 pinknoise vol 0.1")
                              .c_str()),
              0);
    const double gain = lufs - ffmpegLoudness(raw).integrated;
    ASSERT_EQ(std::system(("sox " + shellQuoted(raw) + " " + shellQuoted(scratch.file(name)) +
                           " vol " + std::to_string(gain) + "dB")
                              .c_str()),
              0);
    if (click) {
        Samples samples = readWave(scratch.file(name));
        samples[samples.size() / 2] = 23198;
        writeWave(scratch.file(name), samples);
    }
}

// The value of `key` in a JSON line, read as a number.
double jsonNumberOf(const std::string& json, const std::string& object, const std::string& key) {
    return numberAfter(json, "\"" + object + "\":", "\"" + key + "\":");
}

// Pink noise at -30 LUFS brought to a target: the output reads the target within 0.5 LU on
// FFmpeg's meter, with its true peak at or below the ceiling of -1 dBTP. With the compressor as
// installed the peaks stay far below it; with a make-up gain that drives the compressor's
// output into its limiter, the limiter holds them there; without the compressor the gain stops
// where the true peak reaches the ceiling, short of the target, and the program says so.
TEST(RenderTest, LoudnessTargetIsReachedWithTheTruePeakAtOrBelowTheCeiling) {
    constexpr double Ceiling = -1.0;
    const struct {
        const char* name;
        const char* options;
        const char* compressorSettings; // the plug-in's stored settings
        bool click;
        double target;
        bool reached;
        // How far FFmpeg's true peak may read over the renderer's own (BS.1770's filter, which
        // the limiter holds at the ceiling): FFmpeg resamples to 192 kHz with a filter of its
        // own, which reads a 12 kHz tone of known peak 0.6 dB high.
        double ffmpegTruePeakExcess;
    } cases[] = {
        {"compressor as installed", "", "", false, -16, true, 0},
        {"without the compressor", "--no-compressor", "", false, -16, true, 0},
        {"the limiter at work", "", "MakeUp=14\nTruePeak=true\nCeiling=-1\n", false, -10, true,
         0.3},
        {"a peak holds the gain back", "--no-compressor", "", true, -16, false, 0.3},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        writePinkNoise(scratch, "pink.wav", -30, c.click);
        fs::create_directories(scratch.file("config/Kelvory"));
        std::ofstream(scratch.file("config/Kelvory/dsp_enh.ini")) << "[General]\n"
                                                                  << c.compressorSettings;
        std::string printed;
        ASSERT_EQ(runCommand("XDG_CONFIG_HOME=" + shellQuoted(scratch.file("config")) + " " +
                                 renderer() + " " + quotedFiles(scratch, {"pink.wav", "out.wav"}) +
                                 "--json --loudness " + std::to_string(c.target) + " " + c.options,
                             printed),
                  0)
            << c.name << ": " << printed;
        const MeasuredLoudness output = ffmpegLoudness(scratch.file("out.wav"));
        if (c.reached)
            EXPECT_NEAR(output.integrated, c.target, 0.5) << c.name;
        else
            EXPECT_LT(output.integrated, c.target - 0.5) << c.name;
        EXPECT_NE(printed.find(c.reached ? "\"gain_held_back\":false" : "\"gain_held_back\":true"),
                  std::string::npos)
            << c.name << ": " << printed;
        EXPECT_LE(output.samplePeak, Ceiling) << c.name;
        EXPECT_LE(jsonNumberOf(printed, "output_loudness", "true_peak_dbtp"), Ceiling + 0.01)
            << c.name;
        EXPECT_LE(output.truePeak, Ceiling + c.ffmpegTruePeakExcess) << c.name;
        EXPECT_NEAR(jsonNumberOf(printed, "input_loudness", "integrated_lufs"), -30, 0.1) << c.name;
    }
}

// --report prints the loudness of input and output for people: what FFmpeg measures.
TEST(RenderTest, ReportGivesTheLoudnessOfInputAndOutput) {
    Scratch scratch;
    writePinkNoise(scratch, "pink.wav", -24, false);
    std::string printed;
    ASSERT_EQ(runCommand(renderer() + " " + quotedFiles(scratch, {"pink.wav", "out.wav"}) +
                             "--report --no-compressor --gains " +
                             "6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6",
                         printed),
              0)
        << printed;
    const MeasuredLoudness input = ffmpegLoudness(scratch.file("pink.wav"));
    const MeasuredLoudness output = ffmpegLoudness(scratch.file("out.wav"));
    EXPECT_NEAR(numberAfter(printed, "input:", "input:"), input.integrated, 0.1) << printed;
    EXPECT_NEAR(numberAfter(printed, "output:", "output:"), output.integrated, 0.1) << printed;
    EXPECT_NEAR(output.integrated - input.integrated, 6, 0.5);
    EXPECT_NEAR(numberAfter(printed, "output:", "true peak"), output.truePeak, 0.3) << printed;
}

} // namespace
} // namespace vantrel
