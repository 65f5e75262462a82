#pragma once
#include <functional>

namespace mivo::shell {

// Runs fn on the thread that runs the default main loop: at once when called
// there, else from an idle source. g_main_context_invoke is not enough: from
// another thread it runs fn on the caller whenever it wins the context between
// two turns of the loop, and GTK, WebKit and JavaScriptCore then meet a thread
// they were never made for.
void post_to_main(std::function<void()> fn);

}  // namespace mivo::shell
