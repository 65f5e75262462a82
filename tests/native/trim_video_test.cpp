/*
 * Takes trim_video from argument checks to finished clips. Rejected input is tried first, then a
 * shell script that logs its arguments and plays the outcome named in an environment variable,
 * then the real ffmpeg, whose clip is probed, decoded and loaded in Chromium. The fixtures build
 * on one temporary project, and a test sets the script's mode before it calls trim. Formatting,
 * path containment, error text and the program lookup are also tested directly.
 */
#include "lib/commands/trim_video.h"

#include <algorithm>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "lib/commands/ffmpeg.h"
#include "lib/commands/process.h"
#include "lib/dispatch/dispatcher.h"
#include "file_test_support.h"
#include "support/test_env.h"

namespace mivo::commands {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Runs the job and then its callback on the calling thread, so both are done when submit returns
// and the tests need no pool.
struct InlineBlocking final : Blocking {
  void submit(std::string_view, std::function<Result<json>()> job, Done<json> then) override { then(job()); }
};

// Members initialise in declaration order: tmp must exist before project and videos are derived
// from it, and scope before app, which is built from it. tmp is destroyed last and takes the
// folder with it.
struct Fixture {
  TempDir tmp;
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  InlineBlocking blocking;
  fs::path project = tmp / "project";
  fs::path videos = project / "assets" / "videos";

  Fixture() {
    for (const char* name : {"src.mp4", "src.MOV", "src.avi", "taken.mp4"}) test::write_file(videos / name, "x");
    test::write_file(tmp / "outside" / "secret.mp4", "x");
    // Inside the project by name but outside it once resolved, so a check on the unresolved path
    // would accept it.
    fs::create_symlink(tmp / "outside" / "secret.mp4", videos / "link.mp4");
    // The target does not exist, so an existence test that follows links would report this name as
    // free.
    fs::create_symlink(tmp / "nowhere.mp4", videos / "dangling.mp4");
  }

  // Joins the names to videos without normalising them, so `..` segments and link names reach the
  // checks unchanged.
  Result<TrimVideoResult> trim(const std::string& input, const std::string& output, double start, double end) {
    return trim_video(app, blocking, project.string(), (videos / input).string(), (videos / output).string(),
                      start, end);
  }
};

// The duration limits are inclusive: 0 to 0.1 and 0 to 21600 (6 * 3600 s) pass and stop at the
// .avi format check instead. 0.2 to 0.3 is refused because the subtraction in doubles gives
// 0.09999999999999998, just under 0.1.
TEST(TrimVideo, ChecksInOrder) {
  // NaN compares false with everything, so a plain `start < 0` or `end <= start` would let it
  // through. An infinite end must give the start/end error, not the duration one, which fixes the
  // order of those two checks.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double start, end;
    const char* input;
    const char* output;
    const char* error;
  };
  // Cases that pass a check are made to stop at a later one, so no ffmpeg runs.
  const Case cases[] = {
      {0, 0.1, "src.avi", "new.mp4", "源文件不是支持的视频格式"},  // 0.1 s accepted
      {0.2, 0.3, "src.mp4", "new.mp4", "裁剪时长必须在 0.1 秒到 6 小时之间"},
      {0, 21600, "src.avi", "new.mp4", "源文件不是支持的视频格式"},
      {0, 21600.001, "src.mp4", "new.mp4", "裁剪时长必须在 0.1 秒到 6 小时之间"},
      {nan, 1, "src.mp4", "new.mp4", "裁剪起止时间无效"},
      {0, inf, "src.mp4", "new.mp4", "裁剪起止时间无效"},
      {-0.5, 1, "src.mp4", "new.mp4", "裁剪起止时间无效"},
      {2, 2, "src.mp4", "new.mp4", "裁剪起止时间无效"},
      {0, 1, "missing.mp4", "new.mp4", "无法读取源视频：No such file or directory (os error 2)"},
      {0, 1, "link.mp4", "new.mp4", "源视频必须位于当前项目目录内"},
      {0, 1, "src.MOV", "new.mov", "裁剪结果必须输出为 MP4"},  // MOV input accepted
      {0, 1, "src.mp4", "taken.mp4", "视频输出文件已存在，请重新生成"},
      {0, 1, "src.mp4", "dangling.mp4", "视频输出文件已存在，请重新生成"},
      {0, 1, "src.mp4", "../../../outside/new.mp4", "输出视频必须位于当前项目目录内"},
      {0, 1, "src.mp4", "sub/../src.mp4", "裁剪结果不能覆盖源视频"},
  };
  // From videos, three `..` lead to tmp, so `../../../outside/new.mp4` lands beside the project.
  // `sub/../src.mp4` names the source itself and must report that, although the file also exists
  // already; the overwrite check therefore comes before the existence check.
  for (const auto& c : cases) {
    // A new project for each case, so nothing one case creates can change the result of the next.
    Fixture f;
    auto r = f.trim(c.input, c.output, c.start, c.end);
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), c.error) << c.input << " " << c.output << " " << c.start;
    // Still the one byte from the fixture: a refused output must not be truncated.
    EXPECT_EQ(test::read_file(f.videos / "taken.mp4"), "x");
    struct stat st {};
    EXPECT_EQ(::lstat((f.videos / "dangling.mp4").c_str(), &st), 0);  // the link is left alone
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(f.tmp / "nowhere.mp4"));
  }
}

