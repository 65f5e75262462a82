// Relay personalities: the OpenAI-compatible relay, ZiZi /v8 and WeToken /api/v3.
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
// Relay personalities: the OpenAI-compatible relay, ZiZi /v8 and WeToken /api/v3

Reply Service::routeRelay(const Request& req, const std::vector<std::string>& seg) {
  if (seg.size() < 2) return notFound();
  const std::string personality = seg[1];
  if (personality != "openai" && personality != "zizi" && personality != "wetoken") return notFound();
  const std::string key = bearer(req);
  std::string keyHash = key.empty() ? "" : sha256Hex(key);
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(control_.mutex);
    known = !keyHash.empty() && std::find(relayKeyHashes_.begin(), relayKeyHashes_.end(), keyHash) != relayKeyHashes_.end();
  }
  if (!known) {
    Reply r = jsonError(401, "invalid_api_key", "Invalid API key");
    r.body["error"]["type"] = "invalid_request_error";
    return r;
  }
  Caller caller;
  caller.relay = true;
  caller.subject = "k:" + keyHash;
  caller.owner = "relay:" + keyHash.substr(0, 24);
  bool cutOff = false;
  if (auto f = applyFault(caller.subject, req, &cutOff)) return *f;
  std::string rest = req.path.substr(std::string("/relay/").size() + personality.size());
  Reply r = relayWork(req, personality, rest, caller);
  r.cutOff = r.cutOff || cutOff;
  return r;
}

