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

}  // namespace

void readBody(Service& service, int port, const httplib::Request& hreq, httplib::Response& res,
              const httplib::ContentReader& reader, const Answer& answer) {
  const size_t limit = service.bodyLimit(hreq.method, hreq.path);
  // Every body waits among the waiting connections and must keep coming.
  std::optional<WaitingPlace> place;
  if (tServing.stream) {
    tServing.stream->beginBody();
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
