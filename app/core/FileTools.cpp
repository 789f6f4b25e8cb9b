/*
 * Drives three jobs on one shared OnAirChain: playing a file, recording the live chain, and
 * rendering a file through the chain into a new file. Recording and rendering write to a temporary
 * file that is moved into the destination's place, kept, or left as it was, and a FileToolReport
 * explains any outcome other than a plain success. Recorder and trigger callbacks arrive on other
 * threads; they only count bytes or post work to the main thread through later. A render is
 * refused while a recording runs.
 */
#include "FileTools.h"

#include "MMRiff.h"
#include "MainThread.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// How long each pump of the main thread's queue lasts while StopRender waits for the trigger's
// stop.
constexpr auto StopPumpInterval = std::chrono::milliseconds(10);

std::string bareName(const std::string& path) {
    return fs::path(path).filename().string();
}

} // namespace

DialogFolders ReadDialogFolders(const ProfileFile& equalizerData) {
    return {equalizerData.ReadString("OpenDlg", "InitialDir", DefaultDialogFolder),
            equalizerData.ReadString("SaveDlg", "InitialDir", DefaultDialogFolder)};
}

void WriteDialogFolders(ProfileFile& equalizerData, const DialogFolders& folders) {
    equalizerData.WriteString("OpenDlg", "InitialDir", folders.open);
    equalizerData.WriteString("SaveDlg", "InitialDir", folders.save);
}

std::string RenderTargetName(const std::string& source, RenderFormat format) {
    // The last four characters are dropped as the extension, whatever they are: "song.wav" becomes
    // "song_EQ.Wav", and a name of four characters or fewer gives just "_EQ.Wav".
    const std::size_t kept = source.size() > 4 ? source.size() - 4 : 0;
    return source.substr(0, kept) + "_EQ." + (format == RenderFormat::Mp3 ? "Mp3" : "Wav");
}

// The four chain callbacks capture this, and the destructor clears them again.
FileTools::FileTools(OnAirChain& chain) : chain_(chain), self_(std::make_shared<FileTools*>(this)) {
    // Bytes are counted only while the recorder has a file open, and atomically because this runs
    // on the writing thread.
    chain_.rec_file.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr buffer) {
        // On the thread that writes the recording, which also closes the recorder on a fault.
        if (chain_.rec_file.IsFileOpen())
            recordedBytes_.fetch_add(buffer->wh.dwBytesRecorded, std::memory_order_relaxed);
    };
    chain_.rec_file.OnClose = [this](TMMDSPComponent*) {
        later([this] { recorderClosed(); });
    };
    chain_.Trigger.OnBufferFilled = [this](TMMDSPComponent*, PWaveHdr buffer) {
        watchRenderedBuffer(*buffer);
    };
    chain_.Trigger.OnStop = [this](TMMDSPComponent*) {
        renderStopped();
    };
}

FileTools::~FileTools() {
    chain_.rec_file.OnBufferReady = nullptr;
    chain_.rec_file.OnClose = nullptr;
    chain_.Trigger.OnBufferFilled = nullptr;
    chain_.Trigger.OnStop = nullptr;
}

void FileTools::later(std::function<void()> call) {
    // Holds only a weak copy of self_, so work still queued after this object is destroyed finds
    // it expired and is skipped.
    mainThread()->post([self = std::weak_ptr<FileTools*>(self_), call = std::move(call)] {
        if (!self.expired())
            call();
    });
}

// --- Loading --------------------------------------------------------------------------------

LoadedFileInfo FileTools::Load(const std::string& path) {
    chain_.MMWaveIn1.Close();
    chain_.WavFilePlay.SetFileName(path);
    // The player recognises no file type; the message tells a missing file apart from one with no
    // audio.
    if (!HasFile())
        throw EMMAudioError(fileExists(path) ? "it holds no audio" : "the file does not exist");
    return DescribeLoadedFile(chain_.WavFilePlay, path);
}

bool FileTools::HasFile() const {
    return chain_.WavFilePlay.GetFileType() != ftNone;
}

// --- Playback -------------------------------------------------------------------------------

void FileTools::Play() {
    chain_.DSPPlugin.SetBufferSize(2048);
    chain_.DSPPlugin.RestartModule();
    chain_.AssembleFilePlaybackChain();
    chain_.MMWaveOut1.SetLooping(false);
    // looping_ and paused_ are this object's own record, which TogglePause and KeepLoopInRange
    // rely on.
    looping_ = false;
    paused_ = false;
    chain_.MMWaveOut1.Start();
}

