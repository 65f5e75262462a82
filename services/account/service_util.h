// Helpers shared by the service's files: time, paths, request bodies and answers.
#pragma once
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service.h"

namespace mivo::account {

// Lifetimes are in milliseconds, the unit of `nowMs()`. The `LL` is needed: 30 * 24 * 3600 * 1000
// is 2,592,000,000, which does not fit a 32-bit int.
constexpr int64_t kTokenLifetimeMs = 30LL * 24 * 3600 * 1000;
constexpr int64_t kResetCodeLifetimeMs = 15LL * 60 * 1000;
constexpr int kResetCodeMaxTries = 5;
// Body limits of the routes.
constexpr size_t kSmallBody = 1u * 1024 * 1024;
constexpr size_t kFileBody = 200u * 1024 * 1024;
constexpr size_t kVoiceSampleBody = 20u * 1024 * 1024 + 64 * 1024;
constexpr size_t kWorkspaceBody = 64u * 1024 * 1024;
constexpr size_t kChatBody = 48u * 1024 * 1024;  // images travel inline
constexpr int kSyncWaitMs = 110000;
constexpr size_t kMaxModelIdLength = 200;

// Work that failed for a reason the user is told (a render past its time limit): its `what()`
// is the cause of the failure's sentence. Any other exception of the work is a detail for the log.
struct WorkFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Wall-clock milliseconds since the Unix epoch. The value can jump when the system clock is set,
// so the difference of two readings is not a strict measure of elapsed time.
inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// UTC with milliseconds: 1500 gives "1970-01-01T00:00:01.500Z". Expects a time at or after 1970,
// since the division and the remainder both round toward zero.
inline std::string isoTime(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // `gmtime_r` fills the caller's struct, so threads do not share the static buffer of `gmtime`.
  gmtime_r(&t, &tm);
  // Room for any int in every field: no value the compiler can think of is cut.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Empty segments vanish: "/a//b/" gives {"a", "b"} and "/" gives an empty list, so a caller cannot
// tell from the result whether the path ended in a slash.
inline std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last segment has no slash after it to push it.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// `rfind` with position 0 can match at the start alone, so the rest of the string is not searched.
// An empty prefix matches any string.
inline bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

inline std::string lower(std::string s) {
  // The lambda takes `unsigned char` because `tolower` is undefined for negative values, which
  // bytes of UTF-8 text can be where `char` is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

inline std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  // Text of nothing but whitespace leaves `b` at npos and gives "". Otherwise at least one
  // character was found, so `e` is valid too and needs no check.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Percent-decoding that refuses malformed escapes and invalid UTF-8.
inline std::optional<std::string> uriDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must exist and be hex before `stoi` runs, so it cannot throw: "%41" becomes
      // "A", while "%4" and "%zz" are refused. A "+" is kept as it is.
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        return std::nullopt;
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own increment steps past the percent sign.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Header values must be UTF-8 text without NUL.
  for (size_t i = 0; i < out.size();) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // `n` is the number of continuation bytes the lead byte announces: 110xxxxx one, 1110xxxx two,
    // 11110xxx three. A continuation byte in lead position fits no case and is refused.
    int n = 0;
    if (c == 0) return std::nullopt;
    if (c < 0x80) n = 0;
    else if ((c >> 5) == 6) n = 1;
    else if ((c >> 4) == 14) n = 2;
    else if ((c >> 3) == 30) n = 3;
    else return std::nullopt;
    // The last continuation byte sits at `i + n`, so this must hold before the loop below reads
    // it. A lone 0xC3 at the end has n = 1 and is refused here.
    if (i + n >= out.size() && n > 0) return std::nullopt;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(out[i + k]) >> 6) != 2) return std::nullopt;
    i += n + 1;
  }
  return out;
}

// Copying or writing a value recurses once per level, so deep nesting is refused.
constexpr int kMaxJsonDepth = 100;

// Counts open brackets without parsing, so the depth is known before anything recurses. With a
// limit of 100, the 100th level passes and the 101st is refused. Brackets inside strings do not
// count, and whether brackets match is left to the parser.
inline bool nestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is passed over whatever it is, so `\"` does not end the
      // string and the second half of `\\` does not escape the quote after it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Text that is too deep, malformed or not an object (an array, a number, nothing at all) gives
