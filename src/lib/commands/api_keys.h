#pragma once
// API keys in the credential store: the global key and one key per model.
#include <string>
#include <string_view>

#include "lib/commands/credential_store.h"

namespace mivo::commands {

inline constexpr const char* kKeyService = "mivo-ai-studio";
inline constexpr const char* kGlobalKeyUser = "global-api-key";

// "model-api-key:{id}" for an id that, trimmed of white space, is 1..128 of
// [0-9A-Za-z._-]; else "无效的模型 ID".
Result<std::string> model_key_account(std::string_view model_id);

// Whether a client error text means "no such entry".
bool is_not_found_error(std::string_view text);

// A missing entry reads as "" and deletes as success.
Result<SecureString> read_secret(SecretBackend& store, std::string_view user);
Result<void> write_secret(SecretBackend& store, std::string_view user, std::string_view value);
Result<void> delete_secret(SecretBackend& store, std::string_view user);

// The six commands on a given store (the declarations in commands.h use the
// system keyring).
Result<SecureString> get_api_key(SecretBackend& store);
Result<void> set_api_key(SecretBackend& store, std::string_view value);
Result<void> clear_api_key(SecretBackend& store);
Result<SecureString> get_model_api_key(SecretBackend& store, const std::string& model_id);
Result<void> set_model_api_key(SecretBackend& store, const std::string& model_id, std::string_view value);
Result<void> clear_model_api_key(SecretBackend& store, const std::string& model_id);

}  // namespace mivo::commands
