// The service without its HTTP layer: requests go straight to Service::handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "crypto.h"
#include "db.h"
#include "service.h"

using namespace mivo::account;
namespace fs = std::filesystem;

namespace {

// Gives each test a service of its own over a fresh directory, so balances and row counts start
// from a known state. Tests send requests through call or authed, and look behind the answers by
// opening the same SQLite file on a second connection.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mivo-account-test-" + randomHex(6));
    Config c;
    c.dataDir = dir_.string();
    // Opens the /__control routes, through which the tests plant faults, hold tasks, read counters
    // and fetch reset codes.
    c.testControl = true;
    c.workers = 2;
    service_ = std::make_unique<Service>(c);
    service_->startWorkers();
  }
  void TearDown() override {
    // The service is destroyed before its directory is deleted, so that it is not still working on
    // files that are being removed.
    service_.reset();
    fs::remove_all(dir_);
  }

  // Builds the request that the HTTP layer would otherwise deliver. It splits the path at the
  // first '?' and takes the rest as a single name=value pair: "/a?x=1" gives path "/a" and x =
  // "1". A second pair after '&' would end up inside the first value, and nothing is
  // percent-decoded.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             std::map<std::string, std::string> headers = {}) {
    Request r;
    r.method = method;
    auto q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) {
      std::string query = path.substr(q + 1);
      auto eq = query.find('=');
      r.query[query.substr(0, eq)] = query.substr(eq + 1);
    }
    r.body = body;
    r.headers = std::move(headers);
    // emplace leaves a content type given by the caller in place. Without one, any body goes out
    // as JSON, also the raw "bytes" of the upload cases.
    if (!body.empty()) r.headers.emplace("content-type", "application/json");
    return service_->handle(r);
  }
  // A null body becomes an empty string, so a GET carries neither a body nor a content type. The
  // token replaces any authorization header passed in.
  Reply authed(const std::string& method, const std::string& path, const std::string& token, const json& body,
               std::map<std::string, std::string> headers = {}) {
    headers["authorization"] = "Bearer " + token;
    return call(method, path, body.is_null() ? "" : body.dump(), headers);
  }
  // The status check is not fatal: a refused registration marks the test failed, but the test goes
  // on, with an empty token if the answer held none.
  std::string registerAccount(const std::string& account, const std::string& password = "secret-1") {
    auto r = call("POST", "/api/auth/register", json{{"account", account}, {"password", password}}.dump());
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body.value("token", "");
  }
  // Uses a connection of its own, so it sees what the service has committed and not what it may
  // hold in memory. The table name is joined into the text because SQL parameters cannot stand for
  // names.
  int64_t count(const std::string& table) {
    Db db((dir_ / "account.sqlite3").string());
    return asInt((*db.one("SELECT COUNT(*) FROM " + table))[0]);
  }

  fs::path dir_;
  std::unique_ptr<Service> service_;
};

// One account is registered, so the first row of each table is the one this test made. The token
// is compared with its SHA-256, while the password row is only searched for the plain text,
// because its hash is salted and cannot be predicted.
TEST_F(ServiceTest, TokensAreStoredOnlyAsHashesAndAnswersCarryNoSecrets) {
  std::string token = registerAccount("13800138000");
  Db db((dir_ / "account.sqlite3").string());
  auto row = db.one("SELECT hash FROM tokens");
  EXPECT_EQ(asText((*row)[0]), sha256Hex(token));
  auto pw = db.one("SELECT password FROM accounts");
  EXPECT_EQ(asText((*pw)[0]).find("secret-1"), std::string::npos);
  auto me = authed("GET", "/api/auth/me", token, nullptr);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body.dump().find(token), std::string::npos);
  EXPECT_EQ(me.body["user"]["phone"], "13800138000");
}

