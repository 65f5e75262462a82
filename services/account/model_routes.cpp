// Prices, the routes of a model and the selected route.
#include "service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "catalog.h"
#include "crypto.h"
#include "media.h"
#include "service_util.h"

namespace fs = std::filesystem;

namespace mivo::account {

// ---------------------------------------------------------------------------
// Prices and routes

int64_t Service::price(const std::string& kind, const std::string& model, const json& request) {
  // A request that is not an object is priced like an empty one, so the defaults below apply.
  const json& r = request.is_object() ? request : json::object();
  const std::string m = lower(model);
  if (kind == "chat") return 1;
  if (kind == "image" || kind == "imageEdit") {
    // The count is rounded and held between 1 and 4: a missing n or 0 counts as 1, and 9 counts as
    // 4.
    int n = static_cast<int>(std::clamp(std::lround(num(r, "n").value_or(1)), 1L, 4L));
    // The mj- prefix is tested first, so such a model stays at 8 even with "pro" in its name.
    // Three images of another "pro" model cost 3 * 12 = 36.
    int each = startsWith(m, "mj-") ? 8 : m.find("pro") != std::string::npos ? 12 : 6;
    return static_cast<int64_t>(n) * each;
  }
  if (kind == "video") {
    double d = videoSeconds(r);
    bool sound = flag(r, "generate_audio", false);
    // Ten points a second, twelve with sound: 5 seconds cost 50 or 60. Halves round up, so 2.25
    // seconds without sound cost 23.
    return static_cast<int64_t>(std::lround(d * 10 + (sound ? d * 2 : 0)));
  }
  if (kind == "audioSpeech") {
    // size() counts bytes, and a Chinese character usually takes three in UTF-8, hence the
    // division. An input of 600 bytes counts as 201 characters and costs 2 + 2 = 4 points; an
    // empty one costs 2.
    size_t chars = str(r, "input").size() / 3 + 1;
    return 2 + static_cast<int64_t>(chars / 100);
  }
  if (kind == "sunoMusic") return str(r, "action") == "stems" ? 10 : 20;
  if (kind == "voiceClone") return 50;
  // A kind without a tariff is free rather than an error, so callers have to check the kind
  // themselves, as the quote route does.
  return 0;
}


// Builds the route directory of a model anew on each call. Capabilities depend on the kind alone,
// and kinds other than video and sunoMusic get empty objects. An empty accountId skips the lookup
// of a pin and yields the default preference.
json Service::routesFor(const std::string& model, const std::string& kind, const std::string& accountId) {
  json primaryCaps = json::object(), backupCaps = json::object(), internalCaps = json::object();
  if (kind == "video") {
    primaryCaps = {{"videoReference", true},
                   {"audioReference", false},
                   {"firstFrame", true},
                   {"lastFrame", true},
                   {"multiReference", true},
                   {"generateAudio", true},
                   {"generateAudioModes", {true, false}},
                   {"defaultGenerateAudio", false},
                   {"generationModerationStrategies", {"default", "skip"}},
                   {"assetCertification", true},
                   {"assetModerationStrategies", {"default", "skip"}}};
    backupCaps = {{"videoReference", false}, {"audioReference", false},   {"firstFrame", true},
                  {"lastFrame", false},      {"multiReference", false},   {"generateAudio", false},
                  {"generateAudioModes", {false}}, {"generationModerationStrategies", {"default"}},
                  {"assetCertification", false}};
    // The reserve route mirrors the primary one for video, though it stays unselectable. For
    // sunoMusic its capabilities remain empty.
    internalCaps = primaryCaps;
  } else if (kind == "sunoMusic") {
    primaryCaps = {{"advancedActions", {"extend", "cover", "stems"}}};
    backupCaps = {{"advancedActions", {"extend"}}};
  }
  json routes = json::array({
      {{"id", "mivo-primary"}, {"name", "Mivo 主线路"}, {"provider", "Mivo"}, {"selectable", true},
       {"capabilities", primaryCaps}},
      {{"id", "mivo-backup"}, {"name", "Mivo 备用线路"}, {"provider", "Mivo Backup"}, {"selectable", true},
       {"capabilities", backupCaps}},
      {{"id", "mivo-reserve"}, {"name", "Mivo 保留线路"}, {"provider", "Mivo Reserve"}, {"selectable", false},
       {"capabilities", internalCaps}},
  });
  json preference = {{"mode", "default"}, {"routeId", "mivo-primary"}, {"source", "default"}};
  if (!accountId.empty()) {
    if (auto pinned = pinnedRoute(model, kind, accountId))
      preference = {{"mode", "pinned"}, {"routeId", *pinned}, {"source", "user"}};
  }
  return {{"productModelId", model}, {"endpointKind", kind}, {"routes", routes}, {"preference", preference}};
}

// The first hit wins, so a pin under the catalog id hides an older one stored under the model name
// as given. No row under either name means no pin.
std::optional<std::string> Service::pinnedRoute(const std::string& model, const std::string& kind, const std::string& accountId) {
  // Pinned under the catalog id; a pin stored under the id itself (a request model id) still counts.
  for (const std::string& id : {catalogIdOf(model), model}) {
    auto row = db_->one("SELECT route_id FROM route_prefs WHERE account_id = ? AND model = ? AND kind = ?",
                        {accountId, id, kind});
    if (row) return asText((*row)[0]);
  }
  return std::nullopt;
}

std::string Service::selectedRoute(const std::string& model, const std::string& kind, const std::string& accountId) {
  // This fallback must stay the same route as the default preference in routesFor, or the route
  // shown and the route used would differ.
  return pinnedRoute(model, kind, accountId).value_or("mivo-primary");
}


void Service::add_model_routes() {
  add_route({"GET", "/api/ai/models", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    json data = json::array();
    std::set<std::string> seen;
    for (const auto& m : catalogModels()) {
      for (std::string id : {std::string(m.id), std::string(m.requestModelId)}) {
        // An entry may be known by two ids and is listed under both. Empty ids are skipped, and an
        // id already seen, as when both are equal, is not repeated.
        if (id.empty() || !seen.insert(id).second) continue;
        data.push_back({{"id", id}, {"object", "model"}, {"owned_by", m.provider}, {"category", m.category}});
      }
    }
    return ok({{"object", "list"}, {"data", data}});
  }});
  // Registered with an empty method and a wildcard, so the handler itself tells the requests apart
  // by method and number of path segments. Combinations it does not know fall through to notFound.
  add_route({"", "/api/ai/model-routes/:model/*", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    const auto& seg = c.seg;
    const Account& acc = *c.caller.account;
    auto body = [&]() { return parseJsonObject(req.body); };
    auto model = uriDecode(seg[3]);
    // A segment that cannot be decoded gets the same 404 as a model the catalog does not know.
    if (!model || !resolveCatalogModel(*model)) return jsonError(404, "model_routes_not_found", "该模型没有官方线路");
    if (req.method == "GET" && seg.size() == 4) {
      // A missing endpointKind becomes an empty string and goes through the same check as a wrong
      // one.
      std::string kind = req.query.count("endpointKind") ? req.query.at("endpointKind") : "";
      if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
      return ok(routesFor(*model, kind, acc.id));
    }
    if (req.method == "PUT" && seg.size() == 5 && seg[4] == "preference") {
      auto b = body();
      if (!b) return invalidBody();
      std::string kind = str(*b, "endpointKind"), routeId = str(*b, "routeId"), mode = str(*b, "mode");
      if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
      if (mode != "pinned") return badRequest("invalid_route_mode", "mode 只能是 pinned");
      // Starts as false so that an unknown route id is refused like mivo-reserve, which is found
      // but marked unselectable. The directory is asked for without an account because only its
      // routes matter here.
      bool selectable = false;
      const json directory = routesFor(*model, kind, "");
      for (const auto& r : directory["routes"])
        if (r["id"] == routeId) selectable = r.value("selectable", true);
      if (!selectable) return badRequest("route_not_selectable", "该线路不可选择");
      // Saved under the catalog id, where pinnedRoute looks first, so the new pin takes precedence
      // over one stored under the model name.
      db_->exec("INSERT OR REPLACE INTO route_prefs (account_id, model, kind, route_id) VALUES (?, ?, ?, ?)",
                {acc.id, catalogIdOf(*model), kind, routeId});
      // The preference is read back through routesFor, so the answer shows what later lookups will
      // find.
      return ok({{"preference", routesFor(*model, kind, acc.id)["preference"]}});
    }
    return notFound();
  }});
  add_route({"POST", "/api/ai/quote", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    auto body = [&]() { return parseJsonObject(req.body); };
    auto b = body();
    if (!b) return invalidBody();
    std::string kind = str(*b, "endpointKind");
    if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
    // A missing request becomes an empty object and is priced with the defaults; a value of
    // another type is refused below.
    json request = b->value("request", json::object());
    if (!request.is_object()) return badRequest("invalid_request_body", "request 必须是对象");
    // Only computes: no balance is checked or changed. The cost is the points divided by 100, so
    // 60 points read as 0.6.
    int64_t points = price(kind, str(request, "model"), request);
    return ok({{"endpointKind", kind}, {"estimatedPoints", points}, {"cost", points / 100.0}, {"currency", "stars"}});
  }});
}

}  // namespace mivo::account
