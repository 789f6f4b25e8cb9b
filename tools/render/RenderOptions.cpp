/*
 * Turns the program's arguments into RenderOptions. ParseRenderOptions walks the arguments once,
 * taking each option's value along with it. Plain arguments are collected as files, and batch
 * settings go into a separate plan. Only after the walk does it settle the form (batch when -o
 * appeared), check which options suit that form, and turn --gains or --preset into equalizer
 * gains. Every rejected input becomes a UsageError whose text is meant for the user.
 */
#include "RenderOptions.h"

#include "ProgramFolder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

namespace vantrel {

namespace {

// Bitrates MPEG audio layer 3 has, kbit/s (MPEG-2 and 2.5 below 32, MPEG-1 from 32).
constexpr std::array<int, 17> Bitrates{8,  16,  24,  32,  40,  48,  56,  64, 80,
                                       96, 112, 128, 160, 192, 224, 256, 320};

// `text` as a number of type Number; `kind` names the type for the user.
template <typename Number>
Number parseAs(const std::string& text, const std::string& what, const char* kind) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is accepted only when from_chars consumed all of it: "12dB" stops after "12" and is
    // refused, and so is an empty text. from_chars also takes no leading '+' or spaces.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError(what + " must be " + kind + ", not \"" + text + "\"");
    return value;
}

int parseWhole(const std::string& text, const std::string& what) {
    return parseAs<int>(text, what, "a whole number");
}

// Integrated loudness a target may have, LUFS.
constexpr double MinLoudnessTarget = -70;
constexpr double MaxLoudnessTarget = -5;

BatchFormat parseFormat(const std::string& text) {
    if (text == "wav")
        return BatchFormat::Wave;
    if (text == "mp3")
        return BatchFormat::Mp3;
    throw UsageError("--format is wav or mp3, not \"" + text + "\"");
}

// hardware_concurrency may report 0 when it cannot tell; the max keeps at least one job.
unsigned defaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Options that only a batch takes, and the files given: a batch with -o, else one file.
void finishForm(RenderOptions& options, std::vector<std::string>& files,
                const std::vector<std::string>& batchOnly) {
    if (options.batch) {
        // The batch form needs at least one input; every file given becomes one, with no upper
        // limit.
        if (files.empty())
            throw UsageError("Give the files to render into " + options.batch->outputFolder);
        options.batch->inputs = std::move(files);
        return;
    }
    // Outside a batch, the options recorded as batch-only are refused, naming the first one given;
    // this happens before the file count is checked.
    if (!batchOnly.empty())
        throw UsageError(batchOnly.front() + " goes with -o DIR");
    // Exactly two files are needed: the first is the input and the second the output.
    if (files.size() != 2)
        throw UsageError("Give an input file and an output file, or files and -o DIR");
    options.settings.input = files[0];
    options.settings.output = files[1];
}

// Items are split at commas with getline, so "0,,0" gives an empty item that parseWhole refuses,
// while a single trailing comma yields no further item. The count is checked before an item is
// parsed, so a 32nd item is refused even when it would not parse.
EQPreset parseGains(const std::string& list) {
    EQPreset gains{};
    std::istringstream in(list);
    std::string item;
    std::size_t count = 0;
    while (std::getline(in, item, ',')) {
        if (count == gains.size())
            throw UsageError("--gains takes 31 values, got more");
        const int gain = parseWhole(item, "Each gain");
        if (gain < MinEQFaderGain || gain > MaxEQFaderGain)
            throw UsageError("Each gain must lie within -12 ... 12 dB, not " + item);
        gains[count++] = gain;
    }
    if (count != gains.size())
        throw UsageError("--gains takes 31 values, got " + std::to_string(count));
    return gains;
}

// Existence is checked first, so a wrong --presets path comes back as a usage error naming the
// file.
EQPreset readPreset(const std::string& name, const std::string& file) {
    if (!std::filesystem::exists(file))
        throw UsageError("The equalizer data file does not exist: " + file);
    return ReadEQPreset(ProfileFile(file), name);
}

} // namespace

