/*
 * Reduces a page's suggested name to a plain file name and claims a free path for it by creating
 * an empty file there, so the path handed back already exists.
 */
#include "lib/platform/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/platform/args.h"

namespace fs = std::filesystem;

namespace mivo::platform {

std::string sanitize_download_name(std::string_view suggested) {
  std::string name(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  for (unsigned char c : name)
    out += (c < 0x20 || c == 0x7f || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
               ? '_'
               : static_cast<char>(c);
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  // The tail is kept so that the extension survives; the cut can fall inside a UTF-8 character,
  // hence utf8_lossy afterwards.
  if (out.size() > 200) out = out.substr(out.size() - 200);
  out = utf8_lossy(out);
  return out.empty() ? "download" : out;
}

Result<fs::path> reserve_download_path(const fs::path& dir, std::string_view suggested) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string name = sanitize_download_name(suggested);
  size_t dot = name.rfind('.');
  if (dot == 0) dot = std::string::npos;
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // Split at the last dot: "a.tar.gz" is retried as "a.tar (1).gz".
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 0; n < 10000; ++n) {
    fs::path candidate = dir / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name moves on to the next number. A folder that could not be created above also
    // surfaces here, as the error of open.
    if (errno != EEXIST) return err("无法保存下载文件：" + os_error(errno));
  }
  return err("无法保存下载文件：同名文件过多");
}

}  // namespace mivo::platform
