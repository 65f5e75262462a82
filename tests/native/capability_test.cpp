/*
 * Follows a page's call from the access record to the answer on the wire. The record decides by
 * command, window and page URL whether a caller holds a grant, and the grants lead to the scopes
 * that limit the command. The bridge asks the record first and then looks for a handler, so a
 * refusal and a missing command give different texts. The last tests follow API keys through
 * decoding, encoding and SecureString, where copies must not stay behind.
 */
#include <future>

#include <gtest/gtest.h>

#include "lib/capability/capability.h"
#include "lib/commands/commands.h"
#include "lib/dispatch/dispatcher.h"
#include "lib/shell/bridge.h"

using namespace mivo;
using namespace mivo::capability;

namespace {

const AccessRecord& release() {
  // Loaded at the first call and shared by the tests as const; the bridge fixture makes its own
  // copy.
  static AccessRecord r = *load_default(false);
  return r;
}
const AccessRecord& dev() {
  // The same configuration loaded as a development build, which adds remote pages and a
  // development origin to what is allowed.
  static AccessRecord r = *load_default(true);
  return r;
}

// The first two fields get the same name, so a test for another window changes both together.
Caller local(std::string window = "main") { return {window, window, true, "mivo://app/index.html"}; }
// The window stays "main", which leaves the URL as the one thing that can decide.
Caller remote(std::string url) { return {"main", "main", false, std::move(url)}; }

}  // namespace

TEST(Capability, RecordHasTheResolvedSize) {
  size_t grants = 0, entries = 0;
  // Each key is a whole command name with a list of grants, so the number of keys and the number
  // of grants are counted apart.
  for (auto& [key, list] : dev().allowed) {
    entries += list.size();
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
  }
  // `grants` counts the release record and `entries` the development one; the two totals are not
  // meant to agree.
  for (auto& [key, list] : release().allowed) grants += list.size();
  // These exact totals tie the test to the configured capabilities: a permission added or dropped
  // there shows up here and needs new numbers.
  EXPECT_EQ(dev().allowed.size(), 122u);
  EXPECT_EQ(grants, 141u);
  EXPECT_EQ(entries, 987u);
  EXPECT_TRUE(dev().denied.empty());
  EXPECT_FALSE(dev().app_command_check);
  EXPECT_EQ(release().command_scopes.at(1).allow.size(), 10u);
  EXPECT_EQ(release().command_scopes.at(6).allow.size(), 10u);  // the development origin only in dev builds
  EXPECT_EQ(dev().command_scopes.at(6).allow.size(), 12u);
  EXPECT_EQ(release().global_scopes.at("fs").allow.size(), 6u);
}

TEST(Capability, AccessTest) {
  struct Case {
    const AccessRecord* record;
    // The full name with its "plugin:" prefix, compared with regard to case: plugin:FS and
    // Read_file are both refused.
    std::string key;
    Caller caller;
    bool allowed;
  } cases[] = {
      {&release(), "plugin:fs|read_file", local(), true},
      {&release(), "plugin:fs|read_file", local("second"), false},
      {&release(), "plugin:fs|read_file", remote("https://app.mivo.studio/"), false},  // release: own origin only
      {&release(), "plugin:fs|read_file", remote("http://localhost:5173/"), false},
      {&release(), "plugin:window|set_title", local(), false},
      {&release(), "plugin:dialog|message", local(), false},
      {&release(), "plugin:dialog|save", local(), true},
      {&release(), "plugin:window|close", local(), true},
      {&release(), "plugin:window|destroy", local(), true},
      {&release(), "plugin:FS|read_file", local(), false},
      {&release(), "plugin:fs|Read_file", local(), false},
      {&release(), "plugin:opener|open_url", local(), false},
      {&release(), "plugin:shell|open", local(), false},
      {&release(), "write_project_file_atomic", local(), false},  // never looked up here
      {&dev(), "plugin:fs|read_file", remote("https://app.mivo.studio/p/1?x=2#y"), true},
      {&dev(), "plugin:fs|read_file", remote("https://app.mivo.studio:443/"), true},
      {&dev(), "plugin:fs|read_file", remote("https://app.mivo.studio:8443/"), false},
      {&dev(), "plugin:fs|read_file", remote("https://other.example/"), false},
      {&dev(), "plugin:fs|read_file", remote("http://localhost:5173/a"), true},
      {&dev(), "plugin:fs|read_file", remote("http://127.0.0.1:5173/a"), false},
      {&dev(), "plugin:fs|read_file", remote("http://127.0.0.1:5175/"), true},
      {&dev(), "plugin:fs|read_file", remote("http://localhost:5175/"), false},
      {&dev(), "plugin:fs|read_file", remote("asset://localhost/%2Fhome%2Fu%2Fa.html"), false},
      {&dev(), "plugin:fs|read_file", Caller{"second", "second", false, "https://app.mivo.studio/"}, false},
  };
  for (auto& c : cases) {
    // An empty list of grants is the refusal; there is no separate flag for it.
    EXPECT_EQ(!access_test(*c.record, c.key, c.caller).empty(), c.allowed)
        << c.key << " from " << c.caller.window << " " << c.caller.page_url << (c.caller.local ? " (local)" : "");
  }
}

