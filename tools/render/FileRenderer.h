// Renders an audio file through the 31-band equalizer and, optionally, the compressor/limiter
// plug-in into a new WAV or MP3 file: the file window's rendering without its windows. The
// trigger pulls the source and pushes each buffer through the chain on its worker thread while
// the calling thread pumps the main-thread loop.
//
// One render at a time in a process: the engine's main-thread seam and its exception handler
// are the process's, and the compressor plug-in keeps one state per loaded library (its
// interface has no instance handle), so a second chain would take over the first one's
// compressor. Renders in parallel run in processes of their own (BatchRenderer.h).
#pragma once

#include "DiskSpace.h"
#include "EQPresets.h"
#include "LoudnessMeter.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantrel {

// A render that could not start or finish; the text says why, for the user.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A render stopped because RenderSettings::interrupted asked for it.
class RenderInterrupted : public RenderError {
public:
    using RenderError::RenderError;
};

struct RenderSettings {
    std::string input;  // a WAV or MP3 file
    std::string output; // ".wav" or ".mp3" (any letter case) chooses the format
    EQPreset gains{};   // dB per band, band 1 first
    bool compressor = true;
    std::int32_t bitrate = 320; // kbit/s of MP3 output
    // How the writers measure free space before each write (tests substitute a full volume).
    FreeSpaceQuery freeSpace = DiskFreeSpace;
    // Asked on the calling thread while the chain runs; true stops the render (a signal, say).
    std::function<bool()> interrupted;
    // The integrated loudness the output is to have, LUFS (-16 for streaming, -23 for EBU R128);
    // none leaves the level as the chain makes it. See RenderFile.
    std::optional<double> loudnessTarget;
    // Measure integrated loudness, loudness range and true peak of the input and the output.
    bool measureLoudness = false;
    // Called on the calling thread once the input is open, with its length in seconds of audio.
    std::function<void(double seconds)> inputOpened;
};

// The true peak loudness normalisation keeps the output under without the compressor/limiter,
// dBTP: what EBU R128 and the streaming services ask for.
inline constexpr double NormalisationCeilingDbtp = -1.0;

// What loudness normalisation did.
struct LoudnessNormalisation {
    double targetLufs = 0; // asked for
    double gainDb = 0;     // put before the compressor/limiter
    // The gain was held back short of the target: more would have clipped the samples before
    // the limiter (or, without it, taken the true peak over NormalisationCeilingDbtp).
    bool heldBack = false;
    double outputLufs = -HUGE_VAL; // integrated loudness reached; -HUGE_VAL for silence
};

struct RenderResult {
    double seconds = 0; // of audio rendered
    // With RenderSettings::measureLoudness: the input as read, the output as written (before
    // MP3 encoding).
    std::optional<LoudnessReading> inputLoudness;
    std::optional<LoudnessReading> outputLoudness;
    // With RenderSettings::loudnessTarget.
    std::optional<LoudnessNormalisation> normalisation;
};

// Called on the calling thread with the share of the input rendered so far, 0 ... 1.
using RenderProgress = std::function<void(double fraction)>;

// Renders `settings.input` into `settings.output`, which is replaced when it exists. Never
// writes to the input. The render goes into a temporary file beside the output, which takes the
// output's place once it is finished, so that a render that fails or is interrupted leaves an
// existing output as it was and nothing half-written under its name. Runs on the main thread;
// installs the built-in main-thread loop when none is installed. Throws RenderError (and
// RenderInterrupted); when the volume fills up or a size limit is reached, a new output holds a
// finished file with what was rendered until then and the error says which it was.
//
// With a loudness target the chain first runs without writing and measures its output: a gain
// goes between the equalizer and the compressor/limiter, so that the limiter catches the peaks
// it raises, and GainSearch finds the one that reaches the target (one measuring run
// without the compressor, a few with it), before the run that writes. Silence keeps its level.
RenderResult RenderFile(const RenderSettings& settings, const RenderProgress& progress = {});

} // namespace vantrel