// nullopt alike. The depth check has to come before the parse, since it guards what is done with
// the parsed value.
inline std::optional<json> parseJsonObject(const std::string& body) {
  if (!nestingWithin(body, kMaxJsonDepth)) return std::nullopt;
  // The `false` turns exceptions off: bad text comes back as a discarded value, tested on the next
  // line.
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A missing key and a value of another type both give "", so callers cannot tell either from an
// empty string.
inline std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes a JSON number or a string holding one, so 5 and "5" both give 5. Null, booleans and
// missing keys give nullopt.
inline std::optional<double> num(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      size_t pos = 0;
      double v = std::stod(it->get<std::string>(), &pos);
      // `stod` also accepts "inf" and "nan", which would spoil later clamps and integer casts.
      // Text it cannot read makes it throw, and that ends as nullopt below.
      if (std::isfinite(v)) return v;
    } catch (...) {
    }
  }
  return std::nullopt;
}

inline Reply badRequest(const std::string& code, const std::string& message) { return jsonError(400, code, message); }
inline Reply invalidBody() { return badRequest("invalid_request_body", "请求内容不是有效的 JSON 对象"); }
inline Reply notFound() { return jsonError(404, "not_found", "没有这个接口"); }
inline Reply diskFull() { return jsonError(507, "disk_full", "磁盘空间已满，无法保存。请清理磁盘空间后重试"); }

