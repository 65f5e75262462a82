/*
 * Supplies stateless deleters that pair each kind of GLib value with its release function, so a
 * `unique_ptr` gives it up exactly once; null pointers never reach a deleter.
 */
#pragma once
// Owning pointers for GLib objects.
#include <memory>

#include <gio/gio.h>

namespace mivo::commands::glib {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
// Drops one reference, so the pointer must be given a reference it owns.
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using StringPtr = std::unique_ptr<gchar, Free>;

}  // namespace mivo::commands::glib
