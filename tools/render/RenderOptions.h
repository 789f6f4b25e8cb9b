// The command line of vantrel-render: IN OUT [options], or IN... -o DIR [options].
#pragma once

#include "BatchRenderer.h"
#include "FileRenderer.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

// A command line that cannot be used; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RenderOptions {
    bool help = false;
    // What every file renders with; in the single-file form its input and output too.
    RenderSettings settings;
    // The batch form, with -o.
    std::optional<BatchPlan> batch;
    bool report = false; // --report: the loudness of input and output
    bool json = false;   // --json: JSON lines instead of text
};

// The text --help prints.
std::string RenderUsage();

// Reads the arguments after the program name. Gains come from --gains, or from --preset in
// the equalizer data file (--presets, else "Equalizer.dat" beside the program). A batch renders
// as many files at once as the machine has cores unless -j says otherwise. Throws UsageError.
RenderOptions ParseRenderOptions(const std::vector<std::string>& arguments);

} // namespace vantrel
