#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_test_support.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/project_file.h"
#include "lib/commands/project_writes.h"

#include <ctime>
#include <optional>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

using namespace mivo;
using namespace mivo::commands;
using namespace mivo::testing;

namespace {

std::string nested(int levels) {
  // levels counts the top object: {"nodes":[],"edges":[],"x":[[...]]}
  std::string inner;
  for (int i = 0; i < levels - 1; ++i) inner += '[';
  for (int i = 0; i < levels - 1; ++i) inner += ']';
  return R"({"nodes":[],"edges":[],"x":)" + inner + "}";
}

bool has_temporaries(const fs::path& dir) {
  for (const auto& n : names_in(dir))
    if (n.ends_with(".tmp")) return true;
  return false;
}

const std::string kOld = "{\n  \"nodes\": [1],\n  \"edges\": []\n}";
const std::string kNew = "{\n  \"nodes\": [1, 2],\n  \"edges\": []\n}";

}  // namespace

TEST(SnapshotRule, Table) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"nodes":[],"edges":[]})", true},
      {" \t\r\n{\"nodes\":[],\"edges\":[],\"extra\":{\"a\":1}}\n ", true},
      {R"({"nodes":{},"edges":[],"nodes":[]})", true},  // the last occurrence counts
      {R"({"nodes":[],"edges":[],"nodes":{}})", false},
      {R"([{"nodes":[],"edges":[]}])", false},
      {R"({"nodes":[]})", false},
      {R"({"nodes":{},"edges":[]})", false},
      {R"({"nodes":[],"edges":null})", false},
      {R"({"nodes":[],"edges":[]} {})", false},
      {"\xEF\xBB\xBF{\"nodes\":[],\"edges\":[]}", false},
      {R"({"nodes":[],"edges":[],})", false},
      {"{\"nodes\":[],\"edges\":[]} // note", false},
      {R"({"nodes":[],"edges":[],"n":1e999})", false},
      {"{\"nodes\":[],\"edges\":[],\"s\":\"\xC3\"}", false},
      {"", false},
      {nested(127), true},
      {nested(128), false},
      {"{\"nodes\":[],\"edges\":[],\"x\":" + std::string(100000, '[') + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_snapshot_json(c.text), c.valid) << c.text.substr(0, 80);
}

TEST(SnapshotRule, ScannerAgreesWithTheStrictParser) {
  // The fast scanner and the parser must accept the same texts: the portable
  // folder code parses what the scanner passed.
  auto by_parser = [](const std::string& t) {
    auto v = parse_json_strict(t);
    return v && v->is_object() && v->contains("nodes") && (*v)["nodes"].is_array() && v->contains("edges") &&
           (*v)["edges"].is_array();
  };
  const std::string seeds[] = {
      R"({"nodes":[{"a":"\u00e9\ud83d\ude00","b":[1,-0.5e-3,true,false,null]}],"edges":[],"nod\u0065s":[]})",
      R"({"nodes":[],"edges":[1e308, 2E+2, -0, 0.0, "\/\b\f\n\r\t\"\\", "中文"]})",
      "{\"nodes\":[\"\xF0\x9F\x98\x80\"],\"edges\":[]}",
  };
  const std::string inserts[] = {"\\ud800", "\\udc00", "\xC0\xAF", "\xED\xA0\x80", "1e999", "01", "-",
                                 "\x01", ",", "]", "}", "\"", "\\x", ".5", "1.", "tru", "\xF4\x90\x80\x80"};
  std::mt19937 rng(7);
  for (const auto& seed : seeds) {
    EXPECT_TRUE(validate_snapshot_json(seed)) << seed;
    for (int i = 0; i < 400; ++i) {
      std::string t = seed;
      const auto& ins = inserts[rng() % std::size(inserts)];
      const auto at = rng() % (t.size() + 1);
      if (rng() % 3 == 0) {
        t.erase(at, 1 + rng() % 3);
      } else {
        t.insert(at, ins);
      }
      ASSERT_EQ(validate_snapshot_json(t), by_parser(t)) << t;
    }
  }

  EXPECT_TRUE(parse_json_strict(nested(127)));
  EXPECT_FALSE(parse_json_strict(nested(128)));
}

class ProjectWrite : public ::testing::Test {
 protected:
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  InlineBlocking blocking;
  TempDir root;
  fs::path dir = root / "p1";
  fs::path file = dir / "project.json";
  fs::path bak = dir / "project.json.bak";

  void SetUp() override { ASSERT_TRUE(authorize_path(app, root.path().string())); }
  Result<json> save(const std::string& content) {
    return write_project_file_atomic(app, blocking, file.string(), content);
  }
  // The kept copies of outside versions in the project folder, oldest name first.
  std::vector<std::string> outside_copies() const {
    std::vector<std::string> out;
    for (const auto& n : names_in(dir))
      if (n.starts_with("project.json.outside-")) out.push_back(n);
    return out;
  }
};

