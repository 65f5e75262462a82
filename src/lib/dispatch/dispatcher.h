#pragma once
// The dispatcher of the application's seventeen commands: origin rule, exact name
// match, one runtime task per call, argument readers, one answer per call.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/dispatch/runtime.h"
#include "lib/ipc/types.h"
#include "lib/platform/fs_scope.h"
#include "lib/platform/user_choices.h"

namespace mivo::dispatch {

// What a command's entry gets: the call, the application handle and the blocking pool.
struct CallContext {
  ipc::Invocation& call;
  commands::AppHandle& app;
  commands::Blocking& blocking;
};
// A command that answers before it returns.
using CommandEntry = std::function<Result<ipc::Answer>(CallContext&)>;
// A command that may answer later through the reply (its blocking job's end);
// it must not keep references into the CallContext.
using AsyncEntry = std::function<void(CallContext&, ipc::Reply)>;

// The seventeen commands, in table order.
const std::vector<std::string_view>& command_names();

// Argument readers with the texts of the command frame.
Result<std::string> read_text(std::string_view cmd, std::string_view key, const ipc::Invocation& call);
// The same, moving the text out of the call's arguments (large snapshots).
Result<std::string> take_text(std::string_view cmd, std::string_view key, ipc::Invocation& call);
// A key argument, moved out of the call into a wiped text.
Result<SecureString> take_secret(std::string_view cmd, std::string_view key, ipc::Invocation& call);
Result<double> read_number(std::string_view cmd, std::string_view key, const ipc::Invocation& call);

// Answers exactly once: the first answer wins, later ones are dropped.
ipc::Reply once(ipc::Reply reply);

class Dispatcher {
 public:
  Dispatcher(platform::FsScope& scope, Runtime& runtime = Runtime::instance(),
             platform::UserChoices& choices = platform::user_choices());

  // True when the call was taken (refused by the origin rule, or its task was
  // started); false when the name is not one of the seventeen.
  bool app_invoke_handler(ipc::Invocation call, ipc::Reply reply);

  // Replaces a command's entry (tests).
  void set_entry(std::string_view name, CommandEntry entry);
  void set_async_entry(std::string_view name, AsyncEntry entry);

 private:
  platform::FsScope& scope_;
  Runtime& runtime_;
  platform::UserChoices& choices_;
  PoolBlocking blocking_;
  std::map<std::string, AsyncEntry, std::less<>> entries_;
};

}  // namespace mivo::dispatch
