/*
 * Answers the page's file-system calls from a table that maps command names to functions.
 * register_fs_commands hands a call to the worker pool, where run_fs_command finds the entry,
 * decodes the options of a bytes call and runs the function. The functions pass their path
 * arguments through scoped_path first and then work on the path it returns, not on the raw
 * argument. Failures travel back as error results. Between calls the code keeps only the fixed
 * table and the counter that names temporary files.
 */
#include "lib/platform/fs_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <system_error>

#include "lib/platform/args.h"
#include "lib/platform/temp_sweep.h"
#include "lib/platform/paths.h"

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

using Answer = ipc::Answer;

// RAII file descriptor.
struct Fd {
  // Negative after a failed open; the destructor then closes nothing, and users test this field
  // before going on.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor number twice, and by then the number could belong to
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// What one running command needs. It holds references, so it must not outlive the call;
// run_fs_command keeps both targets alive until the function returns.
struct Ctx {
  const FsAccess& access;
  const ipc::Invocation& call;
  std::string command;
};

// The path argument `key`, joined to its base folder option when there is one,
// then checked against the scopes.
Result<fs::path> scoped_path(const Ctx& c, const std::string& key, const std::string& base_key,
                             bool move = false) {
  auto raw = need_string(c.call.args, c.command, key);
  if (!raw) return Error{raw.error()};
  std::string full = raw.value();
  std::optional<std::string> base = opt_string(c.call.args, "options." + base_key);
  // A numeric base replaces a textual one: 14 becomes "AppData", while an unlisted 99 becomes
  // "#99" and goes to resolve_directory like any other name. If that fails, the call ends as an
  // argument error on the base option.
  if (auto n = opt_u64(c.call.args, "options." + base_key)) {
    // The numeric form some callers use.
    static const std::map<std::uint64_t, std::string> names = {
        {11, "Download"}, {14, "AppData"}, {15, "AppLocalData"}, {21, "Home"}};
    auto it = names.find(*n);
    base = it == names.end() ? "#" + std::to_string(*n) : it->second;
  }
  if (base) {
    auto dir = resolve_directory(*base);
    if (!dir) return invalid_args(c.command, "options." + base_key, dir.error());
    // Joined as text because the path operator would let an absolute argument replace the base.
    // With base "/b", the argument "/x" gives "/b//x" and stays below it; a ".." is still in the
    // text when the scope check sees it.
    full = full.empty() ? dir->string() : dir->string() + "/" + full;
  }
  return move ? c.access.check_move(full) : c.access.check(full);
}

Result<fs::path> scoped_path(const Ctx& c) { return scoped_path(c, "path", "baseDir"); }

// The error number is passed by value, so building the message cannot change it the way it could
// change errno.
Error os_fail(const std::string& what, const fs::path& p, int errnum) {
  return err(what + " " + p.string() + ": " + os_error(errnum));
}
Error os_fail(const std::string& what, const fs::path& p, const std::error_code& ec) {
  return os_fail(what, p, ec.value());
}

Result<std::vector<std::uint8_t>> read_all(const fs::path& p) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return os_fail("failed to open", p, errno);
  struct stat st {};
  // Opening a folder read-only succeeds on POSIX systems, so it is refused here, before the first
  // read.
  if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) return os_fail("failed to read", p, EISDIR);
  std::vector<std::uint8_t> out;
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // grows, or reports size 0 although it has content, is still read to its end. After a failed
  // fstat the zeroed struct skips the reservation.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail("failed to read", p, errno);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// write may accept fewer bytes than offered: if 60 of 100 are taken, the next round offers the
// remaining 40 from offset 60. A call interrupted by a signal is repeated with the same offset.
Result<void> write_fully(int fd, const std::vector<std::uint8_t>& data, const fs::path& p) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail("failed to write", p, errno);
    off += static_cast<size_t>(n);
  }
  return {};
}

