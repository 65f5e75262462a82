#pragma once
// What travels between the shell's bridge, the dispatcher and the platform services.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "lib/core/secure_string.h"

namespace mivo::ipc {

using json = nlohmann::json;

// Raw bytes answered on the bridge's binary path (never as a JSON number array).
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A secret text answered as a JSON string (an API key): encoded into wiped
// buffers and released wiped. Shared so that an answer stays copyable.
struct SecretText {
  std::shared_ptr<const SecureString> text;
};

// A record answered with its members in their declared order (the summary, the trim result).
struct Record {
  nlohmann::ordered_json value;
};

// A successful answer: JSON, a record, bytes or a secret text. A failure is the plain error string.
using Answer = std::variant<json, Bytes, SecretText, Record>;
using Reply = std::function<void(Result<Answer>)>;

struct Invocation {
  std::string command;             // "write_project_file_atomic" or "plugin:fs|read_file"
  json args = json::object();      // null or an array count as an empty object
  bool has_bytes_body = false;     // the call carried a raw byte payload
  std::vector<std::uint8_t> body;  // that payload
  std::string window_label;        // "main"
  std::string origin;              // origin of the calling page
  bool from_app_origin = false;    // the page is served from the embedded asset table
  // Command scope ids of the capability entries that admitted a platform call
  // (see capability::command_scope); empty for application commands.
  std::vector<std::uint64_t> command_scope_ids;
};

}  // namespace mivo::ipc
