// The main window's live chain in real time, in either latency mode: the on-air chain's own
// components linked as its duplex chain (input device -> duplex queue -> input meters ->
// equalizer -> compressor plug-in -> output device -> output meters and spectrum detector), at
// 48 kHz 16-bit stereo, the equalizer flat and the compressor on. A second output device plays a
// click every second into what the input records (the cable); behind the output each click is
// found again, which tells how long it took from input to output through the buffers, the
// equalizer and the compressor, and whether audio was lost or repeated on the way (the clicks'
// spacing).
//
// Prints the measured input-to-output latency of the clicks, breaks in their spacing, the duplex
// queue's underruns and overruns while the clicks run, and the CPU time the process used per
// second of audio. The clicks' first second is left out: a sound server may drop the beginning
// of a stream that joins its sink, which would count against the chain.
//
//   live_chain_bench [safe|low] [seconds [input output]]
//
// By default the safe mode, 60 seconds, from the virtual cable to the null output. The devices
// are named as the device lists name them; the clicks are played into the output device that the
// input records: the one of the same name (the virtual cable), or for a sound server's monitor
// ("Monitor of Test Cable") the sink it monitors. For example, on scripts/pulse-test-server or
// scripts/pipewire-test-server:
//
//   live_chain_bench low 600 "Monitor of Test Cable" "Test Card"
#include "MainThreadLoop.h"
#include "OnAirChain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace vantrel {
namespace {

constexpr std::uint32_t Rate = 48000;
constexpr std::uint32_t FrameBytes = 4;
constexpr std::int64_t ClickPeriod = Rate; // frames; longer than the latency of either mode
constexpr std::int16_t ClickLevel = 16000;
constexpr std::int16_t ClickThreshold = 4000; // what is found again as a click behind the chain
constexpr std::chrono::milliseconds SettleTime{1000}; // for the queue, and then for the clicks
constexpr std::int32_t PlayerBufferBytes = 16384;
constexpr std::int32_t PlayerBuffers = 16; // so that the clicks never run short

template <typename Functions>
TMMDeviceId deviceNamed(const Functions& functions, const std::string& name) {
    const auto count = static_cast<TMMDeviceId>(functions.getNumDevs());
    for (TMMDeviceId device = 0; device < count; ++device)
        if (WaveDeviceCaps caps;
            functions.getDevCaps(device, caps) == MMSYSERR_NOERROR && caps.productName == name)
            return device;
    return InvalidId;
}

// The output device whose sound the input `input` records: the sink a server's monitor
// monitors, else the output of the same name.
std::string playedInto(const std::string& input) {
    static constexpr std::string_view MonitorPrefix = "Monitor of ";
    return input.starts_with(MonitorPrefix) ? input.substr(MonitorPrefix.size()) : input;
}

// One run: the mode, its length and its devices.
struct RunSettings {
    LatencyMode mode = LatencyMode::Safe;
    double seconds = 60;
    std::string input = "Virtual Cable";
    std::string output = "Null Output";
};

// A click in the first frame of every ClickPeriod frames, silence between.
class ClickTrain : public TMMDSPComponent {
public:
    ClickTrain() { publishLinks(false, true); }
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override {
        const std::uint32_t frames = lpWaveHdr->wh.dwBufferLength / FrameBytes;
        auto* samples = reinterpret_cast<std::int16_t*>(lpWaveHdr->wh.lpData);
        for (std::uint32_t i = 0; i < frames; ++i, ++next_) {
            const std::int16_t value = next_ % ClickPeriod == 0 ? ClickLevel : 0;
            samples[2 * i] = samples[2 * i + 1] = value;
        }
        lpWaveHdr->wh.dwBytesRecorded = frames * FrameBytes;
        MoreBuffers = true;
    }

private:
    std::int64_t next_ = 0;
};

// Behind the live output: for each click it plays, how long ago the click entered the cable.
class ClickProbe {
public:
    ClickProbe(TMMWaveOut& live, TMMWaveOut& player) : live_(live), player_(player) {}

