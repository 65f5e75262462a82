/*
 * Splits a URL into normalised parts and decides whether allow and deny patterns let it through,
 * and how far it may reach. parse_url lower-cases scheme and host and drops default ports, so
 * UrlPattern::matches can compare scheme and port as plain strings. url_scope_of gathers the
 * patterns for one call, and UrlScope::admit applies them. is_local_address and is_local_literal
 * share one pair of range checks; admit uses only the literal form, since it resolves no names.
 */
#include "lib/platform/url_scope.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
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

// libcurl returns an allocated string that must go back through curl_free; the holder releases it
// once the return value has been copied. A failed lookup reads the same as an absent part.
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
  // The flag lets through schemes libcurl cannot transfer; whether a scheme is allowed is left to
  // the patterns.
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

Result<Reach> UrlScope::admit(const std::string& url, const ParsedUrl& parsed) const {
  const Error refused = err("url not allowed on the configured scope: " + url);
  // Deny entries are tried first, so one match there outweighs every allow entry.
  for (const auto& d : deny_)
    if (d.matches(parsed)) return refused;
  bool by_wildcard = false;
  for (const auto& a : allow_) {
    if (!a.matches(parsed)) continue;
    if (!a.wildcard_host()) return Reach::Named;
    by_wildcard = true;
  }
  // Only a literal can be judged here. A name that resolves to a local address still leaves as
  // PublicOnly, and the caller has to hold the resolved address to that.
  if (!by_wildcard || is_local_literal(parsed.host)) return refused;
  return Reach::PublicOnly;
}

Result<void> UrlScope::check(const std::string& url, const ParsedUrl& parsed) const {
  auto r = admit(url, parsed);
  if (!r) return err(r.error());
  return {};
}

UrlScope url_scope_of(const capability::AccessRecord& record, const std::vector<std::uint64_t>& command_scope_ids,
                      std::string_view command_set) {
  std::vector<UrlPattern> allow, deny;
  auto add = [](std::vector<UrlPattern>& to, const std::vector<nlohmann::json>& entries) {
    for (const auto& e : entries)
      if (auto u = opt_string(e, "url")) to.emplace_back(*u);
  };
  for (auto id : command_scope_ids) {
    auto it = record.command_scopes.find(id);
    // An id without a recorded scope adds nothing. If no allow entry is gathered at all, admit
    // refuses every URL.
    if (it == record.command_scopes.end()) continue;
    add(allow, it->second.allow);
    add(deny, it->second.deny);
  }
  if (auto g = record.global_scopes.find(std::string(command_set)); g != record.global_scopes.end()) {
    add(allow, g->second.allow);
    add(deny, g->second.deny);
  }
  return UrlScope(std::move(allow), std::move(deny));
}

namespace {

bool local_v4(std::uint32_t a) {  // host order
  const unsigned first = a >> 24;
  return first == 127 || first == 0 || (a >> 16) == ((169u << 8) | 254u);
}

bool local_v6(const in6_addr& a) {
  static const in6_addr any = IN6ADDR_ANY_INIT;
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || std::memcmp(&a, &any, sizeof a) == 0) return true;
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
    std::uint32_t v4;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return local_v4(ntohl(v4));
  }
  return false;
}

}  // namespace

bool is_local_address(const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET)
    return local_v4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  if (addr->sa_family == AF_INET6) return local_v6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  return false;
}

// Narrower than is_local_address: link-local and unspecified addresses give false here.
bool is_loopback_address(const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 24) == 127;
  if (addr->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

bool is_local_literal(std::string_view host) {
  std::string h(host);
  // inet_pton takes neither brackets nor a zone, so "[fe80::1%eth0]" is cut down to "fe80::1"
  // first.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto pct = h.find('%'); pct != std::string::npos) h.resize(pct);  // zone id
  in_addr v4;
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return local_v4(ntohl(v4.s_addr));
  in6_addr v6;
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return local_v6(v6);
  return false;
}

}  // namespace mivo::platform
