/*
 * Checks the commands that show files in the desktop's file manager and the one that reads a
 * chosen file's bytes. Most opener tests pass in a recorder, so they compare the request that
 * would reach the desktop without launching anything; one drives the system opener with a scripted
 * xdg-open found through PATH. The reading tests call read_external_file directly with good and
 * refused paths, then send the same command through the dispatcher, whose answer arrives in a
 * callback.
 */
#include "lib/commands/opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/commands/external_file.h"
#include "lib/dispatch/dispatcher.h"
#include "support/test_env.h"

namespace mivo::commands {
namespace {
namespace fs = std::filesystem;

// Stands in for the desktop. A request is stored in calls before fail_with is looked at, so a
// failing request is recorded too.
class RecordingOpener final : public Opener {
 public:
  Result<void> open_folder(const std::string& dir) override { return record("folder", dir); }
  Result<void> show_item(const std::string& item) override { return record("item", item); }
  std::vector<std::pair<std::string, std::string>> calls;
  // When set, requests fail with this text; when empty they succeed.
  std::optional<std::string> fail_with;

 private:
  Result<void> record(const char* kind, const std::string& path) {
    calls.emplace_back(kind, path);
    if (fail_with) return err(*fail_with);
    return {};
  }
};

using Calls = std::vector<std::pair<std::string, std::string>>;

// Members are built in declaration order, so tmp has to stay first: folder and file are derived
// from it. Both names hold a blank, which would expose a path split into two arguments.
struct Files {
  test::TempDir tmp;
  fs::path folder = tmp / "my clips";
  fs::path file = folder / "a b.mp4";
  Files() {
    test::write_file(file, "x");
    // The link lies outside folder, so revealing its target instead of the link itself would give
    // a visibly different path.
    fs::create_symlink(file, tmp / "link.mp4");
  }
};

TEST(Opener, RevealAndOpenAsk) {
  Files f;
  const std::string file = f.file.string(), folder = f.folder.string(), missing = (f.tmp / "gone.mp4").string();
  struct Case {
    const char* name;
    bool reveal;  // else open_save_folder
    std::string path;
    // The exact requests expected, in order; an empty list means the opener is never called.
    Calls calls;
  };
  const Case cases[] = {
      {"reveal a file selects it, blanks and all", true, file, {{"item", file}}},
      {"reveal a link selects the link", true, (f.tmp / "link.mp4").string(), {{"item", (f.tmp / "link.mp4").string()}}},
      {"reveal a folder opens it", true, folder, {{"folder", folder}}},
      {"open a folder", false, folder, {{"folder", folder}}},
      {"open a file opens its folder, never the file", false, file, {{"folder", folder}}},
      {"open a missing path starts nothing", false, missing, {}},
      {"open an empty path starts nothing", false, "", {}},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case keeps earlier requests out of the comparison.
    RecordingOpener opener;
    auto r = c.reveal ? reveal_file_in_folder(opener, c.path) : open_save_folder(opener, c.path);
    // Opening a missing or empty path also counts as success here, while revealing one is an
    // error, as the next test shows.
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(opener.calls, c.calls) << c.name;
  }
}

TEST(Opener, RevealErrors) {
  Files f;
  // The last path goes below a regular file, so the system reports "not a directory" instead of
  // "no such file"; the user still gets the same message.
  for (const std::string& path : {(f.tmp / "gone.mp4").string(), std::string(), (f.file / "x").string()}) {
    RecordingOpener opener;
    EXPECT_EQ(reveal_file_in_folder(opener, path).error(), "素材文件不存在，可能已被移动或删除") << path;
    EXPECT_TRUE(opener.calls.empty());
  }
  RecordingOpener opener;
  // Reveal puts its own words before the opener's error, while open_save_folder hands the text on
  // unchanged.
  opener.fail_with = "program not found";
  EXPECT_EQ(reveal_file_in_folder(opener, f.file.string()).error(), "无法在资源管理器中定位素材：program not found");
  EXPECT_EQ(open_save_folder(opener, f.folder.string()).error(), "program not found");
}

TEST(Opener, RelativePathsBecomeAbsolute) {
  Files f;
  const auto cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back below before f removes
  // its folder. The checks in between are EXPECTs: an ASSERT would return early and skip that
  // step.
  fs::current_path(f.tmp.path());
  RecordingOpener opener;
  auto r = reveal_file_in_folder(opener, "-x.mp4");  // a name that looks like an option
  EXPECT_EQ(r.error(), "素材文件不存在，可能已被移动或删除");
  test::write_file(f.tmp / "-x.mp4", "x");
  EXPECT_TRUE(reveal_file_in_folder(opener, "-x.mp4").ok());
  fs::current_path(cwd);
  // Only the second reveal is recorded, since the file did not exist at the first. The absolute
  // path starts with a slash, so no program can read it as an option.
  EXPECT_EQ(opener.calls, (Calls{{"item", (f.tmp / "-x.mp4").string()}}));
}

// The system opener with no file manager on the bus falls back to xdg-open of
// the folder, with the folder as its only argument. Only inside the sandbox,
// whose private bus has no file manager; the xdg-open here is a recorder.
TEST(SystemOpener, FallsBackToXdgOpenOfTheFolder) {
  if (!test::in_sandbox_bus()) GTEST_SKIP() << "needs the private bus of scripts/sandbox.sh";
  Files f;
  const fs::path bin = f.tmp / "bin", log = f.tmp / "xdg.log";
  // Each argument is printed in its own brackets, so two arguments would show as [a][b]. The
  // script writes to a .part file and renames it, so the log exists only once it is complete.
  test::write_file(bin / "xdg-open", "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done > " + log.string() + ".part\nmv " +
                                         log.string() + ".part " + log.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The recorder's folder comes first, ahead of any real xdg-open; the rest of the path lets the
  // script find mv.
  test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  ASSERT_TRUE(system_opener().show_item(f.file.string()).ok());
  // show_item can return before the script has finished, so this waits up to 100 times 50 ms, or 5
  // seconds, for the log.
  for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(test::read_file(log), "[" + f.folder.string() + "]");
  EXPECT_EQ(system_opener().open_folder("relative").error(), "path is not absolute");
}

TEST(ReadExternalFile, ReadsRegularFilesOnly) {
  test::TempDir tmp;
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  test::write_file(tmp / "three.bin", std::string("\x00\x7f\xff", 3));
  test::write_file(tmp / "empty.bin", "");
  fs::create_symlink(tmp / "three.bin", tmp / "link.bin");
  EXPECT_EQ(read_external_file(test::temp_choices(), (tmp / "three.bin").string()).value(), (std::vector<std::uint8_t>{0, 127, 255}));
  EXPECT_EQ(read_external_file(test::temp_choices(), (tmp / "link.bin").string()).value(), (std::vector<std::uint8_t>{0, 127, 255}));
  EXPECT_TRUE(read_external_file(test::temp_choices(), (tmp / "empty.bin").string()).value().empty());
  EXPECT_EQ(read_external_file(test::temp_choices(), tmp.path().string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_external_file(test::temp_choices(), (tmp / "gone").string()).error(), "No such file or directory (os error 2)");

  // A FIFO with no writer is refused at once instead of waiting.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_external_file(test::temp_choices(), (tmp / "fifo").string()).error(), "不是普通文件，无法读取：" + (tmp / "fifo").string());
  // The refusal names the path and not the file type, so the path rule answers before the
  // regular-file rule.
  EXPECT_EQ(read_external_file(test::temp_choices(), "/dev/zero").error(), "forbidden path: /dev/zero");

  // A sparse file one byte over the cap is refused without being read.
  int fd = ::open((tmp / "big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Growing the file by ftruncate gives it a size of cap + 1 without writing that many bytes.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kExternalFileCap + 1)), 0);
  ::close(fd);
  auto big = read_external_file(test::temp_choices(), (tmp / "big.bin").string());
  ASSERT_FALSE(big.ok());
  // rfind with position 0 only matches at the start, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(big.error().rfind("文件过大，无法读取：", 0), 0u) << big.error();
}

// The dispatcher answers the file's bytes on the binary path, not as JSON.
TEST(ReadExternalFile, AnswersBytesThroughTheDispatcher) {
  test::TempDir tmp;
  test::write_file(tmp / "three.bin", std::string("\x00\x7f\xff", 3));
  platform::FsScope scope;
  dispatch::Dispatcher dispatcher(scope, dispatch::Runtime::instance(), test::temp_choices());
  ipc::Invocation call;
  call.command = "read_external_file";
  call.from_app_origin = true;
  call.args = {{"path", (tmp / "three.bin").string()}};
  // A promise cannot be copied, so the callback shares it through a pointer, which also keeps it
  // alive however late the answer comes.
  auto answer = std::make_shared<std::promise<Result<ipc::Answer>>>();
  ASSERT_TRUE(dispatcher.app_invoke_handler(call, [answer](Result<ipc::Answer> a) { answer->set_value(std::move(a)); }));
  // Blocks until the callback has run, which is why the handler must first have accepted the call.
  auto a = answer->get_future().get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(std::holds_alternative<ipc::Bytes>(*a));
  EXPECT_EQ(std::get<ipc::Bytes>(*a).data, (std::vector<std::uint8_t>{0, 127, 255}));
}

}  // namespace
}  // namespace mivo::commands