Reply Service::relayWork(const Request& req, const std::string& personality, const std::string& rest, Caller& caller) {
  auto seg = splitPath(rest);
  if (!seg.empty() && seg.back() == "__mivo_connection_test__")
    return jsonError(404, "not_found", "connection test: no such task");
  const std::string idem = trim(req.header("idempotency-key"));
  const json v = variants(caller.subject);
  auto body = [&]() { return parseJsonObject(req.body); };
  auto invalid = [] { return badRequest("invalid_request_body", "request body must be a JSON object"); };
  auto submitOp = [&](const std::string& kind, const json& b) -> std::variant<Op, Reply> {
    if (!b.contains("model") || !b["model"].is_string() || trim(b["model"].get<std::string>()).empty() ||
        b["model"].get<std::string>().size() > kMaxModelIdLength)
      return badRequest("invalid_model", "model is required");
    Submit s{kind, trim(b["model"].get<std::string>()), idem, "", b, 0, false};
    bool repeated = false;
    return submit(caller, s, req, &repeated);
  };
  auto videoStatus = [&](Op& op) {
    json a = videoAnswer(op);
    if (personality == "wetoken") {
      std::string st = op.status == "succeeded" ? "succeeded" : op.status == "failed" ? "failed"
                       : op.status == "queued" ? "queued" : "running";
      json w = {{"id", op.id}, {"model", op.model}, {"status", st}};
      if (op.status == "succeeded") w["content"] = {{"video_url", a.value("video_url", "")}};
      if (op.status == "failed") w["error"] = {{"code", op.errorCode}, {"message", op.errorMessage}};
      if (a.contains("resolution")) w["resolution"] = a["resolution"];
      return w;
    }
    return a;
  };
  auto findOwn = [&](const std::string& id, const std::string& kind) -> std::optional<Op> {
    auto op = loadOp(id);
    if (!op || op->owner != caller.owner || (op->kind != kind && !(kind == "image" && op->kind == "imageEdit")))
      return std::nullopt;
    return op;
  };

  if (personality == "zizi" || personality == "wetoken") {
    const std::vector<std::string> base = personality == "zizi" ? std::vector<std::string>{"v8", "videos", "generations"}
                                                                 : std::vector<std::string>{"api", "v3", "contents", "generations", "tasks"};
    if (seg.size() < base.size() || !std::equal(base.begin(), base.end(), seg.begin())) return notFound();
    if (seg.size() == base.size() && req.method == "POST") {
      auto b = body();
      if (!b) return invalid();
      auto out = submitOp("video", *b);
      if (auto r = std::get_if<Reply>(&out)) return *r;
      Op op = std::get<Op>(out);
      if (personality == "wetoken") return ok({{"id", op.id}});
      return ok({{"id", op.id}, {"task_id", op.id}, {"status", "queued"}});
    }
    if (seg.size() == base.size() + 1 && req.method == "GET") {
      auto op = findOwn(seg.back(), "video");
      if (!op) return jsonError(404, "task_not_found", "task not found");
      return ok(videoStatus(*op));
    }
    return notFound();
  }

  // openai personality
  const std::string path = "/" + [&] {
    std::string j;
    for (size_t i = 0; i < seg.size(); ++i) j += (i ? "/" : "") + seg[i];
    return j;
  }();
  // Models as the OpenAI API lists them; a fixed creation time keeps answers stable.
  auto modelEntry = [](const CatalogModel& m) {
    return json{{"id", *m.requestModelId ? m.requestModelId : m.id}, {"object", "model"}, {"created", 1735689600},
                {"owned_by", m.provider}};
  };
  if (req.method == "GET" && path == "/v1/models") {
    json data = json::array();
    for (const auto& m : catalogModels()) data.push_back(modelEntry(m));
    return ok({{"object", "list"}, {"data", data}});
  }
  if (req.method == "GET" && seg.size() == 3 && seg[0] == "v1" && seg[1] == "models") {
    auto id = uriDecode(seg[2]);
    for (const auto& m : catalogModels())
      if (id && (*id == m.id || *id == m.requestModelId)) return ok(modelEntry(m));
    Reply r = jsonError(404, "model_not_found", "The model '" + seg[2] + "' does not exist");
    r.body["error"]["type"] = "invalid_request_error";
    r.body["error"]["param"] = "model";
    return r;
  }
  if (req.method == "POST" && path == "/v1/chat/completions") {
    auto b = body();
    if (!b) return invalid();
    if (!(*b)["messages"].is_array() || (*b)["messages"].empty()) return badRequest("invalid_messages", "messages is required");
    auto out = submitOp("chat", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    if (!isTerminal(op.status)) {
      std::string text;
      if (auto scripted = nextScriptedReply(caller.subject)) text = *scripted;
      else text = chatReply(chatText(*b));
      finishOp(op.id, true, {{"content", text}}, "", "");
    }
    auto done = waitOp(op.id, kSyncWaitMs);
    std::string text = done ? done->result.value("content", "") : "";
    return chatCompletionAnswer(*b, "chatcmpl-" + op.id, op.model, text);
  }
  if (req.method == "POST" && (path == "/v1/images/generations" || path == "/v1/images/edits")) {
    json b;
    if (path == "/v1/images/edits") {
      b = json::object();
      int images = 0;
      for (const auto& part : req.form) {
        if (part.name == "image" || part.name == "image[]") ++images;
        else if (part.filename.empty()) b[part.name] = part.content;
      }
      if (b.contains("n") && b["n"].is_string()) {
        try {
          b["n"] = std::stoi(b["n"].get<std::string>());
        } catch (...) {
          b.erase("n");
        }
      }
      if (images == 0) return badRequest("missing_image", "image is required");
      b["reference_count"] = images;
    } else {
      auto parsed = body();
      if (!parsed) return invalid();
      b = *parsed;
    }
    if (trim(str(b, "prompt")).empty()) return badRequest("empty_prompt", "prompt is required");
    bool async = req.query.count("async") && req.query.at("async") == "true";
    if (async) {
      int refuse = v.value("asyncImages", 0);
      if (refuse == 404 || refuse == 405) return jsonError(refuse, "async_unsupported", "async images are not supported");
    }
    auto out = submitOp(path == "/v1/images/edits" ? "imageEdit" : "image", b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    if (async) return ok({{"task_id", op.id}, {"data", {{"task_id", op.id}}}});
    auto done = waitOp(op.id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return jsonError(502, "generation_failed", done ? done->errorMessage : "failed");
    return ok(imageAnswer(*done, caller.subject));
  }
  if (req.method == "GET" && seg.size() == 4 && seg[0] == "v1" && seg[1] == "images" && seg[2] == "tasks") {
    auto op = findOwn(seg[3], "image");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    std::string st = op->status == "succeeded" ? "SUCCESS" : op->status == "failed" ? "FAILURE"
                     : op->status == "queued" ? "NOT_START" : "IN_PROGRESS";
    json data = {{"task_id", op->id}, {"status", st}, {"progress", op->progress}};
    if (op->status == "succeeded") data["data"] = imageAnswer(*op, caller.subject);
    if (op->status == "failed") data["fail_reason"] = op->errorMessage;
    return ok({{"code", "success"}, {"data", data}});
  }
  if (req.method == "POST" && path == "/v1/audio/speech") {
    auto b = body();
    if (!b) return invalid();
    if (trim(str(*b, "input")).empty()) return badRequest("empty_input", "input is required");
    auto out = submitOp("speech", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    auto done = waitOp(std::get<Op>(out).id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return jsonError(502, "generation_failed", "speech failed");
    auto id = ownMediaId(done->result.value("url", ""), caller.owner);
    auto mime = db_->one("SELECT mime FROM media WHERE id = ?", {id.value_or("")});
    Reply r;
    r.bytes = readFileBytes((fs::path(mediaDir_) / id.value_or("")).string());
    r.contentType = mime ? asText((*mime)[0]) : "audio/mpeg";
    return r;
  }
  if (req.method == "POST" && path == "/v1/files/upload") {
    const Request::FormPart* file = nullptr;
    std::string purpose;
    for (const auto& part : req.form) {
      if (part.name == "file") file = &part;
      if (part.name == "purpose") purpose = part.content;
    }
    if (!file || file->content.empty()) return badRequest("missing_file", "file is required");
    std::string url = storeMedia(caller.owner, file->contentType.empty() ? "application/octet-stream" : file->contentType,
                                 file->content, file->filename);
    std::string fileId = "file_" + randomHex(12);
    db_->exec("INSERT INTO voice_files (id, owner, model, media_id, created_at) VALUES (?, ?, ?, ?, ?)",
              {fileId, caller.owner, "", *ownMediaId(url, caller.owner), nowMs()});
    return ok({{"file", {{"file_id", fileId}, {"purpose", purpose}, {"bytes", file->content.size()}}},
               {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}});
  }
  if (req.method == "POST" && path == "/v1/voice_clone") {
    auto b = body();
    if (!b) return invalid();
    if (!db_->one("SELECT 1 FROM voice_files WHERE id = ? AND owner = ?", {str(*b, "file_id"), caller.owner}))
      return ok({{"base_resp", {{"status_code", 2013}, {"status_msg", "file_id not found"}}}});
    auto out = submitOp("voiceClone", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    auto done = waitOp(std::get<Op>(out).id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return jsonError(502, "generation_failed", "voice clone failed");
    return ok(done->result);
  }
  if (req.method == "POST" && path == "/suno/submit/music") {
    auto b = body();
    if (!b) return invalid();
    auto out = submitOp("music", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    if (v.value("musicTracksAtOnce", false)) {
      auto done = waitOp(op.id, kSyncWaitMs);
      if (done) return ok(musicAnswer(*done));
    }
    return ok({{"code", "success"}, {"task_id", op.id}, {"data", {{"task_id", op.id}}}});
  }
  if (req.method == "GET" && seg.size() == 3 && seg[0] == "suno" && seg[1] == "fetch") {
    auto op = findOwn(seg[2], "music");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    return ok(musicAnswer(*op));
  }
  if (req.method == "POST" && path == "/v1/videos/generations") {
    auto b = body();
    if (!b) return invalid();
    auto out = submitOp("video", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    return ok({{"id", op.id}, {"task_id", op.id}, {"status", "queued"}});
  }
  if (req.method == "GET" && seg.size() == 3 && seg[0] == "v1" && seg[1] == "videos") {
    auto op = findOwn(seg[2], "video");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    return ok(videoStatus(*op));
  }
  return notFound();
}


}  // namespace mivo::account