TEST(Capability, FetchGrantsCarryTheirCommandScopeIds) {
  auto fetch = access_test(release(), "plugin:http|fetch", local());
  // An assertion, since the next lines index into the list.
  ASSERT_EQ(fetch.size(), 2u);
  EXPECT_EQ(*fetch[0]->scope_id, 1u);
  EXPECT_EQ(*fetch[1]->scope_id, 6u);
  // The scopes of all grants are joined: 10 entries from scope 1 and 10 from scope 6. The
  // development record has 12 in scope 6, hence 22 below.
  EXPECT_EQ(command_scope(release(), fetch).allow.size(), 20u);  // 22 with the development origin
  EXPECT_EQ(command_scope(dev(), access_test(dev(), "plugin:http|fetch", local())).allow.size(), 22u);
  auto send = access_test(release(), "plugin:http|fetch_send", local());
  ASSERT_EQ(send.size(), 1u);
  // Sending has a scope of its own, so the entries of fetch do not carry over to it.
  EXPECT_EQ(*send[0]->scope_id, 3u);
  EXPECT_EQ(global_scope(release(), "plugin:fs|read_file").allow.front(), (nlohmann::json{{"path", "$APPLOCALDATA"}}));
  // A plugin without a global scope answers an empty one and not an error.
  EXPECT_TRUE(global_scope(release(), "plugin:http|fetch").allow.empty());
}

TEST(Capability, UrlPatterns) {
  // Takes the compiled pattern without a check, so it suits valid patterns; the malformed one
  // below is tested through ok().
  auto p = [](std::string_view t) { return *UrlPattern::compile(t); };
  EXPECT_TRUE(p("https://*").matches("https://x.y/a?b#c"));
  // A pattern without a port stands for the default one, so 8443 does not match even where the
  // host is a wildcard. Path, query and fragment are free when the pattern names none.
  EXPECT_FALSE(p("https://*").matches("https://x.y:8443/"));
  EXPECT_TRUE(p("https://*.suno.com/*").matches("https://cdn1.suno.com/a.mp3"));
  // The host has to end in .suno.com; having that text somewhere in the middle is not enough.
  EXPECT_FALSE(p("https://*.suno.com/*").matches("https://suno.com.evil.example/a"));
  EXPECT_TRUE(p("http://localhost:8787").matches("http://localhost:8787/v1/x"));
  // Hosts are compared as text: localhost is not resolved to 127.0.0.1.
  EXPECT_FALSE(p("http://localhost:8787").matches("http://127.0.0.1:8787/"));
  EXPECT_FALSE(UrlPattern::compile("not a url").ok());
}

namespace {

// Routes one call through a bridge with an empty registry plus the event commands.
struct BridgeFixture {
  // Members are built in the order they are declared, and the bridge takes the dispatcher and the
  // registry in its constructor, so it has to stay last.
  platform::FsScope scope;
  dispatch::Dispatcher dispatcher{scope};
  platform::PluginRegistry registry;
  shell::Bridge bridge{std::make_shared<AccessRecord>(release()), dispatcher, registry};

  // Turns the answer into one string: "ok " and the JSON value, or the bare error text. It suits
  // commands that answer JSON; for bytes std::get would throw.
  std::string call(std::string cmd, nlohmann::json args = nlohmann::json::object(), bool app_origin = true) {
    ipc::Invocation inv;
    inv.command = std::move(cmd);
    inv.args = std::move(args);
    inv.window_label = "main";
    // Origin and flag are set together, so a call cannot claim the app's flag with a remote
    // address.
    inv.origin = app_origin ? "mivo://app" : "https://app.mivo.studio";
    inv.from_app_origin = app_origin;
    std::promise<std::string> p;
    bridge.route(inv, [&](Result<ipc::Answer> a) {
      // The handler must reply exactly once: a second set_value throws, and with no reply at all
      // the get below waits forever.
      p.set_value(a ? "ok " + std::get<nlohmann::json>(*a).dump() : a.error());
    });
    return p.get_future().get();
  }
};

}  // namespace

