/*
 * Drives the command dispatcher through app_invoke_handler and compares the text of the answers.
 * An invocation carries a command, JSON arguments, an origin flag and sometimes a bytes body; the
 * answer arrives in a callback that fulfils a promise, so a test can block on it. Fixture pairs a
 * fresh scope with a dispatcher, and set_entry swaps in handlers where thrown exceptions or
 * concurrency matter. Two tests build their own Runtime to watch worker use and waiting for idle.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <future>
#include <latch>
#include <regex>

#include <gtest/gtest.h>

#include "lib/dispatch/dispatcher.h"

using namespace mivo;
using json = nlohmann::json;

namespace {

struct Outcome {
  bool taken = false;
  std::string text;  // "ok <json>" or the error
};

// The JSON text of an answer, a record in its declared member order.
std::string answer_text(const ipc::Answer& a) {
  if (auto* r = std::get_if<ipc::Record>(&a)) return r->value.dump();
  return std::get<json>(a).dump();
}

// The scope is declared before the dispatcher built from it, so it is constructed first and
// destroyed last. Tests that need allowed folders add them to this scope after construction.
struct Fixture {
  platform::FsScope scope;
  dispatch::Dispatcher d{scope};

  // Turns the callback interface into a blocking call. A refused command returns with taken false
  // and empty text without reading the future. A taken command that never answers would hang the
  // test here, because the local p keeps the promise alive.
  Outcome call(std::string cmd, json args, bool app_origin = true, bool bytes = false) {
    ipc::Invocation inv;
    inv.command = std::move(cmd);
    inv.args = std::move(args);
    inv.from_app_origin = app_origin;
    inv.has_bytes_body = bytes;
    // A promise cannot be copied, so it is held by a shared pointer that the callback can copy. A
    // second answer would make set_value throw.
    auto p = std::make_shared<std::promise<std::string>>();
    Outcome o;
    o.taken = d.app_invoke_handler(inv, [p](Result<ipc::Answer> a) {
      p->set_value(a ? "ok " + answer_text(*a) : a.error());
    });
    if (o.taken) o.text = p->get_future().get();
    return o;
  }
};

// Builds the expected refusal for an absent key. For "open_save_folder" and "path" it gives:
// invalid args `path` for command `open_save_folder`: command open_save_folder missing required
// key path.
std::string missing(std::string_view cmd, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: command " +
         std::string(cmd) + " missing required key " + std::string(key);
}

}  // namespace

// Pins the order of the checks through their messages. A call from outside the app origin gets the
// ACL refusal even for an unknown command, while an unknown name from the app origin is not taken
// at all. Names must match exactly, including case and trailing spaces. Arguments that are null,
// an array or a bare string count as having no keys, and a missing modelId is reported before the
// wrongly typed value.
TEST(Dispatcher, CallTable) {
  Fixture f;
  const json trim_base = {{"projectDir", "/p"}, {"inputPath", "a.mp4"}, {"outputPath", "b.mp4"}, {"endSeconds", 4}};
  // A copy with one wrongly typed field: startSeconds is the text "2" beside a numeric endSeconds,
  // so the refusal must name startSeconds and must not convert the text.
  json trim_text_start = trim_base;
  trim_text_start["startSeconds"] = "2";
  struct Case {
    std::string cmd;
    json args;
    bool app_origin;
    bool bytes;
    bool taken;
    std::string text;
  } cases[] = {
      {"Open_save_folder", json::object(), true, false, false, ""},
      {"open_save_folder ", json::object(), true, false, false, ""},
      {"open_save_folderr", json::object(), true, false, false, ""},
      {"", json::object(), true, false, false, ""},
      {"open_save_folder", json::object(), true, false, true, missing("open_save_folder", "path")},
      {"open_save_folder", nullptr, true, false, true, missing("open_save_folder", "path")},
      {"open_save_folder", json::array({"/x"}), true, false, true, missing("open_save_folder", "path")},
      {"open_save_folder", "/x", true, false, true, missing("open_save_folder", "path")},
      {"set_model_api_key", {{"value", 5}}, true, false, true, missing("set_model_api_key", "modelId")},
      {"open_save_folder", {{"path", 5}}, true, false, true,
       "invalid args `path` for command `open_save_folder`: invalid type: integer `5`, expected a string"},
      {"open_save_folder", {{"path", nullptr}}, true, false, true,
       "invalid args `path` for command `open_save_folder`: invalid type: null, expected a string"},
      {"trim_video", trim_text_start, true, false, true,
       "invalid args `startSeconds` for command `trim_video`: invalid type: string \"2\", expected f64"},
      {"read_external_file", json::object(), true, true, true,
       "invalid args `path` for command `read_external_file`: command read_external_file expected a value for key "
       "path but the IPC call used a bytes payload"},
      {"write_project_file_atomic", {{"path", "/p/project.json"}, {"content", "{}"}}, false, false, true,
       "Command write_project_file_atomic not allowed by ACL"},
      {"no_such_command", json::object(), false, false, true, "Command no_such_command not allowed by ACL"},
  };
  for (auto& c : cases) {
    auto o = f.call(c.cmd, c.args, c.app_origin, c.bytes);
    EXPECT_EQ(o.taken, c.taken) << "'" << c.cmd << "'";
    // For rows that are not taken this also checks that the text stayed empty.
    EXPECT_EQ(o.text, c.text) << "'" << c.cmd << "' " << c.args.dump();
  }
}

TEST(Dispatcher, NumbersReadAsDoublesAndTextIsRefused) {
  ipc::Invocation inv;
  inv.args = {{"startSeconds", 2}, {"endSeconds", 2.5}, {"flag", true}};
  // The JSON integer 2 must come back as the double 2.0. Both 2.0 and 2.5 have exact binary forms,
  // so comparing with EXPECT_EQ is sound here.
  EXPECT_EQ(*dispatch::read_number("trim_video", "startSeconds", inv), 2.0);
  EXPECT_EQ(*dispatch::read_number("trim_video", "endSeconds", inv), 2.5);
  EXPECT_EQ(dispatch::read_number("trim_video", "flag", inv).error(),
            "invalid args `flag` for command `trim_video`: invalid type: boolean `true`, expected f64");
}

// Calls the listed commands with an empty object. Each one must be taken and stop at its first
// required key, which shows both that the name has a handler and that the handler does not run on
// absent input.
TEST(Dispatcher, EveryCommandIsWiredAndNeverAnswersSuccessWithoutItsArguments) {
  Fixture f;
  // The fixed count makes adding or removing a command fail here until this number is changed too.
  ASSERT_EQ(dispatch::command_names().size(), 19u);
  for (auto name : dispatch::command_names()) {
    // These two could not give the missing-key error that the loop looks for.
    if (name == "get_api_key" || name == "clear_api_key") continue;  // take no arguments
    auto o = f.call(std::string(name), json::object());
    EXPECT_TRUE(o.taken) << name;
    EXPECT_NE(o.text.find("missing required key"), std::string::npos) << name << ": " << o.text;
  }
}

// Replaces two real handlers with jobs that throw. The blocking runner must turn the exception
// into an error that starts with the given failure text, and the handler passes that on as its
// answer.
TEST(Dispatcher, FailedBlockingJobGivesTheTaskFailureText) {
  Fixture f;
  f.d.set_entry("write_project_file_atomic", [](dispatch::CallContext& c) -> Result<ipc::Answer> {
    auto r = c.blocking.run("工程保存任务异常", []() -> Result<json> { throw std::runtime_error("disk \"gone\""); });
    if (!r) return err(r.error());
    return ipc::Answer(*r);
  });
  f.d.set_entry("verify_writable_directory", [](dispatch::CallContext& c) -> Result<ipc::Answer> {
    // An int carries no what() text, so the expected answer ends after "panicked" with no message
    // part.
    auto r = c.blocking.run("目录验证任务异常", []() -> Result<json> { throw 7; });
    if (!r) return err(r.error());
    return ipc::Answer(*r);
  });
  auto a = f.call("write_project_file_atomic", json::object()).text;
  // The task number varies between runs, hence \d+. The quotes inside the exception text must
  // arrive escaped with a backslash, as in "disk \"gone\"".
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(工程保存任务异常：task \d+ panicked with message "disk \\"gone\\"")"))) << a;
  auto b = f.call("verify_writable_directory", json::object()).text;
  EXPECT_TRUE(std::regex_match(b, std::regex(R"(目录验证任务异常：task \d+ panicked)"))) << b;
}

TEST(Dispatcher, ConcurrentCallsRunTogetherAndAreEachAnsweredOnce) {
  Fixture f;
  // Both handlers must reach the latch before either goes on. If the dispatcher ran calls one
  // after the other, the first would wait for ever and the test would hang rather than fail.
  std::latch both(2);
  f.d.set_entry("write_project_file_atomic", [&](dispatch::CallContext& c) -> Result<ipc::Answer> {
    both.arrive_and_wait();  // returns only when the other call runs at the same time
    auto r = c.blocking.run("工程保存任务异常", [&]() -> Result<json> { return json(c.call.args.at("path")); });
    if (!r) return err(r.error());
    return ipc::Answer(*r);
  });
  std::atomic<int> answers{0};
  std::promise<void> p1, p2;
  // ASSERT_TRUE returns from the enclosing function, which must therefore return void. Inside this
  // lambda a failure leaves only the lambda and not the test.
  auto start = [&](const char* path, std::promise<void>& done) {
    ipc::Invocation inv;
    inv.command = "write_project_file_atomic";
    inv.args = {{"path", path}};
    inv.from_app_origin = true;
    // The pointer path is captured by value because the parameter is gone once start returns,
    // possibly before the answer comes. The counter and the promise belong to the test body, which
    // waits for both answers before it ends.
    ASSERT_TRUE(f.d.app_invoke_handler(inv, [&, path](Result<ipc::Answer> a) {
      EXPECT_EQ(std::get<json>(*a), json(path));
      // Counts before fulfilling the promise, so once both futures are ready the counter already
      // holds both answers.
      ++answers;
      done.set_value();
    }));
  };
  start("/a/project.json", p1);
  start("/b/project.json", p2);
  p1.get_future().wait();
  p2.get_future().wait();
  EXPECT_EQ(answers.load(), 2);

  // The responder takes the first answer only.
  int n = 0;
  auto reply = dispatch::once([&](Result<ipc::Answer>) { ++n; });
  reply(ipc::Answer(json(1)));
  reply(err("late"));
  EXPECT_EQ(n, 1);
}

// Long blocking jobs (four trims on a runtime with two workers) hold no worker:
// a project write and a keyring read are answered while they still run.
TEST(Dispatcher, BlockingJobsLeaveTheWorkersFree) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder, and
  // the removal below clears leftovers from an earlier run with the same id.
  auto tmp = fs::path(::testing::TempDir()) / ("mivo-saturated-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp / "p/assets/videos");
  { std::ofstream(tmp / "p/assets/videos/src.mp4") << "x"; }
  const fs::path ffmpeg = tmp / "ffmpeg";
  {
    // Stands in for ffmpeg. A call with -version exits at once; otherwise the loop leaves the last
    // argument in out, and after ten seconds the script writes one byte there. The block closes
    // the stream before the script is run, since Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream s(ffmpeg);
    s << "#!/bin/sh\ncase \"$*\" in *-version*) exit 0;; esac\n"
         "for a; do out=$a; done\nsleep 10\nprintf x > \"$out\"\n";
  }
  fs::permissions(ffmpeg, fs::perms::owner_all);
  ::setenv("MIVO_FFMPEG_PATH", ffmpeg.c_str(), 1);

  platform::FsScope scope;
  scope.allow_directory(tmp, true);
  // Two workers against four trims: if a trim held its worker while waiting, none would be left
  // for the later calls.
  dispatch::Runtime rt(2);
  dispatch::Dispatcher d(scope, rt);
  // Returns the future without waiting, unlike Fixture::call, so several calls can be in flight
  // together. The text has no "ok " prefix here.
  auto call = [&](std::string cmd, json args) {
    ipc::Invocation inv;
    inv.command = std::move(cmd);
    inv.args = std::move(args);
    inv.from_app_origin = true;
    auto p = std::make_shared<std::promise<std::string>>();
    d.app_invoke_handler(inv, [p](Result<ipc::Answer> a) { p->set_value(a ? answer_text(*a) : a.error()); });
    return p->get_future();
  };
  std::vector<std::future<std::string>> trims;
  for (int i = 0; i < 4; ++i) {
    // Each trim gets its own output, out0.mp4 to out3.mp4, so the jobs do not meet at one target
    // file.
    trims.push_back(call("trim_video", {{"projectDir", (tmp / "p").string()},
                                        {"inputPath", (tmp / "p/assets/videos/src.mp4").string()},
                                        {"outputPath", (tmp / ("p/assets/videos/out" + std::to_string(i) + ".mp4")).string()},
                                        {"startSeconds", 0},
                                        {"endSeconds", 1}}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the four jobs are sleeping now
  auto write = call("write_project_file_atomic",
                    {{"path", (tmp / "p/project.json").string()}, {"content", R"({"nodes":[],"edges":[]})"}});
  auto key = call("get_api_key", json::object());
  // Answered while every trim still sleeps (a busy machine may take seconds for either).
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // The deadline lies about 0.4 + 8 = 8.4 seconds after the trims were started, which is still
  // inside their ten-second sleep. Raising the 8 or shortening the script's sleep would break that
  // margin.
  ASSERT_EQ(write.wait_until(by), std::future_status::ready);
  // Only the arrival of the keyring answer is checked; its text depends on the machine.
  ASSERT_EQ(key.wait_until(by), std::future_status::ready);
  EXPECT_NE(write.get().find("\"stamp\""), std::string::npos);
  // A zero wait polls without blocking. A timeout proves that the two answers above came while the
  // trims were unfinished.
  for (auto& t : trims) EXPECT_EQ(t.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still running";
  for (auto& t : trims) {
    auto text = t.get();
    EXPECT_NE(text.find("\"strategy\":\"accurate-transcode\""), std::string::npos) << text;
  }
  ::unsetenv("MIVO_FFMPEG_PATH");
  fs::remove_all(tmp);
}

// The portable and trim commands test their paths against the file-system scope
// before anything is touched.
TEST(Dispatcher, PortableAndTrimPathsMustLieInTheScope) {
  // The paths need not exist, because the refusal has to come from the scope check. Rows with
  // several outside paths also fix which one is reported: the first trim row has three and must
  // name projectDir.
  Fixture f;
  const std::string root = "/tmp/mivo-scope-" + std::to_string(::getpid());
  f.scope.allow_directory(root, true);
  // With this p, p + "/../../../etc/a.mp4" climbs from p to the root folder, then to /tmp, then to
  // /, and so means /etc/a.mp4. Comparing the leading text alone would let it through.
  const std::string p = root + "/p";
  struct Case {
    std::string cmd;
    json args;
    // The path as the caller wrote it, since the message repeats it without resolving the dots.
    std::string forbidden;
  } cases[] = {
      {"trim_video",
       {{"projectDir", "/"}, {"inputPath", "/etc/a.mp4"}, {"outputPath", "/etc/b.mp4"}, {"startSeconds", 0}, {"endSeconds", 1}},
       "/"},
      {"trim_video",
       {{"projectDir", p}, {"inputPath", p + "/../../../etc/a.mp4"}, {"outputPath", p + "/b.mp4"}, {"startSeconds", 0},
        {"endSeconds", 1}},
       p + "/../../../etc/a.mp4"},
      {"trim_video",
       {{"projectDir", p}, {"inputPath", p + "/a.mp4"}, {"outputPath", std::string("/tmp/x\0.mp4")}, {"startSeconds", 0},
        {"endSeconds", 1}},
       "/tmp/x\0.mp4"},
      {"export_portable_project_folder",
       {{"sourceProjectDir", p}, {"targetPath", "/root/Demo.mivoproject"}, {"projectName", "n"}, {"createdAt", ""},
        {"snapshotJson", "{}"}},
       "/root/Demo.mivoproject"},
      {"export_portable_project_folder",
       {{"sourceProjectDir", "/etc"}, {"targetPath", p + ".mivoproject"}, {"projectName", "n"}, {"createdAt", ""},
        {"snapshotJson", "{}"}},
       "/etc"},
      {"inspect_portable_project_folder", {{"sourcePath", "/home/x.mivoproject"}}, "/home/x.mivoproject"},
      {"import_portable_project_folder", {{"sourcePath", p + "/in.mivoproject"}, {"targetProjectDir", "/etc/p"}}, "/etc/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call(c.cmd, c.args).text, "forbidden path: " + c.forbidden) << c.cmd;
}

// A quit waits for command tasks and blocking jobs, within its grace.
TEST(Dispatcher, QuitWaitsForRunningWork) {
  dispatch::Runtime rt(2);
  // With nothing running, even a grace of zero reports idle.
  EXPECT_TRUE(rt.wait_idle(std::chrono::milliseconds(0)));
  std::atomic<bool> wrote{false};
  // The task only hands over a job and ends quickly, so the waits below must also count the
  // blocking job it submitted.
  rt.spawn([&] {
    rt.blocking().submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      wrote = true;
    });
  });
  // The job sleeps 300 ms, so a grace of 50 ms runs out first and the wait answers false. The
  // second wait leaves ample time.
  EXPECT_FALSE(rt.wait_idle(std::chrono::milliseconds(50)));
  EXPECT_TRUE(rt.wait_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(wrote);
}

// project.json in parts: a bytes call names the new texts' lengths and the parts of the
// last write it reuses; the shell puts the file together and keeps its parts.
TEST(Dispatcher, ProjectFileInParts) {
  namespace fs = std::filesystem;
  auto tmp = fs::path(::testing::TempDir()) / ("mivo-parts-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp / "p");
  Fixture f;
  f.scope.allow_directory(tmp, true);
  const std::string path = (tmp / "p/project.json").string();
  // The layout travels as JSON text in "parts", and the new texts travel joined together in the
  // body. "plan" names this write so that a later one can give it as "base"; an empty base leaves
  // the key out.
  auto call = [&](json layout, std::string body, std::string plan, std::string base = "") {
    ipc::Invocation inv;
    inv.command = "write_project_file_atomic";
    inv.args = {{"path", path}, {"plan", plan}, {"parts", layout.dump()}};
    if (!base.empty()) inv.args["base"] = base;
    inv.from_app_origin = true;
    inv.has_bytes_body = true;
    inv.body.assign(body.begin(), body.end());
    auto p = std::make_shared<std::promise<std::string>>();
    f.d.app_invoke_handler(inv, [p](Result<ipc::Answer> a) { p->set_value(a ? "ok" : a.error()); });
    return p->get_future().get();
  };
  auto file = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // {"nodes":[A,B],"edges":[]} as five parts: glue, A, glue, B, glue.
  const std::string a = R"({"id":"a","t":"一"})", b = R"({"id":"b"})";
  // Lengths count bytes and not characters: A is 20 bytes because its one Chinese character takes
  // three in UTF-8. The layout is thus 10 + 20 + 1 + 10 + 13 = 54 bytes, the whole body.
  EXPECT_EQ(call({10, a.size(), 1, b.size(), 13}, R"({"nodes":[)" + a + "," + b + R"(],"edges":[]})", "p1"), "ok");
  EXPECT_EQ(file(), R"({"nodes":[)" + a + "," + b + R"(],"edges":[]})");
  // Only B changed: the rest comes from the kept parts.
  const std::string b2 = R"({"id":"b","x":2})";
  // A negative entry -k reuses part k of the base, counted from 1, and a positive one takes that
  // many bytes from the body. Here parts 1, 2, 3 and 5 come from p1 and the body holds only the
  // new B.
  EXPECT_EQ(call({-1, -2, -3, b2.size(), -5}, b2, "p2", "p1"), "ok");
  EXPECT_EQ(file(), R"({"nodes":[)" + a + "," + b2 + R"(],"edges":[]})");
  // Rows that must be refused. Lengths have to use up the body exactly, so with "abc" both 5 and 1
  // fail. In the last row the lengths fit but the joined text is not valid JSON, so the content is
  // checked as well as the layout.
  struct Case {
    json layout;
    std::string body, base, error;
  } cases[] = {
      {{-1}, "", "p1", "工程文件的分段基准已失效"},   // p2 replaced p1
      {{-1}, "", "", "工程文件的分段基准已失效"},     // references with no base
      {{-9}, "", "p2", "工程文件的分段基准已失效"},   // no such part
      {{5}, "abc", "", "工程文件分段与内容的长度不符"},
      {{1}, "abc", "", "工程文件分段与内容的长度不符"},
      {{"x"}, "", "", "工程文件分段的说明不完整"},
      {{-1, -2, -3, 3, -5}, "{{{", "p2", "工程快照缺少有效的节点或连线数据"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.layout, c.body, "p9", c.base), c.error) << c.layout.dump();
  // A failed write keeps the parts of the last good one.
  EXPECT_EQ(call({-1, -2, -3, -4, -5}, "", "p3", "p2"), "ok");
  // The last write had an empty body and took five parts from p2, so part 4 must be the B that p2
  // brought in, not the one from p1.
  EXPECT_EQ(file(), R"({"nodes":[)" + a + "," + b2 + R"(],"edges":[]})");
  fs::remove_all(tmp);
}