    // A buffer the live output has played, on the thread that handles its buffers.
    void played(PWaveHdr buffer) {
        const std::uint32_t frames = buffer->wh.dwBytesRecorded / FrameBytes;
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer->wh.lpData);
        for (std::uint32_t i = 0; i < frames; ++i)
            if (std::abs(samples[2 * i]) >= ClickThreshold && measuring_.load())
                found(livePlayed_ + i);
        livePlayed_ += frames;
    }
    // Main thread: clicks found from now on count.
    void startMeasuring() { measuring_.store(true); }

    void print() const {
        if (clicks_ == 0) {
            std::printf("latency:                no click came through\n");
            return;
        }
        std::printf("latency (measured):     mean %.1f ms, min %.1f ms, max %.1f ms over %lld "
                    "clicks\n",
                    sumMs_ / double(clicks_), minMs_, maxMs_, static_cast<long long>(clicks_));
        std::printf("signal breaks:          %lld\n", static_cast<long long>(breaks_));
    }

private:
    // A click at frame `at` of the live output's stream. Both positions are read now, on one
    // clock: the player has gone on past the click by (player - click) frames, the live output
    // past it by (live - at) frames. The click is the last one the player has played: the
    // latency is shorter than the clicks' period.
    void found(std::int64_t at) {
        if (lastAt_ && at - *lastAt_ < ClickPeriod / 2)
            return; // the same click, spread by the processing
        if (lastAt_ && at - *lastAt_ != ClickPeriod)
            ++breaks_;
        lastAt_ = at;
        const std::int64_t player = player_.GetPosition();
        const std::int64_t live = live_.GetPosition();
        const std::int64_t click = (player - 1) / ClickPeriod * ClickPeriod;
        const double ms =
            1000.0 * static_cast<double>((player - click) - (live - at)) / double(Rate);
        sumMs_ += ms;
        minMs_ = std::min(minMs_, ms);
        maxMs_ = std::max(maxMs_, ms);
        ++clicks_;
    }

