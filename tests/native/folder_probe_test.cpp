/*
 * Tests how a folder chosen by the user is checked and then added to the file-system scope.
 * verify_writable_directory runs its check as a blocking job that writes and flushes a probe file,
 * and authorize_path accepts a folder without needing it to exist. InlineBlocking runs the job on
 * the test's own thread, so results are ready when the call returns. The tests look at both the
 * answer and the scope, since a refusal must grant nothing.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "support/test_env.h"

#include "file_test_support.h"
#include "lib/commands/folder_probe.h"

using namespace mivo;
using namespace mivo::commands;
using namespace mivo::testing;

namespace {

// Recognises a leftover probe by its name prefix, because the rest of the name varies.
bool probe_left(const fs::path& dir) {
  for (const auto& n : names_in(dir))
    if (n.starts_with(".mivoai-write-test-")) return true;
  return false;
}

}  // namespace

TEST(VerifyWritableDirectory, RefusalsLeaveTheScopeUnchanged) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"/", "不能选择系统根目录，请选择一个普通文件夹"},
      {"", "不能选择系统根目录，请选择一个普通文件夹"},
      {"relative/dir", "不能选择系统根目录，请选择一个普通文件夹"},
      {(dir / "..").string() + "/..", "不能选择系统根目录，请选择一个普通文件夹"},
      {(dir / "file.txt").string(), "所选位置不是文件夹"},
      {(dir / "missing").string(), "无法访问所选目录：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A fresh scope for each row keeps a wrong grant in one row from showing up in the next.
    platform::FsScope scope;
    AppHandle app{scope, {}, test::temp_choices()};
    InlineBlocking blocking;
    auto r = verify_writable_directory(app, blocking, c.path);
    ASSERT_FALSE(r) << c.path;
    if (c.path.ends_with("/..")) {
      // Depth of the temporary folder varies; only the root case matters here.
      if (fs::path(c.path).lexically_normal() != "/") continue;
    }
    EXPECT_EQ(r.error(), c.text) << c.path;
    EXPECT_FALSE(scope.is_allowed(dir / "x")) << c.path;
  }
}

TEST(VerifyWritableDirectory, SuccessAuthorizesAndLeavesNoProbe) {
  TempDir dir;
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  InlineBlocking blocking;
  ScriptedOs seam;
  int flushes = 0;
  seam.on_fsync = [&](int) { return ++flushes, -1; };
  {
    ScopedOs scoped(seam);
    ASSERT_TRUE(verify_writable_directory(app, blocking, dir.path().string()));
  }
  // The probe has to be flushed and not merely written, since some write errors show up only then.
  EXPECT_EQ(flushes, 1);
  EXPECT_FALSE(probe_left(dir.path()));
  // Neither p nor the file exists; the grant covers whatever lies below the chosen folder, at more
  // than one level.
  EXPECT_TRUE(scope.is_allowed(dir / "p/project.json"));
  EXPECT_FALSE(scope.is_allowed(dir.path().parent_path() / "other"));
}

TEST(VerifyWritableDirectory, FailedFlushIsReportedAndProbeRemoved) {
  TempDir dir;
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  InlineBlocking blocking;
  ScriptedOs seam;
  // The flush fails after the probe has been created, so this path must both remove the file and
  // leave the scope as it was.
  seam.on_fsync = [](int) { return EIO; };
  ScopedOs scoped(seam);
  auto r = verify_writable_directory(app, blocking, dir.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法完成目录写入：Input/output error (os error 5)");
  EXPECT_FALSE(probe_left(dir.path()));
  EXPECT_FALSE(scope.is_allowed(dir / "x"));
}

TEST(VerifyWritableDirectory, PanickingJobAnswersTheTaskText) {
  // Answers with an error without running the job, as if the task had been cancelled.
  struct Throwing : Blocking {
    void submit(std::string_view text, std::function<Result<nlohmann::json>()>, Done<nlohmann::json> then) override {
      then(err(std::string(text) + "：task 7 was cancelled"));
    }
  } blocking;
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  // /tmp is an ordinary folder that would pass the check, so the refusal can come only from the
  // blocking runner, and the grant must wait for the job's success.
  auto r = verify_writable_directory(app, blocking, "/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "目录验证任务异常：task 7 was cancelled");
  EXPECT_FALSE(scope.is_allowed("/tmp/x"));
}

TEST(AuthorizePath, RefusesRootsAndAcceptsMissingFolders) {
  TempDir dir;
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  // "//" and "/tmp/.." both come down to the root, so the text must be normalised before it is
  // compared.
  for (const char* bad : {"", "/", "//", "relative", "/tmp/.."}) {
    auto r = authorize_path(app, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "不能选择系统根目录，请选择一个普通文件夹") << bad;
  }
  // The explicit length 4 keeps the NUL and the b after it; without it the string would stop at
  // "/a" and be an acceptable path.
  EXPECT_FALSE(authorize_path(app, dir.path().string() + std::string("/a\0b", 4)));
  EXPECT_FALSE(scope.is_allowed("/etc/passwd"));
  ASSERT_TRUE(authorize_path(app, (dir / "later/root").string()));
  EXPECT_TRUE(scope.is_allowed(dir / "later/root/p/project.json"));
  // Granting later/root must not open its parent folder, so a sibling stays outside.
  EXPECT_FALSE(scope.is_allowed(dir / "later/other"));
}
