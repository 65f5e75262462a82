// Operations (billable work): submit, finish, refund, and the billing of their answers.
#include "service.h"

#include <filesystem>

#include "crypto.h"
#include "media.h"
#include "service_util.h"

namespace fs = std::filesystem;

namespace mivo::account {

namespace {
// loadOp reads these columns by position, from id at 0 to stuck at 18. A column added or moved
// here needs the same change to the indexes there.
const char* kOpColumns =
    "id, owner, request_id, kind, model, request, status, progress, result, error_code, error_message, points, "
    "charge_id, balance_after, route_id, refunded, refund_reported, repeats, stuck";
}

// Returns a snapshot of the row. Changing the struct does not change the table, so code that
// updates one must update the other where both matter.
std::optional<Service::Op> Service::loadOp(const std::string& id) {
  auto row = db_->one(std::string("SELECT ") + kOpColumns + " FROM ops WHERE id = ?", {id});
  if (!row) return std::nullopt;
  const auto& r = *row;
  Op op;
  op.id = asText(r[0]);
  op.owner = asText(r[1]);
  op.requestId = asText(r[2]);
  op.kind = asText(r[3]);
  op.model = asText(r[4]);
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing.
  op.request = json::parse(asText(r[5]), nullptr, false);
  op.status = asText(r[6]);
  op.progress = static_cast<int>(asInt(r[7]));
  // NULL in the table becomes a JSON null, which marks an operation without a result.
  op.result = std::holds_alternative<std::nullptr_t>(r[8]) ? json() : json::parse(asText(r[8]), nullptr, false);
  op.errorCode = asText(r[9]);
  op.errorMessage = asText(r[10]);
  op.points = asInt(r[11]);
  op.chargeId = asText(r[12]);
  op.balanceAfter = asInt(r[13]);
  op.routeId = asText(r[14]);
  op.refunded = asInt(r[15]) != 0;
  op.refundReported = asInt(r[16]) != 0;
  op.repeats = asInt(r[17]);
  op.stuck = asInt(r[18]) != 0;
  return op;
}

std::optional<Service::Op> Service::loadOpByRequest(const std::string& owner, const std::string& requestId) {
  auto row = db_->one("SELECT id FROM ops WHERE owner = ? AND request_id = ?", {owner, requestId});
  if (!row) return std::nullopt;
  return loadOp(asText((*row)[0]));
}

// Records an operation and charges for it, then hands it to the workers. The repeat check, the
// disk check, the charge and the insert share one transaction, so a charge does not stand without
// its operation. The result is the operation, new or repeated, or the reply that refuses it.
std::variant<Service::Op, Reply> Service::submit(const Caller& caller, Submit s, const Request& req, bool* repeated) {
  *repeated = false;
  if (s.requestId.size() > 200) return badRequest("invalid_request_id", "请求 ID 过长");
  const json v = variants(caller.subject);
  // Test control: how the work of this submission behaves.
  json control = json::object();
  if (auto f = takeFault(caller.subject + "#task", req)) {
    if (f->action == "fail") control["fail"] = {{"code", f->code.empty() ? "generation_failed" : f->code},
                                               {"message", f->message.empty() ? "生成失败" : f->message}};
  }
  if (v.contains("taskDelayMs") && v["taskDelayMs"].is_number()) control["delayMs"] = v["taskDelayMs"];
  for (const char* limit : {"renderLimitMs", "spaceWaitMs"})
    if (v.contains(limit) && v[limit].is_number()) control[limit] = v[limit];
  // A video made (and reported) at another resolution than asked, as a relay may do.
  if (v.contains("videoResolution") && v["videoResolution"].is_string()) control["resolution"] = v["videoResolution"];
  // A stuck operation is stored and charged as usual but not enqueued, so it stays queued.
  bool stuck = v.value("stickTasks", false);
  // A chat is answered in its request: its messages (images inline) are not kept.
  if (s.kind == "chat") s.request = {{"model", s.model}, {"messages", s.request.value("messages", json::array()).size()}};
  // The control object is put into the request before it is dumped, so it is saved with the
  // operation and is there when the row is loaded again.
  s.request["_mivo"] = control;
  // Made before the transaction because the ledger line of the charge refers to this id before the
  // ops row is inserted.
  const std::string id = "task_" + randomHex(12);
  const int64_t now = nowMs();
  // The lambda gives an id for a new operation and for a repeat alike, with *repeated telling them
  // apart, or a Reply for a refusal.
  auto outcome = db_->transaction([&]() -> std::variant<std::string, Reply> {
    if (!s.requestId.empty()) {
      auto row = db_->one("SELECT id, kind, model FROM ops WHERE owner = ? AND request_id = ?", {caller.owner, s.requestId});
      if (row) {
        // The same id for another generation is not a repeat: it would answer the other task.
        if (asText((*row)[1]) != s.kind || asText((*row)[2]) != s.model)
          return jsonError(409, "request_id_conflict", "该请求 ID 已用于另一项生成任务，请重新提交");
        // A repeat leaves before the disk check and the charge, so resending a request does not
        // cost points again.
        db_->exec("UPDATE ops SET repeats = repeats + 1 WHERE id = ?", {(*row)[0]});
        *repeated = true;
        return asText((*row)[0]);
      }
    }
    // Work whose media could not fit beside the share of the disk kept free is refused, uncharged.
    if (const int64_t need = mediaBound(s.kind, s.request); need > 0 && diskRoom(mediaDir_).forMedia() < need) {
      // Shifting by 20 bits turns bytes into whole megabytes: 52428800 becomes 50.
      logLine("disk full: a " + s.kind + " needs about " + std::to_string(need >> 20) +
              " MB beside the share of the disk kept free; refused");
      return diskFull();
    }
    int64_t balanceAfter = 0;
    std::string chargeId;
    // Without a charge, chargeId stays empty. refund and decorate take that as the sign that there
    // is nothing to give back or to report.
    if (s.billed && caller.account) {
      auto row = db_->one("SELECT balance FROM accounts WHERE id = ?", {caller.account->id});
      int64_t balance = asInt((*row)[0]);
      // A balance equal to the price is enough: 60 points pay for a price of 60 and leave 0.
      if (balance < s.points) {
        Reply r = jsonError(402, "insufficient_star_balance", "星辰点不足");
        r.body["pointsBalance"] = balance;
        r.body["requiredPoints"] = s.points;
        return r;
      }
      // The account and the ledger change together. From a balance of 100, a price of 60 leaves 40
      // and writes a line of -60 with balance_after 40.
      balanceAfter = balance - s.points;
      chargeId = "charge_" + randomHex(10);
      db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {balanceAfter, caller.account->id});
      db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
                "(?, ?, 'consume', ?, ?, ?, ?)",
                {chargeId, caller.account->id, -s.points, balanceAfter, id, now});
    }
    db_->exec(std::string("INSERT INTO ops (id, owner, request_id, kind, model, request, status, points, charge_id, "
                          "balance_after, route_id, stuck, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'queued', "
                          "?, ?, ?, ?, ?, ?, ?)"),
              {id, caller.owner, s.requestId.empty() ? DbValue(nullptr) : DbValue(s.requestId), s.kind, s.model,
               s.request.dump(), s.billed ? s.points : 0, chargeId, balanceAfter, s.routeId,
               static_cast<int64_t>(stuck ? 1 : 0), now, now});
    return id;
  });
  if (auto r = std::get_if<Reply>(&outcome)) return *r;
  const std::string opId = std::get<std::string>(outcome);
  // Loaded again after the transaction, so the operation is handed to the workers only once its
  // row is written. For a repeat this gives the present state of the earlier operation, which is
  // not enqueued a second time.
  auto op = loadOp(opId);
  // Chats are answered in the request itself; everything else goes to the workers.
  if (op && !*repeated && !stuck && s.kind != "chat") enqueue(*op);
  return *op;
}

