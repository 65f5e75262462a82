#pragma once
// Child processes started with an argument list (never through a shell).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace mivo::commands::process {

struct Captured {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;
  std::string err;
};

// A bare name (no '/') is looked for in `first_dirs`, then in each absolute
// folder of PATH; empty and relative PATH entries are skipped, so the current
// folder is never searched. A name with a '/' is answered unchanged.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const std::vector<std::filesystem::path>& first_dirs = {});

// Runs `program` with `args` (argv[1..]), standard input on /dev/null, standard
// output and error captured, environment and folder inherited; waits for it.
// The error is the start failure's system text ("... (os error N)").
Result<Captured> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` with `args` and returns at once; the child is reaped in the
// background. The error is the start failure's system text.
Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The folder of this program's executable, when it can be read.
std::optional<std::filesystem::path> executable_dir();

}  // namespace mivo::commands::process