TEST(Capability, BridgeRefusalTexts) {
  BridgeFixture f;
  // Registered without the "plugin:" prefix, while the invocation keeps the full name, as the
  // echoed answer shows.
  f.registry.add("fs|read_file", [](const ipc::Invocation& inv, ipc::Reply r) {
    r(ipc::Answer(nlohmann::json(inv.command)));
  });
  EXPECT_EQ(f.call("plugin:fs|read_file"), "ok \"plugin:fs|read_file\"");
  // The same command that just succeeded is refused from a remote page, before its handler can
  // run.
  EXPECT_EQ(f.call("plugin:fs|read_file", {}, false), "Command plugin:fs|read_file not allowed by ACL");
  EXPECT_EQ(f.call("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(f.call("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ(f.call("plugin:fs|Read_file"), "Command plugin:fs|Read_file not allowed by ACL");
  // This one passes the access check but has no handler, so the text differs from a refusal and
  // names the command without its plugin.
  EXPECT_EQ(f.call("plugin:fs|watch"), "Command watch not found");
}

TEST(Capability, BridgeEventsTrackListenersAndReachThePage) {
  BridgeFixture f;
  std::vector<std::pair<std::string, nlohmann::json>> delivered;
  // Stands in for the page: it gathers what the bridge sends out.
  f.bridge.register_event_commands([&](const std::string& e, const nlohmann::json& p) { delivered.emplace_back(e, p); });
  EXPECT_FALSE(f.bridge.has_listener("mivo://close-requested"));
  // The answer is the handler's number, and unlisten takes that same number as eventId.
  EXPECT_EQ(f.call("plugin:event|listen", {{"event", "mivo://close-requested"}, {"handler", 4}}), "ok 4");
  EXPECT_EQ(f.call("plugin:event|listen", {{"event", "mivo://close-requested"}, {"handler", 5}}), "ok 5");
  EXPECT_TRUE(f.bridge.has_listener("mivo://close-requested"));
  EXPECT_EQ(f.call("plugin:event|unlisten", {{"event", "mivo://close-requested"}, {"eventId", 4}}), "ok null");
  // One of two listeners is gone, and the event must still count as listened to until the second
  // goes as well.
  EXPECT_TRUE(f.bridge.has_listener("mivo://close-requested"));
  EXPECT_EQ(f.call("plugin:event|unlisten", {{"event", "mivo://close-requested"}, {"eventId", 5}}), "ok null");
  EXPECT_FALSE(f.bridge.has_listener("mivo://close-requested"));
  // Nothing listens for "hello" here; the event is handed to the page all the same.
  EXPECT_EQ(f.call("plugin:event|emit", {{"event", "hello"}, {"payload", {{"a", 1}}}}), "ok null");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].second, (nlohmann::json{{"a", 1}}));
  // A name with a blank and an exclamation mark is refused with a text about the event name.
  EXPECT_NE(f.call("plugin:event|listen", {{"event", "bad name!"}}).find("Event name"), std::string::npos);
}

TEST(Capability, BridgeWireFormatNeedsTheKeyAndKeepsBytesForOneFetch) {
  BridgeFixture f;
  EXPECT_EQ(f.bridge.key().size(), 64u);
  // No key, a wrong key and text that is not JSON each give no message at all.
  EXPECT_FALSE(f.bridge.decode(R"({"cmd":"get_api_key","args":{}})"));
  EXPECT_FALSE(f.bridge.decode(nlohmann::json{{"key", "x"}, {"cmd", "get_api_key"}}.dump()));
  EXPECT_FALSE(f.bridge.decode("not json"));
  // A null `args` is accepted, so a command without arguments need not send an object.
  auto m = f.bridge.decode(nlohmann::json{{"key", f.bridge.key()}, {"cmd", "get_api_key"}, {"args", nullptr}}.dump());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "get_api_key");
  EXPECT_EQ(f.bridge.encode(err("Command x not found")), R"({"error":"Command x not found","ok":false})");
  // Bytes do not travel in the JSON text: it carries their length and a token that fetches them.
  auto text = nlohmann::json::parse(f.bridge.encode(ipc::Answer(ipc::Bytes{{1, 2, 3}})));
  EXPECT_EQ(text["length"], 3);
  auto token = text["bytes"].get<std::string>();
  EXPECT_EQ(*f.bridge.take_bytes(token), (std::vector<std::uint8_t>{1, 2, 3}));
  // The first fetch removed the bytes, so the token is now unknown.
  EXPECT_FALSE(f.bridge.take_bytes(token));
  // Records keep their declared member order on the wire.
  commands::PortableProjectSummary summary{"Demo", "{}", 2, 7};
  // A plain nlohmann::json object sorts its members and would put assetCount first, so the record
  // needs its own way to the wire.
  EXPECT_EQ(f.bridge.encode(ipc::Answer(ipc::Record{commands::to_json(summary)})),
            R"({"ok":true,"value":{"projectName":"Demo","snapshotJson":"{}","assetCount":2,"totalAssetBytes":7}})");
}

