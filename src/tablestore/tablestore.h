// The table store: sessions with aliases, databases (folders), tables (one file per table) and cursors.
//
//   qv::ts::Session session;
//   session.AddAlias("UpdateDB", "/srv/db/update");
//   auto db = session.OpenDatabase("UpdateDB");                 // or Database::OpenFolder(folder, "dat")
//   db->CreateTable("DBVersion", dict, password);              // replaces an existing table
//   auto t = db->OpenTable("DBVersion", {password, "FF$PRIMARY"});
//   (*t)->Insert(); (*t)->SetText("TableName", "UpdFiles"); (*t)->SetInt("VersionNr", 104); (*t)->Post();
//   for (auto s = (*t)->First(); s.ok() && !(*t)->eof(); s = (*t)->Next()) { ... }
//
// Not thread-safe: a Session, its Databases and their Tables belong to one thread. Several Table objects may
// be open on the same file (also in other processes); each operation locks the file only while it runs
// (the cursor reads ahead a few rows, so rows changed by others may show up a little late).
// Every failing operation returns a Status with a code of tablestore/errors.h and a German message.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "tablestore/dictionary.h"
#include "tablestore/errors.h"
#include "tablestore/value.h"

namespace qv::ts {

class Table;
struct DatabaseState;  // internal
struct TableImpl;      // internal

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

// A folder holding table files "<name>.<extension>". Cheap to copy (shared state); tables opened through
// a Database take part in its transactions.
class Database {
 public:
  // REQUIRES: folder exists. extension without dot, e.g. "nx1" or "dat" (matched ignoring case).
  static Result<Database> OpenFolder(const std::string& folder, const std::string& extension = "nx1");

  const std::string& folder() const;
  const std::string& extension() const;
  // Full path of a table's file (existing file with any letter case, else "<folder>/<name>.<ext>").
  std::string TablePath(std::string_view table) const;

  bool TableExists(std::string_view table) const;
  // Names of all table files (without extension), sorted ignoring case.
  Result<std::vector<std::string>> TableNames() const;

  // Creates the table from the dictionary (validated first), replacing an existing table of that name
  // (when replace is false an existing table gives kTableExists). A non-empty password protects it.
  // The new file is built beside the target and moved into place only when complete.
  Status CreateTable(std::string_view table, const Dictionary& dict, const std::string& password = "",
                     bool replace = true);
  Status DeleteTable(std::string_view table);
  // Deletes all records and BLOBs, keeps dictionary, password and auto-increment counter.
  Status EmptyTable(std::string_view table, const std::string& password = "");
  Result<std::unique_ptr<Table>> OpenTable(std::string_view table, const OpenOptions& options = {});
  // Reads the dictionary without opening a cursor.
  Result<Dictionary> GetDictionary(std::string_view table, const std::string& password = "");
  // Changes the password ("" removes it). REQUIRES: current password right.
  Status SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw);

  // Rebuilds the table with a new dictionary: fields are matched by name (ASCII case-insensitive), values
  // converted to the new types (a value that does not fit fails the whole restructure, naming field and
  // record), new fields get their default value, dropped fields vanish. The old file stays untouched until
  // the new one is complete and then is replaced in one rename; a failure or cancel leaves the old table.
  // The password and auto-increment counter carry over. REQUIRES: the table is not open.
  Status Restructure(std::string_view table, const Dictionary& new_dict, const RestructureOptions& options = {});

  // Transactions over every table opened through this Database (also those opened later inside it).
  // Each table file commits on its own: a failure during Commit can leave earlier tables committed.
  Status StartTransaction();
  Status Commit();
  Status Rollback();
  bool InTransaction() const;

  // A long series of transactions (copying a whole table) with one durable point: between StartBulk and
  // EndBulk every table file has one open transaction, and StartTransaction/Commit/Rollback mark blocks
  // inside it (a failing block still rolls back on its own, a committed one stays) that reach the disk
  // together at EndBulk. A crash before EndBulk leaves every table as it was at StartBulk. An open block
  // at EndBulk is rolled back. REQUIRES for StartBulk: no transaction, no bulk, no record being edited.
  Status StartBulk();
  Status EndBulk();
  bool InBulk() const;