// Whole-file writes go to a temporary sibling that replaces the target only when
// complete, so a failed or interrupted write never leaves half a file behind.
Result<void> write_bytes(const Ctx& c, const fs::path& p, const std::vector<std::uint8_t>& data) {
  const bool append = opt_bool(c.call.args, "options.append", false);
  const bool create = opt_bool(c.call.args, "options.create", true);
  const bool create_new = opt_bool(c.call.args, "options.createNew", false);
  struct stat st {};
  // Any lstat failure counts as "does not exist"; a cause such as a missing permission then shows
  // up when the file is opened.
  const bool exists = ::lstat(p.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return os_fail("failed to write", p, EISDIR);
  if (create_new && exists) return os_fail("failed to create", p, EEXIST);
  // createNew implies creation: with create false and createNew true, a missing file is still
  // made.
  if (!exists && !create && !create_new) return os_fail("failed to open", p, ENOENT);
  // The replacement is a new file, so it is opened with the old file's permission bits; a 0600
  // file does not become readable to others by being saved. The process umask still applies.
  const mode_t mode = exists ? (st.st_mode & 07777) : 0644;

  // Appending works on the target itself, since a temporary would first need a copy of the old
  // content. O_APPEND places the data at the current end of the file.
  if (append) {
    Fd f(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
    if (f.fd < 0) return os_fail("failed to open", p, errno);
    return write_fully(f.fd, data, p);
  }
  sweep_dead_temporaries(p.parent_path());
  fs::path tmp = p;
  // The process id separates running programs and the atomic counter separates threads, giving for
  // example "a.txt.mivo-tmp-4711-3". The name stays in the target's folder because rename cannot
  // cross file systems.
  static std::atomic<unsigned> counter{0};
  tmp += ".mivo-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  {
    // O_EXCL refuses a name that already exists, links included. The enclosing block closes the
    // descriptor before the rename below.
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (f.fd < 0) return os_fail("failed to create", p, errno);
    auto w = write_fully(f.fd, data, p);
    // The data must reach the disk before the rename; otherwise a power loss could leave the
    // target's name on a file without its content.
    if (w && ::fsync(f.fd) != 0) w = os_fail("failed to write", p, errno);
    if (!w) {
      ::unlink(tmp.c_str());
      return w;
    }
  }
  // The rename swaps the file in one step, so a reader opening the target gets either the old
  // content or the new.
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return os_fail("failed to write", p, e);
  }
  return {};
}

// Times are milliseconds since the epoch with a fraction: 5 s and 250000000 ns give 5250.
// birthtime is null because struct stat has no such field. readonly means that no write bit is set
// for owner, group or others, so 0444 is read-only and 0644 is not.
json file_info(const fs::path& p, const struct stat& st) {
  auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6; };
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", static_cast<std::uint64_t>(st.st_size)},
          {"mtime", ms(st.st_mtim)},
          {"atime", ms(st.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (st.st_mode & 0222) == 0},
          {"mode", st.st_mode & 07777},
          {"uid", st.st_uid},
          {"gid", st.st_gid}};
}

Result<Answer> ok_null() { return Answer{json(nullptr)}; }

using Body = std::function<Result<Answer>(const Ctx&)>;

