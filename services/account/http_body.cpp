// Request bodies: read only under their route's limit, with the memory of large ones bounded.
#include "http_internal.h"
#include "service_util.h"

namespace mivo::account::http {

size_t declaredLength(const httplib::Request& req) {
  const std::string value = req.get_header_value("Content-Length");
  return value.empty() ? 0 : std::stoull(value);
}

namespace {

// Bytes of large bodies (over 1 MB) held in memory at once, while they are read and
// answered. A large body that would pass the bound is refused (503), unless it is the only
// one; small bodies are bounded by the waiting places alone.
class BodyMemory {
 public:
  explicit BodyMemory(size_t max) : max_(max) {}
  // `first`: the body's first share; a body that is the only one always grows.
  bool take(size_t n, bool first) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ + n > max_ && bodies_ != (first ? 0 : 1)) return false;
    held_ += n;
    if (first) ++bodies_;
    return true;
  }
  void give(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= n;
    --bodies_;
  }

 private:
  const size_t max_;
  std::mutex mutex_;
  size_t held_ = 0, bodies_ = 0;
};
constexpr size_t kMaxBodyMemory = 96u * 1024 * 1024;
BodyMemory gBodyMemory{kMaxBodyMemory};

// What one request holds of the body memory once its body is large; given back at its end.
class BodyShare {
 public:
  ~BodyShare() {
    if (held_) gBodyMemory.give(held_);
  }
  // The body has grown to `total` bytes.
  bool grow(size_t total) {
    if (total <= kSmallBody || total <= held_) return true;
    if (!gBodyMemory.take(total - held_, held_ == 0)) return false;
    held_ = total;
    return true;
  }

 private:
  size_t held_ = 0;
};

// The longest size line (size and extension) or trailer line of a chunked body.
constexpr size_t kMaxChunkLine = 4096;

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool ChunkFraming::take(const char* data, size_t n) {
  for (size_t i = 0; i < n && at_ != At::broken; ++i) {
    const char c = data[i];
    if (at_ == At::data) {
      const size_t run = static_cast<size_t>(std::min<uint64_t>(left_, n - i));
      left_ -= run;
      i += run - 1;
      if (left_ == 0) at_ = At::dataCr;
      continue;
    }
    if (at_ == At::size || at_ == At::extension || at_ == At::trailer) {
      if (++line_ > kMaxChunkLine) {
        at_ = At::broken;
        break;
      }
    }
    switch (at_) {
      case At::size:
        if (isHex(c) && line_ <= 15) {
          left_ = left_ * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        } else if (line_ > 1 && (c == ';' || c == ' ' || c == '\t')) {
          at_ = At::extension;
        } else if (line_ > 1 && c == '\r') {
          at_ = At::sizeEnd;
        } else {
          at_ = At::broken;
        }
        break;
      case At::extension:
        if (c == '\r') at_ = At::sizeEnd;
        else if (c == '\n' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) at_ = At::broken;
        break;
      case At::sizeEnd:
        line_ = 0;
        if (c != '\n') at_ = At::broken;
        else if (left_ == 0) at_ = At::lineStart;
        else at_ = At::data;
        break;
      case At::dataCr:
        at_ = c == '\r' ? At::dataLf : At::broken;
        break;
      case At::dataLf:
        at_ = c == '\n' ? At::size : At::broken;
        break;
      case At::lineStart:
        line_ = 0;
        if (c == '\r') at_ = At::lastLf;
        else if (c == '\n') at_ = At::broken;
        else {
          at_ = At::trailer;
          line_ = 1;
        }
        break;
      case At::trailer:
        if (c == '\r') at_ = At::trailerEnd;
        else if (c == '\n') at_ = At::broken;
        break;
      case At::trailerEnd:
        at_ = c == '\n' ? At::lineStart : At::broken;
        break;
      case At::lastLf:
        at_ = c == '\n' ? At::done : At::broken;
        break;
      default:  // past the body's end
        at_ = At::broken;
    }
  }
  return at_ != At::broken;
}

void readBody(Service& service, int port, const httplib::Request& hreq, httplib::Response& res,
              const httplib::ContentReader& reader, const Answer& answer) {
  const size_t limit = service.bodyLimit(hreq.method, hreq.path);
  // Every body waits among the waiting connections and must keep coming.
  std::optional<WaitingPlace> place;
  if (tServing.stream) {
    tServing.stream->beginBody(hreq.has_header("Transfer-Encoding"));
    place.emplace(tServing.socket, tServing.stream->lastRead());
  }
  // A body of a known length takes its memory before it is read, a chunked one as it comes.
  BodyShare share;
  bool busy = false;
  if (!share.grow(declaredLength(hreq))) {
    refuseBody(port, hreq, 503, "server_busy", "服务繁忙，请稍后再试");
    return;
  }
  size_t total = 0;
  auto fits = [&](size_t more) {
    total += more;
    if (total > limit) return false;
    if (!share.grow(total)) {
      busy = true;
      return false;
    }
    return true;
  };
  std::string body;
  FormParts form;
  bool read = hreq.is_multipart_form_data()
                  ? reader(
                        [&](const httplib::MultipartFormData& part) {
                          form.push_back({part.name, part.filename, part.content_type, ""});
                          return true;
                        },
                        [&](const char* data, size_t n) {
                          if (!fits(n) || form.empty()) return false;
                          form.back().content.append(data, n);
                          return true;
                        })
                  : reader([&](const char* data, size_t n) {
                      if (!fits(n)) return false;
                      body.append(data, n);
                      return true;
                    });
  place.reset();
  if (tServing.stream) tServing.stream->endBody();
  if (!read) {
    if (total > limit) refuseBody(port, hreq, 413, "payload_too_large", "请求内容太大");
    else if (busy) refuseBody(port, hreq, 503, "server_busy", "服务繁忙，请稍后再试");
    else refuseBody(port, hreq, 400, "bad_request", "请求无效");
    return;
  }
  answer(hreq, res, std::move(body), std::move(form));
}

}  // namespace mivo::account::http
