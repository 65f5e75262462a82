// Request heads are taken only in one reading: what a lenient parser and a strict one (or
// the library and a proxy) could frame differently is refused before anything is read after it.
#include <algorithm>
#include <cctype>

#include "http_internal.h"

namespace mivo::account::http {

namespace {

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values: visible characters, blanks and bytes past ASCII (UTF-8); no controls, NUL included.
bool isValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> requestLineFault(std::string_view line) {
  const size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return "malformed request line";
  const std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1), version = line.substr(b + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return isTokenChar(c); }))
    return "malformed method";
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](unsigned char c) { return c > 0x20 && c != 0x7f; }))
    return "malformed target";
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return "unsupported version";
  return std::nullopt;
}

// "bytes=" and one or more ranges ("0-499", "500-", "-500"), each's last byte not before its
// first, split by commas (blanks after them): what the library reads, less what HTTP calls invalid.
bool isByteRangeSet(std::string_view v) {
  if (v.substr(0, 6) != "bytes=") return false;
  v.remove_prefix(6);
  auto position = [&](std::optional<uint64_t>* out) {
    size_t n = 0;
    uint64_t x = 0;
    for (; n < v.size() && std::isdigit(static_cast<unsigned char>(v[n])); ++n) x = x * 10 + static_cast<uint64_t>(v[n] - '0');
    v.remove_prefix(n);
    if (n) *out = x;
    return n <= 18;
  };
  for (;;) {
    std::optional<uint64_t> first, last;
    if (!position(&first) || v.empty() || v.front() != '-') return false;
    v.remove_prefix(1);
    if (!position(&last) || (!first && !last) || (first && last && *last < *first)) return false;
    if (v.empty()) return true;
    if (v.front() != ',') return false;
    v = trimBlanks(v.substr(1));
  }
}

}  // namespace

std::optional<std::string> headWithoutBadRange(std::string_view head) {
  // The Range lines (their line breaks too) and the first one's value.
  std::vector<std::string_view> lines;
  std::string_view value;
  for (size_t start = head.find("\r\n") + 2, end; (end = head.find("\r\n", start)) != start; start = end + 2) {
    const std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalsNoCase(line.substr(0, colon), "Range")) continue;
    if (lines.empty()) value = trimBlanks(line.substr(colon + 1));
    lines.push_back(head.substr(start, end + 2 - start));
  }
  if (lines.empty() || (lines.size() == 1 && isByteRangeSet(value))) return std::nullopt;
  std::string kept;
  size_t from = 0;
  for (const auto& line : lines) {
    const size_t at = static_cast<size_t>(line.data() - head.data());
    kept.append(head.substr(from, at - from));
    from = at + line.size();
  }
  kept.append(head.substr(from));
  return kept;
}

std::optional<std::string> headFault(std::string_view head) {
  // Every line ends with CRLF, the head with an empty line; a lone CR or LF is not a line break here.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < head.size();) {
    const size_t lf = head.find('\n', start);
    if (lf == std::string_view::npos || lf == start || head[lf - 1] != '\r') return "bare line break";
    const std::string_view line = head.substr(start, lf - 1 - start);
    if (line.find('\r') != std::string_view::npos) return "bare line break";
    lines.push_back(line);
    start = lf + 1;
  }
  if (lines.size() < 2 || !lines.back().empty()) return "unterminated head";
  if (auto fault = requestLineFault(lines.front())) return fault;

  std::optional<std::string_view> length, coding;
  int hosts = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.front() == ' ' || line.front() == '\t') return "folded header";
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return "malformed header";
    const std::string_view name = line.substr(0, colon), raw = line.substr(colon + 1);
    // A blank before the colon is not part of the name: one reader would drop it, another not.
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return isTokenChar(c); })) return "malformed header";
    if (!std::all_of(raw.begin(), raw.end(), [](unsigned char c) { return isValueChar(c); }))
      return "control character in a header";
    const std::string_view value = trimBlanks(raw);
    if (equalsNoCase(name, "Content-Length")) {
      // Plain digits only (no sign, exponent or list), and every copy the same.
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return "malformed length";
      if (length && *length != value) return "two lengths";
      length = value;
    } else if (equalsNoCase(name, "Transfer-Encoding")) {
      // Only chunked is read; anything else (or a second coding) would frame the body differently.
      if (coding || !equalsNoCase(value, "chunked")) return "unsupported transfer coding";
      coding = value;
    } else if (equalsNoCase(name, "Host")) {
      ++hosts;
    }
  }
  if (length && coding) return "length beside chunked";
  if (hosts > 1) return "two hosts";
  return std::nullopt;
}

}  // namespace mivo::account::http
