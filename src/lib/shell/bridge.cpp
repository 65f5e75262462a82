/*
 * Carries commands from the page to native handlers and prepares their answers for the way back.
 * page_script installs the page's side with a key made per Bridge; decode accepts only messages
 * with that key, route passes them to the app's handler or a registered plugin handler, and encode
 * turns the answer into JSON. Byte answers wait in a map under a token that the page fetches
 * separately. Commands that set API keys, and secret answers, take separate paths that limit the
 * copies left in memory. mu_ guards the listener and byte maps.
 */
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

// The 32 random bytes become 64 hex digits (0xa7 gives "a7"), so the token can stand unescaped in
// the script's string literal, in a header and in a URL.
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
  // Taken as unsigned char because isalnum is undefined for negative values, which bytes above
  // 0x7f can be in a plain char.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

Bridge::Bridge(std::shared_ptr<const capability::AccessRecord> acl, dispatch::Dispatcher& dispatcher,
               platform::PluginRegistry& registry)
    : acl_(std::move(acl)), dispatcher_(dispatcher), registry_(registry), key_(random_token()) {}

// The script has two ways in. Binary arguments, and arrays for "plugin:" commands, go by POST with
// key, command and options in headers; the rest goes as JSON text through the message handler. An
// answer whose `bytes` is a string holds a token from keep_bytes, which the script trades for the
// data with a second fetch.
std::string Bridge::page_script() const {
  // The script stops early in a frame or on another origin. KEY stays a constant inside the
  // closure; the window gets only a frozen object and a deliver function, both as properties that
  // later page code can neither overwrite nor redefine.
  return R"JS((() => {
  if (window.top !== window || location.protocol !== 'mivo:' || location.host !== 'app') return;
  const KEY = ')JS" + key_ + R"JS(';
  const handler = window.webkit.messageHandlers.mivo;
  // Outside text the shell shows no menu; a menu it declines costs WebKit the button's
  // release and the next click, so the page declines it first (see "context-menu").
  addEventListener('contextmenu', (e) => {
    const t = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const field = t && t.closest('input, textarea');
    const editable = !!t && (t.isContentEditable || (!!field && !field.readOnly && !field.disabled));
    const selection = getSelection();
    if (!editable && !(selection && !selection.isCollapsed && String(selection).trim())) e.preventDefault();
  }, true);
  let sink = null;
  const asBytes = (a) => a instanceof Uint8Array ? a : a instanceof ArrayBuffer ? new Uint8Array(a)
    : ArrayBuffer.isView(a) ? new Uint8Array(a.buffer, a.byteOffset, a.byteLength) : null;
  async function fail(res) { throw await res.text(); }
  async function invokeBytes(cmd, body, options) {
    const res = await fetch('mivo://app/__bridge/invoke', {
      method: 'POST', body,
      headers: { 'X-Mivo-Key': KEY, 'X-Mivo-Command': encodeURIComponent(cmd),
        'X-Mivo-Args': encodeURIComponent(JSON.stringify((options && options.headers) || {})) },
    });
    if (!res.ok) return fail(res);
    if (res.headers.get('X-Mivo-Answer') === 'bytes') return new Uint8Array(await res.arrayBuffer());
    return JSON.parse(await res.text());
  }
  async function invoke(cmd, args, options) {
    let body = asBytes(args);
    if (!body && Array.isArray(args) && String(cmd).startsWith('plugin:')) body = Uint8Array.from(args);
    if (body) return invokeBytes(String(cmd), body, options);
    let text;
    try {
      text = await handler.postMessage(JSON.stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      throw (e && e.message) || String(e);
    }
    const r = JSON.parse(text);
    if (!r.ok) throw r.error;
    if (typeof r.bytes === 'string') {
      const res = await fetch('mivo://app/__bridge/bytes/' + r.bytes, { headers: { 'X-Mivo-Key': KEY } });
      if (!res.ok) return fail(res);
      return new Uint8Array(await res.arrayBuffer());
    }
    return r.value;
  }
  const bridge = Object.freeze({ invoke, onEvent(s) { if (typeof s === 'function') sink = s; } });
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__MIVO_BRIDGE__', fixed(bridge));
  Object.defineProperty(window, '__mivoDeliver', fixed((event, payload) => { if (sink) sink(event, payload); }));
})();)JS";
}

