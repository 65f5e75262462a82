/*
 * Turns an errno number into text through strerror_r's returned pointer, since buf may stay
 * unused.
 */
#include "lib/core/os_error.h"

#include <cstring>

namespace mivo {

std::string os_error_text(int errnum) {
  char buf[256];
  const char* msg = ::strerror_r(errnum, buf, sizeof buf);  // GNU form
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace mivo