TEST(TrimVideo, ProjectAndOutputFolderFailures) {
  Fixture f;
  auto r = trim_video(f.app, f.blocking, (f.tmp / "gone").string(), (f.videos / "src.mp4").string(),
                      (f.videos / "a.mp4").string(), 0, 1);
  EXPECT_EQ(r.error(), "无法读取当前项目目录：No such file or directory (os error 2)");
  r = trim_video(f.app, f.blocking, f.project.string(), (f.videos / "src.mp4").string(), "", 0, 1);
  EXPECT_EQ(r.error(), "输出路径无效");
  // src.avi is a regular file, so no folder can be created at that path.
  r = trim_video(f.app, f.blocking, f.project.string(), (f.videos / "src.mp4").string(),
                 (f.videos / "src.avi" / "a.mp4").string(), 0, 1);
  // rfind from position 0 is a prefix test; the rest of the message is left open and printed on
  // failure.
  EXPECT_EQ(r.error().rfind("无法创建视频输出目录：", 0), 0u) << r.error();
}

// 0.0625 and 0.1875 are exact in binary and lie midway between two results, so the even last digit
// wins: 0.062 and 0.188. Negative zero loses its sign, and 1e20 is written out without an
// exponent.
TEST(FormatSeconds, ThreeDecimalsTiesToEven) {
  const std::pair<double, const char*> cases[] = {
      {1.23456, "1.235"}, {0.0625, "0.062"}, {0.1, "0.100"},          {0, "0.000"},
      {-0.0, "0.000"},    {0.1875, "0.188"}, {21600, "21600.000"}, {1e20, "100000000000000000000.000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_seconds(value), text) << value;
}

// A string prefix test would accept /p/project2 for /p/proj. The folder itself counts as inside,
// its parent does not, and the third argument becomes the subject of the message.
TEST(EnsureInsideDir, ComparesWholeComponents) {
  EXPECT_TRUE(ensure_inside_dir("/p/proj/a.mp4", "/p/proj", "源视频").ok());
  EXPECT_TRUE(ensure_inside_dir("/p/proj", "/p/proj", "源视频").ok());
  EXPECT_EQ(ensure_inside_dir("/p/project2/a.mp4", "/p/proj", "源视频").error(), "源视频必须位于当前项目目录内");
  EXPECT_EQ(ensure_inside_dir("/p", "/p/proj", "输出视频").error(), "输出视频必须位于当前项目目录内");
}

// Lines of only whitespace are skipped and a trailing carriage return is dropped, but spaces
// around the chosen text stay. A byte that is not valid UTF-8 becomes U+FFFD (EF BF BD), and with
// no usable line a fixed text stands in.
TEST(FfmpegFailureText, LastNonBlankLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"first\r\nUnknown encoder 'x'\r\n   \r\n", "Unknown encoder 'x'"},
      {"", "未知错误"},
      {" \t\r\n\n", "未知错误"},
      {"a\nb", "b"},
      {"  kept as is  \n", "  kept as is  "},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [stderr_text, line] : cases) EXPECT_EQ(ffmpeg_failure_text(stderr_text), "视频裁剪失败：" + line);
}