bool Bridge::key_matches(std::string_view candidate) const {
  // The length is compared first because CRYPTO_memcmp reads key_.size() bytes from both sides.
  // Its running time does not depend on where the bytes differ.
  return candidate.size() == key_.size() && CRYPTO_memcmp(candidate.data(), key_.data(), key_.size()) == 0;
}

namespace {

// Gates decode_key_message and sets Message::secret in decode, so a further command that carries a
// key has to be added here. decode looks for `_api_key"` in the text before it tries the wiping
// reader, so the name must end that way to get there.
bool is_key_command(std::string_view cmd) { return cmd == "set_api_key" || cmd == "set_model_api_key"; }

// A JSON string literal at `p` (on its opening quote) decoded into `out`, which
// is sized once for the raw text so it never reallocates (no copy of a key is
// left behind in a freed buffer). Only what JSON.stringify writes is needed.
bool read_literal(std::string_view t, std::size_t& p, std::string& out) {
  if (p >= t.size() || t[p] != '"') return false;
  const std::size_t close_guess = t.size() - p;
  out.reserve(close_guess);
  ++p;
  auto hex4 = [&](unsigned& v) {
    if (p + 4 > t.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = t[p++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  while (p < t.size()) {
    const char c = t[p++];
    if (c == '"') return true;
    // JSON allows no raw control characters inside a string.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (p >= t.size()) return false;
    const char e = t[p++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        unsigned cp;
        if (!hex4(cp)) return false;
        // A high surrogate counts only with a low one escaped right after it; either half alone
        // has no UTF-8 form and is refused.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo;
          if (p + 2 > t.size() || t[p] != '\\' || t[p + 1] != 'u') return false;
          p += 2;
          if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        char buf[4];
        int n = 0;
        // Encodes the code point as UTF-8, six bits to each trailing byte: U+00E9 becomes 0xc0 | 3
        // = 0xc3 and 0x80 | 0x29 = 0xa9.
        if (cp < 0x80) {
          buf[n++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
          buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
          buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
          buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
          buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        out.append(buf, static_cast<std::size_t>(n));
        // The buffer may hold a piece of an API key. OPENSSL_cleanse is used because a plain
        // memset on a dying buffer may be optimised away.
        OPENSSL_cleanse(buf, sizeof buf);
        break;
      }
      default: return false;
    }
  }
  return false;
}

void skip_ws(std::string_view t, std::size_t& p) {
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
}

// On a mismatch only white space has been consumed, so the caller can try another character at the
// same place, as the loops below do with '}' and then ','.
bool expect(std::string_view t, std::size_t& p, char c) {
  skip_ws(t, p);
  if (p >= t.size() || t[p] != c) return false;
  ++p;
  return true;
}

// {"key":"…","cmd":"set_api_key","args":{"value":"…"}} as the page's bridge
// writes it, with an args object of string members only; nothing else is taken
// (the general reader then decides). The strings go into the message without
// passing through a growing parser buffer.
std::optional<Message> decode_key_message(std::string_view t, std::string& key) {
  std::size_t p = 0;
  Message m;
  // Holds for every message returned from here, because a cmd that is not a key command ends the
  // reading.
  m.secret = true;
  if (!expect(t, p, '{')) return std::nullopt;
  bool have_key = false, have_cmd = false, have_args = false;
  for (;;) {
    std::string name;
    skip_ws(t, p);
    if (!read_literal(t, p, name) || !expect(t, p, ':')) return std::nullopt;
    skip_ws(t, p);
    // The members may come in any order, but a second "key", "cmd" or "args" falls through to the
    // last branch and is refused, so no later value replaces an earlier one. The bridge key is
    // only read here; decode compares it.
    if (name == "key" && !have_key) {
      if (!read_literal(t, p, key)) return std::nullopt;
      have_key = true;
    } else if (name == "cmd" && !have_cmd) {
      if (!read_literal(t, p, m.cmd) || !is_key_command(m.cmd)) return std::nullopt;
      have_cmd = true;
    } else if (name == "args" && !have_args) {
      if (!expect(t, p, '{')) return std::nullopt;
      m.args = json::object();
      skip_ws(t, p);
      // An empty object needs its own case, since the loop below insists on a member after '{' and
      // after each comma.
      if (p < t.size() && t[p] == '}') {
        ++p;
      } else {
        for (;;) {
          std::string member, value;
          skip_ws(t, p);
          if (!read_literal(t, p, member) || !expect(t, p, ':')) return std::nullopt;
          skip_ws(t, p);
          if (!read_literal(t, p, value) || m.args.contains(member)) return std::nullopt;
          m.args[member] = std::move(value);  // the buffer moves into the value
          if (expect(t, p, '}')) break;
          if (!expect(t, p, ',')) return std::nullopt;
        }
      }
      have_args = true;
    } else {
      return std::nullopt;
    }
    if (expect(t, p, '}')) break;
    if (!expect(t, p, ',')) return std::nullopt;
  }
  skip_ws(t, p);
  // Text after the closing brace or a missing key or cmd leaves the message to the general reader;
  // only args may be absent, and then becomes an empty object.
  if (p != t.size() || !have_key || !have_cmd) return std::nullopt;
  if (!have_args) m.args = json::object();
  return m;
}

}  // namespace

std::optional<Message> Bridge::decode(std::string_view text) const {
  // A key command is read by the wiping reader; when it does not take the text,
  // the general reader below answers as for any message.
  if (text.find("_api_key\"") != std::string_view::npos) {
    std::string key;
    if (auto m = decode_key_message(text, key)) {
      // A wrong key ends the matter here. Going on to the general reader would bring the same
      // refusal, but only after the secret had passed through its buffers.
      if (!key_matches(key)) return std::nullopt;
      return m;
    }
  }
  // Broken text gives a discarded value instead of an exception, and that fails the object test.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto k = j.find("key");
  auto c = j.find("cmd");
  if (k == j.end() || !k->is_string() || !key_matches(k->get_ref<const std::string&>())) return std::nullopt;
  if (c == j.end() || !c->is_string()) return std::nullopt;
  Message m;
  m.cmd = c->get<std::string>();
  m.secret = is_key_command(m.cmd);
  auto a = j.find("args");
  // Only a missing args becomes an empty object; a present one is passed on whatever its type,
  // null included, so handlers cannot count on an object.
  m.args = a == j.end() ? json::object() : *a;
  return m;
}

SecureString Bridge::json_literal(const SecureString& text) {
  SecureString out;
  out.reserve(text.size() * 6 + 2);  // the longest escape is \u00XX: one buffer, never grown
  static const char* hexd = "0123456789abcdef";
  out.push_back('"');
  for (char c : text.view()) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      const char esc[6] = {'\\', 'u', '0', '0', hexd[u >> 4], hexd[u & 15]};
      out.append(std::string_view(esc, 6));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

SecureString Bridge::encode_secret(const SecureString& text) {
  SecureString literal = json_literal(text);
  SecureString out;
  // The wrapper adds 20 characters, 19 before the literal and one brace after it, so 32 spare
  // bytes keep the buffer from growing and leaving a copy behind.
  out.reserve(literal.size() + 32);
  out.append("{\"ok\":true,\"value\":");
  out.append(literal.view());
  out.push_back('}');
  return out;
}

std::string Bridge::encode(Result<ipc::Answer> answer) {
  // The replace handler keeps dump from throwing on text that is not valid UTF-8, such as a system
  // message or a file name inside an answer.
  if (!answer) return json{{"ok", false}, {"error", answer.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
  if (auto* b = std::get_if<ipc::Bytes>(&*answer)) {
    // The size is read before the data moves into keep_bytes; by the time "length" is filled in,
    // the vector has been given away.
    std::size_t n = b->data.size();
    return json{{"ok", true}, {"bytes", keep_bytes(std::move(b->data))}, {"length", n}}.dump();
  }
  // A secret must not pass through the plain strings built here, so it is answered with an error;
  // the caller has to send such answers through encode_secret.
  if (std::holds_alternative<ipc::SecretText>(*answer)) return "{\"ok\":false,\"error\":\"secret answer\"}";
  if (auto* r = std::get_if<ipc::Record>(&*answer))
    return "{\"ok\":true,\"value\":" + r->value.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  return json{{"ok", true}, {"value", std::get<json>(*answer)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Bridge::route(ipc::Invocation call, ipc::Reply reply) {
  // `answer` is made outside the try block so that the catch can still reply after the call has
  // been moved away. Only exceptions thrown during the call itself arrive there; work a handler
  // passes to another thread has to catch its own.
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
    // Copied because the call is moved into the handler before the error text needs the name.
    std::string name = call.command;
    if (!dispatcher_.app_invoke_handler(std::move(call), answer)) answer(err("Command " + name + " not found"));
    return;
  }
  capability::Caller caller{call.window_label, call.window_label, call.from_app_origin, call.origin};
  // The access test comes before the lookup, so a command that is not allowed gets the same
  // refusal whether or not a handler exists for it.
  auto entries = capability::access_test(*acl_, call.command, caller);
  if (entries.empty()) {
    answer(err(capability::not_allowed_text(call.command)));
    return;
  }
  // Skips the seven characters of "plugin:", so "plugin:event|listen" is looked up as
  // "event|listen", the form handlers are registered under. The view points into call.command, so
  // the call must stay in place while it is used.
  std::string_view key = std::string_view(call.command).substr(7);
  const platform::PluginHandler* handler = registry_.find(key);
  if (!handler) {
    // Names only the part after '|'. Without a '|', find gives npos, npos + 1 wraps to 0, and the
    // whole key is named.
    answer(err("Command " + std::string(key.substr(key.find('|') + 1)) + " not found"));
    return;
  }
  // Gathers the scope ids of all entries that admitted the call, in their order, so the handler
  // can look up its limits, as platform::url_scope_of does for URLs. Entries without a scope add
  // nothing.
  for (auto* e : entries)
    if (e->scope_id) call.command_scope_ids.push_back(*e->scope_id);
  (*handler)(call, answer);
}

void Bridge::register_event_commands(PageEmitter emit_to_page) {
  // Shared by all the event commands, so a missing name and one with a forbidden character bring
  // the same error.
  auto event_of = [](const ipc::Invocation& call) -> Result<std::string> {
    auto e = platform::opt_string(call.args, "event");
    if (!e || !valid_event_name(*e))
      return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return *e;
  };
  // This handler and the one for unlisten capture `this`, so the Bridge must outlive any call the
  // registry can still make to them.
  registry_.add("event|listen", [this, event_of](const ipc::Invocation& call, ipc::Reply reply) {
    auto e = event_of(call);
    if (!e) return reply(err(e.error()));
    auto handler = platform::need_i64(call.args, "listen", "handler");
    if (!handler) return reply(Error{handler.error()});
    std::int64_t id = *handler;
    {
      // The lock covers only the map and is released before the reply, so a reply that comes back
      // into the Bridge does not block on mu_.
      std::lock_guard lk(mu_);
      listeners_[*e].insert(id);
    }
    // The page's handler id is returned as the event id, and unlisten expects that same number
    // back.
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
        // An empty set has to go, because has_listener looks only for the event's name in the map.
        if (it->second.empty()) listeners_.erase(it);
      }
    }
    reply(ipc::Answer(json(nullptr)));
  });
  // Does not consult listeners_: each event with a valid name goes to the emitter, with null when
  // there is no payload.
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

// Leaves the kept byte answers alone; those go by being fetched or by age.
void Bridge::reset_listeners() {
  std::lock_guard lk(mu_);
  listeners_.clear();
}

// Old answers are cleared only when another one is stored. There is no timer, so the last one
// stays in memory until it is fetched or a later call finds it too old.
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

// A token works once: the data is moved out and its entry erased under one lock, so a second fetch
// gets nullopt. The age is not tested, so an old answer that has not been cleared yet is still
// handed over.
std::optional<std::vector<std::uint8_t>> Bridge::take_bytes(std::string_view token) {
  std::lock_guard lk(mu_);
  auto it = bytes_.find(token);
  if (it == bytes_.end()) return std::nullopt;
  auto data = std::move(it->second.data);
  bytes_.erase(it);
  return data;
}

}  // namespace mivo::shell
