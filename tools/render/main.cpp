// vantrel-render IN OUT [options]: renders an audio file through the equalizer and the
// compressor/limiter into a new WAV or MP3 file; vantrel-render IN... -o DIR [options] renders
// many into a folder, several at once. Exit status 0 on success, 1 when a render failed (in a
// batch: any), 2 for a command line it cannot use, 128 + the signal's number when SIGINT or
// SIGTERM stopped it (an output under way is then left as it was).
#include "BatchDisplay.h"
#include "FileRenderer.h"
#include "RenderOptions.h"
#include "RenderReport.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int BarWidth = 40;

// The signal that asked the render to stop, 0 before any. Set by the handler, read by the
// render's loop, which stops the chain and removes the unfinished file.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal) {
    stopSignal.store(signal);
}

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Redraws a bar on the terminal when the percentage changes; silent when stderr is no terminal.
class ProgressBar {
public:
    ProgressBar() : terminal_(isatty(STDERR_FILENO) == 1) {}
    void show(double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        if (!terminal_ || percent == shown_)
            return;
        shown_ = percent;
        const int filled = percent * BarWidth / 100;
        std::fprintf(
            stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
            std::string(static_cast<std::size_t>(BarWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void finish() {
        if (terminal_ && shown_ >= 0)
            std::fputc('\n', stderr);
    }

private:
    bool terminal_;
    int shown_ = -1;
};

bool interrupted() {
    return stopSignal.load() != 0;
}

// Prints what became of the file, as text or as a JSON line.
void tell(const vantrel::RenderOptions& options, const vantrel::FileOutcome& outcome) {
    const std::string text = options.json ? vantrel::OutcomeJson(outcome)
                                          : vantrel::OutcomeText(outcome, options.report);
    std::fputs(text.c_str(), stdout);
}

int renderOne(vantrel::RenderOptions& options) {
    using namespace vantrel;
    ProgressBar bar;
    FileOutcome outcome;
    outcome.input = options.settings.input;
    outcome.output = options.settings.output;
    try {
        outcome.result = RenderFile(options.settings, [&](double fraction) { bar.show(fraction); });
        bar.finish();
        outcome.status = FileOutcome::Status::Rendered;
        tell(options, outcome);
        return 0;
    } catch (const RenderError& error) {
        bar.finish();
        std::cerr << "vantrel-render: " << error.what() << "\n";
        outcome.message = error.what();
        if (options.json)
            tell(options, outcome);
        return dynamic_cast<const RenderInterrupted*>(&error) != nullptr ? 128 + stopSignal.load()
                                                                         : 1;
    }
}

int renderBatch(const vantrel::RenderOptions& options) {
    using namespace vantrel;
    BatchDisplay display(isatty(STDERR_FILENO) == 1, options.json, options.report);
    BatchSummary summary;
    try {
        summary = RenderBatch(*options.batch, options.settings, display, interrupted);
    } catch (const RenderError& error) {
        std::cerr << "vantrel-render: " << error.what() << "\n";
        return 1;
    }
    display.Finish();
    std::fputs(SummaryText(summary).c_str(), options.json ? stderr : stdout);
    if (summary.interrupted)
        return 128 + stopSignal.load();
    for (const FileOutcome& outcome : summary.outcomes)
        if (outcome.status == FileOutcome::Status::Failed)
            return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    RenderOptions options;
    try {
        options = ParseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "vantrel-render: " << error.what() << "\n"
                  << "Try 'vantrel-render --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << RenderUsage();
        return 0;
    }
    catchStopSignals();
    options.settings.interrupted = interrupted;
    return options.batch ? renderBatch(options) : renderOne(options);
}
