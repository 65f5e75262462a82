/*
 * Reads typed values out of the JSON arguments of a call and holds two text helpers, a wildcard
 * matcher and a UTF-8 repair. The readers look a value up through member() and check its JSON type
 * before converting it. The need_ readers and call_bytes report a problem as an invalid_args
 * error, while the opt_ readers fall back to nothing or to the given default.
 */
#include "lib/platform/args.h"

#include <cstdint>
#include <cstring>

namespace mivo::platform {

Error invalid_args(const std::string& command, const std::string& key, const std::string& why) {
  return err("invalid args `" + key + "` for command `" + command + "`: " + why);
}

// Walks one object level per dotted part: "options.baseDir" finds "options", then "baseDir" inside
// it. A JSON null counts as absent, and so does a step into something that is not an object. The
// pointer refers into args, so it must not outlive or survive a change of them.
const json* member(const json& args, const std::string& dotted) {
  const json* cur = &args;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    std::string key = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end() || it->is_null()) return nullptr;
    cur = &*it;
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

Result<std::string> need_string(const json& args, const std::string& command, const std::string& key) {
  const json* v = member(args, key);
  if (!v) return invalid_args(command, key, "missing field `" + key + "`");
  if (!v->is_string()) return invalid_args(command, key, "expected a string");
  return v->get<std::string>();
}

std::optional<std::string> opt_string(const json& args, const std::string& key) {
  const json* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool opt_bool(const json& args, const std::string& key, bool fallback) {
  const json* v = member(args, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::uint64_t> opt_u64(const json& args, const std::string& key) {
  const json* v = member(args, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A negative integer gives nothing instead of wrapping to a huge value; a fraction such as 3.7
  // is cut to 3 further down.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  // A fraction converts only inside the range (a huge number would be undefined).
  if (v->is_number_float() && v->get<double>() >= 0 && v->get<double>() < 18446744073709551616.0)
    return static_cast<std::uint64_t>(v->get<double>());
  return std::nullopt;
}

Result<std::int64_t> need_i64(const json& args, const std::string& command, const std::string& key) {
  const json* v = member(args, key);
  if (!v) return invalid_args(command, key, "missing field `" + key + "`");
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  // An unsigned value above INT64_MAX, such as 9223372036854775808, is refused because the cast
  // could not keep it. Floats are refused too, even 5.0.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  return invalid_args(command, key, "expected i64");
}

json opt_value(const json& args, const std::string& key, json fallback) {
  const json* v = member(args, key);
  return v ? *v : std::move(fallback);
}

Result<std::vector<std::uint8_t>> call_bytes(const ipc::Invocation& call, const std::string& command,
                                             const std::string& key) {
  if (call.has_bytes_body) return call.body;
  const json* v = member(call.args, key);
  if (!v) return invalid_args(command, key, "missing field `" + key + "`");
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  if (!v->is_array()) return invalid_args(command, key, "expected bytes");
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    // An unsigned element too large for int64 turns negative in the conversion, so the lower bound
    // catches it as well. One bad element fails the whole call.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return invalid_args(command, key, "expected bytes");
    out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return out;
}

// Greedy match that remembers only the last star. On a mismatch that star takes one more character
// and matching resumes after it: for "a*c" and "abcc" the star first takes nothing, then "b", then
// "bc", and the final "c" matches. The whole text must match.
bool wildcard_match(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and code points past U+10FFFF.
      uint32_t cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
           !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so decoding picks up again at the next; a cut-off E2 82 at the
      // end yields two replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace mivo::platform
