// Thin helpers over the SQLite C interface used by the table store.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "base/status.h"
#include "tablestore/value.h"

namespace qv::ts::internal {

// Maps a SQLite result code to our Status (key violation, disk full, I/O error, corrupt, busy, ...).
// `table` and `what` make the German message ("Tabelle "X": <what>: <sqlite text>").
Status SqlStatus(sqlite3* db, int rc, const std::string& table, const std::string& what);

// An open connection, closed (sqlite3_close_v2) when its owner ends.
struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
// Closes `db` now and reports a failure to close: a writer must know whether its file was finished.
Status Close(Connection db, const std::string& table, const std::string& what);

// A prepared statement, finalized when its owner ends (`s` is filled by sqlite3_prepare_v2).
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s); }
};

// Binds `v` to parameter `idx` of `s` (null, integer, float, text or bytes by its kind). `lifetime` is
// SQLITE_STATIC when `v` outlives the statement's next step (no copy), else SQLITE_TRANSIENT (SQLite copies
// text and bytes). Inline: the insert path binds every field of every record.
inline void BindValue(sqlite3_stmt* s, int idx, const Value& v, sqlite3_destructor_type lifetime) {
  switch (v.kind()) {
    case ValueKind::kNull:
      sqlite3_bind_null(s, idx);
      break;
    case ValueKind::kFloat:
      sqlite3_bind_double(s, idx, v.as_float());
      break;
    case ValueKind::kText:
      sqlite3_bind_text(s, idx, v.as_string().data(), static_cast<int>(v.as_string().size()), lifetime);
      break;
    case ValueKind::kBytes:
      sqlite3_bind_blob(s, idx, v.as_string().data(), static_cast<int>(v.as_string().size()), lifetime);
      break;
    default:
      sqlite3_bind_int64(s, idx, v.as_int());
      break;
  }
}

// Runs SQL without results.
Status Exec(sqlite3* db, const std::string& sql, const std::string& table);

// Owns prepared statements keyed by their SQL text; they are reset before reuse.
class StmtCache {
 public:
  explicit StmtCache(sqlite3* db) : db_(db) {}
  ~StmtCache() { Clear(); }
  // Returns a reset statement with cleared bindings, or nullptr (then *rc holds the error).
  sqlite3_stmt* Get(const std::string& sql, int* rc);
  void Clear();
  // Resets all statements (ends their read transactions).
  void ResetAll();

 private:
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> stmts_;
};

// Resets a statement when it goes out of scope.
class StmtGuard {
 public:
  explicit StmtGuard(sqlite3_stmt* s) : s_(s) {}
  ~StmtGuard() {
    if (s_) sqlite3_reset(s_);
  }
  StmtGuard(const StmtGuard&) = delete;
  StmtGuard& operator=(const StmtGuard&) = delete;

 private:
  sqlite3_stmt* s_;
};

// The VFS name used for every connection (nullptr = SQLite's default); tests set a fault-injecting one.
const char* VfsName();
void SetVfsName(const char* name);

}  // namespace qv::ts::internal
