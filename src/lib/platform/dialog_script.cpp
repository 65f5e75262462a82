/*
 * When test hooks are compiled in, answers a dialog from a JSON array in the file named by an
 * environment variable, taking one entry per call and logging the request. Without hooks or a
 * script it returns nullopt.
 */
#include "lib/platform/dialog_script.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace mivo::platform {

std::optional<nlohmann::json> scripted_dialog_answer(const std::string& kind, const nlohmann::json& options,
                                                     const std::string& folder) {
#if MIVO_TEST_HOOKS
  const char* file = std::getenv("MIVO_TEST_DIALOG_SCRIPT");
  if (!file || !*file) return std::nullopt;
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Parsing does not throw here: unreadable content is simply not an array, so the answer is JSON
  // null, as with a used-up script.
  nlohmann::json answers = nlohmann::json::parse(std::ifstream(file), nullptr, false);
  nlohmann::json answer = nullptr;
  if (answers.is_array() && !answers.empty()) {
    answer = answers.front();
    answers.erase(answers.begin());
    std::ofstream(file, std::ios::trunc) << answers.dump();
  }
  std::ofstream(std::string(file) + ".log", std::ios::app) << nlohmann::json{{"kind", kind}, {"options", options}, {"folder", folder}}.dump()
                                                           << "\n";
  return answer;
#else
  (void)kind;
  (void)options;
  (void)folder;
  return std::nullopt;
#endif
}

}  // namespace mivo::platform
