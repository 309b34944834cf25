// The one interface of the table store's two engines: the local engine (tablestore.h: Database, Table) and
// the remote engine on a database server (remote/remote.h: RemoteDatabase, RemoteTable) both implement
// AnyDatabase and AnyTable, so code that works on either takes these (updatedb, the tests that run both
// side by side) and the compiler checks that the engines keep the same members. Each engine documents
// only where it differs; the meanings and error codes below hold for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "tablestore/dictionary.h"
#include "tablestore/errors.h"
#include "tablestore/value.h"

namespace qv::ts {

// Reads a BLOB field of the current record in pieces. Valid until the cursor moves or the Table closes.
class BlobReader {
 public:
  virtual ~BlobReader() = default;
  virtual int64_t size() const = 0;
  // Reads up to n bytes into buf; returns the number read (0 at the end).
  virtual Result<size_t> Read(void* buf, size_t n) = 0;
};

// Writes a BLOB field of the record being inserted or edited; the new content replaces the old one when
// the record is posted (the written bytes go to the file at once but stay invisible and are discarded by
// Cancel). Close (or destruction) ends the stream; a BLOB need not fit into memory.
class BlobWriter {
 public:
  virtual ~BlobWriter() = default;
  virtual Status Write(const void* data, size_t n) = 0;
  virtual Status Close() = 0;
};

// Key range of the current index. start/end hold values for the first key fields (partial keys allowed;
// a null Value stands for a null key value, which sorts before every other value of an ascending field).
// A record is in the range when its first start.size() key values are >= start (> with start_exclusive)
// and its first end.size() key values are <= end (< with end_exclusive), compared in index order (the
// index's collation and direction). An empty start or end leaves that side open.
struct KeyRange {
  std::vector<Value> start;
  std::vector<Value> end;
  bool start_exclusive = false;
  bool end_exclusive = false;
};

struct OpenOptions {
  std::string password;    // needed when the table has one; ignored otherwise
  std::string index;       // "" = the dictionary's default index (record order when it has none)
  bool read_only = false;  // no writes; works on read-only media
};

// Progress of a long operation: percent 0..100; return false to cancel (the operation then ends with
// kCancelled and changes nothing).
using ProgressFn = std::function<bool(int percent)>;

struct RestructureOptions {
  std::string password;  // current password of the table ("" when it has none)
  ProgressFn progress;   // optional; called at least once per percent and at the end
};

class AnyTable;

// A database: a folder of table files (local) or an alias on a server (remote).
class AnyDatabase {
 public:
  virtual ~AnyDatabase() = default;

  // The extension of its table files, without dot ("nx1", "dat").
  virtual const std::string& extension() const = 0;
  virtual bool TableExists(std::string_view table) const = 0;
  // Names of all tables (without extension), sorted ignoring case.
  virtual Result<std::vector<std::string>> TableNames() const = 0;

  // Creates the table from the dictionary (validated first), replacing an existing table of that name
  // (when replace is false an existing table gives kTableExists). A non-empty password protects it.
  // The new file is built beside the target and moved into place only when complete.
  virtual Status CreateTable(std::string_view table, const Dictionary& dict, const std::string& password = "",
                             bool replace = true) = 0;
  virtual Status DeleteTable(std::string_view table) = 0;
  // Deletes all records and BLOBs, keeps dictionary, password and auto-increment counter.
  virtual Status EmptyTable(std::string_view table, const std::string& password = "") = 0;
  // Opens a table of either engine (each engine's OpenTable gives its own table type).
  virtual Result<std::unique_ptr<AnyTable>> OpenAnyTable(std::string_view table, const OpenOptions& options = {}) = 0;
  // Reads the dictionary without opening a cursor.
  virtual Result<Dictionary> GetDictionary(std::string_view table, const std::string& password = "") = 0;
  // Changes the password ("" removes it). REQUIRES: current password right.
  virtual Status SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw) = 0;

  // Rebuilds the table with a new dictionary: fields are matched by name (ASCII case-insensitive), values
  // converted to the new types (a value that does not fit fails the whole restructure, naming field and
  // record), new fields get their default value, dropped fields vanish. The old file stays untouched until
  // the new one is complete and then is replaced in one rename; a failure or cancel leaves the old table.
  // The password and auto-increment counter carry over. REQUIRES: the table is not open.
  virtual Status Restructure(std::string_view table, const Dictionary& new_dict,
                             const RestructureOptions& options = {}) = 0;

  // Transactions over every table opened through this database (also those opened later inside it).
  // Commit refuses (kWrongState) while a table of the database has queued records (AnyTable::PostQueued);
  // Rollback drops them.
  virtual Status StartTransaction() = 0;
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;
  virtual bool InTransaction() const = 0;
};

// An open table with a cursor. Positions: on a record, or at eof()/bof() (no current record).
// States: browsing, inserting (Insert) or editing (Edit) one record; Post stores it, Cancel drops it.
class AnyTable {
 public:
  enum class State { kBrowse, kInsert, kEdit };
  virtual ~AnyTable() = default;

  virtual const std::string& name() const = 0;
  virtual const std::string& path() const = 0;
  virtual const Dictionary& dictionary() const = 0;
  virtual bool read_only() const = 0;
  virtual State state() const = 0;

  // ---- index and navigation (Post/Cancel first: these fail with kWrongState while inserting/editing,
  // and while queued records wait)
  // Switches the index ("" = record order); clears the range; positions on the first record.
  virtual Status SetIndex(std::string_view index_name) = 0;
  virtual const std::string& index_name() const = 0;
  virtual Status First() = 0;
  virtual Status Last() = 0;
  virtual Status Next() = 0;   // at the last record: eof() becomes true and the position stays behind it
  virtual Status Prior() = 0;  // at the first record: bof() becomes true
  virtual bool eof() const = 0;
  virtual bool bof() const = 0;
  virtual bool has_record() const = 0;  // a current record exists (neither eof nor bof nor empty)

