/*
 * Turns the asynchronous submit into a blocking call by waiting for its Done callback.
 */
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<json> Blocking::run(std::string_view failure_text, std::function<Result<json>()> job) {
  return wait_for<json>([&](Done<json> done) { submit(failure_text, std::move(job), std::move(done)); });
}

}  // namespace mivo::commands