TEST_F(ServiceTest, BadInputGetsAJsonErrorAndWritesNothing) {
  std::string token = registerAccount("bad@input.cn");
  // Counted after the registration, which writes rows itself; any difference later comes from the
  // refused requests.
  const int64_t ops = count("ops"), tx = count("transactions"), accounts = count("accounts"), media = count("media");
  struct Case {
    std::string method, path, body;
    std::map<std::string, std::string> headers;
    int status;
    std::string code;
  } cases[] = {
      {"POST", "/api/auth/register", "{oops", {}, 400, "invalid_request_body"},
      {"POST", "/api/auth/register", "[1,2]", {}, 400, "invalid_request_body"},
      {"POST", "/api/auth/register", R"({"account":5,"password":"123456"})", {}, 400, "invalid_request_body"},
      {"POST", "/api/auth/register", R"({"account":"x","password":"123456"})", {}, 400, "account_must_be_phone_or_email"},
      {"POST", "/api/ai/chat/completions", R"({"model":"gpt-5.4","messages":"hi"})", {}, 400, "invalid_messages"},
      {"POST", "/api/ai/chat/completions", R"({"model":7,"messages":[]})", {}, 400, "invalid_model"},
      {"POST", "/api/ai/images/generations", R"({"model":"gpt-image-2","prompt":"x","size":"1024X"})", {}, 400, "invalid_size"},
      {"POST", "/api/ai/images/generations", R"({"model":"gpt-image-2","prompt":"  "})", {}, 400, "empty_prompt"},
      {"POST", "/api/ai/images/edits", R"({"model":"gpt-image-2","prompt":"x","image_urls":["https://elsewhere.example/a.png"]})", {}, 400, "reference_not_found"},
      {"POST", "/api/ai/voice-clone", R"({"model":"speech-2.6-hd","file_id":"f","voice_id":"1bad"})", {}, 400, "invalid_voice_id"},
      {"POST", "/api/ai/suno/submit/music", R"({"model":"suno_music","action":"cover","source_task_id":"task_x"})", {}, 400, "source_task_not_found"},
      {"POST", "/api/ai/media/references", "bytes", {{"x-mivo-file-name", "%E4%B8"}}, 400, "invalid_file_name"},
      {"POST", "/api/ai/media/references", "bytes", {{"x-mivo-file-name", "a%00b"}}, 400, "invalid_file_name"},
      {"POST", "/api/ai/media/references", "bytes", {{"x-mivo-media-kind", "document"}}, 400, "invalid_media_kind"},
      {"POST", "/api/ai/voice-clone/upload?model=speech-2.6-hd", "bytes", {{"x-mivo-file-name", "a.ogg"}}, 400, "invalid_sample_type"},
      {"GET", "/api/ai/model-routes/seedance-2.0?endpointKind=nope", "", {}, 400, "invalid_endpoint_kind"},
      {"GET", "/api/ai/videos/task_unknown", "", {}, 404, "task_not_found"},
      {"GET", "/api/ai/requests/unknown-op", "", {}, 404, "operation_not_found"},
      {"PUT", "/api/beta/workspace", R"({"projects":"x"})", {}, 400, "invalid_workspace"},
      // Nesting deep enough to overflow the stack when the body is copied.
      {"POST", "/api/ai/images/generations",
       R"({"model":"gpt-image-2","prompt":"x","d":)" + std::string(300000, '[') + std::string(300000, ']') + "}", {},
       400, "invalid_request_body"},
      {"POST", "/api/auth/login", R"({"account":"a@b.cn","password":)" + std::string(300000, '{') + "}", {}, 400,
       "invalid_request_body"},
  };
  // Each case is copied, since the authorization header is added to it. The registration and login
  // cases carry the token too.
  for (auto c : cases) {
    c.headers["authorization"] = "Bearer " + token;
    auto r = call(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    // Fatal, because the lines below index into "error", and indexing a missing key of a mutable
    // JSON object would insert a null.
    ASSERT_TRUE(r.body.contains("error")) << c.path;
    EXPECT_EQ(r.body["error"]["code"], c.code) << c.path << " " << c.body;
    EXPECT_TRUE(r.body["error"]["message"].is_string());
  }
  // Compared before the valid chat at the end, which is free to write rows of its own.
  EXPECT_EQ(count("ops"), ops);
  EXPECT_EQ(count("transactions"), tx);
  EXPECT_EQ(count("accounts"), accounts);
  EXPECT_EQ(count("media"), media);
  EXPECT_EQ(authed("GET", "/api/stars/balance", token, nullptr).body["starBalance"], 1000);
  // A user message without content is still a chat.
  auto chat = authed("POST", "/api/ai/chat/completions", token,
                     json::parse(R"({"model":"gpt-5.4","messages":[{"role":"user"},{"role":"user","content":"在吗"}]})"));
  EXPECT_EQ(chat.status, 200) << chat.body.dump();
}

// The second call repeats the first exactly, id included, and must get the same data and billing
// record back. One picture costs 6 points, so the balance is 994; a second charge would leave 988.
TEST_F(ServiceTest, OneRequestIdTwiceIsOneTaskAndOneCharge) {
  std::string token = registerAccount("twice@mivo.cn");
  json body = {{"model", "gpt-image-2"}, {"prompt", "山水"}, {"n", 1}, {"size", "64x64"}};
  std::map<std::string, std::string> h = {{"x-mivo-request-id", "mivo-media-1"}};
  auto a = authed("POST", "/api/ai/images/generations", token, body, h);
  auto b = authed("POST", "/api/ai/images/generations", token, body, h);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["data"], b.body["data"]);
  EXPECT_EQ(a.body["mivoBilling"]["requestId"], b.body["mivoBilling"]["requestId"]);
  EXPECT_EQ(count("ops"), 1);
  // Read before the other account uses the same id, since this query names only the id and no
  // account.
  auto c = call("GET", "/__control/counters?requestId=mivo-media-1");
  EXPECT_EQ(c.body["submissions"], 1);
  EXPECT_EQ(c.body["repeats"], 1);
  EXPECT_EQ(c.body["charges"], 1);
  EXPECT_EQ(authed("GET", "/api/stars/balance", token, nullptr).body["starBalance"], 1000 - 6);
  // Another account may use the same id for its own request.
  std::string other = registerAccount("other@mivo.cn");
  EXPECT_EQ(authed("POST", "/api/ai/images/generations", other, body, h).status, 200);
  // Two rows for one id: request ids are kept apart by account.
  EXPECT_EQ(count("ops"), 2);
}

// A song costs 20 points, so the balance goes from 1000 to 980 and back to 1000. The balance alone
// could not show a double charge matched by a double refund, which is why the counters are checked
// as well.
TEST_F(ServiceTest, AFailedTaskIsRefundedOnceAndReportedOnce) {
  std::string token = registerAccount("refund@mivo.cn");
  // Planted before the submission, because a worker may take the task as soon as it is stored.
  call("POST", "/__control/faults", json{{"token", token}, {"action", "fail"}, {"code", "upstream_down"}}.dump());
  auto sub = authed("POST", "/api/ai/suno/submit/music", token, {{"model", "suno_music"}, {"prompt", "雨"}},
                    {{"x-mivo-request-id", "op-refund"}});
  ASSERT_EQ(sub.status, 200) << sub.body.dump();
  // The task must have ended before the first poll, or that poll could still find it unfinished
  // and report neither the failure nor the refund.
  ASSERT_TRUE(service_->waitIdle(20000));
  auto first = authed("GET", "/api/ai/suno/fetch/" + sub.body["task_id"].get<std::string>(), token, nullptr);
  EXPECT_EQ(first.body["status"], "failed");
  // The refund is reported once: in the submit answer when the task failed before it was sent, else in the poll.
  const json& reported = sub.body.contains("mivoRefund") ? sub.body : first.body;
  // Whichever answer carried the refund, the other must not.
  EXPECT_FALSE(sub.body.contains("mivoRefund") && first.body.contains("mivoRefund"));
  EXPECT_EQ(reported["mivoRefund"]["points"], 20);
  EXPECT_EQ(reported["mivoRefund"]["balanceAfter"], 1000);
  auto second = authed("GET", "/api/ai/suno/fetch/" + sub.body["task_id"].get<std::string>(), token, nullptr);
  EXPECT_FALSE(second.body.contains("mivoRefund"));
  // A repeat of the failed request neither charges nor refunds again.
  authed("POST", "/api/ai/suno/submit/music", token, {{"model", "suno_music"}, {"prompt", "雨"}},
         {{"x-mivo-request-id", "op-refund"}});
  // Read after the repeated submission: a repeat handled as a new task would show two charges
  // here.
  auto c = call("GET", "/__control/counters?requestId=op-refund");
  EXPECT_EQ(c.body["charges"], 1);
  EXPECT_EQ(c.body["refunds"], 1);
  EXPECT_EQ(authed("GET", "/api/stars/balance", token, nullptr).body["starBalance"], 1000);
  auto rec = authed("GET", "/api/ai/requests/op-refund", token, nullptr);
  EXPECT_EQ(rec.body["status"], "failed");
  EXPECT_EQ(rec.body["errorCode"], "upstream_down");
}

// Twelve requests race for one refund notice, over the two routes that may carry it. The task is
// held back until the submission has been answered, so the failure cannot be reported in that
// answer and is left for the polls.
TEST_F(ServiceTest, PollsAtOnceReportARefundOnce) {
  std::string token = registerAccount("polls@mivo.cn");
  // Both settings have to be in place before the submission: the first keeps the task from
  // finishing, the second decides how it ends once released.
  call("POST", "/__control/variants", json{{"token", token}, {"stickTasks", true}}.dump());
  call("POST", "/__control/faults", json{{"token", token}, {"action", "fail"}}.dump());
  auto sub = authed("POST", "/api/ai/videos/generations", token,
                    {{"model", "seedance"}, {"prompt", "雪"}, {"size", "64x64"}, {"duration", 1}},
                    {{"x-mivo-request-id", "op-polls"}});
  ASSERT_EQ(sub.status, 200) << sub.body.dump();
  call("POST", "/__control/release", json{{"token", token}}.dump());
  ASSERT_TRUE(service_->waitIdle(20000));
  // Every answer about the failed task may carry the refund; exactly one does.
  const std::string id = sub.body["task_id"];
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back("/api/ai/videos/" + id);
    paths.push_back("/api/ai/requests/op-polls");
  }
  // Sized in full before any thread starts. Each thread writes only its own element, so no lock is
  // needed, and the vector never moves its elements meanwhile.
  std::vector<Reply> answers(paths.size());
  std::vector<std::thread> threads;
  // The index is captured by value, as the loop changes it while earlier threads may still be
  // reading theirs.
  for (size_t i = 0; i < paths.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = authed("GET", paths[i], token, nullptr); });
  // The answers may be read only after every join.
  for (auto& t : threads) t.join();
  int reports = 0;
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    if (a.body.contains("mivoRefund")) ++reports;
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(authed("GET", "/api/stars/balance", token, nullptr).body["starBalance"], 1000);
}

