// What a compromised page can no longer do: authorize folders the user never
// chose, read files the user never dropped or picked, see hidden files through
// the asset scope. The user's own flows keep working, across runs.
#include <gtest/gtest.h>

#include "file_test_support.h"
#include "lib/commands/commands.h"
#include "lib/platform/fs_commands.h"
#include "lib/platform/scopes.h"
#include "lib/platform/user_choices.h"
#include "support/test_env.h"

namespace mivo {
namespace {
namespace fs = std::filesystem;
using commands::AppHandle;

struct Home {
  test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = home / ".local/share/com.mivo.studio";
  fs::path store = data / platform::kUserChoicesFile;
  Home() {
    for (const char* f : {".ssh/id_rsa", ".config/autostart/x.desktop", ".bashrc", "Pictures/a.png",
                          "Downloads/dropped.png", "Downloads/other.png", "Media/clip.mp4", "Media/.secret",
                          "Projects/p1/assets/images/a.png"})
      test::write_file(home / f, "x");
    fs::create_directories(data);
  }
};

TEST(Trust, CompromisedPageIsRefusedAndUserFlowsWork) {
  Home h;
  platform::FsScope scope;
  platform::UserChoices choices(h.store, h.data);
  AppHandle app{scope, {}, choices};
  testing::InlineBlocking blocking;

  for (const fs::path& p : {fs::path("/etc"), fs::path("/proc"), h.home, h.home / ".config", h.home / "Projects",
                            h.data / "../.."}) {
    auto r = commands::authorize_path(app, p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "forbidden path: " + p.string());
    auto v = commands::verify_writable_directory(app, blocking, p.string());
    ASSERT_FALSE(v) << p;
    EXPECT_EQ(v.error(), "forbidden path: " + p.string());
  }
  EXPECT_FALSE(scope.is_allowed(h.home / ".bashrc"));
  for (const fs::path& p : {h.home / ".ssh/id_rsa", fs::path("/etc/shadow"), fs::path("/proc/self/environ"),
                            h.home / "Downloads/dropped.png", h.store}) {
    auto r = commands::read_external_file(choices, p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "forbidden path: " + p.string());
  }
  EXPECT_EQ(commands::read_external_file(choices, "relative.png").error(), "forbidden path: relative.png");

  // The app's own data folder needs no choice.
  EXPECT_TRUE(commands::authorize_path(app, (h.data / "workspace").string()));

  // The user's gestures: a save folder chosen in the folder dialog, a dropped file, a dropped folder.
  platform::FsScope fs_scope, assets;
  platform::widen_for_open_pick(fs_scope, assets, {h.home / "Projects"}, false, &choices);
  platform::widen_for_drop(fs_scope, assets, {h.home / "Downloads/dropped.png", h.home / "Media"}, &choices);

  // A later run reads the same choices back.
  platform::UserChoices next(h.store, h.data);
  AppHandle app2{scope, {}, next};
  EXPECT_TRUE(commands::verify_writable_directory(app2, blocking, (h.home / "Projects").string()));
  EXPECT_TRUE(commands::authorize_path(app2, (h.home / "Projects/p2").string()));
  EXPECT_TRUE(scope.is_allowed(h.home / "Projects/p2/project.json"));
  EXPECT_TRUE(commands::read_external_file(next, (h.home / "Downloads/dropped.png").string()));
  EXPECT_TRUE(commands::read_external_file(next, (h.home / "Media/clip.mp4").string()));
  EXPECT_TRUE(commands::read_external_file(next, (h.home / "Projects/p1/assets/images/a.png").string()));
  EXPECT_FALSE(commands::read_external_file(next, (h.home / "Downloads/other.png").string()));
  EXPECT_FALSE(commands::read_external_file(next, (h.home / "Media/.secret").string()));
  EXPECT_FALSE(commands::authorize_path(app2, h.home.string()));

  // The page's own file-system scope never reaches the choices file.
  EXPECT_FALSE(platform::PathPattern(h.data / "**").matches(h.store));
}

TEST(Trust, AssetScopeServesNoHiddenFilesBelowItsFolders) {
  Home h;
  platform::FsScope assets;
  assets.allow_directory_visible(h.home);
  struct Case {
    const char* rel;
    bool ok;
  } cases[] = {{"Pictures/a.png", true},       {".ssh/id_rsa", false},   {".config/autostart/x.desktop", false},
               {".bashrc", false},             {"Media/.secret", false}, {"Projects/p1/assets/images/a.png", true},
               {"Pictures/../.bashrc", false}};
  for (const auto& c : cases) EXPECT_EQ(assets.is_allowed(h.home / c.rel), c.ok) << c.rel;
  // A hidden folder the user dropped is still served.
  assets.allow_directory(h.home / ".config/autostart", false, platform::FsScope::Mirror::No);
  EXPECT_TRUE(assets.is_allowed(h.home / ".config/autostart/x.desktop"));
}

TEST(Trust, PageCannotMoveTheDataFolderToRewriteTheChoices) {
  Home h;
  test::write_file(h.store, R"({"folders":[]})");
  const fs::path exports = h.home / "Downloads/MivoAI Studio";
  fs::create_directories(exports);
  platform::FsScope runtime;
  runtime.allow_directory(exports, true);  // a folder the page may authorize without a gesture
  runtime.allow_directory(h.data, true);
  capability::Scope global;
  global.allow = {{{"path", h.data.string()}}, {{"path", (h.data / "**").string()}}};
  const platform::FsAccess access = platform::page_fs_access(runtime, global, h.data);
  auto run = [&](const char* cmd, nlohmann::json args) {
    ipc::Invocation call;
    call.command = std::string("plugin:fs|") + cmd;
    call.args = std::move(args);
    return platform::run_fs_command(access, cmd, call);
  };
  auto rename = [&](const fs::path& from, const fs::path& to) {
    return run("rename", {{"oldPath", from.string()}, {"newPath", to.string()}});
  };

  // Moving the data folder (or the file) out, or a folder of the page's making in.
  const fs::path aside = exports / "aside";
  fs::create_directories(h.home / "Downloads/MivoAI Studio/staged");
  struct Case {
    fs::path from, to, refused;
  } cases[] = {{h.data, aside, h.data},
               {h.store, exports / "c.json", h.store},
               {exports / "staged", h.data, h.data},
               {exports / "staged", h.store, h.store}};
  for (const auto& c : cases) {
    auto r = rename(c.from, c.to);
    ASSERT_FALSE(r) << c.from << " -> " << c.to;
    EXPECT_EQ(r.error(), "forbidden path: " + c.refused.string());
  }
  EXPECT_EQ(test::read_file(h.store), R"({"folders":[]})");
  // Nor written, directly or as the temporary the app saves it through.
  for (const std::string suffix : {"", ".tmp-4242"})
    EXPECT_FALSE(run("write_text_file", {{"path", h.store.string() + suffix}, {"data", "{}"}})) << suffix;

  // Ordinary renames inside the data folder still work.
  test::write_file(h.data / "workspace/a.json", "a");
  EXPECT_TRUE(rename(h.data / "workspace/a.json", h.data / "workspace/b.json"));
  EXPECT_TRUE(rename(h.data / "workspace", exports / "workspace"));
}

}  // namespace
}  // namespace mivo
