#pragma once
// Address test of the HTTP client bridge: URL patterns ("https://*/*",
// "http://localhost:8787/*") matched against parsed addresses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "lib/capability/capability.h"

#include "lib/core/result.h"

namespace mivo::platform {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // empty when absent or the scheme's default
  std::string path;    // "/" at least
  std::string query;
  std::string fragment;
};

// Standard parsing (through libcurl's URL parser); a default port is dropped.
Result<ParsedUrl> parse_url(const std::string& url);

// One entry: scheme "://" host [":" port] [path]. Absent or "/" path, search and
// hash match anything; no port matches only the default port; "*" in host and
// path matches any run of characters.
class UrlPattern {
 public:
  explicit UrlPattern(const std::string& text);
  bool matches(const ParsedUrl& u) const;
  // The host is "*" or "*.domain": the entry names no particular host.
  bool wildcard_host() const { return host_.find('*') != std::string::npos; }

 private:
  std::string scheme_, host_, port_, path_;
};

// How far an admitted address may reach. An address admitted only by a wildcard
// host never reaches the machine itself or its link (loopback, link-local, the
// unspecified address), by its literal or by what its name resolves to; an entry
// that names its host (http://localhost:8787) reaches it wherever it lies.
enum class Reach { Named, PublicOnly };

class UrlScope {
 public:
  UrlScope(std::vector<UrlPattern> allow = {}, std::vector<UrlPattern> deny = {});
  // Proceed with the reach, or "url not allowed on the configured scope: {url}".
  Result<Reach> admit(const std::string& url, const ParsedUrl& parsed) const;
  Result<void> check(const std::string& url, const ParsedUrl& parsed) const;

 private:
  std::vector<UrlPattern> allow_, deny_;
};

// The HTTP bridge's scope of an admitted call: the allow and deny `url` entries of
// its command scopes in order, then those of the global scope.
UrlScope url_scope_of(const capability::AccessRecord& record, const std::vector<std::uint64_t>& command_scope_ids,
                      std::string_view command_set = "http");

// Loopback (127.0.0.0/8, ::1), link-local (169.254.0.0/16, fe80::/10) or the
// unspecified address (0.0.0.0/8, ::), also in IPv4-mapped IPv6 form.
bool is_local_address(const sockaddr* addr);
// The same for a host written as an address literal ("[::1]", "169.254.169.254").
bool is_local_literal(std::string_view host);
// Only loopback (the address a local proxy listens on).
bool is_loopback_address(const sockaddr* addr);

}  // namespace mivo::platform
