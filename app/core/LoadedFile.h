// What the file window shows of a file loaded into the file source: its name, length, rate and
// size and, for MPEG audio files, the values of their frame headers.
#pragma once

#include "MMAudio.h"

#include <cstdint>
#include <string>

namespace vantrel {

struct LoadedFileInfo {
    std::string name; // without its folder
    std::int32_t lengthMs = 0;
    std::int32_t sampleRate = 0; // Hz
    std::int32_t bits = 0;       // per sample, of what is played
    std::int64_t sizeKb = 0;     // of the file, 1024 bytes each
    bool stereo = false;
    // MPEG audio files only; layer 0 for other files.
    std::int32_t layer = 0;   // 1, 2 or 3
    std::int32_t bitRate = 0; // kbit/s
    std::int32_t frames = 0;
    std::int32_t msPerFrame = 0;
};

// `source` holds the file at `path`, which it plays as 16-bit PCM. Raises the MPEG reader's
// error when the decoder library is missing.
LoadedFileInfo DescribeLoadedFile(const TMMAudioFile& source, const std::string& path);

} // namespace vantrel
