/*
 * Checks how asset requests are planned, how far a drop or a pick widens the two scopes, and how
 * download names are cleaned and kept apart. Each test that touches files works in its own
 * temporary folder with its own scope objects. The planning test compares only the status, type
 * and byte range that come back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/platform/asset_serve.h"
#include "lib/platform/downloads.h"
#include "lib/platform/scopes.h"

namespace fs = std::filesystem;
using namespace mivo::platform;

namespace {

// mkdtemp replaces the X's inside the string it is given, so t must be writable. The canonical
// form keeps links in the system's temporary path out of the comparisons.
struct Tmp {
  fs::path path;
  Tmp() {
    std::string t = (fs::temp_directory_path() / "mivo-asset-XXXXXX").string();
    path = fs::canonical(::mkdtemp(t.data()));
  }
  ~Tmp() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

TEST(AssetPlan, ScopeTypesAndRanges) {
  Tmp tmp;
  FsScope scope;
  scope.allow_directory(tmp.path / "media", true);
  // The upper-case extension must still give video/mp4.
  write(tmp.path / "media" / "clip.MP4", "0123456789");
  write(tmp.path / "secret.txt", "s");
  const std::string clip = "/" + percent_encode_component((tmp.path / "media" / "clip.MP4").string());

  auto full = plan_asset(scope, clip, std::nullopt);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.content_type, "video/mp4");
  EXPECT_EQ(full.length, 10u);
  // The unencoded form names the same file.
  EXPECT_EQ(plan_asset(scope, (tmp.path / "media" / "clip.MP4").string(), std::nullopt).status, 200);

  // The file has 10 bytes. An end past the last byte is cut back (8-100 becomes 8-9, length 2),
  // and a suffix counts from the end (-3 starts at 10 - 3 = 7). A start at 10 is already outside
  // and gives 416. Reversed, multiple or non-byte ranges are ignored, and the whole file is served
  // with 200.
  struct Case {
    const char* range;
    int status;
    std::uint64_t offset, length;
    const char* content_range;
  } cases[] = {
      {"bytes=0-", 206, 0, 10, "bytes 0-9/10"},     {"bytes=2-4", 206, 2, 3, "bytes 2-4/10"},
      {"bytes=8-100", 206, 8, 2, "bytes 8-9/10"},   {"bytes=-3", 206, 7, 3, "bytes 7-9/10"},
      {"bytes=10-", 416, 0, 0, "bytes */10"},       {"bytes=5-2", 200, 0, 10, ""},
      {"items=0-1", 200, 0, 10, ""},                {"bytes=0-1,4-5", 200, 0, 10, ""},
  };
  for (const auto& c : cases) {
    auto p = plan_asset(scope, clip, std::string(c.range));
    EXPECT_EQ(p.status, c.status) << c.range;
    EXPECT_EQ(p.offset, c.offset) << c.range;
    EXPECT_EQ(p.length, c.length) << c.range;
    EXPECT_EQ(p.content_range, c.content_range) << c.range;
  }

  EXPECT_EQ(plan_asset(scope, "/" + percent_encode_component((tmp.path / "secret.txt").string()), std::nullopt).status,
            403);
  // As text this path begins with the allowed folder, but its ".." leads to secret.txt, so it is
  // refused like the direct path.
  const std::string escape = (tmp.path / "media" / ".." / "secret.txt").string();
  EXPECT_EQ(plan_asset(scope, "/" + percent_encode_component(escape), std::nullopt).status, 403);
  // Inside the scope a missing file is 404, not 403.
  EXPECT_EQ(plan_asset(scope, "/" + percent_encode_component((tmp.path / "media" / "nope.png").string()), std::nullopt)
                .status,
            404);
}

TEST(DropAndPick, WidenEachScopeAsFarAsItShould) {
  Tmp tmp;
  write(tmp.path / "drop" / "a.png", "a");
  write(tmp.path / "drop" / "deep" / "b.png", "b");
  write(tmp.path / "file.txt", "f");
  FsScope fs_scope, assets;
  // A drop opens the whole tree to the file scope but only direct entries to the asset scope.
  widen_for_drop(fs_scope, assets, {tmp.path / "drop", tmp.path / "file.txt"});
  EXPECT_TRUE(fs_scope.is_allowed(tmp.path / "drop" / "deep" / "b.png"));
  EXPECT_TRUE(assets.is_allowed(tmp.path / "drop" / "a.png"));
  EXPECT_FALSE(assets.is_allowed(tmp.path / "drop" / "deep" / "b.png"));  // direct entries only
  EXPECT_TRUE(fs_scope.is_allowed(tmp.path / "file.txt"));
  EXPECT_FALSE(fs_scope.is_allowed(tmp.path / "other.txt"));

  FsScope fs2, assets2;
  // A folder pick with false does the reverse: direct entries for files, the whole tree for
  // assets.
  widen_for_open_pick(fs2, assets2, {tmp.path / "drop"}, false);
  EXPECT_TRUE(fs2.is_allowed(tmp.path / "drop" / "a.png"));
  EXPECT_FALSE(fs2.is_allowed(tmp.path / "drop" / "deep" / "b.png"));
  EXPECT_TRUE(assets2.is_allowed(tmp.path / "drop" / "deep" / "b.png"));
  widen_for_save_pick(fs2, tmp.path / "out.mivo");
  EXPECT_TRUE(fs2.is_allowed(tmp.path / "out.mivo"));
  EXPECT_FALSE(assets2.is_allowed(tmp.path / "out.mivo"));
}

TEST(Downloads, UniqueNamesNeverOverwrite) {
  Tmp tmp;
  fs::path dir = tmp.path / "Downloads";
  auto a = reserve_download_path(dir, "mivo-diagnostics-1.json");
  // Nothing is written between the two calls, so the first reservation itself must take the name
  // for this one to get "(1)".
  auto b = reserve_download_path(dir, "mivo-diagnostics-1.json");
  // Only the last component of the suggested name survives, so the result cannot leave dir.
  auto c = reserve_download_path(dir, "../../etc/evil");
  auto d = reserve_download_path(dir, "");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->filename(), "mivo-diagnostics-1.json");
  EXPECT_EQ(b->filename(), "mivo-diagnostics-1 (1).json");
  EXPECT_EQ(c->parent_path(), dir);
  EXPECT_EQ(c->filename(), "evil");
  EXPECT_EQ(d->filename(), "download");
  EXPECT_EQ(sanitize_download_name(".hidden"), "hidden");
  EXPECT_EQ(sanitize_download_name("a:b?.png"), "a_b_.png");
}

}  // namespace
