#pragma once
// The path command set ("path|resolve_directory", "path|join", ...).
#include <string_view>

#include "lib/ipc/types.h"
#include "lib/platform/services.h"

namespace mivo::platform {

Result<ipc::Answer> run_path_command(std::string_view name, const ipc::Invocation& call);
void register_path_commands(PluginRegistry& registry);

}  // namespace mivo::platform
