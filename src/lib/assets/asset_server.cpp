/*
 * Answers requests for the embedded frontend from a table of brotli streams. serve cuts the URL
 * down to a path, tries a fixed list of candidate keys through decoded, and builds the response
 * from the first one that yields bytes, adding a Content-Security-Policy when that key is an HTML
 * page. decoded finds the record by binary search and keeps its plain bytes in a process-wide map
 * of slots, shared between threads behind a mutex and one once flag per slot. Keys are compared
 * with a leading "/", so find and hashes_for_page normalise what they are given first.
 */
#include "lib/assets/asset_server.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <map>
#include <tuple>

#include <brotli/decode.h>

namespace mivo::assets {

namespace {

std::string normalise_key(std::string_view key) {
  std::string k;
  if (!key.starts_with('/')) k += '/';
  k += key;
  return k;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // The second byte has a narrower range after some lead bytes: E0 needs A0 or more and F0 needs
  // 90 or more to rule out overlong forms, ED stops at 9F to rule out surrogates, and F4 stops at
  // 8F to stay within U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot in a directory name is no extension: "v1.2/readme" has its last dot before its last
  // slash and gives an empty result.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool starts(std::span<const std::uint8_t> d, std::string_view sig, size_t at = 0) {
  return d.size() >= at + sig.size() && std::memcmp(d.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

const AssetRecord* find(const EmbeddedAssetTable& table, std::string_view key) {
  std::string k = normalise_key(key);
  // The binary search relies on records being sorted by key in byte order; in an unsorted table it
  // could miss a key that is present.
  auto it = std::lower_bound(table.records.begin(), table.records.end(), k,
                             [](const AssetRecord& r, const std::string& v) { return r.key < v; });
  return it != table.records.end() && it->key == k ? &*it : nullptr;
}

namespace {

std::optional<std::vector<std::uint8_t>> decompress(const AssetRecord& r) {
  std::vector<std::uint8_t> out(r.plain_size);
  size_t n = out.size();
  // One extra byte of room would hide a stream longer than recorded; exact size is required.
  if (BrotliDecoderDecompress(r.stored.size(), r.stored.data(), &n, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      n != r.plain_size)
    return std::nullopt;
  return out;
}

// Each record's plain bytes, decoded on first use and kept for the run (the
// records are compiled in and never change). A damaged stream stays absent.
struct DecodedSlot {
  std::once_flag once;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Keyed by the stored stream itself (read-only data that lives for the run), so
// copies of a record share one slot.
std::shared_ptr<DecodedSlot> slot_of(const AssetRecord& r) {
  using Key = std::tuple<const std::uint8_t*, std::size_t, std::size_t>;
  static std::mutex mu;
  static std::map<Key, std::shared_ptr<DecodedSlot>> slots;
  // The lock covers only the lookup or creation of the slot. Decoding happens later under the
  // slot's own once flag, so a slow stream does not hold up requests for other records.
  std::lock_guard lock(mu);
  auto& s = slots[Key{r.stored.data(), r.stored.size(), r.plain_size}];
  if (!s) s = std::make_shared<DecodedSlot>();
  return s;
}

}  // namespace

std::shared_ptr<const std::vector<std::uint8_t>> decoded(const EmbeddedAssetTable& table, std::string_view key) {
  const AssetRecord* r = find(table, key);
  if (!r) return nullptr;
  auto slot = slot_of(*r);
  // Concurrent first callers wait here until one of them has decoded the record. A stream that
  // fails to decode still uses up the flag, leaving bytes null for later calls without another
  // attempt.
  std::call_once(slot->once, [&] {
    if (auto plain = decompress(*r)) slot->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*plain));
  });
  return slot->bytes;
}

std::optional<std::vector<std::uint8_t>> get(const EmbeddedAssetTable& table, std::string_view key) {
  auto bytes = decoded(table, key);
  if (!bytes) return std::nullopt;
  return *bytes;
}

std::vector<std::string_view> hashes_for_page(const EmbeddedAssetTable& table, std::string_view key) {
  std::vector<std::string_view> out(table.script_hashes.begin(), table.script_hashes.end());
  std::string k = normalise_key(key);
  for (auto& p : table.page_hashes)
    if (p.key == k) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::string page_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> ds;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    std::string_view part = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    Directive d;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) {
        if (d.name.empty()) d.name = part.substr(i, j - i);
        else d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    if (!d.name.empty()) ds.push_back(std::move(d));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // With hashes, a policy lacking script-src gets one at the end; browsers then use it for scripts
  // in place of default-src, which is why 'self' has to be listed in it.
  if (!script_hashes.empty()) {
    auto it = std::find_if(ds.begin(), ds.end(), [](auto& d) { return d.name == "script-src"; });
    if (it == ds.end()) it = ds.insert(ds.end(), Directive{"script-src", {}});
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
      it->sources.insert(it->sources.begin(), "'self'");
    for (auto h : script_hashes) it->sources.emplace_back(h);
  }
  std::string out;
  for (auto& d : ds) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (auto& s : d.sources) out += ' ' + s;
  }
  return out;
}

std::string content_type(std::string_view path, std::span<const std::uint8_t> data) {
  std::string ext(extension(path));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "svg") return "image/svg+xml";
  // From here the leading bytes win over the name: PNG data under a .jpg path is reported as
  // image/png.
  if (starts(data, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(data, "GIF87a") || starts(data, "GIF89a")) return "image/gif";
  if (starts(data, "RIFF") && starts(data, "WEBP", 8)) return "image/webp";
  // The explicit length matters: built from the literal alone, the view would end at the leading
  // NUL, be empty and match any data.
  if (starts(data, std::string_view("\0asm", 4))) return "application/wasm";
  static const std::pair<std::string_view, std::string_view> kByExt[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"txt", "text/plain"},         {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"mp3", "audio/mpeg"},         {"mp4", "video/mp4"},
      {"webm", "video/webm"},       {"wasm", "application/wasm"},
  };
  for (auto& [e, t] : kByExt)
    if (ext == e) return std::string(t);
  return "text/html";
}

std::string percent_decode_lossy(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only "%" followed by two hex digits is decoded; "%zz" or a "%4" at the end stays as written.
    // Output is not scanned again, so "%2541" becomes "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      raw += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      raw += s[i];
    }
  }
  std::string out;
  out.reserve(raw.size());
  // Validation waits until the escapes are decoded because one character may span several, as in
  // "%C3%A9". A bad byte costs one U+FFFD and a step of one byte, so reading picks up again at the
  // next valid sequence.
  for (size_t i = 0; i < raw.size();) {
    size_t n = utf8_len(raw, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

AssetResponse serve(const EmbeddedAssetTable& table, std::string_view policy, std::string_view origin,
                    std::string_view url) {
  std::string_view u = url.substr(0, url.find_first_of("?#"));
  std::string_view rest = u.starts_with(origin) ? u.substr(origin.size()) : std::string_view{};
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = percent_decode_lossy(rest);
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);

  AssetResponse r;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if ((data = decoded(table, candidate))) {
      r.resolved_key = normalise_key(candidate);
      break;
    }
  }
  if (!data) {
    r.status = 500;
    r.content_type = "text/plain";
    const char msg[] = "index.html is missing from the asset table";
    r.body.assign(msg, msg + sizeof msg - 1);
    return r;
  }
  // The hashes belong to the page actually found, not to the path requested: a route that fell
  // back to index.html needs the hashes of index.html for its inline scripts to run.
  if (r.resolved_key.ends_with(".html")) r.csp = page_policy(policy, hashes_for_page(table, r.resolved_key));
  r.content_type = content_type(path, *data);
  r.body = *data;
  return r;
}

}  // namespace mivo::assets
