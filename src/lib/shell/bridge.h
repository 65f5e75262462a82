#pragma once
// The native half of the page bridge (docs/bridge.md), free of GTK: the per-run
// key, the wire format, routing of application and platform commands, page
// listeners, and the one-shot store of bytes answers.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/capability/capability.h"
#include "lib/dispatch/dispatcher.h"
#include "lib/ipc/types.h"
#include "lib/platform/fs_scope.h"
#include "lib/platform/services.h"

namespace mivo::shell {

inline constexpr std::string_view kAppScheme = "mivo";
inline constexpr std::string_view kAppOrigin = "mivo://app";
inline constexpr std::string_view kMessageHandler = "mivo";
inline constexpr std::string_view kBytesPath = "/__bridge/bytes/";
inline constexpr std::string_view kInvokePath = "/__bridge/invoke";

// The file-system command set's run-time scope of this run (the platform's
// runtime_fs_scope), shared by the application commands and the platform services.
platform::FsScope& run_time_fs_scope();

// 32 random bytes as hex.
std::string random_token();

struct Message {
  std::string cmd;
  nlohmann::json args;
  bool secret = false;  // a command whose arguments carry an API key: wipe the message text
};

class Bridge {
 public:
  using PageEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  Bridge(std::shared_ptr<const capability::AccessRecord> acl, dispatch::Dispatcher& dispatcher,
         platform::PluginRegistry& registry);

  const std::string& key() const { return key_; }
  // The page half of the bridge, with the key: runs at document start in top frames of the app origin.
  std::string page_script() const;
  bool key_matches(std::string_view candidate) const;

  // Reads one message text of the page; nothing when it is malformed or lacks the key.
  std::optional<Message> decode(std::string_view text) const;
  // The reply text of an answer (bytes answers are kept for one fetch). A secret
  // answer is encoded with encode_secret instead.
  std::string encode(Result<ipc::Answer> answer);
  // {"ok":true,"value":"<the text>"} written into wiped buffers.
  static SecureString encode_secret(const SecureString& text);
  // The text as a JSON string literal, likewise.
  static SecureString json_literal(const SecureString& text);

  // Routes one call: platform commands through the capability and the registry,
  // the others to the dispatcher. Answers exactly once.
  void route(ipc::Invocation call, ipc::Reply reply);

  // Registers the event commands ("event|listen", ...) that the page uses.
  void register_event_commands(PageEmitter emit_to_page);
  bool has_listener(const std::string& event) const;
  void reset_listeners();  // a new document starts with none

  std::string keep_bytes(std::vector<std::uint8_t> data);
  std::optional<std::vector<std::uint8_t>> take_bytes(std::string_view token);

 private:
  void route_checked(ipc::Invocation call, const ipc::Reply& answer);

  std::shared_ptr<const capability::AccessRecord> acl_;
  dispatch::Dispatcher& dispatcher_;
  platform::PluginRegistry& registry_;
  std::string key_;
  mutable std::mutex mu_;
  std::map<std::string, std::set<std::int64_t>> listeners_;
  struct Kept {
    std::vector<std::uint8_t> data;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Kept, std::less<>> bytes_;
};

// Whether `name` is a valid event name (letters, digits, "-", "/", ":", "_").
bool valid_event_name(std::string_view name);

}  // namespace mivo::shell
