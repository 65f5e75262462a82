// STAND-IN: answers "not available yet" until the real command bodies land;
// delete this file when they do.
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<void> write_project_file_atomic(AppHandle&, Blocking&, const std::string&, const std::string&) {
  return err("此功能尚未提供");
}

}  // namespace mivo::commands
