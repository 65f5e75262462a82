// STAND-IN: registers no platform service until the platform services land;
// delete this file when they do.
#include "lib/platform/register.h"

namespace mivo::platform {

void register_services(PluginRegistry&, WindowHost&) {}
void attach_to_window(const GtkHandles&, WindowHost&) {}

}  // namespace mivo::platform