// An id stays tied to the first generation sent with it. The same body again is a repeat and
// answers 200; another model on the same route, or another route, answers 409.
TEST_F(ServiceTest, ARequestIdNamesOneGenerationOnly) {
  std::string token = registerAccount("reuse@mivo.cn");
  std::map<std::string, std::string> h = {{"x-mivo-request-id", "op-reuse"}};
  json image = {{"model", "gpt-image-2"}, {"prompt", "桥"}, {"size", "64x64"}};
  ASSERT_EQ(authed("POST", "/api/ai/images/generations", token, image, h).status, 200);
  struct Case {
    std::string path;
    json body;
    int status;
  } cases[] = {
      {"/api/ai/images/generations", image, 200},  // a repeat
      {"/api/ai/images/generations", {{"model", "seedream-v5-pro"}, {"prompt", "桥"}, {"size", "64x64"}}, 409},
      {"/api/ai/videos/generations", {{"model", "seedance"}, {"prompt", "桥"}, {"duration", 1}}, 409},
      {"/api/ai/audio/speech", {{"model", "speech-2.6-hd"}, {"input", "桥"}}, 409},
  };
  for (const auto& c : cases) {
    auto r = authed("POST", c.path, token, c.body, h);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body.dump();
    if (c.status == 409) {
      EXPECT_EQ(r.body["error"]["code"], "request_id_conflict");
    }
  }
  // Five submissions under one id leave one row and one charge of 6, so the conflicts were refused
  // before anything was stored or paid.
  EXPECT_EQ(count("ops"), 1);
  EXPECT_EQ(authed("GET", "/api/stars/balance", token, nullptr).body["starBalance"], 1000 - 6);
  // The record still describes the first request and was not overwritten by a refused one.
  EXPECT_EQ(authed("GET", "/api/ai/requests/op-reuse", token, nullptr).body["data"]["model"], "gpt-image-2");
}

