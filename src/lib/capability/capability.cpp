/*
 * Decides whether a page may call a command and which scopes go with the call. load_default turns
 * the compiled-in JSON into an AccessRecord, expanding each grant into a local entry and, in
 * development builds, one more per remote pattern. access_test then picks the entries that fit a
 * caller, and its result feeds command_scope, while global_scope works from the key alone. For
 * remote pages, the pattern and the page address both go through parse_url, so they are compared
 * in the same normalised form.
 */
#include "lib/capability/capability.h"

#include <algorithm>

#include "config_data.h"

namespace mivo::capability {

using json = nlohmann::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

}  // namespace

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative '*' / '?' matcher with backtracking to the last star.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi, ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes right after it. For "a*c" on
      // "abcc" the star grows from nothing to "b", then to "bc" when the pattern ends too early,
      // and the match succeeds.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::optional<Url> parse_url(std::string_view text) {
  Url u;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = lower(text.substr(0, colon));
  for (char c : u.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A "]" after the last colon means the colon is inside an IPv6 literal: "[::1]" has no port,
    // "[::1]:8080" has port 8080.
    if (auto pc = authority.rfind(':'); pc != std::string_view::npos && authority.find(']', pc) == std::string_view::npos) {
      host = authority.substr(0, pc);
      u.port = authority.substr(pc + 1);
      for (char c : u.port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      // The round trip through a number drops leading zeros, so "0443" becomes "443" and is then
      // recognised as the default port of https.
      if (!u.port.empty()) u.port = std::to_string(std::stoul(u.port));
    }
    u.host = lower(host);
    if (u.port == default_port(u.scheme)) u.port.clear();
    if (rest.empty()) rest = "/";
  }
  u.path = rest;
  return u;
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto u = parse_url(text);
  if (!u || u->host.empty()) return err("invalid URL pattern: " + std::string(text));
  UrlPattern p;
  p.text = text;
  p.scheme = u->scheme;
  p.host = u->host;
  p.port = u->port;
  // A pattern without a path covers the whole site. A "?" in the pattern text was already taken as
  // the start of the query, so "*" is the only wildcard that can reach this glob.
  p.path = (u->path.empty() || u->path == "/") ? "*" : u->path;
  return p;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme != scheme || url.port != port) return false;
  if (host == "*") {
    if (url.host.empty()) return false;
  } else if (host.starts_with("*.")) {
    std::string_view suffix = std::string_view(host).substr(1);  // ".x"
    // The suffix keeps its dot and something must precede it: "*.example.com" accepts
    // "a.example.com" but neither "example.com" nor "badexample.com".
    if (!(url.host.size() > suffix.size() && url.host.ends_with(suffix))) return false;
  } else if (url.host != host) {
    return false;
  }
  return glob_match(path, url.path);
}

bool UrlPattern::matches(std::string_view url) const {
  auto u = parse_url(url);
  return u && matches(*u);
}

Result<AccessRecord> load_default(bool dev_build) {
  json cap = json::parse(config::data::kCapabilityJson, nullptr, false);
  if (cap.is_discarded()) return err("the compiled-in capability is not JSON");
  try {
    std::vector<std::string> windows = cap.at("windows");
    std::vector<std::string> webviews = cap.at("webviews");
    std::vector<UrlPattern> remote;
    if (dev_build) {
      for (auto& r : cap.at("remote")) {
        auto p = UrlPattern::compile(r.get<std::string>());
        if (!p) return err(p.error());
        remote.push_back(std::move(*p));
      }
    }
    AccessRecord rec;
    for (auto& [key, grants] : cap.at("grants").items()) {
      auto& entries = rec.allowed[key];
      for (auto& g : grants) {
        std::optional<std::uint64_t> id;
        if (!g.is_null()) id = g.get<std::uint64_t>();
        // Each grant gives one local entry plus one per remote pattern, so two grants with one
        // pattern give four entries. A null grant admits the command without a scope id.
        entries.push_back({id, windows, webviews, true, std::nullopt});
        for (auto& r : remote) entries.push_back({id, windows, webviews, false, r});
      }
    }
    // Entries for the development server only: release builds leave them out.
    std::vector<json> dev_only;
    if (!dev_build && cap.contains("developmentOnly"))
      for (auto& v : cap.at("developmentOnly")) dev_only.push_back(v);
    // dev_only holds values as written in the JSON, so the comparison has to happen before a plain
    // string is wrapped as {"url": ...}. Only allow entries are filtered; deny entries stay in
    // release builds too.
    auto scope_of = [&dev_only](const json& s) {
      Scope out;
      for (auto& v : s.at("allow"))
        if (std::find(dev_only.begin(), dev_only.end(), v) == dev_only.end())
          out.allow.push_back(v.is_string() ? json{{"url", v}} : v);
      for (auto& v : s.at("deny")) out.deny.push_back(v.is_string() ? json{{"url", v}} : v);
      return out;
    };
    for (auto& [id, s] : cap.at("commandScopes").items()) rec.command_scopes[std::stoull(id)] = scope_of(s);
    for (auto& [set, s] : cap.at("globalScopes").items()) {
      Scope out;
      for (auto& v : s.at("allow")) out.allow.push_back(json{{"path", v}});
      for (auto& v : s.at("deny")) out.deny.push_back(json{{"path", v}});
      rec.global_scopes[set] = std::move(out);
    }
    return rec;
  } catch (const std::exception& e) {
    return err(std::string("the compiled-in capability is incomplete: ") + e.what());
  }
}

std::vector<const ResolvedEntry*> access_test(const AccessRecord& record, std::string_view key,
                                              const Caller& caller) {
  std::vector<const ResolvedEntry*> out;
  if (!key.starts_with("plugin:") && !record.app_command_check) return out;
  auto matches = [&](const ResolvedEntry& e) {
    // Local entries serve only local callers and remote entries only remote ones, whose page
    // address must also match the pattern. After that, a match on either the webview or the window
    // label is enough.
    if (e.local != caller.local) return false;
    if (!e.local && !(e.remote && e.remote->matches(caller.page_url))) return false;
    bool label = std::any_of(e.webviews.begin(), e.webviews.end(), [&](auto& p) { return glob_match(p, caller.webview); }) ||
                 std::any_of(e.windows.begin(), e.windows.end(), [&](auto& p) { return glob_match(p, caller.window); });
    return label;
  };
  // Denials come first: one matching entry empties the result, whatever the allowed list holds.
  if (auto d = record.denied.find(std::string(key)); d != record.denied.end()) {
    for (auto& e : d->second)
      if (matches(e)) return out;
  }
  auto it = record.allowed.find(std::string(key));
  if (it == record.allowed.end()) return out;
  // The result points into record, which must stay alive and unchanged while the pointers are in
  // use.
  for (auto& e : it->second)
    if (matches(e)) out.push_back(&e);
  return out;
}

Scope command_scope(const AccessRecord& record, const std::vector<const ResolvedEntry*>& entries) {
  Scope out;
  for (auto* e : entries) {
    // Entries without an id, or with an id that has no stored scope, add nothing; an id shared by
    // two entries is added twice.
    if (!e->scope_id) continue;
    auto it = record.command_scopes.find(*e->scope_id);
    if (it == record.command_scopes.end()) continue;
    out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
    out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return out;
}

Scope global_scope(const AccessRecord& record, std::string_view key) {
  if (key.starts_with("plugin:")) key.remove_prefix(7);
  auto set = std::string(key.substr(0, key.find('|')));
  auto it = record.global_scopes.find(set);
  return it == record.global_scopes.end() ? Scope{} : it->second;
}

std::string not_allowed_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace mivo::capability