void FileTools::LoopPlay(std::int32_t startMs) {
    chain_.AssembleFilePlaybackChain();
    chain_.MMWaveOut1.SetLooping(true);
    chain_.WavFilePlay.SetPosition(startMs);
    looping_ = true;
    paused_ = false;
    chain_.MMWaveOut1.Start();
}

bool FileTools::IsPlaying() const {
    return chain_.Shape() == ChainShape::FilePlayback && chain_.MMWaveOut1.IsDeviceStarted();
}

bool FileTools::TogglePause() {
    // With no started device nothing changes and the current state is returned.
    if (!chain_.MMWaveOut1.IsDeviceStarted())
        return paused_;
    if (paused_)
        chain_.MMWaveOut1.Restart();
    else
        chain_.MMWaveOut1.Pause();
    paused_ = !paused_;
    return paused_;
}

bool FileTools::KeepLoopInRange(std::int32_t startMs, std::int32_t endMs) {
    // Polled while looping: once the position passes endMs the player pauses, jumps to startMs and
    // restarts. For example, start 1000, end 5000 and position 5020 go back to 1000 and return
    // true.
    if (!looping_ || paused_ || PositionMs() <= endMs)
        return false;
    chain_.MMWaveOut1.Pause();
    chain_.WavFilePlay.SetPosition(startMs);
    chain_.MMWaveOut1.Restart();
    return true;
}

FileToolReport FileTools::Stop() {
    chain_.MMWaveIn1.Close();
    FileToolReport report;
    // A live recording is finished first, so its report, made with byStop true, is what Stop
    // returns.
    if (recording_)
        report = finishRecording(true);
    recordOutput_.reset();
    chain_.MMWaveOut1.Close();
    chain_.WavFilePlay.SetPosition(0);
    chain_.MMWaveOut1.SetLooping(false);
    chain_.WavFilePlay.SetEnabled(false);
    paused_ = false;
    looping_ = false;
    return report;
}

void FileTools::Seek(std::int64_t ms) {
    // Negative times clamp to 0, and anything beyond the 32-bit range clamps to its maximum.
    chain_.WavFilePlay.SetPosition(static_cast<std::int32_t>(
        std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max())));
}

void FileTools::Skip(bool forward) {
    // Each skip moves a tenth of the file's length; for example, a 200000 ms file moves by 20000
    // ms, and Seek keeps the result from going below 0.
    const std::int64_t step = FileLengthMs() / 10;
    Seek(PositionMs() + (forward ? step : -step));
}

// --- Recording ------------------------------------------------------------------------------

void FileTools::ChooseRecordFile(const std::string& destination) {
    // The recorder lets go of any earlier temporary file before that output is dropped; the new
    // recording goes to a temporary path, not to the destination.
    chain_.rec_file.GetWave().SetFileName("");
    recordOutput_.reset();
    chain_.AssembleDuplexChain();
    recordOutput_ = std::make_unique<TemporaryOutput>(destination);
    chain_.rec_file.GetWave().SetFileName(recordOutput_->Path());
}

const std::string& FileTools::RecordDestination() const {
    static const std::string none;
    return recordOutput_ != nullptr ? recordOutput_->Destination() : none;
}

void FileTools::StartRecording() {
    chain_.AssembleDuplexChain();
    // The second ring buffer feeds the recorder; if the input fails to start, the buffer is
    // disabled again, the error is passed on and recording_ stays false.
    chain_.MMRingBuffer2.SetOutput(&chain_.rec_file);
    chain_.MMRingBuffer2.SetEnabled(true);
    recordedBytes_ = 0;
    try {
        chain_.MMWaveIn1.Start();
    } catch (...) {
        chain_.MMRingBuffer2.SetEnabled(false);
        throw;
    }
    recording_ = true;
}

std::int64_t FileTools::RecordedMs() const {
    const TWaveFormatEx* format = chain_.rec_file.GetWaveFormat();
    return format != nullptr ? BytesToMs(*format, recordedBytes_.load()) : 0;
}

void FileTools::recorderClosed() {
    // A close with no recording running, for example after Stop has already finished it, is
    // ignored.
    if (!recording_)
        return;
    const FileToolReport report = finishRecording(false);
    if (OnRecordingEnded)
        OnRecordingEnded(report);
}

