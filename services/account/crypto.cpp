/*
 * Makes random ids and digit codes, SHA-256 digests and scrypt password records, and checks
 * account names. Random output comes through one helper that throws when OpenSSL's generator
 * fails, so no id, code or salt is built from a failed draw. hashPassword writes the salt and cost
 * numbers into its record, and verifyPassword reads them back to derive a key the same way and
 * compare the two as hex. Account names are trimmed and lowercased before they are judged. The
 * functions share constants but no mutable state.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace mivo::account {
namespace {

// High four bits come first, so the byte 0x3f gives "3f". The digits are lower case, which
// verifyPassword relies on when it compares keys as text.
std::string toHex(const unsigned char* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  // An odd length gives an empty result, as does empty text; verifyPassword rejects the record in
  // both cases.
  if (hex.size() % 2) return out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned int v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return {};
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> buf(n);
  if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
  return buf;
}

// scrypt needs about 128 * N * r bytes, here 16 MiB, which must stay under the 64 MiB limit passed
// below. Records carry their own numbers, so changing these leaves existing ones verifiable.
constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;
constexpr size_t kKeyLen = 32;

bool scrypt(const std::string& password, const std::vector<unsigned char>& salt, uint64_t n, uint64_t r,
            uint64_t p, unsigned char* out) {
  return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                        64ull * 1024 * 1024, out, kKeyLen) == 1;
}

}  // namespace

std::string randomHex(size_t bytes) {
  auto buf = randomBytes(bytes);
  return toHex(buf.data(), buf.size());
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return toHex(digest, sizeof digest);
}

std::string randomDigits(int count) {
  std::string out;
  while (static_cast<int>(out.size()) < count) {
    auto b = randomBytes(1)[0];
    // A byte has 256 values, so without this 0 to 5 would each have 26 chances and 6 to 9 only 25.
    // 247 yields 7; 253 is drawn again.
    if (b >= 250) continue;  // keeps the digits uniform
    out.push_back(static_cast<char>('0' + b % 10));
  }
  return out;
}

std::string hashPassword(const std::string& password) {
  auto salt = randomBytes(16);
  unsigned char key[kKeyLen];
  if (!scrypt(password, salt, kScryptN, kScryptR, kScryptP, key)) throw std::runtime_error("scrypt failed");
  return "scrypt$" + std::to_string(kScryptN) + "$" + std::to_string(kScryptR) + "$" + std::to_string(kScryptP) +
         "$" + toHex(salt.data(), salt.size()) + "$" + toHex(key, kKeyLen);
}

bool verifyPassword(const std::string& password, const std::string& stored) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last field, which no "$" follows, is pushed too.
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i == stored.size() || stored[i] == '$') {
      parts.push_back(stored.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  uint64_t n = 0, r = 0, p = 0;
  try {
    n = std::stoull(parts[1]);
    r = std::stoull(parts[2]);
    p = std::stoull(parts[3]);
  } catch (...) {
    return false;
  }
  auto salt = fromHex(parts[4]);
  // Bounds the cost a stored record can demand before any key is derived.
  if (salt.empty() || n > (1u << 20) || r > 32 || p > 16) return false;
  unsigned char key[kKeyLen];
  if (!scrypt(password, salt, n, r, p, key)) return false;
  return constantTimeEquals(toHex(key, kKeyLen), parts[5]);
}

// A length mismatch returns at once, so the timing hides only where equally long texts differ.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string normalizeAccountName(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string out = text.substr(b, e - b);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isValidAccountName(const std::string& text) {
  const std::string s = normalizeAccountName(text);
  if (s.size() > kMaxAccountNameLength) return false;
  if (s.size() == 11 && s[0] == '1' && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
    return true;
  // Loose e-mail: x@y.z with no blanks and a single @.
  auto at = s.find('@');
  if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : s)
    if (std::isspace(c)) return false;
  // Only the inner characters are searched: "a.b" passes, while ".ab" and "ab." do not.
  auto domain = s.substr(at + 1);
  // A full stop with at least one character on each side.
  return domain.size() >= 3 && domain.substr(1, domain.size() - 2).find('.') != std::string::npos;
}

}  // namespace mivo::account