TEST_F(ProjectWrite, FirstSaveThenBackupOfTheOldBytes) {
  ASSERT_TRUE(save(kOld));
  EXPECT_EQ(read_file(file), kOld);
  EXPECT_FALSE(fs::exists(bak));
  ASSERT_TRUE(save(kNew));
  EXPECT_EQ(read_file(file), kNew);
  EXPECT_EQ(read_file(bak), kOld);
  ASSERT_TRUE(save(kNew));  // same content still rewrites and backs up
  EXPECT_EQ(read_file(bak), kNew);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".project-write.json", "project.json", "project.json.bak"}));
  // The backup is a file of its own, never a link to the live file.
  struct stat live, backup;
  ASSERT_EQ(::stat(file.c_str(), &live), 0);
  ASSERT_EQ(::stat(bak.c_str(), &backup), 0);
  EXPECT_NE(live.st_ino, backup.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
}

TEST_F(ProjectWrite, InvalidOldFileIsKeptBesideAndOlderBackupSurvives) {
  for (const std::string& old : {std::string("{\"nodes\":[],\"ed"), "\xEF\xBB\xBF" + kOld}) {
    TempDir d;
    ASSERT_TRUE(authorize_path(app, d.path().string()));
    const auto target = d / "project.json";
    write_file(target, old);
    write_file(d / "project.json.bak", "earlier backup");
    auto r = write_project_file_atomic(app, blocking, target.string(), kNew);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(target), kNew);
    EXPECT_EQ(read_file(d / "project.json.bak"), "earlier backup");
    ASSERT_TRUE(r->contains("outsideCopy"));
    const fs::path copy = (*r)["outsideCopy"].get<std::string>();
    EXPECT_EQ(copy.parent_path(), d.path());
    EXPECT_EQ(read_file(copy), old);
    EXPECT_FALSE(has_temporaries(d.path()));
  }
}

TEST_F(ProjectWrite, AFileChangedBehindTheWriterIsKeptBeforeItIsReplaced) {
  // The writer trusts only its own last write of the file; an in-place edit or a
  // replacement by another program is kept under its own name, and the next
  // rotations of project.json.bak do not touch it.
  ASSERT_TRUE(save(kOld));
  ASSERT_TRUE(save(kNew));
  write_file(file, "{\"nodes\":[],\"ed");  // same inode, cut short
  auto first = save(kNew);
  ASSERT_TRUE(first);
  EXPECT_EQ(read_file(bak), kOld);
  const fs::path cut = (*first)["outsideCopy"].get<std::string>();
  const std::string other = "{\"nodes\":[7],\"edges\":[]}";
  write_file(dir / "other.json", other);
  fs::rename(dir / "other.json", file);  // a new inode
  auto second = save(kOld);
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(bak), other);
  const fs::path replaced = (*second)["outsideCopy"].get<std::string>();
  EXPECT_NE(cut, replaced);  // a second copy within one second gets a name of its own
  // The app's own bytes put back by another program (a new inode) are no outside version.
  write_file(dir / "same.json", read_file(file));
  fs::rename(dir / "same.json", file);
  for (int i = 0; i < 2; ++i) {
    auto later = save(kNew);
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->contains("outsideCopy"));
  }
  EXPECT_EQ(read_file(cut), "{\"nodes\":[],\"ed");
  EXPECT_EQ(read_file(replaced), other);
  EXPECT_EQ(outside_copies().size(), 2u);
  EXPECT_FALSE(has_temporaries(dir));
}

// The app handle and the blocking pool the stamp tests write through.
class ProjectWriteStamp : public ::testing::Test {
 protected:
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  InlineBlocking blocking;
};

// A folder the app may write in, with its project file and the record of the app's writes
// kept beside it, read as a run starts; the record is let go at the end.
struct RecordedFolder {
  AppHandle& app;
  InlineBlocking& blocking;
  TempDir d;
  fs::path journal = d / ".project-writes.json";
  fs::path target = d / "p/project.json";
  fs::path beside = d / "p/.project-write.json";
  Result<void> authorized = authorize_path(app, d.path().string());

  RecordedFolder(AppHandle& a, InlineBlocking& b) : app(a), blocking(b) { next_run(); }
  ~RecordedFolder() { keep_project_writes_in({}); }
  void next_run() const { keep_project_writes_in(d.path()); }
  Result<json> save(const std::string& content) { return write_project_file_atomic(app, blocking, target.string(), content); }
  Result<json> state(bool loaded = false) { return project_file_stamp(app, blocking, target.string(), loaded); }
};