// True only for the call that ended the operation; false means that it was unknown or had ended
// before, and nothing changed.
bool Service::finishOp(const std::string& id, bool success, const json& result, const std::string& code,
                       const std::string& msg, const std::vector<MadeMedia>& made) {
  return endOp(id, success, result, code, [&](bool) { return msg; }, made);
}

bool Service::failOp(const std::string& id, const std::string& code, const std::string& cause) {
  // The text is built by a callback because its ending depends on whether points were given back,
  // which is known only after refund has run inside endOp.
  return endOp(id, false, json(), code, [&](bool refunded) { return cause + (refunded ? "，已停止并退还点数" : "，已停止"); },
               {});
}

// The common end of finishOp and failOp. The status is checked in the same transaction that
// changes it, so the first outcome stands and a later one is ignored.
bool Service::endOp(const std::string& id, bool success, const json& result, const std::string& code,
                    const std::function<std::string(bool refunded)>& message, const std::vector<MadeMedia>& made) {
  bool ended = false;
  db_->transaction([&] {
    auto op = loadOp(id);
    if (!op || isTerminal(op->status)) return;
    if (success) {
      // The files of the result are recorded with it: an interrupted run leaves none behind.
      for (const auto& m : made) {
        std::error_code ec;
        // The error_code form does not throw: if the size cannot be read, the row gets 0 and the
        // operation still ends.
        auto size = fs::file_size(fs::path(mediaDir_) / m.id, ec);
        db_->exec("INSERT INTO media (id, owner, mime, size, name, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                  {m.id, op->owner, m.mime, static_cast<int64_t>(ec ? 0 : size), m.name, nowMs()});
      }
      db_->exec("UPDATE ops SET status = 'succeeded', progress = 100, result = ?, updated_at = ? WHERE id = ?",
                {result.dump(), nowMs(), id});
    } else {
      // Must come before the update: it sets op->refunded, which the message below reads.
      refund(*op);
      db_->exec("UPDATE ops SET status = 'failed', error_code = ?, error_message = ?, updated_at = ? WHERE id = ?",
                {code, message(op->refunded), nowMs(), id});
    }
    ended = true;
  });
  // Waiters are woken after the transaction, so the end they look for is already recorded, and
  // only by the call that ended the operation.
  if (ended) wakeWaiters(id);
  return ended;
}

void Service::refund(Op& op) {
  // Inside finishOp's transaction; a refund happens at most once per operation.
  if (op.refunded || op.points <= 0 || op.chargeId.empty()) return;
  auto acc = db_->one("SELECT account_id FROM transactions WHERE id = ?", {op.chargeId});
  if (!acc) return;
  // The account comes from the ledger line of the charge, so the points return to the account that
  // paid.
  std::string accountId = asText((*acc)[0]);
  auto row = db_->one("SELECT balance FROM accounts WHERE id = ?", {accountId});
  // Added to the present balance, not to the one after the charge. If a charge of 60 left 40 and
  // 10 more were spent since, the refund makes 30 + 60 = 90.
  int64_t balance = asInt((*row)[0]) + op.points;
  db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {balance, accountId});
  db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
            "(?, ?, 'refund', ?, ?, ?, ?)",
            {"refund_" + randomHex(10), accountId, op.points, balance, op.id, nowMs()});
  db_->exec("UPDATE ops SET refunded = 1 WHERE id = ?", {op.id});
  // The caller's copy is kept in step with the row, since endOp words its message from it.
  op.refunded = true;
}

