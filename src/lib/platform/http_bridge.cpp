/*
 * Runs HTTP requests on libcurl for the page, splitting each one into separate commands: create,
 * send, read the body, cancel. A created request waits in the bridge's map under its id, and
 * sending it starts a detached thread that walks the redirect hops one transfer at a time. That
 * thread and the page's commands meet in the Request, whose mutex guards the buffered chunks, the
 * state flags and the replies still waiting. Whichever side makes an answer possible takes the
 * stored reply, so a read may be answered at once or later from the transfer thread. Cookies, DNS
 * results and TLS sessions live in one share used by all transfers, and the cookies are written
 * back to the jar file.
 */
#include "lib/platform/http_bridge.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "lib/platform/args.h"
#include "lib/platform/paths.h"

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

constexpr size_t kMaxBuffered = 8u << 20;  // the transfer waits while this much is unread
// A read stops gathering once it holds this much. The piece that crosses the limit is still added
// whole, so an answer can be somewhat larger.
constexpr size_t kMaxReadChunk = 1u << 20;
constexpr long kDefaultMaxRedirects = 20;

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// curl_global_init has to run before other libcurl use. call_once also makes a second bridge built
// at the same moment wait until the first call has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits after it is kept as plain text: "%41%zz" becomes "A%zz".
// Decoding is a single pass, so "%2541" gives "%41" and not "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Takes both the standard and the URL-safe alphabet, and skips padding and whitespace wherever
// they stand. Any other character fails the whole decode.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int v = val(c);
    if (v < 0) return err("invalid base64 in data url");
    // Each character adds six bits, and a byte leaves as soon as eight are held. For "TWE=", T
    // (19) and W (22) make 1238 with 12 bits; shifting by 4 gives 77, "M". E (4) then brings the
    // count to 10, and shifting by 2 gives 97, "a". The two bits left over are dropped. Old high
    // bits shift out of acc harmlessly, since only the low bits are read.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return std::string(s.substr(a, b - a));
}

Error cancelled_error() { return err("Request cancelled"); }

}  // namespace

Result<DataUrl> decode_data_url(const std::string& url) {
  if (url.size() < 5 || url.compare(0, 5, "data:") != 0) return err("invalid data url");
  size_t comma = url.find(',', 5);
  if (comma == std::string::npos) return err("invalid data url");
  std::string meta = url.substr(5, comma - 5);
  std::string data = url.substr(comma + 1);
  // The fragment is cut before percent-decoding, so an escaped "%23" in the data survives as a
  // real "#".
  if (auto hash = data.find('#'); hash != std::string::npos) data.resize(hash);
  bool b64 = false;
  const std::string suffix = ";base64";
  if (meta.size() >= suffix.size() && meta.compare(meta.size() - suffix.size(), suffix.size(), suffix) == 0) {
    b64 = true;
    meta.resize(meta.size() - suffix.size());
  }
  DataUrl out;
  out.mime = trim(meta);
  // A missing type falls back to plain text. Parameters without a type keep their parameters:
  // "data:;charset=utf-8,x" gives "text/plain;charset=utf-8".
  if (out.mime.empty())
    out.mime = "text/plain;charset=US-ASCII";
  else if (out.mime[0] == ';')
    out.mime = "text/plain" + out.mime;
  // Percent-decoding comes before base64, because the base64 text itself may be escaped, for
  // example "%3D" for its padding.
  std::string raw = percent_decode(data);
  if (b64) {
    auto bytes = base64_decode(raw);
    if (!bytes) return Error{bytes.error()};
    out.bytes = std::move(bytes.value());
  } else {
    out.bytes.assign(raw.begin(), raw.end());
  }
  return out;
}

// ---- shared state: connection/cookie share and the persistent jar ----------

