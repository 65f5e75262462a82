// Password hashing, bearer tokens, reset codes and random ids.
#pragma once
#include <string>

namespace mivo::account {

std::string randomHex(size_t bytes);
std::string sha256Hex(const std::string& data);
// A random 8-digit code, leading zeros kept.
std::string randomDigits(int count);

// scrypt with a random salt; the result carries its parameters.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& stored);

// Compares in time independent of where the first difference lies.
bool constantTimeEquals(const std::string& a, const std::string& b);

// The longest account name (an e-mail address at most 254 bytes).
constexpr size_t kMaxAccountNameLength = 254;
bool isValidAccountName(const std::string& text);
std::string normalizeAccountName(const std::string& text);

}  // namespace mivo::account
