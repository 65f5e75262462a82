#pragma once

namespace mivo {

// Process entry: assembles the shell, builds the context on a start-up thread,
// runs the window until it closes. Returns the process exit status (0, or 101
// when start-up or the run failed). `automation` is set only by builds with
// MIVO_AUTOMATION for WebKitWebDriver.
int run(bool automation = false);

}  // namespace mivo