    TMMWaveOut& live_;
    TMMWaveOut& player_;
    std::int64_t livePlayed_ = 0; // frames the live output has played
    std::atomic<bool> measuring_{false};
    std::optional<std::int64_t> lastAt_;
    std::int64_t breaks_ = 0;
    double sumMs_ = 0;
    double minMs_ = 1e9;
    double maxMs_ = 0;
    std::int64_t clicks_ = 0;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The chain as the main window runs it on air, on the given devices.
void setUp(OnAirChain& chain, const RunSettings& settings, TMMDeviceId input, TMMDeviceId output) {
    chain.SetLatencyMode(settings.mode);
    chain.MMWaveIn1.SetDeviceID(input);
    chain.MMWaveOut1.SetDeviceID(output);
    if (!chain.LoadCompressor()) {
        std::fprintf(stderr, "the compressor plug-in %s is missing\n", CompressorLibrary);
        std::exit(1);
    }
    chain.StartCompressorModule(nullptr);
    chain.SetCompressorWanted(true);
    chain.AssembleDuplexChain();
}

int run(const RunSettings& settings) {
    MainThreadLoop loop;
    installMainThread(&loop);
    const TMMDeviceId cableIn = deviceNamed(waveInFunctions(), settings.input);
    const TMMDeviceId cableOut = deviceNamed(waveOutFunctions(), playedInto(settings.input));
    const TMMDeviceId liveOut = deviceNamed(waveOutFunctions(), settings.output);
    if (cableIn == InvalidId || cableOut == InvalidId || liveOut == InvalidId) {
        std::fprintf(stderr, "no input \"%s\", or no output \"%s\" or \"%s\"\n",
                     settings.input.c_str(), playedInto(settings.input).c_str(),
                     settings.output.c_str());
        installMainThread(nullptr);
        return 1;
    }

    OnAirChain chain;
    setUp(chain, settings, cableIn, liveOut);
    TMMWaveOut player;
    ClickTrain clicks;
    ClickProbe probe(chain.MMWaveOut1, player);
    chain.MMWaveOut1.OnBufferReady = [&probe](TMMDSPComponent*, PWaveHdr buffer) {
        probe.played(buffer);
    };
    player.SetDeviceID(cableOut);
    player.SetBufferSize(PlayerBufferBytes);
    player.SetNumBuffers(PlayerBuffers);
    player.SetTimeFormat(tfSample);
    player.SetInput(&clicks);
    clicks.SetWaveFormat(chain.MMWaveIn1.GetWaveFormat());

    const double cpuBefore = cpuSeconds();
    // The clicks enter once the queue has primed and settled, and count once they have settled.
    chain.MMWaveIn1.Start();
    loop.pumpUntil([] { return false; }, SettleTime);
    player.Start();
    loop.pumpUntil([] { return false; }, SettleTime);
    const std::int64_t underrunsBefore = chain.MMRingBuffer1.GetUnderrunCount();
    const std::int64_t overrunsBefore = chain.MMRingBuffer1.GetOverflowCount();
    probe.startMeasuring();
    const auto length =
        std::chrono::milliseconds(static_cast<std::int64_t>(settings.seconds * 1000));
    loop.pumpUntil([] { return false; }, length);
    const double audioSeconds = static_cast<double>(chain.MMWaveOut1.GetPosition()) / Rate;
    const std::int64_t underruns = chain.MMRingBuffer1.GetUnderrunCount() - underrunsBefore;
    const std::int64_t overruns = chain.MMRingBuffer1.GetOverflowCount() - overrunsBefore;
    player.Close();
    chain.CloseDevices();
    const double cpu = cpuSeconds() - cpuBefore;
    installMainThread(nullptr);

    std::printf("live chain (%s latency) from \"%s\" to \"%s\", %.1f s of audio at %u Hz\n",
                settings.mode == LatencyMode::Low ? "low" : "safe", settings.input.c_str(),
                settings.output.c_str(), audioSeconds, Rate);
    std::printf("buffers:                %d bytes, input %d, queue %d slots, output %d\n",
                chain.MMWaveIn1.GetBufferSize(), chain.MMWaveIn1.GetNumBuffers(),
                chain.MMRingBuffer1.GetNumBuffers(), chain.MMWaveOut1.GetNumBuffers());
    probe.print();
    std::printf("equalizer's share:      %.1f ms\n",
                1000.0 * chain.EQStereo.GetLatencyFrames() / double(Rate));
    std::printf("underruns (ring empty): %lld\n", static_cast<long long>(underruns));
    std::printf("overruns (ring full):   %lld\n", static_cast<long long>(overruns));
    std::printf("CPU time:               %.2f ms per second of audio\n",
                audioSeconds > 0 ? 1000.0 * cpu / audioSeconds : 0.0);
    return 0;
}

// [safe|low] [seconds [input output]]; nothing when the arguments are not that.
std::optional<RunSettings> parse(int argc, char** argv) {
    RunSettings settings;
    int next = 1;
    if (next < argc &&
        (std::string_view(argv[next]) == "low" || std::string_view(argv[next]) == "safe")) {
        settings.mode =
            std::string_view(argv[next]) == "low" ? LatencyMode::Low : LatencyMode::Safe;
        ++next;
    }
    const int left = argc - next;
    if (left == 2 || left > 3)
        return std::nullopt;
    if (left >= 1)
        settings.seconds = std::atof(argv[next]);
    if (left == 3) {
        settings.input = argv[next + 1];
        settings.output = argv[next + 2];
    }
    if (settings.seconds <= 0)
        return std::nullopt;
    return settings;
}

} // namespace
} // namespace vantrel

int main(int argc, char** argv) {
    const std::optional<vantrel::RunSettings> settings = vantrel::parse(argc, argv);
    if (!settings) {
        std::fprintf(stderr, "usage: %s [safe|low] [seconds [input output]]\n", argv[0]);
        return 2;
    }
    return vantrel::run(*settings);
}
