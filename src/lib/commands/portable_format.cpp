/*
 * Holds the data rules for portable folders: converting the manifest to ordered JSON and back,
 * checking asset paths, telling asset references in a snapshot from unsaved media, and reading and
 * hashing files. validate_asset_path and collect_asset_refs both turn backslashes into slashes, so
 * their results can be matched as sets. Case folding touches ASCII letters only, and whitespace
 * trimming works on decoded UTF-8 code points.
 */
#include "lib/commands/portable_format.h"

#include <cerrno>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/commands.h"
#include "lib/commands/durable_write.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/os_seam.h"

namespace fs = std::filesystem;

namespace mivo::commands {

using ojson = nlohmann::ordered_json;

ojson to_json(const PortableProjectSummary& s) {
  return {{"projectName", s.project_name},
          {"snapshotJson", s.snapshot_json},
          {"assetCount", s.asset_count},
          {"totalAssetBytes", s.total_asset_bytes}};
}

// ordered_json keeps insertion order, so the written members follow the assignments here. The
// names must match those that read_manifest asks for.
ojson to_ordered_json(const PortableProjectManifest& m) {
  ojson assets = ojson::array();
  for (const auto& a : m.assets) {
    ojson e = ojson::object();
    e["path"] = a.path;
    e["sizeBytes"] = a.size_bytes;
    e["sha256"] = a.sha256;
    e["mimeType"] = a.mime_type;
    assets.push_back(std::move(e));
  }
  ojson project = ojson::object();
  project["name"] = m.project.name;
  ojson out = ojson::object();
  out["kind"] = m.kind;
  out["version"] = m.version;
  out["createdAt"] = m.created_at;
  out["project"] = std::move(project);
  out["assets"] = std::move(assets);
  return out;
}

namespace {

// Reads one record: an object holding each name exactly once, or an array of
// exactly names.size() values in that order.
class Record {
 public:
  // Keeps pointers into v, which therefore has to outlive the record. ok_ stays false on every
  // early return, so a partly filled record is never reported as usable.
  Record(const json& v, std::initializer_list<const char*> names, const DuplicateMembers& dups)
      : ok_(false) {
    if (v.is_array()) {
      if (v.size() != names.size()) return;
      for (const auto& e : v) fields_.push_back(&e);
      ok_ = true;
    } else if (v.is_object()) {
      const auto* obj = v.get_ptr<const json::object_t*>();
      for (const char* n : names) {
        auto it = obj->find(n);
        // Duplicates are looked up by object and name together, so the same name in another object
        // does no harm. Members outside the list are ignored.
        if (it == obj->end() || dups.count({obj, n})) return;
        fields_.push_back(&it->second);
      }
      ok_ = true;
    }
  }
  bool ok() const { return ok_; }
  // The index follows the order of the names given to the constructor. There is no bounds check,
  // so ok() must be true first.
  const json& operator[](std::size_t i) const { return *fields_[i]; }