std::string RenderUsage() {
    return "Usage: vantrel-render IN OUT [options]\n"
           "       vantrel-render IN... -o DIR [options]\n"
           "\n"
           "Renders IN (a WAV or MP3 file) through the 31-band graphic equalizer and the\n"
           "compressor/limiter into OUT, a new WAV or MP3 file chosen by its extension.\n"
           "OUT is replaced once the render has finished; it may never be IN. A render that\n"
           "fails or is stopped (Ctrl+C, SIGTERM) leaves an existing OUT as it was.\n"
           "\n"
           "With -o, renders every IN into the folder DIR (made when missing) as\n"
           "NAME_EQ.Wav or NAME_EQ.Mp3, several files at once. A file that fails does not\n"
           "stop the others; the summary at the end names it, and the exit status is 1.\n"
           "\n"
           "Batch options:\n"
           "  -o DIR              the output folder\n"
           "  --format wav|mp3    the format of every output (default: each input's own,\n"
           "                      MP3 for .mp3 files and WAV for the others)\n"
           "  -j N                files rendered at once (default: the number of cores)\n"
           "  --force             render again what DIR holds already (default: skip it)\n"
           "\n"
           "Loudness:\n"
           "  --loudness LUFS     bring the output to this integrated loudness (EBU R128),\n"
           "                      such as -16 for streaming or -23 for broadcast: a gain\n"
           "                      before the compressor/limiter, whose limiter catches the\n"
           "                      peaks; without the compressor the true peak stays at or\n"
           "                      below -1 dBTP. Where the peaks leave no room for the gain\n"
           "                      the target needs, the output stays below it and says so\n"
           "  --report            print integrated loudness, loudness range and true peak\n"
           "                      of every input and output\n"
           "  --json              print the same as one JSON object a line for every file,\n"
           "                      instead of text (the summary goes to stderr)\n"
           "\n"
           "Options:\n"
           "  --gains G1,...,G31  the 31 band gains in whole dB (-12 ... 12), 20 Hz band first;\n"
           "                      all 0 when neither --gains nor --preset is given\n"
           "  --preset NAME       the gains of preset NAME in the equalizer data file\n"
           "  --presets FILE      the equalizer data file (default: Equalizer.dat beside the\n"
           "                      program)\n"
           "  --no-compressor     leave the compressor/limiter out\n"
           "  --bitrate KBPS      bitrate of MP3 output in kbit/s (default 320)\n"
           "  --help              show this text\n";
}

RenderOptions ParseRenderOptions(const std::vector<std::string>& arguments) {
    RenderOptions options;
    std::vector<std::string> files;
    std::vector<std::string> batchOnly; // batch options given
    // Batch settings gather here whether or not -o appears. They reach options.batch only after
    // the loop, so --format, -j and --force may come before or after -o.
    BatchPlan batch;
    batch.jobs = defaultJobs();
    std::optional<std::string> gains;
    std::optional<std::string> preset;
    // This is the default preset file, replaced by --presets; it is read only when --preset is
    // given.
    std::string presetFile = programFilePath(EqualizerDataFileName);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument as this option's value and moves i past it, so a value is never
        // also read as a file or an option; an option given last throws.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(argument + " needs a value");
            return arguments[++i];
        };
        // Help returns at once, so arguments after it are never looked at and the form checks are
        // skipped; arguments before it have already been parsed and could have thrown.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        } else if (argument == "--gains") {
            gains = value();
        } else if (argument == "--preset") {
            preset = value();
        } else if (argument == "--presets") {
            presetFile = value();
        } else if (argument == "--no-compressor") {
            options.settings.compressor = false;
        } else if (argument == "--bitrate") {
            options.settings.bitrate = parseWhole(value(), "--bitrate");
            // Only the values in Bitrates pass: 128 passes, 130 is refused.
            if (std::find(Bitrates.begin(), Bitrates.end(), options.settings.bitrate) ==
                Bitrates.end())
                throw UsageError("--bitrate must be an MP3 bitrate (8 ... 320 kbit/s, such as 128, "
                                 "192 or 320)");
        } else if (argument == "-o") {
            batch.outputFolder = value();
            // This only marks the batch form; the plan gathered in `batch` replaces this empty one
            // after the loop. A second -o replaces the folder.
            options.batch.emplace();
        } else if (argument == "--format") {
            batch.format = parseFormat(value());
            // Recorded so that finishForm can refuse these options when -o is absent; the same
            // holds for -j and --force.
            batchOnly.push_back(argument);
        } else if (argument == "-j") {
            const int jobs = parseWhole(value(), "-j");
            if (jobs < 1)
                throw UsageError("-j must be at least 1");
            batch.jobs = static_cast<unsigned>(jobs);
            batchOnly.push_back(argument);
        } else if (argument == "--force") {
            batch.force = true;
            batchOnly.push_back(argument);
        } else if (argument == "--loudness") {
            const double target = parseAs<double>(value(), "--loudness", "a number");
            // The bounds -70 and -5 themselves are allowed.
            if (target < MinLoudnessTarget || target > MaxLoudnessTarget)
                throw UsageError("--loudness must lie within -70 ... -5 LUFS");
            options.settings.loudnessTarget = target;
        } else if (argument == "--report") {
            options.report = true;
            // --report and --json both need the measurements, so each one turns measuring on.
            options.settings.measureLoudness = true;
        } else if (argument == "--json") {
            options.json = true;
            options.settings.measureLoudness = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("Unknown option " + argument);
        } else {
            files.push_back(argument);
        }
    }
    if (options.batch)
        options.batch = batch;
    // The form is checked before the gains are read, so a wrong file count is reported ahead of a
    // bad --gains list or a missing preset file.
    finishForm(options, files, batchOnly);
    if (gains && preset)
        throw UsageError("Give either --gains or --preset, not both");
    // Either source may be used alone; with neither, the gains keep the default that
    // RenderSettings gives them.
    if (gains)
        options.settings.gains = parseGains(*gains);
    if (preset)
        options.settings.gains = readPreset(*preset, presetFile);
    return options;
}

} // namespace vantrel
