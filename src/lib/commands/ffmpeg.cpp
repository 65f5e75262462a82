/*
 * Finds a working ffmpeg by trial and turns a failed run into one line of error text. The resolver
 * gathers candidate paths, maps each one to a program through `locate`, and test-runs it, so a
 * broken binary early in the list does not hide a good one later. `run_ffmpeg` does no lookup of
 * its own: it runs the program it is handed and reduces captured error output to its last
 * meaningful line.
 */
#include "lib/commands/ffmpeg.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "lib/commands/glib_util.h"
#include "lib/platform/args.h"
#include "lib/commands/process.h"

namespace mivo::commands {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramName = "ffmpeg";
constexpr const char* kNotFound =
    "未找到视频裁剪引擎。开发环境请安装 FFmpeg；正式安装包需要包含 MivoAI 审核过的 FFmpeg 二进制。";

// Whether valid UTF-8 `text` holds nothing but Unicode white space.
bool is_blank(std::string_view text) {
  // The step length comes from each lead byte without a bounds check, so callers must pass valid
  // UTF-8 or the pointer could jump past the end. Empty text counts as blank.
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    if (!g_unichar_isspace(g_utf8_get_char(p))) return false;
  }
  return true;
}

bool names_regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program a candidate names: several components only when they name a
// regular file; a bare name through the search (exe folder, then PATH).
std::optional<fs::path> locate(const fs::path& candidate, const std::optional<fs::path>& exe_dir) {
  const std::string text = candidate.string();
  // A slash decides the route: "tools/ffmpeg" is checked relative to the current folder and never
  // searched for, while "ffmpeg" goes through the search.
  if (text.find('/') != std::string::npos) {
    if (!names_regular_file(candidate)) return std::nullopt;
    return candidate;
  }
  std::vector<fs::path> first;
  if (exe_dir) first.push_back(*exe_dir);
  return process::find_program(text, first);
}

}  // namespace

std::string ffmpeg_failure_text(std::string_view stderr_bytes) {
  // The lossy conversion comes first because `is_blank` needs valid UTF-8. For "start\r\nbad
  // input\r\n\n" the loop ends with "bad input": the carriage return is cut and the blank line
  // does not replace it.
  const std::string text = platform::utf8_lossy(stderr_bytes);
  std::string_view rest = text;
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) last = line;
  }
  return "视频裁剪失败：" + (last ? std::string(*last) : std::string("未知错误"));
}

Result<void> run_ffmpeg(const fs::path& program, const std::vector<std::string>& args) {
  auto run = process::run_captured(program, args);
  if (!run) return err("无法启动视频裁剪引擎：" + run.error());
  if (run->exit_code == 0) return {};
  return err(ffmpeg_failure_text(run->err));
}

Result<fs::path> resolve_ffmpeg_path(const AppHandle& app) {
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv(kFfmpegPathVariable)) {
    std::string_view value(env);
    // A value that is not valid UTF-8 is passed over like an unset variable, and the remaining
    // candidates still get their turn.
    if (g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) && !is_blank(value)) {
      candidates.emplace_back(value);
    }
  }
  if (!app.resource_dir.empty()) {
    candidates.push_back(app.resource_dir / "bin" / kProgramName);
    candidates.push_back(app.resource_dir / kProgramName);
  }
  const auto exe_dir = process::executable_dir();
  if (exe_dir) {
    candidates.push_back(*exe_dir / "bin" / kProgramName);
    candidates.push_back(*exe_dir / kProgramName);
  }
  candidates.emplace_back(kProgramName);

  for (const auto& candidate : candidates) {
    auto program = locate(candidate, exe_dir);
    if (!program) continue;
    auto run = process::run_captured(*program, {"-version"});
    if (run && run->exit_code == 0) return *program;
  }
  return err(kNotFound);
}

}  // namespace mivo::commands