// API keys: the messages that carry one are read without a growing parser
// buffer, and answers that carry one are written into wiped buffers.
TEST(SecretPath, KeyMessagesDecodeLikeJsonAndAreMarked) {
  BridgeFixture f;
  // Plain text, characters that JSON escapes, text outside ASCII, and a key of 3000 characters
  // that no small buffer holds.
  const std::string keys[] = {"sk-plain", "with \"quote\" and \\ and / and \n\t", "密钥-🔑 \u00e9", std::string(3000, 'k')};
  for (const auto& key : keys) {
    const std::string text =
        nlohmann::json{{"key", f.bridge.key()}, {"cmd", "set_model_api_key"}, {"args", {{"modelId", "m-1"}, {"value", key}}}}
            .dump(-1, ' ', true);  // ASCII only: \u escapes and surrogate pairs
    auto m = f.bridge.decode(text);
    ASSERT_TRUE(m) << key;
    EXPECT_TRUE(m->secret);
    EXPECT_EQ(m->cmd, "set_model_api_key");
    // The result must equal what a general JSON parser gives, with each escape and surrogate pair
    // joined again.
    EXPECT_EQ(m->args, (nlohmann::json{{"modelId", "m-1"}, {"value", key}}));
  }
  // The wrong key is refused; an unusual shape still decodes and is still marked.
  EXPECT_FALSE(f.bridge.decode(R"({"key":"x","cmd":"set_api_key","args":{"value":"k"}})"));
  auto odd = f.bridge.decode(nlohmann::json{{"key", f.bridge.key()}, {"cmd", "set_api_key"}, {"args", {{"value", 5}}}}.dump());
  ASSERT_TRUE(odd);
  // The mark comes from the command and not from the shape of its arguments: 5 is no text, yet the
  // message counts as secret.
  EXPECT_TRUE(odd->secret);
  auto plain = f.bridge.decode(nlohmann::json{{"key", f.bridge.key()}, {"cmd", "get_api_key"}}.dump());
  ASSERT_TRUE(plain);
  // A request to read a key carries none itself, so its message is not marked.
  EXPECT_FALSE(plain->secret);
}

TEST(SecretPath, SecretAnswersEncodeAsJson) {
  // The second key holds a quote, a backslash and control characters, which JSON allows in a
  // string only when escaped.
  for (std::string key : {std::string("sk-1"), std::string("a\"b\\c\x01\x1f\n"), std::string("密钥🔑")}) {
    const SecureString secret(key);
    // Parsing the text back compares the meaning, which leaves the encoder free in how it writes
    // an escape.
    EXPECT_EQ(nlohmann::json::parse(shell::Bridge::encode_secret(secret).view()), (nlohmann::json{{"ok", true}, {"value", key}}));
    EXPECT_EQ(nlohmann::json::parse(shell::Bridge::json_literal(secret).view()), key);
  }
}

TEST(SecretPath, TakingAKeyLeavesNothingBehind) {
  // A short text lives inside the string object: taking it wipes that buffer.
  std::string short_key = "sk-short";
  SecureString a = SecureString::take(short_key);
  EXPECT_EQ(a, "sk-short");
  EXPECT_TRUE(short_key.empty());
  // An empty string alone would not show the wipe, as the old characters could still stand behind
  // its end. Hence the whole capacity is compared with zeros.
  EXPECT_EQ(std::string(short_key.data(), short_key.capacity()), std::string(short_key.capacity(), '\0'));
  // A long one changes hands without a copy.
  std::string long_key(200, 'k');
  // 200 characters are too many for the string object itself, so they lie in a buffer of their
  // own, and its address shows whether they were copied.
  const char* buffer = long_key.data();
  SecureString b = SecureString::take(long_key);
  EXPECT_EQ(b.view().data(), buffer);
  SecureString c = std::move(b);
  EXPECT_EQ(c.view().data(), buffer);
  // After the move the old owner is empty, so a single object holds the key.
  EXPECT_TRUE(b.empty());
  // The dispatcher moves the argument out of the call.
  ipc::Invocation call;
  call.args = {{"value", std::string(100, 'v')}};
  auto taken = dispatch::take_secret("set_api_key", "value", call);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 100u);
  // The argument stays in the call as an empty string, so its name is still there but the key is
  // not.
  EXPECT_EQ(call.args["value"], "");
}
