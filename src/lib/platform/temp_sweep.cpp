/*
 * Finds temporaries left by ended writers and removes them. The name alone yields the writer's
 * process id, a signal probe tells whether that process still exists, and the sweeps apply this
 * test to the entries of a folder, then of project folders below a root. When a name or process is
 * in doubt, the entry stays.
 */
#include "lib/platform/temp_sweep.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<long> to_pid(std::string_view s) {
  long v = 0;
  // Ten digits at most, so the value fits a 64-bit long and the unchecked conversion cannot
  // overflow.
  if (!all_digits(s) || s.size() > 10) return std::nullopt;
  std::from_chars(s.data(), s.data() + s.size(), v);
  // Zero is refused because kill would take it as the caller's own process group.
  if (v <= 0) return std::nullopt;
  return v;
}

// Signal 0 delivers nothing and only probes. Any error but ESRCH, such as EPERM for another user's
// process, counts as alive.
bool alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

}  // namespace

std::optional<long> temporary_owner(std::string_view name) {
  // {name}.mivo-tmp-{pid}-{n}
  if (auto at = name.rfind(".mivo-tmp-"); at != std::string_view::npos && at > 0) {
    // The marker is 10 characters long: "a.mp4.mivo-tmp-4321-7" leaves "4321-7", hence process
    // 4321.
    std::string_view rest = name.substr(at + 10);
    auto dash = rest.find('-');
    if (dash != std::string_view::npos && all_digits(rest.substr(dash + 1))) return to_pid(rest.substr(0, dash));
    return std::nullopt;
  }
  // .{name}-{label}-{pid}-{ns}.tmp
  if (name.size() < 8 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
  // Drops the leading dot and ".tmp", then reads from the right, as the name may hold dashes
  // itself: "project.json-write-4321-99" gives 99, then 4321, then the label "-write".
  std::string_view body = name.substr(1, name.size() - 5);
  auto last = body.rfind('-');
  if (last == std::string_view::npos || !all_digits(body.substr(last + 1))) return std::nullopt;
  std::string_view head = body.substr(0, last);
  auto pid_dash = head.rfind('-');
  if (pid_dash == std::string_view::npos) return std::nullopt;
  auto pid = to_pid(head.substr(pid_dash + 1));
  if (!pid) return std::nullopt;
  head = head.substr(0, pid_dash);
  static constexpr std::array<std::string_view, 7> kLabels = {"-portable-import", "-write", "-backup", "-restore",
                                                              "-portable", "-trim", "-write-test"};
  for (auto label : kLabels)
    if (head.size() > label.size() && head.ends_with(label)) return pid;
  return std::nullopt;
}

bool is_dead_temporary(std::string_view name) {
  auto owner = temporary_owner(name);
  // A process id that has been reused reads as alive, so such a leftover stays until a later
  // sweep.
  return owner && *owner != static_cast<long>(::getpid()) && !alive(*owner);
}

void sweep_dead_temporaries(const fs::path& dir) {
  std::error_code ec, st;
  // Read once before anything is removed; a link named project.json counts as present even when
  // its target is missing.
  const bool project_file_gone = fs::symlink_status(dir / "project.json", st).type() == fs::file_type::not_found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_dead_temporary(name)) continue;
    if (project_file_gone && name.starts_with(".project.json-write-")) continue;
    // A separate error code, so that one failed removal does not end the loop through ec.
    std::error_code rm;
    fs::remove_all(it->path(), rm);  // removes a link itself, never its target
  }
}

void sweep_roots(const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    sweep_dead_temporaries(root);
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code t;
      // is_directory follows links, so linked folders need their own test to be left out.
      if (!it->is_directory(t) || it->is_symlink(t)) continue;
      sweep_dead_temporaries(it->path());
      // A project's clips are cut beside its videos.
      const fs::path videos = it->path() / "assets" / "videos";
      // Neither assets nor videos may be a link, which keeps the sweep inside the project folder.
      if (fs::is_directory(fs::symlink_status(videos, t)) && !fs::is_symlink(fs::symlink_status(it->path() / "assets", t)))
        sweep_dead_temporaries(videos);
    }
  }
}

}  // namespace mivo::platform