// ---- ffmpeg runs: a scripted stand-in, then the real program ----

// Logs each run's arguments (one per line, runs separated by "--"); $FAKE_MODE
// picks what it does after `-version`.
const char* kFakeFfmpeg = R"(#!/bin/sh
if [ "$1" = "-version" ]; then
  [ "$FAKE_MODE" = "no-version" ] && exit 3
  echo "ffmpeg stand-in"; exit 0
fi
for a; do printf '%s\n' "$a" >> "$FAKE_LOG"; out=$a; done
echo -- >> "$FAKE_LOG"
case "$FAKE_MODE" in
  fallback) case " $* " in *" libx264 "*) printf 'Unknown encoder libx264\r\n  \r\n' >&2; exit 1;; esac;;
  fail) printf 'Conversion failed for %s\r\n\r\n' "$8" >&2; exit 1;;
  empty) : > "$out"; exit 0;;
  mute) exit 1;;
esac
printf 'clip' > "$out"
)";

// Makes the lookup find the script through its environment variable. The Fixture base is built
// first, so tmp is ready for these initialisers; at the end the variables are restored before the
// base removes the folder.
struct FakeFfmpeg : Fixture {
  fs::path script = tmp / "bin" / "fake-ffmpeg";
  fs::path log = tmp / "log.txt";
  ScopedEnv path_var{kFfmpegPathVariable, script.string()};
  ScopedEnv log_var{"FAKE_LOG", log.string()};

  FakeFfmpeg() {
    test::write_file(script, kFakeFfmpeg);
    // A newly written file has no execute permission, and the script has to be started as a
    // program.
    fs::permissions(script, fs::perms::owner_all);
  }
  // Returns one space-joined string per logged run. Each `--` opens a new entry, so the one after
  // the last run is always empty and is popped: `a`, `b`, `--` gives {"a b"}. Version probes exit
  // before the script logs and do not appear. Every log line must end in a newline, as the
  // script's do, for the position to advance.
  std::vector<std::string> runs() const {
    std::vector<std::string> out(1);
    std::string text = test::read_file(log);
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (line == "--") out.emplace_back();
      else out.back() += (out.back().empty() ? "" : " ") + line;
    }
    out.pop_back();
    return out;
  }
};

TEST(TrimVideoFake, FallsBackToMpeg4WithTheFullArgumentList) {
  FakeFfmpeg f;
  ScopedEnv mode("FAKE_MODE", "fallback");
  // The out folder does not exist yet and the extension is in capitals; both must be accepted.
  auto r = f.trim("src.mp4", "out/clip.MP4", 1.23456, 3.5);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string in = (f.videos / "src.mp4").string(), out = (f.videos / "out" / "clip.MP4").string();
  EXPECT_EQ(r->output_path, out);
  // The script writes the four bytes `clip`.
  EXPECT_EQ(r->size_bytes, 4u);
  EXPECT_EQ(to_json(*r).dump(), json({{"outputPath", out}, {"sizeBytes", 4}, {"strategy", "accurate-transcode"}}).dump());
  // -t takes a length, not the end time: 3.5 - 1.23456 = 2.26544, written as 2.265.
  const std::string head = "-hide_banner -loglevel error -y -ss 1.235 -i " + in + " -t 2.265 -map 0:v:0 -map 0:a? ";
  // ffmpeg writes a temporary sibling of the output, renamed into place once finished.
  auto runs = f.runs();
  ASSERT_EQ(runs.size(), 2u);
  // The output is the last argument. Using the second run's name in both expected strings also
  // requires the two encoder attempts to share one temporary file.
  const std::string temp = runs[1].substr(runs[1].rfind(' ') + 1);
  EXPECT_TRUE(temp.starts_with((f.videos / "out" / ".clip.MP4-trim-").string())) << temp;
  EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
  // ffmpeg normally infers the container from the extension, which .tmp does not give, so -f mp4
  // has to name it.
  const std::string tail = " -c:a aac -b:a 192k -movflags +faststart -f mp4 " + temp;
  EXPECT_EQ(runs, (std::vector<std::string>{head + "-c:v libx264 -b:v 8M -pix_fmt yuv420p" + tail,
                                            head + "-c:v mpeg4 -q:v 3" + tail}));
  EXPECT_EQ(testing::names_in(f.videos / "out"), (std::vector<std::string>{"clip.MP4"}));
}

