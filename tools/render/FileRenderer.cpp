#include "FileRenderer.h"

#include "Application.h"
#include "DelayCompensation.h"
#include "EQBandLayout.h"
#include "GainSearch.h"
#include "LoudnessStages.h"
#include "MMAudio.h"
#include "MMEQ.h"
#include "MMLame.h"
#include "MMPlugIn.h"
#include "MMRiff.h"
#include "MMTrigg.h"
#include "MMWave.h"
#include "MMWaveIO.h"
#include "MainThreadLoop.h"
#include "TemporaryOutput.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace vantrel {

namespace {

namespace fs = std::filesystem;

constexpr const char* CompressorLibrary = "dsp_enh.so";
// The trigger pauses 1 ms after every buffer even when pulling as fast as the chain works, so
// the file window's 8 KiB buffers (43 ms of audio) would cap a render near 40 times real time;
// 1 MiB buffers (5.5 s at 48 kHz stereo) keep the pauses to a small share of even a render at
// a thousand times real time. The equalizer stores the main window's FFT length and window.
constexpr std::int32_t TriggerBufferBytes = 1048576;
constexpr std::int32_t EqualizerFFTLength = 512;
constexpr auto PumpInterval = std::chrono::milliseconds(100);

enum class OutputFormat { Wave, Mp3 };

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

OutputFormat outputFormatOf(const std::string& output) {
    const std::string extension = lowerCase(fs::path(output).extension().string());
    if (extension == ".wav")
        return OutputFormat::Wave;
    if (extension == ".mp3")
        return OutputFormat::Mp3;
    throw RenderError("The output file must end in .wav or .mp3: " + output);
}

void checkInputReadable(const std::string& input) {
    std::error_code error;
    if (!fs::exists(input, error))
        throw RenderError("The input file does not exist: " + input);
    if (fs::is_directory(input, error))
        throw RenderError("The input is a folder, not a file: " + input);
    std::ifstream probe(input, std::ios::binary);
    if (!probe)
        throw RenderError("Cannot read the input file " + input + ": " + std::strerror(errno));
}

// Refuses an output that is the input under another name, and one that cannot be written;
// an output that does not exist yet is not left behind by the check.
void checkOutputWritable(const std::string& input, const std::string& output) {
    std::error_code error;
    const bool exists = fs::exists(output, error);
    if (exists && fs::equivalent(input, output, error))
        throw RenderError("Refusing to overwrite the input file " + input);
    if (exists && fs::is_directory(output, error))
        throw RenderError("The output is a folder, not a file: " + output);
    std::ofstream probe(output, std::ios::binary | std::ios::app);
    if (!probe)
        throw RenderError("Cannot write the output file " + output + ": " + std::strerror(errno));
    probe.close();
    if (!exists)
        fs::remove(output, error);
}

void addBands(TMMEqualizer& equalizer, const EQPreset& gains) {
    const EQBandLayout layout =
        ComputeEQBandLayout(DefaultEQStartFrequency, DefaultEQEndFrequency, DefaultEQQFactor);
    for (std::size_t band = 0; band < gains.size(); ++band)
        equalizer.Filters().Add(new TMMEQFilter(static_cast<float>(layout.lower[band]),
                                                static_cast<float>(layout.upper[band]),
                                                static_cast<float>(gains[band])));
}

// The first error raised on the trigger's worker, reported to the caller once the chain is shut.
class WorkerErrors {
public:
    WorkerErrors() {
        installApplicationExceptionHandler([this](std::exception_ptr error) { keep(error); });
    }
    ~WorkerErrors() { installApplicationExceptionHandler({}); }
    WorkerErrors(const WorkerErrors&) = delete;
    WorkerErrors& operator=(const WorkerErrors&) = delete;

