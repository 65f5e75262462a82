#pragma once
// The operating system's error text of a command error: "{message} (os error {code})".
#include <cstring>
#include <string>

namespace mivo::commands {

inline std::string os_error(int code) {
  char buf[256];
  // GNU strerror_r: answers a pointer to the message (buf or a static text).
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace mivo::commands