TEST_F(ProjectWriteStamp, AFileThatIsNotTheAppsOwnIsKeptBeforeItIsReplaced) {
  // A file this installation never wrote nor read at this path is kept beside the new one
  // (and, when it is a valid snapshot, backed up too): one of unknown origin, another
  // installation's, a copy of a folder the app wrote elsewhere, one that is no snapshot.
  const std::string outside = "{\"nodes\":[\"outside\"],\"edges\":[]}";
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> before;  // nothing: no file yet
    bool kept;  // the old file kept as an outside copy
  } cases[] = {
      {"first write", [](const fs::path&) {}, false},
      {"valid, no record", [&](const fs::path& t) { write_file(t, outside); }, true},
      {"not a snapshot", [](const fs::path& t) { write_file(t, "not json"); }, true},
      {"another installation's record", [&](const fs::path& t) {
         TempDir other;
         keep_project_writes_in(other.path());
         ASSERT_TRUE(write_project_file(t, outside));
         keep_project_writes_in({});
       }, true},
      {"a copy of a folder the app wrote, record and all", [&](const fs::path& t) {
         TempDir elsewhere;
         const auto first = elsewhere / "p/project.json";
         ASSERT_TRUE(write_project_file(first, outside));
         fs::create_directories(t.parent_path());
         fs::copy(first.parent_path(), t.parent_path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
       }, true},
  };
  for (const auto& c : cases) {
    TempDir d;
    ASSERT_TRUE(authorize_path(app, d.path().string()));
    const auto target = d / "p/project.json";
    c.before(target);
    const std::optional<std::string> on_disk = fs::exists(target) ? std::optional(read_file(target)) : std::nullopt;
    auto r = write_project_file_atomic(app, blocking, target.string(), kNew);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(read_file(target), kNew) << c.name;
    EXPECT_EQ(r->contains("outsideCopy"), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(read_file((*r)["outsideCopy"].get<std::string>()), *on_disk) << c.name;
    }
    // A valid old file is backed up whoever wrote it.
    if (on_disk && validate_snapshot_json(*on_disk)) {
      EXPECT_EQ(read_file(d / "p/project.json.bak"), *on_disk) << c.name;
    }
    // The answer's stamp is the file as it is now on disk.
    auto now = stamp_project_file(target);
    ASSERT_TRUE(now && *now);
    const json stamp = (*r)["stamp"];
    EXPECT_EQ(stamp["size"], (*now)->size) << c.name;
    EXPECT_EQ(stamp["mtimeMs"], (*now)->mtime_ms) << c.name;
    EXPECT_EQ(stamp["sha256"], (*now)->sha256) << c.name;
    EXPECT_EQ(stamp_from_json(stamp)->sha256, (*now)->sha256) << c.name;
    // Written now, the file is the app's own: the next write keeps nothing.
    auto again = write_project_file_atomic(app, blocking, target.string(), kOld);
    ASSERT_TRUE(again) << c.name;
    EXPECT_FALSE(again->contains("outsideCopy")) << c.name;
  }
}

TEST_F(ProjectWriteStamp, TheAppsLastWritesAreKnownInTheNextRun) {
  // Without a stamp from the page, the journal of the last run tells the app's own
  // file from another program's.
  RecordedFolder f(app, blocking);
  ASSERT_TRUE(f.authorized);
  ASSERT_TRUE(f.save(kOld));
  f.next_run();  // a new run
  auto own = f.save(kNew);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->contains("outsideCopy"));
  const std::string outside = "{\"nodes\":[\"while closed\"],\"edges\":[]}";
  write_file(f.target, outside);
  f.next_run();
  auto next = f.save(kOld);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->contains("outsideCopy"));
  EXPECT_EQ(read_file((*next)["outsideCopy"].get<std::string>()), outside);
  // Records that cannot be read are no records: the file is of unknown origin, kept and backed up.
  write_file(f.journal, "{broken");
  write_file(f.beside, "{broken");
  f.next_run();
  write_file(f.target, outside);
  auto unknown = f.save(kNew);
  ASSERT_TRUE(unknown);
  ASSERT_TRUE(unknown->contains("outsideCopy"));
  EXPECT_EQ(read_file((*unknown)["outsideCopy"].get<std::string>()), outside);
  EXPECT_EQ(read_file(f.d / "p/project.json.bak"), outside);
}

