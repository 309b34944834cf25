// Databases (folders of table files), sessions with aliases, table creation and restructuring.
#include <algorithm>

#include "tablestore/files.h"
#include "tablestore/internal.h"
#include "tablestore/table_impl.h"

namespace qv::ts {

using internal::Err;
using internal::IEquals;
using internal::Q;

namespace {

// Matches on the exact path string that TablePath produced. It is checked before a file is
// replaced, deleted or rewritten, so that no live Table loses its connection's file.
bool IsOpenIn(const DatabaseState& d, const std::string& path) {
  for (const TableImpl* t : d.open)
    if (t->path == path) return true;
  return false;
}

Status InUse(const std::string& table) { return Err(kTableInUse, "Tabelle " + Q(table) + " ist noch geöffnet"); }

}  // namespace

// ------------------------------------------------------------------------------------------------ Database

Result<Database> Database::OpenFolder(const std::string& folder, const std::string& extension) {
  if (!internal::FolderExists(folder))
    return Result<Database>::Error(kNotFound, "Datenbankordner " + Q(folder) + " gibt es nicht");
  Status s = internal::CheckExtension(extension);
  if (!s.ok()) return s;
  Database d;
  d.state_ = std::make_shared<DatabaseState>();
  d.state_->folder = folder;
  // A leading dot is dropped, so ".dat" and "dat" both give "dat", and TablePath always inserts
  // exactly one dot.
  d.state_->extension = extension[0] == '.' ? extension.substr(1) : extension;
  return d;
}

const std::string& Database::folder() const { return state_->folder; }
const std::string& Database::extension() const { return state_->extension; }

// The exact name is tried first. If it is missing, the folder is scanned for a case-insensitive
// match: table "kunden" with extension "dat" finds "KUNDEN.DAT". With no match, the exact path is
// returned, and that is where a new table is created.
std::string Database::TablePath(std::string_view table) const {
  std::string file = std::string(table) + "." + state_->extension;
  std::string path = internal::JoinPath(state_->folder, file);
  if (internal::FileExists(path)) return path;
  auto files = internal::ListFiles(state_->folder);
  if (files.ok())
    for (const auto& f : *files)
      if (IEquals(f, file)) return internal::JoinPath(state_->folder, f);
  return path;
}

bool Database::TableExists(std::string_view table) const {
  // An invalid name reports false rather than an error.
  if (!internal::CheckTableName(std::string(table)).ok()) return false;
  std::string path = TablePath(table);
  // Recovery runs before the existence check, so a table left in the middle of a replace still
  // counts as existing.
  internal::RecoverInterrupted(path);
  return internal::FileExists(path);
}

Result<std::vector<std::string>> Database::TableNames() const {
  auto files = internal::ListFiles(state_->folder);
  if (!files.ok()) return files.status();
  std::string suffix = "." + state_->extension;
  std::vector<std::string> out;
  for (const auto& f : *files) {
    // With extension "dat", the file "Orders.dat" yields "Orders". The file "Orders.dat.qvold"
    // yields "Orders" only when "Orders.dat" is missing. The 6 is the length of ".qvold". A file
    // named just ".dat" fails the size check and is skipped.
    if (f.size() > suffix.size() && IEquals(f.substr(f.size() - suffix.size()), suffix))
      out.push_back(f.substr(0, f.size() - suffix.size()));
    else if (f.size() > suffix.size() + 6 && IEquals(f.substr(f.size() - suffix.size() - 6), suffix + ".qvold") &&
             !internal::FileExists(internal::JoinPath(state_->folder, f.substr(0, f.size() - 6))))
      out.push_back(f.substr(0, f.size() - suffix.size() - 6));  // interrupted replace, recovered on open
  }
  // Names are sorted by their ASCII-uppercased form, so the order ignores case.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return internal::AsciiUpper(a) < internal::AsciiUpper(b);
  });
  return out;
}