struct HttpBridge::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, picked by libcurl's own index. Transfers run on
  // separate threads and use the share at the same time, so the lock callbacks must be in place
  // before any handle joins it.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  fs::path jar;
  std::mutex save_mu;

  explicit Shared(fs::path jar_path) : jar(std::move(jar_path)) {
    global_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<Shared*>(u)->locks[d].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<Shared*>(u)->locks[d].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (!jar.empty()) {
      std::error_code ec;
      if (fs::exists(jar, ec)) {
        // A short-lived handle attached to the share reads the jar, which puts the cookies in the
        // share where later transfers find them. It is freed at the end of this block, while the
        // share stays.
        Easy e(curl_easy_init());
        curl_easy_setopt(e.get(), CURLOPT_SHARE, share);
        curl_easy_setopt(e.get(), CURLOPT_COOKIEFILE, jar.c_str());
        curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "RELOAD");
      }
    }
  }
  // A share must not be cleaned up while a handle still uses it. Each transfer holds a shared_ptr
  // to this object as a parameter, and its handle is a local, so the handle goes first.
  ~Shared() { curl_share_cleanup(share); }

  // Writes every cookie to the jar: owner-only, replaced whole by rename.
  void save() {
    if (jar.empty()) return;
    // Transfers that end together would write the same temporary file, so one save runs at a time.
    std::lock_guard lock(save_mu);
    Easy e(curl_easy_init());
    curl_easy_setopt(e.get(), CURLOPT_SHARE, share);
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(e.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return;
    Slist list(raw);
    std::string text = "# Netscape HTTP Cookie File\n";
    for (auto* l = list.get(); l; l = l->next) text += std::string(l->data) + "\n";
    std::error_code ec;
    fs::create_directories(jar.parent_path(), ec);
    fs::path tmp = jar;
    tmp += ".tmp";
    // The mode given here counts only when the file is created. A temporary file left by an
    // earlier run keeps its old mode, which is why it is set again on the open descriptor.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    // A short write counts as failure. The temporary file is then removed and the previous jar
    // stays as it was.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Synced before the rename, so that the new name does not come to stand for contents that have
    // not reached the disk.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), jar.c_str()) != 0) ::unlink(tmp.c_str());
  }
};

// ---- one request -----------------------------------------------------------

struct HttpBridge::Request {
  std::uint32_t id = 0;
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_body = false;
  std::vector<std::uint8_t> body;
  long connect_timeout_ms = 0;
  long max_redirects = kDefaultMaxRedirects;
  std::optional<DataUrl> data;  // data: URLs are answered without a transfer
  UrlScope scope;               // the call's address lists, for every hop

  // Guards the flags, chunks, byte count and waiting replies below. abort is atomic as well,
  // because the progress callback and the transfer loop read it without this lock.
  std::mutex mu;
  std::condition_variable drained;
  std::atomic<bool> abort{false};
  bool sent = false, headers_ready = false, finished = false, body_cancelled = false, cancelled = false;
  bool end_delivered = false;  // the page has had the end of the body (or its failure)
  std::string failure;  // set when the transfer failed
  json meta;
  std::deque<std::vector<std::uint8_t>> chunks;
  size_t buffered = 0;
  ipc::Reply send_reply, read_reply;

  // Answers taken under the lock and sent after it is released.
  struct Pending {
    ipc::Reply reply;
    std::optional<Result<ipc::Answer>> answer;
  };

  // Joins small pieces into one answer to save round trips: 64 pieces of 16 KiB fill a 1 MiB read.
  // Call with the lock held. Lowering buffered is what lets a transfer paused in on_body go on,
  // hence the notification.
  std::vector<std::uint8_t> take_chunk() {
    std::vector<std::uint8_t> out;
    while (!chunks.empty() && out.size() < kMaxReadChunk) {
      auto& c = chunks.front();
      // A piece that fills a read by itself is moved rather than copied. The body of a large data:
      // URL arrives this way, whole in one answer.
      if (out.empty() && c.size() >= kMaxReadChunk) {
        out = std::move(c);
      } else {
        out.insert(out.end(), c.begin(), c.end());
      }
      chunks.pop_front();
    }
    buffered -= out.size();
    drained.notify_all();
    return out;
  }