// The recorder has closed and finished its file: it takes the destination's place. A file that
// cannot be finished or put in place is kept under its temporary name: a live recording cannot
// be made again.
FileToolReport FileTools::finishRecording(bool byStop) {
    recording_ = false;
    // The write queue drops what still comes; the live chain may go on running.
    chain_.MMRingBuffer2.SetEnabled(false);
    // Moved into a local, so the temporary output is released when this returns, whichever path is
    // taken.
    const std::unique_ptr<TemporaryOutput> output = std::move(recordOutput_);
    const std::string length = timeToText(RecordedMs());
    const TMMWriteProblem problem = chain_.rec_file.GetWriteProblem();
    chain_.rec_file.GetWave().SetFileName("");
    if (output == nullptr || !fileExists(output->Path()))
        return {};
    const std::string& destination = output->Destination();
    // The checks run in this order: a file that could not be finished is kept, a failed move is
    // kept, a problem after delivery reports an early finish, and a close not caused by Stop
    // reports that the chain stopped.
    if (problem == TMMWriteProblem::FinishFailed) {
        output->Keep();
        return {WriteProblemText(problem) + ": the recording was kept as " + output->Path(), true};
    }
    if (!output->Deliver()) {
        output->Keep();
        return {"Cannot put the recording in the place of " + destination + ": it was kept as " +
                    output->Path(),
                true};
    }
    if (problem != TMMWriteProblem::None)
        return {WriteProblemText(problem) + ": the recording was finished early. " + destination +
                    " holds " + length + ".",
                true};
    if (!byStop)
        return {"The recording ended because the chain stopped: " + destination + " holds " +
                    length + ".",
                false};
    return {};
}

// --- Rendering ------------------------------------------------------------------------------

const std::string& FileTools::RenderDestination() const {
    static const std::string none;
    return renderOutput_ != nullptr ? renderOutput_->Destination() : none;
}

void FileTools::StartRender(const std::string& destination, RenderFormat format) {
    // A WAV render writes through the same recorder.
    if (recording_)
        throw EMMError("Please stop the recording before rendering.");
    recordOutput_.reset(); // the recorder may be the render's writer
    renderOutput_ = std::make_unique<TemporaryOutput>(destination);
    renderFormat_ = format;
    chain_.AssembleRenderChain(renderWriter(format, renderOutput_->Path()));
    // Counters and flags are reset before the start, because the trigger's first buffer already
    // arrives inside Start.
    renderBytes_ = 0;
    stopAsked_ = false;
    triggerStopped_ = false;
    rendering_ = true;
    startTrigger();
}

TMMDSPComponent& FileTools::renderWriter(RenderFormat format, const std::string& path) {
    if (format == RenderFormat::Mp3) {
        chain_.mp3Encoder.SetFileName(path);
        return chain_.mp3Encoder;
    }
    chain_.rec_file.GetWave().SetFileName(path);
    return chain_.rec_file;
}

TMMWriteProblem FileTools::renderWriterProblem() const {
    return renderFormat_ == RenderFormat::Mp3 ? chain_.mp3Encoder.GetWriteProblem()
                                              : chain_.rec_file.GetWriteProblem();
}

// A start that fails leaves nothing behind; a source that gives nothing is told as such.
void FileTools::startTrigger() {
    // On a failed start, the partial output's state is described, the render is finished as
    // Discard, and an EMMError carries both parts.
    const auto abandon = [this](const std::string& why) {
        const std::string left = renderOutput_->LeftAsItWas();
        finishRender(RenderStop::Discard);
        throw EMMError(why + ": " + left + ".");
    };
    try {
        chain_.Trigger.Start();
    } catch (const EMMTriggerError&) {
        abandon("Nothing was rendered: " + bareName(FileName()) + " gave no audio");
    } catch (const std::exception& error) {
        abandon(std::string("The render could not start: ") + error.what());
    }
}

// On the trigger's worker (the first buffer in Start, on the main thread). A writer that has
// closed itself takes no more: the render ends there.
void FileTools::watchRenderedBuffer(const TMMBufferHeader& buffer) {
    renderBytes_.fetch_add(buffer.wh.dwBytesRecorded, std::memory_order_relaxed);
    // The writer's first problem stops the trigger, which ends the render through renderStopped.
    if (renderWriterProblem() != TMMWriteProblem::None)
        chain_.Trigger.Stop();
}

