/*
 * Cuts a clip out of a project's video by re-encoding it with ffmpeg and puts the result in place
 * as a new MP4. The callback form of trim_video first has plan_trim check the times and paths on
 * the calling thread, then submits the resulting TrimPlan as blocking work. There trim_video_task
 * tries the encoders in turn on a temporary file and renames the finished clip to the output path.
 * Failures at each stage come back as a Result error and reach the caller through done.
 */
#include "lib/commands/trim_video.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <optional>

#include "lib/commands/durable_write.h"
#include "lib/commands/ffmpeg.h"
#include "lib/commands/os_seam.h"
#include "lib/commands/glib_util.h"
#include "lib/platform/args.h"
#include "lib/platform/temp_sweep.h"

namespace mivo::commands {
namespace fs = std::filesystem;

namespace {

// Reported whichever encoder made the clip, so the result does not tell libx264 from mpeg4.
constexpr const char* kStrategy = "accurate-transcode";
// Both limits are in seconds and inclusive; 21600 is the 6 hours that plan_trim's error text
// names.
constexpr double kMinDuration = 0.1;
constexpr double kMaxDuration = 21600.0;

struct Encoder {
  const char* name;
  std::vector<std::string> settings;
};

// H.264 in yuv420p plays in every browser engine; mpeg4 is the fallback for
// ffmpeg builds without libx264.
const std::array<Encoder, 2>& encoders() {
  // The order is the order of trying, and ffmpeg_trim_args takes an index into this list.
  static const std::array<Encoder, 2> list = {{
      {"libx264", {"-b:v", "8M", "-pix_fmt", "yuv420p"}},
      {"mpeg4", {"-q:v", "3"}},
  }};
  return list;
}

std::string lower_ascii(std::string s) {
  // The parameter is unsigned so that bytes above 127 stay positive; only A to Z change, and the
  // bytes of UTF-8 characters pass through untouched.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return s;
}

// Extension without the dot, ASCII lower-cased; "" for none or invalid UTF-8.
std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() <= 1 || !g_utf8_validate(ext.data(), static_cast<gssize>(ext.size()), nullptr)) return "";
  return lower_ascii(ext.substr(1));
}

// Resolves links and needs the path to exist, which is why plan_trim can apply it to the output's
// directory but not to the output file itself.
Result<fs::path> canonical(const fs::path& p, const char* failure) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return err(failure + platform::os_error(ec.value()));
  return c;
}

}  // namespace

// The time after -t is a length, not an end: start "2.000" with duration "3.500" takes seconds 2
// to 5.5. The map 0:v:0 keeps the first video stream, and the question mark in 0:a? lets a source
// without sound through.
std::vector<std::string> ffmpeg_trim_args(const std::string& input, const std::string& output,
                                          const std::string& start, const std::string& duration, int index) {
  const Encoder& encoder = encoders().at(static_cast<size_t>(index));
  // The seek goes before the input: ffmpeg then jumps to the key frame before the
  // start and decodes only from there; with re-encoding the cut stays frame-exact.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-ss", start, "-i", input,
                                   "-t", duration, "-map", "0:v:0", "-map", "0:a?", "-c:v", encoder.name};
  args.insert(args.end(), encoder.settings.begin(), encoder.settings.end());
  // The container is named, since the file written is a temporary without the extension.
  for (const char* a : {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"}) args.emplace_back(a);
  // ffmpeg applies options to the file named after them, so the output has to come last.
  args.push_back(output);
  return args;
}

nlohmann::ordered_json to_json(const TrimVideoResult& r) {
  return {{"outputPath", r.output_path}, {"sizeBytes", r.size_bytes}, {"strategy", r.strategy}};
}

std::string format_seconds(double seconds) {
  if (seconds == 0) seconds = 0;  // never "-0.000"
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
  return std::string(buf, res.ptr);
}

Result<void> ensure_inside_dir(const fs::path& path, const fs::path& dir, std::string_view label) {
  auto p = path.begin();
  // Comparing components rather than text keeps /a/proj2 out of /a/proj. The end test comes first,
  // because a path shorter than the directory has no component left to read.
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return err(std::string(label) + "必须位于当前项目目录内");
  }
  return {};
}

Result<TrimVideoResult> trim_video_task(const fs::path& ffmpeg, const std::string& input, const std::string& output,
                                        const std::string& start, const std::string& duration) {
  // ffmpeg writes a temporary sibling that only a finished, non-empty clip leaves
  // (by a rename that never replaces): a killed run leaves no partial clip at the
  // output path, only a temporary of a dead process that the next write sweeps.
  auto temp = temp_sibling_path(output, "trim");
  if (!temp) return err(temp.error());
  platform::sweep_dead_temporaries(temp->parent_path());
  // An early exit that spares a long encode; a file that appears later is still caught by the
  // rename below.
  struct stat existing {};
  if (::lstat(output.c_str(), &existing) == 0) return err("视频输出文件已存在，请重新生成");

  std::optional<std::string> failure;
  for (int i = 0; i < static_cast<int>(encoders().size()); ++i) {
    ::unlink(temp->c_str());
    // A failure of any kind moves on to the next encoder, whose turn starts by removing what the
    // last run left in the temporary.
    auto run = run_ffmpeg(ffmpeg, ffmpeg_trim_args(input, temp->string(), start, duration, i));
    if (run) {
      // Clears the error of an earlier encoder: when libx264 fails and mpeg4 succeeds, the clip
      // counts as a success.
      failure.reset();
      break;
    }
    // Overwrites the previous message, so when both encoders fail the caller sees that of mpeg4.
    failure = run.error();
  }
  if (failure) {
    ::unlink(temp->c_str());
    return err(*failure);
  }

  struct stat st {};
  if (::stat(temp->c_str(), &st) != 0) return err("无法读取裁剪结果：" + platform::os_error(errno));
  if (st.st_size == 0) {
    ::unlink(temp->c_str());
    return err("视频裁剪结果为空");
  }
  // Gives 0 or an error number. EEXIST means another file took the output path during the encode;
  // that file stays and the new clip is dropped.
  if (int e = os().rename_noreplace(*temp, output); e != 0) {
    ::unlink(temp->c_str());
    if (e == EEXIST) return err("视频输出文件已存在，请重新生成");
    return err("无法创建视频输出文件：" + platform::os_error(e));
  }
  sync_parent_dir(output);
  return TrimVideoResult{platform::utf8_lossy(output), static_cast<std::uint64_t>(st.st_size), kStrategy};
}