TEST_F(ProjectWriteStamp, TheAppKnowsItsFileByContentWrittenOrRead) {
  // One record per target, kept across runs, of the content the app last wrote or read:
  // a touch or the same bytes written again stay the app's own file; other content is an
  // outside change whether the app wrote the project before or only read it.
  const std::string outside = "{\"nodes\":[\"outside\"],\"edges\":[]}";
  const std::string kOther = "{\n  \"nodes\": [2],\n  \"edges\": []\n}";  // kOld's size
  const auto touch = [](const fs::path& p) {
    const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
  };
  const auto same_bytes = [](const fs::path& p) {
    const std::string text = read_file(p);
    fs::remove(p);
    write_file(p, text);
  };
  struct Case {
    const char* name;
    bool written;  // the app wrote the file (else it only read it)
    std::function<void(const fs::path&)> change;
    std::optional<bool> own;
  } cases[] = {
      {"written, touched", true, touch, true},
      {"written, the same bytes again", true, same_bytes, true},
      {"written, other content", true, [&](const fs::path& p) { write_file(p, outside); }, false},
      {"written, other bytes of the same size", true, [&](const fs::path& p) { write_file(p, kOther); }, false},
      {"read, touched", false, touch, true},
      {"read, other content", false, [&](const fs::path& p) { write_file(p, outside); }, false},
  };
  for (const auto& c : cases) {
    RecordedFolder f(app, blocking);
    ASSERT_TRUE(f.authorized);
    if (c.written) {
      ASSERT_TRUE(f.save(kOld));
    } else {
      write_file(f.target, kOld);
      auto before = f.state(true);
      ASSERT_TRUE(before);
      EXPECT_TRUE((*before)["own"].is_null()) << c.name << ": nothing known before the read";
    }
    c.change(f.target);
    const std::string changed = read_file(f.target);
    f.next_run();  // a new run
    auto state = f.state();
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ((*state)["own"], *c.own) << c.name;
    auto next = f.save(kNew);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->contains("outsideCopy"), !*c.own) << c.name;
    if (!*c.own) {
      EXPECT_EQ(read_file((*next)["outsideCopy"].get<std::string>()), changed) << c.name;
    }
  }
}

TEST_F(ProjectWriteStamp, AWriteInFlightCountsBothContents) {
  // The record is kept before the rename: a kill between it and the answer leaves either
  // the old or the new content on disk, and both are the app's own in the next run.
  RecordedFolder f(app, blocking);
  ASSERT_TRUE(f.authorized);
  ASSERT_TRUE(f.save(kOld));
  const json old_stamp = json::parse(read_file(f.beside))["file"];
  ASSERT_TRUE(f.save(kNew));
  json record = json::parse(read_file(f.beside));
  EXPECT_FALSE(record["file"].contains("prior")) << "a finished write keeps its content alone";
  // As a kill right after the rename leaves it.
  record["file"]["prior"] = old_stamp;
  for (const auto& text : {kOld, kNew}) {
    write_file(f.beside, record.dump());
    f.next_run();
    write_file(f.target, text);
    auto state = f.state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["own"], true) << text;
    auto next = f.save("{\"nodes\":[3],\"edges\":[]}");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->contains("outsideCopy")) << text;
  }
}

TEST_F(ProjectWriteStamp, TheRecordBesideTheFileHoldsWhenTheDataFolderCannotKeepItsCopy) {
  // The data folder's copy of the records goes stale (its disk full) while project.json is
  // still written: the record beside the file still names the last write and its save stamp.
  RecordedFolder f(app, blocking);
  ASSERT_TRUE(f.authorized);
  ASSERT_TRUE(write_project_file(f.target, kOld, {true, 41}));
  const std::string stale = read_file(f.journal);
  ASSERT_TRUE(write_project_file(f.target, kNew, {true, 42}));
  write_file(f.journal, stale);
  f.next_run();
  auto read = read_project_file(app, blocking, f.target.string());
  ASSERT_TRUE(read && *read);
  const std::string answer((*read)->begin(), (*read)->end());
  const auto head = json::parse(answer.substr(0, answer.find('\n')));
  EXPECT_EQ(head["own"], true);
  EXPECT_EQ(head["copyStamp"], 42);
  auto next = f.save(kOld);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->contains("outsideCopy"));
  // Another installation's record (the folder synced from another machine) is not this one's word.
  keep_project_writes_in(f.d / "elsewhere");
  auto theirs = f.state();
  ASSERT_TRUE(theirs);
  EXPECT_TRUE((*theirs)["own"].is_null());
  f.next_run();
  EXPECT_EQ((*f.state())["own"], true);
}

