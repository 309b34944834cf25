// Restructure: copy a table into a new file with a new dictionary, then replace the old file.
#include "tablestore/collation.h"
#include "tablestore/files.h"
#include "tablestore/internal.h"
#include "tablestore/table_impl.h"

namespace qv::ts {

using internal::Err;
using internal::Q;
using internal::Stmt;

namespace {

// Copies every row of qv_rows, and the BLOB chunks those rows point to, from the old connection
// into the new one, converting each field from its old definition to the new one with the same
// name. Run is the only entry point: it prepares blob_rd_ and blob_wr_, which the private helpers
// use, so none of them works before Run has prepared those statements. Both dictionaries are held
// by reference and must outlive this object.
class Restructurer {
 public:
  // Both connections are borrowed; the caller closes them only after this object has ended, so the
  // Stmt members are finalized first.
  Restructurer(const std::string& table, sqlite3* old_db, const Dictionary& old_dict, sqlite3* new_db,
               const Dictionary& new_dict)
      : table_(table), old_(old_db), od_(old_dict), new_(new_db), nd_(new_dict) {}

  // Counts the rows for progress, picks a BLOB number above every old one, then reads the old rows
  // in rowid order and inserts each one with its rowid unchanged and its fields converted. Ends
  // with the null-key uniqueness check. It returns at the first failing row, leaving the new
  // file's transaction for the caller to roll back.
  Status Run(const ProgressFn& progress) {
    // Used only to turn the number of copied rows into a percentage.
    int64_t total = 0;
    {
      Stmt c;
      int rc = sqlite3_prepare_v2(old_, "SELECT count(*) FROM qv_rows", -1, &c.s, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(c.s);
      if (rc != SQLITE_ROW) return internal::SqlStatus(old_, rc, table_, "Umstrukturierung: Lesen fehlgeschlagen");
      total = sqlite3_column_int64(c.s, 0);
      Stmt m;
      rc = sqlite3_prepare_v2(old_, "SELECT coalesce(max(id), 0) FROM qv_blob", -1, &m.s, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(m.s);
      if (rc != SQLITE_ROW) return internal::SqlStatus(old_, rc, table_, "Umstrukturierung: Lesen fehlgeschlagen");
      // A chunk id keeps the BLOB number in its high bits and the chunk sequence in its low
      // kBlobChunkBits bits. Shifting the highest id right gives the highest BLOB number in use,
      // so new BLOBs made by text-to-BLOB conversion cannot collide with copied ones. Example:
      // highest id (7 << kBlobChunkBits) | 3 gives next_blob_ 8; with no BLOBs, coalesce yields 0
      // and next_blob_ is 1.
      next_blob_ = (sqlite3_column_int64(m.s, 0) >> internal::kBlobChunkBits) + 1;
    }
    std::vector<int> map(nd_.fields.size());
    // map[j] is the old column of new field j, or negative when the old dictionary has no field of
    // that name. Example: old fields (A, B) and new fields (B, C) give map {1, -1}.
    for (size_t j = 0; j < nd_.fields.size(); ++j) map[j] = od_.FieldIndex(nd_.fields[j].name);

    // Result column 0 is the rowid and column k+1 is old field k, hence map[j] + 1 below.
    std::string sel = "SELECT rowid";
    for (size_t i = 0; i < od_.fields.size(); ++i) sel += ", " + internal::Col(i);
    sel += " FROM qv_rows ORDER BY rowid";
    // Parameter 1 is the rowid and parameter j + 2 is new field j, so each record keeps its rowid
    // in the new file.
    std::string ins = "INSERT INTO qv_rows(rowid";
    std::string marks = "?";
    for (size_t j = 0; j < nd_.fields.size(); ++j) {
      ins += ", " + internal::Col(j);
      marks += ", ?";
    }
    ins += ") VALUES(" + marks + ")";
    Stmt rd, wr;
    int rc = sqlite3_prepare_v2(old_, sel.c_str(), -1, &rd.s, nullptr);
    if (rc != SQLITE_OK) return internal::SqlStatus(old_, rc, table_, "Umstrukturierung: Lesen fehlgeschlagen");
    rc = sqlite3_prepare_v2(new_, ins.c_str(), -1, &wr.s, nullptr);
    if (rc != SQLITE_OK) return internal::SqlStatus(new_, rc, table_, "Umstrukturierung: Schreiben fehlgeschlagen");
    // Shared with CopyBlob and WriteNewBlob; its rows must not be changed between a bind and its
    // step.
    rc = sqlite3_prepare_v2(new_, "INSERT INTO qv_blob(id, data) VALUES(?, ?)", -1, &blob_wr_.s, nullptr);
    if (rc != SQLITE_OK) return internal::SqlStatus(new_, rc, table_, "Umstrukturierung: Schreiben fehlgeschlagen");
    // Selects every chunk of one BLOB number, in sequence order, from the old file.
    rc = sqlite3_prepare_v2(old_, "SELECT id, data FROM qv_blob WHERE id BETWEEN ? AND ? ORDER BY id", -1, &blob_rd_.s,
                            nullptr);
    if (rc != SQLITE_OK) return internal::SqlStatus(old_, rc, table_, "Umstrukturierung: Lesen fehlgeschlagen");

    int last_pct = -1;
    // Calls progress only when the integer percentage changes, so even a large table gives at most
    // 101 calls. Example: total 3 and done 1 give 33. An empty table reports 100. The lambda
    // returns false when the callback asks to stop.
    auto report = [&](int64_t done) -> bool {
      int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      if (pct == last_pct) return true;
      last_pct = pct;
      return !progress || progress(pct);
    };
    // The first report comes before any row is copied, so the caller can cancel at once.
    if (!report(0)) return Cancelled();
    int64_t row_no = 0;
    while ((rc = sqlite3_step(rd.s)) == SQLITE_ROW) {
      ++row_no;
      sqlite3_reset(wr.s);
      sqlite3_bind_int64(wr.s, 1, sqlite3_column_int64(rd.s, 0));
      for (size_t j = 0; j < nd_.fields.size(); ++j) {
        const FieldDef& nf = nd_.fields[j];
        Value out;
        if (map[j] < 0) {
          // A field that is new gets its default, converted to the field type. If the default does
          // not convert, the field stays null, and the required check below may then refuse the
          // row.
          if (!nf.default_value.is_null()) {
            auto c = internal::ConvertForField(nf, nf.default_value);
            if (c.ok()) out = *c;
          }
        } else {
          const FieldDef& of = od_.fields[static_cast<size_t>(map[j])];
          Value v = internal::ReadStoredValue(rd.s, map[j] + 1, of.type);
          auto c = Convert(of, nf, v);
          // The record number in the message counts from 1 in rowid order, not by rowid.
          if (!c.ok())
            return c.status().WithMessage("Umstrukturierung der Tabelle " + Q(table_) + ", Datensatz " +
                                          std::to_string(row_no) + ": " + c.status().message());
          out = std::move(*c);
        }
        // Auto-increment fields are exempt from the required check, so a required auto-increment
        // field may be null after a restructure.
        if (out.is_null() && nf.required && nf.type != FieldType::kAutoInc)
          return Err(kRequiredMissing, "Umstrukturierung der Tabelle " + Q(table_) + ", Datensatz " +
                                           std::to_string(row_no) + ": Feld " + Q(nf.name) + " muss einen Wert haben");
        // out is destroyed at the end of this iteration, so SQLite must copy text and bytes before
        // the step.
        internal::BindValue(wr.s, static_cast<int>(j + 2), out, SQLITE_TRANSIENT);
      }
      rc = sqlite3_step(wr.s);
      if (rc != SQLITE_DONE)
        return internal::SqlStatus(new_, rc, table_, "Umstrukturierung, Datensatz " + std::to_string(row_no));
      // Cancelling after a row leaves the rows already inserted in the new file's transaction, and
      // the caller rolls them back.
      if (!report(row_no)) return Cancelled();
    }
    // The read loop ends on any code other than SQLITE_ROW, and only SQLITE_DONE means every row
    // was read.
    if (rc != SQLITE_DONE) return internal::SqlStatus(old_, rc, table_, "Umstrukturierung: Lesen fehlgeschlagen");
    // This runs after all rows are in, because SQLite's unique indexes let rows with null key
    // values through during the inserts.
    return CheckUniqueWithNulls();
  }

  // SQLite lets rows with null key values share a unique key; our unique indexes do not.
  Status CheckUniqueWithNulls() {
    // For each unique index, rows with at least one null key column are grouped by all key
    // columns, using the index collation for strings. GROUP BY puts nulls together, so any group
    // of two or more rows is a clash. Example: key (A, B) with rows (1, NULL) and (1, NULL) forms
    // one group of count 2, which gives kKeyViolation. Rows without nulls were already checked by
    // SQLite during the inserts.
    for (const IndexDef& ix : nd_.indexes) {
      if (!ix.unique) continue;
      std::string group, any_null;
      for (const KeyField& k : ix.keys) {
        size_t fi = static_cast<size_t>(nd_.FieldIndex(k.field));
        std::string col = internal::Col(fi);
        group += (group.empty() ? "" : ", ") + col;
        if (IsStringType(nd_.fields[fi].type)) group += " COLLATE " + internal::CollationName(k);
        any_null += (any_null.empty() ? "" : " OR ") + col + " IS NULL";
      }
      std::string sql =
          "SELECT 1 FROM qv_rows WHERE " + any_null + " GROUP BY " + group + " HAVING count(*) > 1 LIMIT 1";
      Stmt s;
      int rc = sqlite3_prepare_v2(new_, sql.c_str(), -1, &s.s, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(s.s);
      if (rc == SQLITE_ROW)
        return Err(kKeyViolation,
                   "Umstrukturierung der Tabelle " + Q(table_) + ": Schlüsselverletzung im Index " + Q(ix.name));
      // With LIMIT 1 the step returns SQLITE_ROW on a clash and SQLITE_DONE when there is none.
      // Any other code is a query failure.
      if (rc != SQLITE_DONE) return internal::SqlStatus(new_, rc, table_, "Umstrukturierung: Schlüsselprüfung");
    }
    return Status::Ok();
  }

 private:
  Status Cancelled() { return Err(kCancelled, "Umstrukturierung der Tabelle " + Q(table_) + " abgebrochen"); }

  // Joins the chunks of one old BLOB in id order, for a field that stops being a BLOB. It fails as
  // soon as the joined size passes 64u << 20, which is 67,108,864 bytes.
  Result<std::string> ReadOldBlob(int64_t id) {
    std::string out;
    sqlite3_reset(blob_rd_.s);
    sqlite3_bind_int64(blob_rd_.s, 1, id << internal::kBlobChunkBits);
    sqlite3_bind_int64(blob_rd_.s, 2, ((id + 1) << internal::kBlobChunkBits) - 1);
    int rc;
    while ((rc = sqlite3_step(blob_rd_.s)) == SQLITE_ROW) {
      const char* p = static_cast<const char*>(sqlite3_column_blob(blob_rd_.s, 1));
      out.append(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(blob_rd_.s, 1)));
      if (out.size() > (64u << 20)) return Err(kValueDoesNotFit, "BLOB zu groß für ein Textfeld");
    }
    // The reset releases the shared statement, so the next BLOB can rebind it.
    sqlite3_reset(blob_rd_.s);
    if (rc != SQLITE_DONE) return internal::SqlStatus(old_, rc, table_, "BLOB nicht lesbar");
    return out;
  }

  // Copies each chunk row with its id unchanged, so the BLOB number stored in the record stays
  // valid in the new file and Convert can return the value as it is.
  Status CopyBlob(int64_t id) {
    sqlite3_reset(blob_rd_.s);
    sqlite3_bind_int64(blob_rd_.s, 1, id << internal::kBlobChunkBits);
    sqlite3_bind_int64(blob_rd_.s, 2, ((id + 1) << internal::kBlobChunkBits) - 1);
    int rc;
    while ((rc = sqlite3_step(blob_rd_.s)) == SQLITE_ROW) {
      sqlite3_reset(blob_wr_.s);
      sqlite3_bind_int64(blob_wr_.s, 1, sqlite3_column_int64(blob_rd_.s, 0));
      sqlite3_bind_blob(blob_wr_.s, 2, sqlite3_column_blob(blob_rd_.s, 1), sqlite3_column_bytes(blob_rd_.s, 1),
                        SQLITE_TRANSIENT);
      int w = sqlite3_step(blob_wr_.s);
      if (w != SQLITE_DONE) {
        // The reader is reset before returning, so it does not stay in mid-scan on the old
        // connection.
        sqlite3_reset(blob_rd_.s);
        return internal::SqlStatus(new_, w, table_, "BLOB nicht schreibbar");
      }
    }
    sqlite3_reset(blob_rd_.s);
    if (rc != SQLITE_DONE) return internal::SqlStatus(old_, rc, table_, "BLOB nicht lesbar");
    return Status::Ok();
  }

  // Gives the bytes a fresh BLOB number and writes them in chunks of at most kBlobChunkSize,
  // numbered by seq in the low bits. Example: 2.5 chunk sizes of data are written as three chunks
  // with seq 0, 1 and 2, the last one half full. The do-while writes one empty chunk for empty
  // bytes, so the BLOB still has a chunk.
  Result<Value> WriteNewBlob(const std::string& bytes) {
    int64_t id = next_blob_++;
    size_t off = 0;
    int64_t seq = 0;
    do {
      size_t n = std::min(bytes.size() - off, static_cast<size_t>(internal::kBlobChunkSize));
      sqlite3_reset(blob_wr_.s);
      sqlite3_bind_int64(blob_wr_.s, 1, (id << internal::kBlobChunkBits) | seq++);
      sqlite3_bind_blob(blob_wr_.s, 2, bytes.data() + off, static_cast<int>(n), SQLITE_TRANSIENT);
      int rc = sqlite3_step(blob_wr_.s);
      if (rc != SQLITE_DONE) return internal::SqlStatus(new_, rc, table_, "BLOB nicht schreibbar");
      off += n;
    } while (off < bytes.size());
    // The field stores the BLOB number, not the content.
    return Value::Int(id);
  }

  // Chooses one of four cases. A null stays null. BLOB to BLOB copies the chunks. BLOB to another
  // type reads the content and converts it as bytes for kByteArray, else as text. Another type to
  // BLOB stores text and bytes raw and other kinds as their ToString text. All other pairs go
  // through ConvertForField.
  Result<Value> Convert(const FieldDef& of, const FieldDef& nf, const Value& v) {
    if (v.is_null()) return Value();
    bool ob = IsBlobType(of.type), nb = IsBlobType(nf.type);
    if (ob && nb) {
      Status s = CopyBlob(v.as_int());
      if (!s.ok()) return s;
      return v;
    }
    if (ob) {
      auto bytes = ReadOldBlob(v.as_int());
      if (!bytes.ok()) return bytes.status();
      return internal::ConvertForField(nf,
                                       nf.type == FieldType::kByteArray ? Value::Bytes(*bytes) : Value::Text(*bytes));
    }
    if (nb) {
      std::string bytes = v.kind() == ValueKind::kBytes || v.kind() == ValueKind::kText ? v.as_string() : v.ToString();
      return WriteNewBlob(bytes);
    }
    return internal::ConvertForField(nf, v);
  }

  std::string table_;
  sqlite3* old_;
  const Dictionary& od_;
  sqlite3* new_;
  const Dictionary& nd_;
  Stmt blob_wr_, blob_rd_;
  // Next BLOB number for WriteNewBlob, set by Run from the old file's highest chunk id.
  int64_t next_blob_ = 1;
};

}  // namespace

namespace internal {

// Builds path + ".qvnew" with the new dictionary, or the old one when new_dict_in is null, copies
// every row into it, commits, closes, then puts it in place of the old file. Any failure before
// the replace removes the new file and its journal and leaves the old file unchanged.
// new_password, when given, replaces the password of the new file.
Status RebuildTableFile(const std::string& path, const std::string& name, const Dictionary* new_dict_in,
                        const std::string& password, const std::string* new_password, const ProgressFn& progress) {
  auto old = OpenTableFile(path, false, password, name);
  if (!old.ok()) return old.status();
  sqlite3* old_db = old->db.get();  // closed with `old`
  // Without a new dictionary the rows keep their layout, and the rebuild only changes the password
  // or encryption.
  const Dictionary& new_dict = new_dict_in ? *new_dict_in : old->dict;
  // The auto-increment counter goes into the new file, so numbering continues where it stopped.
  auto autoinc = ReadMetaInt(old_db, "autoinc", name);
  if (!autoinc.ok()) return autoinc.status();

  // The password of the new file: the given new one, else the old one (a password given for an
  // unprotected table is ignored). Encrypted or protected by a verifier, by WantsEncryption.
  std::string pw = (old->keys || old->verifier) ? password : std::string();
  if (new_password) pw = *new_password;
  std::optional<PasswordVerifier> verifier;
  std::shared_ptr<const FileKeys> keys;
  if (WantsEncryption(new_dict, pw)) {
    // The page size of the new file's keys comes from the first files entry's block_size, or 4096
    // when there is none.
    uint32_t page = static_cast<uint32_t>(new_dict.files.empty() ? 4096 : new_dict.files[0].block_size);
    auto k = NewFileKeys(pw, page);
    if (!k.ok()) return k.status();
    keys = *k;
  } else if (!pw.empty()) {
    // With the password unchanged, the existing verifier, including its salt, is kept. Otherwise a
    // new verifier is made for pw.
    if (!new_password && old->verifier) {
      verifier = old->verifier;
    } else {
      auto v = MakeVerifier(pw);
      if (!v.ok()) return v.status();
      verifier = *v;
    }
  }

  // Keep a write lock on the old file while copying, so nobody changes it under us.
  Status s = Exec(old_db, "BEGIN IMMEDIATE", name);
  if (!s.ok()) return s;

  // Leftovers from an earlier attempt are removed first, and failures to remove them are ignored.
  std::string fresh = path + ".qvnew";
  (void)RemoveFile(fresh);
  (void)RemoveFile(fresh + "-journal");
  auto cleanup = [&](Status st) {
    (void)RemoveFile(fresh);
    (void)RemoveFile(fresh + "-journal");
    return st;
  };
  // Creates the new file with the new dictionary, the chosen verifier or keys, and the
  // carried-over counter.
  s = CreateTableFile(fresh, new_dict, verifier, *autoinc, name, keys);
  if (!s.ok()) return cleanup(s);
  {
    auto nc = OpenConnection(fresh, false, false, name, keys);
    if (!nc.ok()) return cleanup(nc.status());
    sqlite3* new_db = nc->get();
    // All copied rows go into one transaction, so a failure or cancel leaves the new file without
    // rows.
    s = Exec(new_db, "BEGIN IMMEDIATE", name);
    if (!s.ok()) return cleanup(s);
    {
      // The inner scope finalizes Run's statements before the commit and before the connection is
      // closed.
      Restructurer r(name, old_db, old->dict, new_db, new_dict);  // its statements end before the close
      s = r.Run(progress);
    }
    if (s.ok()) s = Exec(new_db, "COMMIT", name);
    if (!s.ok()) {
      sqlite3_exec(new_db, "ROLLBACK", nullptr, nullptr, nullptr);
      return cleanup(s);
    }
    // Close reports a failure to close, so an unfinished file never replaces the old one.
    s = Close(std::move(*nc), name, "Umstrukturierung");
    if (!s.ok()) return cleanup(s);
  }
  // Nothing was written to the old file; the rollback only ends its lock, and the reset then
  // closes the old connection before the file is replaced.
  sqlite3_exec(old_db, "ROLLBACK", nullptr, nullptr, nullptr);
  old->db.reset();
  s = ReplaceTableFile(fresh, path, name);
  if (!s.ok()) return cleanup(s);
  // The final 100 is reported after the replace; cancelling is no longer possible, so the
  // callback's answer is ignored.
  if (progress) progress(100);
  return Status::Ok();
}

}  // namespace internal

// Checks the table name and the dictionary, calls RecoverInterrupted on the path before testing
// that the file exists, and refuses while any open table of this database uses the same path. The
// rebuild keeps the current password, because new_password is null.
Status Database::Restructure(std::string_view table, const Dictionary& new_dict, const RestructureOptions& options) {
  std::string name(table);
  Status s = internal::CheckTableName(name);
  if (!s.ok()) return s;
  s = new_dict.Validate();
  if (!s.ok()) return s;
  std::string path = TablePath(table);
  internal::RecoverInterrupted(path);
  if (!internal::FileExists(path)) return Err(kTableNotFound, "Tabelle " + Q(name) + " gibt es nicht");
  for (const TableImpl* t : state_->open)
    if (t->path == path) return Err(kTableInUse, "Tabelle " + Q(name) + " ist noch geöffnet");
  return internal::RebuildTableFile(path, name, &new_dict, options.password, nullptr, options.progress);
}

}  // namespace qv::ts
