#pragma once
// A credential-store client on the desktop keyring (the Secret Service API).
// Every entry is one item of the default collection with the attributes
// service and username; the secret is the key's UTF-8 text.
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/core/secure_string.h"

namespace mivo::commands {

inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";

// An opened entry: the record fields, with the client's limits checked.
struct CredentialEntry {
  std::string service;
  std::string user;
  std::string target;   // "{user}.{service}", the item's label
  std::string comment;  // names the writing client
};

// Checks the limits (user at most 513 bytes, target 1..32767, comment at most
// 256) and answers the entry or the client's length error.
Result<CredentialEntry> open_credential_entry(std::string_view service, std::string_view user);

// The secret limit: at most 1,280 UTF-16 code units (2,560 bytes).
Result<void> check_secret_length(std::string_view secret);

// Where entries live. Errors are the client's texts: kNoEntryText for a missing
// entry, "Couldn't access platform secure storage: {}" when the store cannot be
// reached or is locked, "Platform secure storage failure: {}" otherwise.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Result<SecureString> read(const CredentialEntry& entry) = 0;
  virtual Result<void> write(const CredentialEntry& entry, std::string_view secret) = 0;
  virtual Result<void> remove(const CredentialEntry& entry) = 0;
};

// The user's keyring on the session bus (libsecret).
SecretBackend& system_secret_backend();

}  // namespace mivo::commands
