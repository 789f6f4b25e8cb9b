// Renders many files into one folder, several at a time. Each file renders in a process of its
// own (RenderProcess.h): one render per process is what the engine and the compressor plug-in
// allow (FileRenderer.h), and a file that crashes its process cannot take the batch with it.
// The outputs are those of single renders, byte for byte, however many run at once.
#pragma once

#include "FileRenderer.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

// The format of the outputs: each input's own (MP3 stays MP3, everything else becomes WAV), or
// one for all.
enum class BatchFormat { SameAsInput, Wave, Mp3 };

struct BatchPlan {
    std::vector<std::string> inputs;
    std::string outputFolder; // made when missing
    BatchFormat format = BatchFormat::SameAsInput;
    unsigned jobs = 1;  // renders at once, at least 1
    bool force = false; // render again what is in the folder already
};

// The name the file window gives a rendering of `input`: its name without the extension, "_EQ",
// and ".Mp3" or ".Wav".
std::string RenderedFileName(const std::string& input, bool mp3);

struct FileOutcome {
    enum class Status { Rendered, Skipped, Failed };

    std::string input;
    std::string output;
    Status status = Status::Failed;
    std::string message; // why it was skipped or failed
    RenderResult result; // of a rendered file
};

// Where a batch stands.
struct BatchProgress {
    std::size_t files = 0;     // in the batch
    std::size_t filesDone = 0; // rendered, skipped or failed
    double audioSeconds = 0;   // of input rendered so far, every pass of it counted once
    double elapsedSeconds = 0;
    // The share of the work done, the files weighted by their size; 0 ... 1.
    double shareDone = 0;
};

class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // A file has been rendered, skipped or has failed.
    virtual void FileDone(const FileOutcome& outcome, const BatchProgress& progress) = 0;
    // Several times a second while files render.
    virtual void Progressed(const BatchProgress& progress) = 0;
};

struct BatchSummary {
    std::size_t files = 0;             // in the batch
    std::vector<FileOutcome> outcomes; // in the order of the inputs
    double elapsedSeconds = 0;
    bool interrupted = false; // files not begun are missing from outcomes
};

// Renders every input of `plan` with `settings` (their input and output are set per file) into
// the plan's folder, `plan.jobs` at a time, going on past files that fail. `interrupted`,
// asked while files render, stops the batch: the renders under way stop as a single render
// does, leaving no output behind, and no further one begins. Throws RenderError when the folder
// cannot be made.
BatchSummary RenderBatch(const BatchPlan& plan, const RenderSettings& settings,
                         BatchObserver& observer, const std::function<bool()>& interrupted);

} // namespace vantrel
