// Internal state of databases and open tables.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tablestore/format.h"
#include "tablestore/sql.h"
#include "tablestore/tablestore.h"

namespace qv::ts {

struct DatabaseState {
  std::string folder;
  std::string extension;
  std::vector<TableImpl*> open;
  bool in_tx = false;
  bool in_bulk = false;  // one transaction per file (Database::StartBulk); in_tx then means a savepoint
};

namespace internal {
class BlobReaderImpl;
class BlobWriterImpl;

struct KeyCol {
  int field = 0;
  std::string expr;  // "f3" or "f3 COLLATE QV1_C"
  bool desc = false;
};

// Comparison of a key prefix against bound values, in index order.
enum class Rel { kAfter, kAtOrAfter, kBefore, kAtOrBefore };

// The value of a stored column of a field of type `t` (null for SQL NULL); shared by cursors and restructure.
Value ReadStoredValue(sqlite3_stmt* s, int col, FieldType t);
// A stored value of a field of type `type`, read in place (the one decoder of the stored forms).
ValueRef RefOfStored(sqlite3_value* c, FieldType type);
}  // namespace internal

struct TableImpl {
  std::shared_ptr<DatabaseState> dbs;
  std::string name, path;
  bool read_only = false;
  internal::Connection connection;  // closed after the statements of `cache` (declared later, ends first)
  sqlite3* db = nullptr;            // connection.get()
  std::unique_ptr<internal::StmtCache> cache;
  Dictionary dict;
  size_t nf = 0;
  int autoinc_field = -1;
  std::string select_list;  // "rowid, f0, f1, ..."
  std::string insert_sql, update_sql;
  std::string multi_insert_sql;         // rows_per_statement records (queued appends)
  sqlite3_stmt* insert_stmt = nullptr;  // owned by cache
  sqlite3_stmt* update_stmt = nullptr;
  std::vector<Value> defaults;                     // converted default values per field
  std::vector<size_t> units;                       // EffectiveUnits per field
  std::vector<std::vector<size_t>> unique_fields;  // per index: key field positions (empty: not unique)

  // Index and range.
  int index = -1;
  std::string index_name;
  std::vector<internal::KeyCol> keys;
  std::string order_fwd, order_back;
  bool has_range = false;
  std::vector<Value> range_start, range_end;
  bool start_excl = false, end_excl = false;

  // Read-ahead window of rows in index order (nf values per row).
  std::vector<Value> win;
  std::vector<int64_t> win_rowid;
  std::vector<Value> spare;  // the previous window, reused by the next fetch
  std::vector<int64_t> spare_rowid;
  size_t pos = 0;
  bool win_valid = false, win_at_begin = false, win_at_end = false;
  size_t batch = 16;

  // Position.
  enum class Where { kOnRecord, kEof, kBof } where = Where::kBof;
  bool eof = true, bof = true;
  std::vector<Value> rec;   // current record when not in the window (blob fields: Int(blob id))
  bool cur_in_win = false;  // current record is window row `pos`
  int64_t rowid = 0;

  // Queued appends (PostQueued, FlushQueue): records checked and waiting to be written, several per statement.
  bool queueable = false;                 // no auto-increment field
  std::vector<size_t> blob_fields;        // positions of the BLOB fields
  std::vector<std::vector<Value>> queue;  // the first `queued` are waiting; buffers reused
  size_t queued = 0;
  size_t rows_per_statement = 1;              // records per multi_insert_sql
  sqlite3_stmt* multi_insert_stmt = nullptr;  // owned by cache

  // Editing.
  Table::State state = Table::State::kBrowse;
  std::vector<Value> edit;
  int64_t edit_rowid = 0;
  std::vector<int64_t> pending_blob;  // per field: BLOB id written in this edit (0 = none)
  int record_scope = 0;               // 0 none, 1 BEGIN IMMEDIATE by us, 2 SAVEPOINT qv_rec
  std::vector<internal::BlobWriterImpl*> writers;
  std::vector<internal::BlobReaderImpl*> readers;

  ~TableImpl();
  Status Init();
  Status Fail(int rc, const std::string& what) const { return internal::SqlStatus(db, rc, name, what); }
  int FieldOr(std::string_view field, Status* err) const;
  Value ReadColumn(sqlite3_stmt* s, int col, size_t field) const;
  void ReadColumnInto(sqlite3_stmt* s, int col, size_t field, Value* v) const;
  void ReadValueInto(sqlite3_value* c, size_t field, Value* v) const;  // c: a stored value of the field
  ValueRef RefOfStored(sqlite3_value* c, size_t field) const;          // the same, in place
  // Binds without a copy: `v` must stay unchanged until the statement has stepped.
  void BindValue(sqlite3_stmt* s, int idx, const Value& v) const;
  Status SetIndexInternal(int ix);
  Status CheckRequired(bool inserting) const;  // the required fields of `edit` have values
  Status InsertFailure(int rc) const;          // the Status of a failed insert (names the clashing unique index)
  Status RequireEmptyQueue() const;            // kWrongState while queued records wait
  // Writes queue records first.. (count: 1 or rows_per_statement) with one statement; *written: how many went in (a
  // clash ends the statement, the records before it stay).
  Status InsertQueued(size_t first, size_t count, size_t* written);
  // Builds "cond" for the key prefix vs vals (and rowid when given).
  void BuildCmp(const std::vector<Value>& vals, const int64_t* rowid, internal::Rel rel, std::string* sql,
                std::vector<Value>* binds) const;
  void RangeWhere(std::string* sql, std::vector<Value>* binds) const;
  // Fills the window. anchor: current record when set; rel relative to it.
  Result<size_t> Fetch(bool forward, bool use_anchor, internal::Rel rel);
  void EnterWindowRow(size_t i);
  Status RequireBrowse() const;
  Status RequireEdit() const;
  Status BeginRecordScope();
  Status EndRecordScope(bool commit);
  Status PostInternal();
  Status DeleteBlob(int64_t id);
  Result<int64_t> NewBlobId();
  const Value* Rec() const { return cur_in_win ? &win[pos * nf] : rec.data(); }
  const Value* Current() const { return state == Table::State::kBrowse ? Rec() : edit.data(); }
  // Copies the current window row into rec (before the window goes away).
  void DetachRec() {
    if (!cur_in_win) return;
    for (size_t f = 0; f < nf; ++f) rec[f] = win[pos * nf + f];
    cur_in_win = false;
  }
  bool HasCurrent() const { return state != Table::State::kBrowse || where == Where::kOnRecord; }
  void Invalidate() {
    DetachRec();
    win_valid = false;
  }
};

}  // namespace qv::ts