TEST_F(ProjectWriteStamp, ALinkedProjectFileIsLeftAsItIs) {
  TempDir d;
  ASSERT_TRUE(authorize_path(app, d.path().string()));
  write_file(d / "elsewhere.json", kOld);
  fs::create_directories(d / "p");
  fs::create_symlink(d / "elsewhere.json", d / "p/project.json");
  auto r = write_project_file_atomic(app, blocking, (d / "p/project.json").string(), kNew);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 40)"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_symlink(d / "p/project.json"));
  EXPECT_EQ(read_file(d / "elsewhere.json"), kOld);
}

TEST_F(ProjectWriteStamp, TheScopeIsCheckedBeforeALink) {
  // A path outside every authorized folder tells nothing of what lies there; a link inside is refused as a link.
  TempDir outside, inside;
  write_file(outside / "target.json", kOld);
  for (const auto& d : {&outside, &inside}) {
    fs::create_directories(*d / "p");
    fs::create_symlink(outside / "target.json", *d / "p/project.json");
  }
  ASSERT_TRUE(authorize_path(app, inside.path().string()));
  auto refused = write_project_file_atomic(app, blocking, (outside / "p/project.json").string(), kNew);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "工程文件路径未获得写入授权");
  auto link = write_project_file_atomic(app, blocking, (inside / "p/project.json").string(), kNew);
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().find("是一个链接"), std::string::npos) << link.error();
  EXPECT_EQ(read_file(outside / "target.json"), kOld);
  // Read at a start, a link to a file outside the scope is told as a link too.
  auto read = read_project_file(app, blocking, (inside / "p/project.json").string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), link.error());
}

TEST_F(ProjectWriteStamp, OneReadTellsTheStampOfTheBytesItAnswersAndHoldingThemMakesThemTheAppsOwn) {
  RecordedFolder f(app, blocking);
  ASSERT_TRUE(f.authorized);
  const auto read = [&] { return read_project_file(app, blocking, f.target.string()); };
  auto none = read();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(f.save(kOld));
  // Another program writes the file: the read says so and answers those very bytes.
  write_file(f.target, kNew);
  auto got = read();
  ASSERT_TRUE(got && *got);
  const std::string answer((*got)->begin(), (*got)->end());
  const auto cut = answer.find('\n');
  const auto head = json::parse(answer.substr(0, cut));
  EXPECT_EQ(answer.substr(cut + 1), kNew);
  EXPECT_EQ(head["own"], false);
  EXPECT_EQ(head["size"], std::string(kNew).size());
  const std::string sha = head["sha256"];
  // Holding a content other than the one read changes nothing; holding it makes it the app's.
  ASSERT_TRUE(hold_project_file(app, blocking, f.target.string(), 1, sha));
  EXPECT_EQ((*f.state())["own"], false);
  ASSERT_TRUE(hold_project_file(app, blocking, f.target.string(), head["size"].get<std::uint64_t>(), sha));
  EXPECT_EQ((*f.state())["own"], true);
  auto kept = f.save(kOld);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->contains("outsideCopy"));
  // A file another program changed after the read is never held as the read's content.
  auto before = read();
  ASSERT_TRUE(before && *before);
  const std::string again((*before)->begin(), (*before)->end());
  const auto read_head = json::parse(again.substr(0, again.find('\n')));
  write_file(f.target, "{\"nodes\":[\"theirs\"],\"edges\":[]}");
  ASSERT_TRUE(hold_project_file(app, blocking, f.target.string(), read_head["size"].get<std::uint64_t>(), read_head["sha256"]));
  EXPECT_EQ((*f.state())["own"], false);
  // The backup reads the same way; other names are refused.
  auto backup = read_project_file(app, blocking, (f.target.parent_path() / "project.json.bak").string());
  ASSERT_TRUE(backup && *backup);
  EXPECT_FALSE(read_project_file(app, blocking, (f.target.parent_path() / "other.json").string()));
  // A folder where project.json belongs.
  fs::remove(f.target);
  fs::create_directories(f.target);
  auto folder = read();
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("(os error 21)"), std::string::npos) << folder.error();
}

