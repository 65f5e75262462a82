// mivo-account-service: the local account and generation service.
//   mivo-account-service [--port 8787] [--data-dir DIR] [--test-control] [--relay-key KEY]... [--dev-session]
//   mivo-account-service grant --account NAME --points N [--data-dir DIR]
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "http.h"
#include "media.h"
#include "service.h"

namespace fs = std::filesystem;
using namespace mivo::account;

namespace {

// XDG_DATA_HOME counts only when it is set, not empty and absolute; otherwise the base is
// HOME/.local/share. With neither variable set the result is
// /.local/share/com.mivo.studio/account-service.
std::string defaultDataDir() {
  const char* x = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (x && *x && fs::path(x).is_absolute()) base = x;
  else base = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".local" / "share";
  return (base / "com.mivo.studio" / "account-service").string();
}

// Answers 2, so that main can return it and the value lambda can pass it to exit.
int usage() {
  std::cerr << "usage: mivo-account-service [--port N] [--data-dir DIR] [--test-control] [--relay-key KEY] "
               "[--dev-session] [--workers N]\n"
               "       mivo-account-service grant --account ACCOUNT --points N [--data-dir DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  config.dataDir = defaultDataDir();
  std::string command, grantAccount;
  int64_t grantPoints = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option and moves i onto it, so the loop does not read
    // the value as an option. With nothing left the process exits here.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(usage());
      }
      return argv[++i];
    };
    // stoi and stoll throw when there is no number to read or it does not fit the type; both end
    // in the usage text.
    try {
      // The command must come first: "grant" at a later place falls through to the usage text.
      if (a == "grant" && i == 1) command = "grant";
      else if (a == "--port") config.port = std::stoi(value());
      else if (a == "--data-dir") config.dataDir = value();
      else if (a == "--test-control") config.testControl = true;
      else if (a == "--dev-session") config.devSession = true;
      else if (a == "--relay-key") config.relayKeys.push_back(value());
      else if (a == "--workers") config.workers = std::stoi(value());
      else if (a == "--account") grantAccount = value();
      else if (a == "--points") grantPoints = std::stoll(value());
      else return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  if (config.port < 0 || config.port > 65535) return usage();

  if (command == "grant") {
    int64_t balance = 0;
    std::string err;
    try {
      Service service(config);
      err = service.grantPoints(grantAccount, grantPoints, &balance);
    } catch (const DiskFull&) {
      err = "the disk is full";
    } catch (const std::exception& e) {
      err = e.what();
    }
    if (!err.empty()) {
      std::cerr << "grant failed: " << err << "\n";
      return 1;
    }
    std::cout << "granted " << grantPoints << " points to " << grantAccount << "; balance " << balance << "\n";
    return 0;
  }

  // Blocked before the service and its threads exist, because a new thread inherits the mask. The
  // signals then stay pending until sigwait takes one.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    Service service(config);
    service.startWorkers();
    std::mutex stopMutex;
    std::condition_variable stopCv;
    // `released` says that the signal thread has done its stop steps, `ended` that the workers
    // have stopped. Both are guarded by stopMutex.
    bool released = false, ended = false;
    std::thread signals([&] {
      int sig = 0;
      sigwait(&set, &sig);
      logLine("stopping");
      // Waiting requests and workers first (their work resumes at the next start), then
      // the listener; answers in flight get a moment before the open connections end.
      service.beginStop();
      stopPrograms();
      stopHttp();
      service.waitAnswers(2000);
      closeConnections();
      // Held from here until wait_for lets go of it, so main cannot set `ended` and notify before
      // this thread is waiting.
      std::unique_lock<std::mutex> lock(stopMutex);
      released = true;
      stopCv.notify_all();
      // Whatever still holds the stop up is cut off: every write is in the store already.
      if (!stopCv.wait_for(lock, std::chrono::milliseconds(2500), [&] { return ended; })) {
        logLine("stopped with requests still open");
        // Leaves without destructors or joins, which could wait for the same stuck work.
        std::_Exit(0);
      }
    });
    if (!serveHttp(service)) {
      // No signal may ever come to end sigwait, so a join could hang, and destroying a joinable
      // std::thread would terminate the process.
      signals.detach();
      logLine("cannot listen on 127.0.0.1:" + std::to_string(config.port));
      return 1;
    }
    {
      // Keeps the service alive until the signal thread has finished with it; the predicate covers
      // a notify that came earlier.
      std::unique_lock<std::mutex> lock(stopMutex);
      stopCv.wait(lock, [&] { return released; });
    }
    service.stopWorkers();
    {
      std::lock_guard<std::mutex> lock(stopMutex);
      ended = true;
    }
    stopCv.notify_all();
    // The thread must be gone before the mutex, the condition variable and the flags it refers to
    // are destroyed.
    signals.join();
  } catch (const std::exception& e) {
    logLine(std::string("fatal: ") + e.what());
    return 1;
  }
  return 0;
}