// In `empty` mode the program exits with 0 but leaves a file of no bytes, which must still count
// as a failure.
TEST(TrimVideoFake, FailuresMapStderrAndLeaveNoOutput) {
  const std::pair<const char*, std::string> cases[] = {
      {"fail", "视频裁剪失败：Conversion failed for "},
      {"mute", "视频裁剪失败：未知错误"},
      {"empty", "视频裁剪结果为空"},
  };
  for (const auto& [mode, error] : cases) {
    FakeFfmpeg f;
    ScopedEnv mode_var("FAKE_MODE", mode);
    auto r = f.trim("src.mp4", "clip.mp4", 0, 1);
    std::string expected = error;
    // The script prints its eighth argument, which is the input path: -hide_banner, -loglevel,
    // error, -y, -ss, the start, -i, input. It depends on the fixture's folder, so the table holds
    // only the text before it.
    if (std::string(mode) == "fail") expected += (f.videos / "src.mp4").string();
    EXPECT_EQ(r.ok() ? "ok" : r.error(), expected) << mode;
    EXPECT_FALSE(fs::exists(f.videos / "clip.mp4")) << mode;
    for (const auto& name : testing::names_in(f.videos)) EXPECT_FALSE(name.ends_with(".tmp")) << mode << name;
  }
}

// Through the dispatcher: the encoder runs go to the blocking pool and the
// result comes back as the command's JSON.
TEST(TrimVideoFake, AnswersThroughTheDispatcher) {
  FakeFfmpeg f;
  ScopedEnv mode("FAKE_MODE", "ok");
  f.scope.allow_directory(f.project, true);
  // Declared after the fixture, so it is destroyed before the scope it was given.
  dispatch::Dispatcher dispatcher(f.scope);
  ipc::Invocation call;
  call.command = "trim_video";
  call.from_app_origin = true;
  call.args = {{"projectDir", f.project.string()}, {"inputPath", (f.videos / "src.mp4").string()},
               {"outputPath", (f.videos / "clip.mp4").string()}, {"startSeconds", 0}, {"endSeconds", 2}};
  // Shared with the callback, which may run on another thread after the handler has returned;
  // get() below waits for it.
  auto answer = std::make_shared<std::promise<Result<ipc::Answer>>>();
  // Asserted before waiting, because a command that was not taken might never fulfil the promise.
  ASSERT_TRUE(dispatcher.app_invoke_handler(call, [answer](Result<ipc::Answer> a) { answer->set_value(std::move(a)); }));
  auto a = answer->get_future().get();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(std::get<ipc::Record>(*a).value.dump(), json({{"outputPath", (f.videos / "clip.mp4").string()},
                                                          {"sizeBytes", 4},
                                                          {"strategy", "accurate-transcode"}}).dump());
}

