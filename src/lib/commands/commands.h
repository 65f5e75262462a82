#pragma once
// The application's seventeen command bodies. Each answers its value or one
// Command error string; the dispatcher reads the arguments and sends the answer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands/project_file.h"
#include "lib/commands/project_parts.h"
#include "lib/core/result.h"
#include "lib/core/secure_string.h"
#include "lib/platform/fs_scope.h"
#include "lib/platform/user_choices.h"

namespace mivo::commands {

using json = nlohmann::json;

// The application handle: filled from the call itself, never from the JSON.
struct AppHandle {
  platform::FsScope& fs_scope;
  // The shell's resource folder (where a bundled bin/ffmpeg may lie); empty when unknown.
  std::filesystem::path resource_dir = {};
  // What the user chose natively: the folders authorize_path and
  // verify_writable_directory accept, the files read_external_file reads.
  platform::UserChoices& choices = platform::user_choices();
};

// Where a command's answer goes once it is known.
template <class T>
using Done = std::function<void(Result<T>)>;

// Runs file work as one job on the blocking pool. A job that throws or is
// cancelled answers "<failure_text>：task N panicked ..." (the text of the
// dispatcher); the job's own Result passes through unchanged.
class Blocking {
 public:
  virtual ~Blocking() = default;
  // Starts the job and returns at once: the caller holds no thread while it
  // runs. `then` gets the outcome on the thread that ran the job.
  virtual void submit(std::string_view failure_text, std::function<Result<json>()> job, Done<json> then) = 0;
  // Starts the job and waits for it (tests and callers off the command runtime).
  Result<json> run(std::string_view failure_text, std::function<Result<json>()> job);
};

// Waits for an asynchronous body: `start` is given the Done that fills the result.
template <class T, class Start>
Result<T> wait_for(Start&& start) {
  std::promise<Result<T>> p;
  auto f = p.get_future();
  start(Done<T>([&p](Result<T> r) { p.set_value(std::move(r)); }));
  return f.get();
}

struct PortableProjectSummary {
  std::string project_name;
  std::string snapshot_json;
  std::uint64_t asset_count = 0;
  std::uint64_t total_asset_bytes = 0;
};
// {"projectName", "snapshotJson", "assetCount", "totalAssetBytes"}, in this order
nlohmann::ordered_json to_json(const PortableProjectSummary& s);

struct TrimVideoResult {
  std::string output_path;
  std::uint64_t size_bytes = 0;
  std::string strategy;
};
// {"outputPath", "sizeBytes", "strategy"}, in this order
nlohmann::ordered_json to_json(const TrimVideoResult& r);

// Folder probe and authorization.
Result<void> authorize_path(AppHandle& app, const std::string& path);
// The commands with a blocking job answer through `done` when the job ends;
// the forms without `done` wait for it.
void verify_writable_directory(AppHandle app, Blocking& blocking, std::string path, Done<void> done);
Result<void> verify_writable_directory(AppHandle& app, Blocking& blocking, const std::string& path);
// Project file write: answers {stamp, outsideCopy?} (see project_file.h). The
// stamp of the file does not change its name, so one declaration serves both.
void write_project_file_atomic(AppHandle app, Blocking& blocking, std::string path, std::string content,
                               Done<json> done);
Result<json> write_project_file_atomic(AppHandle& app, Blocking& blocking, const std::string& path,
                                       const std::string& content);
// The same write with the text in parts (see project_parts.h): the parts are kept for the
// next write of the file once this one succeeded.
void write_project_file_parts(AppHandle app, Blocking& blocking, std::string path, ProjectParts parts,
                              Done<json> done);
// The stamp of a project.json now with `own` (its content is the app's last write or
// read; null: unknown), or null when there is none; `loaded`: the page has just read it.
void project_file_stamp(AppHandle app, Blocking& blocking, std::string path, bool loaded, Done<json> done);
Result<json> project_file_stamp(AppHandle& app, Blocking& blocking, const std::string& path, bool loaded = false);
// project.json read once: its stamp with `own` as one JSON line, then its bytes; nothing
// when there is none.
void read_project_file(AppHandle app, Blocking& blocking, std::string path,
                       Done<std::optional<std::vector<std::uint8_t>>> done);
Result<std::optional<std::vector<std::uint8_t>>> read_project_file(AppHandle& app, Blocking& blocking,
                                                                    const std::string& path);
// The page holds the project.json content of this size and SHA-256 it read.
void hold_project_file(AppHandle app, Blocking& blocking, std::string path, std::uint64_t size, std::string sha256,
                       Done<void> done);
Result<void> hold_project_file(AppHandle& app, Blocking& blocking, const std::string& path, std::uint64_t size,
                               const std::string& sha256);
// Portable project folders.
void export_portable_project_folder(Blocking& blocking, std::string source_project_dir, std::string target_path,
                                    std::string project_name, std::string created_at, std::string snapshot_json,
                                    Done<PortableProjectSummary> done);
Result<PortableProjectSummary> export_portable_project_folder(
    Blocking& blocking, const std::string& source_project_dir, const std::string& target_path,
    const std::string& project_name, const std::string& created_at, const std::string& snapshot_json);
void inspect_portable_project_folder(Blocking& blocking, std::string source_path, Done<PortableProjectSummary> done);
Result<PortableProjectSummary> inspect_portable_project_folder(Blocking& blocking,
                                                               const std::string& source_path);
void import_portable_project_folder(Blocking& blocking, std::string source_path, std::string target_project_dir,
                                    Done<PortableProjectSummary> done);
Result<PortableProjectSummary> import_portable_project_folder(Blocking& blocking,
                                                              const std::string& source_path,
                                                              const std::string& target_project_dir);
// Opener and external files.
Result<void> open_save_folder(const std::string& path);
Result<void> reveal_file_in_folder(const std::string& path);
Result<std::vector<std::uint8_t>> read_external_file(const platform::UserChoices& choices, const std::string& path);
// Credential-store API keys.
// Keys travel as SecureString (wiped when released), never as plain text.
Result<SecureString> get_api_key();
Result<void> set_api_key(std::string_view value);
Result<void> clear_api_key();
Result<SecureString> get_model_api_key(const std::string& model_id);
Result<void> set_model_api_key(const std::string& model_id, std::string_view value);
Result<void> clear_model_api_key(const std::string& model_id);
// Video trimming.
void trim_video(AppHandle app, Blocking& blocking, std::string project_dir, std::string input_path,
                std::string output_path, double start_seconds, double end_seconds, Done<TrimVideoResult> done);
Result<TrimVideoResult> trim_video(AppHandle& app, Blocking& blocking, const std::string& project_dir,
                                   const std::string& input_path, const std::string& output_path,
                                   double start_seconds, double end_seconds);

}  // namespace mivo::commands
