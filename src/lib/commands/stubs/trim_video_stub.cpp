// STAND-IN: answers "not available yet" until the real command bodies land;
// delete this file when they do.
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<TrimVideoResult> trim_video(AppHandle&, Blocking&, const std::string&, const std::string&, const std::string&, double, double) {
  return err("此功能尚未提供");
}

json to_json(const TrimVideoResult& r) {
  return {{"outputPath", r.output_path}, {"sizeBytes", r.size_bytes}, {"strategy", r.strategy}};
}

}  // namespace mivo::commands
