// The pieces of the HTTP layer: the connection loop and its streams (http_connection.cpp),
// strict request heads (http_head.cpp), answers written straight to a socket
// (http_socket.cpp), media streamed from their files (http_media.cpp) and bodies read under
// their limits (http_body.cpp). http.cpp joins them.
#pragma once
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service.h"

namespace mivo::account::http {

// ---- answers written straight to a socket (http_socket.cpp)

void sendAll(int fd, const std::string& data);
// A whole answer with a JSON error body that ends the connection.
std::string rawAnswer(int status, const char* reason, const std::string& code, const std::string& message,
                      const std::string& origin);
// Ends a connection whose peer may still be sending: our side is closed first and what
// still comes is dropped (never kept) until the peer stops.
void closeAfterDraining(int fd);
// Calls `f(fd, remotePort)` for each connection open on `localPort` until it answers true.
void eachConnection(int localPort, const std::function<bool(int fd, int remotePort)>& f);
// Drops the connection of a request: the peer sees it end without an answer.
void cutConnection(int localPort, int remotePort);
// Refuses a body before it is read: the answer goes out at once and the connection ends.
void refuseBody(int localPort, const httplib::Request& req, int status, const std::string& code,
                const std::string& message);

// ---- request heads (http_head.cpp)

// Why a request head (request line to blank line) cannot be taken as it is, or nothing:
// line breaks other than CRLF, folded or malformed header lines, control characters, and
// framing that two readers could take differently (two lengths, a length that is not plain
// digits, a length beside chunked, another transfer coding, two hosts).
std::optional<std::string> headFault(std::string_view head);

// A head's Range header, when it is no valid set of byte ranges (or one of two): it is dropped,
// as HTTP has such a header ignored, so the whole body is answered. The head without it, or
// nothing when the head stays as it is.
std::optional<std::string> headWithoutBadRange(std::string_view head);

// ---- connections (http_connection.cpp)

int64_t steadyMs();

// The framing of a chunked body, followed byte by byte as it is read: each chunk's size in hex
// (an extension after it bounded), CRLF after the size line and after the chunk's data, and
// after the last chunk trailer lines and a blank line.
class ChunkFraming {
 public:
  // Takes the next bytes of the body; false once they break its framing (and ever after).
  bool take(const char* data, size_t n);

 private:
  enum class At { size, extension, sizeEnd, data, dataCr, dataLf, lineStart, trailer, trailerEnd, lastLf, done, broken };
  At at_ = At::size;
  uint64_t left_ = 0;  // bytes of the chunk's data still to come
  size_t line_ = 0;    // bytes of the size line or trailer line so far
};

// The stream of one connection. Reads go through a buffer that first collects a whole
// request head under its own deadline; what came past the head stays for the body.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, int readTimeoutMs, int writeTimeoutMs);

  enum class Head { complete, ended, tooLarge };
  // Waits for a whole head: its first byte within `firstByteMs`, all of it within `wholeMs`.
  // `stopping` is asked between waits.
  Head readHead(int firstByteMs, int wholeMs, size_t maxBytes, const std::function<bool()>& stopping);
  // The head in the buffer (after readHead answered complete), and its method.
  std::string_view head() const;
  std::string method() const;

  // Puts `head` in place of the head in the buffer.
  void replaceHead(const std::string& head);

  // A body must keep coming: after a grace, at least kMinBodyRate bytes a second on
  // average since it began; a read fails once the body falls behind. A chunked body's framing
  // is checked as it is read: a read fails once it breaks, and the connection then ends.
  void beginBody(bool chunked = false);
  void endBody() {
    bodyStart_.reset();
    chunks_.reset();
  }
  bool framingBroken() const { return framingBroken_; }
  const std::atomic<int64_t>& lastRead() const { return lastRead_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  static constexpr size_t kFill = 4096;
  ssize_t recvNoted(char* ptr, size_t size);
  int readMs() const;
  bool wait(short events, int ms) const;
  void address(bool peer, std::string& ip, int& port) const;

  const int fd_, readMs_, writeMs_;
  std::string buf_;
  size_t off_ = 0, headEnd_ = 0;
  std::atomic<int64_t> lastRead_;
  std::optional<int64_t> bodyStart_;
  size_t bodyRead_ = 0;
  std::optional<ChunkFraming> chunks_;
  bool framingBroken_ = false;
};

// A connection's place among those waiting for their peer (a head or a body) while it lives.
// Their number is bounded: past the bound the one that has gone longest without sending
// anything is dropped, so a crowd of slow clients cannot take every thread.
class WaitingPlace {
 public:
  WaitingPlace(int fd, const std::atomic<int64_t>& lastRead);
  ~WaitingPlace();
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;

 private:
  const uint64_t id_;
};

// The request this thread serves: its socket and stream, and whether its body is left unread
// (the connection then ends after the answer).
struct Serving {
  int socket = -1;
  ConnectionStream* stream = nullptr;
  bool bodyLeftUnread = false;
};
extern thread_local Serving tServing;

// The library's server with our own connection loop: a request reaches the library only
// once its whole head has arrived and passed headFault, and a connection waiting for one
// holds a bounded place.
class Server : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

// A thread for every connection that is open: one that waits (a slow client, a synchronous
// generation) never holds up another. Threads stay for the next ones.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max) : max_(max) {}
  ~ConnectionThreads() override { shutdown(); }
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void run();

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// ---- media (http_media.cpp)

// Answers a media file, whole or in the ranges the request asks for, read a piece at a time.
void streamFile(const std::shared_ptr<const MediaFile>& file, const std::string& type, const httplib::Request& req,
                httplib::Response& res);

// ---- bodies (http_body.cpp)

// The declared length of a body, 0 without one (the head check let only plain digits through).
size_t declaredLength(const httplib::Request& req);

using FormParts = std::vector<Request::FormPart>;
using Answer = std::function<void(const httplib::Request&, httplib::Response&, std::string body, FormParts form)>;
// Reads a request's body under its route's limit (chunked ones too) and the bound on large
// bodies held at once, then answers it; a body past either is refused as it comes.
void readBody(Service& service, int port, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, const Answer& answer);

}  // namespace mivo::account::http