    void keep(std::exception_ptr error) {
        const std::lock_guard guard(lock_);
        if (!first_)
            first_ = error;
        failed_ = true;
    }
    bool failed() const { return failed_; }
    void rethrowFirst() {
        const std::lock_guard guard(lock_);
        if (first_)
            std::rethrow_exception(first_);
    }

private:
    std::mutex lock_;
    std::exception_ptr first_;
    std::atomic<bool> failed_ = false;
};

// The writer at the end of the chain: the wave recorder or the MP3 encoder, writing `path`.
class OutputWriter {
public:
    OutputWriter(const RenderSettings& settings, OutputFormat format, const std::string& path) {
        if (format == OutputFormat::Wave) {
            auto recorder = std::make_unique<TMMWaveFile>();
            recorder->GetWave().SetFileMustExist(false);
            recorder->GetWave().SetFileName(path);
            recorder->GetWave().SetFreeSpaceQuery(settings.freeSpace);
            recorder_ = recorder.get();
            component_ = std::move(recorder);
        } else {
            auto encoder = std::make_unique<TMMMP3Encoder>();
            encoder->SetFileName(path);
            encoder->SetFileType(ftRAW);
            encoder->SetBitrate(settings.bitrate);
            encoder->SetFreeSpaceQuery(settings.freeSpace);
            encoder_ = encoder.get();
            component_ = std::move(encoder);
        }
    }
    TMMDSPComponent& component() { return *component_; }
    // What kept the writer from writing all of the rendering or from finishing the file.
    TMMWriteProblem problem() const {
        return recorder_ != nullptr ? recorder_->GetWriteProblem() : encoder_->GetWriteProblem();
    }

private:
    std::unique_ptr<TMMDSPComponent> component_;
    TMMWaveFile* recorder_ = nullptr;
    TMMMP3Encoder* encoder_ = nullptr;
};

// The source of the chain: the audio file source, which reads WAV and MPEG audio files and
// delivers PCM.
class InputSource {
public:
    explicit InputSource(const std::string& input) {
        DeliverSixteenBits(source_);
        try {
            source_.SetFileName(input);
        } catch (const EMMError& error) {
            throw RenderError("Cannot read " + input + " as a WAV or MP3 file: " + error.what());
        }
        const TWaveFormatEx* format = source_.GetWaveFormat();
        if (source_.GetFileType() == ftNone || format == nullptr || source_.GetFileLength() == 0)
            throw RenderError("The input file holds no audio: " + input);
        if (format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 ||
            format->nChannels > 2)
            throw RenderError("The input must decode to 16-bit PCM, mono or stereo: " + input);
        frames_ =
            static_cast<std::int64_t>(source_.GetFileLength()) * format->nSamplesPerSec / 1000;
    }
    TMMDSPComponent& component() { return source_; }
    const TWaveFormatEx& format() const { return *source_.GetWaveFormat(); }
    // Frames of the file, from its length in ms.
    std::int64_t frames() const { return frames_; }

private:
    TMMAudioFile source_;
    std::int64_t frames_ = 0;
};

// What one run of the chain does besides processing: the gain before the compressor, what its
// taps measure and the file it writes, if any.
struct ChainPlan {
    std::optional<double> gainDb;
    LoudnessMeasures inputMeasures = 0; // none: no tap at the input
    // Where the gain goes, behind the equalizer: none, no tap; 0, the sample peak alone.
    std::optional<LoudnessMeasures> gainPointMeasures;
    LoudnessMeasures outputMeasures = 0; // none: no tap at the output
    std::optional<OutputFormat> format;  // none: nothing is written
    std::string path;
};

// How a run of the chain ended.
struct RunOutcome {
    double seconds = 0; // of audio rendered
    // What kept the writer from writing all of it or from finishing the file.
    TMMWriteProblem problem = TMMWriteProblem::None;
    bool interrupted = false;
    // What the taps measured; nothing where the plan put no tap.
    LoudnessReading input;
    LoudnessReading gainPoint;
    std::int32_t gainPointPeak = 0; // the largest sample magnitude there
    LoudnessReading output;
};

class RenderChain {
public:
    RenderChain(const RenderSettings& settings, const ChainPlan& plan) : source_(settings.input) {
        equalizer_.SetFFTLength(EqualizerFFTLength);
        equalizer_.SetWindow(fwHanning);
        addBands(equalizer_, settings.gains);
        trigger_.SetBufferSize(TriggerBufferBytes);
        trigger_.SetInterval(0);
        if (plan.inputMeasures != 0)
            inputTap_.emplace(plan.inputMeasures);
        if (plan.gainDb)
            gain_.emplace(*plan.gainDb);
        if (plan.gainPointMeasures)
            gainPointTap_.emplace(*plan.gainPointMeasures);
        if (plan.outputMeasures != 0)
            outputTap_.emplace(plan.outputMeasures);
        if (plan.format)
            writer_.emplace(settings, *plan.format, plan.path);
        // The padder and the trimmer take the equalizer's delay out: the output has the input's
        // length and lines up with it.
        padder_.SetInput(inputTap_ ? &*inputTap_ : &source_.component());
        if (inputTap_)
            inputTap_->SetInput(&source_.component());
        trigger_.SetInput(&padder_);
        if (settings.compressor)
            loadCompressor();
        linkDownstream({&trigger_, &equalizer_, &trimmer_, optional(gain_), optional(gainPointTap_),
                        settings.compressor ? &compressor_ : nullptr, optional(outputTap_),
                        writer_ ? &writer_->component() : nullptr});
        if (settings.compressor) {
            compressor_.InitModule();
            compressor_.SetEnabled(true);
        }
        const std::int32_t blockAlign = source_.format().nBlockAlign;
        trigger_.OnBufferFilled = [this, blockAlign](TMMDSPComponent*, PWaveHdr buffer) {
            framesPulled_.fetch_add(buffer->wh.dwBytesRecorded / blockAlign,
                                    std::memory_order_relaxed);
        };
        trigger_.OnStop = [this](TMMDSPComponent*) {
            stopped_ = true;
        };
    }

