/*
 * Finds programs by name and runs them through posix_spawn. SpawnSetup carries the file actions
 * and attributes of one start: callers queue the redirections first, then close_other_fds, then
 * call spawn, because the child performs file actions in the order they were added. run_captured
 * reads both output pipes to their end before it waits for the child, while spawn_detached leaves
 * the wait to a background thread.
 */
#include "lib/commands/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "lib/platform/args.h"

// POSIX leaves this declaration to the program; spawn passes it on, so children inherit the
// environment.
extern char** environ;

namespace mivo::commands::process {
namespace fs = std::filesystem;

namespace {

// Sole owner of one descriptor, with -1 for none. Copying is deleted because two owners would
// close the same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// O_CLOEXEC keeps both ends out of a child that another thread starts meanwhile; a stray write end
// there would hold back the end of file run_captured reads for. The dup2 copies at 1 and 2 don't
// carry the flag.
Result<void> make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(platform::os_error(errno));
  p.read.adopt(fds[0]);
  p.write.adopt(fds[1]);
  return {};
}

// Both RAII-owned spawn structures, with default signal dispositions for the
// child (the parent may ignore SIGPIPE) and an empty signal mask.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // Runs after the redirections: the child keeps 0, 1 and 2 and nothing else of ours.
  void close_other_fds() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  Result<pid_t> spawn(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string prog = program.string();
    argv.push_back(prog.data());
    std::vector<std::string> copies(args);
    // The pointers lead into `prog` and `copies`, so both must stay alive and unchanged until
    // posix_spawn returns.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, prog.c_str(), &actions_, &attr_, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return err(platform::os_error(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reaps the child, retrying when a signal interrupts the wait. A child that calls exit(3) gives 3;
// one killed by a signal, or a failed wait, gives -1.
int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The regular-file test matters because a searchable folder passes X_OK too; stat follows links,
// so a link to a program counts.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name, const std::vector<fs::path>& first_dirs) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return fs::path(name);
  for (const auto& dir : first_dirs) {
    if (dir.is_absolute() && is_executable_file(dir / name)) return dir / name;
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // With "/usr/bin::bin:/bin" the entries come out as "/usr/bin", "", "bin" and "/bin"; the
    // middle two are skipped below.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    fs::path candidate = fs::path(entry) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<Captured> run_captured(const fs::path& program, const std::vector<std::string>& args) {
  Pipe out, errp;
  if (auto r = make_pipe(out); !r) return err(r.error());
  if (auto r = make_pipe(errp); !r) return err(r.error());
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), out.write.get(), 1);
  posix_spawn_file_actions_adddup2(setup.actions(), errp.write.get(), 2);
  setup.close_other_fds();
  auto pid = setup.spawn(program, args);
  // The parent's write ends must go before the loop: while they stay open, read would never report
  // end of file.
  out.write.reset();
  errp.write.reset();
  if (!pid) return err(pid.error());

  // Drain both pipes while the child runs, so a chatty child never blocks.
  Captured captured;
  struct pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {errp.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, so output left in a closed pipe is still
      // collected before read returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still drained.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  captured.exit_code = wait_exit_code(*pid);
  return captured;
}

Result<void> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  setup.close_other_fds();
  auto pid = setup.spawn(program, args);
  if (!pid) return err(pid.error());
  // Without this wait the ended child would stay a zombie for as long as this process runs.
  std::thread([p = *pid] { wait_exit_code(p); }).detach();
  return {};
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace mivo::commands::process
