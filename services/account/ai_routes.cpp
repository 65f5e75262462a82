// Account paths under /api/ai, /api/stars and /api/beta and the answers of operations.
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
// Answers of operations



json Service::imageAnswer(Op& op, const std::string& subject) {
  // Works on a copy, so the stored result keeps its URLs. A result that is not an object becomes
  // an empty one, to which decorate can still add members.
  json body = op.result.is_object() ? op.result : json::object();
  const bool b64 = variants(subject).value("imageAnswer", "") == "b64_json" || str(op.request, "response_format") == "b64_json";
  if (b64 && body.contains("data")) {
    for (auto& item : body["data"]) {
      // Only an item whose URL resolves to media of the operation's owner is turned into base64
      // and loses its url. Any other item keeps its url as it is.
      if (auto id = ownMediaId(str(item, "url"), op.owner)) {
        item["b64_json"] = base64(readFileBytes((fs::path(mediaDir_) / *id).string()));
        item.erase("url");
      }
    }
  }
  decorate(body, op);
  return body;
}

// The members every task answer carries; `decorate` is left to the caller.
static json taskAnswerBase(const std::string& id, const std::string& status, int progress, const std::string& model,
                           bool failed, const std::string& reason, const std::string& code) {
  // The same id goes out under two names, id and task_id. The reason and code of a failure are
  // added only for a failed task, so their presence marks a failure.
  json body = {{"id", id}, {"task_id", id}, {"status", status}, {"progress", progress}, {"model", model}};
  if (failed) {
    body["fail_reason"] = reason;
    body["code"] = code;
  }
  return body;
}

// Starts from the common task members and, on success, merges the stored result over them. A
// member with the same name in the result, such as status, wins over the base value; decorate runs
// last on the merged object.
json Service::videoAnswer(Op& op) {
  json body = taskAnswerBase(op.id, statusWord(op.status), op.progress, op.model, op.status == "failed",
                             op.errorMessage, op.errorCode);
  if (op.status == "succeeded" && op.result.is_object()) body.update(op.result);
  decorate(body, op);
  return body;
}

// Music answers use their own status words: succeeded becomes completed, queued becomes submitted,
// failed stays, and whatever else is stored reads as processing. On success clips is present even
// when the result has none, then as an empty array.
json Service::musicAnswer(Op& op) {
  std::string status = op.status == "succeeded" ? "completed" : op.status == "failed" ? "failed"
                       : op.status == "queued" ? "submitted" : "processing";
  json body = taskAnswerBase(op.id, status, op.progress, op.model, op.status == "failed", op.errorMessage, op.errorCode);
  if (op.status == "succeeded" && op.result.is_object()) body["clips"] = op.result.value("clips", json::array());
  decorate(body, op);
  return body;
}

// Answer to a lookup by request id: operationId is the id the client sent, taskId the one given to
// the operation here. Only queued is renamed, to pending; other statuses go out as stored. A
// result is attached only on success and error members only on failure.
json Service::mediaRecord(Op& op) {
  json body = {{"operationId", op.requestId}, {"taskId", op.id}, {"status", op.status == "queued" ? "pending" : op.status}};
  if (op.status == "succeeded") {
    json data = op.kind == "music" ? musicAnswer(op) : op.result;
    // musicAnswer has already decorated its object, so the billing and refund members are taken
    // out of the inner data; the record as a whole is decorated at the end.
    if (data.is_object()) {
      data.erase("mivoBilling");
      data.erase("mivoRefund");
      if (!data.contains("model")) data["model"] = op.model;
    }
    body["data"] = data;
  } else if (op.status == "failed") {
    body["errorCode"] = op.errorCode;
    body["message"] = op.errorMessage;
  }
  decorate(body, op);
  return body;
}

// ---------------------------------------------------------------------------
// Account paths under /api/ai, /api/stars and /api/beta