// Gives the figures as charged, without regard to a refund; decorate corrects them afterwards.
json Service::billingOf(const Op& op) {
  return {{"pointsConsumed", op.points},
          {"pointsBalance", op.balanceAfter},
          {"routeId", op.routeId},
          {"requestId", op.chargeId.empty() ? op.id : op.chargeId}};
}

// Adds billing to an answer. For a refunded operation it can also mark the refund as reported, in
// the row and in op, so calling it has a lasting effect.
void Service::decorate(json& body, Op& op) {
  if (op.chargeId.empty()) return;  // relays are never billed
  body["mivoBilling"] = billingOf(op);
  body["cost"] = static_cast<double>(op.points) / 100.0;
  if (!op.refunded) return;
  // A refunded task consumed nothing: its record reads as the ledger does.
  auto row = db_->one("SELECT balance_after FROM transactions WHERE op_id = ? AND type = 'refund'", {op.id});
  // The balance after the refund is taken from its ledger line, with the balance after the charge
  // as the fallback.
  const int64_t balanceAfter = row ? asInt((*row)[0]) : op.balanceAfter;
  body["mivoBilling"]["pointsConsumed"] = 0;
  body["mivoBilling"]["pointsBalance"] = balanceAfter;
  body["cost"] = 0.0;
  if (!op.refundReported) {
    // Claimed in one statement: of two answers at once (two polls) only one reports it.
    if (db_->exec("UPDATE ops SET refund_reported = 1 WHERE id = ? AND refund_reported = 0", {op.id}) == 1)
      body["mivoRefund"] = {{"points", op.points}, {"balanceAfter", balanceAfter}};
    // Set even if another answer made the claim, because the refund has been reported either way.
    op.refundReported = true;
  }
}

Reply Service::opFailure(Op& op) {
  Reply r = jsonError(502, op.errorCode.empty() ? "generation_failed" : op.errorCode,
                      op.errorMessage.empty() ? "生成失败" : op.errorMessage);
  decorate(r.body, op);
  // decorate adds a cost to billed operations, which a failure answer does not carry. Erasing an
  // absent key does nothing.
  r.body.erase("cost");
  // The check matters for unbilled operations: operator[] alone would create an empty mivoBilling
  // in their answers.
  if (r.body.contains("mivoBilling")) r.body["mivoBilling"]["pointsConsumed"] = 0;
  return r;
}

}  // namespace mivo::account
