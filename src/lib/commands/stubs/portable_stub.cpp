// STAND-IN: answers "not available yet" until the real command bodies land;
// delete this file when they do.
#include "lib/commands/commands.h"

namespace mivo::commands {

Result<PortableProjectSummary> export_portable_project_folder(Blocking&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {
  return err("此功能尚未提供");
}

Result<PortableProjectSummary> inspect_portable_project_folder(Blocking&, const std::string&) {
  return err("此功能尚未提供");
}

Result<PortableProjectSummary> import_portable_project_folder(Blocking&, const std::string&, const std::string&) {
  return err("此功能尚未提供");
}

json to_json(const PortableProjectSummary& s) {
  return {{"assetCount", s.asset_count}, {"projectName", s.project_name},
          {"snapshotJson", s.snapshot_json}, {"totalAssetBytes", s.total_asset_bytes}};
}

}  // namespace mivo::commands
