// Temporary entry until the webview host lands: opens nothing.
#include <cstdio>

#include "lib/startup.h"

namespace mivo {

int run() {
  std::fputs("mivo: the webview host is not built yet\n", stderr);
  return 101;
}

}  // namespace mivo