// Takes three codes in turn through expiry, lockout and success. Each call of ask replaces the
// code before it, so a locked or expired code does not keep the account from getting a new one.
TEST_F(ServiceTest, ResetCodeExpiresLocksAndRevokesTokens) {
  const std::string account = "reset@mivo.cn";
  std::string token = registerAccount(account);
  // Requests a code, then reads it through the control route, which stands in for the message a
  // user would receive.
  auto ask = [&] {
    EXPECT_EQ(call("POST", "/api/auth/password/reset/request", json{{"account", account}}.dump()).status, 200);
    return call("GET", "/__control/reset-code?account=" + account).body.value("code", "");
  };
  auto complete = [&](const std::string& code, const std::string& pw = "new-pass-1") {
    return call("POST", "/api/auth/password/reset/complete",
                json{{"account", account}, {"code", code}, {"newPassword", pw}}.dump());
  };
  // Expiry.
  std::string code = ask();
  ASSERT_EQ(code.size(), 8u);
  {
    Db db((dir_ / "account.sqlite3").string());
    // Moves the expiry far into the past, so the test need not wait for it. The service has to
    // read the row again for this to take effect.
    db.exec("UPDATE reset_codes SET expires_at = 1");
  }
  EXPECT_EQ(complete(code).body["error"]["code"], "invalid_or_expired_reset_code");
  // Five wrong tries lock the code, even for the right one.
  code = ask();
  // The code is random and could be all zeros, so the wrong guess is chosen to differ from it in
  // every case.
  std::string wrong = code == "00000000" ? "11111111" : "00000000";
  // Tries one to four get the ordinary refusal; the fifth already answers that the code is locked.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(complete(wrong).body["error"]["code"], "invalid_or_expired_reset_code");
  EXPECT_EQ(complete(wrong).body["error"]["code"], "reset_code_locked");
  EXPECT_EQ(complete(code).body["error"]["code"], "reset_code_locked");
  // Failed resets leave existing sessions alone; only the completed one below ends them.
  EXPECT_EQ(authed("GET", "/api/auth/me", token, nullptr).status, 200);
  // A fresh code works once and revokes every token.
  code = ask();
  EXPECT_EQ(complete(code).status, 200);
  EXPECT_EQ(authed("GET", "/api/auth/me", token, nullptr).status, 401);
  // A used code is refused as invalid, not as locked.
  EXPECT_EQ(complete(code).body["error"]["code"], "invalid_or_expired_reset_code");
  EXPECT_EQ(call("POST", "/api/auth/login", json{{"account", account}, {"password", "new-pass-1"}}.dump()).status, 200);
}

