// Media answers streamed from their open file a piece at a time, whole or in ranges: a reader
// holds one piece in memory, whatever the file's size.
#include <unistd.h>

#include <algorithm>

#include "crypto.h"
#include "http_internal.h"

namespace mivo::account::http {

namespace {

// The piece of a media file read and sent at a time.
constexpr size_t kMediaPiece = 64 * 1024;

// An answer body made of texts (part heads) and stretches of the file, written in order.
struct Stretch {
  std::string text;  // written when not empty, else the file from `offset`
  uint64_t offset = 0, length = 0;
};

bool writeStretches(const MediaFile& file, const std::vector<Stretch>& stretches, size_t at, size_t length,
                    httplib::DataSink& sink) {
  uint64_t start = 0;
  for (const auto& s : stretches) {
    const uint64_t size = s.text.empty() ? s.length : s.text.size();
    if (at >= start + size) {
      start += size;
      continue;
    }
    const uint64_t skip = at - start, n = std::min<uint64_t>({size - skip, length, kMediaPiece});
    if (!s.text.empty()) return sink.write(s.text.data() + skip, n);
    char piece[kMediaPiece];
    const ssize_t got = ::pread(file.fd, piece, n, static_cast<off_t>(s.offset + skip));
    return got > 0 && sink.write(piece, static_cast<size_t>(got));
  }
  return false;
}

}  // namespace

void streamFile(const std::shared_ptr<const MediaFile>& file, const std::string& type, const httplib::Request& req,
                httplib::Response& res) {
  const uint64_t size = file->size;
  // The ranges are answered here: the library would take a range's end past the file's as
  // asked, and number the parts of several against a body it does not hold. Its own request
  // object, which it reads again as it writes the answer, is told there are none.
  const httplib::Ranges ranges = req.ranges;
  const_cast<httplib::Request&>(req).ranges.clear();
  auto unsatisfiable = [&] {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
  };
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // first and last byte of each range
  for (const auto& [first, last] : ranges) {
    if (first < 0) {
      // The last `last` bytes.
      if (last <= 0 || size == 0) return unsatisfiable();
      spans.emplace_back(size - std::min<uint64_t>(size, static_cast<uint64_t>(last)), size - 1);
    } else if (static_cast<uint64_t>(first) >= size) {
      return unsatisfiable();
    } else {
      spans.emplace_back(first, last < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(last), size - 1));
    }
  }
  std::vector<Stretch> stretches;
  std::string contentType = type;
  if (spans.empty()) {
    if (size == 0) return res.set_content("", type);
    stretches.push_back({"", 0, size});
  } else {
    res.status = 206;
    auto contentRange = [&](const std::pair<uint64_t, uint64_t>& s) {
      return "bytes " + std::to_string(s.first) + "-" + std::to_string(s.second) + "/" + std::to_string(size);
    };
    if (spans.size() == 1) {
      res.set_header("Content-Range", contentRange(spans[0]));
      stretches.push_back({"", spans[0].first, spans[0].second - spans[0].first + 1});
    } else {
      const std::string boundary = "mivo-byteranges-" + randomHex(8);
      contentType = "multipart/byteranges; boundary=" + boundary;
      for (const auto& s : spans) {
        stretches.push_back({"--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + contentRange(s) + "\r\n\r\n"});
        stretches.push_back({"", s.first, s.second - s.first + 1});
        stretches.push_back({"\r\n"});
      }
      stretches.push_back({"--" + boundary + "--\r\n"});
    }
  }
  uint64_t total = 0;
  for (const auto& s : stretches) total += s.text.empty() ? s.length : s.text.size();
  res.set_content_provider(total, contentType,
                           [file, stretches = std::move(stretches)](size_t offset, size_t length, httplib::DataSink& sink) {
                             return writeStretches(*file, stretches, offset, length, sink);
                           });
}

}  // namespace mivo::account::http
