/*
 * Runs SQL over one SQLite connection and returns results as rows of variants. The constructor
 * opens the database, retrying with an exclusive lock if the disk is full. After that, exec, one
 * and ensureColumn go through query, which holds the recursive mutex, reuses prepared statements
 * and gathers the rows before returning. Errors become exceptions in fail, which also sets the
 * full-disk flag; a later statement that changes rows clears it.
 */
#include "db.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <stdexcept>

namespace mivo::account {

// Null gives empty text, and a double is written with six decimals: 1.5 becomes "1.500000".
std::string asText(const DbValue& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

// Doubles lose their fraction, and text is read up to its first non-digit, so "12abc" gives 12.
// Null, text without a leading number and text out of range give 0.
int64_t asInt(const DbValue& v) {
  if (auto i = std::get_if<int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (auto s = std::get_if<std::string>(&v)) {
    try {
      return std::stoll(*s);
    } catch (...) {
    }
  }
  return 0;
}

bool noSpaceLeft(const std::string& path) {
  struct statvfs fs {};
  // Without a slash, find_last_of returns npos and adding 1 wraps to 0, so "app.db" leaves an
  // empty folder, read as "."; "/data/app.db" leaves "/data/".
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  if (statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return false;
  // File systems may reserve blocks for root, so other users count only what is available to them.
  const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * fs.f_frsize < 256 * 1024;
}

Db::Db(const std::string& path) {
  try {
    open(path, false);
  } catch (const std::exception&) {
    if (!noSpaceLeft(path)) throw;
    // The shared-memory index of the write-ahead log cannot be allocated on a full disk;
    // with an exclusive lock it is kept in memory, so what is saved can still be read.
    close();
    open(path, true);
  }
  // Sets the flag from the outset, so full() can answer before any write has failed.
  full_ = noSpaceLeft(path);
}

void Db::open(const std::string& path, bool exclusive) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; its message has to be read
    // before close releases it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open";
    close();
    throw std::runtime_error("database: " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  // Must precede the switch to WAL: SQLite does without the shared-memory index only if the lock
  // mode is already exclusive when WAL is first used.
  if (exclusive) execRaw("PRAGMA locking_mode=EXCLUSIVE");
  execRaw("PRAGMA journal_mode=WAL");
  execRaw("PRAGMA synchronous=NORMAL");
  execRaw("PRAGMA foreign_keys=ON");
  // Reads the schema now, so that a database that cannot be read fails here.
  execRaw("SELECT count(*) FROM sqlite_master");
}

void Db::close() {
  // Statements go first, since sqlite3_close refuses a connection that still has unfinalized ones.
  // The cleared state lets the constructor call open again.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

Db::~Db() { close(); }

void Db::fail(int rc) {
  const std::string msg = std::string("database: ") + sqlite3_errmsg(db_);
  // Extended result codes keep the primary code in the low byte, so the mask catches each variant
  // of SQLITE_FULL.
  if ((rc & 0xff) == SQLITE_FULL) {
    full_ = true;
    throw DiskFull(msg);
  }
  throw std::runtime_error(msg);
}

void Db::execRaw(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

std::vector<DbRow> Db::query(const std::string& sql, const std::vector<DbValue>& params) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Statements are prepared once and kept (a bounded number of distinct texts).
  sqlite3_stmt* stmt = nullptr;
  auto cached = statements_.find(sql);
  bool keep = true;
  if (cached != statements_.end()) {
    stmt = cached->second;
  } else {
    if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK) fail(rc);
    // Once 256 texts are kept, a new one is prepared for this call alone and finalized by the
    // guard below.
    keep = statements_.size() < kMaxKeptStatements;
    if (keep) statements_.emplace(sql, stmt);
  }
  // Runs on every exit, including a throw from fail. A kept statement must be reset before it can
  // run again, and cleared so that old values do not linger in parameters the next call leaves
  // unbound.
  struct Release {
    sqlite3_stmt* s;
    bool keep;
    ~Release() {
      if (!keep) {
        sqlite3_finalize(s);
        return;
      }
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } guard{stmt, keep};
  for (size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    const auto& p = params[i];
    if (std::holds_alternative<std::nullptr_t>(p)) sqlite3_bind_null(stmt, idx);
    else if (auto v = std::get_if<int64_t>(&p)) sqlite3_bind_int64(stmt, idx, *v);
    else if (auto d = std::get_if<double>(&p)) sqlite3_bind_double(stmt, idx, *d);
    else {
      const auto& s = std::get<std::string>(p);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
  }
  std::vector<DbRow> rows;
  // The total grows only when rows are inserted, updated or deleted, so a SELECT, or an UPDATE
  // that matches nothing, leaves full_ as it was.
  const sqlite3_int64 changesBefore = sqlite3_total_changes64(db_);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
      if (sqlite3_total_changes64(db_) != changesBefore) full_ = false;  // a write went through
      break;
    }
    if (rc != SQLITE_ROW) {
      // A table or index that a full disk cannot take yet is made at a later start; what
      // is saved stays readable meanwhile.
      if ((rc & 0xff) == SQLITE_FULL && sql.rfind("CREATE ", 0) == 0) {
        full_ = true;
        return rows;
      }
      fail(rc);
    }
    DbRow row;
    int n = sqlite3_column_count(stmt);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_NULL: row.emplace_back(nullptr); break;
        default: {
          auto txt = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          // Text and blobs both become strings; using the byte count keeps embedded zero bytes.
          row.emplace_back(std::string(txt ? txt : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int Db::exec(const std::string& sql, const std::vector<DbValue>& params) {
  // Held across both calls so that no other thread's exec can replace the count in between; query
  // locks again, hence the recursive mutex.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  query(sql, params);
  return sqlite3_changes(db_);
}

std::optional<DbRow> Db::one(const std::string& sql, const std::vector<DbValue>& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool Db::ensureColumn(const std::string& table, const std::string& column, const std::string& declaration,
                      std::string* why) {
  // Column 1 of table_info is the column's name. Identifiers cannot be bound as parameters, so the
  // names become part of the SQL text.
  for (auto& row : query("PRAGMA table_info(" + table + ")"))
    if (asText(row[1]) == column) return true;
  try {
    exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration);
    return true;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
}

}  // namespace mivo::account
