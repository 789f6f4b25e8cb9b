// The file window's work on the main window's chain. It loads a WAV or MPEG audio file into the
// file source and tells what the file holds; plays it through the compressor and the equalizer
// to the output device, with pause, seeking, loop play, volume, panning and a fade-out; records
// the processed live output through the write queue into a WAV file; and renders a file through
// the equalizer and the compressor into a new WAV or MP3 file, driven by the trigger faster than
// real time and without a sound card. Recordings and renders are written beside their
// destination and take its place in one rename once finished, so that nothing ever leaves half a
// file under the destination's name.
//
// Main thread only. What ends by itself (a render at the file's end, a recording cut short by a
// full volume or by the main window's stop) is reported through the events, on the main thread.
#pragma once

#include "LoadedFile.h"
#include "OnAirChain.h"
#include "ProfileFile.h"
#include "TemporaryOutput.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantrel {

enum class RenderFormat { Mp3, Wave };

// How a recording or a render ended, in a sentence for the user; empty when all went as asked.
struct FileToolReport {
    std::string text;
    bool error = false;
};

// How a running render is to end: its file finished with what was rendered so far and put in
// place, or thrown away (the destination left as it was).
enum class RenderStop { Keep, Discard };

// The folders the file window's open and save dialogs start in, kept in "Equalizer.dat".
inline constexpr const char* DefaultDialogFolder = "c:\\";
struct DialogFolders {
    std::string open = DefaultDialogFolder;
    std::string save = DefaultDialogFolder;
};
DialogFolders ReadDialogFolders(const ProfileFile& equalizerData);
// Raises EMMError "Unable to write to <path>" when the file cannot be written.
void WriteDialogFolders(ProfileFile& equalizerData, const DialogFolders& folders);

// Where a render of `source` goes: `source` without its last four characters, then "_EQ." and
// "Mp3" or "Wav" (song.mp3 gives song_EQ.Mp3 beside it; abcd.flac gives abcd._EQ.Mp3).
std::string RenderTargetName(const std::string& source, RenderFormat format);

class FileTools {
public:
    // `chain` must outlive the tools.
    explicit FileTools(OnAirChain& chain);
    // Lets go of the chain's events; a render or a recording must have ended.
    ~FileTools();
    FileTools(const FileTools&) = delete;
    FileTools& operator=(const FileTools&) = delete;

    // --- Loading ----------------------------------------------------------------------------
    // Closes the input device and loads `path` into the file source. Raises the file source's
    // error for a file it cannot play, and EMMAudioError for a missing or empty one.
    LoadedFileInfo Load(const std::string& path);
    bool HasFile() const;
    const std::string& FileName() const { return chain_.WavFilePlay.GetFileName(); }
    // ms; 0 without a file.
    std::int32_t FileLengthMs() const { return chain_.WavFilePlay.GetFileLength(); }

    // --- Playback ---------------------------------------------------------------------------
    // Links the file playback chain and starts the output device, which pulls from the file.
    void Play();
    // Plays from `startMs` and keeps going round: see KeepLoopInRange.
    void LoopPlay(std::int32_t startMs);
    // Pauses or, when paused, goes on; only while the output device runs. True when paused.
    bool TogglePause();
    // The output device plays the file (paused or not).
    bool IsPlaying() const;
    bool IsPaused() const { return paused_; }
    bool IsLooping() const { return looping_; }
    // While loop play runs and not paused: once the file position has passed `endMs`, playing
    // goes on from `startMs`. True when it jumped.
    bool KeepLoopInRange(std::int32_t startMs, std::int32_t endMs);
    // The output device has stopped (the file played to its end, or the chain was closed).
    void OutputStopped() { paused_ = false; }
    // Ends playback and a recording (whose file is put in place: the report says how that
    // went), closes both devices and goes back to the file's start.
    FileToolReport Stop();

    // ms, 64-bit so that hours of audio never overflow.
    std::int64_t PositionMs() const { return chain_.WavFilePlay.GetPosition(); }
    void Seek(std::int64_t ms);
    // A tenth of the file forward (or back), clamped to the file.
    void Skip(bool forward);
    // 0 ... 32768, 16384 unity.
    void SetVolume(std::int32_t volume) { chain_.WavFilePlay.SetVolume(volume); }
    // -32768 (left) ... 32768 (right).
    void SetPanning(std::int32_t panning) { chain_.WavFilePlay.SetPanning(panning); }
    // While playing: fades to silence over `ms` and ends there.
    void FadeOut(std::int32_t ms) { chain_.WavFilePlay.FadeOut(ms); }

    // --- Recording the live output ----------------------------------------------------------
    // Makes `destination` the recording's target (an existing file is replaced only once the
    // recording is finished) and links the live chain, both devices closed.
    void ChooseRecordFile(const std::string& destination);
    bool HasRecordFile() const { return recordOutput_ != nullptr; }
    const std::string& RecordDestination() const;
    // Goes on air with the write queue behind the file meters, which writes every processed
    // buffer into the recording. Raises the devices' errors (and records nothing then).
    void StartRecording();
    bool IsRecording() const { return recording_; }
    // Length of what has been recorded, ms.
    std::int64_t RecordedMs() const;

    // --- Rendering --------------------------------------------------------------------------
    // Renders the loaded file into `destination` (replaced once the render is finished).
    // Raises when the render cannot start; its text says why.
    void StartRender(const std::string& destination, RenderFormat format);
    bool IsRendering() const { return rendering_; }
    const std::string& RenderDestination() const;
    // Share of the file rendered, percent: the file position against its length (0 for a file
    // of length 0).
    int RenderPercent() const;
    // Stops a running render as asked and reports how it ended; waits for the trigger's worker
    // to finish the buffer it holds.
    FileToolReport StopRender(RenderStop how);

    // --- Events (main thread) ---------------------------------------------------------------
    // A render ended by itself: at the file's end, or cut short by its writer.
    std::function<void(const FileToolReport&)> OnRenderEnded;
    // A recording ended by itself: its writer closed (a full volume, the 4 GiB limit of WAVE
    // files) or the chain was stopped elsewhere. Its file is in place.
    std::function<void(const FileToolReport&)> OnRecordingEnded;

private:
    TMMDSPComponent& renderWriter(RenderFormat format, const std::string& path);
    TMMWriteProblem renderWriterProblem() const;
    void startTrigger();
    void watchRenderedBuffer(const TMMBufferHeader& buffer);
    void renderStopped();
    FileToolReport finishRender(RenderStop how);
    FileToolReport renderReport(RenderStop how, std::int64_t frames, const std::string& closeError);
    void recorderClosed();
    FileToolReport finishRecording(bool byStop);
    // Runs `call` on the main thread later, unless the tools are gone by then.
    void later(std::function<void()> call);

    OnAirChain& chain_;
    std::shared_ptr<FileTools*> self_; // what posted calls find the tools through
    bool paused_ = false;
    bool looping_ = false;

    std::unique_ptr<TemporaryOutput> recordOutput_;
    bool recording_ = false;
    std::atomic<std::int64_t> recordedBytes_{0}; // counted on the write queue's worker

    std::unique_ptr<TemporaryOutput> renderOutput_;
    RenderFormat renderFormat_ = RenderFormat::Wave;
    bool rendering_ = false;
    bool stopAsked_ = false;                   // StopRender has stopped the trigger
    bool triggerStopped_ = false;              // the trigger's OnStop has come
    std::atomic<std::int64_t> renderBytes_{0}; // pulled by the trigger, silence padding included
};

} // namespace vantrel
