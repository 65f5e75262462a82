/*
 * Turns a URL path and an optional Range value into a plan that says which bytes of which file to
 * send and with what status. plan_asset decodes the path, resolves it, tests the scope, checks
 * that it is a regular file and only then reads the range. It sends nothing itself: a refusal
 * comes back as a status with a message, and a range it cannot parse leaves the plan for the whole
 * file.
 */
#include "lib/platform/asset_serve.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes once, so "%2541" becomes "%41" and not "A". A percent sign without two hex digits after
// it is kept as it stands. The result starts with a slash, even for an empty input.
std::string asset_path_from_url_path(std::string_view url_path) {
  std::string out;
  for (size_t i = 0; i < url_path.size(); ++i) {
    if (url_path[i] == '%' && i + 2 < url_path.size() && hexval(url_path[i + 1]) >= 0 && hexval(url_path[i + 2]) >= 0) {
      out += static_cast<char>(hexval(url_path[i + 1]) * 16 + hexval(url_path[i + 2]));
      i += 2;
    } else {
      out += url_path[i];
    }
  }
  // "/%2Fhome%2Fa.png" decodes to "//home/a.png": one leading slash too many.
  if (out.size() >= 2 && out[0] == '/' && out[1] == '/') out.erase(0, 1);
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

// Works byte by byte, so a slash becomes %2F and each byte of a multi-byte UTF-8 character gets
// its own escape.
std::string percent_encode_component(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
        c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},      {".svg", "image/svg+xml"},
      {".bmp", "image/bmp"},        {".ico", "image/x-icon"},     {".avif", "image/avif"},
      {".heic", "image/heic"},      {".tif", "image/tiff"},       {".tiff", "image/tiff"},
      {".mp4", "video/mp4"},        {".m4v", "video/mp4"},        {".mov", "video/quicktime"},
      {".webm", "video/webm"},      {".mkv", "video/x-matroska"}, {".avi", "video/x-msvideo"},
      {".ogv", "video/ogg"},        {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},        {".oga", "audio/ogg"},        {".opus", "audio/ogg"},
      {".m4a", "audio/mp4"},        {".aac", "audio/aac"},        {".flac", "audio/flac"},
      {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"}, {".md", "text/markdown; charset=utf-8"},
      {".pdf", "application/pdf"},  {".html", "text/html; charset=utf-8"}, {".css", "text/css"},
      {".js", "text/javascript"},   {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
  };
  // Lowercased because the table's keys are lowercase: "A.PNG" finds ".png". A name without an
  // extension gets the octet-stream default.
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

AssetPlan plan_asset(const FsScope& scope, std::string_view url_path, const std::optional<std::string>& range) {
  AssetPlan plan;
  const std::string raw = asset_path_from_url_path(url_path);
  auto resolved = resolve_checked(raw);
  // A path that fails to resolve and one outside the scope get the same 403, and this comes before
  // stat, so the answer does not tell whether a file outside the scope exists.
  if (!resolved || !scope.contains_resolved(*resolved)) {
    plan.status = 403;
    plan.message = "asset protocol not configured to allow the path: " + raw;
    return plan;
  }
  plan.file = *resolved;
  struct stat st {};
  if (::stat(plan.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    plan.status = 404;
    plan.message = "file not found: " + raw;
    return plan;
  }
  plan.total = static_cast<std::uint64_t>(st.st_size);
  plan.content_type = content_type_for(plan.file);
  plan.length = plan.total;
  if (!range) return plan;

  // One range of the forms "bytes=a-b", "bytes=a-", "bytes=-n"; anything else is ignored.
  const std::string& r = *range;
  if (r.rfind("bytes=", 0) != 0 || r.find(',') != std::string::npos) return plan;
  std::string spec = r.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return plan;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto num = [](const std::string& s, std::uint64_t& out) {
    // At most 19 digits, which always fit in 64 bits, so stoull cannot throw on an overflow.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 19) return false;
    out = std::stoull(s);
    return true;
  };
  std::uint64_t start = 0, end = 0;
  if (a.empty()) {
    std::uint64_t n = 0;
    if (!num(b, n)) return plan;
    if (n == 0 || plan.total == 0) {
      plan.status = 416;
    } else {
      // A suffix range counts from the end: with 1000 bytes, "bytes=-200" gives 800 to 999. A
      // suffix as long as the file or longer starts at 0.
      start = n >= plan.total ? 0 : plan.total - n;
      end = plan.total - 1;
    }
  } else {
    if (!num(a, start)) return plan;
    if (b.empty()) {
      end = plan.total ? plan.total - 1 : 0;
    } else if (!num(b, end) || end < start) {
      return plan;
    }
    // A start past the end is an error, but an end past it is only clamped: with 1000 bytes,
    // "bytes=900-5000" becomes 900 to 999. An empty file has no valid start, so it gives 416.
    if (start >= plan.total) plan.status = 416;
    end = std::min(end, plan.total ? plan.total - 1 : 0);
  }
  if (plan.status == 416) {
    plan.length = 0;
    plan.content_range = "bytes */" + std::to_string(plan.total);
    plan.message = "range not satisfiable";
    return plan;
  }
  plan.status = 206;
  plan.offset = start;
  // Both ends are inclusive, so 900 to 999 is 100 bytes. The checks above leave start no greater
  // than end, so this cannot wrap.
  plan.length = end - start + 1;
  plan.content_range = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(plan.total);
  return plan;
}

}  // namespace mivo::platform