 private:
  std::shared_ptr<DatabaseState> state_;
  friend class Table;
};

// Aliases (name -> folder) and the databases opened through them.
class Session {
 public:
  // Adds or replaces an alias. REQUIRES: name not empty. The folder need not exist yet.
  Status AddAlias(const std::string& name, const std::string& folder);
  Status DeleteAlias(const std::string& name);
  bool AliasExists(const std::string& name) const;  // ignoring case
  std::vector<std::string> AliasNames() const;      // sorted ignoring case
  Result<std::string> AliasPath(const std::string& name) const;
  // Opens the database of an alias (kNotFound for an unknown alias; the folder must exist).
  Result<Database> OpenDatabase(const std::string& alias, const std::string& extension = "nx1") const;

 private:
  std::map<std::string, std::pair<std::string, std::string>> aliases_;  // upper-case key -> (name, folder)
};

// An open table with a cursor. Positions: on a record, or at eof()/bof() (no current record).
// States: browsing, inserting (Insert) or editing (Edit) one record; Post stores it, Cancel drops it.
class Table {
 public:
  enum class State { kBrowse, kInsert, kEdit };
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const;
  const std::string& path() const;
  const Dictionary& dictionary() const;
  bool read_only() const;
  State state() const;

  // ---- index and navigation (Post/Cancel first: these fail with kWrongState while inserting/editing)
  // Switches the index ("" = record order); clears the range; positions on the first record.
  Status SetIndex(std::string_view index_name);
  const std::string& index_name() const;
  Status First();
  Status Last();
  Status Next();   // at the last record: eof() becomes true and the position stays behind it
  Status Prior();  // at the first record: bof() becomes true
  bool eof() const;
  bool bof() const;
  bool has_record() const;  // a current record exists (neither eof nor bof nor empty)

  // Positions on the first record (in index order, inside the range) whose first key.size() key fields
  // equal key (under the index's collation). Returns false and keeps the position when there is none.
  Result<bool> FindKey(const std::vector<Value>& key);
  // Restricts the cursor to a key range of the current index and positions on its first record.
  // REQUIRES: an index with key fields; at most as many values as key fields.
  Status SetRange(const KeyRange& range);
  Status CancelRange();
  // Number of records (inside the range when one is set).
  Result<int64_t> RecordCount();

  // ---- record editing
  Status Insert();  // new record with default values; not visible until Post
  Status Edit();    // REQUIRES: a current record; re-reads it
  Status Post();    // stores it; a unique key clash gives kKeyViolation and keeps the state
  void Cancel();    // drops the changes (also the BLOBs written) and returns to browsing
  Status Delete();  // deletes the current record; the cursor moves to the next one
  Status EmptyTable();

  // ---- queued appends (bulk loading: several records per statement)
  // Like Post() for a record being inserted, but the record is only checked and put in a queue: true, and the
  // table is browsing without a current record. False when the record needs Post() (a table with an auto-increment
  // field, a BLOB value, a null value in a unique key, an open BLOB stream): nothing changed, the record is still
  // being inserted. An error is what Post() would have said (a required field without value).
  Result<bool> PostQueued();
  // Writes the queued records in queue order and empties the queue. `outcomes` gets one Status per record:
  // Ok, or kKeyViolation for a record whose unique key clashes (not written, as with Post()). An error return
  // is a failure that ends the writing (I/O, disk full): the queue is dropped and the transaction must be
  // rolled back. Queued records must be flushed before the transaction ends: Commit() and EndBulk() refuse
  // while records wait, and so do this table's cursor moves, Edit, Delete and reading passes; Rollback drops
  // them.
  Status FlushQueue(std::vector<Status>* outcomes);
  size_t QueuedCount() const;
  // Record i of the queue (dictionary order), also after FlushQueue for its outcomes, until the next PostQueued.
  // REQUIRES: i below the queue's length at the last FlushQueue or now.
  const std::vector<Value>& QueuedRecord(size_t i) const;

