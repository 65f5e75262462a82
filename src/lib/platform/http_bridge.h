#pragma once
// The HTTP client bridge: requests made by the native side on libcurl, outside
// the webview's cross-origin rules. A request is created by fetch (answers its
// id), sent by fetch_send (answers status and headers), and its body is streamed
// by fetch_read_body (bytes; empty bytes mean the end). Every address, the first
// and each redirect hop, passes the address test.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/ipc/types.h"
#include "lib/platform/services.h"
#include "lib/platform/url_scope.h"

namespace mivo::platform {

class HttpBridge {
 public:
  // The address lists of an admitted fetch call (from its command scope ids).
  using ScopeSource = std::function<UrlScope(const ipc::Invocation&)>;
  // `cookie_jar`: the persistent jar (Netscape format, owner-only), or empty for none.
  HttpBridge(ScopeSource scopes, std::filesystem::path cookie_jar);
  // Every call gets the same lists (tests).
  HttpBridge(UrlScope fixed, std::filesystem::path cookie_jar);
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Each answers through `reply` exactly once, possibly later and from another thread.
  void fetch(const ipc::Invocation& call, ipc::Reply reply);
  void fetch_send(const ipc::Invocation& call, ipc::Reply reply);
  void fetch_read_body(const ipc::Invocation& call, ipc::Reply reply);
  void fetch_cancel(const ipc::Invocation& call, ipc::Reply reply);
  void fetch_cancel_body(const ipc::Invocation& call, ipc::Reply reply);

  struct Request;
  struct Shared;

 private:
  std::shared_ptr<Request> take(const ipc::Invocation& call, const char* command, ipc::Reply& reply,
                                bool erase = false);

  ScopeSource scopes_;
  std::shared_ptr<Shared> shared_;
  std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<Request>> requests_;
  std::uint32_t next_id_ = 1;
};

void register_http_commands(PluginRegistry& registry, HttpBridge& bridge);

// "data:[<type>][;base64],<data>" -> (type, bytes); an error for a malformed URL.
struct DataUrl {
  std::string mime;
  std::vector<std::uint8_t> bytes;
};
Result<DataUrl> decode_data_url(const std::string& url);

}  // namespace mivo::platform