// The new file is built under "<path>.qvnew" and only then swapped into place by ReplaceTableFile.
// A failed build therefore leaves an existing table untouched. Replacing is refused while this
// database has the table open.
Status Database::CreateTable(std::string_view table, const Dictionary& dict, const std::string& password,
                             bool replace) {
  std::string name(table);
  Status s = internal::CheckTableName(name);
  if (!s.ok()) return s;
  s = dict.Validate();
  if (!s.ok()) return s;
  std::string path = TablePath(table);
  internal::RecoverInterrupted(path);
  if (internal::FileExists(path)) {
    if (!replace) return Err(kTableExists, "Tabelle " + Q(name) + " gibt es bereits");
    if (IsOpenIn(*state_, path)) return InUse(name);
  }
  std::optional<internal::PasswordVerifier> verifier;
  std::shared_ptr<const internal::FileKeys> keys;
  // With encryption, keys are derived from the password, and the page size is taken from the first
  // file's block size (4096 when the dictionary has no files). Without encryption, a non-empty
  // password only yields a stored verifier and the content stays plain.
  if (internal::WantsEncryption(dict, password)) {
    auto k =
        internal::NewFileKeys(password, static_cast<uint32_t>(dict.files.empty() ? 4096 : dict.files[0].block_size));
    if (!k.ok()) return k.status();
    keys = *k;
  } else if (!password.empty()) {
    auto v = internal::MakeVerifier(password);
    if (!v.ok()) return v.status();
    verifier = *v;
  }
  // Leftovers of an earlier failed attempt, including its rollback journal, are removed first.
  // Errors are ignored because these files usually do not exist.
  std::string fresh = path + ".qvnew";
  (void)internal::RemoveFile(fresh);
  (void)internal::RemoveFile(fresh + "-journal");
  s = internal::CreateTableFile(fresh, dict, verifier, 0, name, keys);
  if (!s.ok()) {
    (void)internal::RemoveFile(fresh);
    (void)internal::RemoveFile(fresh + "-journal");
    return s;
  }
  return internal::ReplaceTableFile(fresh, path, name);
}

// A failed removal is reported as kTableInUse with the underlying message. The journal is removed
// only after the table file is gone, and errors doing so are ignored.
Status Database::DeleteTable(std::string_view table) {
  std::string name(table);
  Status s = internal::CheckTableName(name);
  if (!s.ok()) return s;
  std::string path = TablePath(table);
  internal::RecoverInterrupted(path);
  if (!internal::FileExists(path)) return Err(kTableNotFound, "Tabelle " + Q(name) + " gibt es nicht");
  if (IsOpenIn(*state_, path)) return InUse(name);
  s = internal::RemoveFile(path);
  if (!s.ok()) return Err(kTableInUse, "Tabelle " + Q(name) + " kann nicht gelöscht werden (" + s.message() + ")");
  (void)internal::RemoveFile(path + "-journal");
  return Status::Ok();
}

Result<std::unique_ptr<AnyTable>> Database::OpenAnyTable(std::string_view table, const OpenOptions& options) {
  auto opened = OpenTable(table, options);
  if (!opened.ok()) return opened.status();
  return std::unique_ptr<AnyTable>(std::move(*opened));
}

