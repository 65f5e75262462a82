// A small SQLite wrapper: one connection, WAL, prepared statements with bound values only.
// On a full disk it opens what is saved for reading; writes then throw DiskFull.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace mivo::account {

using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using DbRow = std::vector<DbValue>;

// A write that failed because the disk (or the data folder's file system) is full.
struct DiskFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether the file system holding `path` (a file, or a folder ending in "/") has next to no
// space left for this process.
bool noSpaceLeft(const std::string& path);

std::string asText(const DbValue& v);
int64_t asInt(const DbValue& v);

class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one statement with its parameters; answers the rows.
  std::vector<DbRow> query(const std::string& sql, const std::vector<DbValue>& params = {});
  // Runs one statement; answers the number of changed rows.
  int exec(const std::string& sql, const std::vector<DbValue>& params = {});
  std::optional<DbRow> one(const std::string& sql, const std::vector<DbValue>& params = {});

  // Serialises a group of statements as one transaction.
  template <typename F>
  auto transaction(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    execRaw("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        execRaw("COMMIT");
      } else {
        auto r = f();
        execRaw("COMMIT");
        return r;
      }
    } catch (...) {
      // A full disk has already rolled the transaction back; the first error is the one to report.
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  // Adds a column that the tables of earlier runs lack; answers whether the table has it now
  // (false where it could not be added, a full disk: the reason in `why`).
  bool ensureColumn(const std::string& table, const std::string& column, const std::string& declaration,
                    std::string* why);
  // Whether the last write found the disk full (cleared by the next one that succeeds).
  bool full() const { return full_; }

 private:
  void open(const std::string& path, bool exclusive);
  void close();
  void execRaw(const char* sql);
  [[noreturn]] void fail(int rc);
  static constexpr size_t kMaxKeptStatements = 256;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  std::recursive_mutex mutex_;
  std::atomic<bool> full_{false};
};

}  // namespace mivo::account
