/*
 * Builds a LoadedFileInfo from the file source and the file on disk. For files the MPEG reader can
 * load, it replaces the channel mode and rate with values read from the frame headers.
 */
#include "LoadedFile.h"

#include "MMMPEG.h"

#include <filesystem>

namespace vantrel {

LoadedFileInfo DescribeLoadedFile(const TMMAudioFile& source, const std::string& path) {
    LoadedFileInfo info;
    info.name = std::filesystem::path(path).filename().string();
    info.lengthMs = source.GetFileLength();
    info.sampleRate = source.GetFileSampleRate();
    // Fixed at 16, because the source plays files as 16-bit PCM.
    info.bits = 16;
    std::error_code ignored;
    // Passing an error code makes a failed size query return instead of throwing.
    info.sizeKb = static_cast<std::int64_t>(std::filesystem::file_size(path, ignored) / 1024);
    const TWaveFormatEx* format = source.GetWaveFormat();
    // A null format counts as mono.
    info.stereo = format != nullptr && format->nChannels >= 2;
    if (!TMMMPEGFile::CanLoad(path))
        return info;
    // A reader of its own reads the frame header values.
    TMMMPEGFile mp3File;
    mp3File.SetFileName(path);
    info.stereo = mp3File.GetMode() == smJointStereo || mp3File.GetMode() == smStereo;
    info.sampleRate = mp3File.GetSampleRate();
    info.bitRate = mp3File.GetBitRate();
    info.layer = mp3File.GetLayer();
    info.frames = mp3File.GetFrames();
    info.msPerFrame = mp3File.GetMsPerFrame();
    return info;
}

} // namespace vantrel
