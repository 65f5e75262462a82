#pragma once
// Reading the arguments of a platform command, and the answer helpers shared by
// the services.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/os_error.h"
#include "lib/ipc/types.h"

namespace mivo::platform {

using json = nlohmann::json;

// "invalid args `{key}` for command `{command}`: {why}".
Error invalid_args(const std::string& command, const std::string& key, const std::string& why);

// Every value taken from a page message goes through these readers: none of
// them throws, whatever type the page sent.
// A member by key; `options.baseDir` style keys are looked up with dotted names.
const json* member(const json& args, const std::string& dotted);
Result<std::string> need_string(const json& args, const std::string& command, const std::string& key);
std::optional<std::string> opt_string(const json& args, const std::string& key);
bool opt_bool(const json& args, const std::string& key, bool fallback);
std::optional<std::uint64_t> opt_u64(const json& args, const std::string& key);
// An integer member that fits 64 bits; missing or of another type is an error.
Result<std::int64_t> need_i64(const json& args, const std::string& command, const std::string& key);
// A member of any type, or `fallback` when absent.
json opt_value(const json& args, const std::string& key, json fallback);
// Bytes of a call: the binary body when there is one, else `key` as an array of
// numbers 0..255 (or a string, taken as UTF-8).
Result<std::vector<std::uint8_t>> call_bytes(const ipc::Invocation& call, const std::string& command,
                                             const std::string& key);

inline std::string os_error(int errnum) { return os_error_text(errnum); }

// "*" matches any run of characters (within whatever the caller split off).
bool wildcard_match(std::string_view pattern, std::string_view text);

// Text that may hold invalid UTF-8 (file contents), made valid by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace mivo::platform