 private:
  bool ok_;
  std::vector<const json*> fields_;
};

bool read_string(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_u64(const json& v, std::uint64_t& out) {
  // Negative numbers and numbers with a fraction are refused, not converted.
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

}  // namespace

// Checks shape and types only and gives nothing at the first mismatch. Whether the kind, version,
// paths and digests are acceptable is decided by inspect_portable_folder.
std::optional<PortableProjectManifest> read_manifest(std::string_view text) {
  DuplicateMembers dups;
  auto root = parse_json_strict(text, &dups);
  if (!root) return std::nullopt;
  Record top(*root, {"kind", "version", "createdAt", "project", "assets"}, dups);
  if (!top.ok()) return std::nullopt;
  PortableProjectManifest m;
  // Read at 64 bits and range-checked before narrowing. Otherwise 4294967297 would be cut down to
  // 1 and pass as version 1.
  std::uint64_t version = 0;
  if (!read_string(top[0], m.kind) || !read_u64(top[1], version) ||
      version > std::numeric_limits<std::uint32_t>::max() || !read_string(top[2], m.created_at))
    return std::nullopt;
  m.version = static_cast<std::uint32_t>(version);
  Record project(top[3], {"name"}, dups);
  if (!project.ok() || !read_string(project[0], m.project.name)) return std::nullopt;
  // An object has to be ruled out here, since iterating over it would visit its member values as
  // if they were entries.
  if (!top[4].is_array()) return std::nullopt;
  for (const auto& entry : top[4]) {
    Record a(entry, {"path", "sizeBytes", "sha256", "mimeType"}, dups);
    PortableAssetManifest asset;
    if (!a.ok() || !read_string(a[0], asset.path) || !read_u64(a[1], asset.size_bytes) ||
        !read_string(a[2], asset.sha256) || !read_string(a[3], asset.mime_type))
      return std::nullopt;
    m.assets.push_back(std::move(asset));
  }
  return m;
}

namespace {

// Independent of the locale; bytes outside A to Z, including UTF-8 bytes, pass through unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// The final component as component iteration sees it: trailing separators and
// "." pieces ignored; nothing for a path ending in "..".
std::optional<std::string_view> final_component(std::string_view p) {
  p = strip_trailing_separators(p);
  const auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The text after the last full stop of the final component, that full stop not
// being its first character.
std::optional<std::string_view> extension_of(std::string_view path) {
  auto name = final_component(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // a.tar.gz gives gz, while a name such as .mivoproject has its only full stop at position 0 and
  // gives nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// The match is case sensitive and needs the slash, so Assets/a.png and assets2/a.png both fail.
bool starts_with_assets(std::string_view n) { return n.size() >= 7 && n.starts_with("assets/"); }

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drive paths, UNC paths and verbatim or device paths.
bool is_windows_absolute(std::string_view s) {
  // C:\x and C:/x match; C:x does not, as it has no separator after the colon.
  if (s.size() >= 3 && is_ascii_alpha(s[0]) && s[1] == ':' && is_sep(s[2])) return true;
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '?' || s[2] == '.') && s[3] == '\\') return true;
  if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    std::string_view rest = s.substr(2);
    std::size_t i = 0;
    while (i < rest.size() && !is_sep(rest[i])) ++i;
    if (i == 0 || i == rest.size()) return false;
    return i + 1 < rest.size() && !is_sep(rest[i + 1]);
  }
  return false;
}

// Decodes one UTF-8 code point at s[i] (the text is valid UTF-8).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return len = 1, c;
  // n is the number of continuation bytes, and 0x3F >> n keeps the payload bits of the lead byte.
  // For E3 80 80, n is 2, the mask is 0x0F, the lead gives 3, and two shifts by 6 make U+3000 with
  // len 3.
  const int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = static_cast<std::size_t>(n + 1);
  return cp;
}

// The zero width space U+200B lies outside these ranges, so a name made of it does not count as
// blank.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Returns a view into s, so s must outlive the result. UTF-8 is decoded forwards, so the end is
// found by scanning on and remembering where the last non-space stopped: for " a b " begin is 1
// and end is 4, giving "a b". Text made only of whitespace gives an empty view.
std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len;
    const bool space = is_unicode_space(decode_at(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

// 11 is the length of "mivoproject". Case does not matter, and a trailing slash is allowed because
// the extension comes from the final component.
bool has_portable_extension(std::string_view path) {
  auto ext = extension_of(path);
  return ext && ext->size() == 11 && is_valid_utf8(*ext) && equal_ignore_ascii_case(*ext, "mivoproject");
}

// Returns the path in slash form. The check is purely textual: it refuses a NUL, a missing assets/
// prefix and any ".." component, but it cannot see links, so callers still resolve the path and
// test that it stays inside the root.
Result<std::string> validate_asset_path(std::string_view text) {
  std::string n = slashes(text);
  if (!starts_with_assets(n) || n.find('\0') != std::string::npos) return err("便携工程包含无效的素材路径");
  std::string_view rest = n;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    // Whole components are compared, so assets/../x is refused while assets/a..b.png passes.
    // Without a further slash, substr takes the rest, so the last component is tested before the
    // loop ends.
    if (rest.substr(0, slash) == "..") return err("便携工程素材路径不安全：" + std::string(text));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return n;
}

// Expects the extension in lower case and without its full stop.
bool is_media_extension(std::string_view e) {
  static constexpr std::string_view kMedia[] = {"png", "jpg", "jpeg", "gif", "webp", "mp4", "mov",
                                                "webm", "mp3", "wav", "m4a", "aac", "flac"};
  for (auto m : kMedia)
    if (e == m) return true;
  return false;
}

// The extension is lowered first, so A.PNG gives image/png. A missing, non-UTF-8 or unlisted
// extension falls back to the generic binary type.
std::string mime_type_for(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext || !is_valid_utf8(*ext)) return "application/octet-stream";
  const std::string e = lower_ascii(*ext);
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"png", "image/png"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"}, {"mp4", "video/mp4"},  {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},   {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
      {"flac", "audio/flac"}};
  for (auto [k, v] : kTable)
    if (e == k) return std::string(v);
  return "application/octet-stream";
}

namespace {

// Recognises media that the project refers to but does not hold under assets/. The listed schemes
// count on their own; otherwise the text needs a media extension and also an absolute path, drive
// or web form. A relative img/a.png is therefore not reported.
bool is_unsaved_media(const std::string& s) {
  std::string t = lower_ascii(trim_unicode_space(s));
  static constexpr std::string_view kSchemes[] = {"browser-media://", "blob:", "data:image/", "data:video/",
                                                  "data:audio/", "file:"};
  for (auto p : kSchemes)
    if (t.starts_with(p)) return true;
  std::string_view cut = t;
  // Query and fragment are dropped before the extension is taken: a.png?x=1 is cut to a.png and
  // yields png.
  cut = cut.substr(0, cut.find_first_of("?#"));
  const auto dot = cut.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? cut : cut.substr(dot + 1);
  if (!is_media_extension(ext)) return false;
  // Linux absolute paths count like the Windows forms.
  return is_windows_absolute(s) || (s.size() >= 2 && s[1] == ':') || t.starts_with("http://") ||
         t.starts_with("https://") || (!s.empty() && s[0] == '/');
}

}  // namespace

// Walks arrays and objects depth first and looks at string values only, not at member names.
// Repeated references collapse in the sets. A string with the assets/ prefix is taken as a
// reference without further checks, so callers validate the path before using it.
void collect_asset_refs(const json& value, RefSet& assets, RefSet& unsaved) {
  if (value.is_array() || value.is_object()) {
    for (const auto& v : value) collect_asset_refs(v, assets, unsaved);
    return;
  }
  if (!value.is_string()) return;
  const auto& s = value.get_ref<const std::string&>();
  std::string n = slashes(s);
  if (starts_with_assets(n)) {
    assets.insert(std::move(n));
  } else if (is_unsaved_media(s)) {
    // Kept in its original spelling, because callers quote it in their error message.
    unsaved.insert(s);
  }
}

Result<std::string> read_text_capped(const fs::path& path, std::string_view label) {
  const std::string l(label);
  if (path.native().find('\0') != std::string::npos) return err("无法读取" + l + "：" + os_error_text(EINVAL));
  // A final link is never followed (it could lead out of the folder): it reads like a missing file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // With O_NOFOLLOW, opening a link fails with ELOOP; it is mapped to ENOENT to give the same text
  // as a missing file.
  if (!fd.valid()) return err("无法读取" + l + "：" + os_error_text(errno == ELOOP ? ENOENT : errno));
  struct stat st;
  // fstat asks about the open descriptor, so the tests below apply to the very file that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return err("无法读取" + l + "：" + os_error_text(errno));
  // O_NONBLOCK lets the open return at once for a pipe with no writer, which is then turned away
  // here. The flag is cleared afterwards for the normal read.
  if (!S_ISREG(st.st_mode)) return err(l + "不是有效文件");
  if (static_cast<std::uint64_t>(st.st_size) > kReadCapBytes) return err(l + "超过安全读取上限");
  ::fcntl(fd.get(), F_SETFL, 0);
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    // A full buffer does not prove the end of the file, and a read of zero bytes would look like
    // one. Growing first lets the next read report either more data or a true end, also when the
    // size was 0.
    if (got == out.size()) out.resize(got + 65536);
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return err("无法读取" + l + "：" + os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kReadCapBytes) return err(l + "超过安全读取上限");  // grew since the size test
  }
  // Cuts off the unused part of the buffer, which would otherwise stay in the text as NUL bytes.
  out.resize(got);
  if (!is_valid_utf8(out)) return err("无法读取" + l + "：stream did not contain valid UTF-8");
  return out;
}

void Sha256::Free::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }
// The digest is started here, so update can be called straight away.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;
void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
// Finishes the digest, so call it once, after the last update.
std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, two lower-case digits per byte: 0x3A becomes "3a", and the 32 bytes of
    // SHA-256 give 64 characters.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Reads block by block, so memory use does not grow with the file. The byte count is returned with
// the digest so that the caller can compare it with the expected size. A link as the final
// component makes the open fail.
Result<std::pair<std::uint64_t, std::string>> hash_file_sha256(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return err("无法读取便携工程素材：" + os_error_text(errno));
  Sha256 sha;
  std::vector<unsigned char> buf(kCopyBufferBytes);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) return err("读取便携工程素材失败：" + os_error_text(errno));
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    // Tested before the addition, because the unsigned total would otherwise wrap to a small
    // number.
    if (total > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(n))
      return err("便携工程素材大小溢出");
    total += static_cast<std::uint64_t>(n);
  }
  return std::pair{total, sha.hex()};
}

}  // namespace mivo::commands