TEST_F(ProjectWriteStamp, StampCommand) {
  TempDir d;
  const auto target = d / "p/project.json";
  auto refused = project_file_stamp(app, blocking, target.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "工程文件路径未获得写入授权");
  ASSERT_TRUE(authorize_path(app, d.path().string()));
  auto none = project_file_stamp(app, blocking, target.string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  write_file(target, "abc");
  auto some = project_file_stamp(app, blocking, target.string());
  ASSERT_TRUE(some);
  EXPECT_EQ((*some)["size"], 3);
  EXPECT_EQ((*some)["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto other = project_file_stamp(app, blocking, (d / "p/project.json.bak").string());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "只能读取 project.json 的状态");
}

TEST_F(ProjectWriteStamp, OutsideCopyNames) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = 18;
  t.tm_min = 45;
  t.tm_sec = 1;
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  EXPECT_EQ(outside_copy_name(when, 1), "project.json.outside-20261217-184501.json");
  EXPECT_EQ(outside_copy_name(when, 3), "project.json.outside-20261217-184501-3.json");
}

TEST_F(ProjectWrite, RefusalsTouchNothing) {
  write_file(file, kOld);
  struct Case {
    fs::path path;
    std::string content;
    const char* text;
  } cases[] = {
      {dir / "Project.json", kNew, "只能安全写入 project.json"},
      {dir / "project.json.bak", kNew, "只能安全写入 project.json"},
      {dir / "sub", kNew, "只能安全写入 project.json"},
      {file, "[]", "工程快照缺少有效的节点或连线数据"},
      {file, R"({"nodes":[]})", "工程快照缺少有效的节点或连线数据"},
      {"/elsewhere/p/project.json", kNew, "工程文件路径未获得写入授权"},
      {"relative/project.json", kNew, "工程文件路径未获得写入授权"},
      {root.path().string() + "/../x/project.json", kNew, "工程文件路径未获得写入授权"},
      {root.path().string() + std::string("/p1\0/project.json", 17), kNew, "工程文件路径未获得写入授权"},
  };
  for (const auto& c : cases) {
    auto r = write_project_file_atomic(app, blocking, c.path.string(), c.content);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.text) << c.path;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"project.json"}) << c.path;
    EXPECT_EQ(read_file(file), kOld);
  }
}

TEST(ProjectWriteScope, AppLocalFolderNeedsAuthorizationToo) {
  TempDir local;
  platform::FsScope scope;
  AppHandle app{scope, {}, test::temp_choices()};
  InlineBlocking blocking;
  const auto target = local / "com.mivo.studio/workspace/p/project.json";
  auto refused = write_project_file_atomic(app, blocking, target.string(), kNew);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "工程文件路径未获得写入授权");
  EXPECT_FALSE(fs::exists(local / "com.mivo.studio"));
  // The storage root need not exist when it is authorized.
  ASSERT_TRUE(authorize_path(app, (local / "com.mivo.studio/workspace").string()));
  ASSERT_TRUE(write_project_file_atomic(app, blocking, target.string(), kNew));
  EXPECT_EQ(read_file(target), kNew);
}