// The two refused changes must leave both password and token as they were: the third call still
// signs in with that token and gives the old password as the current one. Only the successful
// change revokes the token, including the one that asked for it.
TEST_F(ServiceTest, PasswordChangeRevokesTokens) {
  std::string token = registerAccount("change@mivo.cn");
  auto same = authed("POST", "/api/auth/password/change", token, {{"currentPassword", "secret-1"}, {"newPassword", "secret-1"}});
  EXPECT_EQ(same.body["error"]["code"], "password_must_change");
  auto wrong = authed("POST", "/api/auth/password/change", token, {{"currentPassword", "nope-nope"}, {"newPassword", "secret-2"}});
  EXPECT_EQ(wrong.body["error"]["code"], "invalid_current_password");
  EXPECT_EQ(authed("POST", "/api/auth/password/change", token, {{"currentPassword", "secret-1"}, {"newPassword", "secret-2"}}).status, 200);
  EXPECT_EQ(authed("GET", "/api/auth/me", token, nullptr).status, 401);
}

// Both routes answer 404 under a default configuration, as if they did not exist, and not 401 or
// 403. The second service gets a subdirectory so that it shares no database with the fixture's;
// TearDown removes it along with the rest. No workers are started, as neither request needs a task
// to run.
TEST_F(ServiceTest, DevSessionAndControlNeedTheirSwitches) {
  Config c;
  c.dataDir = (dir_ / "plain").string();
  Service plain(c);
  Request r;
  r.method = "GET";
  r.path = "/api/auth/dev-session";
  EXPECT_EQ(plain.handle(r).status, 404);
  r.path = "/__control/counters";
  EXPECT_EQ(plain.handle(r).status, 404);
}

}  // namespace

