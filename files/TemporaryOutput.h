// A file written under a temporary name beside its destination ("w<hex>.tmp" in the same
// folder), which takes the destination's place in one rename once it is finished. Until then an
// existing destination stays as it was, so that a render or a recording that fails, is cancelled
// or is cut short never leaves half a file under the destination's name. The temporary file is
// removed when the output is neither delivered nor kept.
#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

class TemporaryOutput {
public:
    // Raises std::runtime_error "Cannot make a temporary file in the folder of <destination>"
    // when no temporary name is free there.
    explicit TemporaryOutput(std::string destination);
    // Removes the temporary file unless it was delivered or kept.
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // The file to write.
    const std::string& Path() const { return path_; }
    const std::string& Destination() const { return destination_; }
    bool DestinationExists() const;

    // Puts the finished file in the destination's place in one step; false (and the temporary
    // file still there) when the rename failed.
    bool Deliver();
    // Leaves the temporary file where it is, for the user to take (after a failed Deliver).
    void Keep() { kept_ = true; }

    // What became of the destination when the output is not delivered.
    std::string LeftAsItWas() const;

private:
    std::string destination_;
    std::string path_;
    bool delivered_ = false;
    bool kept_ = false;
};

} // namespace vantrel
