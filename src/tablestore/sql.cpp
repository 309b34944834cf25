/*
 * Turns SQLite result codes into Status values carrying the table name, wraps closing a connection
 * and running plain SQL, and caches each connection's prepared statements by their SQL text. A
 * statement taken from the cache is always reset with its bindings cleared, so a caller starts
 * clean whether it was prepared just now or earlier. ResetAll ends running reads without
 * finalizing anything, and Clear finalizes all of them, which must happen before the connection
 * closes.
 */
#include "tablestore/sql.h"

#include "tablestore/internal.h"

namespace qv::ts::internal {

namespace {
// Process-wide; it stays nullptr unless SetVfsName is called.
const char* g_vfs = nullptr;
}

const char* VfsName() { return g_vfs; }
void SetVfsName(const char* name) { g_vfs = name; }

Status SqlStatus(sqlite3* db, int rc, const std::string& table, const std::string& what) {
  // Close passes no connection, because the connection is already gone, so the text then comes
  // from the result code alone.
  std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string prefix = "Tabelle " + Q(table) + ": " + what + ": ";
  // rc & 0xFF turns an extended code into its primary code. Example: SQLITE_CONSTRAINT_UNIQUE
  // becomes SQLITE_CONSTRAINT. Only unique and primary-key clashes count as key violations; other
  // constraint failures are internal errors.
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT:
      if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
        return Err(kKeyViolation, prefix + "Schlüsselverletzung (" + detail + ")");
      return Err(kInternal, prefix + detail);
    case SQLITE_FULL:
      return Err(kDiskFull, prefix + "Datenträger voll (" + detail + ")");
    case SQLITE_IOERR:
      return Err(kIoError, prefix + "Lese- oder Schreibfehler (" + detail + ")");
    case SQLITE_CORRUPT:
      return Err(kCorrupt, prefix + "Datei beschädigt (" + detail + ")");
    case SQLITE_NOTADB:
      return Err(kNotATable, prefix + "keine Tabellendatei (" + detail + ")");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Err(kTableInUse, prefix + "Tabelle ist gesperrt (" + detail + ")");
    case SQLITE_READONLY:
      return Err(kReadOnly, prefix + "nur Lesezugriff (" + detail + ")");
    case SQLITE_CANTOPEN:
      return Err(kIoError, prefix + "Datei kann nicht geöffnet werden (" + detail + ")");
    case SQLITE_PERM:
      return Err(kIoError, prefix + "Zugriff verweigert (" + detail + ")");
    case SQLITE_TOOBIG:
      return Err(kValueDoesNotFit, prefix + "Wert zu groß (" + detail + ")");
    default:
      return Err(kInternal, prefix + detail);
  }
}

Status Close(Connection db, const std::string& table, const std::string& what) {
  // release() hands the pointer over, so the Connection deleter does not close it a second time.
  int rc = sqlite3_close_v2(db.release());
  return rc == SQLITE_OK ? Status::Ok() : SqlStatus(nullptr, rc, table, what);
}

Status Exec(sqlite3* db, const std::string& sql, const std::string& table) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return SqlStatus(db, rc, table, "Datenbankbefehl fehlgeschlagen");
  return Status::Ok();
}

// On a hit the statement is reset and its bindings cleared. On a miss it is prepared with
// SQLITE_PREPARE_PERSISTENT, because it is meant for reuse. A failed prepare is finalized and not
// cached, so the next Get tries again.
sqlite3_stmt* StmtCache::Get(const std::string& sql, int* rc) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    *rc = SQLITE_OK;
    return it->second;
  }
  sqlite3_stmt* s = nullptr;
  *rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (*rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  stmts_[sql] = s;
  return s;
}

void StmtCache::Clear() {
  for (auto& kv : stmts_) sqlite3_finalize(kv.second);
  stmts_.clear();
}

void StmtCache::ResetAll() {
  // Statements stay prepared; the reset only stops those that are still running.
  for (auto& kv : stmts_) sqlite3_reset(kv.second);
}

}  // namespace qv::ts::internal
