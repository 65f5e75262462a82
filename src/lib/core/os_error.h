#pragma once
#include <string>

namespace mivo {

// "{strerror} (os error {errno})", the one wording every OS failure is reported in.
std::string os_error_text(int errnum);

}  // namespace mivo
