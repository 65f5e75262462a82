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
#include "work_limits.h"

namespace fs = std::filesystem;

namespace mivo::account {

// ---------------------------------------------------------------------------
// Relay personalities: the OpenAI-compatible relay, ZiZi /v8 and WeToken /api/v3

namespace {

// Models as the OpenAI API lists them; a fixed creation time keeps answers stable.
json modelEntry(const std::string& id, const std::string& owner) {
  return {{"id", id}, {"object", "model"}, {"created", 1735689600}, {"owned_by", owner}};
}

// Adds type and param to the error object that jsonError builds, so a retrieve and a refused
// submission name an unknown model in the same shape.
Reply modelNotFound(const std::string& id) {
  Reply r = jsonError(404, "model_not_found", "The model '" + id + "' does not exist");
  r.body["error"]["type"] = "invalid_request_error";
  r.body["error"]["param"] = "model";
  return r;
}

Reply invalidRelayBody() { return badRequest("invalid_request_body", "request body must be a JSON object"); }

// Text to speak past what one speech takes, refused as OpenAI refuses it.
std::optional<Reply> relayTextTooLong(const std::string& text, const char* param) {
  const size_t chars = textChars(text);
  // The limit is inclusive: a text of exactly kMaxSpeechChars passes. nullopt means the caller
  // goes on.
  if (chars <= kMaxSpeechChars) return std::nullopt;
  Reply r = badRequest("string_above_max_length", "'" + std::string(param) + "' is too long: " + std::to_string(chars) +
                                                      " characters, at most " + std::to_string(kMaxSpeechChars));
  r.body["error"]["type"] = "invalid_request_error";
  r.body["error"]["param"] = param;
  return r;
}

}  // namespace

namespace {

// One model the relay offers; `route` is the kind of submission that takes it ("" for any).
struct RelayModel {
  std::string id, owner, route;
};

// The route of a submission kind: edits go with pictures, cloned voices with speech.
std::string relayRouteOf(const std::string& kind) {
  // Turns the kind stored on an op into the route a model is listed under: "imageEdit" is looked
  // up among "image" models, while "video", "chat" or "music" stay as they are.
  if (kind == "imageEdit") return "image";
  if (kind == "voiceClone") return "speech";
  return kind;
}

// Gives a catalog model the route that takes it. The category "music" is split by id: one that
// starts with "suno" goes to the music route, any other to speech. Categories not named here are
// used as the route unchanged.
std::string relayRouteOf(const CatalogModel& m) {
  const std::string category = m.category;
  if (category == "llm") return "chat";
  if (category == "music") return std::string(m.id).rfind("suno", 0) == 0 ? "music" : "speech";
  return category;
}

}  // namespace

// The one set that the list, a retrieve and every submission read: each catalog model under its
// id and its request model id, then the further ids of this key (test control "relayModels").
static std::vector<RelayModel> relayModelSet(const json& extra) {
  std::vector<RelayModel> models;
  // The first entry of an id wins, so an id met again, within the catalog or among the extra ones,
  // keeps the owner and route it got first.
  std::set<std::string> seen;
  for (const auto& m : catalogModels())
    for (const char* id : {m.id, m.requestModelId})
      if (*id && seen.insert(id).second) models.push_back({id, m.provider, relayRouteOf(m)});
  // Entries that are not strings are skipped, and ids are trimmed before the duplicate check, so "
  // a " and "a" count as one. Their empty route lets any kind of submission take them.
  if (extra.is_array())
    for (const auto& id : extra)
      if (id.is_string() && seen.insert(trim(id.get<std::string>())).second)
        models.push_back({trim(id.get<std::string>()), "relay", ""});
  return models;
}

// Reads the variants on each call, so a changed "relayModels" control shows in the next list, and
// relayModel, which builds the same set, agrees with it.
json Service::relayModels(const std::string& subject) {
  json data = json::array();
  for (const auto& m : relayModelSet(variants(subject).value("relayModels", json::array())))
    data.push_back(modelEntry(m.id, m.owner));
  return data;
}

// Without a kind, any listed id is found, which is what a retrieve needs. With one, the entry's
// route must be empty or equal to the kind's: "imageEdit" becomes "image", so a chat model is not
// found for it.
std::optional<json> Service::relayModel(const std::string& subject, const std::string& id, const std::string& kind) {
  const std::string wanted = trim(id), route = relayRouteOf(kind);
  for (const auto& m : relayModelSet(variants(subject).value("relayModels", json::array())))
    if (m.id == wanted && (kind.empty() || m.route.empty() || m.route == route)) return modelEntry(m.id, m.owner);
  return std::nullopt;
}

// Runs a relay route in a fixed order: check the key, fill in the caller, apply an armed fault,
// then call the handler. The handlers rely on c.caller being set here, since they use its owner
// and subject without checking them.
Reply Service::relayCall(const Route& route, RouteCall& c) {
  const std::string key = bearer(c.req);
  // A missing key gives an empty hash, which the check below treats as unknown without searching
  // the list.
  const std::string keyHash = key.empty() ? "" : sha256Hex(key);
  bool known = false;
  {
    // The lock covers the key lookup alone. Handlers can wait a long time for an op, and must not
    // hold up others that need this mutex meanwhile.
    std::lock_guard<std::mutex> lock(control_.mutex);
    known = !keyHash.empty() && std::find(relayKeyHashes_.begin(), relayKeyHashes_.end(), keyHash) != relayKeyHashes_.end();
  }
  if (!known) {
    Reply r = jsonError(401, "invalid_api_key", "Invalid API key");
    r.body["error"]["type"] = "invalid_request_error";
    return r;
  }
  c.caller.relay = true;
  c.caller.subject = "k:" + keyHash;
  // The owner carries the first 24 hex digits of the key's hash and the subject all of it. Ops,
  // media and voice files are stored under the owner, so changing its form would cut keys off from
  // what they already have.
  c.caller.owner = "relay:" + keyHash.substr(0, 24);
  bool cutOff = false;
  // A fault that answers by itself ends the request here, before the handler can create any work.
  if (auto f = applyFault(c.caller.subject, c.req, &cutOff)) return *f;
  Reply r = route.handler(c);
  // Either side can ask for the connection to be dropped, so the handler's own flag is kept and
  // not overwritten.
  r.cutOff = r.cutOff || cutOff;
  return r;
}

// Checks the model and hands the work to submit. The result is either the op or a finished error
// reply, so a caller must look for the Reply before it takes the Op.
std::variant<Service::Op, Reply> Service::relaySubmit(RouteCall& c, const std::string& kind, const json& b, bool listed) {
  // The order matters: b is const, and reading an absent key of a const json object is undefined,
  // so contains comes first and the type check comes before the string is read. The length is
  // measured before trimming, so surrounding spaces count.
  if (!b.contains("model") || !b["model"].is_string() || trim(b["model"].get<std::string>()).empty() ||
      b["model"].get<std::string>().size() > kMaxModelIdLength)
    return badRequest("invalid_model", "model is required");
  const std::string model = trim(b["model"].get<std::string>());
  // A relay that lists its models takes only those, each on its own kind's route.
  if (listed && !relayModel(c.caller.subject, model, kind)) return modelNotFound(model);
  // The idempotency key becomes the request id, which makes a retry under the same key answer the
  // op it started before. The route id stays empty, and relay work is submitted with 0 points and
  // as not billed.
  Submit s{kind, model, trim(c.req.header("idempotency-key")), "", b, 0, false};
  bool repeated = false;
  return submit(c.caller, s, c.req, &repeated);
}

// Finds an op for polling. An unknown id, another key's op and an op of the wrong kind all give
// nothing, so the caller's 404 does not tell them apart. Asking for "image" also finds edits,
// which share the picture task route.
std::optional<Service::Op> Service::relayTask(RouteCall& c, const std::string& id, const std::string& kind) {
  auto op = loadOp(id);
  if (!op || op->owner != c.caller.owner || (op->kind != kind && !(kind == "image" && op->kind == "imageEdit")))
    return std::nullopt;
  return op;
}

json Service::relayVideoStatus(Op& op, const std::string& personality) {
  json a = videoAnswer(op);
  // The other personalities take the video answer as it is; only WeToken gets an object of its
  // own, built from the op.
  if (personality != "wetoken") return a;
  // Any status other than the three named ones is reported as "running", so a new internal status
  // would reach clients under that word.
  std::string st = op.status == "succeeded" ? "succeeded" : op.status == "failed" ? "failed"
                   : op.status == "queued" ? "queued" : "running";
  json w = {{"id", op.id}, {"model", op.model}, {"status", st}};
  if (op.status == "succeeded") w["content"] = {{"video_url", a.value("video_url", "")}};
  if (op.status == "failed") w["error"] = {{"code", op.errorCode}, {"message", op.errorMessage}};
  if (a.contains("resolution")) w["resolution"] = a["resolution"];
  return w;
}

// A synchronous relay answer that ended without its result.
static Reply relayUnfinished(bool stopping, const std::string& taskId, const std::string& message) {
  // Callers pass stopping as true only when the op exists and has not ended. A failed or vanished
  // op is a 502 even during a stop, because nothing of it will go on later.
  if (!stopping) return jsonError(502, "generation_failed", message);
  // Stopping: the task goes on after the next start.
  Reply r = jsonError(503, "service_stopping", "the relay is restarting; try again shortly");
  r.body["task_id"] = taskId;
  return r;
}

void Service::add_relay_routes() {
  // Puts a route under /relay with the relay key rule. Handlers that index c.seg must count that
  // prefix: it is segment 0, and the personality is segment 1.
  auto relay = [this](const char* method, const std::string& pattern, size_t limit, RouteHandler handler) {
    add_route({method, "/relay" + pattern, limit, AuthRule::relay_key, false, std::move(handler)});
  };
  // Video tasks: the OpenAI-compatible relay, ZiZi /v8 and WeToken /api/v3 (any model id).
  for (const auto& [personality, base] : std::vector<std::pair<std::string, std::string>>{
           {"openai", "/openai/v1/videos"}, {"zizi", "/zizi/v8/videos/generations"},
           {"wetoken", "/wetoken/api/v3/contents/generations/tasks"}}) {
    // Only the OpenAI shape submits to a longer path than it polls: POST goes to
    // /videos/generations and GET to /videos/:id. The other two use one base for both.
    const std::string submitPath = personality == "openai" ? base + "/generations" : base;
    // The handler stays in the route table after this loop ends, so personality is captured by
    // value.
    relay("POST", submitPath, kFileBody, [this, personality](RouteCall& c) -> Reply {
      auto b = parseJsonObject(c.req.body);
      if (!b) return invalidRelayBody();
      auto out = relaySubmit(c, "video", *b, personality == "openai");
      if (auto r = std::get_if<Reply>(&out)) return *r;
      // This reference points into out, which has to live as long as op is used.
      const Op& op = std::get<Op>(out);
      if (personality == "wetoken") return ok({{"id", op.id}});
      return ok({{"id", op.id}, {"task_id", op.id}, {"status", "queued"}});
    });
    relay("GET", base + "/:id", kSmallBody, [this, personality](RouteCall& c) -> Reply {
      // The bases differ in depth, so the id is taken from the end: it is segment 4 for the OpenAI
      // path and segment 7 for WeToken's.
      auto op = relayTask(c, c.seg.back(), "video");
      if (!op) return jsonError(404, "task_not_found", "task not found");
      return ok(relayVideoStatus(*op, personality));
    });
  }

  relay("GET", "/openai/v1/models", kSmallBody,
        [this](RouteCall& c) { return ok({{"object", "list"}, {"data", relayModels(c.caller.subject)}}); });
  relay("GET", "/openai/v1/models/:id", kSmallBody, [this](RouteCall& c) -> Reply {
    // The id is segment 4, after relay, openai, v1 and models. If it cannot be decoded, there is
    // no lookup and the 404 names the segment as it came.
    auto id = uriDecode(c.seg[4]);
    auto entry = id ? relayModel(c.caller.subject, *id) : std::nullopt;
    return entry ? ok(*entry) : modelNotFound(id.value_or(c.seg[4]));
  });
  relay("POST", "/openai/v1/chat/completions", kFileBody, [this](RouteCall& c) -> Reply {
    auto b = parseJsonObject(c.req.body);
    if (!b) return invalidRelayBody();
    // On a non-const object, [] adds a null for an absent key, so a missing "messages" fails the
    // array test like one of the wrong type.
    if (!(*b)["messages"].is_array() || (*b)["messages"].empty()) return badRequest("invalid_messages", "messages is required");
    auto out = relaySubmit(c, "chat", *b, true);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    // An op that has already ended, as a repeated idempotency key can give, skips this block: no
    // second text is made and no scripted reply is taken for it.
    if (!isTerminal(op.status)) {
      std::string text;
      if (auto scripted = nextScriptedReply(c.caller.subject)) text = *scripted;
      else text = chatReply(chatText(*b));
      // The chat is answered and ended here, without waiting for a worker. finishOp does nothing
      // to an op that ended earlier, and the text sent is read back from the op below, so repeats
      // get the stored one.
      finishOp(op.id, true, {{"content", text}}, "", "");
    }
    auto done = waitOp(op.id, kSyncWaitMs);
    std::string text = done ? done->result.value("content", "") : "";
    return chatCompletionAnswer(*b, "chatcmpl-" + op.id, op.model, text);
  });
  for (const std::string kind : {"image", "imageEdit"}) {
    relay("POST", kind == "image" ? "/openai/v1/images/generations" : "/openai/v1/images/edits", kFileBody,
          [this, kind](RouteCall& c) -> Reply {
      json b;
      if (kind == "imageEdit") {
        b = json::object();
        // Uploaded pictures are only counted, under either field name. Other parts that carry a
        // filename are left out, and plain fields are copied into the request as strings.
        int images = 0;
        for (const auto& part : c.req.form) {
          if (part.name == "image" || part.name == "image[]") ++images;
          else if (part.filename.empty()) b[part.name] = part.content;
        }
        // Form fields arrive as text, so "2" becomes the number 2. A value that does not parse is
        // removed, and the request goes on as if n had not been given.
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
        auto parsed = parseJsonObject(c.req.body);
        if (!parsed) return invalidRelayBody();
        b = *parsed;
      }
      if (trim(str(b, "prompt")).empty()) return badRequest("empty_prompt", "prompt is required");
      // Only the exact value "true" asks for a task. count comes first because at throws on an
      // absent key.
      const bool async = c.req.query.count("async") && c.req.query.at("async") == "true";
      if (async) {
        // The control can make the relay act as one without async pictures. Only 404 and 405 do
        // so, and the refusal comes before relaySubmit, so no task is left behind.
        int refuse = variants(c.caller.subject).value("asyncImages", 0);
        if (refuse == 404 || refuse == 405) return jsonError(refuse, "async_unsupported", "async images are not supported");
      }
      auto out = relaySubmit(c, kind, b, true);
      if (auto r = std::get_if<Reply>(&out)) return *r;
      const Op op = std::get<Op>(out);
      if (async) return ok({{"task_id", op.id}, {"data", {{"task_id", op.id}}}});
      auto done = waitOp(op.id, kSyncWaitMs);
      // An op that failed passes its own message on, and one that is gone answers "failed". Only
      // an unfinished op during a stop gets the 503 with its task id.
      if (!done || done->status != "succeeded")
        return relayUnfinished(stopping_ && done && !isTerminal(done->status), op.id, done ? done->errorMessage : "failed");
      return ok(imageAnswer(*done, c.caller.subject));
    });
  }
  relay("GET", "/openai/v1/images/tasks/:id", kSmallBody, [this](RouteCall& c) -> Reply {
    auto op = relayTask(c, c.seg[5], "image");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    // Any status other than the three named ones reads as IN_PROGRESS. The finished answer sits
    // one level deeper, in data.data.
    std::string st = op->status == "succeeded" ? "SUCCESS" : op->status == "failed" ? "FAILURE"
                     : op->status == "queued" ? "NOT_START" : "IN_PROGRESS";
    json data = {{"task_id", op->id}, {"status", st}, {"progress", op->progress}};
    if (op->status == "succeeded") data["data"] = imageAnswer(*op, c.caller.subject);
    if (op->status == "failed") data["fail_reason"] = op->errorMessage;
    return ok({{"code", "success"}, {"data", data}});
  });
  relay("POST", "/openai/v1/audio/speech", kFileBody, [this](RouteCall& c) -> Reply {
    auto b = parseJsonObject(c.req.body);
    if (!b) return invalidRelayBody();
    if (trim(str(*b, "input")).empty()) return badRequest("empty_input", "input is required");
    // Checked before relaySubmit, so an overlong text never becomes an op.
    if (auto e = relayTextTooLong(str(*b, "input"), "input")) return *e;
    auto out = relaySubmit(c, "speech", *b, true);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    const std::string opId = std::get<Op>(out).id;
    auto done = waitOp(opId, kSyncWaitMs);
    if (!done || done->status != "succeeded")
      return relayUnfinished(stopping_ && done && !isTerminal(done->status), opId, "speech failed");
    // The result holds an address, while the file is stored under its id. ownMediaId gives the id
    // only if the media belongs to this key's owner.
    auto id = ownMediaId(done->result.value("url", ""), c.caller.owner);
    auto mime = db_->one("SELECT mime FROM media WHERE id = ?", {id.value_or("")});
    Reply r;
    r.bytes = readFileBytes((fs::path(mediaDir_) / id.value_or("")).string());
    // The type recorded with the media is used; audio/mpeg stands in when no record is found.
    r.contentType = mime ? asText((*mime)[0]) : "audio/mpeg";
    return r;
  });
  relay("POST", "/openai/v1/files/upload", kFileBody, [this](RouteCall& c) -> Reply {
    // Points into the request's form, which outlives this handler. If a name is repeated, its last
    // part counts.
    const Request::FormPart* file = nullptr;
    std::string purpose;
    for (const auto& part : c.req.form) {
      if (part.name == "file") file = &part;
      if (part.name == "purpose") purpose = part.content;
    }
    if (!file || file->content.empty()) return badRequest("missing_file", "file is required");
    std::string url = storeMedia(c.caller.owner, file->contentType.empty() ? "application/octet-stream" : file->contentType,
                                 file->content, file->filename);
    std::string fileId = "file_" + randomHex(12);
    // The file id is separate from the media id and links to it through this row, which
    // voice_clone checks later. The model column does not allow null, so an empty string is
    // stored.
    db_->exec("INSERT INTO voice_files (id, owner, model, media_id, created_at) VALUES (?, ?, ?, ?, ?)",
              {fileId, c.caller.owner, "", *ownMediaId(url, c.caller.owner), nowMs()});
    return ok({{"file", {{"file_id", fileId}, {"purpose", purpose}, {"bytes", file->content.size()}}},
               {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}});
  });
  relay("POST", "/openai/v1/voice_clone", kFileBody, [this](RouteCall& c) -> Reply {
    auto b = parseJsonObject(c.req.body);
    if (!b) return invalidRelayBody();
    // The owner is part of the lookup, so another key's file id counts as not found. This refusal
    // travels as a status_code in base_resp of an ok answer, not as an HTTP error.
    if (!db_->one("SELECT 1 FROM voice_files WHERE id = ? AND owner = ?", {str(*b, "file_id"), c.caller.owner}))
      return ok({{"base_resp", {{"status_code", 2013}, {"status_msg", "file_id not found"}}}});
    if (auto e = relayTextTooLong(str(*b, "text"), "text")) return *e;
    auto out = relaySubmit(c, "voiceClone", *b, true);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    const std::string opId = std::get<Op>(out).id;
    auto done = waitOp(opId, kSyncWaitMs);
    if (!done || done->status != "succeeded")
      return relayUnfinished(stopping_ && done && !isTerminal(done->status), opId, "voice clone failed");
    return ok(done->result);
  });
  // Suno's paths sit on the relay's base, without /v1.
  relay("POST", "/openai/suno/submit/music", kFileBody, [this](RouteCall& c) -> Reply {
    auto b = parseJsonObject(c.req.body);
    if (!b) return invalidRelayBody();
    auto out = relaySubmit(c, "music", *b, true);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    const Op op = std::get<Op>(out);
    // With this control on, the submission waits and answers with the music itself. If the wait
    // gives no op, it falls through to the usual task id.
    if (variants(c.caller.subject).value("musicTracksAtOnce", false)) {
      auto done = waitOp(op.id, kSyncWaitMs);
      if (done) return ok(musicAnswer(*done));
    }
    return ok({{"code", "success"}, {"task_id", op.id}, {"data", {{"task_id", op.id}}}});
  });
  relay("GET", "/openai/suno/fetch/:id", kSmallBody, [this](RouteCall& c) -> Reply {
    auto op = relayTask(c, c.seg[4], "music");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    return ok(musicAnswer(*op));
  });
  // Any other relay path: not found, once the key has been checked.
  relay("", "/*", kSmallBody, [](RouteCall&) { return notFound(); });
}


}  // namespace mivo::account