// Built on first use, which the language makes thread-safe, and constant afterwards, so worker
// threads look commands up without a lock. std::less<> allows a lookup by string_view without
// building a string.
const std::map<std::string, Body, std::less<>>& commands() {
  static const std::map<std::string, Body, std::less<>> table = {
      {"exists",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         std::error_code ec;
         // Does not follow a link, and an entry that cannot be examined answers false instead of
         // an error.
         return Answer{json(fs::exists(fs::symlink_status(*p, ec)))};
       }},
      {"mkdir",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         std::error_code ec;
         // The recursive form accepts a folder that already exists, while plain mkdir fails on it
         // with EEXIST.
         if (opt_bool(c.call.args, "options.recursive", false)) {
           fs::create_directories(*p, ec);
           if (ec) return os_fail("failed to create directory", *p, ec);
         } else if (::mkdir(p->c_str(), 0777) != 0) {
           return os_fail("failed to create directory", *p, errno);
         }
         return ok_null();
       }},
      {"read_file",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         auto data = read_all(*p);
         if (!data) return Error{data.error()};
         return Answer{ipc::Bytes{std::move(data.value())}};
       }},
      {"read_text_file",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         auto data = read_all(*p);
         if (!data) return Error{data.error()};
         std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
         // JSON strings must be valid UTF-8, so the bytes pass through utf8_lossy; read_file above
         // answers the bytes unchanged.
         return Answer{json(utf8_lossy(text))};
       }},
      {"write_file",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         auto data = call_bytes(c.call, c.command, "data");
         if (!data) return Error{data.error()};
         auto w = write_bytes(c, *p, *data);
         if (!w) return Error{w.error()};
         return ok_null();
       }},
      {"write_text_file",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         // "data" wins when both members are present.
         auto data = call_bytes(c.call, c.command, member(c.call.args, "data") ? "data" : "contents");
         if (!data) return Error{data.error()};
         auto w = write_bytes(c, *p, *data);
         if (!w) return Error{w.error()};
         return ok_null();
       }},
      {"remove",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         std::error_code ec;
         auto st = fs::symlink_status(*p, ec);
         if (!fs::exists(st)) return os_fail("failed to remove", *p, ENOENT);
         // Without options.recursive a folder goes to rmdir, which refuses one that still has
         // entries.
         if (fs::is_directory(st) && opt_bool(c.call.args, "options.recursive", false)) {
           fs::remove_all(*p, ec);
           if (ec) return os_fail("failed to remove", *p, ec);
         } else if (fs::is_directory(st) ? ::rmdir(p->c_str()) != 0 : ::unlink(p->c_str()) != 0) {
           return os_fail("failed to remove", *p, errno);
         }
         return ok_null();
       }},
      {"copy_file",
       [](const Ctx& c) -> Result<Answer> {
         auto from = scoped_path(c, "fromPath", "fromPathBaseDir");
         if (!from) return Error{from.error()};
         auto to = scoped_path(c, "toPath", "toPathBaseDir");
         // Both ends are checked before anything is touched, so a refused target leaves the disk
         // as it was.
         if (!to) return Error{to.error()};
         std::error_code ec;
         fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
         if (ec) return os_fail("failed to copy " + from->string() + " to", *to, ec);
         return ok_null();
       }},
      {"rename",
       [](const Ctx& c) -> Result<Answer> {
         auto from = scoped_path(c, "oldPath", "oldPathBaseDir", true);
         if (!from) return Error{from.error()};
         auto to = scoped_path(c, "newPath", "newPathBaseDir", true);
         if (!to) return Error{to.error()};
         // Replaces an existing target file without asking. Across file systems it fails with
         // EXDEV; there is no fallback to copying.
         if (::rename(from->c_str(), to->c_str()) != 0)
           return os_fail("failed to rename " + from->string() + " to", *to, errno);
         return ok_null();
       }},
      {"read_dir",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         std::error_code ec;
         fs::directory_iterator it(*p, ec);
         if (ec) return os_fail("failed to read directory", *p, ec);
         json out = json::array();
         for (; it != fs::directory_iterator(); it.increment(ec)) {
           if (ec) return os_fail("failed to read directory", *p, ec);
           std::error_code e2;
           auto st = it->symlink_status(e2);
           bool link = fs::is_symlink(st);
           // A link is described by its target: a link to a folder has isDirectory and isSymlink
           // both true, and a dangling one has only isSymlink. The separate error code keeps one
           // unreadable entry from failing the whole listing.
           auto target = link ? it->status(e2) : st;
           out.push_back({{"name", it->path().filename().string()},
                          {"isDirectory", fs::is_directory(target)},
                          {"isFile", fs::is_regular_file(target)},
                          {"isSymlink", link}});
         }
         return Answer{std::move(out)};
       }},
      {"stat",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         struct stat st {};
         if (::stat(p->c_str(), &st) != 0) return os_fail("failed to get metadata of", *p, errno);
         return Answer{file_info(*p, st)};
       }},
      {"lstat",
       [](const Ctx& c) -> Result<Answer> {
         // The checked path has its links resolved already; lstat reports that target.
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         struct stat st {};
         if (::lstat(p->c_str(), &st) != 0) return os_fail("failed to get metadata of", *p, errno);
         return Answer{file_info(*p, st)};
       }},
      {"size",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         std::error_code ec;
         // A path that cannot be examined counts as "not a folder" here, so file_size reports the
         // error.
         if (!fs::is_directory(*p, ec)) {
           auto n = fs::file_size(*p, ec);
           if (ec) return os_fail("failed to get size of", *p, ec);
           return Answer{json(n)};
         }
         std::uint64_t total = 0;
         // Adds up file lengths, not disk blocks: files of 100 and 50 bytes give 150, and folders
         // add nothing themselves. Linked folders are not entered, but a link to a file counts
         // with its target's length.
         for (fs::recursive_directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec))
           if (it->is_regular_file(ec)) total += it->file_size(ec);
         if (ec) return os_fail("failed to get size of", *p, ec);
         return Answer{json(total)};
       }},
      {"truncate",
       [](const Ctx& c) -> Result<Answer> {
         auto p = scoped_path(c);
         if (!p) return Error{p.error()};
         // Without "len" the file is emptied; a length beyond the current end extends it with zero
         // bytes.
         auto len = opt_u64(c.call.args, "len").value_or(0);
         if (::truncate(p->c_str(), static_cast<off_t>(len)) != 0) return os_fail("failed to truncate", *p, errno);
         return ok_null();
       }},
  };
  return table;
}

}  // namespace