inline Reply ok(json body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

// 429 with the wait in the body and in both retry headers.
inline Reply retryLater(const std::string& code, const std::string& message, int64_t waitMs) {
  Reply r = jsonError(429, code, message);
  r.body["retryAfterMs"] = waitMs;
  // Retry-After is in whole seconds, so the wait is rounded up and a client obeying it does not
  // return early: 1500 ms gives (1500 + 999) / 1000 = 2.
  r.headers["Retry-After"] = std::to_string((waitMs + 999) / 1000);
  r.headers["x-mivo-retry-after-ms"] = std::to_string(waitMs);
  return r;
}

// The scheme is matched in any letter case. An empty result stands for no token, whether the
// header is missing, uses another scheme or has nothing after "Bearer ".
inline std::string bearer(const Request& req) {
  auto h = req.header("authorization");
  if (h.size() > 7 && lower(h.substr(0, 7)) == "bearer ") return trim(h.substr(7));
  return {};
}

// Accepts sizes such as "1024x768", with "x", "X" or "*" between the numbers and each side from 16
// to 4096 inclusive. On false the outputs are left untouched.
inline bool parseSize(const std::string& s, int* w, int* h) {
  int a = 0, b = 0;
  char x = 0;
  // `%c` does not skip blanks, so in "1024 x 768" it reads the space, the second number fails and
  // the size is refused.
  if (std::sscanf(s.c_str(), "%d%c%d", &a, &x, &b) != 3 || (x != 'x' && x != 'X' && x != '*')) return false;
  if (a < 16 || b < 16 || a > 4096 || b > 4096) return false;
  *w = a;
  *h = b;
  return true;
}

inline bool isTerminal(const std::string& status) { return status == "succeeded" || status == "failed"; }

// The length of a video request: what is charged is what is made.
inline double videoSeconds(const json& r) {
  // `duration` wins over `seconds`, and 5 stands in when neither is a number. The clamp comes
  // last: {"seconds": 45} gives 30 and {"duration": 0} gives 1.
  return std::clamp(num(r, "duration").value_or(num(r, "seconds").value_or(5)), 1.0, 30.0);
}

// A flag of a request body; anything but a boolean counts as absent.
inline bool flag(const json& r, const char* key, bool fallback) {
  auto it = r.find(key);
  return it != r.end() && it->is_boolean() ? it->get<bool>() : fallback;
}


inline const std::set<std::string> kEndpointKinds = {"chat", "image", "imageEdit", "video", "audioSpeech", "sunoMusic"};

// An empty string counts as missing, so the search goes on from `prompt` to `gpt_description` to
// the text parts of `content`. Among those parts the last one wins; they are not joined.
inline std::string promptOf(const json& r) {
  std::string p = str(r, "prompt");
  if (p.empty()) p = str(r, "gpt_description");
  if (p.empty() && r.contains("content") && r["content"].is_array())
    for (const auto& part : r["content"])
      if (part.is_object() && str(part, "type") == "text") p = str(part, "text");
  return p;
}



// Returns the text of the last user message that has text or a list of parts as its content. The
// text parts of one message are joined without a separator.
inline std::string chatText(const json& body) {
  std::string last;
  if (body.contains("messages") && body["messages"].is_array())
    for (const auto& m : body["messages"]) {
      if (!m.is_object() || str(m, "role") != "user") continue;
      auto content = m.find("content");
      if (content == m.end()) continue;
      if (content->is_string()) last = content->get<std::string>();
      else if (content->is_array()) {
        // Drops the text of an earlier user message before this one's parts are added, so a last
        // message of images alone gives "".
        last.clear();
        for (const auto& part : *content)
          if (part.is_object() && str(part, "type") == "text") last += str(part, "text");
      }
    }
  return last;
}

inline std::string chatReply(const std::string& prompt) {
  if (prompt.find("请只回复 OK") != std::string::npos || prompt.find("请只回复OK") != std::string::npos) return "OK";
  // The first 240 bytes, cut back to the start of a character that the cut would split.
  size_t cut = std::min<size_t>(prompt.size(), 240);
  while (cut > 0 && cut < prompt.size() && (static_cast<unsigned char>(prompt[cut]) & 0xC0) == 0x80) --cut;
  // With one ASCII letter followed by 3-byte characters, byte 240 is inside a character that
  // starts at 238, so the head is 238 bytes: the letter and 79 whole characters.
  const std::string head = prompt.substr(0, cut);
  return "这是 Mivo 本地服务的回复。你的内容是：" + head;
}

// A chat answer in the OpenAI wire format: one JSON object, or server-sent events
// (`chat.completion.chunk`s, then "[DONE]") when the request asks to stream.
inline Reply chatCompletionAnswer(const json& request, const std::string& id, const std::string& model,
                           const std::string& text) {
  const int64_t created = nowMs() / 1000;
  // Token counts are estimates from the byte length, a third plus one, so they are never zero: 300
  // bytes count as 101.
  const int64_t promptTokens = static_cast<int64_t>(chatText(request).size() / 3 + 1);
  const int64_t completionTokens = static_cast<int64_t>(text.size() / 3 + 1);
  const json usage = {{"prompt_tokens", promptTokens},
                      {"completion_tokens", completionTokens},
                      {"total_tokens", promptTokens + completionTokens}};
  if (!flag(request, "stream", false)) {
    Reply r;
    r.body = {{"id", id},
              {"object", "chat.completion"},
              {"created", created},
              {"model", model},
              {"choices",
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
                 {"logprobs", nullptr},
                 {"finish_reason", "stop"}}}},
              {"usage", usage}};
    return r;
  }
  // Each event repeats the id, time and model. `dump()` without an indent writes no line breaks,
  // so the JSON stays on one `data:` line, and the blank line ends the event.
  auto chunk = [&](const json& delta, const json& finish) {
    json c = {{"id", id},
              {"object", "chat.completion.chunk"},
              {"created", created},
              {"model", model},
              {"choices", {{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}}}};
    return "data: " + c.dump() + "\n\n";
  };
  // The order is part of the format: the role with empty content, the pieces of text, an empty
  // delta with "stop", usage if asked for, then "[DONE]".
  std::string events = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
  // The text in a few pieces, never splitting a character.
  for (size_t at = 0; at < text.size();) {
    // Pieces aim at 24 bytes and grow forward to the next character start. After one ASCII letter,
    // 3-byte characters start at 22 and 25, so the first piece is 25 bytes. Empty text makes no
    // piece.
    size_t end = std::min(text.size(), at + 24);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    events += chunk({{"content", text.substr(at, end - at)}}, nullptr);
    at = end;
  }
  events += chunk(json::object(), "stop");
  // The default covers a missing key only; a null or a string sent by the client comes through as
  // it is, hence the `is_object()` test.
  const json options = request.value("stream_options", json::object());
  if (options.is_object() && flag(options, "include_usage", false)) {
    json last = {{"id", id}, {"object", "chat.completion.chunk"}, {"created", created}, {"model", model},
                 {"choices", json::array()}, {"usage", usage}};
    events += "data: " + last.dump() + "\n\n";
  }
  events += "data: [DONE]\n\n";
  Reply r;
  // The whole stream is built in memory first and handed over as raw bytes, not as a JSON body.
  r.bytes = std::move(events);
  r.contentType = "text/event-stream; charset=utf-8";
  r.headers["Cache-Control"] = "no-cache";
  return r;
}

inline bool thinks(const std::string& model) {
  std::string m = lower(model);
  return m.find("deepseek") != std::string::npos || m.find("minimax") != std::string::npos ||
         m.find("glm-5") != std::string::npos;
}

// Any status outside the first three, an empty one included, is reported as "failed".
inline std::string statusWord(const std::string& s) {
  return s == "queued" ? "queued" : s == "processing" ? "processing" : s == "succeeded" ? "succeeded" : "failed";
}

// A file that cannot be opened gives "", the same as an empty file. The whole content is held in
// memory.
inline std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // `bits` is the number of bits not yet written, minus 6, so zero or more means a full output
  // character is ready. For "M" (77), bits becomes 2 and 77 >> 2 = 19 gives "T".
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(t[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Two or four leftover bits are padded with zeros to six: for "M", (77 << 8) >> 4 ends in the
  // bits for 16, "Q", and the padding makes "TQ==". Input whose length divides by three leaves
  // nothing over.
  if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}


}  // namespace mivo::account
