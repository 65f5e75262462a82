#pragma once
// A project.json sent in parts: the texts new to this write and references to the parts
// of the last write of the same file, so an edit sends what it changed and the shell puts
// the whole text together off the page's thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace mivo::commands {

// The answer when `base` is not the plan this file's parts were last kept under (a restart,
// another folder): the page sends every part again.
inline constexpr std::string_view kPartsBaseUnknown = "工程文件的分段基准已失效";

struct ProjectParts {
  std::string plan;  // the id these parts are kept under once written
  std::string base;  // the plan that references point into; empty: none
  // Per part: n >= 0 takes the next n bytes of `body`; n < 0 is part -(n+1) of `base`.
  std::vector<std::int64_t> layout;
  std::vector<std::uint8_t> body;
  // The page knows the project's folder exists: when it is gone (moved or renamed while the
  // project is open) it is not made again, and the write fails.
  bool folder_exists = false;
  // The page's save stamp of the snapshot sent (header `copyStamp`, decimal), kept in the record beside the file.
  std::optional<std::int64_t> copy_stamp;
};

// The parts form of a call: the string members `plan`, `base`? and `parts` (JSON text of
// the layout) of a bytes call's headers, with its body; `folder` "existing" sets `folder_exists`,
// `copyStamp` sets `copy_stamp`.
Result<ProjectParts> parts_from_headers(const nlohmann::json& headers, std::vector<std::uint8_t> body);

using PartList = std::vector<std::shared_ptr<const std::string>>;

struct AssembledParts {
  std::string content;
  PartList parts;
};

// The parts of the last write of a few files, by target path.
class PartsCache {
 public:
  explicit PartsCache(std::size_t files = 4) : files_(files) {}
  Result<AssembledParts> assemble(const std::string& target, const ProjectParts& sent) const;
  // The write of `target` with these parts succeeded.
  void keep(const std::string& target, std::string plan, PartList parts);

 private:
  struct Entry {
    std::string target, plan;
    std::shared_ptr<const PartList> parts;
  };
  std::size_t files_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // most recent last
};

PartsCache& project_parts_cache();

}  // namespace mivo::commands
