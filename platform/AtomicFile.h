// Whole-file saves that never leave a half-written file: the new content goes to a temporary file
// in the same folder, which then replaces the old file in one rename. A crash, a full disk or a
// refused write keeps the old file as it was.
#pragma once

#include <string>

namespace vantrel {

// Replaces the file at `path` (created when missing; a symbolic link is followed to the file it
// names) by `content`. The file keeps its permissions; a new one gets the usual ones. Throws
// std::system_error when the content cannot be written; the old file is then untouched and no
// temporary file is left behind.
void WriteFileAtomically(const std::string& path, const std::string& content);

} // namespace vantrel
