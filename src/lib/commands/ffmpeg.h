#pragma once
// Finding and running the ffmpeg program that trims videos.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands/commands.h"

namespace mivo::commands {

inline constexpr const char* kFfmpegPathVariable = "MIVO_FFMPEG_PATH";

// Candidates in order: $MIVO_FFMPEG_PATH (when not blank), <resources>/bin/ffmpeg,
// <resources>/ffmpeg, <exe dir>/bin/ffmpeg, <exe dir>/ffmpeg, then the bare name.
// The first that runs `-version` with exit code 0 wins.
Result<std::filesystem::path> resolve_ffmpeg_path(const AppHandle& app);

// Runs ffmpeg with `args`, output captured; fails with "无法启动视频裁剪引擎：{}" or
// "视频裁剪失败：{}" (last non-blank line of its error output).
Result<void> run_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& args);

// "视频裁剪失败：<last line of `stderr_bytes` that is not blank>", or "视频裁剪失败：未知错误".
std::string ffmpeg_failure_text(std::string_view stderr_bytes);

}  // namespace mivo::commands
