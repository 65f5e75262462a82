// A process killed in the middle of a portable export or a trim: what it leaves
// is never taken for a finished result, and nothing it leaves blocks a later run.
#include <csignal>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_test_support.h"
#include "lib/commands/portable_folder.h"
#include "lib/commands/project_file.h"
#include "lib/commands/process.h"
#include "lib/commands/trim_video.h"
#include "lib/platform/temp_sweep.h"

using namespace mivo;
using namespace mivo::commands;
using namespace mivo::testing;

namespace {

bool has_temporaries(const fs::path& dir) {
  for (const auto& n : names_in(dir))
    if (n.ends_with(".tmp")) return true;
  return false;
}

// Runs `job` in a child process group and kills the group (the child and any
// ffmpeg it started) after `delay`; answers whether the job had ended by then.
template <class Job>
bool run_and_kill(Job job, std::chrono::microseconds delay) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    job();
    ::_exit(0);
  }
  ::setpgid(child, child);
  std::this_thread::sleep_for(delay);
  ::kill(-child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status);
}

template <class F>
std::chrono::microseconds duration_of(F&& f) {
  const auto t = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t);
}

}  // namespace

TEST(KilledJobs, PortableExportLeavesEitherAFinishedFolderOrNothing) {
  std::error_code ec;
  TempDir tmp(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path project = tmp / "p1", out = tmp / "out", target = out / "Demo.mivoproject";
  write_file(project / "assets/videos/big.mp4", std::string(24 << 20, 'v'));
  write_file(project / "assets/images/a.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4000, 'p'));
  const std::string snapshot =
      R"({"nodes":[{"id":"a","src":"assets/videos/big.mp4"},{"id":"b","src":"assets/images/a.png"}],"edges":[]})";
  fs::create_directories(out);
  InlineBlocking blocking;
  auto export_once = [&] {
    return export_portable_project_folder(blocking, project.string(), target.string(), "Demo",
                                          "2026-01-02T03:04:05.000Z", snapshot);
  };
  const auto whole = duration_of([&] { ASSERT_TRUE(export_once()); });
  fs::remove_all(target);

  std::mt19937 rng(29);
  int killed_midway = 0;
  for (int round = 0; round < 16; ++round) {
    const auto delay = std::chrono::microseconds(rng() % (whole.count() + 1));
    const bool ended = run_and_kill([&] { (void)export_once(); }, delay);
    if (fs::exists(target)) {
      // Only a finished export ever has the target's name, and it verifies.
      EXPECT_TRUE(inspect_portable_folder(target.string(), true)) << "round " << round;
      fs::remove_all(target);
    } else if (!ended) {
      ++killed_midway;
    }
    // The next export removes the dead writer's temporary and completes.
    ASSERT_TRUE(export_once()) << "round " << round;
    EXPECT_FALSE(has_temporaries(out)) << "round " << round;
    fs::remove_all(target);
  }
  EXPECT_GT(killed_midway, 0);  // some kills fell during an export
}

TEST(KilledJobs, TrimLeavesEitherAFinishedClipOrNothing) {
  auto ffmpeg = process::find_program("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
  TempDir tmp;
  const fs::path videos = tmp / "project/assets/videos";
  fs::create_directories(videos);
  const std::string src = (videos / "src.mp4").string();
  auto made = process::run_captured(
      *ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25",
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", src});
  ASSERT_TRUE(made && made->exit_code == 0);
  const std::string clip = (videos / "clip.mp4").string();
  auto trim_once = [&] { return trim_video_task(*ffmpeg, src, clip, "1.000", "2.000"); };
  const auto whole = duration_of([&] { ASSERT_TRUE(trim_once()); });
  const auto finished_size = fs::file_size(clip);
  fs::remove(clip);

  std::mt19937 rng(49);
  for (int round = 0; round < 4; ++round) {
    const auto delay = std::chrono::microseconds(rng() % (whole.count() + 1));
    (void)run_and_kill([&] { (void)trim_once(); }, delay);
    if (fs::exists(clip)) {
      EXPECT_EQ(fs::file_size(clip), finished_size) << "round " << round;  // a whole clip, never a part
      fs::remove(clip);
    }
    ASSERT_TRUE(trim_once()) << "round " << round;
    EXPECT_FALSE(has_temporaries(videos)) << "round " << round;
    fs::remove(clip);
  }
}

TEST(KilledJobs, StartUpSweepReachesProjectClipsAndExports) {
  TempDir tmp;
  const fs::path root = tmp / "workspace", videos = root / "p1/assets/videos";
  fs::create_directories(videos);
  // A process id that is not alive: a child that has ended.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string id = std::to_string(dead);
  write_file(videos / (".clip.mp4-trim-" + id + "-100.tmp"), "part");
  write_file(root / (".Demo.mivoproject-portable-" + id + "-100.tmp/manifest.json"), "{}");
  write_file(videos / "kept.mp4", "clip");
  platform::sweep_roots({root});
  EXPECT_EQ(names_in(videos), (std::vector<std::string>{"kept.mp4"}));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"p1"}));
}

TEST(KilledJobs, AWriteKilledBetweenItsRenamesIsFinishedNotSwept) {
  // project.json gone, its old content moved to project.json.bak, the new content flushed in
  // the dead writer's temporary: the sweep at start leaves that temporary, the next read puts
  // it in place when the record beside the file names it, and nothing else ever is.
  TempDir tmp;
  const fs::path root = tmp / "workspace", dir = root / "p1", file = dir / "project.json";
  fs::create_directories(tmp / "data");
  keep_project_writes_in(tmp / "data");
  const std::string old_text = R"({"nodes":["old"],"edges":[]})", new_text = R"({"nodes":["new"],"edges":[]})";
  ASSERT_TRUE(write_project_file(file, old_text));
  const pid_t dead = ::fork();
  if (dead == 0) {
    // Dies between the two renames of its write.
    ScriptedOs seam;
    seam.on_rename = [&](const fs::path& from, const fs::path& to) {
      if (to == file && from.filename().string().starts_with(".project.json-write-")) ::_exit(0);
      return -1;
    };
    ScopedOs scoped(seam);
    (void)write_project_file(file, new_text);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(dead, &status, 0), dead);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reached its second rename";
  ASSERT_FALSE(fs::exists(file));
  EXPECT_EQ(read_file(dir / "project.json.bak"), old_text);
  // A newer temporary of other content beside it (a writer killed before its record) is never put in place.
  write_file(dir / (".project.json-write-" + std::to_string(dead) + "-99999999999999999999.tmp"), R"({"nodes":["unrecorded"],"edges":[]})");
  platform::sweep_roots({root});
  keep_project_writes_in(tmp / "data");  // the next run
  auto read = read_project_file_once(file);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->bytes, new_text);
  EXPECT_EQ((*read)->state.own, true);
  EXPECT_EQ(read_file(file), new_text);
  EXPECT_EQ(read_file(dir / "project.json.bak"), old_text);
  // Once project.json is there, the sweep removes what is left.
  platform::sweep_roots({root});
  for (const auto& n : names_in(dir)) EXPECT_FALSE(n.ends_with(".tmp")) << n;
  keep_project_writes_in({});
}
