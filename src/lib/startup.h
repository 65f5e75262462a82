#pragma once

namespace mivo {

// Process entry: assembles the shell, builds the context on a start-up thread,
// runs the window until it closes. Returns the process exit status.
int run();

}  // namespace mivo
