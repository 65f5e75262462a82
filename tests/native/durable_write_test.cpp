/*
 * Tests the steps of replacing a file durably: naming a temporary beside the target, creating and
 * flushing it, renaming it over the target and flushing the folder, as well as the sweep that
 * clears temporaries left by dead processes. Failures that are hard to provoke on a real disk come
 * from ScriptedOs, whose hooks return an errno to fail with or -1 to run the real call. ScopedOs
 * puts such a seam in force for the rest of its block. The tests also fix who cleans up: after a
 * failure the temporary stays for the caller.
 */
#include <cerrno>
#include <regex>

#include <gtest/gtest.h>
#include <unistd.h>

#include "file_test_support.h"
#include "lib/commands/durable_write.h"
#include "lib/platform/temp_sweep.h"
#include "support/test_env.h"

#include <sys/wait.h>

using namespace mivo;
using namespace mivo::commands;
using namespace mivo::testing;

TEST(TempSiblingPath, NamesAndRefusals) {
  auto p = temp_sibling_path("/work/demo/project.json", "write");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->parent_path(), "/work/demo");
  // The form is dot, target name, label, process id and a number of at least 19 digits with no
  // leading zero. The sweep tested below relies on the label and the process id in such names.
  const std::regex form("\\.project\\.json-write-" + std::to_string(::getpid()) + "-[1-9][0-9]{18,}\\.tmp");
  EXPECT_TRUE(std::regex_match(p->filename().string(), form)) << *p;
  // A trailing separator names the same target.
  auto q = temp_sibling_path("/work/demo/", "portable");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->parent_path(), "/work");
  EXPECT_TRUE(q->filename().string().starts_with(".demo-portable-"));

  // The first two targets have no parent folder, and "/work/.." ends in no usable file name. The
  // bytes \xff\xfe cannot occur in UTF-8.
  struct Case {
    const char* target;
    const char* text;
  } refusals[] = {
      {"", "工程文件缺少父目录"},
      {"/", "工程文件缺少父目录"},
      {"/work/..", "工程文件名称无效"},
      {"/work/\xff\xfe.json", "工程文件名称无效"},
  };
  for (const auto& c : refusals) {
    auto r = temp_sibling_path(c.target, "write");
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.text) << c.target;
  }
}

