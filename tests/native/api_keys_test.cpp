/*
 * Runs the API key commands first against an in-memory store passed as an argument, then, through
 * the overloads without that argument, against the keyring of the session. The in-memory tests
 * check ids, size limits and error texts and can count store calls. The keyring tests build on
 * what earlier steps stored, so their order of clear, set and get matters. For an unreachable or a
 * locked keyring the binary starts itself again in a changed environment, and a role variable
 * tells the child which part to play.
 */
#include "lib/commands/api_keys.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/commands/commands.h"
#include "lib/commands/process.h"
#include "support/test_env.h"

namespace mivo::commands {
namespace {

// Counts every call, so tests can show the store was not touched.
class MemoryBackend final : public SecretBackend {
 public:
  // Looks up by user alone and ignores the service, so a test that used two services with one user
  // name would see them share an entry. A missing entry is an error with kNoEntryText, not an
  // empty secret.
  Result<SecureString> read(const CredentialEntry& e) override {
    ++calls;
    auto it = entries.find(e.user);
    if (it == entries.end()) return err(kNoEntryText);
    return SecureString(it->second);
  }
  Result<void> write(const CredentialEntry& e, std::string_view secret) override {
    // Counted before the work is done, here as in the other two methods, so a failed call counts
    // as well.
    ++calls;
    entries[e.user] = std::string(secret);
    return {};
  }
  Result<void> remove(const CredentialEntry& e) override {
    ++calls;
    // erase answers how many entries it removed; 0 means there was none, which is the same error
    // as in read.
    if (entries.erase(e.user) == 0) return err(kNoEntryText);
    return {};
  }
  // Public, so a test can look at what was stored without raising the count.
  std::map<std::string, std::string> entries;
  int calls = 0;
};

// n counts repeats of the unit, not bytes: repeat("中", 1280) is 3840 bytes long.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ModelKeyAccount, TrimsAndChecksTheId) {
  EXPECT_EQ(model_key_account("  seedance-2.0\t").value(), "model-api-key:seedance-2.0");
  // The ideographic space takes three bytes in UTF-8, so a trim that knows just ASCII blanks would
  // leave it and the id would be refused.
  EXPECT_EQ(model_key_account("\xE3\x80\x80gpt_4.1\xE3\x80\x80").value(), "model-api-key:gpt_4.1");  // U+3000
  // Six characters 21 times make 126, and "ab" fills up to the longest id accepted. The unit also
  // covers each kind of allowed character: small and capital letters, digits, dot, underscore and
  // hyphen.
  const std::string max_id = repeat("aZ9._-", 21) + "ab";  // 128 allowed characters
  ASSERT_EQ(max_id.size(), 128u);
  EXPECT_EQ(model_key_account(max_id).value(), "model-api-key:" + max_id);
}

TEST(ModelKeyAccount, MalformedIdsNeverReachTheStore) {
  // In order: empty, empty after the trim, one character over the limit, three forbidden ASCII
  // characters, and letters outside ASCII. The colon matters because it also ends the prefix of
  // the account name.
  const std::string bad[] = {"", "   ", repeat("a", 129), "a/b", "a:b", "a b", "模型", "caf\xC3\xA9"};
  for (const auto& id : bad) {
    // A new store for each id, so a count above 0 points at the id that caused it.
    MemoryBackend store;
    EXPECT_EQ(get_model_api_key(store, id).error(), "无效的模型 ID") << id;
    EXPECT_EQ(set_model_api_key(store, id, "k").error(), "无效的模型 ID") << id;
    EXPECT_EQ(clear_model_api_key(store, id).error(), "无效的模型 ID") << id;
    EXPECT_EQ(store.calls, 0) << id;
  }
}

TEST(NotFoundError, MatchesTheClientTextsInAnyCase) {
  EXPECT_TRUE(is_not_found_error(kNoEntryText));
  EXPECT_TRUE(is_not_found_error("NO PASSWORD stored"));
  EXPECT_TRUE(is_not_found_error("Item Not Found"));
  // A locked store has to stay apart from a missing entry; taken for one, it would make a stored
  // key look as if it had not been set.
  EXPECT_FALSE(is_not_found_error("Couldn't access platform secure storage: locked"));
  EXPECT_FALSE(is_not_found_error(""));
}

TEST(SecretLimits, CountUtf16CodeUnits) {
  MemoryBackend store;
  const std::string refused =
      "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  // The limit is in bytes of UTF-16, two for each unit: 1280 units are exactly 2560 bytes, and
  // 1281 would be 2562.
  EXPECT_TRUE(set_api_key(store, repeat("k", 1280)).ok());
  EXPECT_EQ(set_api_key(store, repeat("k", 1281)).error(), refused);
  // "中" is one UTF-16 unit (3 UTF-8 bytes); U+1F511 is a surrogate pair (4 bytes).
  EXPECT_TRUE(set_api_key(store, repeat("中", 1280)).ok());
  // Each pair takes two units, so 640 of them fill the same 2560 bytes; the "k" in the next check
  // makes it 2562. A count of characters would wrongly let that pass.
  EXPECT_TRUE(set_api_key(store, repeat("\xF0\x9F\x94\x91", 640)).ok());
  EXPECT_EQ(set_api_key(store, repeat("\xF0\x9F\x94\x91", 640) + "k").error(), refused);
  EXPECT_EQ(store.entries["global-api-key"], repeat("\xF0\x9F\x94\x91", 640));  // the refused write changed nothing
}

TEST(CredentialEntry, UserNameLimit) {
  // The limit is inclusive: 513 characters open, one more is refused with the limit named in the
  // text.
  EXPECT_TRUE(open_credential_entry(kKeyService, repeat("u", 513)).ok());
  EXPECT_EQ(open_credential_entry(kKeyService, repeat("u", 514)).error(),
            "Attribute 'user' is longer than platform limit of 513 chars");
  // The target joins user and service with a dot, user first.
  EXPECT_EQ(open_credential_entry(kKeyService, "global-api-key")->target, "global-api-key.mivo-ai-studio");
}

// ---- the real keyring (scripts/sandbox.sh provides a private, unlocked one) ----

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so outside the sandbox these tests leave
    // the keyring of the session alone.
    if (!test::in_sandbox_bus()) GTEST_SKIP() << "needs the test keyring of scripts/sandbox.sh";
  }
};

