// The main window's processing chain: one instance of every stream component it links, with the
// settings they start with, the ways of linking them (the duplex chain that goes on air, the
// fallback chain that only feeds the meters, and for the file window the file playback chain and
// the render chain), going on air and off, the equalizer and compressor switches and the
// compressor plug-in's start and restart.
//
// Main thread only. Every assembly closes both devices first, so nothing is re-linked while a
// stream runs.
#pragma once

#include "DelayCompensation.h"
#include "DuplexBuffering.h"
#include "LoudnessConnector.h"
#include "MMAudio.h"
#include "MMConect.h"
#include "MMEQ.h"
#include "MMLame.h"
#include "MMLevel.h"
#include "MMPeak.h"
#include "MMPlugIn.h"
#include "MMRingBf.h"
#include "MMTrigg.h"
#include "MMWavIn.h"
#include "MMWavOut.h"
#include "MMWave.h"

#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// The compressor/limiter plug-in library, beside the program.
inline constexpr const char* CompressorLibrary = "dsp_enh.so";

enum class ChainShape { Designed, Duplex, Fallback, FilePlayback, Render };

// How the live chain buffers. Safe: the design's deep buffers, about half a second from input to
// output. Low: small buffers on time-critical threads and the equalizer's short delay, for less
// than the 20 ms at which a presenter hears their own voice as an echo; the devices then hand
// their buffers over on their own threads (thread callbacks), whatever callback modes were chosen.
enum class LatencyMode { Safe, Low };

struct CallBackModes {
    TMMCBMode input;
    TMMCBMode output;
};

// The warning shown when input and output use the same driver (the same product name, compared
// exactly), or nothing when they differ.
std::optional<std::string> FeedbackWarning(const std::string& inputName,
                                           const std::string& outputName);

class OnAirChain {
public:
    OnAirChain();
    // Closes the trigger, the input device, then the output device.
    ~OnAirChain();
    OnAirChain(const OnAirChain&) = delete;
    OnAirChain& operator=(const OnAirChain&) = delete;

    // Links the duplex chain: input -> duplex queue -> input meters -> equalizer -> compressor
    // -> output device -> output meters -> spectrum detector -> connector -> write queue.
    void AssembleDuplexChain();
    // Links the fallback chain: input -> queue -> input meters -> compressor -> output meters;
    // no equalizer, no output device, no sound.
    void AssembleFallbackChain();
    // Links the file playback chain: file source -> input meters -> compressor -> equalizer ->
    // output device -> output meters -> spectrum detector -> file meters. The chain ends there:
    // playing a file needs no writer. The file source is enabled.
    void AssembleFilePlaybackChain();
    // Links the render chain, which the trigger drives without a sound card: file source (from
    // its start) -> trigger -> input meters -> equalizer -> compressor -> output meters ->
    // spectrum detector -> file meters -> `writer` (the recorder or the MP3 encoder). The
    // equalizer's delay is taken out, so that the written stream has the file's length and
    // lines up with it.
    void AssembleRenderChain(TMMDSPComponent& writer);

    // Goes on air: the duplex chain, started from the input device. When that fails, the
    // fallback chain is started instead and the failure's text is returned; an error of that
    // second start reaches the caller.
    std::optional<std::string> Play();
    // Closes the output device, then the input device.
    void Stop();
    // Closes the input device, then the output device (before the chain is re-linked).
    void CloseDevices();

    // Closes the devices (as every re-link does) and gives the chain the buffering and the
    // equalizer's delay of `mode`; the caller starts the chain again.
    void SetLatencyMode(LatencyMode mode);
    LatencyMode GetLatencyMode() const { return latencyMode_; }
    // The callback modes chosen for the devices, which the settings keep: the safe mode runs the
    // devices in them, the low-latency mode in thread callbacks whatever they are. The devices
    // must be closed, as for their own setters.
    void SetChosenCallBackModes(CallBackModes modes);
    CallBackModes ChosenCallBackModes() const { return chosenCallBackModes_; }

    ChainShape Shape() const { return shape_; }
    // True while the duplex chain runs: the processed signal is on air.
    bool IsOnAir() const;

    // The equalizer works on the signal, or hands it on unchanged.
    void SetEqualizerOn(bool on) { EQStereo.SetEnabled(on); }
    bool IsEqualizerOn() const { return EQStereo.GetEnabled(); }
    // The compressor works on the signal while wanted and its module is initialised; otherwise
    // the plug-in host hands the signal on unchanged.
    void SetCompressorWanted(bool wanted);

    // Loads the compressor library; false when it is missing or not a plug-in.
    bool LoadCompressor();
    // Opens the loaded library with `parentWindow` (the main window, which parents the
    // module's control window), selects and initialises its module. Raises the plug-in host's
    // error when the module cannot be initialised.
    void StartCompressorModule(void* parentWindow);
    // "Config": shuts the module down and loads the library again; when it loads, starts the
    // module as above. False when the library is missing.
    bool RestartCompressor(void* parentWindow);

    // The spectrum detector rests while the bands are reset, and starts afresh afterwards (it
    // becomes active again only with a valid format).
    void StopSpectrumDetector();
    void StartSpectrumDetector();

    // The feedback warning for the devices selected now.
    std::optional<std::string> CheckFeedback() const;

    // Fired (main thread) after the output device has started or stopped.
    std::function<void()> OnOutputStartedOrStopped;

    // The components, named as the main window names them.
    TMMWaveIn MMWaveIn1;
    TMMRingBuffer MMRingBuffer1;
    TMMPeakDetect MMPeakDetect2;
    TMMConnector MMConnector2;
    TMMEqualizer EQStereo;
    TMMDSPPlugin DSPPlugin;
    TMMWaveOut MMWaveOut1;
    TLoudnessConnector MMConnector1; // the output meters, and the loudness of what is played
    TMMPeakDetect PeakDetect;
    TMMConnector MMConnector3; // the file window's meters
    TMMRingBuffer MMRingBuffer2;

    // The file window's components: the trigger that drives a render, the file source, the
    // recorder and the MP3 encoder; the render's delay compensation around the equalizer.
    TMMTrigger Trigger;
    TMMAudioFile WavFilePlay;
    TMMWaveFile rec_file;
    TMMMP3Encoder mp3Encoder;
    StreamEndPadder RenderPadder;
    StreamStartTrimmer RenderTrimmer;

    // The level meters' data: input and output peak meters, and the averaged meters, which run
    // exactly while the output device does (and fall to zero when it stops).
    TMMLevel MMLevelInL, MMLevelInR, MMLevelOutL, MMLevelOutR;
    TMMLevel MMLevel3, MMLevel4, MMLevel5, MMLevel6;
    // The file window's meters, fed by MMConnector3.
    TMMLevel MMLevelFileL, MMLevelFileR;

private:
    void applyDesignSettings();
    void applyFileToolSettings();
    // Gives the devices the callback modes the latency mode runs them in.
    void applyCallBackModes();
    void linkInputSide(TMMQueueMode queueMode);
    void linkOutputSide();
    void outputStarted();
    void outputStopped();
    void setAveragedMetersEnabled(bool enabled);

    ChainShape shape_ = ChainShape::Designed;
    LatencyMode latencyMode_ = LatencyMode::Safe;
    CallBackModes chosenCallBackModes_{};
    bool compressorWanted_ = false;
};

} // namespace vantrel
