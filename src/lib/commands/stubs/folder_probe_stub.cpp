// STAND-IN: answers "not available yet" until the real command bodies land;
// delete this file when they do.
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<void> authorize_path(AppHandle&, const std::string&) {
  return err("此功能尚未提供");
}

Result<void> verify_writable_directory(AppHandle&, Blocking&, const std::string&) {
  return err("此功能尚未提供");
}

}  // namespace mivo::commands
