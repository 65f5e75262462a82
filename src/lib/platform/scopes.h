#pragma once
// The run's file scopes: the file-system command set's (run-time scope plus the
// fixed global patterns) and the asset: scope through which the page displays
// local media. One of each per process.
#include <filesystem>
#include <string>
#include <vector>

#include "lib/capability/capability.h"
#include "lib/core/result.h"
#include "lib/platform/fs_scope.h"
#include "lib/platform/user_choices.h"

namespace mivo::platform {

// A path glob: "*" matches within one component, "**" as a whole component spans
// any number of components. Matching is case-sensitive (Linux file systems are).
class PathPattern {
 public:
  explicit PathPattern(const std::filesystem::path& pattern);
  bool matches(const std::filesystem::path& resolved) const;

 private:
  std::vector<std::string> parts_;
};

// "$APPLOCALDATA/**" -> PathPattern with the variable replaced by its folder
// (resolved, so a linked data folder still matches resolved paths).
PathPattern expand_path_pattern(const std::string& text);

// The file-system command set's test for one path: deny first (no deny entries
// here), then the run-time scope, then the global allow patterns.
class FsAccess {
 public:
  // `kept` are files the page may never reach, also not by moving a folder that
  // holds them (their deny entries name their path, not their content).
  FsAccess(FsScope& runtime, std::vector<PathPattern> allow, std::vector<PathPattern> deny = {},
           std::vector<std::filesystem::path> kept = {});
  // The resolved path the command must operate on, or "forbidden path: {raw}".
  Result<std::filesystem::path> check(const std::string& raw) const;
  // The same for either path of a rename: also refused when it is a kept file
  // or a folder above one, so no kept file leaves its place or is replaced.
  Result<std::filesystem::path> check_move(const std::string& raw) const;
  FsScope& runtime() const { return runtime_; }

 private:
  FsScope& runtime_;
  std::vector<PathPattern> allow_;
  std::vector<PathPattern> deny_;
  std::vector<std::filesystem::path> kept_;
};

std::string forbidden_path(const std::string& raw);

// The run-time scope of the file-system command set: starts empty, grows by
// authorize_path / verify_writable_directory, dialog picks and drops. Every
// widening also joins the asset scope.
FsScope& runtime_fs_scope();
// The asset: scope: $APPLOCALDATA/** and $HOME/**, widened by open-dialog picks,
// drops and (through runtime_fs_scope) authorized folders.
FsScope& asset_scope();
// The file-system command set's test: the global record "fs" of the compiled-in
// capability ("$APPLOCALDATA", "$APPLOCALDATA/**"), built on first use.
const FsAccess& fs_access();
// The page's test for the capability's global scope "fs", with the native choices
// file in `app_data` (and its temporaries) out of reach.
FsAccess page_fs_access(FsScope& runtime, const capability::Scope& global, const std::filesystem::path& app_data);
// The `path` entries of a capability scope as patterns.
std::vector<PathPattern> path_patterns(const std::vector<nlohmann::json>& entries);

// Widenings of both scopes by the user's own gestures.
// Drop: the file-system scope gets a file alone or a folder with everything below
// it; the asset scope a file, or a folder and its direct entries.
// Each also remembers the gesture in `choices` (when given).
void widen_for_drop(FsScope& fs_scope, FsScope& assets, const std::vector<std::filesystem::path>& paths,
                    UserChoices* choices = nullptr);
// Open dialog: files alone; folders with everything below them in the asset scope,
// and in the file-system scope when `recursive`, else with their direct entries.
void widen_for_open_pick(FsScope& fs_scope, FsScope& assets, const std::vector<std::filesystem::path>& paths,
                         bool recursive, UserChoices* choices = nullptr);
// Save dialog: the chosen file, file-system scope only.
void widen_for_save_pick(FsScope& fs_scope, const std::filesystem::path& path, UserChoices* choices = nullptr);

}  // namespace mivo::platform
