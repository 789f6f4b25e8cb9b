/*
 * Implements TemporaryOutput: the constructor finds a free temporary name in the destination's
 * folder, Deliver renames that file onto the destination, and the destructor deletes it unless it
 * was delivered or kept.
 */
#include "TemporaryOutput.h"

#include "MMRiff.h"
#include "MMWaveIO.h"

namespace vantrel {

// path_ starts as a copy of the destination so that MakeTempWaveName picks a name in the same
// folder; this depends on destination_ being declared, and so initialised, before path_.
TemporaryOutput::TemporaryOutput(std::string destination)
    : destination_(std::move(destination)), path_(destination_) {
    if (!MakeTempWaveName(path_))
        throw std::runtime_error("Cannot make a temporary file in the folder of " + destination_);
}

TemporaryOutput::~TemporaryOutput() {
    // The existence check skips a temporary file that was never written.
    if (!delivered_ && !kept_ && fileExists(path_))
        deleteFile(path_);
}

bool TemporaryOutput::DestinationExists() const {
    return fileExists(destination_);
}

bool TemporaryOutput::Deliver() {
    // A failed rename leaves delivered_ false, so the destructor still deletes the temporary file
    // unless Keep was called.
    delivered_ = renameFile(path_, destination_);
    return delivered_;
}

std::string TemporaryOutput::LeftAsItWas() const {
    return DestinationExists() ? destination_ + " was left as it was"
                               : "no output file was written";
}

} // namespace vantrel
