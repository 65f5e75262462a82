/*
 * Remembers, per target path, the content the app last wrote or read, in three places: a map for
 * this run, a record file in the target's folder and a journal in the data folder. WrittenFiles
 * looks them up in that order and updates them under the one mutex of a shared Records object.
 * record fails when the folder's file cannot be written, while remember carries on without it.
 * keep_project_writes_in chooses the journal and the id that marks folder records as this
 * installation's, so it has to run before the lookups that should recognise records of earlier
 * runs.
 */
#include "lib/commands/project_writes.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/commands/durable_write.h"
#include "lib/commands/os_seam.h"

namespace fs = std::filesystem;

namespace mivo::commands {

// Comparing ctime as well catches an in-place change whose mtime was set back afterwards, since
// ctime cannot be set through the usual timestamp calls.
bool FileIdentity::operator==(const FileIdentity& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

std::optional<FileIdentity> identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

nlohmann::ordered_json to_json(const ProjectStamp& s) {
  nlohmann::ordered_json j = {{"size", s.size}, {"mtimeMs", s.mtime_ms}, {"sha256", s.sha256}};
  if (s.copy_stamp) j["copyStamp"] = *s.copy_stamp;
  return j;
}

std::optional<ProjectStamp> stamp_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto size = v.find("size");
  auto mtime = v.find("mtimeMs");
  auto sha = v.find("sha256");
  if (size == v.end() || !size->is_number() || sha == v.end() || !sha->is_string()) return std::nullopt;
  const double bytes = size->get<double>();
  // The round trip through an integer refuses fractions: 12.5 becomes 12, which differs from 12.5.
  if (bytes < 0 || bytes != static_cast<double>(static_cast<std::uint64_t>(bytes))) return std::nullopt;
  ProjectStamp s;
  s.size = static_cast<std::uint64_t>(bytes);
  // The modification time is optional here; when absent it stays 0 and the stamp is still
  // accepted.
  if (mtime != v.end() && mtime->is_number()) s.mtime_ms = static_cast<std::int64_t>(mtime->get<double>());
  s.sha256 = sha->get<std::string>();
  if (auto copy = v.find("copyStamp"); copy != v.end() && copy->is_number_integer()) s.copy_stamp = copy->get<std::int64_t>();
  return s;
}

namespace {

constexpr std::string_view kRecordFailed = "无法记录工程文件的写入：";
constexpr std::size_t kRecordMaxBytes = 64 * 1024;

std::string random_id() {
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // No entropy source: the time and the process id still tell installations apart in practice.
    auto ns = unix_nanos();
    // The 128-bit value is spread over the 16 bytes from the lowest up, so the id keeps its
    // 32-digit form and passes is_id.
    const auto v = (ns ? *ns : 0) ^ static_cast<unsigned __int128>(::getpid());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  std::string hex;
  for (unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

bool is_id(std::string_view s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// This installation's id, kept in the data folder from its first run on; when it cannot be
// kept (a full disk at the first run), this run's files are this run's alone.
std::string installation_id(const fs::path& data_dir) {
  if (data_dir.empty()) return random_id();
  const fs::path file = data_dir / ".mivo-install-id";
  // A file whose content is not exactly 32 lowercase hexadecimal digits counts as absent and is
  // replaced by a new id.
  if (auto text = read_file_bytes(file); text && is_id(*text)) return *text;
  const std::string id = random_id();
  if (auto temp = temp_sibling_path(file, "write")) {
    // The id is written and synced under a temporary name first, so a reader of the final name
    // does not meet a half-written id.
    if (write_new_file_synced(*temp, id) && os().rename(*temp, file) == 0) return id;
    remove_file_quietly(*temp);
  }
  return id;
}

// Writes `text` over `file` by way of a temporary; the text names the failure.
Result<void> replace_small_file(const fs::path& file, const std::string& text) {
  auto temp = temp_sibling_path(file, "write");
  if (!temp) return err(temp.error());
  // O_EXCL refuses a name that already exists, so no other file is overwritten through the
  // temporary.
  UniqueFd fd(::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return err(std::string(kRecordFailed) + os_error_text(errno));
  auto w = write_all(fd.get(), text.data(), text.size());
  fd.reset();
  // The rename runs only after a full write. When the write failed, e stays 0 and the message
  // comes from w instead.
  int e = w ? os().rename(*temp, file) : 0;
  if (w && e == 0) return {};
  remove_file_quietly(*temp);
  return err(std::string(kRecordFailed) + (w ? os_error_text(e) : w.error()));
}

fs::path record_of(const fs::path& target) { return target.parent_path() / kProjectWriteRecord; }

nlohmann::ordered_json entry_json(const WrittenFile& file) {
  auto j = to_json(file.stamp);
  if (file.prior) j["prior"] = to_json(*file.prior);
  return j;
}

std::optional<WrittenFile> entry_from_json(const nlohmann::json& v) {
  auto stamp = stamp_from_json(v);
  if (!stamp) return std::nullopt;
  std::optional<ProjectStamp> prior;
  if (v.is_object())
    if (auto it = v.find("prior"); it != v.end()) prior = stamp_from_json(*it);
  // The JSON carries no file identity, so a restored entry has none and can be matched by size and
  // hash only.
  return WrittenFile{std::nullopt, std::move(*stamp), std::move(prior)};
}

struct Known {
  WrittenFile file;
  std::string folder_text;  // the record this run last wrote beside the file ('' when none)
};

// The methods take no lock themselves: the caller must hold `mu`, and locking it again inside them
// would deadlock, as std::mutex is not recursive.
struct Records {
  std::mutex mu;
  std::string id = random_id();
  std::optional<fs::path> journal;  // the data folder's copy
  bool journal_loaded = false;
  std::map<std::string, WrittenFile> from_journal;
  std::map<std::string, Known> known;  // this run's

  // The record names the file it speaks of: a copy of the folder elsewhere (a backup, the folder
  // copied to another disk) holds a record of another file, which says nothing of the copy.
  std::string folder_text(const fs::path& target, const WrittenFile& file) const {
    return nlohmann::ordered_json{{"app", id}, {"path", target.native()}, {"file", entry_json(file)}}.dump();
  }

  // The record beside `target` when it is this installation's, of this very file (a record of an
  // earlier version names no file and counts for the one beside it).
  std::optional<WrittenFile> read_folder(const fs::path& target) const {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
    // rejects; O_NOFOLLOW makes a symbolic link in the record's place fail to open.
    UniqueFd fd(::open(record_of(target).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kRecordMaxBytes))
      return std::nullopt;
    auto text = read_fd_bytes(fd);
    if (!text) return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object() || parsed.value("app", std::string()) != id || !parsed.contains("file")) return std::nullopt;
    if (auto named = parsed.find("path"); named != parsed.end() && (!named->is_string() || named->get<std::string>() != target.native()))
      return std::nullopt;
    return entry_from_json(parsed["file"]);
  }

  void load_journal() {
    if (journal_loaded || !journal) return;
    // Set before the read, so a missing or malformed journal counts as loaded and empty and is not
    // read again for each lookup.
    journal_loaded = true;
    auto text = read_file_bytes(*journal);
    if (!text) return;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return;
    for (const auto& [key, value] : parsed.items())
      if (auto file = entry_from_json(value)) from_journal[key] = std::move(*file);
  }

  // Best effort: with a lost copy the next run knows the files it reads from then on.
  void save_journal(const std::string& key, const std::optional<WrittenFile>& file) {
    if (!journal) return;
    // The whole journal is rewritten from the map below, so the entries on disk must be loaded
    // first or those of other targets would be lost.
    load_journal();
    if (file) {
      from_journal[key] = WrittenFile{std::nullopt, file->stamp, file->prior};
    } else {
      from_journal.erase(key);
    }
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const auto& [k, f] : from_journal) all[k] = entry_json(f);
    (void)replace_small_file(*journal, all.dump());
  }
};

Records& records() {
  static Records r;
  return r;
}

}  // namespace

// A record found in the folder or the journal is returned without being added to `known`, so until
// record or remember runs for the target, the next call reads the folder again.
std::optional<WrittenFile> WrittenFiles::find(const fs::path& target) {
  auto& r = records();
  std::lock_guard lock(r.mu);
  if (auto it = r.known.find(target.native()); it != r.known.end()) return it->second.file;
  if (auto beside = r.read_folder(target)) return beside;
  r.load_journal();
  if (auto it = r.from_journal.find(target.native()); it != r.from_journal.end()) return it->second;
  return std::nullopt;
}

Result<void> WrittenFiles::record(const fs::path& target, const WrittenFile& file) {
  auto& r = records();
  std::lock_guard lock(r.mu);
  const std::string text = r.folder_text(target, file);
  // The folder's record goes first: when it fails, the map and the journal still hold the previous
  // entry.
  if (auto kept = replace_small_file(record_of(target), text); !kept) return kept;
  r.known[target.native()] = Known{file, text};
  r.save_journal(target.native(), file);
  return {};
}

void WrittenFiles::remember(const fs::path& target, std::optional<WrittenFile> file) {
  auto& r = records();
  std::lock_guard lock(r.mu);
  const std::string key = target.native();
  if (!file) {
    // Forgetting must clear all three places, since find would otherwise fall through to the next
    // one and return the old entry.
    r.known.erase(key);
    remove_file_quietly(record_of(target));
    r.save_journal(key, std::nullopt);
    return;
  }
  const std::string text = r.folder_text(target, *file);
  auto it = r.known.find(key);
  // An unchanged text skips both file writes. After a failed folder write the stored text is
  // empty, which equals no record, so the next call tries again.
  const bool same = it != r.known.end() && it->second.folder_text == text;
  const bool beside = same || replace_small_file(record_of(target), text);
  // Updated even when the text is the same, because the file identity is not part of the text and
  // may have changed.
  r.known[key] = Known{*file, beside ? text : std::string()};
  if (!same) r.save_journal(key, file);
}

WrittenFiles& written_files() {
  static WrittenFiles files;
  return files;
}

void keep_project_writes_in(const fs::path& data_dir) {
  auto& r = records();
  std::lock_guard lock(r.mu);
  // What was learnt under the previous folder is dropped, and clearing the flag lets the new
  // journal load on first need. An empty path leaves no journal and gives a fresh random id, so
  // folder records written under another id are no longer accepted.
  r.known.clear();
  r.from_journal.clear();
  r.journal_loaded = false;
  r.journal = data_dir.empty() ? std::nullopt : std::optional<fs::path>(data_dir / ".project-writes.json");
  r.id = installation_id(data_dir);
}

}  // namespace mivo::commands
