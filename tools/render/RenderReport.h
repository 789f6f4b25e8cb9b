// What vantrel-render tells about its files: lines for people and JSON lines for scripts.
#pragma once

#include "BatchRenderer.h"

#include <string>

namespace vantrel {

// What became of one file, on one line; then, with `loudness`, the input's and the output's
// loudness on a line each. Every line ends in a line feed.
std::string OutcomeText(const FileOutcome& outcome, bool loudness);

// The same as one JSON object on one line (with its line feed): "input", "output", "status"
// ("rendered", "skipped" or "failed"), "message" when skipped or failed, "seconds" of audio,
// "gain_db" and "gain_held_back" of loudness normalisation, and "input_loudness" and
// "output_loudness", each with "integrated_lufs", "range_lu" and "true_peak_dbtp" (null where
// silence has no value).
std::string OutcomeJson(const FileOutcome& outcome);

// The end of a batch: how many files were rendered, skipped and failed, and the failed ones by
// name with what went wrong.
std::string SummaryText(const BatchSummary& summary);

} // namespace vantrel