  // Positions on the first record (in index order, inside the range) whose first key.size() key fields
  // equal key (under the index's collation). Returns false and keeps the position when there is none.
  virtual Result<bool> FindKey(const std::vector<Value>& key) = 0;
  // Restricts the cursor to a key range of the current index and positions on its first record.
  // REQUIRES: an index with key fields; at most as many values as key fields.
  virtual Status SetRange(const KeyRange& range) = 0;
  virtual Status CancelRange() = 0;
  // Number of records (inside the range when one is set).
  virtual Result<int64_t> RecordCount() = 0;

  // ---- record editing
  virtual Status Insert() = 0;  // new record with default values; not visible until Post
  virtual Status Edit() = 0;    // REQUIRES: a current record; re-reads it
  virtual Status Post() = 0;    // stores it; a unique key clash gives kKeyViolation and keeps the state
  virtual void Cancel() = 0;    // drops the changes (also the BLOBs written) and returns to browsing
  virtual Status Delete() = 0;  // deletes the current record; the cursor moves to the next one
  virtual Status EmptyTable() = 0;

  // ---- queued appends: the one bulk insert (copying many new records, several to a request or statement)
  // Like Post() for a record being inserted, but the record is only checked and put in a queue: true, and
  // the table is browsing without a current record. False when the engine must store this record with
  // Post() (see the engine's notes; a record with a BLOB written by a stream always): nothing changed,
  // the record is still being inserted. An error is what Post() would have said.
  virtual Result<bool> PostQueued() = 0;
  // Writes the queued records in queue order and empties the queue. `outcomes` gets one Status per record:
  // Ok, or kKeyViolation for a record whose unique key clashes (not written, as with Post()). An error
  // return is a failure that ends the writing (I/O, disk full, connection lost): the queue is dropped,
  // `outcomes` is empty and the transaction must be rolled back. Queued records must be flushed before
  // the transaction ends: Commit refuses while records wait, and so do this table's cursor moves, Edit,
  // Delete and EmptyTable; Rollback drops them, and so does closing the table. A record posted with
  // Post() meanwhile is stored at once, before the queued ones. After FlushQueue the table is browsing;
  // position the cursor before reading.
  virtual Status FlushQueue(std::vector<Status>* outcomes) = 0;
  virtual size_t QueuedCount() const = 0;
  // Record i of the queue (dictionary order), also after FlushQueue for its outcomes, until the next
  // PostQueued. REQUIRES: i below the queue's length at the last FlushQueue or now.
  virtual const std::vector<Value>& QueuedRecord(size_t i) const = 0;

  // ---- fields of the current record (or of the record being inserted/edited)
  virtual Result<Value> Get(std::string_view field) const = 0;  // BLOB fields: Bytes when small (use streams)
  virtual Result<bool> IsNull(std::string_view field) const = 0;
  // Convenience getters; a null field reads as "", 0, false, 0.0.
  virtual Result<std::string> GetText(std::string_view field) const = 0;  // any type as text (Value::ToString)
  virtual Result<int64_t> GetInt(std::string_view field) const = 0;       // integer, boolean, currency (scaled)
  virtual Result<bool> GetBool(std::string_view field) const = 0;
  virtual Result<double> GetFloat(std::string_view field) const = 0;
  // Setters. REQUIRES: state kInsert or kEdit. Converts the value to the field's type (see Value).
  virtual Status Set(std::string_view field, const Value& value) = 0;
  virtual Status SetNull(std::string_view field) = 0;
  virtual Status SetText(std::string_view field, std::string_view utf8) = 0;
  virtual Status SetInt(std::string_view field, int64_t v) = 0;
  virtual Status SetBool(std::string_view field, bool v) = 0;
  virtual Status SetFloat(std::string_view field, double v) = 0;
  // Field access by position in the dictionary (faster in loops). REQUIRES: 0 <= i < fields.size().
  virtual Result<Value> GetAt(int i) const = 0;
  virtual Status SetAt(int i, const Value& value) = 0;
  // The stored value of field i of the current record, without a copy. Valid until the cursor moves. A
  // null Value when there is no current record or i is out of range.
  virtual const Value& ValueAt(int i) const = 0;

  // ---- BLOB streams (BLOB fields only)
  virtual Result<int64_t> BlobSize(std::string_view field) const = 0;  // 0 for null
  virtual Result<std::unique_ptr<BlobReader>> OpenBlobReader(std::string_view field) = 0;
  // REQUIRES: state kInsert or kEdit. The BLOB becomes non-null (possibly empty) at Post.
  virtual Result<std::unique_ptr<BlobWriter>> OpenBlobWriter(std::string_view field) = 0;
  virtual Status ReadBlobToFile(std::string_view field, const std::string& path) = 0;  // null gives an empty file
  virtual Status WriteBlobFromFile(std::string_view field, const std::string& path) = 0;
  virtual Result<std::string> GetBlob(std::string_view field) = 0;  // whole content in memory
  virtual Status SetBlob(std::string_view field, std::string_view bytes) = 0;

  // ---- auto-increment counter: the last value handed out (next record gets value + 1)
  virtual Result<int64_t> GetAutoIncValue() = 0;
  virtual Status SetAutoIncValue(int64_t value) = 0;  // 0 .. 4294967295
};

}  // namespace qv::ts
