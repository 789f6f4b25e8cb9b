// Shows a batch as it goes. On a terminal one progress line on stderr, redrawn in place, with
// the files' lines printed above it as they finish; elsewhere the files' lines alone, each
// with its count, plain text for logs. With JSON the files' lines are JSON lines.
#pragma once

#include "BatchRenderer.h"

#include <string>

namespace vantrel {

// "12/100 files, 431.2 s of audio/s, 0:42 left".
std::string ProgressLine(const BatchProgress& progress);

class BatchDisplay : public BatchObserver {
public:
    // `terminal`: stderr is a terminal. `json`: JSON lines instead of text. `loudness`: the
    // files' loudness in their text.
    BatchDisplay(bool terminal, bool json, bool loudness);

    void FileDone(const FileOutcome& outcome, const BatchProgress& progress) override;
    void Progressed(const BatchProgress& progress) override;
    // Takes the progress line away, for what is printed after the batch.
    void Finish();

private:
    void clearLine();
    void draw(const BatchProgress& progress);

    bool terminal_;
    bool json_;
    bool loudness_;
    bool lineShown_ = false;
};

} // namespace vantrel