  // The answer a waiting read gets now, if any (call with the lock held).
  std::optional<Result<ipc::Answer>> read_answer() {
    // Buffered bytes go out before any ending is reported, so a transfer that breaks halfway still
    // hands over what had arrived, and the failure comes with a later read.
    if (!chunks.empty()) return Result<ipc::Answer>(ipc::Answer{ipc::Bytes{take_chunk()}});
    if (cancelled || body_cancelled || finished) end_delivered = true;
    if (cancelled) return Result<ipc::Answer>(cancelled_error());
    if (body_cancelled) return Result<ipc::Answer>(ipc::Answer{ipc::Bytes{}});
    if (finished) {
      if (!failure.empty()) return Result<ipc::Answer>(err(failure));
      return Result<ipc::Answer>(ipc::Answer{ipc::Bytes{}});
    }
    // Nothing to say yet: the caller keeps the reply, and flush_read tries again when the state
    // changes.
    return std::nullopt;
  }

  void flush_read(std::vector<Pending>& out) {
    if (!read_reply) return;
    // Taking the reply out while the lock is held ensures that no second thread can answer the
    // same read.
    if (auto a = read_answer()) out.push_back({std::exchange(read_reply, nullptr), std::move(a)});
  }
};

namespace {

using Request = HttpBridge::Request;
using Shared = HttpBridge::Shared;

// Call without the request's lock. A reply that called straight back into the bridge would
// otherwise wait for a mutex its own thread holds.
void deliver(std::vector<Request::Pending>& pending) {
  for (auto& p : pending)
    if (p.reply && p.answer) p.reply(std::move(*p.answer));
  pending.clear();
}

// The state of a single transfer within a redirect chain. Only the transfer thread touches it, so
// the header callback needs no lock.
struct Hop {
  Request* req;
  CURL* easy;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  bool decided = false;  // whether this hop's response is the final one
  bool final = false;
  bool follow = false;   // may a redirect of this hop be followed
  std::string url;
};

bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Called once the final response's headers are known.
void headers_ready(Hop& h, std::vector<Request::Pending>& out) {
  Request& r = *h.req;
  long code = 0;
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
  json hdrs = json::array();
  for (auto& [k, v] : h.headers) hdrs.push_back({k, v});
  r.meta = {{"status", code}, {"statusText", h.status_text}, {"url", h.url}, {"headers", hdrs}, {"rid", r.id}};
  r.headers_ready = true;
  if (r.send_reply) out.push_back({std::exchange(r.send_reply, nullptr), Result<ipc::Answer>(ipc::Answer{r.meta})});
}

// Runs once per hop, with the lock held: a second call returns at once, so the status is not
// announced twice. A response is final unless following is allowed, the code is a redirect and
// libcurl has a target for it. With maxRedirections 0 the page therefore receives a 302 itself.
void decide(Hop& h, std::vector<Request::Pending>& out) {
  if (h.decided) return;
  h.decided = true;
  long code = 0;
  char* location = nullptr;
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(h.easy, CURLINFO_REDIRECT_URL, &location);
  h.final = !(h.follow && is_redirect(code) && location);
  if (h.final) headers_ready(h, out);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  // A status line starts a new block of headers. One transfer can bring several, such as an
  // interim 100 before the 200, and only the last block should reach the page.
  if (line.rfind("HTTP/", 0) == 0) {
    h.headers.clear();
    std::string l = trim(line);
    size_t sp = l.find(' ');
    // The reason is whatever follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
    // "HTTP/2 200" has no second space and gives an empty text.
    size_t sp2 = sp == std::string::npos ? std::string::npos : l.find(' ', sp + 1);
    h.status_text = sp2 == std::string::npos ? "" : l.substr(sp2 + 1);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    h.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  Request& r = *h.req;
  const size_t len = size * n;
  std::vector<Request::Pending> out;
  {
    std::unique_lock lock(r.mu);
    // Returning a count other than the one received makes libcurl end the transfer with a write
    // error.
    if (r.abort) return 0;
    decide(h, out);
    if (!h.final) return len;  // a redirect's body is dropped
    r.chunks.emplace_back(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + len);
    r.buffered += len;
    r.flush_read(out);
  }
  deliver(out);
  std::unique_lock lock(r.mu);
  // Holds back a fast server: blocking here stops this thread from reading the socket until the
  // page has read enough. The limit is tested after the piece is stored, so the buffer can pass it
  // by one piece. The cancel commands set abort and notify, or this wait would not end.
  r.drained.wait(lock, [&] { return r.abort || r.buffered < kMaxBuffered; });
  return r.abort ? 0 : len;
}

// The address test on what a hop actually connects to: an address admitted only
// by a wildcard entry never reaches a local address, whatever name led there. A
// configured proxy (which resolves the name itself) may still listen on loopback.
struct SocketGuard {
  bool public_only = false;
  bool via_proxy = false;
  bool refused = false;
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* a) {
  auto& g = *static_cast<SocketGuard*>(user);
  if (g.public_only && is_local_address(&a->addr) && !(g.via_proxy && is_loopback_address(&a->addr))) {
    // libcurl reports a refused socket as an ordinary connection failure. The flag lets transfer
    // give the scope message instead.
    g.refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Whether libcurl will take the hop through a proxy from the environment.
bool proxy_configured(const std::string& scheme) {
  // A variable set to an empty value counts as not set. HTTP_PROXY in capitals is not looked at,
  // because libcurl takes only the lowercase form of that one.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (scheme == "https" && (set("https_proxy") || set("HTTPS_PROXY"))) return true;
  if (scheme == "http" && set("http_proxy")) return true;
  return set("all_proxy") || set("ALL_PROXY");
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(user)->abort ? 1 : 0;
}

void set_method(CURL* e, const Request& r, const std::string& method, bool with_body) {
  // The handle is reused for each hop, so the previous hop's method is cleared first. Otherwise a
  // POST redirected to a GET would keep its old settings.
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (with_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // libcurl keeps this pointer without copying the bytes, so the body must stay unchanged until
    // the transfer ends. The size is given separately because the body may contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Ends the request with an error. If the page still waits for the headers, that reply gets it;
// otherwise the body read does. After fetch_cancel the replies are already taken, so nothing is
// answered twice.
void fail(Request& r, std::string why) {
  std::vector<Request::Pending> out;
  {
    std::lock_guard lock(r.mu);
    r.finished = true;
    r.failure = std::move(why);
    if (r.send_reply) out.push_back({std::exchange(r.send_reply, nullptr), Result<ipc::Answer>(err(r.failure))});
    r.flush_read(out);
  }
  deliver(out);
}

void transfer(std::shared_ptr<Request> req, std::shared_ptr<Shared> shared) {
  Request& r = *req;
  Easy easy(curl_easy_init());
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_SHARE, shared->share);
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookie engine on; the jar is loaded into the share
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mivo/2.9.2");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by the loop below, not by libcurl, so that each new address passes the
  // scope before it is contacted.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Without this libcurl does not call the progress function, and a cancel would go unnoticed
  // while no data arrives.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r);
  if (r.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
  // libcurl holds the address of this object for the whole chain. Each hop assigns new values into
  // it instead of creating another.
  SocketGuard guard;
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &guard);

  // The page's headers; credentials are left out once a redirect leaves the origin.
  auto header_list = [&r](bool same_origin) {
    bool has_type = false;
    curl_slist* raw = nullptr;
    for (auto& [k, v] : r.headers) {
      std::string lk = k;
      for (auto& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lk == "content-type") has_type = true;
      if (!same_origin && (lk == "authorization" || lk == "cookie" || lk == "proxy-authorization")) continue;
      // libcurl reads "Name:" with nothing after it as a request to remove the header. "Name;" is
      // its form for sending one with an empty value.
      raw = curl_slist_append(raw, (k + (v.empty() ? ";" : ": " + v)).c_str());
    }
    raw = curl_slist_append(raw, "Expect:");
    if (!has_type) raw = curl_slist_append(raw, "Content-Type:");  // curl would add a form type
    return Slist(raw);
  };
  // Scheme, host and port together, so a move from https to http on the same host counts as
  // leaving the origin.
  auto origin_of = [](const std::string& u) {
    auto p = parse_url(u);
    return p ? p->scheme + "://" + p->host + ":" + p->port : std::string();
  };
  const std::string first_origin = origin_of(r.url);
  Slist headers = header_list(true);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  std::string url = r.url;
  std::string method = r.method;
  bool with_body = r.has_body;
  for (long hop = 0;; ++hop) {
    // Stores the cookies set by the redirect just received. The early returns below do not save,
    // so they would be missing from the jar if the next address were refused.
    if (hop > 0) shared->save();
    auto parsed = parse_url(url);
    if (!parsed) return fail(r, parsed.error());
    if (parsed->scheme != "http" && parsed->scheme != "https")
      return fail(r, "scheme " + parsed->scheme + " not supported");
    auto reach = r.scope.admit(url, *parsed);
    if (!reach) return fail(r, reach.error());
    guard = SocketGuard{*reach == Reach::PublicOnly, proxy_configured(parsed->scheme), false};
    // The full list is not put back later: a chain that leaves the first origin and returns to it
    // goes on without the page's credentials.
    if (hop > 0 && origin_of(url) != first_origin) {
      headers = header_list(false);
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    }
    Hop h{&r, e, {}, {}, false, false, hop < r.max_redirects, url};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    set_method(e, r, method, with_body);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &h);
    errbuf[0] = 0;
    CURLcode rc = curl_easy_perform(e);
    // Tested before the result code, since a cancelled transfer also ends in a libcurl error and
    // would be reported as a network failure.
    if (r.abort) {
      shared->save();
      return fail(r, cancelled_error().message);
    }
    if (rc != CURLE_OK) {
      shared->save();
      if (guard.refused) return fail(r, "url not allowed on the configured scope: " + url);
      return fail(r, std::string("error sending request for url (") + url + "): " +
                         (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
    std::vector<Request::Pending> out;
    {
      std::lock_guard lock(r.mu);
      // A response without a body, such as a 204 or the answer to HEAD, does not reach on_body, so
      // its headers are announced here.
      decide(h, out);
    }
    deliver(out);
    if (h.final) {
      shared->save();  // before the page learns the body ended
      std::lock_guard lock(r.mu);
      r.finished = true;
      r.flush_read(out);
    }
    deliver(out);
    if (h.final) return;
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    // The text belongs to the handle, so it is copied before the next transfer. It is not null
    // here: decide calls a response without a target final.
    url = location;
    // A 303 turns everything but HEAD into a GET, while 301 and 302 do so only for POST. A PUT
    // answered with 301 is sent again as a PUT with its body; 307 and 308 keep method and body
    // too.
    if (code == 303 ? method != "HEAD" : ((code == 301 || code == 302) && method == "POST")) {
      method = "GET";
      with_body = false;
    }
  }
}

// Returns 0 for a missing or unfit id. Ids are handed out from 1, so the lookup then ends in
// "invalid request id".
std::uint32_t rid_of(const json& args) {
  const json* v = member(args, "rid");
  return v && v->is_number_unsigned() ? v->get<std::uint32_t>() : 0;
}

}  // namespace

HttpBridge::HttpBridge(ScopeSource scopes, fs::path cookie_jar)
    : scopes_(std::move(scopes)), shared_(std::make_shared<Shared>(std::move(cookie_jar))) {}

HttpBridge::HttpBridge(UrlScope fixed, fs::path cookie_jar)
    : HttpBridge([fixed = std::move(fixed)](const ipc::Invocation&) { return fixed; }, std::move(cookie_jar)) {}

// Transfer threads are detached and may outlive the bridge. They hold their own references to the
// request and the share, and abort makes them stop; the notification wakes one that is waiting for
// buffer space.
HttpBridge::~HttpBridge() {
  std::lock_guard lock(mu_);
  for (auto& [id, r] : requests_) {
    std::lock_guard rl(r->mu);
    r->abort = true;
    r->drained.notify_all();
  }
}

// Only checks and records the request; nothing is sent until fetch_send. The id is the answer, and
// the other commands name the request by it.
void HttpBridge::fetch(const ipc::Invocation& call, ipc::Reply reply) {
  json args = call.args;
  // A bytes call carries clientConfig as JSON text in a header.
  if (auto* c = member(args, "clientConfig"); c && c->is_string()) args["clientConfig"] = json::parse(c->get<std::string>(), nullptr, false);
  const json* cfg = member(args, "clientConfig");
  // Header text that is not valid JSON parses to a discarded value rather than throwing, so it
  // ends here as a missing field.
  if (!cfg || !cfg->is_object()) return reply(invalid_args("fetch", "clientConfig", "missing field `clientConfig`"));
  auto url = need_string(*cfg, "fetch", "url");
  if (!url) return reply(Error{url.error()});

  auto r = std::make_shared<Request>();
  r->url = *url;
  if (auto m = opt_string(*cfg, "method")) {
    r->method = *m;
    for (auto& ch : r->method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  if (const json* h = member(*cfg, "headers")) {
    if (h->is_array()) {
      for (const auto& p : *h)
        if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
          r->headers.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    } else if (h->is_object()) {
      for (auto it = h->begin(); it != h->end(); ++it)
        if (it.value().is_string()) r->headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  if (call.has_bytes_body) {
    r->has_body = true;
    r->body = call.body;
  } else if (member(*cfg, "data")) {
    ipc::Invocation inner;
    inner.args = *cfg;
    auto bytes = call_bytes(inner, "fetch", "data");
    if (!bytes) return reply(Error{bytes.error()});
    r->has_body = true;
    r->body = std::move(bytes.value());
  }
  if (auto t = opt_u64(*cfg, "connectTimeout")) r->connect_timeout_ms = static_cast<long>(*t);
  if (auto m = opt_u64(*cfg, "maxRedirections")) r->max_redirects = static_cast<long>(std::min<std::uint64_t>(*m, 100));

  // data: URLs skip parse_url and the scope, as they contact no address. The prefix is matched in
  // any case, and "DATA:,x" is rewritten to the lowercase form the decoder expects.
  std::string head = r->url.substr(0, 5);
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ParsedUrl data_url;
  data_url.scheme = "data";
  auto parsed = head == "data:" ? Result<ParsedUrl>(data_url) : parse_url(r->url);
  if (!parsed) return reply(Error{parsed.error()});
  if (parsed->scheme == "data") {
    auto d = decode_data_url("data:" + r->url.substr(5));
    if (!d) return reply(Error{d.error()});
    r->data = std::move(d.value());
  } else if (parsed->scheme != "http" && parsed->scheme != "https") {
    return reply(err("scheme " + parsed->scheme + " not supported"));
  } else {
    // The lists are fetched once and kept with the request, so later redirect hops are judged by
    // those of the call that created it.
    r->scope = scopes_(call);
    if (auto ok = r->scope.check(r->url, *parsed); !ok) return reply(Error{ok.error()});
  }
  std::uint32_t id;
  {
    // Lock order is the bridge's mutex first, then a request's, as in the destructor. Taking them
    // the other way round elsewhere could deadlock.
    std::lock_guard lock(mu_);
    // Forget requests whose body the page has read to its end.
    std::erase_if(requests_, [](auto& kv) {
      std::lock_guard rl(kv.second->mu);
      return kv.second->end_delivered;
    });
    id = next_id_++;
    r->id = id;
    requests_[id] = r;
  }
  reply(ipc::Answer{json(id)});
}

// The returned pointer keeps the request alive after it leaves the map, so a cancel can erase it
// while a transfer or another command still uses it.
std::shared_ptr<HttpBridge::Request> HttpBridge::take(const ipc::Invocation& call, const char* command,
                                                      ipc::Reply& reply, bool erase) {
  std::uint32_t id = rid_of(call.args);
  std::lock_guard lock(mu_);
  auto it = requests_.find(id);
  if (it == requests_.end()) return nullptr;
  auto r = it->second;
  if (erase) requests_.erase(it);
  return r;
}

void HttpBridge::fetch_send(const ipc::Invocation& call, ipc::Reply reply) {
  auto r = take(call, "fetch_send", reply);
  if (!r) return reply(err("invalid request id"));
  std::vector<Request::Pending> out;
  bool start = false;
  {
    std::lock_guard lock(r->mu);
    if (r->sent) return reply(err("request already sent"));
    r->sent = true;
    // A cancel can slip in between the lookup above and this lock.
    if (r->cancelled) return reply(cancelled_error());
    if (r->data) {
      r->meta = {{"status", 200},
                 {"statusText", "OK"},
                 {"url", r->url},
                 {"headers", json::array({json::array({"content-type", r->data->mime})})},
                 {"rid", r->id}};
      r->headers_ready = true;
      if (!r->data->bytes.empty()) r->chunks.push_back(std::move(r->data->bytes));
      // Must match the stored bytes, because take_chunk subtracts what it hands out from this
      // count.
      r->buffered = r->chunks.empty() ? 0 : r->chunks.front().size();
      r->finished = true;
      out.push_back({std::move(reply), Result<ipc::Answer>(ipc::Answer{r->meta})});
    } else {
      r->send_reply = std::move(reply);
      start = true;
    }
  }
  deliver(out);
  // Started only after the lock is released and the reply is stored, so the thread finds
  // send_reply in place however quickly it fails.
  if (start) std::thread(transfer, r, shared_).detach();
}

void HttpBridge::fetch_read_body(const ipc::Invocation& call, ipc::Reply reply) {
  auto r = take(call, "fetch_read_body", reply);
  if (!r) return reply(err("invalid request id"));
  std::optional<Result<ipc::Answer>> now;
  {
    std::lock_guard lock(r->mu);
    // A request that failed before its headers may still be read, and the read returns that
    // failure.
    if (!r->headers_ready && !r->finished) return reply(err("request not sent"));
    if (r->read_reply) return reply(err("a read of this body is already pending"));
    now = r->read_answer();
    if (!now) {
      r->read_reply = std::move(reply);
      return;
    }
  }
  reply(std::move(*now));
}

void HttpBridge::fetch_cancel(const ipc::Invocation& call, ipc::Reply reply) {
  auto r = take(call, "fetch_cancel", reply, true);
  if (r) {
    std::vector<Request::Pending> out;
    {
      std::lock_guard lock(r->mu);
      r->cancelled = true;
      // Set under the lock although it is atomic. Otherwise a transfer could test it, miss the
      // notification and then go to sleep.
      r->abort = true;
      r->drained.notify_all();
      if (r->send_reply) out.push_back({std::exchange(r->send_reply, nullptr), Result<ipc::Answer>(cancelled_error())});
      r->flush_read(out);
    }
    deliver(out);
  }
  reply(ipc::Answer{json(nullptr)});
}

// Unlike fetch_cancel, a waiting read gets empty bytes, the normal end, and not an error. A send
// still waiting for headers is left to the transfer, which answers it as cancelled when it notices
// abort.
void HttpBridge::fetch_cancel_body(const ipc::Invocation& call, ipc::Reply reply) {
  auto r = take(call, "fetch_cancel_body", reply, true);
  if (r) {
    std::vector<Request::Pending> out;
    {
      std::lock_guard lock(r->mu);
      r->body_cancelled = true;
      r->abort = true;
      r->chunks.clear();
      r->buffered = 0;
      r->drained.notify_all();
      r->flush_read(out);
    }
    deliver(out);
  }
  reply(ipc::Answer{json(nullptr)});
}

// The registered commands keep a reference to the bridge, so it has to live for as long as they
// can be called.
void register_http_commands(PluginRegistry& registry, HttpBridge& bridge) {
  using Method = void (HttpBridge::*)(const ipc::Invocation&, ipc::Reply);
  const std::pair<const char*, Method> table[] = {
      {"fetch", &HttpBridge::fetch},
      {"fetch_send", &HttpBridge::fetch_send},
      {"fetch_read_body", &HttpBridge::fetch_read_body},
      {"fetch_cancel", &HttpBridge::fetch_cancel},
      {"fetch_cancel_body", &HttpBridge::fetch_cancel_body},
  };
  for (auto [name, method] : table)
    registry.add(std::string("http|") + name,
                 [&bridge, method](const ipc::Invocation& call, ipc::Reply reply) { (bridge.*method)(call, std::move(reply)); });
}

}  // namespace mivo::platform