    // Seconds of audio in the input.
    double inputSeconds() const {
        return static_cast<double>(source_.frames()) / source_.format().nSamplesPerSec;
    }

    // Runs the chain to the end of the input (or the first error, or an interruption) and
    // closes it, finishing the output file.
    RunOutcome run(const RenderProgress& progress, WorkerErrors& errors,
                   const std::function<bool()>& interrupted) {
        trigger_.Open();
        trigger_.Start();
        RunOutcome outcome;
        while (!stopped_ && !errors.failed() &&
               !(outcome.interrupted = interrupted && interrupted())) {
            mainThread()->processPending(PumpInterval);
            if (progress && source_.frames() > 0)
                progress(std::min(1.0, static_cast<double>(framesPulled_.load()) /
                                           static_cast<double>(source_.frames())));
        }
        trigger_.Stop();
        // A stop asked for while the worker handles a buffer completes once that has ended:
        // the chain must not close, or go, with a buffer still on its way.
        while (!stopped_)
            mainThread()->processPending(PumpInterval);
        trigger_.Close();
        errors.rethrowFirst();
        outcome.seconds = static_cast<double>(framesPulled_.load() - padder_.framesAdded()) /
                          source_.format().nSamplesPerSec;
        outcome.problem = writer_ ? writer_->problem() : TMMWriteProblem::None;
        outcome.input = inputTap_ ? inputTap_->Reading() : LoudnessReading{};
        outcome.gainPoint = gainPointTap_ ? gainPointTap_->Reading() : LoudnessReading{};
        outcome.gainPointPeak = gainPointTap_ ? gainPointTap_->SamplePeak() : 0;
        outcome.output = outputTap_ ? outputTap_->Reading() : LoudnessReading{};
        if (progress && outcome.problem == TMMWriteProblem::None && !outcome.interrupted)
            progress(1.0);
        return outcome;
    }

private:
    template <typename Stage> static TMMDSPComponent* optional(std::optional<Stage>& stage) {
        return stage ? &*stage : nullptr;
    }

