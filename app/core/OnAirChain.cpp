#include "OnAirChain.h"

#include "ProgramFolder.h"

#include <filesystem>

namespace vantrel {

std::optional<std::string> FeedbackWarning(const std::string& inputName,
                                           const std::string& outputName) {
    if (inputName != outputName)
        return std::nullopt;
    return "You are using the same Driver for Input and Output this will give a Feedback "
           "(distortion): \n\nInput Driver is   : " +
           inputName + "\nOutput Driver is: " + outputName +
           "\n\nPlease select a different Output driver.";
}

OnAirChain::OnAirChain() {
    applyDesignSettings();
    applyFileToolSettings();
    chosenCallBackModes_ = {MMWaveIn1.GetCallBackMode(), MMWaveOut1.GetCallBackMode()};
    MMWaveOut1.OnStart = [this](TMMDSPComponent*) {
        outputStarted();
    };
    MMWaveOut1.OnStop = [this](TMMDSPComponent*) {
        outputStopped();
    };
}

OnAirChain::~OnAirChain() {
    OnOutputStartedOrStopped = nullptr;
    Trigger.Close();
    CloseDevices();
}

void OnAirChain::applyDesignSettings() {
    ApplyDuplexBuffering(SafeDuplexBuffering, MMWaveIn1, MMRingBuffer1, MMWaveOut1);
    MMWaveIn1.SetDeviceID(MapperId);
    MMWaveIn1.SetMode(mStereo);
    MMWaveIn1.SetChannels(2);
    MMWaveIn1.SetBitLength(b16Bit);
    MMWaveIn1.SetSampleRate(48000);
    MMWaveIn1.SetTimeFormat(tfSample);

    MMRingBuffer1.SetTimeOut(-1);

    MMPeakDetect2.SetFFTLength(2048);
    MMPeakDetect2.SetWindow(fwBlackman);
    MMPeakDetect2.SetDetectPeaks(false);

    // The meters' connectors refresh on their own 20 ms timers.
    TMMConnector::SetEnterIdle(false);
    MMConnector2.SetLevel1(&MMLevelInL);
    MMConnector2.SetLevel2(&MMLevelInR);
    MMConnector2.SetSynchronize(false);
    MMConnector2.SetAutoTrigger(false);
    MMConnector1.SetLevel1(&MMLevelOutL);
    MMConnector1.SetLevel2(&MMLevelOutR);
    MMConnector1.SetAutoTrigger(false);
    // The file window's connector refreshes on its own 20 ms timer, and only while that window
    // shows (it enables the connector): disabled, it hands the signal on without waking the main
    // thread for meters nobody sees.
    MMConnector3.SetTriggerMethod(tmTimer);
    MMConnector3.SetEnabled(false);

    EQStereo.SetSampleRate(44100);
    EQStereo.SetFFTLength(512);
    EQStereo.SetWindow(fwHanning);

    DSPPlugin.SetEnabled(false);

    MMWaveOut1.SetDeviceID(MapperId);
    MMWaveOut1.SetTimeFormat(tfSample);

    PeakDetect.SetFFTLength(8192);
    PeakDetect.SetWindow(fwRectangular);

    MMRingBuffer2.SetBufferSize(8192);
    MMRingBuffer2.SetNumBuffers(2);
    MMRingBuffer2.SetQueueMode(qmWrite);
    MMRingBuffer2.SetEnabled(false);
    MMRingBuffer2.SetTimeOut(-1);
}

void OnAirChain::applyFileToolSettings() {
    MMConnector3.SetLevel1(&MMLevelFileL);
    MMConnector3.SetLevel2(&MMLevelFileR);

    Trigger.SetBufferSize(8192);
    Trigger.SetTimeFormat(tfMillisecond);
    DeliverSixteenBits(WavFilePlay);
    rec_file.GetWave().SetFileMustExist(false); // a recording target need not exist yet
    // MPEG-1 at 320 kbit/s: MPEG-2 would halve 44.1 kHz material and cap it at 160 kbit/s. The
    // output takes the MPEG-1 rate of the material's family (32, 44.1 or 48 kHz).
    mp3Encoder.SetMpegVersion(v1);
    mp3Encoder.SetBitrate(320);
    // A plain MP3 stream: a file named ".Mp3" that every player and tagger reads, whose tag
    // tells decoders the encoder's delay and padding, so that a render keeps its source's length.
    mp3Encoder.SetFileType(ftRAW);
}

void OnAirChain::SetLatencyMode(LatencyMode mode) {
    CloseDevices();
    latencyMode_ = mode;
    const bool low = mode == LatencyMode::Low;
    ApplyDuplexBuffering(low ? LowLatencyDuplexBuffering : SafeDuplexBuffering, MMWaveIn1,
                         MMRingBuffer1, MMWaveOut1);
    applyCallBackModes();
    EQStereo.SetLowLatency(low);
}

void OnAirChain::SetChosenCallBackModes(CallBackModes modes) {
    chosenCallBackModes_ = modes;
    applyCallBackModes();
}

void OnAirChain::applyCallBackModes() {
    const bool threadCallbacks =
        latencyMode_ == LatencyMode::Low && LowLatencyDuplexBuffering.threadCallbacks;
    MMWaveIn1.SetCallBackMode(threadCallbacks ? cmThread : chosenCallBackModes_.input);
    MMWaveOut1.SetCallBackMode(threadCallbacks ? cmThread : chosenCallBackModes_.output);
}

void OnAirChain::CloseDevices() {
    MMWaveIn1.Close();
    MMWaveOut1.Close();
}

void OnAirChain::linkInputSide(TMMQueueMode queueMode) {
    CloseDevices();
    MMRingBuffer1.SetInput(&MMWaveIn1);
    MMRingBuffer1.SetQueueMode(queueMode);
    MMRingBuffer1.SetOutput(&MMPeakDetect2);
    MMPeakDetect2.SetOutput(&MMConnector2);
}

// Behind the output device: the output meters, the spectrum detector and the file meters.
void OnAirChain::linkOutputSide() {
    MMWaveOut1.SetOutput(&MMConnector1);
    MMConnector1.SetOutput(&PeakDetect);
    PeakDetect.SetOutput(&MMConnector3);
}

void OnAirChain::AssembleDuplexChain() {
    linkInputSide(qmDuplex);
    MMConnector2.SetOutput(&EQStereo);
    EQStereo.SetOutput(&DSPPlugin);
    DSPPlugin.SetOutput(&MMWaveOut1);
    linkOutputSide();
    MMConnector3.SetOutput(&MMRingBuffer2);
    shape_ = ChainShape::Duplex;
}

void OnAirChain::AssembleFallbackChain() {
    linkInputSide(qmNone);
    MMConnector2.SetOutput(&DSPPlugin);
    DSPPlugin.SetOutput(&MMConnector1);
    shape_ = ChainShape::Fallback;
}

void OnAirChain::AssembleFilePlaybackChain() {
    CloseDevices();
    MMPeakDetect2.SetInput(&WavFilePlay);
    MMPeakDetect2.SetOutput(&MMConnector2);
    MMConnector2.SetOutput(&DSPPlugin);
    DSPPlugin.SetOutput(&EQStereo);
    EQStereo.SetOutput(&MMWaveOut1);
    linkOutputSide();
    MMConnector3.SetOutput(nullptr);
    WavFilePlay.SetEnabled(true);
    shape_ = ChainShape::FilePlayback;
}

void OnAirChain::AssembleRenderChain(TMMDSPComponent& writer) {
    CloseDevices();
    const auto delay = static_cast<std::uint32_t>(EQStereo.GetLatencyFrames());
    RenderPadder.SetFrames(delay);
    RenderTrimmer.SetFrames(delay);
    RenderPadder.SetInput(&WavFilePlay);
    Trigger.SetInput(&RenderPadder);
    Trigger.SetOutput(&MMPeakDetect2);
    MMPeakDetect2.SetOutput(&MMConnector2);
    MMConnector2.SetOutput(&EQStereo);
    EQStereo.SetOutput(&RenderTrimmer);
    RenderTrimmer.SetOutput(&DSPPlugin);
    DSPPlugin.SetOutput(&MMConnector1);
    MMConnector1.SetOutput(&PeakDetect);
    PeakDetect.SetOutput(&MMConnector3);
    MMConnector3.SetOutput(&writer);
    WavFilePlay.SetPosition(0);
    WavFilePlay.SetEnabled(true);
    shape_ = ChainShape::Render;
}

std::optional<std::string> OnAirChain::Play() {
    try {
        AssembleDuplexChain();
        MMWaveIn1.Start();
        return std::nullopt;
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        AssembleFallbackChain();
        MMWaveIn1.Start();
        return reason;
    }
}

void OnAirChain::Stop() {
    MMWaveOut1.Close();
    MMWaveIn1.Close();
}

bool OnAirChain::IsOnAir() const {
    return shape_ == ChainShape::Duplex && MMWaveIn1.IsDeviceStarted() &&
           MMWaveOut1.IsDeviceStarted();
}

void OnAirChain::SetCompressorWanted(bool wanted) {
    compressorWanted_ = wanted;
    DSPPlugin.SetEnabled(wanted && DSPPlugin.ModuleInitialized());
}

// A library that is gone from the program folder is missing, even while an earlier load keeps
// it mapped in the process.
bool OnAirChain::LoadCompressor() {
    std::error_code ignored;
    if (!std::filesystem::exists(programFilePath(CompressorLibrary), ignored))
        return false;
    return DSPPlugin.LoadPlugin(CompressorLibrary);
}

void OnAirChain::StartCompressorModule(void* parentWindow) {
    DSPPlugin.SetParentWindow(parentWindow);
    DSPPlugin.OpenPlugin();
    DSPPlugin.SelectModule(0);
    DSPPlugin.InitModule();
    SetCompressorWanted(compressorWanted_);
}

// The host hands the signal on untouched while its module is down.
bool OnAirChain::RestartCompressor(void* parentWindow) {
    DSPPlugin.SetEnabled(false);
    DSPPlugin.QuitModule();
    if (!LoadCompressor())
        return false;
    StartCompressorModule(parentWindow);
    return true;
}

void OnAirChain::StopSpectrumDetector() {
    PeakDetect.SetEnabled(false);
    PeakDetect.Deactivate();
    PeakDetect.ResetPeaks();
}

void OnAirChain::StartSpectrumDetector() {
    PeakDetect.SetEnabled(true);
    PeakDetect.Activate();
}

std::optional<std::string> OnAirChain::CheckFeedback() const {
    return FeedbackWarning(MMWaveIn1.GetProductName(), MMWaveOut1.GetProductName());
}

void OnAirChain::setAveragedMetersEnabled(bool enabled) {
    for (TMMLevel* meter : {&MMLevel3, &MMLevel4, &MMLevel5, &MMLevel6}) {
        meter->SetEnabled(enabled);
        if (!enabled)
            meter->ResetLevel();
    }
}

void OnAirChain::outputStarted() {
    setAveragedMetersEnabled(true);
    if (OnOutputStartedOrStopped)
        OnOutputStartedOrStopped();
}

// What the output leaves behind is dropped, so that the next start begins with a fresh stream.
void OnAirChain::outputStopped() {
    setAveragedMetersEnabled(false);
    MMWaveOut1.Reset();
    MMWaveIn1.NotifyReset();
    MMRingBuffer1.EmptyQueue();
    EQStereo.ResetFilter();
    if (OnOutputStartedOrStopped)
        OnOutputStartedOrStopped();
}

} // namespace vantrel