TEST(WriteNewFileSynced, CreatesNewAndRefusesExistingOrLinks) {
  TempDir dir;
  const auto p = dir / "a.json";
  ASSERT_TRUE(write_new_file_synced(p, "hello"));
  EXPECT_EQ(read_file(p), "hello");

  auto again = write_new_file_synced(p, "other");
  ASSERT_FALSE(again);
  // Error 17 is EEXIST: creation has to be exclusive, so an existing file is refused and, as the
  // next check shows, not truncated.
  EXPECT_EQ(again.error(), "无法创建工程临时文件：File exists (os error 17)");
  EXPECT_EQ(read_file(p), "hello");

  // A dangling link is never followed into a new file.
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(write_new_file_synced(dir / "link", "x"));
  // exists follows links, but this asks about the link's target, which must not have been created
  // through it.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  ASSERT_TRUE(write_new_file_synced(dir / "empty", ""));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST(WriteNewFileSynced, FlushFailureIsReportedAndFileLeftForCaller) {
  TempDir dir;
  ScriptedOs seam;
  seam.on_fsync = [](int) { return EIO; };
  ScopedOs scoped(seam);
  auto r = write_new_file_synced(dir / "a", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法同步工程临时文件：Input/output error (os error 5)");
  // The content was written before the flush failed, so the file remains and removing it falls to
  // the caller.
  EXPECT_TRUE(fs::exists(dir / "a"));
}

// Walks the fallback: if the first rename fails and the target exists, the old target is unlinked
// and the rename tried once more. With {EBUSY, EIO} the message carries the second error first and
// the initial one in brackets. With no target there is nothing to unlink, so the first error is
// final.
TEST(ReplaceFile, RenameAndFallbackPaths) {
  struct Case {
    const char* name;
    bool target_exists;
    std::vector<int> renames;  // errno per rename attempt (0 = real call)
    int unlink_errno;
    const char* text;  // "" = success
  } cases[] = {
      {"absent target", false, {0}, 0, ""},
      {"existing target", true, {0}, 0, ""},
      {"first fails, target absent", false, {EIO}, 0, "无法完成工程文件替换：Input/output error (os error 5)"},
      {"first fails, retry works", true, {EBUSY, 0}, 0, ""},
      {"old target cannot be removed", true, {EBUSY}, EPERM,
       "无法替换旧工程文件：Operation not permitted (os error 1)"},
      {"retry fails", true, {EBUSY, EIO}, 0,
       "无法完成工程文件替换：Input/output error (os error 5)（初始替换错误：Device or resource busy (os error 16)）"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto temp = dir / ".t.tmp";
    const auto target = dir / "t";
    write_file(temp, "new");
    if (c.target_exists) write_file(target, "old");
    ScriptedOs seam;
    std::size_t attempt = 0;
    seam.on_rename = [&](const fs::path&, const fs::path&) {
      const int e = attempt < c.renames.size() ? c.renames[attempt] : 0;
      ++attempt;
      // A 0 in the table means a real call, but a hook that returns 0 would report success without
      // moving the file, so it is turned into -1. The unlink hook does the same.
      return e == 0 ? -1 : e;
    };
    seam.on_unlink = [&](const fs::path&) { return c.unlink_errno == 0 ? -1 : c.unlink_errno; };
    ScopedOs scoped(seam);
    auto r = replace_file(temp, target);
    if (*c.text == 0) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(read_file(target), "new") << c.name;
      EXPECT_FALSE(fs::exists(temp)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.text) << c.name;
      // In the "retry fails" row the old target has already been unlinked, so the temporary then
      // holds the only copy of the content.
      EXPECT_TRUE(fs::exists(temp)) << c.name << ": the temporary stays for the caller";
    }
  }
}

TEST(SyncParentDir, FlushesTheFolderAndNeverFails) {
  TempDir dir;
  ScriptedOs seam;
  int flushed = 0;
  // Counts the flush, then lets the real one run; the comma makes -1 the returned value.
  seam.on_fsync = [&](int) { return ++flushed, -1; };
  ScopedOs scoped(seam);
  sync_parent_dir(dir / "file");
  EXPECT_EQ(flushed, 1);
  // A folder that cannot be opened and a bare name with no parent part are both passed over
  // quietly, so the count stays at 1.
  sync_parent_dir(dir / "missing" / "file");
  sync_parent_dir("file");
  EXPECT_EQ(flushed, 1);
}

// Our own temporaries of a writer that is gone are swept; a live writer's, and
// every other name, are left alone.
TEST(TempSweep, RemovesOnlyDeadWritersTemporaries) {
  mivo::test::TempDir dir;
  // A process id that is certainly gone: a child that has been reaped.
  pid_t child = ::fork();
  // _exit ends the child without running the exit handlers and stream flushes it copied from the
  // test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The parent process serves as a live writer whose id differs from the test's own.
  const std::string dead = std::to_string(child), live = std::to_string(::getppid());
  const std::vector<std::string> swept = {
      ".project.json-write-" + dead + "-1700000000000000000.tmp",
      ".project.json.bak-backup-" + dead + "-17.tmp",
      "Demo.mivo.mivo-tmp-" + dead + "-1",
      ".mivoai-write-test-" + dead + "-18.tmp",  // a folder probe's file
  };
  const std::vector<std::string> kept = {
      ".project.json-write-" + live + "-1.tmp",  // a live writer
      "project.json",
      ".project.json-other-" + dead + "-1.tmp",  // not one of our labels
      "notes-write-" + dead + "-1.tmp",          // no leading dot
      ".x-write-" + dead + "-1.tmpx",
      "x.mivo-tmp-" + dead,
  };
  for (const auto& n : swept) std::ofstream(dir / n) << "x";
  for (const auto& n : kept) std::ofstream(dir / n) << "x";
  // A staging folder with content, so the sweep has to remove whole trees and not just files.
  const fs::path staging = dir / (".Demo.mivoproject-portable-" + dead + "-5.tmp");
  fs::create_directories(staging / "assets");
  std::ofstream(staging / "assets" / "a.png") << "x";
  const fs::path outside = dir / "keep-me";
  fs::create_directories(outside);
  std::ofstream(outside / "f") << "x";
  fs::create_symlink(outside, dir / (".p-portable-import-" + dead + "-6.tmp"));

  mivo::platform::sweep_dead_temporaries(dir.path());
  for (const auto& n : swept) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_FALSE(fs::exists(staging));
  // symlink_status looks at the link itself; a plain exists would look at the folder behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (".p-portable-import-" + dead + "-6.tmp"))));
  EXPECT_TRUE(fs::exists(outside / "f"));  // a link is removed, never followed
}
