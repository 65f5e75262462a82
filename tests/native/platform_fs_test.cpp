/*
 * Checks which paths the file commands may touch and what those commands do with them. The fixture
 * combines fixed patterns for a data folder with a runtime scope that starts empty; tests ask for
 * a bare decision through allowed() or send a whole command through run(). The other tests cover
 * the building blocks on their own: component comparison, glob patterns, the shared scopes and the
 * lookup of user folders.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/platform/fs_commands.h"
#include "lib/platform/paths.h"
#include "lib/platform/scopes.h"

namespace fs = std::filesystem;
using namespace mivo;
using namespace mivo::platform;

namespace {

// The path is made canonical because the access check resolves links; an unresolved temporary path
// could otherwise differ from the resolved one.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "mivo-fs-XXXXXX").string();
    path = fs::canonical(::mkdtemp(t.data()));
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

// A fake home with an app-local data folder; FsAccess built like the real one.
struct Fixture : ::testing::Test {
  // The order of these members matters: the paths are built from tmp, and access is built from
  // runtime, whose later widenings it must see.
  TempDir tmp;
  fs::path data = tmp.path / "data" / "com.mivo.studio";
  // No pattern covers home, so it stands for everything outside the allowed area.
  fs::path home = tmp.path / "home";
  FsScope runtime;
  FsAccess access{runtime, {PathPattern(data), PathPattern(data / "**")}};

  void SetUp() override {
    // The AppLocalData base folder is looked up through this variable, so relative paths in the
    // commands land in data.
    setenv("XDG_DATA_HOME", (tmp.path / "data").c_str(), 1);
    fs::create_directories(data / "workspace" / "p1" / "assets");
    write(home / "Documents" / "a.txt", "A");
    write(home / "Documents" / "b.txt", "B");
  }

  // Calls the command directly, without a dispatcher. JSON arguments only; calls with a bytes body
  // build their own Invocation.
  Result<ipc::Answer> run(const std::string& name, nlohmann::json args) {
    ipc::Invocation call;
    call.command = "plugin:fs|" + name;
    call.args = std::move(args);
    return run_fs_command(access, name, call);
  }
  bool allowed(const fs::path& p) { return access.check(p.string()).ok(); }
};

TEST_F(Fixture, PathTestTable) {
  fs::create_directories(home / "proj");
  fs::create_directory_symlink(home, data / "link-home");
  fs::create_directory_symlink(home / "Documents", data / "link-docs");
  // The link-docs rows separate two readings of "..". Folding the text first would turn
  // link-docs/../Documents/a.txt into data/Documents/a.txt, which is allowed. Following the link
  // first reaches home/Documents, and ".." then gives home, so the file is outside and must be
  // refused.
  struct Case {
    fs::path path;
    bool ok;
  } cases[] = {
      {data, true},
      {data / "workspace" / "p1" / "assets" / "x.png", true},
      {data / "not" / "yet" / "created.json", true},
      {home / "Documents" / "a.txt", false},
      {data / ".." / ".." / "home" / "Documents" / "a.txt", false},  // lexical escape
      {data / "link-home" / "Documents" / "a.txt", false},           // symlinked folder escape
      {data / "link-docs" / ".." / "Documents" / "a.txt", false},    // ".." leaves the link's target
      {data / "link-docs" / ".." / "new.txt", false},                // also for a file still to be made
      {data / "workspace" / ".." / "p1.json", true},
      {tmp.path / "data" / "COM.MIVO.STUDIO" / "x", false},          // case variant
      {"relative/path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.path), c.ok) << c.path;
  // The explicit length keeps the zero byte in the path. System calls stop at that byte, so they
  // would act on a shorter path than the one checked.
  EXPECT_FALSE(access.check(data.string() + std::string("/a\0b", 4)).ok());
}

// A plain text prefix is not enough: /a/bc starts with /a/b but is its sibling. A trailing slash
// on the parent changes nothing, and a path counts as within itself.
TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    const char *child, *parent;
    bool within;
  } cases[] = {{"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true},  {"/a/bc", "/a/b", false},
               {"/a", "/a/b", false},    {"/a/b", "/a/b/", true},   {"/a", "/a/b/", false},
               {"/a/b/c", "/a/b/", true}, {"/x", "/", true}};
  for (const auto& c : cases) EXPECT_EQ(path_within(c.child, c.parent), c.within) << c.child << " in " << c.parent;
}

TEST_F(Fixture, RuntimeWideningByFolderFileAndDirectEntries) {
  fs::path a = home / "Documents" / "a.txt";
  EXPECT_FALSE(allowed(a));
  // access was built before this call, so the decision must consult the scope anew at each check.
  runtime.allow_file(a);  // a dropped file
  EXPECT_TRUE(allowed(a));
  EXPECT_FALSE(allowed(home / "Documents" / "b.txt"));  // its sibling stays refused

  // The folder does not exist here; a widening needs only its path.
  runtime.allow_directory(home / "proj", false);
  EXPECT_TRUE(allowed(home / "proj" / "x.png"));
  EXPECT_FALSE(allowed(home / "proj" / "sub" / "x.png"));
  // Adds to the earlier grant for the same folder, so the narrow one has to be tested first.
  runtime.allow_directory(home / "proj", true);
  EXPECT_TRUE(allowed(home / "proj" / "sub" / "x.png"));
  EXPECT_FALSE(allowed(home / "projx" / "y"));  // component prefix is no containment
}

TEST_F(Fixture, DanglingLinkIsRefused) {
  // The target is missing, so it cannot be resolved fully. Judging the link by its own location
  // would allow it, and a write through it could reach outside data.
  fs::create_symlink(home / "missing" / "target", data / "dangling");
  EXPECT_FALSE(allowed(data / "dangling"));
  EXPECT_FALSE(run("write_text_file", {{"path", (data / "dangling").string()}, {"contents", "x"}}).ok());
  EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST_F(Fixture, RefusalTextAndNothingTouched) {
  std::string outside = (home / "Documents" / "new.txt").string();
  auto r = run("write_text_file", {{"path", outside}, {"contents", "x"}});
  ASSERT_FALSE(r.ok());
  // The message repeats the path as the caller gave it.
  EXPECT_EQ(r.error(), "forbidden path: " + outside);
  EXPECT_FALSE(fs::exists(outside));

  std::string target = (home / "copy.txt").string();
  write(data / "src.txt", "S");
  // Here the source is allowed and only the destination is not, so a copy must check both ends
  // before it creates anything.
  auto c = run("copy_file", {{"fromPath", (data / "src.txt").string()}, {"toPath", target}});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "forbidden path: " + target);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Fixture, WriteReadRoundTripsAndBaseDir) {
  std::string p = (data / "workspace" / "meta.json").string();
  ASSERT_TRUE(run("write_text_file", {{"path", p}, {"contents", "{\"a\":1}"}}).ok());
  auto t = run("read_text_file", {{"path", p}});
  ASSERT_TRUE(t.ok());
  // The text comes back as a JSON string; its content is not parsed, though it looks like JSON.
  EXPECT_EQ(std::get<nlohmann::json>(*t), "{\"a\":1}");

  ipc::Invocation bin;
  bin.args = {{"path", (data / "b.bin").string()}};
  // Marks the call as carrying its content in body, so args need no data entry. The bytes include
  // zeros and 255, which a text path would damage.
  bin.has_bytes_body = true;
  bin.body = {0, 255, 10, 0};
  ASSERT_TRUE(run_fs_command(access, "write_file", bin).ok());
  auto b = run("read_file", {{"path", (data / "b.bin").string()}});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::get<ipc::Bytes>(*b).data, bin.body);
  // Without a bytes body, the data is a JSON array of numbers. Appending 2 bytes to the 4 already
  // there gives 6.
  ASSERT_TRUE(run("write_file", {{"path", (data / "b.bin").string()}, {"data", {1, 2}}, {"options", {{"append", true}}}}).ok());
  EXPECT_EQ(fs::file_size(data / "b.bin"), 6u);
  // A bytes call's options arrive as JSON text in a header.
  bin.args = {{"path", "b.bin"}, {"options", "{\"baseDir\":\"AppLocalData\",\"append\":true}"}};
  // bin still holds its 4 body bytes, so the file grows from 6 to 10. The bare name reaches the
  // same file through the base folder.
  ASSERT_TRUE(run_fs_command(access, "write_file", bin).ok());
  EXPECT_EQ(fs::file_size(data / "b.bin"), 10u);
  // No temporary siblings are left behind.
  for (const auto& e : fs::directory_iterator(data))
    EXPECT_EQ(e.path().filename().string().find(".mivo-tmp"), std::string::npos);

  auto e = run("exists", {{"path", "workspace/meta.json"}, {"options", {{"baseDir", "AppLocalData"}}}});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(std::get<nlohmann::json>(*e), true);
  // A path that climbs out of the base folder is an error, not a plain false, so the caller learns
  // nothing about what exists outside.
  auto esc = run("exists", {{"path", "../../../etc/passwd"}, {"options", {{"baseDir", "AppLocalData"}}}});
  ASSERT_FALSE(esc.ok());
  EXPECT_EQ(esc.error().rfind("forbidden path: ", 0), 0u);
  // An unknown base folder name fails instead of falling back to another folder.
  EXPECT_FALSE(run("exists", {{"path", "x"}, {"options", {{"baseDir", "Nowhere"}}}}).ok());
}

TEST_F(Fixture, MkdirRemoveReadDirStat) {
  fs::path deep = data / "workspace" / "p2" / "assets" / "images";
  EXPECT_FALSE(run("mkdir", {{"path", deep.string()}}).ok());  // not recursive: parent missing
  ASSERT_TRUE(run("mkdir", {{"path", deep.string()}, {"options", {{"recursive", true}}}}).ok());
  write(deep / "x.png", "png");
  // Lists assets, whose only entry is images; x.png one level further down must not appear.
  auto list = run("read_dir", {{"path", deep.parent_path().string()}});
  ASSERT_TRUE(list.ok());
  auto& j = std::get<nlohmann::json>(*list);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["name"], "images");
  EXPECT_EQ(j[0]["isDirectory"], true);
  auto st = run("stat", {{"path", (deep / "x.png").string()}});
  ASSERT_TRUE(st.ok());
  // The size is the 3 bytes of "png" written above.
  EXPECT_EQ(std::get<nlohmann::json>(*st)["size"], 3);

  fs::path p2 = data / "workspace" / "p2";
  // Without the recursive option a folder with content is kept, so the next call still finds it
  // whole.
  EXPECT_FALSE(run("remove", {{"path", p2.string()}}).ok());  // not empty, not recursive
  ASSERT_TRUE(run("remove", {{"path", p2.string()}, {"options", {{"recursive", true}}}}).ok());
  EXPECT_FALSE(fs::exists(p2));
  auto missing = run("read_file", {{"path", (data / "nope").string()}});
  ASSERT_FALSE(missing.ok());
  // Only the error number is compared, 2 being "no such file or directory" on Linux.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST_F(Fixture, ReadTextFileReplacesInvalidUtf8) {
  // The byte ff can never occur in UTF-8 and becomes the replacement character, EF BF BD. The pair
  // c3 a9 after it is valid and must survive, so decoding has to resume at the very next byte.
  write(data / "bad.txt", std::string("ok\xff\xc3\xa9", 5));
  auto t = run("read_text_file", {{"path", (data / "bad.txt").string()}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(std::get<nlohmann::json>(*t), "ok\xEF\xBF\xBD\xC3\xA9");
}

TEST(PathPattern, GlobRules) {
  struct Case {
    const char* pattern;
    const char* path;
    bool ok;
  } cases[] = {
      {"/d/app", "/d/app", true},       {"/d/app", "/d/app/x", false},   {"/d/app/**", "/d/app/x/y/z", true},
      {"/d/app/**", "/d/app", true},    {"/d/*.png", "/d/a.png", true},  {"/d/*.png", "/d/s/a.png", false},
      {"/d/*.png", "/d/a.PNG", false},  {"/d/**/x", "/d/a/b/x", true},   {"/d/app/**", "/d/apple", false},
      // A wildcard never matches a hidden name unless the pattern names the dot.
      {"/h/**", "/h/.ssh/id_rsa", false}, {"/h/**", "/h/a/.git/config", false}, {"/h/*", "/h/.bashrc", false},
      {"/h/.*", "/h/.bashrc", true},      {"/h/.config/**", "/h/.config/x/y", true}, {"/h/**", "/h/a/b.txt", true},
      {"/h/**/x", "/h/.a/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PathPattern(c.pattern).matches(c.path), c.ok) << c.pattern << " " << c.path;
}

