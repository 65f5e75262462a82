// Billed requests by their X-Mivo-Request-Id before they become operations. A request is
// noted on arrival, before anything may make it wait, so a lookup finds it "processing";
// an id that a lookup answered unknown is kept, and the request arriving with it later is
// refused without a charge, so the client's "never reached the service" stays true.
#include "service.h"

#include "crypto.h"
#include "service_util.h"

namespace mivo::account {

namespace {
// How long notes are kept: an id answered unknown refuses its request at least this long, far
// past any client's wait (the app gives a request up within minutes and never sends it again).
// Notes that refuse a request go only by age.
constexpr int64_t kNoteKeepMs = 90LL * 24 * 60 * 60 * 1000;
// Ids an owner may give up by lookups in any 24 hours. Each is kept for the whole window, so
// a lookup past the quota is answered "try later" and gives nothing up: its request, should it
// arrive, runs as usual and is found by the next lookup.
constexpr int64_t kGiveUpsPerDay = 1000;
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
// Notes of requests refused for their input, kept per owner (they refuse nothing); past it the
// oldest go first, as they are written: an owner holds at most the cap and one batch more.
constexpr int64_t kRefusalsPerOwner = 10000;
constexpr int64_t kRefusalsBatch = 1000;
constexpr int64_t kPruneEveryMs = 60LL * 60 * 1000;
// The longest request id taken (a longer one is refused with 400 and never noted).
constexpr size_t kMaxRequestId = 200;

// Refusals for a request's input only tell a lookup why; they may go before their age.
const char* kRefusal = "state = 'refused' AND error_code <> 'request_abandoned'";

const char* kCutOffMessage = "这个请求在服务重启时中断，服务没有执行也没有扣点，请重新生成。";
const char* kLateMessage = "这个请求到达太晚，客户端已确认它没有送达，服务没有执行也没有扣点，请重新生成。";

// A given-up id is kept as 64 bits of its hash: a few dozen bytes a note whatever the id's length.
int64_t idTag(const std::string& requestId) {
  return static_cast<int64_t>(std::stoull(sha256Hex(requestId).substr(0, 16), nullptr, 16));
}
}  // namespace

void Service::createArrivalTable() {
  db_->exec(R"(CREATE TABLE IF NOT EXISTS arrivals (
    owner TEXT NOT NULL, request_id TEXT NOT NULL, state TEXT NOT NULL, error_code TEXT, error_message TEXT,
    created_at INTEGER NOT NULL, PRIMARY KEY (owner, request_id)))");
  db_->exec("CREATE INDEX IF NOT EXISTS arrivals_age ON arrivals(created_at)");
  // Ids given up by lookups. Earlier runs kept them in `arrivals` as "unknown"; those still count.
  db_->exec(R"(CREATE TABLE IF NOT EXISTS given_up (
    owner TEXT NOT NULL, tag INTEGER NOT NULL, created_at INTEGER NOT NULL, arrived INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (owner, tag)) WITHOUT ROWID)");
  db_->exec("CREATE INDEX IF NOT EXISTS given_up_age ON given_up(owner, created_at)");
  // A given-up id whose request arrived after all is marked in place: it keeps its place in the
  // day's quota. Earlier runs made the table without the mark; where it cannot be added (a full
  // disk) such an arrival gets a note of its own.
  std::string why;
  givenUpMarks_ = db_->ensureColumn("given_up", "arrived", "INTEGER NOT NULL DEFAULT 0", &why);
  if (!givenUpMarks_) logLine("late arrivals of given-up ids are noted one by one until the next start: " + why);
  arrivalsPrunedAt_ = nowMs();
  // A request noted by an earlier run that never became an operation was cut off with that
  // run: it was neither run nor charged, and arriving again it is refused.
  try {
    const int n = db_->exec("UPDATE arrivals SET state = 'refused', error_code = 'request_abandoned', error_message = ? "
                            "WHERE state = 'received' AND NOT EXISTS (SELECT 1 FROM ops WHERE ops.owner = "
                            "arrivals.owner AND ops.request_id = arrivals.request_id)",
                            {kCutOffMessage});
    if (n) logLine("settled " + std::to_string(n) + " requests cut off by the last stop as never run");
  } catch (const DiskFull&) {
    // Read-only: the notes of earlier runs read as settled until they can be written.
    cutOffBefore_ = nowMs();
  }
}

