#include "lib/platform/url_scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "lib/platform/args.h"

namespace mivo::platform {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlStrFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string part(CURLU* h, CURLUPart what) {
  char* raw = nullptr;
  if (curl_url_get(h, what, &raw, 0) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, CurlStrFree> hold(raw);
  return raw;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}


const char* default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

}  // namespace

Result<ParsedUrl> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlHandleFree> h(curl_url());
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return err("invalid url: " + url);
  ParsedUrl u;
  u.scheme = lower(part(h.get(), CURLUPART_SCHEME));
  u.host = lower(part(h.get(), CURLUPART_HOST));
  u.port = part(h.get(), CURLUPART_PORT);
  if (u.port == default_port(u.scheme)) u.port.clear();
  u.path = part(h.get(), CURLUPART_PATH);
  if (u.path.empty()) u.path = "/";
  u.query = part(h.get(), CURLUPART_QUERY);
  u.fragment = part(h.get(), CURLUPART_FRAGMENT);
  return u;
}

UrlPattern::UrlPattern(const std::string& text) {
  size_t sep = text.find("://");
  scheme_ = text.substr(0, sep);
  std::string rest = sep == std::string::npos ? "" : text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  path_ = slash == std::string::npos ? "" : rest.substr(slash);
  if (path_.empty() || path_ == "/") path_ = "*";
  size_t colon = authority.rfind(':');
  host_ = authority.substr(0, colon);
  if (colon != std::string::npos) port_ = authority.substr(colon + 1);
}

bool UrlPattern::matches(const ParsedUrl& u) const {
  return u.scheme == scheme_ && wildcard_match(host_, u.host) && u.port == port_ && wildcard_match(path_, u.path);
}

UrlScope::UrlScope(std::vector<UrlPattern> allow, std::vector<UrlPattern> deny)
    : allow_(std::move(allow)), deny_(std::move(deny)) {}

Result<void> UrlScope::check(const std::string& url, const ParsedUrl& parsed) const {
  const Error refused = err("url not allowed on the configured scope: " + url);
  for (const auto& d : deny_)
    if (d.matches(parsed)) return refused;
  for (const auto& a : allow_)
    if (a.matches(parsed)) return {};
  return refused;
}

std::vector<std::string> fetch_allow_list(bool dev_build) {
  const std::string relay = std::string("https://") + kRelayHost;
  const std::string account = std::string("https://") + kAccountServiceHost;
  const std::string web = std::string("https://") + kWebAppHost;
  const std::string music = std::string("https://*.") + kMusicServiceDomain + "/*";
  // Rows 1-8 are common to both lists; 5173 is the development origin.
  std::vector<std::string> common = {relay, account, account + "/*", web, web + "/*", music, "https://*", "https://*/*"};
  std::vector<std::string> first = common;
  first.insert(first.end(), {"http://localhost:8787", "http://localhost:8787/*"});
  std::vector<std::string> second = common;
  if (dev_build) second.insert(second.end(), {"http://localhost:5173", "http://localhost:5173/*"});
  second.insert(second.end(), {"http://localhost:8787", "http://localhost:8787/*"});
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const UrlScope& fetch_scope() {
  static const UrlScope scope = [] {
    std::vector<UrlPattern> allow;
    for (const auto& t : fetch_allow_list(MIVO_DEV_BUILD)) allow.emplace_back(t);
    return UrlScope(std::move(allow));
  }();
  return scope;
}

}  // namespace mivo::platform
