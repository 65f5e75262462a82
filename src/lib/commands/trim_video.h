#pragma once
// Video trimming: the checks of trim_video and the encoder runs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands/commands.h"

namespace mivo::commands {

// Fixed point with three decimals, the nearest thousandth of the exact value
// (ties to even), locale-independent: 0.0625 -> "0.062".
std::string format_seconds(double seconds);

// "{label}必须位于当前项目目录内" unless canonical `path` lies in canonical `dir`
// (component by component; `dir` itself counts as inside).
Result<void> ensure_inside_dir(const std::filesystem::path& path, const std::filesystem::path& dir,
                               std::string_view label);

// The ffmpeg arguments of one encoder run; `encoder` 0 is H.264, 1 the fallback.
std::vector<std::string> ffmpeg_trim_args(const std::string& input, const std::string& output,
                                          const std::string& start, const std::string& duration, int encoder);

// The encoder runs for one clip: H.264 first, mpeg4 as the fallback.
// `output` must not exist; it is created exclusively before the first run.
Result<TrimVideoResult> trim_video_task(const std::filesystem::path& ffmpeg, const std::string& input,
                                        const std::string& output, const std::string& start,
                                        const std::string& duration);

}  // namespace mivo::commands
