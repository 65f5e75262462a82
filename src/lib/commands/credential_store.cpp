#include "lib/commands/credential_store.h"

#include <memory>

#include <libsecret/secret.h>

#include "lib/commands/glib_util.h"

namespace mivo::commands {

namespace {

constexpr size_t kMaxUser = 513;
constexpr size_t kMaxTarget = 32767;
constexpr size_t kMaxComment = 256;
constexpr size_t kMaxSecretUtf16Bytes = 2560;
constexpr const char* kComment = "mivo credential store 2.9.2";

std::string length_error(const char* attribute, size_t limit) {
  return std::string("Attribute '") + attribute + "' is longer than platform limit of " + std::to_string(limit) +
         " chars";
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using glib::ErrorPtr;
using ServicePtr = glib::ObjectPtr<SecretService>;
using CollectionPtr = glib::ObjectPtr<SecretCollection>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// The default collection with the items of one entry. A collection keeps only
// a weak pointer to its service: hold both.
struct Store {
  ServicePtr service;
  CollectionPtr collection;  // null when there is no default collection
  ItemList items;            // null when the entry has no item
};

const SecretSchema* schema() {
  // Matched by attributes only, so items written under another schema name
  // with the same service and user are the same entry.
  static const SecretSchema s = {"com.mivo.studio.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::unique_ptr<GHashTable, glib::HashUnref> attributes(const CredentialEntry& entry) {
  std::unique_ptr<GHashTable, glib::HashUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
  return table;
}

std::string access_error(std::string_view why) {
  return "Couldn't access platform secure storage: " + std::string(why);
}

// Errors that mean the store cannot be reached (no bus, no service, locked)
// against those of a reachable store.
bool is_access_failure(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_IO_ERROR) return true;  // bus connection failures
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
        return true;
      default:
        return false;
    }
  }
  return false;
}

Error from_gerror(const GError* e) {
  if (is_access_failure(e)) return err(access_error(e->message));
  return err("Platform secure storage failure: " + std::string(e->message));
}

class LibsecretBackend final : public SecretBackend {
 public:
  Result<SecureString> read(const CredentialEntry& entry) override {
    auto store = open(entry, false);
    if (!store) return err(store.error());
    if (!store->items) return err(kNoEntryText);
    auto* item = static_cast<SecretItem*>(store->items->data);
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) return err("Platform secure storage failure: the item's secret could not be loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) return err("Data is not UTF-8 encoded");
    // The value keeps its bytes in the keyring library's wiped memory; the one
    // copy made here is wiped too.
    return SecureString(std::string_view(bytes, length));
  }

  Result<void> write(const CredentialEntry& entry, std::string_view secret) override {
    auto store = open(entry, true);
    if (!store) return err(store.error());
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    if (store->items) {
      // Replace the secret of the existing item in place; copies left by other
      // writers go, so every read finds the same secret.
      auto* item = static_cast<SecretItem*>(store->items->data);
      secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
      ErrorPtr error(raw);
      if (error) return from_gerror(error.get());
      return delete_items(store->items->next);
    }
    auto attrs = attributes(entry);
    glib::ObjectPtr<SecretItem> created(secret_item_create_sync(
        store->collection.get(), schema(), attrs.get(), entry.target.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
        nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return from_gerror(error.get());
    return {};
  }

  Result<void> remove(const CredentialEntry& entry) override {
    auto store = open(entry, false);
    if (!store) return err(store.error());
    if (!store->items) return err(kNoEntryText);
    return delete_items(store->items.get());
  }

 private:
  static Result<void> delete_items(GList* items) {
    for (GList* l = items; l; l = l->next) {
      GError* raw = nullptr;
      secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &raw);
      ErrorPtr error(raw);
      if (error) return from_gerror(error.get());
    }
    return {};
  }

  // The default collection, unlocked; null when none exists (then nothing is
  // stored), an access error when it is locked. A locked collection is never
  // unlocked here: that would wait on a prompt.
  static Result<Store> open(const CredentialEntry& entry, bool for_write) {
    GError* raw = nullptr;
    ServicePtr service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) return err(access_error(error ? error->message : "no Secret Service"));
    raw = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (error) return from_gerror(error.get());
    if (!collection) {
      if (for_write) return err(access_error("no default keyring is set up"));
      return Store{std::move(service), nullptr, nullptr};
    }
    if (secret_collection_get_locked(collection.get())) return err(access_error("the default keyring is locked"));
    auto attrs = attributes(entry);
    raw = nullptr;
    ItemList items(secret_collection_search_sync(
        collection.get(), schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
    error.reset(raw);
    if (error) return from_gerror(error.get());
    return Store{std::move(service), std::move(collection), std::move(items)};
  }
};

size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += 1;  // a lead byte starts a code point
    if ((c & 0xF8) == 0xF0) units += 1;  // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace

Result<CredentialEntry> open_credential_entry(std::string_view service, std::string_view user) {
  CredentialEntry entry{std::string(service), std::string(user), std::string(user) + "." + std::string(service),
                        kComment};
  if (entry.user.size() > kMaxUser) return err(length_error("user", kMaxUser));
  if (entry.target.empty()) return err("Attribute target is invalid: cannot be empty");
  if (entry.target.size() > kMaxTarget) return err(length_error("target", kMaxTarget));
  if (entry.comment.size() > kMaxComment) return err(length_error("comment", kMaxComment));
  return entry;
}

Result<void> check_secret_length(std::string_view secret) {
  if (utf16_units(secret) * 2 > kMaxSecretUtf16Bytes) {
    return err(length_error("password encoded as UTF-16", kMaxSecretUtf16Bytes));
  }
  return {};
}

SecretBackend& system_secret_backend() {
  static LibsecretBackend backend;
  return backend;
}

}  // namespace mivo::commands
