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
// Database and Table implement the interface both engines share (tablestore/engine.h, where the shared
// members are described); below are what the local engine adds and where it differs.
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
#include "tablestore/engine.h"
#include "tablestore/errors.h"
#include "tablestore/value.h"

namespace qv::ts {

class Table;
struct DatabaseState;  // internal
struct TableImpl;      // internal

// A folder holding table files "<name>.<extension>". Cheap to copy (shared state); tables opened through
// a Database take part in its transactions.
class Database final : public AnyDatabase {
 public:
  // REQUIRES: folder exists. extension without dot, e.g. "nx1" or "dat" (matched ignoring case).
  static Result<Database> OpenFolder(const std::string& folder, const std::string& extension = "nx1");

  const std::string& folder() const;
  const std::string& extension() const override;
  // Full path of a table's file (existing file with any letter case, else "<folder>/<name>.<ext>").
  std::string TablePath(std::string_view table) const;

  bool TableExists(std::string_view table) const override;
  Result<std::vector<std::string>> TableNames() const override;
  Status CreateTable(std::string_view table, const Dictionary& dict, const std::string& password = "",
                     bool replace = true) override;
  Status DeleteTable(std::string_view table) override;
  Status EmptyTable(std::string_view table, const std::string& password = "") override;
  Result<std::unique_ptr<Table>> OpenTable(std::string_view table, const OpenOptions& options = {});
  Result<std::unique_ptr<AnyTable>> OpenAnyTable(std::string_view table, const OpenOptions& options = {}) override;
  Result<Dictionary> GetDictionary(std::string_view table, const std::string& password = "") override;
  Status SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw) override;
  Status Restructure(std::string_view table, const Dictionary& new_dict,
                     const RestructureOptions& options = {}) override;

  // Each table file commits on its own: a failure during Commit can leave earlier tables committed.
  Status StartTransaction() override;
  Status Commit() override;
  Status Rollback() override;
  bool InTransaction() const override;

  // A long series of transactions (copying a whole table) with one durable point: between StartBulk and
  // EndBulk every table file has one open transaction, and StartTransaction/Commit/Rollback mark blocks
  // inside it (a failing block still rolls back on its own, a committed one stays) that reach the disk
  // together at EndBulk. A crash before EndBulk leaves every table as it was at StartBulk. An open block
  // at EndBulk is rolled back; EndBulk refuses while queued records wait. REQUIRES for StartBulk: no
  // transaction, no bulk, no record being edited.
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

// An open table of a local database. Queued appends (PostQueued): the local engine stores with Post() a
// record of a table with an auto-increment field, with a BLOB value, with a null value in a unique key or
// with an open BLOB stream; it checks required fields at PostQueued already.
class Table final : public AnyTable {
 public:
  ~Table() override;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const override;
  const std::string& path() const override;
  const Dictionary& dictionary() const override;
  bool read_only() const override;
  State state() const override;

  Status SetIndex(std::string_view index_name) override;
  const std::string& index_name() const override;
  Status First() override;
  Status Last() override;
  Status Next() override;
  Status Prior() override;
  bool eof() const override;
  bool bof() const override;
  bool has_record() const override;
  Result<bool> FindKey(const std::vector<Value>& key) override;
  Status SetRange(const KeyRange& range) override;
  Status CancelRange() override;
  Result<int64_t> RecordCount() override;

  Status Insert() override;
  Status Edit() override;
  Status Post() override;
  void Cancel() override;
  Status Delete() override;
  Status EmptyTable() override;

  Result<bool> PostQueued() override;
  Status FlushQueue(std::vector<Status>* outcomes) override;
  size_t QueuedCount() const override;
  const std::vector<Value>& QueuedRecord(size_t i) const override;

  Result<Value> Get(std::string_view field) const override;
  Result<bool> IsNull(std::string_view field) const override;
  Result<std::string> GetText(std::string_view field) const override;
  Result<int64_t> GetInt(std::string_view field) const override;
  Result<bool> GetBool(std::string_view field) const override;
  Result<double> GetFloat(std::string_view field) const override;
  Status Set(std::string_view field, const Value& value) override;
  Status SetNull(std::string_view field) override;
  Status SetText(std::string_view field, std::string_view utf8) override;
  Status SetInt(std::string_view field, int64_t v) override;
  Status SetBool(std::string_view field, bool v) override;
  Status SetFloat(std::string_view field, double v) override;
  Result<Value> GetAt(int i) const override;
  Status SetAt(int i, const Value& value) override;
  // The same as SetAt(i, Value::Text(utf8)) without a copy of the text on the way.
  Status SetTextAt(int i, std::string_view utf8);
  // The fastest read access for loops. A BLOB field holds an internal reference number here (use the BLOB
  // functions for its content).
  const Value& ValueAt(int i) const override;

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

  Result<int64_t> BlobSize(std::string_view field) const override;
  Result<std::unique_ptr<BlobReader>> OpenBlobReader(std::string_view field) override;
  Result<std::unique_ptr<BlobWriter>> OpenBlobWriter(std::string_view field) override;
  Status ReadBlobToFile(std::string_view field, const std::string& path) override;
  Status WriteBlobFromFile(std::string_view field, const std::string& path) override;
  Result<std::string> GetBlob(std::string_view field) override;
  Status SetBlob(std::string_view field, std::string_view bytes) override;

  Result<int64_t> GetAutoIncValue() override;
  Status SetAutoIncValue(int64_t value) override;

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