TEST(ResolveFfmpeg, SkipsBlankAndBrokenCandidates) {
  FakeFfmpeg f;
  // The expected result whenever the lookup falls through to PATH; the script has another name and
  // its folder is not on PATH.
  const auto system_ffmpeg = process::find_program("ffmpeg");
  ASSERT_TRUE(system_ffmpeg) << "ffmpeg must be installed (scripts/packages.txt)";
  {
    ScopedEnv mode("FAKE_MODE", "ok");
    EXPECT_EQ(resolve_ffmpeg_path(f.app).value(), f.script);
  }
  {
    // The script now exits with 3 on -version, so an existing, executable candidate is still
    // passed over.
    ScopedEnv mode("FAKE_MODE", "no-version");
    EXPECT_EQ(resolve_ffmpeg_path(f.app).value(), *system_ffmpeg);
  }
  // Whitespace counts as no setting. It stays in force to the end of the test, so the bundled copy
  // below is not found through the variable.
  ScopedEnv blank(kFfmpegPathVariable, "  \t");
  EXPECT_EQ(resolve_ffmpeg_path(f.app).value(), *system_ffmpeg);
  // A bundled copy beside the resources comes before PATH.
  f.app.resource_dir = f.tmp / "bin";
  fs::copy_file(f.script, f.tmp / "bin" / "ffmpeg");
  ScopedEnv mode("FAKE_MODE", "ok");
  EXPECT_EQ(resolve_ffmpeg_path(f.app).value(), f.tmp / "bin" / "ffmpeg");
}

TEST(ResolveFfmpeg, NothingFound) {
  Fixture f;
  // A folder that does not exist, an empty entry and `.`; POSIX lookups read the last two as the
  // current folder.
  ScopedEnv path("PATH", (f.tmp / "empty").string() + "::.");
  ScopedEnv var(kFfmpegPathVariable, (f.tmp / "missing").string());
  EXPECT_EQ(resolve_ffmpeg_path(f.app).error(),
            "未找到视频裁剪引擎。开发环境请安装 FFmpeg；正式安装包需要包含 MivoAI 审核过的 FFmpeg 二进制。");
}

