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
#include "work_limits.h"

namespace fs = std::filesystem;

namespace mivo::account {

// ---------------------------------------------------------------------------
// Answers of operations



json Service::imageAnswer(Op& op, const std::string& subject) {
  // The body is a copy, so the base64 rewrite below leaves op.result as it was. A result that is
  // not an object becomes an empty one, which decorate can still fill.
  json body = op.result.is_object() ? op.result : json::object();
  // Either the subject's variant or the request's own response_format is enough to turn urls into
  // base64.
  const bool b64 = variants(subject).value("imageAnswer", "") == "b64_json" || str(op.request, "response_format") == "b64_json";
  if (b64 && body.contains("data")) {
    for (auto& item : body["data"]) {
      // Only a url that resolves to a medium of the operation's owner is read from disk; an item
      // with another url keeps it. The url goes once the bytes are in, so an item carries one form
      // or the other.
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
  json body = {{"id", id}, {"task_id", id}, {"status", status}, {"progress", progress}, {"model", model}};
  if (failed) {
    // The reason is the sentence the app shows after its own "视频生成失败："; the code goes
    // beside it under a name of its own, which the app does not add to the sentence.
    body["fail_reason"] = reason;
    body["errorCode"] = code;
  }
  return body;
}

json Service::videoAnswer(Op& op) {
  json body = taskAnswerBase(op.id, statusWord(op.status), op.progress, op.model, op.status == "failed",
                             op.errorMessage, op.errorCode);
  // update overwrites: a member of the stored result replaces the base member of the same name,
  // status and progress included.
  if (op.status == "succeeded" && op.result.is_object()) body.update(op.result);
  decorate(body, op);
  return body;
}

json Service::musicAnswer(Op& op) {
  // Music has its own status words: succeeded reads as completed, queued as submitted, failed
  // stays, and whatever else is still processing.
  std::string status = op.status == "succeeded" ? "completed" : op.status == "failed" ? "failed"
                       : op.status == "queued" ? "submitted" : "processing";
  json body = taskAnswerBase(op.id, status, op.progress, op.model, op.status == "failed", op.errorMessage, op.errorCode);
  // Clips appear only on success, and as an empty array when the result holds none, so a client
  // can walk the list of a completed task without a test.
  if (op.status == "succeeded" && op.result.is_object()) body["clips"] = op.result.value("clips", json::array());
  decorate(body, op);
  return body;
}

json Service::mediaRecord(Op& op) {
  // The client's request id and the service's task id are both named, so a client that lost the
  // first answer can go on with the task routes.
  json body = {{"operationId", op.requestId}, {"taskId", op.id}, {"status", op.status == "queued" ? "pending" : op.status}};
  if (op.status == "succeeded") {
    // Music is reshaped into its task answer, which has already been through decorate. The other
    // kinds show the stored result as it is, so an image keeps its url here even if base64 was
    // asked for.
    json data = op.kind == "music" ? musicAnswer(op) : op.result;
    if (data.is_object()) {
      // These two members are taken out of the nested data; the record is decorated once, on its
      // outer body, at the end.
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
// Generation: billed work and the lookups of its tasks

Reply Service::generate(RouteCall& c, const std::string& kind) {
  // All generating POST routes end here, and kind selects the checks and the shape of the answer.
  // The order matters: validate the input, choose route and price, submit, and only then wait or
  // answer. A new check belongs before submit, since a refusal after it would leave an operation
  // behind.
  const Request& req = c.req;
  Caller& caller = c.caller;
  const Account& acc = *caller.account;
  const std::string& p = req.path;
  const std::string rid = trim(req.header("x-mivo-request-id"));
  auto body = [&]() { return parseJsonObject(req.body); };
  auto needModel = [](const json& b) -> std::optional<Reply> {
    // The length is taken in bytes before trimming, so blanks around the id count towards the
    // limit, although the trimmed id is the one used later.
    if (!b.contains("model") || !b["model"].is_string() || trim(b["model"].get<std::string>()).empty() ||
        b["model"].get<std::string>().size() > kMaxModelIdLength)
      return badRequest("invalid_model", "未选择有效模型");
    return std::nullopt;
  };
  auto routeFor = [&](const std::string& model, const std::string& kind) {
    std::string h = trim(req.header("x-mivo-route-id"));
    // Only these three names are taken from the header; any other value falls back to the route
    // selected for the account, model and endpoint kind.
    if (h == "mivo-primary" || h == "mivo-backup" || h == "mivo-reserve") return h;
    return selectedRoute(model, kind, acc.id);
  };
  auto b = body();
  if (!b) return invalidBody();
  // This runs ahead of the field checks, so it also sees bodies that are refused below.
  if (config_.testControl) noteMediaInputs(acc.id, p, *b);
  if (auto e = needModel(*b)) return *e;
  const std::string model = trim((*b)["model"].get<std::string>());
  // Inputs are checked before anything is recorded or charged.
  if (kind == "chat" && (!(*b)["messages"].is_array() || (*b)["messages"].empty()))
    return badRequest("invalid_messages", "messages 不能为空");
  if ((kind == "image" || kind == "imageEdit") && trim(str(*b, "prompt")).empty())
    return badRequest("empty_prompt", "提示词不能为空");
  // A missing or empty size is accepted. The parsed width and height serve this check alone; the
  // submission carries the text as sent.
  if ((kind == "image" || kind == "imageEdit") && b->contains("size") && !str(*b, "size").empty()) {
    int w, h;
    if (!parseSize(str(*b, "size"), &w, &h)) return badRequest("invalid_size", "图片尺寸无效");
  }
  if (kind == "imageEdit") {
    // Indexing a missing member of a mutable json object inserts null, which is not an array, so a
    // body without image_urls is refused here too.
    if (!(*b)["image_urls"].is_array() || (*b)["image_urls"].empty())
      return badRequest("missing_reference", "缺少参考图片");
    // One bad reference refuses the whole edit. The type is tested first because get would throw
    // on anything but a string.
    for (const auto& u : (*b)["image_urls"])
      if (!u.is_string() || !ownMediaId(u.get<std::string>(), caller.owner))
        return badRequest("reference_not_found", "参考图片必须先上传到本服务");
  }
  if (kind == "speech" && trim(str(*b, "input")).empty()) return badRequest("empty_input", "文本不能为空");
  // Bounded before anything is charged: one speech is at most an hour of audio.
  if (kind == "speech" || kind == "voiceClone") {
    // Speech is measured by its input, a voice clone by its text; exactly kMaxSpeechChars still
    // passes.
    const size_t chars = textChars(str(*b, kind == "speech" ? "input" : "text"));
    if (chars > kMaxSpeechChars) return badRequest("input_too_long", speechTooLongMessage(chars));
  }
  if (kind == "voiceClone") {
    std::string voiceId = trim(str(*b, "voice_id"));
    // The length test comes first, so an empty id never reaches the first or last character.
    // "voice-01" has eight characters and passes; "voice-0-" is as long but ends in a hyphen and
    // fails.
    bool valid = voiceId.size() >= 8 && voiceId.size() <= 256 && std::isalpha(static_cast<unsigned char>(voiceId[0])) &&
                 std::isalnum(static_cast<unsigned char>(voiceId.back())) &&
                 std::all_of(voiceId.begin(), voiceId.end(),
                             [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (!valid) return badRequest("invalid_voice_id", "音色 ID 格式无效");
    // The sample is matched to the account id as well, so another account's sample gets the same
    // answer as an unknown one.
    if (!db_->one("SELECT 1 FROM voice_files WHERE id = ? AND owner = ?", {str(*b, "file_id"), acc.id}))
      return badRequest("file_not_found", "没有找到上传的声音样本");
  }
  if (kind == "music") {
    std::string action = str(*b, "action");
    // A missing action means generate, which needs a prompt; the other actions need a finished
    // source track instead.
    if (action.empty() || action == "generate") {
      if (trim(str(*b, "prompt")).empty()) return badRequest("empty_prompt", "提示词不能为空");
    } else {
      if (action != "extend" && action != "cover" && action != "stems") return badRequest("invalid_action", "不支持的音乐操作");
      auto src = loadOp(str(*b, "source_task_id"));
      // Unknown, foreign, unfinished and non-music sources share one answer, so a caller cannot
      // learn that someone else's task exists.
      if (!src || src->owner != caller.owner || src->kind != "music" || src->status != "succeeded")
        return badRequest("source_task_not_found", "没有找到可用的源音乐任务");
    }
  }
  // A video may come without a prompt if it has a content member; only the presence of that member
  // is tested here.
  if (kind == "video" && trim(promptOf(*b)).empty() && !(*b).contains("content"))
    return badRequest("empty_prompt", "提示词不能为空");

  // Speech and voice cloning share the audioSpeech endpoint for the choice of route, but a clone
  // is priced under its own kind in the submission below.
  const std::string endpointKind = kind == "speech" || kind == "voiceClone" ? "audioSpeech"
                                   : kind == "music" ? "sunoMusic" : kind;
  Submit s{kind, model, rid, routeFor(model, endpointKind), *b, price(kind == "voiceClone" ? kind : endpointKind, model, *b), true};
  bool repeated = false;
  auto outcome = submit(caller, s, req, &repeated);
  // submit answers either a finished reply, passed on unchanged, or the operation to go on with.
  if (auto r = std::get_if<Reply>(&outcome)) return *r;
  Op op = std::get<Op>(outcome);

  if (kind == "chat") {
    // A repeated request composes nothing new: it skips to waitOp and answers from the operation
    // already on record.
    if (!repeated) {
      std::string text;
      // A scripted reply is used word for word, so it gets no think block either.
      if (auto scripted = nextScriptedReply(caller.subject)) text = *scripted;
      else {
        text = chatReply(chatText(*b));
        if (thinks(model) || variants(caller.subject).value("thinkBlock", false))
          text = "<think>先理解问题，再给出简短回答。</think>\n" + text;
      }
      try {
        finishOp(op.id, true, {{"content", text}}, "", "");
      } catch (const DiskFull&) {
        // The operation is handed over before the exception goes on; otherwise it would stay open
        // with nobody to finish it.
        enqueue(op);  // the worker ends it with its refund once there is space
        throw;
      }
    }
    auto done = waitOp(op.id, kSyncWaitMs);
    // A failed chat reports its own error; one that is gone or still unfinished after the wait
    // reads as a timeout.
    if (!done || done->status != "succeeded") return done && done->status == "failed" ? opFailure(*done) : jsonError(504, "chat_timeout", "文字生成超时");
    std::string text = done->result.value("content", "");
    // Token counts are estimates from byte lengths: 30 bytes of text give 30 / 3 + 1 = 11, and an
    // empty text still counts as 1.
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
    // These images are answered at once as submitted tasks, without waiting; the prefix is matched
    // in any letter case.
    if (startsWith(lower(model), "mj-") || v.value("imageAnswer", "") == "task") {
      json answer = {{"task_id", op.id}, {"status", "submitted"}, {"model", model}};
      decorate(answer, op);
      return ok(answer);
    }
  }
  if (kind == "video") return ok(videoAnswer(op));
  // Music normally returns its task at once; only with musicTracksAtOnce does it go through the
  // wait below and answer with its clips.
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
  // Speech and voice clones are what is left here; their stored result is the answer.
  json answer = done->result;
  decorate(answer, *done);
  return ok(answer);
}



void Service::add_generation_routes() {
  // Lookups by request id. A request noted but not yet an operation reads as processing (a
  // video as pending, without a task id); one refused without an operation as failed.
  add_route({"GET", "/api/ai/requests/:id", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    auto opId = uriDecode(c.seg[3]);
    // An id that cannot be decoded counts as nothing found and ends in the 404.
    auto found = opId ? lookupRequest(c.caller.owner, *opId) : Lookup{std::monostate{}};
    if (auto refused = std::get_if<Reply>(&found)) return *refused;
    if (auto op = std::get_if<Op>(&found)) return ok(mediaRecord(*op));
    if (auto record = std::get_if<json>(&found)) return ok(*record);
    return jsonError(404, "operation_not_found", "没有找到这个请求");
  }});
  add_route({"GET", "/api/ai/images/requests/:id", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    auto opId = uriDecode(c.seg[4]);
    auto found = opId ? lookupRequest(c.caller.owner, *opId) : Lookup{std::monostate{}};
    if (auto refused = std::get_if<Reply>(&found)) return *refused;
    // An operation of another kind matches neither this test nor the record test after it, so it
    // falls through to the 404.
    if (auto op = std::get_if<Op>(&found); op && (op->kind == "image" || op->kind == "imageEdit")) return ok(mediaRecord(*op));
    if (auto record = std::get_if<json>(&found)) return ok(*record);
    return jsonError(404, "operation_not_found", "没有找到这个图像请求");
  }});
  add_route({"GET", "/api/ai/videos/requests/:id", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    auto opId = uriDecode(c.seg[4]);
    auto found = opId ? lookupRequest(c.caller.owner, *opId) : Lookup{std::monostate{}};
    if (auto refused = std::get_if<Reply>(&found)) return *refused;
    // The record is handled before the operation because its processing has to become pending, the
    // word this route uses for a video without a task.
    if (auto record = std::get_if<json>(&found)) {
      json b = *record;
      if (b.value("status", "") == "processing") b["status"] = "pending";
      return ok(b);
    }
    auto op = std::get_if<Op>(&found);
    if (!op || op->kind != "video") return jsonError(404, "operation_not_found", "没有找到这个视频请求");
    // No result is included even when the video is done; the client fetches it by task_id from the
    // route below.
    json b = {{"task_id", op->id}, {"status", statusWord(op->status)}, {"model", op->model}};
    decorate(b, *op);
    return ok(b);
  }});
  add_route({"GET", "/api/ai/videos/:id", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const auto& seg = c.seg;
    Caller& caller = c.caller;
    auto op = loadOp(seg[3]);
    // The owner and kind tests share the 404 of an unknown id, so task ids of others or of other
    // kinds reveal nothing.
    if (!op || op->owner != caller.owner || op->kind != "video") return jsonError(404, "task_not_found", "没有找到这个视频任务");
    return ok(videoAnswer(*op));
  }});
  add_route({"GET", "/api/ai/suno/fetch/:id", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const auto& seg = c.seg;
    Caller& caller = c.caller;
    auto op = loadOp(seg[4]);
    if (!op || op->owner != caller.owner || op->kind != "music") return jsonError(404, "task_not_found", "没有找到这个音乐任务");
    return ok(musicAnswer(*op));
  }});
  // Chat alone takes the kChatBody limit, and it is registered without the trailing true that the
  // other generating routes pass.
  add_route({"POST", "/api/ai/chat/completions", kChatBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "chat"); }});
  // The kind must be spelled exactly as generate compares it: an unknown word would skip every
  // check tied to a kind.
  add_route({"POST", "/api/ai/images/generations", kSmallBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "image"); }, true});
  add_route({"POST", "/api/ai/images/edits", kSmallBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "imageEdit"); }, true});
  add_route({"POST", "/api/ai/audio/speech", kSmallBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "speech"); }, true});
  add_route({"POST", "/api/ai/voice-clone", kSmallBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "voiceClone"); }, true});
  add_route({"POST", "/api/ai/suno/submit/music", kSmallBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "music"); }, true});
  add_route({"POST", "/api/ai/videos/generations", kSmallBody, AuthRule::account, false, [this](RouteCall& c) { return generate(c, "video"); }, true});
}

}  // namespace mivo::account