TEST_F(Keyring, GlobalKeyRoundTrip) {
  // An earlier run may have left a key behind. Clearing succeeds with or without one, so the test
  // starts from a known state either way.
  ASSERT_TRUE(clear_api_key().ok());
  EXPECT_EQ(get_api_key().value(), "");
  ASSERT_TRUE(set_api_key("sk-global 1").ok());
  EXPECT_EQ(get_api_key().value(), "sk-global 1");
  ASSERT_TRUE(set_api_key("sk-global 2").ok());  // replaces the secret
  EXPECT_EQ(get_api_key().value(), "sk-global 2");
  ASSERT_TRUE(set_api_key("").ok());  // an empty secret reads like no entry
  EXPECT_EQ(get_api_key().value(), "");
  EXPECT_TRUE(clear_api_key().ok());
  // The second clear finds no entry and must still succeed: clearing asks for a state, not for a
  // removal.
  EXPECT_TRUE(clear_api_key().ok());
  EXPECT_EQ(get_api_key().value(), "");
}

TEST_F(Keyring, ModelKeysAreSeparateEntriesUnderTheTrimmedId) {
  // The process id in the name keeps this run apart from entries that other runs left in the same
  // keyring.
  const std::string id = "seedance-2.0-" + std::to_string(::getpid());
  const std::string other = "other-model-" + std::to_string(::getpid());
  // The id is trimmed but the key is not: the next line reads it back under the plain id with its
  // blanks kept.
  ASSERT_TRUE(set_model_api_key("  " + id + " ", "  key with blanks  ").ok());
  EXPECT_EQ(get_model_api_key(id).value(), "  key with blanks  ");
  EXPECT_EQ(get_model_api_key(other).value(), "");
  ASSERT_TRUE(set_model_api_key(other, "密钥-🔑").ok());
  EXPECT_EQ(get_model_api_key(other).value(), "密钥-🔑");
  EXPECT_TRUE(clear_model_api_key(id).ok());
  EXPECT_EQ(get_model_api_key(id).value(), "");
  // Clearing one model's key must leave the other's in place.
  EXPECT_EQ(get_model_api_key(other).value(), "密钥-🔑");
  EXPECT_TRUE(clear_model_api_key(other).ok());
  EXPECT_TRUE(clear_model_api_key(other).ok());
}