Result<Answer> run_fs_command(const FsAccess& access, std::string_view name, const ipc::Invocation& call) {
  auto it = commands().find(name);
  if (it == commands().end()) return err("Command " + std::string(name) + " not found");
  if (call.has_bytes_body) {
    // A bytes call carries its arguments as string headers: `options` is JSON text.
    ipc::Invocation c = call;
    // Only the copy is changed, since the caller's invocation is const. Arguments that are not an
    // object become an empty one, so the lookups below have something to search.
    if (!c.args.is_object()) c.args = json::object();
    if (auto o = c.args.find("options"); o != c.args.end() && o->is_string()) {
      *o = json::parse(o->get<std::string>(), nullptr, false);
      // The parse runs with exceptions off, so malformed text yields a discarded value, tested
      // here.
      if (o->is_discarded()) return invalid_args(std::string(name), "options", "expected JSON");
    }
    return it->second(Ctx{access, c, std::string(name)});
  }
  return it->second(Ctx{access, call, std::string(name)});
}

// The handlers keep references to `access` and `pool`, so both must outlive the registry's
// handlers and the tasks already posted.
void register_fs_commands(PluginRegistry& registry, const FsAccess& access, WorkerPool& pool) {
  for (const auto& [name, body] : commands()) {
    std::string n = name;
    registry.add("fs|" + n, [&access, &pool, n](const ipc::Invocation& call, ipc::Reply reply) {
      // The call is copied and the reply moved into the task, because the handler returns without
      // waiting for the task to run.
      pool.post([&access, n, call, reply = std::move(reply)] {
        try {
          reply(run_fs_command(access, n, call));
        } catch (const std::exception& e) {  // a slip in a reader must not end the app
          reply(err(std::string("invalid message: ") + e.what()));
        }
      });
    });
  }
  // Granted but without a handler: answer like any command the set does not offer.
  for (const char* n : {"watch", "unwatch"}) {
    std::string name = n;
    registry.add("fs|" + name, [name](const ipc::Invocation&, ipc::Reply reply) {
      reply(err("Command " + name + " not found"));
    });
  }
}

}  // namespace mivo::platform
