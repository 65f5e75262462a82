/*
 * Tests the export, inspection and import of portable project folders on real files in a temporary
 * directory. The fixture builds a small project and a snapshot that refers to its assets; export
 * writes both with a manifest into a new folder, inspection checks that folder, and import copies
 * its assets into another project. Most tests export first and then damage the result or its
 * surroundings. Refusals are compared by their full message, so the order of the checks in the
 * tested code matters too. After failures the tests also look for leftover temporaries and
 * half-made folders.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/portable_folder.h"

using namespace mivo;
using namespace mivo::commands;
using namespace mivo::testing;
using nlohmann::json;

namespace {

// A project folder with an image, a video, audio and an empty asset, and a
// snapshot that names them (one of them with backslashes).
class Portable : public ::testing::Test {
 protected:
  // Has to stay the first member: the project and target paths below are built from it in
  // declaration order.
  TempDir tmp;
  fs::path project = tmp / "root/p1";
  fs::path target = tmp / "out/Demo.mivoproject";
  InlineBlocking blocking;
  // Holds five references to four files. Node a names its image with backslashes and node b uses
  // the same file as its poster, so the two spellings have to count as one asset. Node d has no
  // type, and its file is still picked up.
  std::string snapshot = R"({"viewport":{"zoom":1.5,"x":0},"nodes":[
      {"id":"a","type":"image","src":"assets\\images\\a.png"},
      {"id":"b","type":"video","src":"assets/videos/b.mp4","poster":"assets/images/a.png"},
      {"id":"c","type":"audio","src":"assets/audio/c.mp3"},
      {"id":"d","src":"assets/images/empty.webp","note":"文字"}],"edges":[]})";

  // The sizes feed the totals checked later: 5008 bytes of image, 3145732 of video, 9 of audio and
  // 0 for the empty file. The unlisted image lies beside the others to show that export follows
  // the snapshot, not the folder contents.
  void SetUp() override {
    write_file(project / "assets/images/a.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'p'));
    write_file(project / "assets/videos/b.mp4", std::string(3 << 20, 'v') + "tail");
    write_file(project / "assets/audio/c.mp3", "ID3 audio");
    write_file(project / "assets/images/empty.webp", "");
    write_file(project / "assets/images/unlisted.png", "not referenced");
  }

  // The name is passed with blanks on both sides, so the round trip also checks that they are
  // trimmed.
  Result<PortableProjectSummary> export_it(const std::string& snap, const fs::path& to) {
    return export_portable_project_folder(blocking, project.string(), to.string(), "  演示 ", "2026-01-02T03:04:05.000Z",
                                          snap);
  }
  Result<PortableProjectSummary> export_it() { return export_it(snapshot, target); }

  // Creates a project with empty asset folders. Calling it again with the same id changes nothing,
  // which LinkedManifestSnapshotOrAssetIsRefused relies on.
  fs::path new_project(const std::string& id) {
    const auto p = tmp / "root" / id;
    for (const char* sub : {"assets/images", "assets/videos", "assets/audio"}) fs::create_directories(p / sub);
    return p;
  }

  // Looks only at direct entries of the folder, so callers pass the parent in which the finished
  // folder is to appear, not the folder itself.
  static bool has_temporaries(const fs::path& dir) {
    for (const auto& n : names_in(dir))
      if (n.starts_with(".") && n.ends_with(".tmp")) return true;
    return false;
  }

  // Changes the manifest alone and leaves snapshot and assets as exported, so a later refusal can
  // be traced to the edited field.
  void rewrite_manifest(const std::function<void(json&)>& edit) {
    json m = json::parse(read_file(target / "manifest.json"));
    edit(m);
    fs::remove(target / "manifest.json");
    write_file(target / "manifest.json", m.dump());
  }
};

}  // namespace

TEST_F(Portable, RoundTripIsByteExact) {
  auto exported = export_it();
  ASSERT_TRUE(exported) << exported.error();
  // The expected text comes from the same strict parser and writer that export is measured
  // against, so by itself it would not notice a change in format. The starts_with check below
  // therefore pins the indentation and the sorted keys.
  const std::string pretty = write_pretty(*parse_json_strict(snapshot));
  EXPECT_EQ(exported->project_name, "演示");
  EXPECT_EQ(exported->snapshot_json, pretty);
  EXPECT_EQ(exported->asset_count, 4u);
  // 5008 + 3145732 + 9 = 3150749 bytes. The image used by two nodes is added once.
  EXPECT_EQ(exported->total_asset_bytes, 8u + 5000 + (3u << 20) + 4 + 9);
  EXPECT_EQ(read_file(target / "project.json"), pretty);
  EXPECT_TRUE(pretty.starts_with("{\n  \"edges\": [],\n  \"nodes\": ["));
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"assets", "manifest.json", "project.json"}));
  EXPECT_FALSE(fs::exists(target / "assets/images/unlisted.png"));
  EXPECT_FALSE(has_temporaries(target.parent_path()));

  json m = json::parse(read_file(target / "manifest.json"));
  EXPECT_EQ(m["kind"], "mivo-ai-studio-portable-project");
  EXPECT_EQ(m["createdAt"], "2026-01-02T03:04:05.000Z");
  // The manifest lists assets by path, not in snapshot order. The index checks below depend on
  // that: entry 2 is the empty image, whose hash is SHA-256 of no input, and entry 3 is the video.
  std::vector<std::string> paths;
  for (const auto& a : m["assets"]) paths.push_back(a["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/audio/c.mp3", "assets/images/a.png",
                                             "assets/images/empty.webp", "assets/videos/b.mp4"}));
  EXPECT_EQ(m["assets"][2]["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(m["assets"][3]["mimeType"], "video/mp4");

  // The added slash checks that inspection accepts a folder path with a trailing separator.
  auto inspected = inspect_portable_project_folder(blocking, target.string() + "/");
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(to_json(*inspected), to_json(*exported));

  const auto dest = new_project("p2");
  auto imported = import_portable_project_folder(blocking, target.string(), dest.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(to_json(*imported), to_json(*exported));
  for (const char* rel : {"assets/images/a.png", "assets/videos/b.mp4", "assets/audio/c.mp3", "assets/images/empty.webp"})
    EXPECT_EQ(read_file(dest / rel), read_file(project / rel)) << rel;
  // Import writes only the assets. The manifest and project.json stay behind, and the snapshot
  // reaches the caller through the returned summary.
  EXPECT_EQ(names_in(dest), std::vector<std::string>{"assets"});
  EXPECT_FALSE(has_temporaries(dest.parent_path()));
}

TEST_F(Portable, ExportRefusals) {
  fs::create_directories(tmp / "out/Taken.mivoproject");
  // The link is created before the file it points to, which is allowed because a link may dangle.
  // By the time the cases run the target exists, so the refusal is about where it leads, not about
  // a missing file.
  fs::create_symlink(tmp / "outside.png", project / "assets/images/link.png");
  write_file(tmp / "outside.png", "secret");
  // The cases cover the target name, the snapshot text and single references. An existing folder
  // is refused even when empty, and a file name made of the extension alone counts as a wrong
  // name.
  struct Case {
    std::string name;
    std::string snapshot;
    fs::path to;
    std::string text;
  } cases[] = {
      {"wrong extension", snapshot, tmp / "out/Demo.mivoproject.bak", "便携工程文件夹名称必须以 .mivoproject 结尾"},
      {"bare extension", snapshot, tmp / "out/.mivoproject", "便携工程文件夹名称必须以 .mivoproject 结尾"},
      {"existing empty folder", snapshot, tmp / "out/Taken.mivoproject", "同名便携工程已存在，请使用新名称保存"},
      {"not JSON", snapshot + "x", target, "工程快照不是有效 JSON"},
      {"no edges", R"({"nodes":[]})", target, "工程快照缺少有效的节点或连线数据"},
      {"unsaved media", R"({"nodes":["data:image/png;base64,AA","https://x/y.png"],"edges":[]})", target,
       "素材“data:image/png;base64,AA”尚未保存到当前工程，请先导入本地后再制作便携工程"},
      {"local absolute path", R"({"nodes":["/home/me/v.mp4"],"edges":[]})", target,
       "素材“/home/me/v.mp4”尚未保存到当前工程，请先导入本地后再制作便携工程"},
      {"missing asset", R"({"nodes":["assets/images/gone.png"],"edges":[]})", target,
       "无法读取工程素材“assets/images/gone.png”：No such file or directory (os error 2)"},
      {"link outside", R"({"nodes":["assets/images/link.png"],"edges":[]})", target,
       "工程素材路径无效：assets/images/link.png"},
      {"asset folder itself", R"({"nodes":["assets/"],"edges":[]})", target, "工程素材路径无效：assets/"},
      {"unsafe reference", R"({"nodes":["assets/../project.json"],"edges":[]})", target,
       "便携工程素材路径不安全：assets/../project.json"},
  };
  // Most cases share one target, so each must leave that name unused; a folder left by one would
  // give the next the "already exists" message instead of its own.
  for (const auto& c : cases) {
    auto r = export_it(c.snapshot, c.to);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    EXPECT_FALSE(has_temporaries(tmp / "out")) << c.name;
  }
  // U+3000, the ideographic space, is trimmed like an ordinary one, so this name counts as empty.
  auto blank = export_portable_project_folder(blocking, project.string(), target.string(), " \u3000 ", "", snapshot);
  EXPECT_EQ(blank.error(), "工程名称不能为空");
  auto no_source = export_portable_project_folder(blocking, (tmp / "none").string(), target.string(), "n", "", snapshot);
  EXPECT_EQ(no_source.error(), "无法读取当前工程目录：No such file or directory (os error 2)");
  auto root_target = export_portable_project_folder(blocking, project.string(), "/Demo.mivoproject", "n", "", snapshot);
  EXPECT_EQ(root_target.error(), "不能选择系统根目录，请选择一个普通文件夹");
}

// The parent_path of a path that ends in a slash is the folder itself. Export has to drop the
// slash first, or its temporary folder would be placed inside the target instead of beside it.
TEST_F(Portable, TargetWithATrailingSeparator) {
  auto r = export_it(snapshot, target.string() + "/");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(target / "manifest.json"));
  EXPECT_FALSE(has_temporaries(target.parent_path()));
}

TEST_F(Portable, FolderAppearingAtTheTargetIsNeverReplaced) {
  ScriptedOs seam;
  // Steps in at the final rename, when the earlier test for an existing name has already passed;
  // that test has a different message. An empty folder is the telling case, because a plain POSIX
  // rename of a directory replaces an empty one without an error.
  seam.on_rename = [&](const fs::path&, const fs::path& to) {
    if (to == target) fs::create_directory(target);  // someone else got there first
    return -1;
  };
  ScopedOs scoped(seam);
  auto r = export_it();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法完成便携工程保存：File exists (os error 17)");
  // The folder that got there first must stay as it was, with nothing of the export moved into it.
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_FALSE(has_temporaries(tmp / "out"));
}

TEST_F(Portable, InspectionRefusals) {
  ASSERT_TRUE(export_it());
  // Each case damages an intact export in one way and names the message the full check must give.
  // A version of the wrong value is "unsupported", while one of the wrong type makes the manifest
  // "damaged".
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string text;
    // True where only the content hash reveals the damage. "ID3 audio" and "ID3 AUDIO" are both 9
    // bytes, so inspection without verification accepts the change; the other cases must fail both
    // ways.
    bool verify_only = false;
  } cases[] = {
      {"same size, other bytes", [&] { write_file(target / "assets/audio/c.mp3", "ID3 AUDIO"); },
       "便携工程素材校验失败：assets/audio/c.mp3", true},
      {"size differs", [&] { write_file(target / "assets/audio/c.mp3", "ID3"); },
       "便携工程素材大小不匹配：assets/audio/c.mp3"},
      {"missing asset", [&] { fs::remove(target / "assets/audio/c.mp3"); },
       "便携工程缺少素材“assets/audio/c.mp3”：No such file or directory (os error 2)"},
      {"unsafe path", [&] { rewrite_manifest([](json& m) { m["assets"][0]["path"] = "assets/../project.json"; }); },
       "便携工程素材路径不安全：assets/../project.json"},
      {"duplicate", [&] {
         // The copy spells its path with backslashes, so it is found only if paths are normalised
         // before they are compared. The message still quotes the spelling used in the manifest.
         rewrite_manifest([](json& m) {
           json dup = m["assets"][0];
           dup["path"] = "assets\\audio\\c.mp3";
           m["assets"].insert(m["assets"].begin() + 1, dup);
         });
       }, "manifest.json 包含重复素材：assets\\audio\\c.mp3"},
      {"asset not referenced", [&] {
         // The added file exists and has the listed size of 1, so what is left to refuse is that
         // the snapshot does not mention it: 0 missing, 1 extra.
         write_file(target / "assets/extra.bin", "x");
         rewrite_manifest([](json& m) {
           m["assets"].push_back({{"path", "assets/extra.bin"}, {"sizeBytes", 1},
                                  {"sha256", "2D711642B726B04401627CA9FBAC32F5C8530FB1903CC4DB02258717921A4881"}, {"mimeType", ""}});
         });
       }, "便携工程素材清单不完整（缺少 0，多余 1）"},
      {"folder as asset", [&] {
         rewrite_manifest([](json& m) { m["assets"][0]["path"] = "assets/images"; });
       }, "便携工程素材路径无效：assets/images"},
      {"wrong version", [&] { rewrite_manifest([](json& m) { m["version"] = 2; }); }, "不是受支持的 MivoAI 便携工程"},
      {"version as text", [&] { rewrite_manifest([](json& m) { m["version"] = "1"; }); }, "manifest.json 已损坏"},
      {"blank name", [&] { rewrite_manifest([](json& m) { m["project"]["name"] = "\u3000 "; }); }, "便携工程缺少工程名称"},
      {"snapshot with blob", [&] {
         // The https address stands first in the list, yet the message names blob:x, so the web
         // address is not what gets refused here.
         fs::remove(target / "project.json");
         write_file(target / "project.json", R"({"nodes":["https://h/a.png","blob:x"],"edges":[]})");
       }, "便携工程仍包含未落盘素材：blob:x"},
      {"snapshot with BOM", [&] {
         // Puts a three-byte UTF-8 byte order mark in front of otherwise unchanged JSON. It is not
         // skipped, and the file is reported as lacking valid nodes and edges.
         const std::string s = read_file(target / "project.json");
         write_file(target / "project.json", "\xEF\xBB\xBF" + s);
       }, "project.json 缺少有效的节点或连线数据"},
      {"no manifest", [&] { fs::remove(target / "manifest.json"); },
       "无法读取manifest.json：No such file or directory (os error 2)"},
  };
  const auto pristine = tmp / "pristine.mivoproject";
  fs::copy(target, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    // The old folder has to go first: fs::copy without an overwrite option fails on files that
    // exist, and extras such as assets/extra.bin would carry over into the next case.
    fs::remove_all(target);
    fs::copy(pristine, target, fs::copy_options::recursive);
    c.damage();
    auto quick = inspect_portable_folder(target.string(), false);
    auto full = inspect_portable_folder(target.string(), true);
    EXPECT_EQ(quick.ok(), c.verify_only) << c.name << (quick ? "" : ": " + quick.error());
    ASSERT_FALSE(full) << c.name;
    EXPECT_EQ(full.error(), c.text) << c.name;
  }
  // The extension is judged before the disk is consulted: "Demo" does not exist either, but gets
  // the message about its name.
  EXPECT_EQ(inspect_portable_folder((tmp / "Demo").string(), false).error(), "请选择以 .mivoproject 结尾的便携工程文件夹");
  EXPECT_EQ(inspect_portable_folder((tmp / "No.mivoproject").string(), false).error(),
            "无法打开便携工程：No such file or directory (os error 2)");
  write_file(tmp / "File.mivoproject", "x");
  EXPECT_EQ(inspect_portable_folder((tmp / "File.mivoproject").string(), false).error(), "所选便携工程不是文件夹");
}

TEST_F(Portable, ImportRefusalsLeaveTheProjectUnchanged) {
  ASSERT_TRUE(export_it());
  const auto taken = new_project("taken");
  // The old file sits one level below the usual asset folders, so import has to search the tree
  // and not just the folders it knows.
  write_file(taken / "assets/images/deep/old.png", "old");
  auto r = import_portable_project_folder(blocking, target.string(), taken.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "新工程目录已包含素材，已取消导入以避免覆盖");
  EXPECT_EQ(read_file(taken / "assets/images/deep/old.png"), "old");
  EXPECT_FALSE(has_temporaries(tmp / "root"));

  auto missing = import_portable_project_folder(blocking, target.string(), (tmp / "root/none").string());
  EXPECT_EQ(missing.error(), "无法访问新工程目录：No such file or directory (os error 2)");
  write_file(tmp / "root/afile", "x");
  EXPECT_EQ(import_portable_project_folder(blocking, target.string(), (tmp / "root/afile").string()).error(),
            "新工程目录不存在");
  // Here "assets" is a regular file, and the attempt to look into it reports the system's own
  // error, ENOTDIR.
  const auto file_assets = tmp / "root/fa";
  write_file(file_assets / "assets", "x");
  EXPECT_EQ(import_portable_project_folder(blocking, target.string(), file_assets.string()).error(),
            "无法检查目标工程目录：Not a directory (os error 20)");

  // Content changed after the manifest was written, same length: caught at its copy.
  write_file(target / "assets/audio/c.mp3", "ID3 AUDIO");
  const auto fresh = new_project("fresh");
  auto changed = import_portable_project_folder(blocking, target.string(), fresh.string());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "便携工程素材校验失败：assets/audio/c.mp3");
  // The empty folders made by new_project do not count as existing assets, so the import got as
  // far as copying. The copy that failed its hash must not remain.
  EXPECT_TRUE(fs::is_empty(fresh / "assets/audio"));
  EXPECT_FALSE(has_temporaries(tmp / "root"));
}

// With nothing to copy, both directions still create the assets folder: export in the new folder,
// import in a project that had none.
TEST_F(Portable, ImportWithoutAssetsAndIntoAFolderWithoutAssets) {
  ASSERT_TRUE(export_it(R"({"nodes":[],"edges":[]})", target));
  EXPECT_TRUE(fs::is_empty(target / "assets"));
  const auto bare = tmp / "root/bare";
  fs::create_directories(bare);
  auto r = import_portable_project_folder(blocking, target.string(), bare.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->asset_count, 0u);
  EXPECT_EQ(r->total_asset_bytes, 0u);
  EXPECT_TRUE(fs::is_directory(bare / "assets"));
}

namespace mivo::commands {
namespace {

// A manifest, snapshot or asset that is a link (here to a file outside the
// folder) is never followed: it reads as missing, for inspection and import.
TEST_F(Portable, LinkedManifestSnapshotOrAssetIsRefused) {
  ASSERT_TRUE(export_it());
  const fs::path outside = tmp / "outside.json";
  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"manifest.json", "无法读取manifest.json：No such file or directory (os error 2)"},
      {"project.json", "无法读取project.json：No such file or directory (os error 2)"},
      {"assets/audio/c.mp3", "便携工程缺少素材“assets/audio/c.mp3”：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const fs::path real = target / c.name;
    // Two copies are made: one to restore the export after the round, the other as the link's
    // target. The outside file has the same bytes, so size and hash would match if the link were
    // followed, and only the link itself can cause the refusal.
    const fs::path kept = tmp / "kept";
    fs::copy_file(real, kept, fs::copy_options::overwrite_existing);
    fs::copy_file(real, outside, fs::copy_options::overwrite_existing);
    // The real file has to be removed first, because create_symlink fails when the name is taken.
    fs::remove(real);
    fs::create_symlink(outside, real);
    auto inspected = inspect_portable_project_folder(blocking, target.string());
    ASSERT_FALSE(inspected) << c.name;
    EXPECT_EQ(inspected.error(), c.error);
    // The same project folder serves all three rounds. It has to stay free of files, or the next
    // import would stop with the message about existing assets.
    auto imported = import_portable_project_folder(blocking, target.string(), new_project("linked").string());
    ASSERT_FALSE(imported) << c.name;
    EXPECT_EQ(imported.error(), c.error);
    EXPECT_FALSE(fs::exists(tmp / "root/linked/assets/audio/c.mp3"));
    // Removes the link, not the file it points to, and then puts the real file back so that the
    // next case starts from an intact export.
    fs::remove(real);
    fs::copy_file(kept, real);
  }
  // Inspection passes again after the rounds, which shows that each refusal came from the link and
  // not from damage left by the test.
  EXPECT_TRUE(inspect_portable_project_folder(blocking, target.string()));
}

}  // namespace
}  // namespace mivo::commands
