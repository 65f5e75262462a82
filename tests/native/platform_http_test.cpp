/*
 * Tests URL scope rules, data URL decoding and the HTTP bridge, the last against servers run
 * inside the test process. The scope tests question the pattern check directly, while the
 * HttpFixture tests go through Client, which turns the bridge's callback replies into blocking
 * results. A request passes through fetch, which yields an id, then fetch_send, which yields
 * status and headers, then repeated reads until one comes back empty. The id ties these steps
 * together, so they have to run in this order. The server keeps the paths it was asked for, and
 * the refusal tests use that record to prove that no forbidden request arrived.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "http_test_server.h"
#include "lib/platform/http_bridge.h"
#include "lib/capability/capability.h"
#include "lib/platform/url_scope.h"

namespace fs = std::filesystem;
using namespace mivo;
using namespace mivo::platform;
using nlohmann::json;

namespace {

UrlScope scope_of(const std::vector<std::string>& texts) {
  std::vector<UrlPattern> allow;
  for (const auto& t : texts) allow.emplace_back(t);
  return UrlScope(std::move(allow));
}

// The scope wants both the raw text and its parsed form, so the URL is parsed first. A parse
// failure is returned as an error too, which means a bare ok() test cannot tell it from a scope
// refusal; compare the message where that matters.
Result<void> check(const UrlScope& s, const std::string& url) {
  auto p = parse_url(url);
  if (!p) return Error{p.error()};
  return s.check(url, *p);
}

// The fetch lists as the bridge reads them: the capability's command scopes 1 and 6.
UrlScope fetch_scope_of(bool dev_build) {
  // Both records are loaded on the first call, whichever build is asked for, and then kept for the
  // whole process. They are const because later tests share them; a test that edits a record has
  // to load its own.
  static const capability::AccessRecord release = *capability::load_default(false);
  static const capability::AccessRecord dev = *capability::load_default(true);
  return url_scope_of(dev_build ? dev : release, {1, 6});
}

TEST(FetchScope, AddressTable) {
  // The release and dev lists differ in one row only: the page served from localhost:5173 is
  // reachable in dev builds. An explicit :443 on https passes like no port at all, while :8443
  // does not.
  const UrlScope release = fetch_scope_of(false);
  const UrlScope dev = fetch_scope_of(true);
  struct Case {
    const char* url;
    bool release_ok, dev_ok;
  } cases[] = {
      {"https://example.com", true, true},
      {"https://any.host.example/a/b?q=1#frag", true, true},
      {"https://example.com:443/x", true, true},
      {"https://example.com:8443/x", false, false},
      {"http://localhost:8787/x", true, true},
      {"http://localhost:8787", true, true},
      {"http://LOCALHOST:8787/x", true, true},  // hosts compare after parsing (lower case)
      {"http://127.0.0.1:8787/x", false, false},
      {"http://localhost:5175/", false, false},
      {"http://127.0.0.1:5175/", false, false},
      {"http://localhost:5173/src/main.tsx", false, true},
      {"http://cloud.mivo.studio/api", false, false},
      {"https://cloud.mivo.studio/api", true, true},
      {"http://example.com/", false, false},
      // The wildcard entries never reach the machine itself or its link.
      {"https://169.254.169.254/latest/meta-data/", false, false},
      {"https://127.0.0.1/", false, false},
      {"https://127.8.9.10/", false, false},
      {"https://0.0.0.0/", false, false},
      {"https://[::1]/", false, false},
      {"https://[fe80::1]/", false, false},
      {"https://[::ffff:169.254.169.254]/", false, false},
      {"https://[::ffff:127.0.0.1]/", false, false},
      {"https://10.0.0.1/", true, true},
      {"https://[2001:db8::1]/", true, true},
  };
  for (const auto& c : cases) {
    auto r = check(release, c.url);
    EXPECT_EQ(r.ok(), c.release_ok) << c.url;
    if (!r.ok()) {
      // The message repeats the URL exactly as it was passed in, not in its parsed form, so the
      // expected text can be built from the table row.
      EXPECT_EQ(r.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
    EXPECT_EQ(check(dev, c.url).ok(), c.dev_ok) << c.url;
  }
}

TEST(FetchScope, ListsComeFromTheCapabilityRecord) {
  // A change to the record is the only change needed: an entry added there is honoured.
  auto record = *capability::load_default(false);
  // Key 6 is one of the two ids passed to url_scope_of below, so entries added here reach the
  // scope. The record is a local copy, and the other tests do not see the change.
  record.command_scopes[6].allow.push_back(json{{"url", "http://example.org/*"}});
  record.command_scopes[6].deny.push_back(json{{"url", "https://blocked.example/*"}});
  const UrlScope s = url_scope_of(record, {1, 6});
  EXPECT_TRUE(check(s, "http://example.org/a").ok());
  // Other https hosts pass the default list, as AddressTable shows, so this address is refused
  // only because a deny entry wins over a matching allow entry.
  EXPECT_FALSE(check(s, "https://blocked.example/a").ok());
  EXPECT_FALSE(check(url_scope_of(record, {}), "https://example.com/").ok());  // no id, no list
}

// The media type falls back in two ways: "data:," gets the full default with its charset, while
// ";charset=utf-8" alone gets just "text/plain" put in front. The binary row gives its length of 4
// explicitly, since a string built from the bare literal would stop at the leading zero byte.
TEST(DataUrl, Decoding) {
  struct Case {
    const char* url;
    const char* mime;
    std::string bytes;
  } cases[] = {
      {"data:,hello%20world", "text/plain;charset=US-ASCII", "hello world"},
      {"data:text/plain;base64,aGVsbG8=", "text/plain", "hello"},
      {"data:image/png;base64,AAEC/w==", "image/png", std::string("\x00\x01\x02\xff", 4)},
      {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x"},
  };
  for (const auto& c : cases) {
    auto d = decode_data_url(c.url);
    ASSERT_TRUE(d.ok()) << c.url;
    EXPECT_EQ(d->mime, c.mime);
    EXPECT_EQ(std::string(d->bytes.begin(), d->bytes.end()), c.bytes);
  }
  // Two malformed inputs: one has no comma to separate the type from the data, the other has
  // characters outside the base64 alphabet.
  EXPECT_FALSE(decode_data_url("data:text/plain").ok());
  EXPECT_FALSE(decode_data_url("data:;base64,@@@").ok());
}

// Drives the bridge like the page does: fetch -> send -> read until empty.
struct Client {
  // Borrowed, so the bridge has to outlive the client. Client holds no other state, which is what
  // lets CancelAnswersPendingReads use one client from two threads.
  HttpBridge& bridge;

  using Method = void (HttpBridge::*)(const ipc::Invocation&, ipc::Reply);
  // Runs one bridge method and blocks until its reply arrives. The bytes flag is passed separately
  // from the body, so a caller with raw bytes has to set both.
  Result<ipc::Answer> call(Method m, json args, std::vector<std::uint8_t> body = {}, bool bytes = false) {
    ipc::Invocation inv;
    inv.args = std::move(args);
    inv.has_bytes_body = bytes;
    inv.body = std::move(body);
    // The reply callback shares ownership of the promise. If the answer comes after the wait below
    // has given up, it still has a live promise to fill instead of a dead stack variable.
    auto p = std::make_shared<std::promise<Result<ipc::Answer>>>();
    auto f = p->get_future();
    (bridge.*m)(inv, [p](Result<ipc::Answer> r) { p->set_value(std::move(r)); });
    // Twenty seconds is longer than the ten for which /slow can hold a connection, so a held
    // response ends before this limit is reached.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return err("test timeout");
    return f.get();
  }
  // Wraps the settings under "clientConfig" and returns the request id. Scheme and scope refusals
  // of the first URL can already surface here, before send is called.
  Result<std::uint32_t> open(json cfg, std::vector<std::uint8_t> body = {}, bool bytes = false) {
    auto r = call(&HttpBridge::fetch, {{"clientConfig", std::move(cfg)}}, std::move(body), bytes);
    if (!r) return Error{r.error()};
    return std::get<json>(*r).get<std::uint32_t>();
  }
  Result<json> send(std::uint32_t rid) {
    auto r = call(&HttpBridge::fetch_send, {{"rid", rid}});
    if (!r) return Error{r.error()};
    return std::get<json>(*r);
  }
  // Collects the body until an empty read, which is the end marker. A cancelled body ends the same
  // way, so success does not prove that the whole body came. The counter is only added to, never
  // reset, and the final empty read is not counted; callers start it at 0.
  Result<std::string> read_all(std::uint32_t rid, int* chunks = nullptr) {
    std::string out;
    while (true) {
      auto r = call(&HttpBridge::fetch_read_body, {{"rid", rid}});
      if (!r) return Error{r.error()};
      auto& b = std::get<ipc::Bytes>(*r).data;
      if (b.empty()) return out;
      if (chunks) ++*chunks;
      out.append(b.begin(), b.end());
    }
  }
  struct Full {
    json meta;
    std::string body;
  };
  // Runs the three steps and returns the error of the first that fails. A test that must know
  // which step refused has to call open and send itself.
  Result<Full> get(json cfg) {
    auto rid = open(std::move(cfg));
    if (!rid) return Error{rid.error()};
    auto meta = send(*rid);
    if (!meta) return Error{meta.error()};
    auto body = read_all(*rid);
    if (!body) return Error{body.error()};
    return Full{*meta, *body};
  }
};

// Returns the first header whose name matches exactly, including case: a server header keeps the
// spelling "X-Test", while the data URL answer uses "content-type". A missing header gives an
// empty string, the same as a header with no value.
std::string header(const json& meta, const std::string& name) {
  for (const auto& h : meta["headers"])
    if (h[0].get<std::string>() == name) return h[1];
  return {};
}

// Member order matters. The gate is declared before the server whose handler waits on it, so it is
// built earlier and destroyed later, and scope comes after the server because it needs the
// server's base address.
struct HttpFixture : ::testing::Test {
  std::promise<void> release_slow;
  std::shared_future<void> slow_gate = release_slow.get_future().share();
  TestHttpServer server{[this](const TestRequest& r, int fd) { route(r, fd); }};
  // The process id and the fixture's address keep the name distinct between test processes that
  // run side by side, so they do not share cookies.
  fs::path jar = fs::temp_directory_path() / ("mivo-jar-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  UrlScope scope = scope_of({server.base() + "/*"});

  // Opens the gate before the members are destroyed, so a handler still waiting in /slow returns
  // at once instead of using up its ten seconds. The catch keeps a promise error from leaving the
  // destructor.
  ~HttpFixture() override {
    try {
      release_slow.set_value();
    } catch (...) {
    }
    fs::remove(jar);
  }

  // Maps a path to a canned answer; unknown paths get 404. /echo answers
  // "method:body:content-type" with "-" for a missing type, so one string shows what really went
  // over the wire. Request header names are looked up in lower case.
  void route(const TestRequest& r, int fd) {
    auto& S = server;
    if (r.path == "/hello") return S.send_all(fd, S.answer(200, "hello", "Content-Type: text/plain\r\nX-Test: 1\r\n"));
    if (r.path == "/big") return S.send_all(fd, S.answer(200, std::string(3 << 20, 'b')));
    if (r.path == "/echo")
      return S.send_all(fd, S.answer(200, r.method + ":" + r.body + ":" +
                                              (r.headers.count("content-type") ? r.headers.at("content-type") : "-")));
    if (r.path == "/to-hello") return S.send_all(fd, S.answer(302, "", "Location: /hello\r\n"));
    if (r.path == "/post-303") return S.send_all(fd, S.answer(303, "", "Location: /echo\r\n"));
    // Points back at this same server, but by the name localhost, which the fixture's scope does
    // not list. The target would answer if asked, so only the scope check can stop the hop.
    if (r.path == "/to-refused")
      return S.send_all(fd, S.answer(302, "", "Location: http://localhost:" + std::to_string(S.port()) + "/hello\r\n"));
    if (r.path == "/auth")
      return S.send_all(fd, S.answer(200, r.headers.count("authorization") ? r.headers.at("authorization") : "none"));
    if (r.path == "/to-auth") return S.send_all(fd, S.answer(302, "", "Location: /auth\r\n"));
    if (r.path.rfind("/to-other/", 0) == 0)
      return S.send_all(fd, S.answer(302, "", "Location: http://127.0.0.1:" + r.path.substr(10) + "/auth\r\n"));
    if (r.path == "/to-ftp") return S.send_all(fd, S.answer(302, "", "Location: ftp://127.0.0.1/x\r\n"));
    if (r.path == "/set-cookie")
      return S.send_all(fd, S.answer(200, "ok", "Set-Cookie: sid=abc123; Path=/; Max-Age=3600\r\n"));
    if (r.path == "/cookie")
      return S.send_all(fd, S.answer(200, r.headers.count("cookie") ? r.headers.at("cookie") : "none"));
    // Promises 100 bytes but sends 5, so the client has data to read while the body is still
    // unfinished. The next read then has to wait, which is the state the cancel test needs.
    if (r.path == "/slow") {
      S.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nfirst");
      slow_gate.wait_for(std::chrono::seconds(10));
      return;
    }
    S.send_all(fd, S.answer(404, "missing"));
  }
};

TEST_F(HttpFixture, GetStreamsStatusHeadersAndBinaryBody) {
  HttpBridge bridge(scope, "");
  Client c{bridge};
  auto r = c.get({{"url", server.base() + "/hello"}, {"method", "GET"}, {"headers", json::array()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->meta["status"], 200);
  EXPECT_EQ(r->meta["statusText"], "OK");
  EXPECT_EQ(header(r->meta, "X-Test"), "1");
  EXPECT_EQ(r->body, "hello");

  // Done step by step rather than with get, because only read_all can report the number of chunks.
  // The body is 3 << 20, or 3145728, bytes.
  auto rid = c.open({{"url", server.base() + "/big"}});
  ASSERT_TRUE(rid.ok());
  ASSERT_TRUE(c.send(*rid).ok());
  int chunks = 0;
  auto big = c.read_all(*rid, &chunks);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->size(), 3u << 20);
  EXPECT_GT(chunks, 1);  // streamed, not one answer

  // An HTTP error status is still a completed request: the call succeeds and the 404 is found in
  // the metadata.
  auto missing = c.get({{"url", server.base() + "/nope"}});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->meta["status"], 404);
}

TEST_F(HttpFixture, RequestBodyFromBytesOrJson) {
  HttpBridge bridge(scope, "");
  Client c{bridge};
  // The first request sends its body as raw bytes beside the JSON arguments; the second puts it in
  // "data" as the numbers 65 and 66, which arrive as "AB".
  auto rid = c.open({{"url", server.base() + "/echo"}, {"method", "POST"},
                     {"headers", json::array({json::array({"Content-Type", "application/json"})})}},
                    {'{', '}'}, true);
  ASSERT_TRUE(rid.ok());
  ASSERT_TRUE(c.send(*rid).ok());
  EXPECT_EQ(c.read_all(*rid).value(), "POST:{}:application/json");
  // No type given: none is invented.
  auto r = c.get({{"url", server.base() + "/echo"}, {"method", "PUT"}, {"data", {65, 66}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "PUT:AB:-");
}

TEST_F(HttpFixture, RedirectHopsAreTested) {
  HttpBridge bridge(scope, "");
  Client c{bridge};
  auto ok = c.get({{"url", server.base() + "/to-hello"}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The reported URL is that of the last hop, not the one that was asked for.
  EXPECT_EQ(ok->meta["url"], server.base() + "/hello");
  EXPECT_EQ(ok->body, "hello");

  auto post = c.get({{"url", server.base() + "/post-303"}, {"method", "POST"}, {"data", "x"}});
  ASSERT_TRUE(post.ok());
  EXPECT_EQ(post->body, "GET::-");  // 303 turns into a GET without body

  // The count is taken first because earlier requests are in the list as well. The redirecting
  // path itself adds one entry; a second would mean the refused target had been contacted.
  const auto before = server.paths().size();
  auto refused = c.get({{"url", server.base() + "/to-refused"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "url not allowed on the configured scope: http://localhost:" + std::to_string(server.port()) + "/hello");
  EXPECT_EQ(server.paths().size(), before + 1);  // the refused hop was never requested

  auto ftp = c.get({{"url", server.base() + "/to-ftp"}});
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "scheme ftp not supported");

  // With a limit of 0 the redirect answer itself is handed back as a success, not as a "too many
  // redirects" error.
  auto manual = c.get({{"url", server.base() + "/to-hello"}, {"maxRedirections", 0}});
  ASSERT_TRUE(manual.ok());
  EXPECT_EQ(manual->meta["status"], 302);
}

// The two servers differ only in their port, which is enough to make a different origin. Both are
// in scope, so the cross hop goes through and the lost header is the only effect: the same-origin
// hop echoes the key, the other one "none".
TEST_F(HttpFixture, CredentialsStayOnTheirOrigin) {
  HttpFixture* self = this;
  TestHttpServer other([self](const TestRequest& r, int fd) { self->route(r, fd); });
  UrlScope both = scope_of({server.base() + "/*", other.base() + "/*"});
  HttpBridge bridge(both, "");
  Client c{bridge};
  const json auth = json::array({json::array({"Authorization", "Bearer relay-key"})});
  EXPECT_EQ(c.get({{"url", server.base() + "/to-auth"}, {"headers", auth}})->body, "Bearer relay-key");
  auto cross = c.get({{"url", server.base() + "/to-other/" + std::to_string(other.port())}, {"headers", auth}});
  ASSERT_TRUE(cross.ok()) << cross.error();
  EXPECT_EQ(cross->body, "none");
}

TEST_F(HttpFixture, RefusalsBeforeAnyConnection) {
  HttpBridge bridge(scope, "");
  Client c{bridge};
  // Calls open instead of get to show that fetch itself refuses, without waiting for fetch_send.
  auto ftp = c.open({{"url", "ftp://127.0.0.1/x"}});
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "scheme ftp not supported");
  std::string other = "http://localhost:" + std::to_string(server.port()) + "/hello";
  auto refused = c.open({{"url", other}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: " + other);
  EXPECT_TRUE(server.paths().empty());

  // A data URL needs neither a scope entry nor a connection, yet it goes through the same fetch,
  // send and read steps and reports status 200. "AP8=" decodes to the bytes 00 and FF.
  auto data = c.get({{"url", "data:application/octet-stream;base64,AP8="}});
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->meta["status"], 200);
  EXPECT_EQ(data->body, std::string("\x00\xff", 2));
  EXPECT_EQ(header(data->meta, "content-type"), "application/octet-stream");
}

TEST_F(HttpFixture, WildcardEntriesNeverConnectToALocalAddress) {
  // "localhost" passes the pattern but resolves to loopback: refused at the socket,
  // before any byte is sent; the same server named by an entry is reached.
  const std::string port = std::to_string(server.port());
  // Two entries, because a wildcard match does not open local addresses, while an entry that names
  // the host does.
  HttpBridge bridge(scope_of({"http://*:" + port + "/*", server.base() + "/*"}), "");
  Client c{bridge};
  const std::string by_name = "http://localhost:" + port + "/hello";
  auto refused = c.get({{"url", by_name}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: " + by_name);
  EXPECT_TRUE(server.paths().empty());
  auto named = c.get({{"url", server.base() + "/hello"}});
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->body, "hello");
  // A redirect from a named entry to a local address admitted only by the wildcard.
  const auto before = server.paths().size();
  auto hop = c.get({{"url", server.base() + "/to-refused"}});
  ASSERT_FALSE(hop.ok());
  EXPECT_EQ(hop.error(), "url not allowed on the configured scope: " + by_name);
  EXPECT_EQ(server.paths().size(), before + 1);
}

TEST_F(HttpFixture, CookieJarPersistsOwnerOnly) {
  {
    // The inner block ends the first bridge before the file is examined, and the second bridge
    // starts with no cookies in memory. The value it sends can then only have come from the jar.
    HttpBridge bridge(scope, jar);
    Client c{bridge};
    ASSERT_TRUE(c.get({{"url", server.base() + "/set-cookie"}}).ok());
    EXPECT_EQ(c.get({{"url", server.base() + "/cookie"}})->body, "sid=abc123");
  }
  struct stat st {};
  ASSERT_EQ(::stat(jar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HttpBridge next_run(scope, jar);
  Client c{next_run};
  EXPECT_EQ(c.get({{"url", server.base() + "/cookie"}})->body, "sid=abc123");
}

TEST_F(HttpFixture, CancelAnswersPendingReads) {
  HttpBridge bridge(scope, "");
  Client c{bridge};
  auto rid = c.open({{"url", server.base() + "/slow"}});
  ASSERT_TRUE(rid.ok());
  ASSERT_TRUE(c.send(*rid).ok());
  // A single read, since read_all would go on to wait for the 95 bytes that are still owed.
  auto first = c.call(&HttpBridge::fetch_read_body, {{"rid", *rid}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::string(std::get<ipc::Bytes>(*first).data.begin(), std::get<ipc::Bytes>(*first).data.end()), "first");
  // A read now waits for more; cancelling the body ends it with empty bytes.
  auto pending = std::async(std::launch::async, [&] { return c.call(&HttpBridge::fetch_read_body, {{"rid", *rid}}); });
  // Gives the other thread time to enter its read. It is only a delay, not a handshake; without it
  // the cancel could come first and no read would be pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(c.call(&HttpBridge::fetch_cancel_body, {{"rid", *rid}}).ok());
  auto end = pending.get();
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_TRUE(std::get<ipc::Bytes>(*end).data.empty());

  // Cancelling the request differs from cancelling the body: a read after fetch_cancel fails,
  // where the pending read above ended normally with empty bytes.
  auto rid2 = c.open({{"url", server.base() + "/slow"}});
  ASSERT_TRUE(c.send(*rid2).ok());
  ASSERT_TRUE(c.call(&HttpBridge::fetch_cancel, {{"rid", *rid2}}).ok());
  EXPECT_FALSE(c.call(&HttpBridge::fetch_read_body, {{"rid", *rid2}}).ok());
}

}  // namespace
