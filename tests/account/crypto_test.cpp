/*
 * Calls the password, token, digest and account-name helpers directly, with no service or database
 * and nothing shared between the tests.
 */
#include <gtest/gtest.h>

#include "crypto.h"

using namespace mivo::account;

// Equal passwords give different hashes, so a stored hash can only be checked through
// verifyPassword, never by comparing two hashes. A malformed or empty stored hash answers false.
TEST(AccountCrypto, PasswordHashesAreSaltedAndVerify) {
  auto a = hashPassword("secret-1"), b = hashPassword("secret-1");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("secret-1"), std::string::npos);
  EXPECT_TRUE(verifyPassword("secret-1", a));
  EXPECT_FALSE(verifyPassword("secret-2", a));
  EXPECT_FALSE(verifyPassword("secret-1", "scrypt$1$1$1$zz$00"));
  EXPECT_FALSE(verifyPassword("secret-1", ""));
}

TEST(AccountCrypto, TokensAndCodes) {
  // 32 counts bytes: each becomes two hex characters, hence 64.
  auto t = randomHex(32);
  EXPECT_EQ(t.size(), 64u);
  EXPECT_NE(t, randomHex(32));
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto code = randomDigits(8);
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
}

TEST(AccountCrypto, AccountNameSyntax) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"13800138000", true},   {" 13800138000 ", true}, {"23800138000", false}, {"1380013800", false},
      {"138001380001", false}, {"a@b.c", true},         {"A@B.CN", true},       {"a@b", false},
      {"@b.c", false},         {"a@.c", false},         {"a@b.", false},        {"a b@c.d", false},
      {"a@@b.c", false},       {"a@b.c.", true},        {"", false},            {"user@mail.example.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidAccountName(c.text), c.valid) << c.text;
}
