#pragma once
// The write probe of a folder the user picked.
#include <string>

#include "lib/core/result.h"

namespace mivo::commands {

// Writes, flushes, reads back and removes ".mivoai-write-test-{pid}-{ns}.tmp".
Result<void> probe_writable_directory(const std::string& dir);

}  // namespace mivo::commands
