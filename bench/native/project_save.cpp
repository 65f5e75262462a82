// Saving snapshots through write_project_file_atomic against the physical floor
// of the same bytes written with write + fsync + rename, measured in this run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "lib/commands/commands.h"
#include "lib/commands/json_strict.h"

namespace fs = std::filesystem;
using namespace mivo;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the job on the calling thread and calls the continuation before submit returns, so the
// measured time holds the work itself and no hand-over between threads.
struct InlineBlocking : commands::Blocking {
  void submit(std::string_view, std::function<Result<nlohmann::json>()> job,
              commands::Done<nlohmann::json> then) override {
    then(job());
  }
};

// Adds whole node records until the text reaches the wanted size, so the result runs slightly over
// it. The salt goes into each id: salts 1 and 2 give texts of equal length and different content.
std::string snapshot_of(std::size_t bytes, int salt) {
  std::string s = "{\n  \"edges\": [],\n  \"nodes\": [\n";
  for (int i = 0; s.size() < bytes; ++i) {
    s += "    {\"id\": \"node-" + std::to_string(i) + "-" + std::to_string(salt) +
         "\", \"x\": 12.5, \"y\": -3, \"type\": \"text\", \"text\": \"提示词 prompt " + std::string(180, 'a') + "\"},\n";
  }
  // Every record ends in a comma, so an empty object closes the list and keeps the JSON valid.
  s += "    {}\n  ]\n}";
  return s;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The floor is the least a durable replacement needs: write a temporary file, fsync it, rename it
// over the target. Both names are in one folder, so the rename stays within one file system.
double floor_write(const fs::path& dir, const std::string& bytes) {
  const auto t = Clock::now();
  const fs::path tmp = dir / ".floor.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t off = 0;
  // write may take fewer bytes than asked, so the loop goes on from the offset reached.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), (dir / "floor.json").c_str());
  return seconds_since(t);
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; the 3 or 5
// rounds used here have a true middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const char* base = std::getenv("MIVO_BENCH_DIR");
  const fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                       ("mivo-bench-save-" + std::to_string(::getpid()));
  // The folder has to exist before the choices below are built, because fs::canonical throws on a
  // missing path.
  fs::create_directories(dir / "p");
  platform::FsScope scope;
  // The bench folder stands in for the app's data folder, which the page may authorize.
  platform::UserChoices choices(dir / ".choices.json", fs::canonical(dir));
  commands::AppHandle app{scope, {}, choices};
  InlineBlocking blocking;
  if (!commands::authorize_path(app, dir.string())) return 1;
  const std::string target = (dir / "p/project.json").string();

  std::printf("%-8s %12s %12s %8s %14s\n", "size", "floor (s)", "command (s)", "ratio", "validate (s)");
  for (std::size_t mb : {1, 10, 50}) {
    const int rounds = mb >= 50 ? 3 : 5;
    std::vector<double> floor_t, cmd_t;
    const std::string a = snapshot_of(mb << 20, 1), b = snapshot_of(mb << 20, 2);
    if (!commands::write_project_file_atomic(app, blocking, target, a)) return 1;  // an old valid file to back up
    for (int r = 0; r < rounds; ++r) {
      // Even rounds write b and odd ones a. The target starts out holding a, so each save replaces
      // the file with different content.
      floor_t.push_back(floor_write(dir, r % 2 ? a : b));
      // The command owns its argument text (the dispatcher moves it out of the call).
      std::string path = target, content = r % 2 ? a : b;
      // The clock starts once path and content are copied, since the command takes them by move
      // and the copies are the benchmark's own cost.
      const auto t = Clock::now();
      auto ok = commands::wait_for<nlohmann::json>([&](commands::Done<nlohmann::json> d) {
        commands::write_project_file_atomic(app, blocking, std::move(path), std::move(content),
                                            std::move(d));
      });
      cmd_t.push_back(seconds_since(t));
      if (!ok) {
        std::fprintf(stderr, "save failed: %s\n", ok.error().c_str());
        return 1;
      }
    }
    // Validation is timed alone, once per size, to show beside the command's median how long
    // checking a text of that size takes.
    const auto tv = Clock::now();
    (void)commands::validate_snapshot_json(a);
    const double validate = seconds_since(tv);
    const double f = median(floor_t), c = median(cmd_t);
    std::printf("%-8s %12.4f %12.4f %7.2fx %14.4f\n", (std::to_string(mb) + " MB").c_str(), f, c, c / f, validate);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
