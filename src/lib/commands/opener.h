#pragma once
// Showing folders and files in the desktop's file manager. Nothing here ever
// opens a file with its default program.
#include <string>

#include "lib/commands/commands.h"

namespace mivo::commands {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the folder `dir` (absolute) in the file manager.
  virtual Result<void> open_folder(const std::string& dir) = 0;
  // Opens the folder holding `item` (absolute) with `item` selected.
  virtual Result<void> show_item(const std::string& item) = 0;
};

// The file manager's org.freedesktop.FileManager1 interface on the session bus;
// when no file manager answers there, `xdg-open` of the folder.
Opener& system_opener();

Result<void> open_save_folder(Opener& opener, const std::string& path);
Result<void> reveal_file_in_folder(Opener& opener, const std::string& path);

}  // namespace mivo::commands