    // Links the stages that are there, each to the next, in the order given.
    static void linkDownstream(std::initializer_list<TMMDSPComponent*> stages) {
        TMMDSPComponent* last = nullptr;
        for (TMMDSPComponent* stage : stages) {
            if (stage == nullptr)
                continue;
            if (last != nullptr)
                last->SetOutput(stage);
            last = stage;
        }
    }

    void loadCompressor() {
        compressor_.SetBufferSize(TriggerBufferBytes);
        if (!compressor_.LoadPlugin(CompressorLibrary))
            throw RenderError(std::string("The compressor plug-in ") + CompressorLibrary +
                              " is missing from " + programFolder() +
                              " (render without it with --no-compressor)");
        compressor_.OpenPlugin();
        compressor_.SelectModule(0);
    }

    InputSource source_;
    std::optional<LoudnessTap> inputTap_;
    TMMTrigger trigger_;
    TMMEqualizer equalizer_;
    StreamEndPadder padder_{static_cast<std::uint32_t>(equalizer_.GetLatencyFrames())};
    StreamStartTrimmer trimmer_{static_cast<std::uint32_t>(equalizer_.GetLatencyFrames())};
    std::optional<GainStage> gain_;
    std::optional<LoudnessTap> gainPointTap_;
    TMMDSPPlugin compressor_;
    std::optional<LoudnessTap> outputTap_;
    std::optional<OutputWriter> writer_;
    std::atomic<std::int64_t> framesPulled_ = 0;
    bool stopped_ = false;
};

// Runs the chain once for each pass a render takes, and reports their progress as one: the
// measuring runs of loudness normalisation and the run that writes.
class Passes {
public:
    Passes(const RenderSettings& settings, const RenderProgress& progress, WorkerErrors& errors)
        : settings_(settings), progress_(progress), errors_(errors),
          expected_(!settings.loudnessTarget ? 1
                    : settings.compressor    ? ExpectedWithCompressor
                                             : 2) {}

    // Runs one pass. Throws RenderInterrupted (naming what became of the output, `leftAsItWas`)
    // when it was interrupted.
    RunOutcome run(const ChainPlan& plan, const std::string& leftAsItWas) {
        RenderChain chain(settings_, plan);
        if (done_ == 0 && settings_.inputOpened)
            settings_.inputOpened(chain.inputSeconds());
        const RunOutcome outcome =
            chain.run([this](double fraction) { show(fraction); }, errors_, settings_.interrupted);
        if (outcome.interrupted)
            throw RenderInterrupted("The render was interrupted: " + leftAsItWas);
        ++done_;
        return outcome;
    }

private:
    // Measuring runs with the compressor that a render usually takes, plus the one that writes.
    static constexpr int ExpectedWithCompressor = 4;

    void show(double fraction) {
        if (!progress_)
            return;
        const int expected = std::max(expected_, done_ + 1);
        shown_ = std::max(shown_, (done_ + fraction) / expected);
        progress_(shown_);
    }

