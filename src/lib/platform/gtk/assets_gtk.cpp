// Local files for the page: the asset: scheme (images and other media), the
// loopback media server (video and audio elements, which cannot read a custom
// scheme), and page downloads into the Downloads folder.
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <string>

#include "lib/platform/asset_serve.h"
#include "lib/platform/downloads.h"
#include "lib/platform/gtk/gtk_services.h"
#include "lib/platform/paths.h"
#include "lib/platform/scopes.h"
#include "lib/shell/bridge.h"

namespace mivo::platform::gtk {

namespace {

using json = nlohmann::json;

// The planned bytes of a file, mapped rather than read (videos can be large).
GBytes* plan_bytes(const AssetPlan& plan) {
  // An empty plan needs no mapping. A null result, by contrast, means the file could not be read,
  // and both request handlers turn that into a 404.
  if (plan.length == 0) return g_bytes_new(nullptr, 0);
  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new(plan.file.c_str(), FALSE, &error);
  if (!mapped) {
    g_clear_error(&error);
    return nullptr;
  }
  // The bytes hold their own reference to the mapping, so it can be released at once. The slice
  // below in turn keeps `all` alive, and the file stays mapped until the last reader is done.
  GBytes* all = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  // The plan was made from an earlier look at the file: offset 900 and length 200 need 1100 bytes,
  // so a file that now has 1000 yields null instead of a slice past its end.
  if (plan.offset + plan.length > g_bytes_get_size(all)) {  // the file shrank meanwhile
    g_bytes_unref(all);
    return nullptr;
  }
  GBytes* slice = g_bytes_new_from_bytes(all, plan.offset, plan.length);
  g_bytes_unref(all);
  return slice;
}

// Only the phrase falls back to the default; the number sent is still the plan's own status.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

// `length` is the size of the body really sent, which for a refusal is the message and not the
// file. Replacing, unlike appending, leaves one value per header. Content-Range appears only when
// the plan has one.
void fill_headers(SoupMessageHeaders* h, const AssetPlan& plan, size_t length, const char* fallback_type) {
  soup_message_headers_replace(h, "Content-Type", plan.content_type.empty() ? fallback_type : plan.content_type.c_str());
  soup_message_headers_replace(h, "Content-Length", std::to_string(length).c_str());
  soup_message_headers_replace(h, "Accept-Ranges", "bytes");
  soup_message_headers_replace(h, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(h, "Cache-Control", "no-cache");
  if (!plan.content_range.empty()) soup_message_headers_replace(h, "Content-Range", plan.content_range.c_str());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The plan settles status, type and byte range within the asset scope; the rest of the function
  // only carries it out. A missing Range header is passed as nullopt, not as an empty string.
  AssetPlan plan = plan_asset(asset_scope(), path ? path : "/", range ? std::optional<std::string>(range) : std::nullopt);
  GBytes* bytes = nullptr;
  if (plan.status == 200 || plan.status == 206) {
    bytes = plan_bytes(plan);
    if (!bytes) {
      // A planned success that cannot be read becomes a 404 before the headers are built. The
      // range is cleared because it would describe bytes that are not sent.
      plan.status = 404;
      plan.message = "file cannot be read";
      plan.content_range.clear();
    }
  }
  // Reached for a refused plan as well as for a failed read: the message becomes the body, as
  // plain text.
  if (!bytes) {
    plan.content_type = "text/plain; charset=utf-8";
    bytes = g_bytes_new(plan.message.data(), plan.message.size());
  }
  const size_t length = g_bytes_get_size(bytes);
  // The stream takes its own reference to the bytes, so the local one is dropped right after.
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), plan.status, reason(plan.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  fill_headers(headers, plan, length, "application/octet-stream");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- loopback media server ----------------------------------------------------

struct MediaServer {
  // Null until start_media_server creates it, and null again if listening fails.
  SoupServer* server = nullptr;
  // Part of the address; a request without it gets a 404.
  std::string token;
  // Stays empty unless the server is listening; attach_asset_scheme relies on that to decide
  // whether to tell the page.
  std::string base;  // "http://127.0.0.1:<port>/<token>/"
};
MediaServer g_media;

// Two digits per byte, high half first: 0xAF gives "af", and 32 bytes give 64 characters. When the
// random source fails the result is empty, which the caller must check.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  static const char* hexd = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hexd[c >> 4];
    out += hexd[c & 15];
  }
  return out;
}

void on_media_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  const char* method = soup_server_message_get_method(msg);
  // HEAD takes the same path as GET, so it is planned and checked alike; other methods end here
  // with a 405.
  if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // The encoded path: "/<token>/<encoded absolute path>".
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string_view path = raw_path ? raw_path : "";
  const std::string prefix = "/" + g_media.token + "/";
  // The length is tested first because the comparison reads prefix.size() bytes from both sides.
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of the token matched.
  if (path.size() < prefix.size() ||
      CRYPTO_memcmp(path.data(), prefix.data(), prefix.size()) != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  // The prefix's last slash is kept: with token "ab", "/ab/%2Fv.mp4" is planned as "/%2Fv.mp4", so
  // plan_asset gets a path with a leading slash.
  AssetPlan plan = plan_asset(asset_scope(), path.substr(prefix.size() - 1),
                              range ? std::optional<std::string>(range) : std::nullopt);
  GBytes* bytes = (plan.status == 200 || plan.status == 206) ? plan_bytes(plan) : nullptr;
  if (!bytes) {
    // Only a planned success that could not be read changes to 404; a refusal such as 403 or 416
    // keeps its status.
    if (plan.status == 200 || plan.status == 206) plan.status = 404;
    plan.content_type = "text/plain; charset=utf-8";
    bytes = g_bytes_new(plan.message.data(), plan.message.size());
  }
  soup_server_message_set_status(msg, static_cast<guint>(plan.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Content-Type", plan.content_type.c_str());
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  if (!plan.content_range.empty()) soup_message_headers_replace(headers, "Content-Range", plan.content_range.c_str());
  // The app's own page may read the pixels (still frames of a video); no other origin may.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  // The header echoes the origin only on an exact match, so other origins, and requests without
  // one, get no such header.
  if (origin && shell::kAppOrigin == origin) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
  // The answer depends on the Origin header, so a cache must not reuse one origin's response for
  // another.
  soup_message_headers_append(headers, "Vary", "Origin");
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
}

void start_media_server() {
  // One server serves the whole process; further calls return here and leave the token and base
  // unchanged.
  if (g_media.server) return;
  g_media.token = random_hex(32);
  // Without a token the required prefix would be just "//", so no server is started at all.
  if (g_media.token.empty()) return;
  g_media.server = soup_server_new("server-header", "Mivo", nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, and the local variant listens on the loopback
  // interface only.
  if (!soup_server_listen_local(g_media.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "mivo: media server: %s\n", error ? error->message : "cannot listen");
    g_clear_error(&error);
    // Back to null, so that a later call can try again.
    g_clear_object(&g_media.server);
    return;
  }
  // A null path makes this the handler for every request path.
  soup_server_add_handler(g_media.server, nullptr, on_media_request, nullptr, nullptr);
  GSList* uris = soup_server_get_uris(g_media.server);
  // The chosen port is known only after listening, so it is read back from the server's own
  // addresses. The list and its entries belong to the caller and are freed together.
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  g_media.base = "http://127.0.0.1:" + std::to_string(port) + "/" + g_media.token + "/";
}

}  // namespace

void attach_asset_scheme(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure keeps a secure page from blocking it as mixed content; the CORS mark
  // lets the page send cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");

  start_media_server();
  // Without the media server the asset scheme still works; the page just finds no
  // __MIVO_MEDIA_BASE__.
  if (g_media.base.empty()) return;
  // The page builds media addresses as base + encodeURIComponent(absolute path).
  const std::string script = "Object.defineProperty(window, '__MIVO_MEDIA_BASE__', {value: " +
                             json(g_media.base).dump() + ", writable: false, configurable: false});";
  // Injected at document start, so the value is there before the page's own scripts run, and only
  // in the top frame, so embedded frames do not receive the address with its token.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  webkit_user_script_unref(user_script);
}

// ---- downloads -------------------------------------------------------------------

void attach_downloads(WebKitWebContext* context, WindowHost& host) {
  // Each download gets three handlers that share the "mivo-failed" mark, which keeps a failure
  // from being reported twice or followed by a success event. The host is passed as a bare
  // pointer, so it must outlive the context's downloads.
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer h) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer h) -> gboolean {
                                        // A missing suggestion becomes "", for which
                                        // sanitize_download_name answers "download".
                                        auto target = reserve_download_path(download_dir(), suggested ? suggested : "");
                                        if (!target) {
                                          // Set before the cancel below, because cancelling raises
                                          // "failed", whose handler must find the mark and stay
                                          // silent.
                                          g_object_set_data(G_OBJECT(d), "mivo-failed", GINT_TO_POINTER(1));
                                          static_cast<WindowHost*>(h)->emit_event(
                                              "mivo://download-failed",
                                              {{"fileName", suggested ? suggested : ""}, {"error", target.error()}});
                                          webkit_download_cancel(d);
                                          // TRUE tells WebKit that the destination has been dealt
                                          // with here.
                                          return TRUE;
                                        }
                                        gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
                                        webkit_download_set_allow_overwrite(d, TRUE);  // the name was reserved empty
                                        webkit_download_set_destination(d, uri);
                                        g_free(uri);
                                        return TRUE;
                                      }),
                                      h);
                     g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer h) {
                                        const char* dest = webkit_download_get_destination(d);
                                        gchar* file = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
                                        // A destination that is not a file URI gives no `file` and
                                        // is used as it stands; with no destination the path is
                                        // empty.
                                        std::string path = file ? file : (dest ? dest : "");
                                        g_free(file);
                                        // WebKit raises "finished" after a failure too, so the
                                        // mark decides whether this was a success.
                                        if (g_object_get_data(G_OBJECT(d), "mivo-failed")) return;
                                        static_cast<WindowHost*>(h)->emit_event(
                                            "mivo://download-finished",
                                            {{"path", path},
                                             {"fileName", std::filesystem::path(path).filename().string()}});
                                      }),
                                      h);
                     g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* e, gpointer h) {
                                        if (g_object_get_data(G_OBJECT(d), "mivo-failed")) return;  // reported already
                                        g_object_set_data(G_OBJECT(d), "mivo-failed", GINT_TO_POINTER(1));
                                        const char* dest = webkit_download_get_destination(d);
                                        gchar* file = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
                                        if (file) {
                                          std::error_code ec;
                                          // Only an empty file is removed; a partial download that
                                          // already holds bytes stays on disk. If the size cannot
                                          // be read, nothing is removed.
                                          if (std::filesystem::file_size(file, ec) == 0 && !ec)
                                            std::filesystem::remove(file, ec);  // the empty reservation
                                        }
                                        static_cast<WindowHost*>(h)->emit_event(
                                            "mivo://download-failed",
                                            {{"fileName", file ? std::filesystem::path(file).filename().string() : ""},
                                             {"error", e ? e->message : ""}});
                                        g_free(file);
                                      }),
                                      h);
                   }),
                   &host);
}

}  // namespace mivo::platform::gtk
