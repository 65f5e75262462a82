// STAND-IN: answers "not available yet" until the real command bodies land;
// delete this file when they do.
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<void> open_save_folder(const std::string&) {
  return err("此功能尚未提供");
}

Result<void> reveal_file_in_folder(const std::string&) {
  return err("此功能尚未提供");
}

Result<std::vector<std::uint8_t>> read_external_file(const std::string&) {
  return err("此功能尚未提供");
}

}  // namespace mivo::commands