// A real trim of a small generated clip; the two checks below are separate
// tests so each keeps its own time limit on a busy machine.
struct RealClip : Fixture {
  // Stays an error if the constructor returns early. gtest's ASSERT macros cannot be used in a
  // constructor, so a missing ffmpeg or a failed source clip shows up in the tests' first
  // assertion as `not run`.
  Result<TrimVideoResult> trimmed = err("not run");
  RealClip() {
    auto ffmpeg = process::find_program("ffmpeg");
    if (!ffmpeg) return;
    const std::string src = (videos / "real.webm.mp4").string();
    auto made = process::run_captured(
        *ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25",
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=48000", "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", src});
    if (!made || made->exit_code != 0) return;
    // Clears the variable so that a setting from outside does not choose the program; restored
    // when the constructor ends.
    ScopedEnv unset(kFfmpegPathVariable, std::nullopt);
    trimmed = trim("real.webm.mp4", "clip.mp4", 0.5, 2.0);
  }
};

TEST(TrimVideoReal, WritesAnH264ClipOfTheRequestedLength) {
  RealClip f;
  ASSERT_TRUE(f.trimmed.ok()) << f.trimmed.error();
  auto& r = f.trimmed;
  auto ffprobe = process::find_program("ffprobe");
  ASSERT_TRUE(ffprobe);
  EXPECT_GT(r->size_bytes, 0u);
  EXPECT_EQ(r->size_bytes, fs::file_size(r->output_path));
  auto probe = process::run_captured(*ffprobe, {"-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration",
                                                "-of", "default=noprint_wrappers=1", r->output_path});
  ASSERT_TRUE(probe.ok() && probe->exit_code == 0) << probe->err;
  // ffprobe prints codec_name before codec_type, whatever order the query lists them in.
  EXPECT_NE(probe->out.find("codec_name=h264\ncodec_type=video"), std::string::npos) << probe->out;
  EXPECT_NE(probe->out.find("codec_name=aac\ncodec_type=audio"), std::string::npos) << probe->out;
  const auto at = probe->out.find("duration=");
  ASSERT_NE(at, std::string::npos);
  // Skips the 9 characters of `duration=`. The clip runs from 0.5 to 2.0 s, and the tolerance
  // leaves room for audio and video frames not ending exactly at the cut.
  EXPECT_NEAR(std::stod(probe->out.substr(at + 9)), 1.5, 0.1);
}

// Seeking before the input decodes from the key frame before the start (the
// clip has one, at 0 s) and still cuts at the start: the decoded video equals
// that of the same run with the seek after the input.
TEST(TrimVideoReal, InputSeekKeepsTheFramesOfAnOutputSeek) {
  RealClip f;
  ASSERT_TRUE(f.trimmed.ok()) << f.trimmed.error();
  auto ffmpeg = process::find_program("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  const std::string late = (f.videos / "late.mp4").string();
  // The same cut as the fixture's, given as start and length: 2.0 - 0.5 = 1.500.
  auto args = ffmpeg_trim_args((f.videos / "real.webm.mp4").string(), late, "0.500", "1.500", 0);
  const auto ss = std::find(args.begin(), args.end(), "-ss");
  ASSERT_NE(ss, args.end());
  // The rotation below moves exactly four elements and needs them to be -ss, start, -i, input.
  ASSERT_EQ(*(ss + 2), "-i");
  std::rotate(ss, ss + 2, ss + 4);  // "-i" input "-ss" start: the old order
  auto made = process::run_captured(*ffmpeg, args);
  ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made ? made->err : made.error());
  // Hashes the decoded pictures and not the file, so differences in the container or the audio do
  // not matter.
  auto video_md5 = [&](const std::string& file) {
    auto r = process::run_captured(*ffmpeg, {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "md5", "-"});
    return r && r->exit_code == 0 ? r->out : std::string("failed");
  };
  // Counts output lines, which are one per frame plus framemd5's header lines; the header adds the
  // same to both clips.
  auto frames = [&](const std::string& file) {
    auto r = process::run_captured(*ffmpeg, {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"});
    return r && r->exit_code == 0 ? std::count(r->out.begin(), r->out.end(), '\n') : -1;
  };
  EXPECT_EQ(frames(f.trimmed->output_path), frames(late));
  // About 37 frames are expected from 1.5 s at 25 per second. This also catches two failed
  // decodes, whose -1 counts would be equal above.
  EXPECT_GT(frames(late), 30);
  EXPECT_EQ(video_md5(f.trimmed->output_path), video_md5(late));
}

// Chromium decodes it: videoWidth stays 0 for streams it only pretends to play.
TEST(TrimVideoReal, PlaysInChromium) {
  RealClip f;
  ASSERT_TRUE(f.trimmed.ok()) << f.trimmed.error();
  const fs::path page = f.videos / "play.html";
  // The page lies beside the clip, so the relative src finds it. The script puts the outcome in
  // the title, where the DOM dump can show it.
  test::write_file(page, R"(<!doctype html><video id="v" muted src="clip.mp4"></video><script>
const v = document.getElementById('v');
v.addEventListener('loadeddata', () => { document.title = 'width=' + v.videoWidth; });
v.addEventListener('error', () => { document.title = 'error'; });
</script>)");
  // timeout ends a browser that hangs, and the profile lies in the temporary folder, so each run
  // starts with a new one.
  auto chromium = process::run_captured(
      "/usr/bin/timeout",
      {"60", "/usr/lib/chromium/chromium", "--headless", "--no-sandbox", "--disable-gpu",
       "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
       "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1 , EXCLUDE localhost",
       "--user-data-dir=" + (f.tmp / "chromium").string(), "--allow-file-access-from-files",
       "--virtual-time-budget=5000", "--dump-dom", "file://" + page.string()});
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  // 320 is the width of the generated source, which the trim does not scale. A decode error or a
  // page that never loaded the clip leaves another title.
  EXPECT_NE(chromium->out.find("<title>width=320</title>"), std::string::npos) << chromium->out << chromium->err;
}

}  // namespace
}  // namespace mivo::commands
