// Media files of the service: stored, owned and served.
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
// Media files

std::string Service::newMediaFile(const std::string& ext, std::string* pathOut) {
  // The id doubles as the file name, extension included, so the media row, the file on disk and
  // the last part of the URL share one key. Nothing is created here; the caller writes the file.
  std::string id = randomHex(16) + ext;
  *pathOut = (fs::path(mediaDir_) / id).string();
  return id;
}

// Stores the file first and the row second: a write error seen here throws before the insert, so
// no row is left naming that file.
std::string Service::storeMedia(const std::string& owner, const std::string& mime, const std::string& bytes,
                                const std::string& name) {
  // A type outside this list gets no extension but is still stored. The type sent later comes from
  // the row, not from the file name.
  std::string ext = mime == "image/png" ? ".png" : mime == "image/jpeg" ? ".jpg" : mime == "image/webp" ? ".webp"
                    : mime == "video/mp4" ? ".mp4" : mime == "audio/mpeg" ? ".mp3" : mime == "audio/wav" ? ".wav" : "";
  std::string path;
  std::string id = newMediaFile(ext, &path);
  // The bytes go to a side name, so the final name does not appear while they are being written.
  // The inner block ends the stream's life, which flushes and closes it before the rename.
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write media");
  }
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
      // The id must be a plain file name, so a slash or a double dot ends the lookup before the
      // database is asked.
      if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return std::nullopt;
      if (db_->one("SELECT 1 FROM media WHERE id = ? AND owner = ?", {id, owner})) return id;
    }
  }
  return std::nullopt;
}

namespace {

bool isServableMediaType(const std::string& contentType) {
  static const std::set<std::string> types = {
      "image/png",  "image/jpeg", "image/webp", "image/gif",  "image/avif", "image/bmp",       "video/mp4",
      "video/webm", "video/quicktime", "audio/mpeg", "audio/wav", "audio/x-wav", "audio/wave", "audio/mp4",
      "audio/x-m4a", "audio/aac", "audio/ogg", "audio/webm", "audio/flac"};
  // Parameters are cut off first: "image/png; x=1" is looked up as "image/png". Without a
  // semicolon find returns npos and substr keeps the whole string.
  return types.count(lower(trim(contentType.substr(0, contentType.find(';'))))) > 0;
}

}  // namespace

Reply Service::serveMedia(const Request& req, const std::string& id) {
  auto row = db_->one("SELECT mime FROM media WHERE id = ?", {id});
  if (!row || id.find('/') != std::string::npos) return jsonError(404, "media_not_found", "素材不存在");
  std::ifstream in(fs::path(mediaDir_) / id, std::ios::binary);
  if (!in) return jsonError(404, "media_not_found", "素材不存在");
  // The whole file is read into memory before the reply is built.
  std::ostringstream ss;
  ss << in.rdbuf();
  Reply r;
  r.bytes = ss.str();
  r.contentType = asText((*row)[0]);
  r.headers["Cache-Control"] = "private, max-age=86400";
  // An <img> answer (no Origin) must not be reused for a CORS read; addCors varies the rest.
  if (!req.headers.count("origin")) r.headers["Vary"] = "Origin";
  // Never a page of this origin: media go out as media, anything else as a download.
  r.headers["X-Content-Type-Options"] = "nosniff";
  r.headers["Content-Security-Policy"] = "sandbox";
  // The stored type decides. HTML or SVG, for example, is not in the list and goes out as a plain
  // binary download.
  if (!isServableMediaType(r.contentType)) {
    r.contentType = "application/octet-stream";
    r.headers["Content-Disposition"] = "attachment";
  }
  return r;
}


}  // namespace mivo::account
