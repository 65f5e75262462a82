#include "lib/shell/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "lib/platform/args.h"
#include "lib/platform/scopes.h"

namespace mivo::shell {

using json = nlohmann::json;

// The platform's run-time scope: the file-system commands test against it, and its
// widenings also join the asset: scope.
platform::FsScope& run_time_fs_scope() { return platform::runtime_fs_scope(); }

std::string random_token() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no safe key without randomness
  static const char* hexd = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hexd[c >> 4];
    out += hexd[c & 15];
  }
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

Bridge::Bridge(std::shared_ptr<const capability::AccessRecord> acl, dispatch::Dispatcher& dispatcher,
               platform::PluginRegistry& registry)
    : acl_(std::move(acl)), dispatcher_(dispatcher), registry_(registry), key_(random_token()) {}

bool Bridge::key_matches(std::string_view candidate) const {
  return candidate.size() == key_.size() && CRYPTO_memcmp(candidate.data(), key_.data(), key_.size()) == 0;
}

std::optional<Message> Bridge::decode(std::string_view text) const {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto k = j.find("key");
  auto c = j.find("cmd");
  if (k == j.end() || !k->is_string() || !key_matches(k->get_ref<const std::string&>())) return std::nullopt;
  if (c == j.end() || !c->is_string()) return std::nullopt;
  Message m;
  m.cmd = c->get<std::string>();
  auto a = j.find("args");
  m.args = a == j.end() ? json::object() : *a;
  return m;
}

std::string Bridge::encode(Result<ipc::Answer> answer) {
  if (!answer) return json{{"ok", false}, {"error", answer.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
  if (auto* b = std::get_if<ipc::Bytes>(&*answer)) {
    std::size_t n = b->data.size();
    return json{{"ok", true}, {"bytes", keep_bytes(std::move(b->data))}, {"length", n}}.dump();
  }
  return json{{"ok", true}, {"value", std::get<json>(*answer)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Bridge::route(ipc::Invocation call, ipc::Reply reply) {
  auto answer = dispatch::once(std::move(reply));
  // The readers never throw; this only keeps a slip in a handler from ending the app.
  try {
    route_checked(std::move(call), answer);
  } catch (const std::exception& e) {
    answer(err(std::string("invalid message: ") + e.what()));
  }
}

void Bridge::route_checked(ipc::Invocation call, const ipc::Reply& answer) {
  if (!call.command.starts_with("plugin:")) {
    std::string name = call.command;
    if (!dispatcher_.app_invoke_handler(std::move(call), answer)) answer(err("Command " + name + " not found"));
    return;
  }
  capability::Caller caller{call.window_label, call.window_label, call.from_app_origin, call.origin};
  auto entries = capability::access_test(*acl_, call.command, caller);
  if (entries.empty()) {
    answer(err(capability::not_allowed_text(call.command)));
    return;
  }
  std::string_view key = std::string_view(call.command).substr(7);
  const platform::PluginHandler* handler = registry_.find(key);
  if (!handler) {
    answer(err("Command " + std::string(key.substr(key.find('|') + 1)) + " not found"));
    return;
  }
  for (auto* e : entries)
    if (e->scope_id) call.command_scope_ids.push_back(*e->scope_id);
  (*handler)(call, answer);
}

void Bridge::register_event_commands(PageEmitter emit_to_page) {
  auto event_of = [](const ipc::Invocation& call) -> Result<std::string> {
    auto e = platform::opt_string(call.args, "event");
    if (!e || !valid_event_name(*e))
      return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return *e;
  };
  registry_.add("event|listen", [this, event_of](const ipc::Invocation& call, ipc::Reply reply) {
    auto e = event_of(call);
    if (!e) return reply(err(e.error()));
    auto handler = platform::need_i64(call.args, "listen", "handler");
    if (!handler) return reply(Error{handler.error()});
    std::int64_t id = *handler;
    {
      std::lock_guard lk(mu_);
      listeners_[*e].insert(id);
    }
    reply(ipc::Answer(json(id)));
  });
  registry_.add("event|unlisten", [this, event_of](const ipc::Invocation& call, ipc::Reply reply) {
    auto e = event_of(call);
    if (!e) return reply(err(e.error()));
    auto event_id = platform::need_i64(call.args, "unlisten", "eventId");
    if (!event_id) return reply(Error{event_id.error()});
    std::int64_t id = *event_id;
    {
      std::lock_guard lk(mu_);
      auto it = listeners_.find(*e);
      if (it != listeners_.end()) {
        it->second.erase(id);
        if (it->second.empty()) listeners_.erase(it);
      }
    }
    reply(ipc::Answer(json(nullptr)));
  });
  auto emit = [event_of, emit_to_page](const ipc::Invocation& call, ipc::Reply reply) {
    auto e = event_of(call);
    if (!e) return reply(err(e.error()));
    emit_to_page(*e, platform::opt_value(call.args, "payload", nullptr));
    reply(ipc::Answer(json(nullptr)));
  };
  registry_.add("event|emit", emit);
  registry_.add("event|emit_to", emit);  // one window, one webview: every target is the page
}

bool Bridge::has_listener(const std::string& event) const {
  std::lock_guard lk(mu_);
  return listeners_.count(event) > 0;
}

void Bridge::reset_listeners() {
  std::lock_guard lk(mu_);
  listeners_.clear();
}

std::string Bridge::keep_bytes(std::vector<std::uint8_t> data) {
  auto now = std::chrono::steady_clock::now();
  std::string token = random_token();
  std::lock_guard lk(mu_);
  // Answers the page never fetched are dropped after five minutes.
  for (auto it = bytes_.begin(); it != bytes_.end();)
    it = now - it->second.at > std::chrono::minutes(5) ? bytes_.erase(it) : std::next(it);
  bytes_[token] = Kept{std::move(data), now};
  return token;
}

std::optional<std::vector<std::uint8_t>> Bridge::take_bytes(std::string_view token) {
  std::lock_guard lk(mu_);
  auto it = bytes_.find(token);
  if (it == bytes_.end()) return std::nullopt;
  auto data = std::move(it->second.data);
  bytes_.erase(it);
  return data;
}

}  // namespace mivo::shell