Result<std::unique_ptr<Table>> Database::OpenTable(std::string_view table, const OpenOptions& options) {
  std::string name(table);
  Status s = internal::CheckTableName(name);
  if (!s.ok()) return s;
  std::string path = TablePath(table);
  internal::RecoverInterrupted(path);
  if (!internal::FileExists(path))
    return Err(kTableNotFound, "Tabelle " + Q(name) + " gibt es im Ordner " + Q(state_->folder) + " nicht");
  // The dictionary comes from the file itself, and the password is checked by OpenTableFile.
  auto f = internal::OpenTableFile(path, options.read_only, options.password, name);
  if (!f.ok()) return f.status();
  auto impl = std::make_unique<TableImpl>();
  impl->dbs = state_;
  impl->name = name;
  impl->path = path;
  impl->read_only = options.read_only;
  impl->connection = std::move(f->db);
  impl->db = impl->connection.get();
  impl->dict = std::move(f->dict);
  impl->Init();
  int ix = impl->dict.default_index;
  // With no index named in the options, the dictionary's default index is used. A named index that
  // does not exist fails the open.
  if (!options.index.empty()) {
    ix = impl->dict.IndexIndex(options.index);
    if (ix < 0) return Err(kIndexNotFound, "Index " + Q(options.index) + " gibt es in Tabelle " + Q(name) + " nicht");
  }
  impl->SetIndexInternal(ix);
  // Registering the table lets StartTransaction, Commit, Rollback and EndBulk reach its
  // connection.
  state_->open.push_back(impl.get());
  // A table opened while a transaction or bulk is running joins it, in the same state as the other
  // files. It gets BEGIN for the file transaction and, inside a bulk with an open block, also the
  // qv_block savepoint.
  if (state_->in_tx || state_->in_bulk) {
    s = internal::Exec(impl->db, "BEGIN", name);
    if (s.ok() && state_->in_bulk && state_->in_tx) s = internal::Exec(impl->db, "SAVEPOINT qv_block", name);
    if (!s.ok()) return s;
  }
  std::unique_ptr<Table> t(new Table(std::move(impl)));
  // A newly opened table starts positioned on its first record.
  s = t->First();
  if (!s.ok()) return s;
  return t;
}

Result<Dictionary> Database::GetDictionary(std::string_view table, const std::string& password) {
  std::string name(table);
  Status s = internal::CheckTableName(name);
  if (!s.ok()) return s;
  std::string path = TablePath(table);
  internal::RecoverInterrupted(path);
  if (!internal::FileExists(path)) return Err(kTableNotFound, "Tabelle " + Q(name) + " gibt es nicht");
  // Opened read-only just to read the dictionary. The connection is closed at once, while the
  // dictionary is moved out.
  auto f = internal::OpenTableFile(path, true, password, name);
  if (!f.ok()) return f.status();
  f->db.reset();
  return std::move(f->dict);
}

Status Database::EmptyTable(std::string_view table, const std::string& password) {
  OpenOptions o;
  o.password = password;
  // Going through OpenTable applies the same checks as a normal open. The table is closed again
  // when `t` goes out of scope.
  auto t = OpenTable(table, o);
  if (!t.ok()) return t.status();
  return (*t)->EmptyTable();
}