Reply Service::routeAi(const Request& req, const std::vector<std::string>& seg, Caller& caller) {
  // The checks below run in order and the first match returns, so a path with an unsupported
  // method drops through to the later checks and ends in notFound. The caller must carry an
  // account, as the pointer is followed at once.
  const Account& acc = *caller.account;
  const std::string& p = req.path;
  const std::string rid = trim(req.header("x-mivo-request-id"));
  // The body is parsed only by the handlers that need JSON. Uploads carry raw file bytes in the
  // same field and must not go through this parser.
  auto body = [&]() { return parseJsonObject(req.body); };
  auto invalidBody = [] { return badRequest("invalid_request_body", "请求内容不是有效的 JSON 对象"); };
  // Returns a reply when the model is unusable and nothing when it is fine. The length limit
  // counts the bytes as sent, including spaces at the ends that are trimmed later.
  auto needModel = [](const json& b) -> std::optional<Reply> {
    if (!b.contains("model") || !b["model"].is_string() || trim(b["model"].get<std::string>()).empty() ||
        b["model"].get<std::string>().size() > kMaxModelIdLength)
      return badRequest("invalid_model", "未选择有效模型");
    return std::nullopt;
  };
  // One of the three known route ids in the header wins for this request only. A missing or
  // unknown value is not an error: the route then comes from selectedRoute for the account.
  auto routeFor = [&](const std::string& model, const std::string& kind) {
    std::string h = trim(req.header("x-mivo-route-id"));
    if (h == "mivo-primary" || h == "mivo-backup" || h == "mivo-reserve") return h;
    return selectedRoute(model, kind, acc.id);
  };
  // No header gives the name "file"; an empty optional means the name could not be decoded or is
  // over 255 bytes after decoding. Callers turn that into invalid_file_name.
  auto fileName = [&]() -> std::optional<std::string> {
    std::string raw = req.header("x-mivo-file-name");
    if (raw.empty()) return std::string("file");
    auto d = uriDecode(raw);
    if (!d || d->size() > 255) return std::nullopt;
    return d;
  };

  // Points
  if (req.method == "GET" && p == "/api/stars/balance") return ok({{"ok", true}, {"starBalance", acc.balance}});
  if (req.method == "GET" && p == "/api/stars/transactions") {
    int64_t limit = 100;
    if (req.query.count("limit")) {
      try {
        // stoll throws on text without a leading number and on values too large for it, and both
        // end in invalid_limit. Numbers outside the range are not refused but pulled in below: 0
        // becomes 1 and 500 becomes 200.
        limit = std::stoll(req.query.at("limit"));
      } catch (...) {
        return badRequest("invalid_limit", "limit 必须是 1 到 200 的整数");
      }
    }
    limit = std::clamp<int64_t>(limit, 1, 200);
    json items = json::array();
    // Rows written in the same millisecond share created_at, so rowid decides their order and the
    // later insert comes first.
    for (auto& row : db_->query("SELECT id, type, stars, balance_after, op_id, created_at FROM transactions WHERE "
                                "account_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
                                {acc.id, limit})) {
      json item = {{"id", asText(row[0])},   {"type", asText(row[1])},
                   {"stars", asInt(row[2])}, {"balanceAfter", asInt(row[3])},
                   {"createdAt", isoTime(asInt(row[5]))}};
      // An entry that belongs to no operation has a null op_id, and taskId is then left out
      // instead of sent as null.
      if (!std::holds_alternative<std::nullptr_t>(row[4])) item["taskId"] = asText(row[4]);
      items.push_back(item);
    }
    return ok({{"ok", true}, {"items", items}});
  }
  // Cloud workspace (dormant in the app) and cloud assets
  if (p == "/api/beta/workspace") {
    if (req.method == "GET") {
      auto row = db_->one("SELECT data FROM workspaces WHERE account_id = ?", {acc.id});
      // An account that has saved nothing gets an empty workspace of the usual shape, not a 404.
      if (!row) return ok({{"projects", json::array()}, {"currentProjectId", nullptr}, {"projectData", json::object()}});
      return ok(json::parse(asText((*row)[0])));
    }
    if (req.method == "PUT") {
      auto b = body();
      if (!b) return invalidBody();
      // Both members may be missing; their types are checked only when they are there. The body is
      // then stored whole as the new document, without merging it into the earlier one.
      if ((b->contains("projects") && !(*b)["projects"].is_array()) ||
          (b->contains("projectData") && !(*b)["projectData"].is_object()))
        return badRequest("invalid_workspace", "云端项目格式无效");
      db_->exec("INSERT OR REPLACE INTO workspaces (account_id, data, updated_at) VALUES (?, ?, ?)",
                {acc.id, b->dump(), nowMs()});
      return ok({{"ok", true}});
    }
  }
  if (req.method == "POST" && p == "/api/beta/assets") {
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    return ok({{"url", storeMedia(acc.id, mime, req.body, *name)}});
  }

  // Catalog, routes, quote
  if (req.method == "GET" && p == "/api/ai/models") {
    json data = json::array();
    std::set<std::string> seen;
    for (const auto& m : catalogModels()) {
      // A model can be listed under its catalog id and its request id. The set drops empty and
      // repeated ids, so a model whose two ids are equal appears once.
      for (std::string id : {std::string(m.id), std::string(m.requestModelId)}) {
        if (id.empty() || !seen.insert(id).second) continue;
        data.push_back({{"id", id}, {"object", "model"}, {"owned_by", m.provider}, {"category", m.category}});
      }
    }
    return ok({{"object", "list"}, {"data", data}});
  }
  if (seg.size() >= 4 && seg[1] == "ai" && seg[2] == "model-routes") {
    auto model = uriDecode(seg[3]);
    if (!model || !resolveCatalogModel(*model)) return jsonError(404, "model_routes_not_found", "该模型没有官方线路");
    if (req.method == "GET" && seg.size() == 4) {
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
      // Stays false unless the directory lists the route, so an unknown id is refused like a
      // blocked one. A listed route without a selectable member counts as selectable.
      bool selectable = false;
      const json directory = routesFor(*model, kind, "");
      for (const auto& r : directory["routes"])
        if (r["id"] == routeId) selectable = r.value("selectable", true);
      if (!selectable) return badRequest("route_not_selectable", "该线路不可选择");
      // The preference is stored under catalogIdOf of the model, not under the id from the path.
      // The reply then asks routesFor again, so it shows the preference as it stands after the
      // write.
      db_->exec("INSERT OR REPLACE INTO route_prefs (account_id, model, kind, route_id) VALUES (?, ?, ?, ?)",
                {acc.id, catalogIdOf(*model), kind, routeId});
      return ok({{"preference", routesFor(*model, kind, acc.id)["preference"]}});
    }
    return notFound();
  }
  if (req.method == "POST" && p == "/api/ai/quote") {
    auto b = body();
    if (!b) return invalidBody();
    std::string kind = str(*b, "endpointKind");
    if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
    // A missing request is priced as an empty object; any other type than an object is refused.
    // Nothing is submitted or charged here. The cost is the points divided by 100, so 250 points
    // read as 2.5 stars.
    json request = b->value("request", json::object());
    if (!request.is_object()) return badRequest("invalid_request_body", "request 必须是对象");
    int64_t points = price(kind, str(request, "model"), request);
    return ok({{"endpointKind", kind}, {"estimatedPoints", points}, {"cost", points / 100.0}, {"currency", "stars"}});
  }

  // Uploads
  if (req.method == "POST" && p == "/api/ai/media/references") {
    std::string kind = req.header("x-mivo-media-kind"), role = req.header("x-mivo-media-role");
    if (kind.empty()) kind = "image";
    if (role.empty()) role = "reference";
    if (kind != "image" && kind != "video" && kind != "audio") return badRequest("invalid_media_kind", "素材类型无效");
    if (role != "reference" && role != "first_frame" && role != "last_frame")
      return badRequest("invalid_media_role", "素材用途无效");
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    // Kind and role are checked and sent back, but storeMedia receives neither; the client has to
    // keep them along with the URL.
    return ok({{"url", url}, {"type", kind}, {"role", role}, {"sizeBytes", req.body.size()}, {"mimeType", mime}});
  }
  if (req.method == "POST" && p == "/api/ai/assets/upload") {
    std::string model = trim(req.header("x-mivo-model")), routeId = trim(req.header("x-mivo-route-id"));
    std::string moderation = req.header("x-mivo-asset-moderation");
    if (moderation.empty()) moderation = "default";
    if (model.empty()) return badRequest("invalid_model", "未选择有效模型");
    if (moderation != "default" && moderation != "skip") return badRequest("invalid_moderation", "审核策略无效");
    // The upload is accepted only if the named route is among the model's video routes and
    // declares assetCertification. A missing or unknown route id therefore fails with the same
    // error as a route without that ability.
    bool certifies = false;
    const json directory = routesFor(model, "video", "");
    for (const auto& r : directory["routes"])
      if (r["id"] == routeId) certifies = r["capabilities"].value("assetCertification", false);
    if (!certifies) return badRequest("asset_certification_unsupported", "所选线路不支持素材审核");
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    std::string assetId = "asset_" + randomHex(12);
    // A reviewed asset is ready a moment later; "skip" is accepted at once.
    int64_t readyAt = nowMs() + (moderation == "skip" ? 0 : 2500);
    // Readiness is stored as a point in time, so no background job has to change a status. An
    // asset uploaded at 10000 ms with the default moderation is pending until 12500 ms, when the
    // lookup below starts to answer ready.
    db_->exec("INSERT INTO assets (id, owner, model, route_id, media_id, moderation, ready_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {assetId, acc.id, model, routeId, *ownMediaId(url, acc.id), moderation, readyAt});
    std::string status = moderation == "skip" ? "ready" : "pending";
    return ok({{"assetId", assetId}, {"status", status}, {"model", model},
               {"message", status == "ready" ? "素材已通过" : "素材审核中"}});
  }
  if (req.method == "POST" && p == "/api/ai/assets/get") {
    auto b = body();
    if (!b) return invalidBody();
    // The owner is part of the query, so the id of another account's asset gets the same 404 as
    // one that does not exist.
    auto row = db_->one("SELECT ready_at, model FROM assets WHERE id = ? AND owner = ?", {str(*b, "assetId"), acc.id});
    if (!row) return jsonError(404, "asset_not_found", "素材不存在");
    std::string status = asInt((*row)[0]) <= nowMs() ? "ready" : "pending";
    return ok({{"assetId", str(*b, "assetId")}, {"status", status}, {"model", asText((*row)[1])},
               {"message", status == "ready" ? "素材已通过" : "素材审核中"}});
  }
  if (req.method == "POST" && (p == "/api/ai/media/preview-tokens" || p == "/api/ai/media/download")) {
    auto b = body();
    if (!b) return invalidBody();
    // Both paths accept only a URL that resolves to media of this caller. The one returns a
    // preview address built from the id, the other the media itself.
    auto id = ownMediaId(str(*b, "url"), caller.owner);
    if (!id) return jsonError(404, "media_not_found", "只能读取本账号在本服务生成或保存的素材");
    if (p == "/api/ai/media/preview-tokens") return ok({{"previewUrl", origin() + "/media/" + *id}});
    return serveMedia(req, *id);
  }
  if (req.method == "POST" && p == "/api/ai/voice-clone/upload") {
    std::string model = req.query.count("model") ? trim(req.query.at("model")) : "";
    if (model.empty()) return badRequest("invalid_model", "未选择有效模型");
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    // Lowercasing first lets "Voice.MP3" pass. Without a file name header the name is "file",
    // which has none of the three endings, so this upload in effect requires the header.
    std::string ln = lower(*name);
    auto endsWith = [&](const std::string& e) { return ln.size() >= e.size() && ln.compare(ln.size() - e.size(), e.size(), e) == 0; };
    if (!endsWith(".mp3") && !endsWith(".m4a") && !endsWith(".wav"))
      return badRequest("invalid_sample_type", "仅支持 MP3、M4A 或 WAV 样本");
    if (req.body.empty()) return badRequest("empty_file", "请先选择声音样本");
    // The limit is 20 * 1024 * 1024 = 20971520 bytes; a sample of exactly that size is accepted.
    if (req.body.size() > 20u * 1024 * 1024) return jsonError(413, "payload_too_large", "样本不能超过 20MB");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    std::string fileId = "file_" + randomHex(12);
    // The row ties the sample to the account. The voice-clone request further down looks up its
    // file_id here and refuses one that this account did not upload.
    db_->exec("INSERT INTO voice_files (id, owner, model, media_id, created_at) VALUES (?, ?, ?, ?, ?)",
              {fileId, acc.id, model, *ownMediaId(url, acc.id), nowMs()});
    return ok({{"file_id", fileId},
               {"mivoRoute", {{"routeId", selectedRoute(model, "audioSpeech", acc.id)}, {"provider", "Mivo"},
                              {"providerModel", model}}}});
  }

  // Operation lookups
  if (req.method == "GET" && seg.size() == 4 && seg[1] == "ai" && seg[2] == "requests") {
    // Lookup by the client's own request id, searched within the caller's operations. This lets a
    // client that lost the first answer find the operation again without knowing its task id. An
    // id that cannot be decoded is treated as not found.
    auto opId = uriDecode(seg[3]);
    auto op = opId ? loadOpByRequest(caller.owner, *opId) : std::nullopt;
    if (!op) return jsonError(404, "operation_not_found", "没有找到这个请求");
    return ok(mediaRecord(*op));
  }
  if (req.method == "GET" && seg.size() == 5 && seg[1] == "ai" && seg[2] == "images" && seg[3] == "requests") {
    auto opId = uriDecode(seg[4]);
    auto op = opId ? loadOpByRequest(caller.owner, *opId) : std::nullopt;
    if (!op || (op->kind != "image" && op->kind != "imageEdit"))
      return jsonError(404, "operation_not_found", "没有找到这个图像请求");
    return ok(mediaRecord(*op));
  }
  if (req.method == "GET" && seg.size() == 5 && seg[1] == "ai" && seg[2] == "videos" && seg[3] == "requests") {
    auto opId = uriDecode(seg[4]);
    auto op = opId ? loadOpByRequest(caller.owner, *opId) : std::nullopt;
    if (!op || op->kind != "video") return jsonError(404, "operation_not_found", "没有找到这个视频请求");
    // Gives only the task id, status and model, not the video; the client follows up with the task
    // id on the videos path below.
    json b = {{"task_id", op->id}, {"status", statusWord(op->status)}, {"model", op->model}};
    decorate(b, *op);
    return ok(b);
  }
  if (req.method == "GET" && seg.size() == 4 && seg[1] == "ai" && seg[2] == "videos") {
    auto op = loadOp(seg[3]);
    // loadOp searches by id alone, so owner and kind are compared here. A foreign task and a task
    // of another kind both read as not found, which does not reveal that the id exists.
    if (!op || op->owner != caller.owner || op->kind != "video") return jsonError(404, "task_not_found", "没有找到这个视频任务");
    return ok(videoAnswer(*op));
  }
  if (req.method == "GET" && seg.size() == 5 && seg[1] == "ai" && seg[2] == "suno" && seg[3] == "fetch") {
    auto op = loadOp(seg[4]);
    if (!op || op->owner != caller.owner || op->kind != "music") return jsonError(404, "task_not_found", "没有找到这个音乐任务");
    return ok(musicAnswer(*op));
  }

  // Billed generation
  if (req.method != "POST") return notFound();
  std::string kind;
  if (p == "/api/ai/chat/completions") kind = "chat";
  else if (p == "/api/ai/images/generations") kind = "image";
  else if (p == "/api/ai/images/edits") kind = "imageEdit";
  else if (p == "/api/ai/audio/speech") kind = "speech";
  else if (p == "/api/ai/voice-clone") kind = "voiceClone";
  else if (p == "/api/ai/suno/submit/music") kind = "music";
  else if (p == "/api/ai/videos/generations") kind = "video";
  else return notFound();
  auto b = body();
  if (!b) return invalidBody();
  if (config_.testControl) noteMediaInputs(acc.id, p, *b);
  // Must come before the next line, which reads model as a string; after this check it is a string
  // that is not blank.
  if (auto e = needModel(*b)) return *e;
  const std::string model = trim((*b)["model"].get<std::string>());
  // Inputs are checked before anything is recorded or charged.
  if (kind == "chat" && (!(*b)["messages"].is_array() || (*b)["messages"].empty()))
    return badRequest("invalid_messages", "messages 不能为空");
  if ((kind == "image" || kind == "imageEdit") && trim(str(*b, "prompt")).empty())
    return badRequest("empty_prompt", "提示词不能为空");
  // The size is optional, and an empty one counts as not given. Only its form is tested here: w
  // and h are not used afterwards, and the request goes on with its original text.
  if ((kind == "image" || kind == "imageEdit") && b->contains("size") && !str(*b, "size").empty()) {
    int w, h;
    if (!parseSize(str(*b, "size"), &w, &h)) return badRequest("invalid_size", "图片尺寸无效");
  }
  if (kind == "imageEdit") {
    // On a missing member, operator[] adds a null, which fails is_array, so absent, of the wrong
    // type and empty all give the same error. After that, one reference that is not the caller's
    // own media refuses the whole edit.
    if (!(*b)["image_urls"].is_array() || (*b)["image_urls"].empty())
      return badRequest("missing_reference", "缺少参考图片");
    for (const auto& u : (*b)["image_urls"])
      if (!u.is_string() || !ownMediaId(u.get<std::string>(), caller.owner))
        return badRequest("reference_not_found", "参考图片必须先上传到本服务");
  }
  if (kind == "speech" && trim(str(*b, "input")).empty()) return badRequest("empty_input", "文本不能为空");
  if (kind == "voiceClone") {
    std::string voiceId = trim(str(*b, "voice_id"));
    // The length test comes first, so the first and last characters are not read from an empty
    // string. The id is 8 to 256 characters, begins with a letter and ends with a letter or digit:
    // "voice-01" passes, "1voice-a" and "voice-a-" do not.
    bool valid = voiceId.size() >= 8 && voiceId.size() <= 256 && std::isalpha(static_cast<unsigned char>(voiceId[0])) &&
                 std::isalnum(static_cast<unsigned char>(voiceId.back())) &&
                 std::all_of(voiceId.begin(), voiceId.end(),
                             [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (!valid) return badRequest("invalid_voice_id", "音色 ID 格式无效");
    if (!db_->one("SELECT 1 FROM voice_files WHERE id = ? AND owner = ?", {str(*b, "file_id"), acc.id}))
      return badRequest("file_not_found", "没有找到上传的声音样本");
  }
  if (kind == "music") {
    // No action means generate, which needs a prompt. Extend, cover and stems build on an earlier
    // track instead: the source must be a music task of this caller that has succeeded, and a
    // prompt is not required.
    std::string action = str(*b, "action");
    if (action.empty() || action == "generate") {
      if (trim(str(*b, "prompt")).empty()) return badRequest("empty_prompt", "提示词不能为空");
    } else {
      if (action != "extend" && action != "cover" && action != "stems") return badRequest("invalid_action", "不支持的音乐操作");
      auto src = loadOp(str(*b, "source_task_id"));
      if (!src || src->owner != caller.owner || src->kind != "music" || src->status != "succeeded")
        return badRequest("source_task_not_found", "没有找到可用的源音乐任务");
    }
  }
  // A video request may carry its input in content instead of a prompt, so only a request with
  // neither is refused.
  if (kind == "video" && trim(promptOf(*b)).empty() && !(*b).contains("content"))
    return badRequest("empty_prompt", "提示词不能为空");

  // Routes are grouped more coarsely than kinds: speech and voiceClone share audioSpeech, and
  // music uses sunoMusic. The price below still uses voiceClone as its own kind, so cloning can
  // cost something else than speech.
  const std::string endpointKind = kind == "speech" || kind == "voiceClone" ? "audioSpeech"
                                   : kind == "music" ? "sunoMusic" : kind;
  Submit s{kind, model, rid, routeFor(model, endpointKind), *b, price(kind == "voiceClone" ? kind : endpointKind, model, *b), true};
  bool repeated = false;
  auto outcome = submit(caller, s, req, &repeated);
  // submit returns either a finished reply, which ends the request, or the operation to report on.
  // The repeated flag tells a resent request from a new one.
  if (auto r = std::get_if<Reply>(&outcome)) return *r;
  Op op = std::get<Op>(outcome);

  if (kind == "chat") {
    // Chat text is made within this request and stored before the wait below. A repeated request
    // skips this, so it takes no second scripted reply and answers with the text of the first. A
    // scripted reply goes out as it is, without a think block.
    if (!repeated) {
      std::string text;
      if (auto scripted = nextScriptedReply(caller.subject)) text = *scripted;
      else {
        text = chatReply(chatText(*b));
        if (thinks(model) || variants(caller.subject).value("thinkBlock", false))
          text = "<think>先理解问题，再给出简短回答。</think>\n" + text;
      }
      finishOp(op.id, true, {{"content", text}}, "", "");
    }
    auto done = waitOp(op.id, kSyncWaitMs);
    // Three outcomes leave here: a failed operation gives its own error, while a missing one or
    // one still unfinished after the wait gives a 504.
    if (!done || done->status != "succeeded") return done && done->status == "failed" ? opFailure(*done) : jsonError(504, "chat_timeout", "文字生成超时");
    std::string text = done->result.value("content", "");
    // The token counts are estimates, a third of the text's size plus 1: a reply of 12 bytes
    // counts as 5. created is in seconds, hence the division of the millisecond clock.
    json answer = {{"id", "chatcmpl-" + done->id},
                   {"object", "chat.completion"},
                   {"created", nowMs() / 1000},
                   {"model", model},
                   {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
                   {"usage", {{"prompt_tokens", chatText(*b).size() / 3 + 1}, {"completion_tokens", text.size() / 3 + 1}}}};
    decorate(answer, *done);
    return ok(answer);
  }
  const json v = variants(caller.subject);
  if (kind == "image" || kind == "imageEdit") {
    // These image requests are answered at once with a task id and no image; the client fetches
    // the result later. The test on the model name ignores case.
    if (startsWith(lower(model), "mj-") || v.value("imageAnswer", "") == "task") {
      json answer = {{"task_id", op.id}, {"status", "submitted"}, {"model", model}};
      decorate(answer, op);
      return ok(answer);
    }
  }
  if (kind == "video") return ok(videoAnswer(op));
  // Music normally returns its task at once. What goes on to the wait is images, image edits,
  // speech, voice cloning, and music when the variant asks for finished tracks.
  if (kind == "music" && !v.value("musicTracksAtOnce", false)) return ok(musicAnswer(op));
  // Test control "syncWaitMs": the long wait before "processing", shortened.
  auto done = waitOp(op.id, static_cast<int>(v.value("syncWaitMs", kSyncWaitMs)));
  if (!done) return jsonError(500, "internal_error", "任务丢失");
  if (done->status == "failed") return opFailure(*done);
  if (done->status != "succeeded") {
    // Still running: the client recovers it by its request id.
    json answer = {{"task_id", done->id}, {"status", "processing"}, {"model", model}};
    decorate(answer, *done);
    return ok(answer);
  }
  if (kind == "music") return ok(musicAnswer(*done));
  if (kind == "image" || kind == "imageEdit") return ok(imageAnswer(*done, caller.subject));
  // Only speech and voiceClone get this far; their stored result is already the answer and needs
  // only the decoration.
  json answer = done->result;
  decorate(answer, *done);
  return ok(answer);
}


}  // namespace mivo::account
