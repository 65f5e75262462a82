// STAND-IN: answers "not available yet" until the real command bodies land;
// delete this file when they do.
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<std::string> get_api_key() {
  return err("此功能尚未提供");
}

Result<void> set_api_key(const std::string&) {
  return err("此功能尚未提供");
}

Result<void> clear_api_key() {
  return err("此功能尚未提供");
}

Result<std::string> get_model_api_key(const std::string&) {
  return err("此功能尚未提供");
}

Result<void> set_model_api_key(const std::string&, const std::string&) {
  return err("此功能尚未提供");
}

Result<void> clear_model_api_key(const std::string&) {
  return err("此功能尚未提供");
}

}  // namespace mivo::commands