std::optional<Service::ArrivalNote> Service::noteOf(const std::string& owner, const std::string& requestId) {
  auto row = db_->one("SELECT state, error_code, error_message, created_at FROM arrivals WHERE owner = ? AND request_id = ?",
                      {owner, requestId});
  if (!row) {
    auto given = db_->one(givenUpMarks_ ? "SELECT arrived FROM given_up WHERE owner = ? AND tag = ?"
                                        : "SELECT 0 FROM given_up WHERE owner = ? AND tag = ?",
                          {owner, idTag(requestId)});
    if (!given) return std::nullopt;
    if (asInt((*given)[0])) return ArrivalNote{"refused", "request_abandoned", kLateMessage, true};
    return ArrivalNote{"unknown", "", "", true};
  }
  ArrivalNote note{asText((*row)[0]), asText((*row)[1]), asText((*row)[2]), false};
  if (note.state == "received" && asInt((*row)[3]) < cutOffBefore_ && !loadOpByRequest(owner, requestId))
    note = {"refused", "request_abandoned", kCutOffMessage};
  return note;
}

void Service::pruneArrivals(bool force) {
  const int64_t now = nowMs();
  int64_t last = arrivalsPrunedAt_;
  if (!force && (now - last < kPruneEveryMs || !arrivalsPrunedAt_.compare_exchange_strong(last, now))) return;
  arrivalsPrunedAt_ = now;
  try {
    db_->transaction([&] {
      db_->exec("DELETE FROM arrivals WHERE created_at < ?", {now - kNoteKeepMs});
      db_->exec("DELETE FROM given_up WHERE created_at < ?", {now - kNoteKeepMs});
      // A note whose operation exists tells nothing more: lookups and repeats go by the operation.
      db_->exec("DELETE FROM arrivals WHERE state = 'received' AND EXISTS (SELECT 1 FROM ops WHERE ops.owner = "
                "arrivals.owner AND ops.request_id = arrivals.request_id)");
      for (auto& row : db_->query(std::string("SELECT owner FROM arrivals WHERE ") + kRefusal +
                                      " GROUP BY owner HAVING COUNT(*) > ?",
                                  {kRefusalsPerOwner}))
        capRefusals(asText(row[0]));
    });
    std::lock_guard<std::mutex> lock(refusalsMutex_);
    refusalsSinceCap_.clear();
  } catch (const DiskFull& e) {
    logLine(std::string("disk full: request notes kept until the next pass: ") + e.what());
  }
}

void Service::capRefusals(const std::string& owner) {
  db_->exec(std::string("DELETE FROM arrivals WHERE owner = ? AND ") + kRefusal +
                " AND rowid NOT IN (SELECT rowid FROM arrivals WHERE owner = ? AND " + kRefusal +
                " ORDER BY created_at DESC, rowid DESC LIMIT ?)",
            {owner, owner, kRefusalsPerOwner});
}

std::optional<Reply> Service::noteArrival(const Caller& caller, const Request& req) {
  const std::string rid = trim(req.header("x-mivo-request-id"));
  if (!caller.account || rid.empty() || rid.size() > kMaxRequestId) return std::nullopt;
  const std::string& owner = caller.account->id;
  pruneArrivals(false);
  return db_->transaction([&]() -> std::optional<Reply> {
    auto note = noteOf(owner, rid);
    const bool givenUp = note && (note->state == "unknown" || (note->state == "refused" && note->code == "request_abandoned"));
    if (!givenUp) {
      if (!note)
        db_->exec("INSERT INTO arrivals (owner, request_id, state, created_at) VALUES (?, ?, 'received', ?)",
                  {owner, rid, nowMs()});
      // A request refused before (bad input, too few points) may come again.
      else if (note->state == "refused")
        db_->exec("UPDATE arrivals SET state = 'received', error_code = NULL, error_message = NULL WHERE owner = ? AND "
                  "request_id = ?",
                  {owner, rid});
      return std::nullopt;
    }
    // Its place in the day's quota of given-up ids stays taken.
    if (note->given && givenUpMarks_)
      db_->exec("UPDATE given_up SET arrived = 1 WHERE owner = ? AND tag = ?", {owner, idTag(rid)});
    else
      db_->exec("INSERT INTO arrivals (owner, request_id, state, error_code, error_message, created_at) VALUES (?, ?, "
                "'refused', 'request_abandoned', ?, ?) ON CONFLICT (owner, request_id) DO UPDATE SET state = 'refused', "
                "error_code = 'request_abandoned', error_message = excluded.error_message",
                {owner, rid, kLateMessage, nowMs()});
    logLine("refused a request that arrived after its id was answered unknown");
    return jsonError(409, "request_abandoned", kLateMessage);
  });
}