TEST(ScopeObserver, AuthorizedFolderOpensOnlyItsProjectAssetsToTheAssetScope) {
  TempDir tmp;
  fs::path outside = tmp.path / "save-folder";
  fs::create_directories(outside);
  // Both scopes used here are shared by the whole process, so this first makes sure that the
  // folder is not open yet and the later grants come from the widening.
  EXPECT_FALSE(asset_scope().is_allowed(outside / "p1" / "assets" / "a.png"));
  // The asset scope follows this call, but only for an assets folder directly in the opened folder
  // or one level below it. That is why p1/assets is open and p1/x/assets is not.
  runtime_fs_scope().allow_directory(outside, true);
  EXPECT_TRUE(asset_scope().is_allowed(outside / "p1" / "assets" / "images" / "a.png"));
  EXPECT_TRUE(asset_scope().is_allowed(outside / "assets" / "a.png"));
  EXPECT_FALSE(asset_scope().is_allowed(outside / "p1" / "project.json"));
  EXPECT_FALSE(asset_scope().is_allowed(outside / "notes.txt"));
  EXPECT_FALSE(asset_scope().is_allowed(outside / "p1" / "x" / "assets" / "a.png"));
  EXPECT_FALSE(asset_scope().is_allowed(outside / "p1" / "assets" / ".hidden"));
  // An unmirrored widening stays in its own scope.
  FsScope own;
  fs::path other = tmp.path / "other";
  own.allow_directory(other, true, FsScope::Mirror::No);
  EXPECT_TRUE(own.is_allowed(other / "x"));
}

TEST(Paths, ResolveDirectoryReadsUserDirs) {
  TempDir tmp;
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
  setenv("HOME", (tmp.path / "h").c_str(), 1);
  // The folder is read from this file under XDG_CONFIG_HOME, and $HOME in it is expanded with the
  // value set above, giving h/下载. Neither folder exists, so the lookup must not require it.
  write(tmp.path / "user-dirs.dirs", "# c\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  EXPECT_EQ(resolve_directory("Download").value(), tmp.path / "h" / "下载");
  EXPECT_EQ(resolve_directory("Home").value(), tmp.path / "h");
  EXPECT_FALSE(resolve_directory("Bogus").ok());
  // The environment is shared by all tests in the process, so these changes must not outlive this
  // one.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