TEST_F(Keyring, LengthLimitOnTheRealStore) {
  const std::string id = "limit-model-" + std::to_string(::getpid());
  ASSERT_TRUE(set_model_api_key(id, repeat("x", 1280)).ok());
  EXPECT_EQ(set_model_api_key(id, repeat("y", 1281)).error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // Still the 1280 "x": the limit is checked before the old secret is replaced.
  EXPECT_EQ(get_model_api_key(id).value(), repeat("x", 1280));
  EXPECT_TRUE(clear_model_api_key(id).ok());
}

// An item another client wrote with the same attributes is the same entry; a
// write leaves one item, so reads cannot pick a stale copy.
TEST_F(Keyring, ItemsOfOtherClientsAreTheSameEntry) {
  // The whole account name is spelled out because secret-tool works on the raw attributes; the
  // model id is cut from it further down for the commands.
  const std::string user = "model-api-key:shared-" + std::to_string(::getpid());
  auto secret_tool = [&](std::vector<std::string> args) {
    // The arguments come by value, so putting the program name in front does not touch the
    // caller's list.
    args.insert(args.begin(), "secret-tool");
    return process::run_captured("/usr/bin/env", args);
  };
  // Two items: the extra attribute keeps the second from replacing the first.
  for (const char* extra : {"", " application other-client"}) {
    // A shell is needed to pipe the secret in. printf adds no line end, so the stored secret is
    // exactly "old".
    auto stored = process::run_captured(
        "/bin/sh", {"-c", "printf old | secret-tool store --label=old service mivo-ai-studio username " + user + extra});
    ASSERT_TRUE(stored.ok() && stored->exit_code == 0) << (stored ? stored->err : stored.error());
  }
  const std::string id = user.substr(std::string("model-api-key:").size());
  EXPECT_EQ(get_model_api_key(id).value(), "old");
  auto before = secret_tool({"search", "--all", "service", "mivo-ai-studio", "username", user});
  // The first and the last match differ only if there are at least two items. Without that proof,
  // the count of one after the write would show nothing.
  ASSERT_NE(before->out.find("secret = old"), before->out.rfind("secret = old")) << before->out;
  ASSERT_TRUE(set_model_api_key(id, "new").ok());
  auto found = secret_tool({"search", "--all", "service", "mivo-ai-studio", "username", user});
  ASSERT_TRUE(found.ok());
  size_t items = 0;
  // Each hit moves the start one character on, so the next search finds the following item; the
  // loop ends when find answers npos.
  for (size_t at = 0; (at = found->out.find("secret = ", at)) != std::string::npos; ++at) ++items;
  EXPECT_EQ(items, 1u) << found->out;
  EXPECT_NE(found->out.find("secret = new"), std::string::npos) << found->out;
  EXPECT_TRUE(clear_model_api_key(id).ok());
  EXPECT_EQ(secret_tool({"lookup", "service", "mivo-ai-studio", "username", user})->out, "");
}

// Runs this test binary again, for `test` only, under `wrapper` (argv
// before the binary) with MIVO_KEYRING_CHILD=<role>; answers its exit code.
int run_child(const std::string& test, const std::string& role, std::vector<std::string> wrapper) {
  // env reads its options first, then assignments, then the program. A wrapper may therefore begin
  // with more assignments, such as HOME=..., before it names a program, or hold nothing but
  // assignments.
  std::vector<std::string> args = {"-u", "DISPLAY", "MIVO_KEYRING_CHILD=" + role};  // nothing may prompt
  args.insert(args.end(), wrapper.begin(), wrapper.end());
  // Resolved here, in the parent: inside the child the same path would name env or the wrapper's
  // program until this binary runs.
  args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  args.push_back("--gtest_filter=" + test);
  auto run = process::run_captured("/usr/bin/env", args);
  // A child that could not be started gives -1, one that ran and failed gives 1. Both are already
  // reported as failures here, so a caller may ignore the result.
  if (!run) {
    ADD_FAILURE() << run.error();
    return -1;
  }
  // Exit code 0 alone would also pass a child whose filter matched nothing.
  const bool passed = run->exit_code == 0 && run->out.find("[  PASSED  ] 1 test.") != std::string::npos;
  if (!passed) ADD_FAILURE() << role << ":\n" << run->out << run->err;
  return passed ? 0 : 1;
}

std::string child_role() {
  // getenv answers null for an unset variable, which a std::string must not be built from. The
  // empty role stands for the parent.
  const char* role = std::getenv("MIVO_KEYRING_CHILD");
  return role ? role : "";
}

void expect_access_error_everywhere(const std::string& why) {
  const std::string prefix = "Couldn't access platform secure storage: ";
  auto is_access_error = [&](const std::string& text) {
    // rfind from position 0 can match at the start alone, so this tests the prefix. An empty `why`
    // is found in any text and leaves just the prefix check.
    return text.rfind(prefix, 0) == 0 && text.find(why) != std::string::npos;
  };
  EXPECT_PRED1(is_access_error, get_api_key().error());
  EXPECT_PRED1(is_access_error, set_api_key("k").error());
  EXPECT_PRED1(is_access_error, clear_api_key().error());
  EXPECT_PRED1(is_access_error, get_model_api_key("locked-model").error());
  EXPECT_PRED1(is_access_error, set_model_api_key("locked-model", "k").error());
  EXPECT_PRED1(is_access_error, clear_model_api_key("locked-model").error());
  // The id is checked before the store is asked, so a malformed one keeps its own error even here.
  EXPECT_EQ(get_model_api_key("a/b").error(), "无效的模型 ID");
}

// With no reachable store every command answers the access error; reading
// and clearing never turn it into "" or success.
TEST(KeyringUnreachable, EveryCommandAnswersTheAccessError) {
  // The child must leave here; going on, it would start a child of its own, and so on without end.
  if (child_role() == "unreachable") return expect_access_error_everywhere("");
  run_child("KeyringUnreachable.*", "unreachable",
            {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/mivo-bus"});
}

// A locked keyring looks empty to a plain lookup; it must answer the access
// error instead, and never wait on an unlock prompt. The keyring is made and
// filled in one private session, then opened locked in a second one.
TEST(KeyringLocked, EveryCommandAnswersTheAccessError) {
  const std::string role = child_role();
  if (role == "fill") {
    // The same id and the global key are read in the locked session, so an empty answer there
    // would hide a key that exists.
    ASSERT_TRUE(set_model_api_key("locked-model", "kept").ok());
    ASSERT_TRUE(set_api_key("kept").ok());
    return;
  }
  if (role == "locked") return expect_access_error_everywhere("locked");
  // Any other role ends here too, so that no child starts more children.
  if (!role.empty()) return;
  // Both sessions use this directory, which is how the second one finds the keyring file that the
  // first one wrote. It has to live until both are done.
  test::TempDir home;
  std::vector<std::string> env = {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string()};
  for (const char* d : {"home", "data", "run"}) std::filesystem::create_directories(home / d);
  // A runtime directory is expected to be open to its owner alone.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  auto session = [&](const std::string& daemon) {
    std::vector<std::string> w = env;
    for (const char* a : {"/usr/bin/timeout", "60", "dbus-run-session", "--", "sh", "-c"}) w.emplace_back(a);
    // Starts the daemon, waits up to ten seconds for its bus name, then replaces the shell with
    // the arguments that run_child appends: the test binary and its filter. The "sh" added next
    // fills $0; without it the binary's path would be taken for $0 and dropped from "$@". The
    // timeout of 60 seconds ends a child that waits on a prompt.
    w.push_back(daemon + " >/dev/null 2>&1; gdbus wait --session --timeout 10 org.freedesktop.secrets && exec \"$@\"");
    w.emplace_back("sh");
    return w;
  };
  // An assertion, because the locked session proves nothing unless the keyring was filled first.
  ASSERT_EQ(run_child("KeyringLocked.*", "fill",
                      session("echo -n test-password | gnome-keyring-daemon --unlock --components=secrets")),
            0);
  // No password is given this time, so the existing keyring stays locked.
  run_child("KeyringLocked.*", "locked", session("gnome-keyring-daemon --start --components=secrets"));
}

}  // namespace
}  // namespace mivo::commands
