/*
 * Reads, writes and removes API keys in a secret store, one global key and one per model. The
 * model functions first turn the id into an account name with model_key_account, then share
 * read_secret, write_secret and delete_secret with the global ones. Each operation opens a
 * credential entry for the account before it touches the store. For reading and removing, a key
 * that does not exist is an ordinary state and not an error, recognised by the wording of the
 * store's message.
 */
#include "lib/commands/api_keys.h"

#include "lib/commands/commands.h"
#include "lib/commands/glib_util.h"

namespace mivo::commands {

namespace {

constexpr size_t kMaxModelId = 128;

bool allowed_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
         c == '-';
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view s) {
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (begin < end) {
    // Steps back a whole character, not a byte, so a multi-byte space such as U+3000 is removed in
    // one piece.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

}  // namespace

Result<std::string> model_key_account(std::string_view model_id) {
  // Has to come before trimming, since the GLib character functions used there expect valid UTF-8.
  if (!g_utf8_validate(model_id.data(), static_cast<gssize>(model_id.size()), nullptr)) return err("无效的模型 ID");
  const std::string_view id = trim_unicode(model_id);
  // The limit counts bytes after trimming, so surrounding white space does not use it up.
  if (id.empty() || id.size() > kMaxModelId) return err("无效的模型 ID");
  for (char c : id) {
    if (!allowed_id_char(c)) return err("无效的模型 ID");
  }
  return "model-api-key:" + std::string(id);
}

bool is_not_found_error(std::string_view text) {
  // Lower-cased because the phrases below are in lower case: "No password found" matches through
  // "no password".
  glib::StringPtr lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  const std::string_view l(lower.get());
  return l.find("no password") != std::string_view::npos || l.find("not found") != std::string_view::npos ||
         l.find("no matching entry") != std::string_view::npos;
}

Result<SecureString> read_secret(SecretBackend& store, std::string_view user) {
  auto entry = open_credential_entry(kKeyService, user);
  if (!entry) return err(entry.error());
  auto secret = store.read(*entry);
  // An absent key reads as an empty string, so callers see success with no key; other errors are
  // passed on unchanged.
  if (!secret && is_not_found_error(secret.error())) return SecureString();
  return secret;
}

Result<void> write_secret(SecretBackend& store, std::string_view user, std::string_view value) {
  auto entry = open_credential_entry(kKeyService, user);
  if (!entry) return err(entry.error());
  // A refused length returns here, before the store is written, so the stored value stays as it
  // was.
  if (auto r = check_secret_length(value); !r) return r;
  return store.write(*entry, value);
}

Result<void> delete_secret(SecretBackend& store, std::string_view user) {
  auto entry = open_credential_entry(kKeyService, user);
  if (!entry) return err(entry.error());
  auto removed = store.remove(*entry);
  // Removing a key that is not there counts as success, so clearing twice ends like clearing once.
  if (!removed && is_not_found_error(removed.error())) return {};
  return removed;
}

Result<SecureString> get_api_key(SecretBackend& store) { return read_secret(store, kGlobalKeyUser); }

Result<void> set_api_key(SecretBackend& store, std::string_view value) {
  return write_secret(store, kGlobalKeyUser, value);
}

Result<void> clear_api_key(SecretBackend& store) { return delete_secret(store, kGlobalKeyUser); }

Result<SecureString> get_model_api_key(SecretBackend& store, const std::string& model_id) {
  auto user = model_key_account(model_id);
  if (!user) return err(user.error());
  return read_secret(store, *user);
}

Result<void> set_model_api_key(SecretBackend& store, const std::string& model_id, std::string_view value) {
  auto user = model_key_account(model_id);
  if (!user) return err(user.error());
  return write_secret(store, *user, value);
}

Result<void> clear_model_api_key(SecretBackend& store, const std::string& model_id) {
  auto user = model_key_account(model_id);
  if (!user) return err(user.error());
  return delete_secret(store, *user);
}

// These overloads supply the system backend; the ones above take the store as an argument, so the
// same logic can run on another one.
Result<SecureString> get_api_key() { return get_api_key(system_secret_backend()); }
Result<void> set_api_key(std::string_view value) { return set_api_key(system_secret_backend(), value); }
Result<void> clear_api_key() { return clear_api_key(system_secret_backend()); }
Result<SecureString> get_model_api_key(const std::string& model_id) {
  return get_model_api_key(system_secret_backend(), model_id);
}
Result<void> set_model_api_key(const std::string& model_id, std::string_view value) {
  return set_model_api_key(system_secret_backend(), model_id, value);
}
Result<void> clear_model_api_key(const std::string& model_id) {
  return clear_model_api_key(system_secret_backend(), model_id);
}

}  // namespace mivo::commands