Status Database::SetTablePassword(std::string_view table, const std::string& current, const std::string& new_pw) {
  std::string name(table);
  Status s = internal::CheckTableName(name);
  if (!s.ok()) return s;
  std::string path = TablePath(table);
  internal::RecoverInterrupted(path);
  if (!internal::FileExists(path)) return Err(kTableNotFound, "Tabelle " + Q(name) + " gibt es nicht");
  auto f = internal::OpenTableFile(path, false, current, name);
  if (!f.ok()) return f.status();
  // If the file is encrypted now, or the new password calls for encryption, the whole file is
  // rewritten. The own connection is closed first. The open check then covers only Table objects
  // of this database, because `f` is not registered among them.
  if (f->keys || internal::WantsEncryption(f->dict, new_pw)) {
    // The content is encrypted under the password before or after: the file is rewritten.
    f->db.reset();
    if (IsOpenIn(*state_, path)) return InUse(name);
    return internal::RebuildTableFile(path, name, nullptr, current, &new_pw, nullptr);
  }
  // Otherwise only the stored verifier changes: an empty new password passes an empty optional,
  // anything else a new verifier. This happens inside one immediate transaction.
  std::optional<internal::PasswordVerifier> v;
  if (!new_pw.empty()) {
    auto mv = internal::MakeVerifier(new_pw);
    if (!mv.ok()) return mv.status();
    v = *mv;
  }
  sqlite3* db = f->db.get();  // closed with `f`
  s = internal::Exec(db, "BEGIN IMMEDIATE", name);
  if (s.ok()) s = internal::WriteVerifier(db, v, name);
  if (s.ok()) s = internal::Exec(db, "COMMIT", name);
  // SQLite may already have ended the transaction after an error, so ROLLBACK is sent only while
  // one is still open.
  if (!s.ok() && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return s;
}

Status Database::StartTransaction() {
  if (state_->in_tx) return Err(kWrongState, "Es läuft bereits eine Transaktion");
  // No transaction may start while any table is editing a record or holds a record scope.
  for (TableImpl* t : state_->open)
    if (t->state != Table::State::kBrowse || t->record_scope)
      return Err(kWrongState, "Tabelle " + Q(t->name) + ": Datensatz wird bearbeitet");
  const bool block = state_->in_bulk;  // inside a bulk the transaction is a savepoint of the file's one
  size_t done = 0;
  // All or nothing: if one file fails to start, the files started before it are rolled back so
  // that none is left inside a transaction.
  for (; done < state_->open.size(); ++done) {
    Status s = internal::Exec(state_->open[done]->db, block ? "SAVEPOINT qv_block" : "BEGIN", state_->open[done]->name);
    if (!s.ok()) {
      for (size_t i = 0; i < done; ++i)
        sqlite3_exec(state_->open[i]->db, block ? "ROLLBACK TO qv_block; RELEASE qv_block" : "ROLLBACK", nullptr,
                     nullptr, nullptr);
      return s;
    }
  }
  state_->in_tx = true;
  return Status::Ok();
}

Status Database::StartBulk() {
  if (state_->in_tx || state_->in_bulk) return Err(kWrongState, "Es läuft bereits eine Transaktion");
  // The blocks are savepoints: their undo data (the sub-journal) stays in memory instead of a temporary file
  // that every block would write again.
  for (TableImpl* t : state_->open) sqlite3_exec(t->db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  // Because in_bulk is still false here, StartTransaction issues a plain BEGIN on every open file.
  // Flipping the flags afterwards makes each later StartTransaction open a qv_block savepoint
  // inside those file transactions.
  Status s = StartTransaction();
  if (!s.ok()) return s;
  state_->in_tx = false;
  state_->in_bulk = true;
  return Status::Ok();
}

Status Database::EndBulk() {
  if (!state_->in_bulk) return Err(kWrongState, "Es läuft keine Sammeltransaktion");
  // Every table's queue must be empty before anything is committed.
  for (TableImpl* t : state_->open) QV_RETURN_IF_ERROR(t->RequireEmptyQueue());
  if (state_->in_tx) (void)Rollback();  // an open block is not part of what was committed
  state_->in_bulk = false;
  Status first;
  for (TableImpl* t : state_->open) {
    t->cache->ResetAll();
    // A file whose transaction SQLite gave up after an error (disk full, I/O) has lost its blocks.
    Status s = sqlite3_get_autocommit(t->db)
                   ? Err(kWrongState, "Tabelle " + Q(t->name) + ": die Sammeltransaktion wurde abgebrochen")
                   : internal::Exec(t->db, "COMMIT", t->name);
    if (!s.ok()) {
      if (!sqlite3_get_autocommit(t->db)) sqlite3_exec(t->db, "ROLLBACK", nullptr, nullptr, nullptr);
      t->Invalidate();
      if (first.ok()) first = s;
    }
    sqlite3_exec(t->db, "PRAGMA temp_store=DEFAULT", nullptr, nullptr, nullptr);
  }
  return first;
}

bool Database::InBulk() const { return state_->in_bulk; }

Status Database::Commit() {
  if (!state_->in_tx) return Err(kWrongState, "Es läuft keine Transaktion");
  // Every table's queue must be empty before anything is committed.
  for (TableImpl* t : state_->open) QV_RETURN_IF_ERROR(t->RequireEmptyQueue());
  Status first;
  const bool block = state_->in_bulk;
  for (TableImpl* t : state_->open) {
    // Inside a bulk, only the savepoint is released; a failure is recorded and the loop goes on
    // with the other files.
    if (block) {
      // The block joins the file's bulk transaction; the disk sees it at EndBulk.
      Status s = sqlite3_get_autocommit(t->db)
                     ? Err(kWrongState, "Tabelle " + Q(t->name) + ": die Sammeltransaktion wurde abgebrochen")
                     : internal::Exec(t->db, "RELEASE qv_block", t->name);
      if (!s.ok() && first.ok()) first = s;
      continue;
    }
    // Files without an open transaction are skipped.
    if (sqlite3_get_autocommit(t->db)) continue;
    t->cache->ResetAll();
    // After the first failure, the remaining files are rolled back instead of committed. Files
    // that were committed before the failure stay committed, and the first error is returned.
    Status s = first.ok() ? internal::Exec(t->db, "COMMIT", t->name) : Status::Ok();
    if (!first.ok() || !s.ok()) {
      if (!sqlite3_get_autocommit(t->db)) sqlite3_exec(t->db, "ROLLBACK", nullptr, nullptr, nullptr);
      t->Invalidate();
      if (first.ok()) first = s;
    }
  }
  state_->in_tx = false;
  return first;
}

// Discards queued records, resets editing state and the cache, and undoes either the open block
// (inside a bulk) or the whole file transaction on every open table. It always returns Ok once a
// transaction is running.
Status Database::Rollback() {
  if (!state_->in_tx) return Err(kWrongState, "Es läuft keine Transaktion");
  for (TableImpl* t : state_->open) {
    t->queued = 0;  // the queued records belong to the transaction
    if (t->state != Table::State::kBrowse) {
      t->state = Table::State::kBrowse;
      t->record_scope = 0;
    }
    t->cache->ResetAll();
    if (!sqlite3_get_autocommit(t->db))
      sqlite3_exec(t->db, state_->in_bulk ? "ROLLBACK TO qv_block; RELEASE qv_block" : "ROLLBACK", nullptr, nullptr,
                   nullptr);
    t->Invalidate();
  }
  state_->in_tx = false;
  return Status::Ok();
}

bool Database::InTransaction() const { return state_->in_tx; }

// ------------------------------------------------------------------------------------------------ Session

Status Session::AddAlias(const std::string& name, const std::string& folder) {
  if (name.empty()) return Err(kInvalidArgument, "Aliasname fehlt");
  // The key is ASCII-uppercased, so lookups ignore case and re-adding a name in another case
  // replaces the entry. The spelling as given is kept for AliasNames.
  aliases_[internal::AsciiUpper(name)] = {name, folder};
  return Status::Ok();
}

Status Session::DeleteAlias(const std::string& name) {
  if (aliases_.erase(internal::AsciiUpper(name)) == 0) return Err(kNotFound, "Alias " + Q(name) + " gibt es nicht");
  return Status::Ok();
}

bool Session::AliasExists(const std::string& name) const { return aliases_.count(internal::AsciiUpper(name)) != 0; }

std::vector<std::string> Session::AliasNames() const {
  std::vector<std::string> out;
  for (const auto& kv : aliases_) out.push_back(kv.second.first);
  return out;
}

Result<std::string> Session::AliasPath(const std::string& name) const {
  auto it = aliases_.find(internal::AsciiUpper(name));
  if (it == aliases_.end()) return Result<std::string>::Error(kNotFound, "Alias " + Q(name) + " gibt es nicht");
  return it->second.second;
}

Result<Database> Session::OpenDatabase(const std::string& alias, const std::string& extension) const {
  auto p = AliasPath(alias);
  if (!p.ok()) return p.status();
  return Database::OpenFolder(*p, extension);
}

}  // namespace qv::ts
