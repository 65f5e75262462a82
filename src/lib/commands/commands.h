#pragma once
// The application's sixteen command bodies. Each answers its value or one
// Command error string; the dispatcher reads the arguments and sends the answer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "lib/platform/fs_scope.h"

namespace mivo::commands {

using json = nlohmann::json;

// The application handle: filled from the call itself, never from the JSON.
struct AppHandle {
  platform::FsScope& fs_scope;
  // The shell's resource folder (where a bundled bin/ffmpeg may lie); empty when unknown.
  std::filesystem::path resource_dir = {};
};

// Runs file work as one job on the blocking pool and waits for it. A job that
// throws or is cancelled answers "<failure_text>：task N panicked ..." (the text
// of the dispatcher); the job's own Result passes through unchanged.
class Blocking {
 public:
  virtual ~Blocking() = default;
  virtual Result<json> run(std::string_view failure_text, std::function<Result<json>()> job) = 0;
};

struct PortableProjectSummary {
  std::string project_name;
  std::string snapshot_json;
  std::uint64_t asset_count = 0;
  std::uint64_t total_asset_bytes = 0;
};
// {"projectName", "snapshotJson", "assetCount", "totalAssetBytes"}
json to_json(const PortableProjectSummary& s);

struct TrimVideoResult {
  std::string output_path;
  std::uint64_t size_bytes = 0;
  std::string strategy;
};
// {"outputPath", "sizeBytes", "strategy"}
json to_json(const TrimVideoResult& r);

// Folder probe and authorization.
Result<void> authorize_path(AppHandle& app, const std::string& path);
Result<void> verify_writable_directory(AppHandle& app, Blocking& blocking, const std::string& path);
// Project file write.
Result<void> write_project_file_atomic(AppHandle& app, Blocking& blocking, const std::string& path,
                                       const std::string& content);
// Portable project folders.
Result<PortableProjectSummary> export_portable_project_folder(
    Blocking& blocking, const std::string& source_project_dir, const std::string& target_path,
    const std::string& project_name, const std::string& created_at, const std::string& snapshot_json);
Result<PortableProjectSummary> inspect_portable_project_folder(Blocking& blocking,
                                                               const std::string& source_path);
Result<PortableProjectSummary> import_portable_project_folder(Blocking& blocking,
                                                              const std::string& source_path,
                                                              const std::string& target_project_dir);
// Opener and external files.
Result<void> open_save_folder(const std::string& path);
Result<void> reveal_file_in_folder(const std::string& path);
Result<std::vector<std::uint8_t>> read_external_file(const std::string& path);
// Credential-store API keys.
Result<std::string> get_api_key();
Result<void> set_api_key(const std::string& value);
Result<void> clear_api_key();
Result<std::string> get_model_api_key(const std::string& model_id);
Result<void> set_model_api_key(const std::string& model_id, const std::string& value);
Result<void> clear_model_api_key(const std::string& model_id);
// Video trimming.
Result<TrimVideoResult> trim_video(AppHandle& app, Blocking& blocking, const std::string& project_dir,
                                   const std::string& input_path, const std::string& output_path,
                                   double start_seconds, double end_seconds);

}  // namespace mivo::commands