TEST_F(ProjectWrite, AFolderThePageKnowsIsNeverMadeAgain) {
  // Moved or renamed while the project is open: no project.json alone under the old name.
  const auto gone = dir / "moved" / "project.json";
  auto r = write_project_file(gone, kNew, {.make_folder = false, .copy_stamp = std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("(mivo error folder-gone)")) << r.error();
  EXPECT_FALSE(fs::exists(dir / "moved"));
  fs::create_directories(dir);
  EXPECT_TRUE(write_project_file(file, kNew, {.make_folder = false, .copy_stamp = std::nullopt}));
}

TEST_F(ProjectWrite, FolderCreationFailure) {
  write_file(root / "blocker", "a file");
  auto r = write_project_file_atomic(app, blocking, (root / "blocker/p/project.json").string(), kNew);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法创建工程目录：Not a directory (os error 20)");
}

TEST_F(ProjectWrite, LostTargetIsRestoredFromBackup) {
  ASSERT_TRUE(save(kOld));
  ASSERT_TRUE(save(kOld));  // project.json.bak now holds kOld too
  ScriptedOs seam;
  // The rename of the new content into place fails after the target vanished.
  seam.on_rename = [&](const fs::path& from, const fs::path& to) {
    if (to != file || !from.filename().string().starts_with(".project.json-write-")) return -1;
    fs::remove(file);
    return EIO;
  };
  ScopedOs scoped(seam);
  auto r = save(kNew);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法完成工程文件替换：Input/output error (os error 5)");
  EXPECT_EQ(read_file(file), kOld);
  EXPECT_EQ(read_file(bak), kOld);
  EXPECT_FALSE(has_temporaries(dir));
}

TEST_F(ProjectWrite, NewContentIsNeverDeletedWhenNoCopyIsLeft) {
  // No backup (the old file is invalid) and the target vanishes in the replace.
  for (bool second_rename_works : {true, false}) {
    TempDir d;
    ASSERT_TRUE(authorize_path(app, d.path().string()));
    const auto target = d / "project.json";
    write_file(target, "not a snapshot");
    ScriptedOs seam;
    int calls = 0;
    seam.on_rename = [&](const fs::path& from, const fs::path& to) {
      if (to != target) return -1;
      if (calls++ == 0) {
        fs::remove(target);
        return EIO;
      }
      return second_rename_works ? -1 : EIO;
    };
    ScopedOs scoped(seam);
    auto r = write_project_file_atomic(app, blocking, target.string(), kNew);
    ASSERT_FALSE(r);
    auto names = names_in(d.path());
    std::erase(names, ".project-write.json");
    // The invalid old file is kept aside before the replace.
    ASSERT_TRUE(names.back().starts_with("project.json.outside-")) << names.back();
    EXPECT_EQ(read_file(d / names.back()), "not a snapshot");
    names.pop_back();
    if (second_rename_works) {
      EXPECT_EQ(read_file(target), kNew);
      EXPECT_FALSE(has_temporaries(d.path()));
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(names[0].starts_with(".project.json-write-"));
      EXPECT_EQ(read_file(d / names[0]), kNew);
    }
  }
}

TEST_F(ProjectWrite, ABackupThatCannotBeMadeLeavesProjectJsonAsItWas) {
  ASSERT_TRUE(save(kOld));
  // A folder stands where the backup goes: nothing changes, and the call says why.
  fs::create_directories(bak / "inside");
  auto r = save(kNew);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法替换旧工程文件：Is a directory (os error 21) (mivo error backup-folder)");
  EXPECT_EQ(read_file(file), kOld);
  EXPECT_TRUE(fs::is_directory(bak / "inside"));
  EXPECT_FALSE(has_temporaries(dir));
  // The folder gone, the next save goes through.
  fs::remove_all(bak);
  ASSERT_TRUE(save(kNew));
  EXPECT_EQ(read_file(file), kNew);
  EXPECT_EQ(read_file(bak), kOld);
  // The new content that cannot be flushed, or an old file that cannot be moved to the backup, the same.
  struct Step {
    const char* name;
    std::function<int(const fs::path&, const fs::path&)> rename;
    std::function<int(int)> fsync;
    const char* error;
  } steps[] = {
      {"flush", [](const fs::path&, const fs::path&) { return -1; }, [](int) { return EIO; }, "无法同步工程临时文件：Input/output error (os error 5)"},
      {"move", [&](const fs::path&, const fs::path& to) { return to == bak ? EIO : -1; }, [](int) { return -1; }, "无法替换旧工程文件：Input/output error (os error 5)"},
  };
  for (const auto& step : steps) {
    ScriptedOs seam;
    seam.on_rename = step.rename;
    seam.on_fsync = step.fsync;
    ScopedOs scoped(seam);
    auto failed = save(R"({"nodes":["third"],"edges":[]})");
    ASSERT_FALSE(failed) << step.name;
    EXPECT_EQ(failed.error(), step.error) << step.name;
    EXPECT_EQ(read_file(file), kNew) << step.name;
    EXPECT_FALSE(has_temporaries(dir)) << step.name;
  }
}

TEST_F(ProjectWrite, ASaveNeedsRoomForItsNewContentOnce) {
  // A 1 MB disk that holds project.json and its backup with room for one more copy: every save
  // goes through, the old backup's room given back by the rename of the old file over it. The
  // disk is a tmpfs in a mount namespace of a child of its own, so nothing outside sees it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TempDir mount;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount.path().c_str(), "tmpfs", 0, "size=1m") != 0)
      ::_exit(2);
    const auto target = mount / "p/project.json";
    const auto text = [](char c) { return "{\"nodes\":[\"" + std::string(300 * 1024, c) + "\"],\"edges\":[]}"; };
    for (char c = 'a'; c <= 'h'; ++c) {
      auto r = write_project_file(target, text(c));
      if (!r) {
        std::fprintf(stderr, "save %c: %s\n", c, r.error().c_str());
        ::_exit(1);
      }
      if (read_file(target) != text(c) || (c > 'a' && read_file(mount / "p/project.json.bak") != text(static_cast<char>(c - 1)))) ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  ASSERT_NE(WEXITSTATUS(status), 2) << "no tmpfs in a mount namespace of its own (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save failed or left other content (see stderr)";
}

TEST_F(ProjectWrite, ARecordThatCannotBeKeptBesideTheFileFailsTheWrite) {
  // The record of the app's own write lands where the write lands, or the write does not happen.
  ASSERT_TRUE(save(kOld));
  ScriptedOs seam;
  seam.on_rename = [&](const fs::path&, const fs::path& to) { return to.filename() == ".project-write.json" ? ENOSPC : -1; };
  ScopedOs scoped(seam);
  auto r = save(kNew);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("(os error 28)")) << r.error();
  EXPECT_EQ(read_file(file), kOld);
  EXPECT_FALSE(has_temporaries(dir));
}

TEST_F(ProjectWrite, AFileThatIsNoFileIsRefusedAtOnce) {
  // A named pipe would hold a blocking open until some writer came; it is neither read nor written.
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto read = read_project_file(app, blocking, file.string());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().ends_with("(mivo error not-a-file)")) << read.error();
  EXPECT_NE(read.error().find("命名管道"), std::string::npos) << read.error();
  auto r = save(kNew);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), read.error());
  struct stat st;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(project_file_stamp(app, blocking, file.string()));
}