  // ---- fields of the current record (or of the record being inserted/edited)
  Result<Value> Get(std::string_view field) const;  // BLOB fields: Bytes when small (use streams)
  Result<bool> IsNull(std::string_view field) const;
  // Convenience getters; a null field reads as "", 0, false, 0.0.
  Result<std::string> GetText(std::string_view field) const;  // any type as text (Value::ToString)
  Result<int64_t> GetInt(std::string_view field) const;       // integer, boolean, currency (scaled)
  Result<bool> GetBool(std::string_view field) const;
  Result<double> GetFloat(std::string_view field) const;
  // Setters. REQUIRES: state kInsert or kEdit. Converts the value to the field's type (see Value).
  Status Set(std::string_view field, const Value& value);
  Status SetNull(std::string_view field);
  Status SetText(std::string_view field, std::string_view utf8);
  Status SetInt(std::string_view field, int64_t v);
  Status SetBool(std::string_view field, bool v);
  Status SetFloat(std::string_view field, double v);
  // Field access by position in the dictionary (faster in loops). REQUIRES: 0 <= i < fields.size().
  Result<Value> GetAt(int i) const;
  Status SetAt(int i, const Value& value);
  // The same as SetAt(i, Value::Text(utf8)) without a copy of the text on the way.
  Status SetTextAt(int i, std::string_view utf8);
  // Fastest read access for loops: the stored value of field i of the current record, without a copy.
  // Valid until the cursor moves. A BLOB field holds an internal reference number here (use the BLOB
  // functions for its content). A null Value when there is no current record or i is out of range.
  const Value& ValueAt(int i) const;

  // Reads every record in record order in one pass, the fastest way to read a whole table: visit gets the
  // stored values of each record in dictionary order (a BLOB field holds its content as Bytes with
  // blob_contents, else an internal reference number as with ValueAt), valid during the call only; visit
  // returns false to stop. Index, range and cursor position play no part and stay as they are; the pass
  // sees the table as it was when it began (the file is locked for reading until the pass ends). visit must
  // not use this Table.
  Status ForEachRecord(const std::function<bool(const std::vector<Value>& record)>& visit, bool blob_contents = true);
  // The same with the values read in place (record[i] for field i; texts, bytes and BLOB contents not copied,
  // valid during the call only): the fastest way to read a whole table.
  Status ForEachRecordRef(const std::function<bool(const ValueRef* record)>& visit, bool blob_contents = true);

  // ---- BLOB streams (BLOB fields only)
  Result<int64_t> BlobSize(std::string_view field) const;  // 0 for null
  Result<std::unique_ptr<BlobReader>> OpenBlobReader(std::string_view field);
  // REQUIRES: state kInsert or kEdit. The BLOB becomes non-null (possibly empty) at Post.
  Result<std::unique_ptr<BlobWriter>> OpenBlobWriter(std::string_view field);
  Status ReadBlobToFile(std::string_view field, const std::string& path);  // null gives an empty file
  Status WriteBlobFromFile(std::string_view field, const std::string& path);
  Result<std::string> GetBlob(std::string_view field);  // whole content in memory
  Status SetBlob(std::string_view field, std::string_view bytes);

  // ---- auto-increment counter: the last value handed out (next record gets value + 1)
  Result<int64_t> GetAutoIncValue();
  Status SetAutoIncValue(int64_t value);  // 0 .. 4294967295

  // A mark for work that spans many transactions: set before it, cleared after it, so that a crash or an
  // interruption in between is recognisable later. Each call is a transaction of its own.
  Status SetIncompleteMark(bool on);
  Result<bool> HasIncompleteMark();

 private:
  friend class Database;
  explicit Table(std::unique_ptr<TableImpl> impl);
  std::unique_ptr<TableImpl> impl_;
};

}  // namespace qv::ts
