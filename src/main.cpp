#include <cstring>

#include "lib/startup.h"

int main(int argc, char** argv) {
#if MIVO_AUTOMATION
  // Test builds only: WebKitWebDriver starts the program with --automation.
  if (argc == 2 && std::strcmp(argv[1], "--automation") == 0) return mivo::run(true);
#endif
  (void)argc;
  (void)argv;
  return mivo::run();
}
