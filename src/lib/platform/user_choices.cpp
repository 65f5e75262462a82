/*
 * Keeps three lists of resolved paths, writes them to a JSON file after each addition, and answers
 * from them what the page may authorize or read. load fills the lists in the constructor, before
 * the object can be shared, and so takes no lock; afterwards mu_ guards them. save runs under the
 * same lock, which also keeps two threads from writing one temporary file at once. The app's own
 * folders are fixed at construction and read without the lock.
 */
#include "lib/platform/user_choices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/platform/fs_scope.h"
#include "lib/platform/paths.h"

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

// The newest entries are kept when a list grows past this.
constexpr std::size_t kMaxEntries = 2000;

bool below_visible(const fs::path& p, const fs::path& base) { return path_within(p, base) && !hidden_below(p, base); }

// Adding a path again moves it to the end, so the list runs from oldest to newest and trimming the
// front drops the entry added longest ago. Resolving first makes two spellings of one path count
// as one entry.
void keep(std::vector<std::string>& list, const fs::path& p) {
  const std::string r = resolve_path(p).string();
  std::erase(list, r);
  list.push_back(r);
  if (list.size() > kMaxEntries) list.erase(list.begin(), list.end() - kMaxEntries);
}

}  // namespace

// An empty export folder is kept empty rather than resolved, because folder_accepted takes empty
// to mean there is none.
UserChoices::UserChoices(fs::path store, fs::path app_data, fs::path app_exports)
    : store_(std::move(store)),
      app_data_(resolve_path(app_data)),
      app_exports_(app_exports.empty() ? fs::path() : resolve_path(app_exports)) {
  load();
}

void UserChoices::load() {
  std::ifstream in(store_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns broken text into a discarded value, which is no object, so
  // the lists stay empty.
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return;
  auto read = [&](const char* key, std::vector<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return;
    for (const auto& v : *it)
      if (v.is_string() && fs::path(v.get<std::string>()).is_absolute()) out.push_back(v.get<std::string>());
  };
  read("folders", folders_);
  read("files", files_);
  read("droppedFolders", dropped_folders_);
}

void UserChoices::save() const {
  nlohmann::json j = {{"folders", folders_}, {"files", files_}, {"droppedFolders", dropped_folders_}};
  // Path bytes need not be UTF-8, and dump would throw on them without the replace handler.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::error_code ec;
  fs::create_directories(store_.parent_path(), ec);
  // The temporary file lies beside the store so that rename can replace it in one step; a reader
  // finds the old content or the new, not a part. The process id keeps two processes off the same
  // temporary file.
  const fs::path temp = store_.string() + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write goes on from `done`; a write of zero bytes counts as failure, so the loop
    // cannot spin.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so after a crash the store's name does not point at
  // unwritten content.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  // On failure the previous file stays in place, while the lists in memory keep the new entry.
  if (!ok || ::rename(temp.c_str(), store_.c_str()) != 0) ::unlink(temp.c_str());
}

void UserChoices::add_chosen_folder(const fs::path& dir) {
  std::lock_guard lk(mu_);
  keep(folders_, dir);
  save();
}

void UserChoices::add_file(const fs::path& file) {
  std::lock_guard lk(mu_);
  keep(files_, file);
  save();
}

void UserChoices::add_dropped_folder(const fs::path& dir) {
  std::lock_guard lk(mu_);
  keep(dropped_folders_, dir);
  save();
}

// Dropped folders are not consulted: a drop makes files readable but does not let the page
// authorize the folder.
bool UserChoices::folder_accepted(const fs::path& resolved) const {
  if (path_within(resolved, app_data_)) return true;
  if (!app_exports_.empty() && path_within(resolved, app_exports_)) return true;
  std::lock_guard lk(mu_);
  for (const auto& f : folders_)
    if (path_within(resolved, fs::path(f))) return true;
  return false;
}

bool UserChoices::file_readable(const fs::path& resolved) const {
  if (below_visible(resolved, app_data_)) return true;
  std::lock_guard lk(mu_);
  // An exact match skips the hidden-entry test, so a hidden file that was itself picked or dropped
  // is readable.
  if (std::find(files_.begin(), files_.end(), resolved.string()) != files_.end()) return true;
  for (const auto* list : {&folders_, &dropped_folders_})
    for (const auto& f : *list)
      if (below_visible(resolved, fs::path(f))) return true;
  return false;
}

std::vector<fs::path> UserChoices::chosen_folders() const {
  std::lock_guard lk(mu_);
  return {folders_.begin(), folders_.end()};
}

UserChoices& user_choices() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static UserChoices* choices =
      new UserChoices(app_local_data_dir() / kUserChoicesFile, app_local_data_dir(), download_dir() / "MivoAI Studio");
  return *choices;
}

}  // namespace mivo::platform
