// Points: the balance and the transactions of an account.
#include "service.h"

#include "service_util.h"

namespace mivo::account {

void Service::add_point_routes() {
  add_route({"GET", "/api/stars/balance", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Account& acc = *c.caller.account;
    // The balance is the one held in the caller's account object; no query is made here.
    return ok({{"ok", true}, {"starBalance", acc.balance}});
  }});
  add_route({"GET", "/api/stars/transactions", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    const Account& acc = *c.caller.account;
    int64_t limit = 100;
    if (req.query.count("limit")) {
      try {
        // stoll throws both for text without a leading number and for a number too large for its
        // type; either gives a 400.
        limit = std::stoll(req.query.at("limit"));
      } catch (...) {
        return badRequest("invalid_limit", "limit 必须是 1 到 200 的整数");
      }
    }
    // Numbers out of range are not refused but moved to the nearest bound: 0 becomes 1 and 500
    // becomes 200.
    limit = std::clamp<int64_t>(limit, 1, 200);
    json items = json::array();
    // Newest first. The rowid settles the order of lines with the same creation time.
    for (auto& row : db_->query("SELECT id, type, stars, balance_after, op_id, created_at FROM transactions WHERE "
                                "account_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
                                {acc.id, limit})) {
      json item = {{"id", asText(row[0])},   {"type", asText(row[1])},
                   {"stars", asInt(row[2])}, {"balanceAfter", asInt(row[3])},
                   {"createdAt", isoTime(asInt(row[5]))}};
      // taskId is left out, not sent as null, when the line belongs to no operation.
      if (!std::holds_alternative<std::nullptr_t>(row[4])) item["taskId"] = asText(row[4]);
      items.push_back(item);
    }
    return ok({{"ok", true}, {"items", items}});
  }});
}

}  // namespace mivo::account
