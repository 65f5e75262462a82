#pragma once
// Reading a local file the user picked or dropped, by its path.
#include <cstdint>

namespace mivo::commands {

// Files larger than this are refused rather than held in memory.
inline constexpr std::uint64_t kExternalFileCap = std::uint64_t{1} << 30;

}  // namespace mivo::commands
