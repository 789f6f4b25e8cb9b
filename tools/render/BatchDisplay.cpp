/*
 * Formats the batch's progress and prints each file's outcome as it finishes. FileDone erases any
 * progress line from stderr before printing, then draws it again below, so outcome lines stay
 * above one line that is redrawn in place. Progressed only redraws. lineShown_ records whether a
 * line is on screen, so clearLine and Finish erase only what draw left.
 */
#include "BatchDisplay.h"

#include "RenderReport.h"

#include <cmath>
#include <cstdio>

namespace vantrel {

namespace {

std::string duration(double seconds) {
    // Rounds to whole seconds before splitting. For example, 3725.4 becomes 3725 and prints
    // "1:02:05", while 125 prints "2:05".
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string counted(const BatchProgress& progress) {
    return std::to_string(progress.filesDone) + "/" + std::to_string(progress.files);
}

} // namespace

std::string ProgressLine(const BatchProgress& progress) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f",
                  progress.elapsedSeconds > 0 ? progress.audioSeconds / progress.elapsedSeconds
                                              : 0.0);
    // The time left is elapsed × (1 − share) / share. For example, 30 s elapsed at 0.25 done gives
    // 90 s, shown as "1:30". With nothing done yet, or no time elapsed, it shows "-:--".
    const bool known = progress.shareDone > 0 && progress.elapsedSeconds > 0;
    const std::string left =
        known ? duration(progress.elapsedSeconds * (1 - progress.shareDone) / progress.shareDone)
              : "-:--";
    return counted(progress) + " files, " + rate + " s of audio/s, " + left + " left";
}

BatchDisplay::BatchDisplay(bool terminal, bool json, bool loudness)
    : terminal_(terminal), json_(json), loudness_(loudness) {}

void BatchDisplay::FileDone(const FileOutcome& outcome, const BatchProgress& progress) {
    clearLine();
    const bool failed = outcome.status == FileOutcome::Status::Failed;
    // Failed text lines go to stderr. JSON always stays on stdout, so that stream holds only JSON
    // lines.
    std::FILE* stream = failed && !json_ ? stderr : stdout;
    // Without the progress line, each file's line tells how far the batch is.
    if (!terminal_ && !json_)
        std::fprintf(stream, "[%s] ", counted(progress).c_str());
    const std::string text = json_ ? OutcomeJson(outcome) : OutcomeText(outcome, loudness_);
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    draw(progress);
}

void BatchDisplay::Progressed(const BatchProgress& progress) {
    draw(progress);
}

void BatchDisplay::Finish() {
    clearLine();
}

void BatchDisplay::clearLine() {
    if (!lineShown_)
        return;
    // Returns the cursor to the line start and erases to the end of the line, which wipes the
    // progress line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    lineShown_ = false;
}

void BatchDisplay::draw(const BatchProgress& progress) {
    if (!terminal_)
        return;
    std::fputs(("\r\033[K" + ProgressLine(progress)).c_str(), stderr);
    std::fflush(stderr);
    lineShown_ = true;
}

} // namespace vantrel
