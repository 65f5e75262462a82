#pragma once
// Strict JSON reading: one value with only JSON white space around it, no
// byte-order mark, no comments, nesting bounded inside the parser.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace mivo::commands {

inline constexpr int kMaxJsonDepth = 127;

// Objects (by their member map) and the names that occurred more than once in them.
using DuplicateMembers = std::set<std::pair<const void*, std::string>>;

// The parsed value, or nothing when the text breaks the rules above. A name
// given twice keeps its last value; `duplicates`, when given, records it.
std::optional<nlohmann::json> parse_json_strict(std::string_view text, DuplicateMembers* duplicates = nullptr);

// The snapshot rule: a strict JSON object whose `nodes` and `edges` members are
// arrays (the last occurrence of a name counts). Never builds the value.
bool validate_snapshot_json(std::string_view text);

// Pretty form: 2-space indent, members of `json` objects in byte order, only
// the quotation mark, backslash and control characters escaped.
std::string write_pretty(const nlohmann::json& value);
std::string write_pretty(const nlohmann::ordered_json& value);

}  // namespace mivo::commands
