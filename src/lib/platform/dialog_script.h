#pragma once
// Test builds only: dialogs answered from a script instead of the user. The
// environment variable MIVO_TEST_DIALOG_SCRIPT names a JSON file holding an array
// of answers (a path, an array of paths, or null for "cancelled"); each dialog
// takes the first answer and writes the rest back, and appends
// {"kind", "options", "folder"} as one line to "<file>.log" (`folder`: where the dialog
// would have opened, "" when the page's default path names it).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mivo::platform {

// nullopt when no script is active (release builds always).
std::optional<nlohmann::json> scripted_dialog_answer(const std::string& kind, const nlohmann::json& options,
                                                     const std::string& folder = {});

}  // namespace mivo::platform
