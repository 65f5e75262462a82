// Media files of the service: stored, owned and served.
#include "service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
// Media files

MediaFile::~MediaFile() {
  // Runs when the last shared holder lets go, so an answer still being sent keeps its descriptor
  // open.
  if (fd >= 0) ::close(fd);
}

// Only makes up a name and its path: neither a file nor a row exists until the caller creates
// them.
std::string Service::newMediaFile(const std::string& ext, std::string* pathOut) {
  std::string id = randomHex(16) + ext;
  *pathOut = (fs::path(mediaDir_) / id).string();
  return id;
}

// Writes the bytes beside their final place, renames them, and adds the row last. serveMedia looks
// for the row first, so it never finds a file half written by this method. Throws DiskFull or
// runtime_error when the bytes cannot be written, and leaves no row then.
std::string Service::storeMedia(const std::string& owner, const std::string& mime, const std::string& bytes,
                                const std::string& name) {
  // The comparison is exact, so an unknown type, or one with parameters, gets no extension.
  // Nothing is lost by that: serveMedia takes the type from the row.
  std::string ext = mime == "image/png" ? ".png" : mime == "image/jpeg" ? ".jpg" : mime == "image/webp" ? ".webp"
                    : mime == "video/mp4" ? ".mp4" : mime == "audio/mpeg" ? ".mp3" : mime == "audio/wav" ? ".wav" : "";
  std::string path;
  std::string id = newMediaFile(ext, &path);
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Forces the buffered bytes out so that a failure shows in the check below; the destructor
    // would close the stream without reporting one.
    out.flush();
    if (!out) {
      // Read before close and remove, which may change errno.
      const int error = errno;
      out.close();
      fs::remove(tmp);
      // A used-up quota counts as a full disk, so callers can tell both from other write errors.
      if (error == ENOSPC || error == EDQUOT) throw DiskFull("cannot write media: no space left");
      throw std::runtime_error("cannot write media");
    }
  }
  // Both names are in one directory, so the rename is a single step with no copying.
  fs::rename(tmp, path);
  db_->exec("INSERT INTO media (id, owner, mime, size, name, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {id, owner, mime, static_cast<int64_t>(bytes.size()), name, nowMs()});
  return origin() + "/media/" + id;
}

std::optional<std::string> Service::ownMediaId(const std::string& url, const std::string& owner) {
  for (const std::string host : {"http://localhost:", "http://127.0.0.1:"}) {
    std::string prefix = host + std::to_string(config_.port) + "/media/";
    if (startsWith(url, prefix)) {
      std::string id = url.substr(prefix.size());
      auto q = id.find_first_of("?#");
      if (q != std::string::npos) id = id.substr(0, q);
      // An id is one bare file name; separators and parent steps are refused before the store is
      // asked.
      if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return std::nullopt;
      if (db_->one("SELECT 1 FROM media WHERE id = ? AND owner = ?", {id, owner})) return id;
    }
  }
  return std::nullopt;
}

namespace {

// Compares without parameters, spaces or case: "Image/PNG; q=1" counts as image/png. Types outside
// the list, such as image/svg+xml, go out as downloads.
bool isServableMediaType(const std::string& contentType) {
  static const std::set<std::string> types = {
      "image/png",  "image/jpeg", "image/webp", "image/gif",  "image/avif", "image/bmp",       "video/mp4",
      "video/webm", "video/quicktime", "audio/mpeg", "audio/wav", "audio/x-wav", "audio/wave", "audio/mp4",
      "audio/x-m4a", "audio/aac", "audio/ogg", "audio/webm", "audio/flac"};
  return types.count(lower(trim(contentType.substr(0, contentType.find(';'))))) > 0;
}

}  // namespace

