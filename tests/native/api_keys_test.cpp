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
  Result<std::string> read(const CredentialEntry& e) override {
    ++calls;
    auto it = entries.find(e.user);
    if (it == entries.end()) return err(kNoEntryText);
    return it->second;
  }
  Result<void> write(const CredentialEntry& e, std::string_view secret) override {
    ++calls;
    entries[e.user] = std::string(secret);
    return {};
  }
  Result<void> remove(const CredentialEntry& e) override {
    ++calls;
    if (entries.erase(e.user) == 0) return err(kNoEntryText);
    return {};
  }
  std::map<std::string, std::string> entries;
  int calls = 0;
};

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ModelKeyAccount, TrimsAndChecksTheId) {
  EXPECT_EQ(model_key_account("  seedance-2.0\t").value(), "model-api-key:seedance-2.0");
  EXPECT_EQ(model_key_account("\xE3\x80\x80gpt_4.1\xE3\x80\x80").value(), "model-api-key:gpt_4.1");  // U+3000
  const std::string max_id = repeat("aZ9._-", 21) + "ab";  // 128 allowed characters
  ASSERT_EQ(max_id.size(), 128u);
  EXPECT_EQ(model_key_account(max_id).value(), "model-api-key:" + max_id);
}

TEST(ModelKeyAccount, MalformedIdsNeverReachTheStore) {
  const std::string bad[] = {"", "   ", repeat("a", 129), "a/b", "a:b", "a b", "模型", "caf\xC3\xA9"};
  for (const auto& id : bad) {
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
  EXPECT_FALSE(is_not_found_error("Couldn't access platform secure storage: locked"));
  EXPECT_FALSE(is_not_found_error(""));
}

TEST(SecretLimits, CountUtf16CodeUnits) {
  MemoryBackend store;
  const std::string refused =
      "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  EXPECT_TRUE(set_api_key(store, repeat("k", 1280)).ok());
  EXPECT_EQ(set_api_key(store, repeat("k", 1281)).error(), refused);
  // "中" is one UTF-16 unit (3 UTF-8 bytes); U+1F511 is a surrogate pair (4 bytes).
  EXPECT_TRUE(set_api_key(store, repeat("中", 1280)).ok());
  EXPECT_TRUE(set_api_key(store, repeat("\xF0\x9F\x94\x91", 640)).ok());
  EXPECT_EQ(set_api_key(store, repeat("\xF0\x9F\x94\x91", 640) + "k").error(), refused);
  EXPECT_EQ(store.entries["global-api-key"], repeat("\xF0\x9F\x94\x91", 640));  // the refused write changed nothing
}

TEST(CredentialEntry, UserNameLimit) {
  EXPECT_TRUE(open_credential_entry(kKeyService, repeat("u", 513)).ok());
  EXPECT_EQ(open_credential_entry(kKeyService, repeat("u", 514)).error(),
            "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(open_credential_entry(kKeyService, "global-api-key")->target, "global-api-key.mivo-ai-studio");
}

// ---- the real keyring (scripts/sandbox.sh provides a private, unlocked one) ----

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::in_sandbox_bus()) GTEST_SKIP() << "needs the test keyring of scripts/sandbox.sh";
  }
};

TEST_F(Keyring, GlobalKeyRoundTrip) {
  ASSERT_TRUE(clear_api_key().ok());
  EXPECT_EQ(get_api_key().value(), "");
  ASSERT_TRUE(set_api_key("sk-global 1").ok());
  EXPECT_EQ(get_api_key().value(), "sk-global 1");
  ASSERT_TRUE(set_api_key("sk-global 2").ok());  // replaces the secret
  EXPECT_EQ(get_api_key().value(), "sk-global 2");
  ASSERT_TRUE(set_api_key("").ok());  // an empty secret reads like no entry
  EXPECT_EQ(get_api_key().value(), "");
  EXPECT_TRUE(clear_api_key().ok());
  EXPECT_TRUE(clear_api_key().ok());
  EXPECT_EQ(get_api_key().value(), "");
}

TEST_F(Keyring, ModelKeysAreSeparateEntriesUnderTheTrimmedId) {
  const std::string id = "seedance-2.0-" + std::to_string(::getpid());
  const std::string other = "other-model-" + std::to_string(::getpid());
  ASSERT_TRUE(set_model_api_key("  " + id + " ", "  key with blanks  ").ok());
  EXPECT_EQ(get_model_api_key(id).value(), "  key with blanks  ");
  EXPECT_EQ(get_model_api_key(other).value(), "");
  ASSERT_TRUE(set_model_api_key(other, "密钥-🔑").ok());
  EXPECT_EQ(get_model_api_key(other).value(), "密钥-🔑");
  EXPECT_TRUE(clear_model_api_key(id).ok());
  EXPECT_EQ(get_model_api_key(id).value(), "");
  EXPECT_EQ(get_model_api_key(other).value(), "密钥-🔑");
  EXPECT_TRUE(clear_model_api_key(other).ok());
  EXPECT_TRUE(clear_model_api_key(other).ok());
}

TEST_F(Keyring, LengthLimitOnTheRealStore) {
  const std::string id = "limit-model-" + std::to_string(::getpid());
  ASSERT_TRUE(set_model_api_key(id, repeat("x", 1280)).ok());
  EXPECT_EQ(set_model_api_key(id, repeat("y", 1281)).error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(get_model_api_key(id).value(), repeat("x", 1280));
  EXPECT_TRUE(clear_model_api_key(id).ok());
}

// With no reachable store every command answers the access error; reading
// and clearing never turn it into "" or success. Runs this same test binary
// again with a session bus address that leads nowhere.
TEST(KeyringUnreachable, EveryCommandAnswersTheAccessError) {
  if (std::getenv("MIVO_KEYRING_CHILD")) {
    const std::string prefix = "Couldn't access platform secure storage: ";
    auto starts = [&](const std::string& text) { return text.rfind(prefix, 0) == 0; };
    EXPECT_PRED1(starts, get_api_key().error());
    EXPECT_PRED1(starts, set_api_key("k").error());
    EXPECT_PRED1(starts, clear_api_key().error());
    EXPECT_PRED1(starts, get_model_api_key("m").error());
    EXPECT_PRED1(starts, set_model_api_key("m", "k").error());
    EXPECT_PRED1(starts, clear_model_api_key("m").error());
    EXPECT_EQ(get_model_api_key("a/b").error(), "无效的模型 ID");
    return;
  }
  auto run = process::run_captured(
      "/usr/bin/env", {"MIVO_KEYRING_CHILD=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/mivo-bus",
                       std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=KeyringUnreachable.EveryCommandAnswersTheAccessError"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
}

}  // namespace
}  // namespace mivo::commands
