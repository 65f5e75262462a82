#pragma once
// Address test of the HTTP client bridge: URL patterns ("https://*/*",
// "http://localhost:8787/*") matched against parsed addresses.
#include <string>
#include <vector>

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

 private:
  std::string scheme_, host_, port_, path_;
};

class UrlScope {
 public:
  UrlScope(std::vector<UrlPattern> allow, std::vector<UrlPattern> deny = {});
  // Proceed, or "url not allowed on the configured scope: {url}".
  Result<void> check(const std::string& url, const ParsedUrl& parsed) const;

 private:
  std::vector<UrlPattern> allow_, deny_;
};

// The command scope of plugin:http|fetch: the first address list followed by the
// second (development builds only add the development origin on port 5173).
const UrlScope& fetch_scope();
std::vector<std::string> fetch_allow_list(bool dev_build);

// Hosts of the address lists (build settings).
inline constexpr const char* kRelayHost = "relay.mivo.studio";
inline constexpr const char* kAccountServiceHost = "cloud.mivo.studio";
inline constexpr const char* kWebAppHost = "app.mivo.studio";
inline constexpr const char* kMusicServiceDomain = "suno.com";

}  // namespace mivo::platform