// The id alone decides here; own_media checks the owner before it calls this.
Reply Service::serveMedia(const Request& req, const std::string& id) {
  auto row = db_->one("SELECT mime FROM media WHERE id = ?", {id});
  // An id with a slash is refused even when it has a row, because the id is joined to the media
  // directory next.
  if (!row || id.find('/') != std::string::npos) return jsonError(404, "media_not_found", "素材不存在");
  // Opened here, read by the answer a piece at a time: a reader costs no more memory than a piece.
  const int fd = ::open((fs::path(mediaDir_) / id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return jsonError(404, "media_not_found", "素材不存在");
  // Takes over the descriptor at once, so the return after a failed fstat closes it too.
  auto file = std::make_shared<MediaFile>(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return jsonError(404, "media_not_found", "素材不存在");
  // The size comes from the open file and not from the row, so it fits the bytes that will be
  // read.
  file->size = static_cast<uint64_t>(st.st_size);
  Reply r;
  r.file = std::move(file);
  r.contentType = asText((*row)[0]);
  r.headers["Cache-Control"] = "private, max-age=86400";
  // An <img> answer (no Origin) must not be reused for a CORS read; addCors varies the rest.
  if (!req.headers.count("origin")) r.headers["Vary"] = "Origin";
  // Never a page of this origin: media go out as media, anything else as a download.
  r.headers["X-Content-Type-Options"] = "nosniff";
  r.headers["Content-Security-Policy"] = "sandbox";
  // The stored type came from the uploader's header, so an unlisted one is replaced and not
  // repeated to the browser.
  if (!isServableMediaType(r.contentType)) {
    r.contentType = "application/octet-stream";
    r.headers["Content-Disposition"] = "attachment";
  }
  return r;
}


namespace {

// The name an upload is stored under (header "X-Mivo-File-Name", percent-encoded).
std::optional<std::string> file_name_of(const Request& req) {
  std::string raw = req.header("x-mivo-file-name");
  // A missing name is no error; an undecodable one is, and the callers answer it with 400.
  if (raw.empty()) return std::string("file");
  auto d = uriDecode(raw);
  // The limit counts decoded bytes: "%E4%B8%AD" is nine characters in the header but three here.
  if (!d || d->size() > 255) return std::nullopt;
  return d;
}

}  // namespace

void Service::add_media_routes() {
  // An account that has saved nothing gets an empty workspace and not a 404, so a client can treat
  // both cases alike.
  add_route({"GET", "/api/beta/workspace", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Account& acc = *c.caller.account;
    auto row = db_->one("SELECT data FROM workspaces WHERE account_id = ?", {acc.id});
    if (!row) return ok({{"projects", json::array()}, {"currentProjectId", nullptr}, {"projectData", json::object()}});
    return ok(json::parse(asText((*row)[0])));
  }});
  // Replaces the account's whole document; nothing is merged, so a client has to send all it wants
  // to keep. Of the content only the types of `projects` and `projectData` are checked, and either
  // may be absent.
  add_route({"PUT", "/api/beta/workspace", kWorkspaceBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Account& acc = *c.caller.account;
    const Request& req = c.req;
    auto body = [&]() { return parseJsonObject(req.body); };
    auto b = body();
    if (!b) return invalidBody();
    if ((b->contains("projects") && !(*b)["projects"].is_array()) ||
        (b->contains("projectData") && !(*b)["projectData"].is_object()))
      return badRequest("invalid_workspace", "云端项目格式无效");
    db_->exec("INSERT OR REPLACE INTO workspaces (account_id, data, updated_at) VALUES (?, ?, ?)",
              {acc.id, b->dump(), nowMs()});
    return ok({{"ok", true}});
  }});
  // The body is the file itself, while its name and type come from headers. An absent type is
  // stored as application/octet-stream, which serveMedia sends as a download.
  add_route({"POST", "/api/beta/assets", kFileBody, AuthRule::account, true, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    const Account& acc = *c.caller.account;
    auto name = file_name_of(req);
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    return ok({{"url", storeMedia(acc.id, mime, req.body, *name)}});
  }});
  // Kind and role are checked and given back to the caller, but not stored: the media row holds
  // only the type, size and name.
  add_route({"POST", "/api/ai/media/references", kFileBody, AuthRule::account, true, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    const Account& acc = *c.caller.account;
    std::string kind = req.header("x-mivo-media-kind"), role = req.header("x-mivo-media-role");
    if (kind.empty()) kind = "image";
    if (role.empty()) role = "reference";
    if (kind != "image" && kind != "video" && kind != "audio") return badRequest("invalid_media_kind", "素材类型无效");
    if (role != "reference" && role != "first_frame" && role != "last_frame")
      return badRequest("invalid_media_role", "素材用途无效");
    auto name = file_name_of(req);
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    return ok({{"url", url}, {"type", kind}, {"role", role}, {"sizeBytes", req.body.size()}, {"mimeType", mime}});
  }});
  add_route({"POST", "/api/ai/assets/upload", kFileBody, AuthRule::account, true, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    const Account& acc = *c.caller.account;
    std::string model = trim(req.header("x-mivo-model")), routeId = trim(req.header("x-mivo-route-id"));
    std::string moderation = req.header("x-mivo-asset-moderation");
    if (moderation.empty()) moderation = "default";
    if (model.empty()) return badRequest("invalid_model", "未选择有效模型");
    if (moderation != "default" && moderation != "skip") return badRequest("invalid_moderation", "审核策略无效");
    // Stays false unless the model's video routes contain the requested id and that route has the
    // capability, so an unknown route is refused with the same answer.
    bool certifies = false;
    const json directory = routesFor(model, "video", "");
    for (const auto& r : directory["routes"])
      if (r["id"] == routeId) certifies = r["capabilities"].value("assetCertification", false);
    if (!certifies) return badRequest("asset_certification_unsupported", "所选线路不支持素材审核");
    auto name = file_name_of(req);
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    std::string assetId = "asset_" + randomHex(12);
    // A reviewed asset is ready a moment later; "skip" is accepted at once.
    int64_t readyAt = nowMs() + (moderation == "skip" ? 0 : 2500);
    // The media id is read back out of the address just made. The dereference depends on
    // storeMedia having added the row for this owner, and on origin() using a host and port that
    // ownMediaId knows.
    db_->exec("INSERT INTO assets (id, owner, model, route_id, media_id, moderation, ready_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {assetId, acc.id, model, routeId, *ownMediaId(url, acc.id), moderation, readyAt});
    std::string status = moderation == "skip" ? "ready" : "pending";
    return ok({{"assetId", assetId}, {"status", status}, {"model", model},
               {"message", status == "ready" ? "素材已通过" : "素材审核中"}});
  }});
  add_route({"POST", "/api/ai/assets/get", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Account& acc = *c.caller.account;
    const Request& req = c.req;
    auto body = [&]() { return parseJsonObject(req.body); };
    auto b = body();
    if (!b) return invalidBody();
    // The owner is part of the query, so another account's asset answers 404 just as an unknown
    // one does.
    auto row = db_->one("SELECT ready_at, model FROM assets WHERE id = ? AND owner = ?", {str(*b, "assetId"), acc.id});
    if (!row) return jsonError(404, "asset_not_found", "素材不存在");
    // Worked out at each request from the stored time, so asking repeatedly changes nothing and
    // needs no background work.
    std::string status = asInt((*row)[0]) <= nowMs() ? "ready" : "pending";
    return ok({{"assetId", str(*b, "assetId")}, {"status", status}, {"model", asText((*row)[1])},
               {"message", status == "ready" ? "素材已通过" : "素材审核中"}});
  }});
  // Both answer an address of the caller's own media.
  auto own_media = [this](RouteCall& c) -> Reply {
    // One handler serves two paths: the ownership check is shared, and the path then decides
    // between an address and the file itself.
    const Request& req = c.req;
    Caller& caller = c.caller;
    const std::string& p = req.path;
    auto body = [&]() { return parseJsonObject(req.body); };
    auto b = body();
    if (!b) return invalidBody();
    auto id = ownMediaId(str(*b, "url"), caller.owner);
    if (!id) return jsonError(404, "media_not_found", "只能读取本账号在本服务生成或保存的素材");
    // Answers an address rebuilt from the checked id, so a query or fragment in the caller's
    // address is dropped.
    if (p == "/api/ai/media/preview-tokens") return ok({{"previewUrl", origin() + "/media/" + *id}});
    return serveMedia(req, *id);
  };
  add_route({"POST", "/api/ai/media/preview-tokens", kSmallBody, AuthRule::account, false, own_media});
  add_route({"POST", "/api/ai/media/download", kSmallBody, AuthRule::account, false, own_media});
  add_route({"POST", "/api/ai/voice-clone/upload", kVoiceSampleBody, AuthRule::account, true, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    const Account& acc = *c.caller.account;
    std::string model = req.query.count("model") ? trim(req.query.at("model")) : "";
    if (model.empty()) return badRequest("invalid_model", "未选择有效模型");
    auto name = file_name_of(req);
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    // The sample is judged by the end of its name, without regard to case: "Take.MP3" passes,
    // whatever type the header claims.
    std::string ln = lower(*name);
    auto endsWith = [&](const std::string& e) { return ln.size() >= e.size() && ln.compare(ln.size() - e.size(), e.size(), e) == 0; };
    if (!endsWith(".mp3") && !endsWith(".m4a") && !endsWith(".wav"))
      return badRequest("invalid_sample_type", "仅支持 MP3、M4A 或 WAV 样本");
    if (req.body.empty()) return badRequest("empty_file", "请先选择声音样本");
    // Exactly 20971520 bytes still pass; one more is refused with 413.
    if (req.body.size() > 20u * 1024 * 1024) return jsonError(413, "payload_too_large", "样本不能超过 20MB");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    std::string fileId = "file_" + randomHex(12);
    // Links the new file id to the stored media and its model. As with assets, the media id is
    // taken back from the address under the same owner.
    db_->exec("INSERT INTO voice_files (id, owner, model, media_id, created_at) VALUES (?, ?, ?, ?, ?)",
              {fileId, acc.id, model, *ownMediaId(url, acc.id), nowMs()});
    // The answer names the route that selectedRoute gives for this account and model, next to the
    // id of the sample.
    return ok({{"file_id", fileId},
               {"mivoRoute", {{"routeId", selectedRoute(model, "audioSpeech", acc.id)}, {"provider", "Mivo"},
                              {"providerModel", model}}}});
  }});
}

}  // namespace mivo::account