    const RenderSettings& settings_;
    const RenderProgress& progress_;
    WorkerErrors& errors_;
    const int expected_;
    int done_ = 0;
    double shown_ = 0;
};

double decibelsFullScale(std::int32_t samplePeak) {
    return samplePeak > 0 ? 20 * std::log10(samplePeak / 32767.0) : -HUGE_VAL;
}

// Measures the processed programme and finds the gain that brings it to the target; the
// normalisation's outputLufs is left for the run that writes.
LoudnessNormalisation findGain(const RenderSettings& settings, Passes& passes,
                               const std::string& leftAsItWas) {
    ChainPlan measuring;
    measuring.gainPointMeasures =
        settings.compressor ? LoudnessMeasures{0} : LoudnessMeasures{TruePeak};
    measuring.outputMeasures = IntegratedLoudness;
    const RunOutcome first = passes.run(measuring, leftAsItWas);
    // With the compressor the samples it takes must not clip: they are 16-bit. Without it the
    // gain's place is the output, and its true peak stays under the ceiling.
    const double headroom = settings.compressor
                                ? -decibelsFullScale(first.gainPointPeak)
                                : NormalisationCeilingDbtp - first.gainPoint.truePeak;
    GainSearch search(*settings.loudnessTarget, first.output.integrated, headroom,
                      !settings.compressor);
    measuring.gainPointMeasures.reset();
    while (const std::optional<double> gain = search.NextGain()) {
        measuring.gainDb = *gain;
        search.Measured(passes.run(measuring, leftAsItWas).output.integrated);
    }
    return LoudnessNormalisation{*settings.loudnessTarget, search.Gain(), search.HeldBack()};
}

// Puts a finished rendering in the output's place, or says why it is not there. What a writer
// finished early (a full volume, a size limit) is a playable file of part of the rendering: it
// becomes the output, unless it would take the place of an existing one.
void deliver(const RunOutcome& outcome, TemporaryOutput& output) {
    const auto deliverOrRaise = [&output] {
        if (!output.Deliver())
            throw RenderError("Cannot put the rendered file in the place of " +
                              output.Destination());
    };
    if (outcome.problem == TMMWriteProblem::None) {
        deliverOrRaise();
        return;
    }
    const std::string what = WriteProblemText(outcome.problem);
    if (outcome.problem != TMMWriteProblem::FinishFailed && !output.DestinationExists()) {
        deliverOrRaise();
        throw RenderError(
            what + ": the output file was finished early and holds only part of the rendering");
    }
    throw RenderError(what + ": " + output.LeftAsItWas());
}

// Normalises (when asked) and renders into `output`; the outcome of the run that writes, and
// the result so far.
RunOutcome renderInto(const RenderSettings& settings, OutputFormat format,
                      const TemporaryOutput& output, Passes& passes, RenderResult& result) {
    ChainPlan writing;
    writing.format = format;
    writing.path = output.Path();
    if (settings.measureLoudness) {
        writing.inputMeasures = ProgrammeLoudness;
        writing.outputMeasures = ProgrammeLoudness;
    }
    if (settings.loudnessTarget) {
        result.normalisation = findGain(settings, passes, output.LeftAsItWas());
        writing.gainDb = result.normalisation->gainDb;
        writing.outputMeasures |= IntegratedLoudness;
    }
    const RunOutcome outcome = passes.run(writing, output.LeftAsItWas());
    if (settings.measureLoudness) {
        result.inputLoudness = outcome.input;
        result.outputLoudness = outcome.output;
    }
    if (result.normalisation)
        result.normalisation->outputLufs = outcome.output.integrated;
    result.seconds = outcome.seconds;
    return outcome;
}

} // namespace

RenderResult RenderFile(const RenderSettings& settings, const RenderProgress& progress) {
    const OutputFormat format = outputFormatOf(settings.output);
    checkInputReadable(settings.input);
    checkOutputWritable(settings.input, settings.output);

    std::optional<MainThreadLoop> loop;
    if (mainThread() == nullptr) {
        loop.emplace();
        installMainThread(&*loop);
    }
    struct Uninstall {
        bool own;
        ~Uninstall() {
            if (own)
                installMainThread(nullptr);
        }
    } uninstall{loop.has_value()};

    WorkerErrors errors;
    const std::unique_ptr<TemporaryOutput> output = [&settings] {
        try {
            return std::make_unique<TemporaryOutput>(settings.output);
        } catch (const std::runtime_error& error) {
            throw RenderError(error.what());
        }
    }();
    Passes passes(settings, progress, errors);
    RenderResult result;
    RunOutcome outcome;
    try {
        outcome = renderInto(settings, format, *output, passes, result);
    } catch (const RenderInterrupted&) {
        throw;
    } catch (const RenderError& error) {
        throw RenderError(error.what() + std::string(": ") + output->LeftAsItWas());
    } catch (const std::exception& error) {
        throw RenderError(std::string("Rendering failed: ") + error.what() + ": " +
                          output->LeftAsItWas());
    }
    deliver(outcome, *output);
    return result;
}

} // namespace vantrel