// The trigger's OnStop: a render that ended by itself is finished once the stop has completed.
void FileTools::renderStopped() {
    triggerStopped_ = true;
    // A stop asked for by StopRender is finished there; only a stop on the trigger's own is
    // posted, and a render that has already finished is skipped.
    if (stopAsked_)
        return;
    later([this] {
        if (!rendering_)
            return;
        const FileToolReport report = finishRender(RenderStop::Keep);
        if (OnRenderEnded)
            OnRenderEnded(report);
    });
}

FileToolReport FileTools::StopRender(RenderStop how) {
    if (!rendering_)
        return {};
    // early means the trigger had not stopped on its own; in that case the stop is asked for, and
    // the queue is pumped until OnStop sets triggerStopped_.
    const bool early = !triggerStopped_;
    if (early && chain_.Trigger.IsStarted()) {
        stopAsked_ = true;
        chain_.Trigger.Stop();
        // A buffer on its way is handled first; the stop then completes on the main thread.
        while (!triggerStopped_)
            mainThread()->processPending(StopPumpInterval);
    }
    const std::string destination = RenderDestination();
    const std::int64_t positionMs = PositionMs();
    FileToolReport report = finishRender(how);
    // A user's Keep stop with no other message reports the position reached and the file's length.
    if (how == RenderStop::Keep && early && report.text.empty())
        report.text = "Rendering stopped at " + timeToText(positionMs) + " of " +
                      timeToText(FileLengthMs()) + ": " + destination +
                      " holds what was rendered so far.";
    return report;
}

int FileTools::RenderPercent() const {
    const std::int64_t length = FileLengthMs();
    // An integer percentage clamped to 0 to 100; for example, 45000 of 180000 ms gives 25, and a
    // length of 0 gives 0.
    return length > 0
               ? static_cast<int>(std::clamp<std::int64_t>(PositionMs() * 100 / length, 0, 100))
               : 0;
}

// Closing the trigger finishes the writer's file; the render's output then takes the
// destination's place or is thrown away. A file that cannot be finished is reported like any
// other end of the render, so that the window is never left locked.
FileToolReport FileTools::finishRender(RenderStop how) {
    rendering_ = false;
    std::string closeError;
    try {
        // A failing close is caught rather than thrown, so the report and the clean-up below
        // always happen.
        chain_.Trigger.Close();
    } catch (const std::exception& error) {
        closeError = error.what();
    }
    chain_.MMConnector3.SetOutput(nullptr);
    const TWaveFormatEx* format = chain_.WavFilePlay.GetWaveFormat();
    // Frames are the bytes seen divided by the block size, less the frames the padder added; for
    // example, 441000 bytes with a block of 4 and 1000 padded frames give 109250.
    const std::int64_t frames =
        format != nullptr && format->nBlockAlign > 0
            ? renderBytes_.load() / format->nBlockAlign - chain_.RenderPadder.framesAdded()
            : 0;
    FileToolReport report = renderReport(how, frames, closeError);
    chain_.mp3Encoder.SetFileName("");
    chain_.rec_file.GetWave().SetFileName("");
    renderOutput_.reset();
    return report;
}

FileToolReport FileTools::renderReport(RenderStop how, std::int64_t frames,
                                       const std::string& closeError) {
    TemporaryOutput& output = *renderOutput_;
    if (how == RenderStop::Discard)
        return {};
    // Zero frames or fewer once the padding is taken off means the source gave no audio.
    if (frames <= 0)
        return {"Nothing was rendered: " + bareName(FileName()) +
                    " gave no audio: " + output.LeftAsItWas() + ".",
                true};
    const TMMWriteProblem problem = renderWriterProblem();
    // The close error's text is used only when the writer reports no problem of its own.
    const std::string what = problem == TMMWriteProblem::None && !closeError.empty()
                                 ? closeError
                                 : WriteProblemText(problem);
    // A file cut short or left unfinished by its writer replaces nothing the user had.
    if (problem == TMMWriteProblem::FinishFailed || !closeError.empty() ||
        (problem != TMMWriteProblem::None && output.DestinationExists()))
        return {what + ": " + output.LeftAsItWas() + ".", true};
    if (!output.Deliver()) {
        output.Keep();
        return {"Cannot put the rendered file in the place of " + output.Destination() +
                    ": it was kept as " + output.Path() + ".",
                true};
    }
    if (problem != TMMWriteProblem::None)
        return {what + ": " + output.Destination() +
                    " was finished early and holds only part of the rendering.",
                true};
    return {};
}

} // namespace vantrel