TEST_F(ProjectWrite, ACrashInAWriteLeavesNoBackupThatAnotherProgramsInPlaceWriteReaches) {
  // The last complete write left kOld as the backup; the next one dies at the rename of its new
  // content, and another program then writes project.json in place (no new file, no rename).
  const std::string older = R"({"nodes":["older"],"edges":[]})";
  ASSERT_TRUE(save(older));
  ASSERT_TRUE(save(kOld));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScriptedOs seam;
    seam.on_rename = [&](const fs::path& from, const fs::path& to) {
      if (to == file && from.filename().string().starts_with(".project.json-write-")) ::_exit(0);
      return -1;
    };
    ScopedOs scoped(seam);
    (void)write_project_file(file, kNew);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reached the rename";
  const std::string theirs = R"({"nodes":["theirs"],"edges":[]})";
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << theirs; }
  EXPECT_EQ(read_file(file), theirs);
  // The backup was made before the rename, as a file of its own: the version before the write, never their bytes.
  EXPECT_EQ(read_file(bak), kOld);
}

TEST_F(ProjectWrite, OverlappingWritesOfOneTargetAreSerialised) {
  // Each writer stalls inside its rename; with the per-target lock no other
  // writer of the same file may be inside at the same time.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  ScriptedOs seam;
  seam.on_rename = [&](const fs::path&, const fs::path& to) {
    if (to != file) return -1;
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inside;
    return -1;
  };
  ScopedOs scoped(seam);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] { EXPECT_TRUE(save(R"({"nodes":[],"edges":[],"i":)" + std::to_string(i) + "}")); });
  for (auto& t : writers) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(validate_snapshot_json(read_file(file)));
  EXPECT_FALSE(has_temporaries(dir));
}

namespace {

std::string version_text(long v) {
  std::string nodes;
  for (long i = 0; i < v % 97 + 1; ++i) {
    if (i) nodes += ",\n    ";
    nodes += R"({"id": "n)" + std::to_string(i) + R"(", "text": ")" + std::string(static_cast<std::size_t>(i * 13), 'x') + "\"}";
  }
  return "{\n  \"v\": " + std::to_string(v) + ",\n  \"nodes\": [\n    " + nodes + "\n  ],\n  \"edges\": []\n}";
}

// Whether `text` is byte for byte one of the written versions.
bool is_written_version(const std::string& text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("v")) return false;
  return version_text((*parsed)["v"].get<long>()) == text;
}

}  // namespace

TEST(ProjectWriteCrash, KilledWritersNeverLoseOrTearTheSnapshot) {
  // A killed process loses nothing that reached the page cache, so a memory
  // file system shows the same outcomes as a disk, many times faster.
  std::error_code ec;
  TempDir dir(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path());
  const auto file = dir / "project.json";
  const auto bak = dir / "project.json.bak";
  // Each child starts as a new run would: it never wrote the file it finds. The records of
  // their writes are this installation's (the id is made before the first child).
  write_file(file, version_text(0));
  (void)written_files().find(file);
  std::mt19937 rng(12345);
  int kills = 0, losses = 0, changed = 0, between = 0;
  std::string last = read_file(file);
  for (int round = 1; round <= 200; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(progress[0]);
      for (long v = round * 100000L;; ++v) {
        if (write_project_file(file, version_text(v)) && v == round * 100000L) (void)!::write(progress[1], "1", 1);
      }
    }
    ::close(progress[1]);
    // Kill at a random moment after this round's first save has landed.
    char byte;
    const bool saved_once = ::read(progress[0], &byte, 1) == 1;
    ::close(progress[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 8000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(saved_once);
    ++kills;
    // A kill between the write's two renames leaves the old version as the backup and the new
    // one flushed beside it; the app's reader finishes that write before it reads.
    if (!fs::exists(file)) ++between;
    auto read = read_project_file_once(file);
    const bool main_ok = read && *read && is_written_version((*read)->bytes) && read_file(file) == (*read)->bytes;
    const bool bak_ok = !fs::exists(bak) || is_written_version(read_file(bak));
    if (!main_ok || !bak_ok) ++losses;
    const std::string now = read_file(file);
    if (now != last) ++changed;
    last = now;
  }
  std::printf("crash test: %d kills (%d between the two renames), %d losses, %d rounds saved a new version\n", kills, between, losses, changed);
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(changed, kills) << "every round saved at least one new version before its kill";
}