void Service::settleArrival(const Caller& caller, const Request& req, const Reply& reply) {
  const std::string rid = trim(req.header("x-mivo-request-id"));
  if (!caller.account || rid.empty() || rid.size() > kMaxRequestId || reply.status < 400) return;
  const std::string& owner = caller.account->id;
  // Once an operation exists, lookups answer it; the note only speaks for a refused request.
  if (loadOpByRequest(owner, rid)) return;
  const json error = reply.body.is_object() ? reply.body.value("error", json::object()) : json::object();
  const std::string code = str(error, "code").empty() ? "request_failed" : str(error, "code");
  const std::string message = str(error, "message").empty() ? "请求没有被执行，也没有扣点，请重新生成。" : str(error, "message");
  if (!db_->exec("UPDATE arrivals SET state = 'refused', error_code = ?, error_message = ? WHERE owner = ? AND "
                 "request_id = ? AND state = 'received'",
                 {code, message, owner, rid}))
    return;
  // The owner's refusals are cut back to the cap at its first in this run and after each batch.
  bool cap = false;
  {
    std::lock_guard<std::mutex> lock(refusalsMutex_);
    auto [it, first] = refusalsSinceCap_.try_emplace(owner, 0);
    cap = first || ++it->second >= kRefusalsBatch;
    if (cap) it->second = 0;
  }
  try {
    if (cap) capRefusals(owner);
  } catch (const DiskFull& e) {
    logLine(std::string("disk full: refusal notes kept until the next pass: ") + e.what());
  }
}

Service::Lookup Service::lookupRequest(const std::string& owner, const std::string& requestId) {
  if (auto op = loadOpByRequest(owner, requestId)) return *op;
  // An id no request can carry is never noted.
  if (requestId.empty() || requestId.size() > kMaxRequestId) return std::monostate{};
  pruneArrivals(false);
  // Given up only while the day's quota lasts, so that the notes stay bounded as they are written.
  auto overQuota = [&]() -> std::optional<Reply> {
    const int64_t now = nowMs();
    auto day = db_->one("SELECT COUNT(*), MIN(created_at) FROM given_up WHERE owner = ? AND created_at > ?",
                        {owner, now - kDayMs});
    if (asInt((*day)[0]) < kGiveUpsPerDay) return std::nullopt;
    return retryLater("too_many_lookups", "查询过于频繁，请稍后再试", asInt((*day)[1]) + kDayMs - now);
  };
  // Past the quota a lookup of an id not seen is answered without taking the write lock.
  if (!noteOf(owner, requestId))
    if (auto refused = overQuota()) return *refused;
  return db_->transaction([&]() -> Lookup {
    // Whichever comes first decides: the request's arrival, or this lookup giving its id up.
    auto note = noteOf(owner, requestId);
    if (!note) {
      if (auto refused = overQuota()) return *refused;
      db_->exec("INSERT INTO given_up (owner, tag, created_at) VALUES (?, ?, ?)", {owner, idTag(requestId), nowMs()});
      return std::monostate{};
    }
    if (note->state == "unknown") return std::monostate{};
    // Its operation may have been recorded in the meantime.
    if (auto op = loadOpByRequest(owner, requestId)) return *op;
    if (note->state == "received") return json{{"operationId", requestId}, {"status", "processing"}};
    return json{{"operationId", requestId}, {"status", "failed"}, {"errorCode", note->code}, {"message", note->message}};
  });
}

std::optional<std::string> Service::arrivalState(const std::string& requestId) {
  if (auto note = db_->one("SELECT state FROM arrivals WHERE request_id = ?", {requestId})) return asText((*note)[0]);
  if (db_->one("SELECT 1 FROM given_up WHERE tag = ?", {idTag(requestId)})) return std::string("unknown");
  return std::nullopt;
}

std::pair<int64_t, int64_t> Service::ageArrivals(const std::string& owner, const std::string& requestId, int64_t byMs,
                                                 bool prune) {
  int64_t aged = 0;
  if (requestId.empty()) {
    aged += db_->exec("UPDATE arrivals SET created_at = created_at - ? WHERE owner = ?", {byMs, owner});
    aged += db_->exec("UPDATE given_up SET created_at = created_at - ? WHERE owner = ?", {byMs, owner});
  } else {
    aged += db_->exec("UPDATE arrivals SET created_at = created_at - ? WHERE owner = ? AND request_id = ?",
                      {byMs, owner, requestId});
    aged += db_->exec("UPDATE given_up SET created_at = created_at - ? WHERE owner = ? AND tag = ?",
                      {byMs, owner, idTag(requestId)});
  }
  if (prune) pruneArrivals(true);
  auto kept = db_->one("SELECT (SELECT COUNT(*) FROM arrivals WHERE owner = ?) + (SELECT COUNT(*) FROM given_up WHERE owner = ?)",
                       {owner, owner});
  return {aged, asInt((*kept)[0])};
}

}  // namespace mivo::account
