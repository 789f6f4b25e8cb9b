/*
 * Turns what became of rendered files into text: a readable line or two per file, a one-line JSON
 * object per file, and a closing batch summary. All numbers go through one fixed-decimals
 * formatter that writes a placeholder for a non-finite value, so silent audio shows "-inf" in text
 * and null in JSON. Each public function branches on the outcome's status, and only rendered
 * outcomes report result figures. Every string returned ends in a line feed, ready to print as it
 * is.
 */
#include "RenderReport.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace vantrel {

namespace {

// A loudness further from the target than this misses it, LU (the tolerance EBU R128 grants).
constexpr double MissedTargetLu = 0.5;

// `value` with `decimals` places, or `none` when it is not finite.
std::string fixed(double value, int decimals, const char* none = "-inf") {
    // NaN and both infinities all take this branch. For example, fixed(-23.04, 1) gives "-23.0",
    // while fixed(-INFINITY, 1) gives "-inf".
    if (!std::isfinite(value))
        return none;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string signedDb(double value) {
    char text[64];
    // The "+" flag always writes a sign, so a gain of 3.2 prints as "+3.2" and one of -4 as
    // "-4.0".
    std::snprintf(text, sizeof text, "%+.1f", value);
    return text;
}

std::string loudnessText(const LoudnessReading& reading) {
    return fixed(reading.integrated, 1) + " LUFS, range " + fixed(reading.range, 1) +
           " LU, true peak " + fixed(reading.truePeak, 1) + " dBTP";
}

std::string normalisationText(const LoudnessNormalisation& normalisation) {
    // A non-finite output loudness means there was nothing to measure, so no level or gain is
    // reported.
    if (!std::isfinite(normalisation.outputLufs))
        return ", silent: left at its level";
    std::string text = " at " + fixed(normalisation.outputLufs, 1) + " LUFS (gain " +
                       signedDb(normalisation.gainDb) + " dB)";
    // A positive miss means the output sits below the target. With a target of -16 and an output
    // of -18.2, the miss is 2.2, giving "2.2 LU below the target -16.0 LUFS".
    const double miss = normalisation.targetLufs - normalisation.outputLufs;
    // The comparison is strict, so a miss of exactly 0.5 LU still counts as on target.
    if (std::abs(miss) > MissedTargetLu)
        text += ", " + fixed(std::abs(miss), 1) + " LU " + (miss > 0 ? "below" : "above") +
                " the target " + fixed(normalisation.targetLufs, 1) + " LUFS: " +
                (normalisation.heldBack ? "more gain would have taken the peaks over their limit"
                                        : "the compressor/limiter holds it there");
    return text;
}

std::string jsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        // Quotes and backslashes are the only characters that get a backslash before them.
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string jsonNumber(double value, int decimals) {
    // A non-finite value becomes the JSON literal null instead of a number.
    return fixed(value, decimals, "null");
}

std::string jsonLoudness(const LoudnessReading& reading) {
    return "{\"integrated_lufs\":" + jsonNumber(reading.integrated, 2) +
           ",\"range_lu\":" + jsonNumber(reading.range, 2) +
           ",\"true_peak_dbtp\":" + jsonNumber(reading.truePeak, 2) + "}";
}

const char* statusName(FileOutcome::Status status) {
    switch (status) {
    case FileOutcome::Status::Rendered:
        return "rendered";
    case FileOutcome::Status::Skipped:
        return "skipped";
    case FileOutcome::Status::Failed:
        return "failed";
    }
    // This is reached only for a status value outside the three listed.
    return "failed";
}

} // namespace

std::string OutcomeText(const FileOutcome& outcome, bool loudness) {
    if (outcome.status == FileOutcome::Status::Skipped)
        return "Skipped " + outcome.input + ": " + outcome.message + "\n";
    if (outcome.status == FileOutcome::Status::Failed)
        return "Failed " + outcome.input + ": " + outcome.message + "\n";
    const RenderResult& result = outcome.result;
    std::string text = "Rendered " + outcome.input + " into " + outcome.output + " (" +
                       fixed(result.seconds, 1) + " s of audio)";
    if (result.normalisation)
        text += normalisationText(*result.normalisation);
    text += "\n";
    // The loudness lines appear only when both readings exist, never just one of them.
    if (loudness && result.inputLoudness && result.outputLoudness)
        text += "  input:  " + loudnessText(*result.inputLoudness) +
                "\n  output: " + loudnessText(*result.outputLoudness) + "\n";
    return text;
}

std::string OutcomeJson(const FileOutcome& outcome) {
    const RenderResult& result = outcome.result;
    std::string json = "{\"input\":" + jsonString(outcome.input) +
                       ",\"output\":" + jsonString(outcome.output) + ",\"status\":\"" +
                       statusName(outcome.status) + "\"";
    // Skipped and failed objects end after the message and carry no figures.
    if (outcome.status != FileOutcome::Status::Rendered)
        return json + ",\"message\":" + jsonString(outcome.message) + "}\n";
    json += ",\"seconds\":" + jsonNumber(result.seconds, 3);
    if (result.normalisation)
        json += ",\"gain_db\":" + jsonNumber(result.normalisation->gainDb, 2) +
                ",\"gain_held_back\":" + (result.normalisation->heldBack ? "true" : "false");
    if (result.inputLoudness)
        json += ",\"input_loudness\":" + jsonLoudness(*result.inputLoudness);
    if (result.outputLoudness)
        json += ",\"output_loudness\":" + jsonLoudness(*result.outputLoudness);
    return json + "}\n";
}

std::string SummaryText(const BatchSummary& summary) {
    std::size_t rendered = 0;
    std::size_t skipped = 0;
    double seconds = 0;
    std::string failures;
    std::size_t failed = 0;
    // Audio seconds add up only for rendered files. Failures are gathered so they can be listed
    // after the counts line.
    for (const FileOutcome& outcome : summary.outcomes) {
        if (outcome.status == FileOutcome::Status::Rendered) {
            ++rendered;
            seconds += outcome.result.seconds;
        } else if (outcome.status == FileOutcome::Status::Skipped) {
            ++skipped;
        } else {
            ++failed;
            failures += "  " + outcome.input + ": " + outcome.message + "\n";
        }
    }
    // A single rendered file reads "1 file", and any other count reads "files".
    std::string text = std::string(summary.interrupted ? "Stopped: " : "") + "rendered " +
                       std::to_string(rendered) + " file" + (rendered == 1 ? "" : "s") + " (" +
                       fixed(seconds, 1) + " s of audio) in " + fixed(summary.elapsedSeconds, 1) +
                       " s, skipped " + std::to_string(skipped) + ", failed " +
                       std::to_string(failed);
    if (summary.interrupted)
        text += ", not begun " + std::to_string(summary.files - summary.outcomes.size());
    text += "\n";
    if (failed > 0)
        text += "Failed:\n" + failures;
    return text;
}

} // namespace vantrel