// Ids given up by lookups are bounded as they are written: a day's quota, past which a lookup
// answers 429 and gives nothing up. None is ever dropped to make room.
TEST_F(ServiceTest, GivenUpIdsAreBoundedByADailyQuotaAndNeverDropped) {
  // Looking up an unknown id answers 404 and gives that id up: a later submission under it is
  // refused with 409. The lookups use ids 0 to 999 to fill the quota, 1000 to exceed it and 1001
  // after the day has passed.
  std::string token = registerAccount("notes@cap.cn");
  // Has to equal the service's own limit. If that limit were lower, the loop below would stop at
  // its first 429; if higher, the lookup after it would answer 404.
  const int quota = 1000;
  auto lookup = [&](int i) { return authed("GET", "/api/ai/requests/mivo-media-" + std::to_string(i), token, nullptr); };
  auto submit = [&](int i) {
    return authed("POST", "/api/ai/images/generations", token,
                  json{{"model", "gpt-image-2"}, {"prompt", "x"}, {"size", "64x64"}},
                  {{"x-mivo-request-id", "mivo-media-" + std::to_string(i)}});
  };
  for (int i = 0; i < quota; ++i) ASSERT_EQ(lookup(i).status, 404);
  // Asked again, a given-up id costs nothing more.
  EXPECT_EQ(lookup(0).status, 404);
  Reply over = lookup(quota);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.body["error"]["code"], "too_many_lookups");
  // A missing field reads as 0 and fails the next check. The bounds are 82,800,000 and 86,400,000
  // ms; the hour between them allows for the time the thousand lookups take. The wait is counted
  // from the lookups, not up to the next midnight.
  const int64_t wait = over.body.value("retryAfterMs", int64_t{0});
  EXPECT_GT(wait, 23LL * 3600 * 1000);
  EXPECT_LE(wait, 24LL * 3600 * 1000);
  EXPECT_EQ(over.headers["x-mivo-retry-after-ms"], std::to_string(wait));
  // The id past the quota was not given up: it runs.
  EXPECT_EQ(submit(quota).status, 200);
  // A day later the quota is free again; every id given up before still refuses.
  call("POST", "/__control/age-arrivals", json{{"token", token}, {"byMs", 24LL * 3600 * 1000}}.dump());
  // This lookup is accepted again, so it gives up id 1001, and the submission under that id is
  // refused.
  EXPECT_EQ(lookup(quota + 1).status, 404);
  EXPECT_EQ(submit(quota + 1).status, 409);
  // Ids 0 and 999 are the first and the last given up before the day passed; freeing the quota has
  // forgotten neither end.
  EXPECT_EQ(submit(0).status, 409);
  EXPECT_EQ(submit(quota - 1).status, 409);
}
