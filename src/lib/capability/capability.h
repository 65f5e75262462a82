#pragma once
// The capability `default` in its resolved form: which platform commands
// ("plugin:<set>|<cmd>") a page may call, from which window and origin, and the
// scopes that travel with an admitted call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace mivo::capability {

// A URL split into the parts the patterns compare; the scheme's default port is dropped.
struct Url {
  std::string scheme, host, port, path, query, fragment;
};
std::optional<Url> parse_url(std::string_view text);

// A URL pattern: scheme and host compared exactly (host "*" is any host, "*.x"
// any subdomain of x), an absent port only matching the default port, path glob
// where "*" spans anything; query and fragment always match.
struct UrlPattern {
  std::string text;
  std::string scheme, host, port, path;
  static Result<UrlPattern> compile(std::string_view text);
  bool matches(const Url& url) const;
  bool matches(std::string_view url) const;
};

struct ResolvedEntry {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;   // glob patterns
  std::vector<std::string> webviews;  // glob patterns
  bool local = true;                  // else remote, with `remote`
  std::optional<UrlPattern> remote;
};

// Allow and deny entries, each a JSON object such as {"url": "..."} or {"path": "..."}.
struct Scope {
  std::vector<nlohmann::json> allow, deny;
};

struct AccessRecord {
  std::map<std::string, std::vector<ResolvedEntry>> allowed;
  std::map<std::string, std::vector<ResolvedEntry>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  bool app_command_check = false;
};

// Resolves the compiled-in capability. Release builds keep only the local
// execution context; development builds add the remote patterns after it.
Result<AccessRecord> load_default(bool dev_build);

struct Caller {
  std::string window = "main";
  std::string webview = "main";
  bool local = true;     // the page is served from the embedded assets
  std::string page_url;  // its address, for remote pages
};

// The matching entries of `key` for `caller`; empty means refused.
std::vector<const ResolvedEntry*> access_test(const AccessRecord& record, std::string_view key,
                                              const Caller& caller);

// The scopes of an admitted call: the records of its entries' ids in order, and
// the global record of the command's set ("fs" for "plugin:fs|read_file").
Scope command_scope(const AccessRecord& record, const std::vector<const ResolvedEntry*>& entries);
Scope global_scope(const AccessRecord& record, std::string_view key);

std::string not_allowed_text(std::string_view key);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace mivo::capability
