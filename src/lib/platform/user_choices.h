#pragma once
// What the user chose natively: folders picked in a folder dialog, files picked in
// a dialog or dropped on the window, folders dropped. The page cannot add to it,
// so it decides which folders the page may authorize and which outside files it
// may read. Kept across runs in a hidden file of the app's data folder (projects
// keep the paths of dropped media).
#include <filesystem>
#include <mutex>
#include <vector>
#include <string>

namespace mivo::platform {

class UserChoices {
 public:
  // `store` is the file the choices are kept in; `app_data` the app's data folder;
  // `app_exports` a folder the app itself exports to when no folder was chosen.
  UserChoices(std::filesystem::path store, std::filesystem::path app_data, std::filesystem::path app_exports = {});

  void add_chosen_folder(const std::filesystem::path& dir);
  void add_file(const std::filesystem::path& file);
  void add_dropped_folder(const std::filesystem::path& dir);

  // A folder the page may authorize or probe: the app data folder, the app's
  // export folder, a chosen folder, or a folder below one of them. `resolved` comes from resolve_checked.
  bool folder_accepted(const std::filesystem::path& resolved) const;
  // A file read_external_file may read: a dropped or picked file, or a file below
  // a chosen or dropped folder or the app data folder whose path below it names
  // no hidden entry.
  bool file_readable(const std::filesystem::path& resolved) const;

  const std::filesystem::path& store() const { return store_; }
  std::vector<std::filesystem::path> chosen_folders() const;

 private:
  void load();
  void save() const;  // under mu_

  std::filesystem::path store_;
  std::filesystem::path app_data_;
  std::filesystem::path app_exports_;
  mutable std::mutex mu_;
  std::vector<std::string> folders_, files_, dropped_folders_;
};

// The choices file's name in the app's data folder; hidden, so the page's
// file-system scope ($APPLOCALDATA/**) never reaches it.
inline constexpr const char* kUserChoicesFile = ".mivo-user-choices.json";

// The process-wide choices in the app's data folder; the export folder without a
// chosen one is "MivoAI Studio" in the Downloads folder.
UserChoices& user_choices();

}  // namespace mivo::platform
