// The stream components of the live chain on its buffers: the equalizer with the main window's
// 31 bands, the output peak detector, and the connector's staging. "realtime_x" is seconds of
// audio handled per second of CPU. After the runs, summary lines for the equalizer: its speed
// on 48 kHz stereo, its latency and what a slider change costs the thread that moves it.
#include "BestTimeReporter.h"
#include "MMConect.h"
#include "MMEQ.h"
#include "MMPeak.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace vantrel {
namespace {

constexpr std::uint32_t Rate = 44100;
constexpr std::uint32_t EqualizerRate = 48000;
constexpr std::uint32_t LiveBufferBytes = 8192; // the main window's buffers

TWaveFormatEx stereo16(std::uint32_t rate = Rate) {
    TWaveFormatEx format{};
    BuildPCMFormat(format, 16, 2, rate);
    return format;
}

// A buffer of `bytes` bytes of stereo noise, freed on scope exit.
struct NoiseBuffer {
    explicit NoiseBuffer(std::uint32_t bytes) : header(allocateBuffer(bytes)) {
        std::mt19937 generator(7);
        std::uniform_int_distribution<int> uniform(-8000, 8000);
        auto* samples = reinterpret_cast<std::int16_t*>(header->wh.lpData);
        for (std::uint32_t i = 0; i < bytes / 2; ++i)
            samples[i] = static_cast<std::int16_t>(uniform(generator));
        header->wh.dwBytesRecorded = bytes;
    }
    ~NoiseBuffer() { freeBuffer(header); }
    NoiseBuffer(const NoiseBuffer&) = delete;
    NoiseBuffer& operator=(const NoiseBuffer&) = delete;
    PWaveHdr header;
};

void countAudio(benchmark::State& state, std::uint32_t bytesPerIteration,
                std::uint32_t rate = Rate) {
    const double seconds = static_cast<double>(bytesPerIteration) / (rate * 4);
    state.counters["realtime_x"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The main window's equalizer on 48 kHz stereo: its stored FFT length and window, 31 bands from
// 20 Hz to 20 kHz at gains between -12 and +12 dB.
void openMainWindowEqualizer(TMMEqualizer& eq) {
    eq.SetFFTLength(512);
    eq.SetWindow(fwHanning);
    const TWaveFormatEx format = stereo16(EqualizerRate);
    eq.SetWaveFormat(&format);
    eq.SetBufferSize(LiveBufferBytes);
    eq.NotifyOpened();
    eq.Filters().BeginUpdate();
    double centre = 20;
    for (int band = 0; band < 31; ++band, centre *= std::pow(10.0, 0.1))
        eq.Filters().Add(new TMMEQFilter(static_cast<float>(centre / 1.057),
                                         static_cast<float>(centre * 1.057),
                                         static_cast<float>((band * 7) % 25 - 12)));
    eq.Filters().EndUpdate();
    eq.NotifyStarted();
}

void equalizerBuffer(benchmark::State& state) {
    TMMEqualizer eq;
    openMainWindowEqualizer(eq);
    NoiseBuffer buffer(LiveBufferBytes);
    for (auto _ : state) {
        eq.BufferReady(buffer.header);
        benchmark::ClobberMemory();
    }
    countAudio(state, LiveBufferBytes, EqualizerRate);
}
BENCHMARK(equalizerBuffer)->Repetitions(5);

// What a slider move costs the main thread: the new kernel designed and handed to the filter.
void equalizerSliderChange(benchmark::State& state) {
    TMMEqualizer eq;
    openMainWindowEqualizer(eq);
    TMMEQFilter& band = *eq.Filters().Band(15);
    float gain = 0;
    for (auto _ : state) {
        gain = gain == 6 ? -6 : 6;
        band.SetValue(2, gain);
    }
}
BENCHMARK(equalizerSliderChange)->Repetitions(5);

// The output detector: 8192 points, rectangular, on the output device's 32768-byte buffers.
void peakDetectBuffer(benchmark::State& state) {
    TMMPeakDetect detector;
    detector.SetFFTLength(8192);
    detector.SetWindow(fwRectangular);
    const TWaveFormatEx format = stereo16();
    detector.SetWaveFormat(&format);
    detector.NotifyOpened();
    detector.NotifyStarted();
    NoiseBuffer buffer(32768);
    for (auto _ : state) {
        detector.BufferReady(buffer.header);
        benchmark::DoNotOptimize(detector.PeakValue(100));
    }
    countAudio(state, 32768);
}
BENCHMARK(peakDetectBuffer);

// Staging on the audio thread, with two levels linked and fed on the same thread.
void connectorStageAndFeed(benchmark::State& state) {
    TMMConnector connector;
    connector.SetRealTime(false);
    connector.SetSynchronize(false);
    TMMLevel left, right;
    left.SetChannel(chLeft);
    right.SetChannel(chRight);
    connector.SetLevel1(&left);
    connector.SetLevel2(&right);
    const TWaveFormatEx format = stereo16();
    connector.SetWaveFormat(&format);
    connector.SetBufferSize(8192);
    connector.NotifyOpened();
    connector.NotifyStarted();
    NoiseBuffer buffer(8192);
    for (auto _ : state) {
        connector.BufferReady(buffer.header);
        benchmark::DoNotOptimize(left.BlockPos());
    }
    connector.NotifyStopped();
    countAudio(state, 8192);
}
BENCHMARK(connectorStageAndFeed);

} // namespace
} // namespace vantrel

int main(int argc, char** argv) {
    using namespace vantrel;
    BestTimeReporter reporter;
    if (!runBenchmarks(argc, argv, reporter))
        return 1;
    if (const auto it = reporter.cpuNs.find("equalizerBuffer/"); it != reporter.cpuNs.end()) {
        const double seconds = static_cast<double>(LiveBufferBytes) / (EqualizerRate * 4);
        std::printf("eq stereo48k realtime_x=%.0f\n", seconds / (it->second * 1e-9));
        std::printf("eq latency_frames=%d\n", TMMEqualizer().GetLatencyFrames());
    }
    if (const auto it = reporter.cpuNs.find("equalizerSliderChange/"); it != reporter.cpuNs.end())
        std::printf("eq slider_change_ms=%.3f\n", it->second * 1e-6);
    return 0;
}