namespace {

// Owns everything the worker needs, with paths resolved and times already formatted, so the job
// holds no reference to the caller's arguments.
struct TrimPlan {
  fs::path ffmpeg;
  std::string input, output, start, duration;
};

// The checks and the ffmpeg search that run in the command's task.
Result<TrimPlan> plan_trim(AppHandle& app, const std::string& project_dir, const std::string& input_path,
                           const std::string& output_path, double start_seconds, double end_seconds) {
  // Infinity and NaN are refused first, so the subtraction below works on finite times.
  if (!std::isfinite(start_seconds) || !std::isfinite(end_seconds) || start_seconds < 0 ||
      !(start_seconds < end_seconds)) {
    return err("裁剪起止时间无效");
  }
  const double duration = end_seconds - start_seconds;
  if (!(duration >= kMinDuration && duration <= kMaxDuration)) {
    return err("裁剪时长必须在 0.1 秒到 6 小时之间");
  }

  // The project, the source and later the output directory are all resolved, since
  // ensure_inside_dir compares components and would be misled by links or "..".
  auto project = canonical(project_dir, "无法读取当前项目目录：");
  if (!project) return err(project.error());
  auto input = canonical(input_path, "无法读取源视频：");
  if (!input) return err(input.error());
  if (auto r = ensure_inside_dir(*input, *project, "源视频"); !r) return err(r.error());
  static const std::array<const char*, 5> kVideoExtensions = {"mp4", "mov", "mkv", "m4v", "webm"};
  // Taken from the resolved path, so a link is judged by the extension of its target.
  const std::string input_ext = extension_of(*input);
  if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), input_ext) == kVideoExtensions.end()) {
    return err("源文件不是支持的视频格式");
  }

  // Not following links: a dangling link at the output path counts as existing.
  const fs::path output(output_path);
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) return err("视频输出文件已存在，请重新生成");

  const fs::path parent = output.parent_path();
  // "out/" has no file name and "clip.mp4" has no parent; both are refused here.
  if (output.filename().empty() || parent.empty()) return err("输出路径无效");
  std::error_code ec;
  // The directory must exist before canonical() can resolve it for the inside test.
  fs::create_directories(parent, ec);
  if (ec) return err("无法创建视频输出目录：" + platform::os_error(ec.value()));
  auto out_dir = canonical(parent, "无法读取视频输出目录：");
  if (!out_dir) return err(out_dir.error());
  if (auto r = ensure_inside_dir(*out_dir, *project, "输出视频"); !r) return err(r.error());
  if (extension_of(output) != "mp4") return err("裁剪结果必须输出为 MP4");
  const fs::path final_output = *out_dir / output.filename();
  if (final_output == *input) return err("裁剪结果不能覆盖源视频");

  auto ffmpeg = resolve_ffmpeg_path(app);
  if (!ffmpeg) return err(ffmpeg.error());

  // Start 1.25 and end 4 become "1.250" and "2.750".
  return TrimPlan{*ffmpeg, input->string(), final_output.string(), format_seconds(start_seconds),
                  format_seconds(duration)};
}

}  // namespace

void trim_video(AppHandle app, Blocking& blocking, std::string project_dir, std::string input_path,
                std::string output_path, double start_seconds, double end_seconds, Done<TrimVideoResult> done) {
  auto plan = plan_trim(app, project_dir, input_path, output_path, start_seconds, end_seconds);
  if (!plan) return done(err(plan.error()));
  // The job returns JSON, so the typed result travels beside it in this shared slot: the worker
  // fills it and the completion callback reads it.
  auto result = std::make_shared<std::optional<TrimVideoResult>>();
  blocking.submit(
      "视频裁剪任务异常",
      [plan = std::move(*plan), result]() -> Result<json> {
        auto r = trim_video_task(plan.ffmpeg, plan.input, plan.output, plan.start, plan.duration);
        if (!r) return err(r.error());
        *result = std::move(*r);
        return json(nullptr);
      },
      [result, done = std::move(done)](Result<json> job) {
        if (!job) return done(err(job.error()));
        if (!*result) return done(err("视频裁剪任务异常：task result missing"));
        done(std::move(**result));
      });
}

Result<TrimVideoResult> trim_video(AppHandle& app, Blocking& blocking, const std::string& project_dir,
                                   const std::string& input_path, const std::string& output_path,
                                   double start_seconds, double end_seconds) {
  return wait_for<TrimVideoResult>([&](Done<TrimVideoResult> d) {
    trim_video(app, blocking, project_dir, input_path, output_path, start_seconds, end_seconds, std::move(d));
  });
}

}  // namespace mivo::commands
