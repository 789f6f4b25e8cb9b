// What the program's window costs: the live chain on air (test signal in, null output out, the
// equalizer and the compressor working) first alone, then with the whole program around it, its
// main window open and its meters moving. Prints, for each, the CPU time the process used in
// percent of one core, how often its threads woke up and the ring buffer's underruns over the
// same stretch of real time, and how often the meters painted. The main thread runs the event
// loop meanwhile, sleeping until an event comes, as the program's does.
//
// Run it on a display (for example under xvfb-run with QT_QPA_PLATFORM=xcb) or on Qt's
// offscreen platform:
//
//     app_cpu_bench [seconds]     (default 20 per measurement)
#include "LevelMeter.h"
#include "ProgramApplication.h"
#include "ProgramSandbox.h"
#include "ProgramWindows.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using namespace vantrel;
constexpr int SettleMs = 2000;

// CPU time and voluntary context switches (wake-ups after waiting) of all threads so far.
struct Usage {
    double cpuSeconds;
    long wakeUps;
};

Usage usage() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return {self.ru_utime.tv_sec + self.ru_stime.tv_sec +
                (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6,
            self.ru_nvcsw};
}

// Runs the main thread's event loop for `ms` milliseconds.
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void hideOtherWindows(const QWidget* keep) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != keep && window->isVisible())
            window->hide();
}

struct Measurement {
    double cpuPercent;
    double wakeUpsPerSecond;
    std::int64_t underruns;
};

// Lets the event loop run for `seconds` after settling; the CPU time, wake-ups and underruns
// meanwhile.
Measurement measure(const OnAirChain& chain, int seconds) {
    runEventLoop(SettleMs);
    const std::int64_t underrunsBefore = chain.MMRingBuffer1.GetUnderrunCount();
    const Usage before = usage();
    const auto start = std::chrono::steady_clock::now();
    runEventLoop(seconds * 1000);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Usage after = usage();
    return {100 * (after.cpuSeconds - before.cpuSeconds) / wall,
            static_cast<double>(after.wakeUps - before.wakeUps) / wall,
            chain.MMRingBuffer1.GetUnderrunCount() - underrunsBefore};
}

Measurement chainAlone(int seconds) {
    OnAirChain chain;
    chain.MMWaveIn1.SetDeviceID(test::findDevice(waveInFunctions(), "Test Signal"));
    chain.MMWaveOut1.SetDeviceID(test::findDevice(waveOutFunctions(), "Null Output"));
    if (chain.LoadCompressor())
        chain.StartCompressorModule(nullptr);
    chain.SetCompressorWanted(true);
    chain.Play();
    hideOtherWindows(nullptr);
    const Measurement result = measure(chain, seconds);
    chain.Stop();
    return result;
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    std::int64_t paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

Measurement wholeProgram(int seconds, double& meterPaintsPerSecond) {
    test::ProgramSandbox sandbox("vantrel-app-cpu-bench");
    ProgramWindows windows(sandbox.store, sandbox.Files());
    windows.Form1->show();
    if (!QTest::qWaitForWindowExposed(windows.Form1.get()))
        std::fprintf(stderr, "the main window did not show\n");
    hideOtherWindows(windows.Form1.get());
    PaintCounter counter;
    for (TLevelMeter* meter : windows.Form1->findChildren<TLevelMeter*>())
        meter->installEventFilter(&counter);
    const Measurement result = measure(windows.Form1->Chain(), seconds);
    meterPaintsPerSecond = static_cast<double>(counter.paints) / (seconds + SettleMs / 1000.0);
    windows.Form1->close();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 2;
    }
    TProgramApplication application(argc, argv);
    const Measurement alone = chainAlone(seconds);
    double paintsPerSecond = 0;
    const Measurement program = wholeProgram(seconds, paintsPerSecond);

    std::printf("platform: %s, %d s each, after %d ms to settle\n",
                QGuiApplication::platformName().toLocal8Bit().constData(), seconds, SettleMs);
    std::printf("live chain alone:         CPU %5.2f %% of one core, %4.0f wake-ups/s, "
                "underruns %lld\n",
                alone.cpuPercent, alone.wakeUpsPerSecond, static_cast<long long>(alone.underruns));
    std::printf("program with main window: CPU %5.2f %% of one core, %4.0f wake-ups/s, "
                "underruns %lld\n",
                program.cpuPercent, program.wakeUpsPerSecond,
                static_cast<long long>(program.underruns));
    std::printf("meter paints:             %.1f per second over 8 meters\n", paintsPerSecond);
    std::printf("window cost:              %.2f %% of one core\n",
                program.cpuPercent - alone.cpuPercent);
    return 0;
}
