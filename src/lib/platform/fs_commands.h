#pragma once
// The file-system command set ("fs|read_file", "fs|write_text_file", ...): every
// path argument passes FsAccess::check, and the command then works on the
// resolved path. Argument shapes: docs/platform-commands.md.
#include <string_view>

#include "lib/ipc/types.h"
#include "lib/platform/scopes.h"
#include "lib/platform/services.h"
#include "lib/platform/worker_pool.h"

namespace mivo::platform {

// Runs one command ("read_file", not "fs|read_file") on the calling thread.
Result<ipc::Answer> run_fs_command(const FsAccess& access, std::string_view name, const ipc::Invocation& call);

// Registers every command under "fs|<name>"; each runs on `pool`.
void register_fs_commands(PluginRegistry& registry, const FsAccess& access, WorkerPool& pool);

}  // namespace mivo::platform
