/*
 * Builds and opens the SQLite files that hold one table each. SchemaSql turns a dictionary into
 * the exact CREATE statements of the file. CreateTableFile uses them, together with the file
 * settings and the qv_meta values, to write a new file. OpenTableFile later checks an existing
 * file against those same statements: it unlocks an encrypted file from its header first, rolls
 * back an interrupted write where it can, and then checks the application id, format, collation,
 * schema and password in that order. Every connection comes from OpenConnection, and the meta
 * helpers read and write the key/value rows of qv_meta.
 */
#include "tablestore/format.h"

#include <set>

#include "tablestore/collation.h"
#include "tablestore/crypt_vfs.h"
#include "tablestore/dict_codec.h"
#include "tablestore/internal.h"
#include "tablestore/sql.h"

namespace qv::ts::internal {

std::string Col(size_t i) { return "f" + std::to_string(i); }

std::vector<std::string> SchemaSql(const Dictionary& d) {
  std::vector<std::string> out;
  out.push_back("CREATE TABLE qv_meta(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID");
  std::string rows = "CREATE TABLE qv_rows(";
  // Columns carry no declared type, so each field becomes just its name, e.g. three fields give
  // "CREATE TABLE qv_rows(f0, f1, f2)".
  for (size_t i = 0; i < d.fields.size(); ++i) rows += (i ? ", " : "") + Col(i);
  out.push_back(rows + ")");
  out.push_back("CREATE TABLE qv_blob(id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  for (size_t x = 0; x < d.indexes.size(); ++x) {
    const IndexDef& ix = d.indexes[x];
    // An index without keys yields no object, but x still counts it, so qv_ixN always names
    // position N of d.indexes.
    if (ix.keys.empty()) continue;
    std::string s =
        std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX qv_ix" + std::to_string(x) + " ON qv_rows(";
    for (size_t k = 0; k < ix.keys.size(); ++k) {
      const KeyField& kf = ix.keys[k];
      int fi = d.FieldIndex(kf.field);
      s += (k ? ", " : "") + Col(static_cast<size_t>(fi));
      // Only string fields get a COLLATE clause; e.g. a unique descending index 0 on string field
      // 0 gives "CREATE UNIQUE INDEX qv_ix0 ON qv_rows(f0 COLLATE <name> DESC)".
      if (IsStringType(d.fields[static_cast<size_t>(fi)].type)) s += " COLLATE " + CollationName(kf);
      if (kf.descending) s += " DESC";
    }
    out.push_back(s + ")");
  }
  return out;
}

namespace {

// sqlite3_open_v2 through the VFS for plain or (with keys) encrypted files.
int OpenRaw(const std::string& path, sqlite3** db, int flags, const std::shared_ptr<const FileKeys>& keys) {
  if (!keys) return sqlite3_open_v2(path.c_str(), db, flags, VfsName());
  // `pending` lives only across the open call below, so the keys are handed over while the
  // encrypting VFS opens the file.
  PendingKeys pending(keys);
  return sqlite3_open_v2(path.c_str(), db, flags, CryptVfsName());
}

}  // namespace

Result<Connection> OpenConnection(const std::string& path, bool read_only, bool create, const std::string& table,
                                  const std::shared_ptr<const FileKeys>& keys) {
  sqlite3* opened = nullptr;
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | (create ? SQLITE_OPEN_CREATE : 0) |
              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = OpenRaw(path, &opened, flags, keys);
  Connection owner(opened);  // SQLite may hand out a connection even when the open failed
  sqlite3* db = owner.get();
  if (rc != SQLITE_OK) return SqlStatus(db, rc, table, "Datei " + Q(path) + " kann nicht geöffnet werden");
  // Extended codes let callers tell sub-cases apart; the 5 s busy timeout waits for other
  // connections' locks instead of failing at once.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Defensive mode, no triggers, no views and an untrusted schema keep a foreign file's schema
  // from running code on this connection.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  InstallCollations(db);
  RegisterRecordPass(db);
  // cell_size_check makes SQLite check each page's cells more strictly, so damage is found sooner;
  // a negative cache_size is in KiB, here 8192 KiB.
  sqlite3_exec(db, "PRAGMA cell_size_check=ON; PRAGMA cache_size=-8192", nullptr, nullptr, nullptr);
  return owner;
}

namespace {

// Stores `key` with one value: text (as a BLOB when `blob` is set), else num. If neither is given,
// the value stays NULL. INSERT OR REPLACE overwrites an existing key.
Status PutMeta(sqlite3* db, const char* key, const std::string* text, const int64_t* num, bool blob,
               const std::string& table) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO qv_meta(key, value) VALUES(?, ?)", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
    if (text && blob)
      sqlite3_bind_blob(s, 2, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    else if (text)
      sqlite3_bind_text(s, 2, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    else if (num)
      sqlite3_bind_int64(s, 2, *num);
    rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return SqlStatus(db, rc, table, "Verwaltungsdaten nicht schreibbar");
  return Status::Ok();
}

// Reads a meta value; *found false when missing.
Status GetMeta(sqlite3* db, const char* key, std::string* text, int64_t* num, bool* found, const std::string& table) {
  sqlite3_stmt* s = nullptr;
  *found = false;
  int rc = sqlite3_prepare_v2(db, "SELECT value FROM qv_meta WHERE key = ?", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      *found = true;
      if (text) {
        // The value is read as a blob, so text and blob values both come back byte for byte; a
        // NULL value gives an empty string.
        const void* p = sqlite3_column_blob(s, 0);
        int n = sqlite3_column_bytes(s, 0);
        text->assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(n));
      }
      if (num) *num = sqlite3_column_int64(s, 0);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return SqlStatus(db, rc, table, "Verwaltungsdaten nicht lesbar");
  return Status::Ok();
}

Result<int64_t> Pragma(sqlite3* db, const char* sql, const std::string& table) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  int64_t v = 0;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      v = sqlite3_column_int64(s, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return SqlStatus(db, rc, table, "Datei nicht lesbar");
  return v;
}

}  // namespace

Status WriteVerifier(sqlite3* db, const std::optional<PasswordVerifier>& v, const std::string& table) {
  // Without a verifier, all four password keys are removed. The writes run in whatever transaction
  // the caller has open.
  if (!v) {
    return Exec(db, "DELETE FROM qv_meta WHERE key IN ('pw_kdf', 'pw_iter', 'pw_salt', 'pw_hash')", table);
  }
  // Widened to int64_t because PutMeta takes the number through an int64_t pointer.
  int64_t iter = v->iterations;
  Status s = PutMeta(db, "pw_kdf", &v->kdf, nullptr, false, table);
  if (s.ok()) s = PutMeta(db, "pw_iter", nullptr, &iter, false, table);
  if (s.ok()) s = PutMeta(db, "pw_salt", &v->salt, nullptr, true, table);
  if (s.ok()) s = PutMeta(db, "pw_hash", &v->hash, nullptr, true, table);
  return s;
}

Result<int64_t> ReadMetaInt(sqlite3* db, const char* key, const std::string& table) {
  int64_t v = 0;
  bool found;
  Status s = GetMeta(db, key, nullptr, &v, &found, table);
  if (!s.ok()) return s;
  // A missing key means the file lacks a value that CreateTableFile always writes, so it counts as
  // corruption.
  if (!found) return Result<int64_t>::Error(kCorrupt, "Tabelle " + Q(table) + ": Verwaltungswert " + key + " fehlt");
  return v;
}

Status WriteMetaInt(sqlite3* db, const char* key, int64_t v, const std::string& table) {
  return PutMeta(db, key, nullptr, &v, false, table);
}

Status CreateTableFile(const std::string& path, const Dictionary& dict, const std::optional<PasswordVerifier>& verifier,
                       int64_t autoinc, const std::string& table, const std::shared_ptr<const FileKeys>& keys) {
  auto c = OpenConnection(path, false, true, table, keys);
  if (!c.ok()) return c.status();
  sqlite3* db = c->get();
  // Page size comes from the keys for an encrypted file, from the first file entry's block_size
  // otherwise, and is 4096 when the dictionary lists no files. It must be set before the first
  // table exists, because SQLite fixes it when the database is created.
  int page = keys ? static_cast<int>(keys->page_size) : dict.files.empty() ? 4096 : dict.files[0].block_size;
  Status s = Exec(db, "PRAGMA page_size=" + std::to_string(page), table);
  if (s.ok() && keys) {
    // Room for nonce and tag at the end of every page; SQLite keeps its data out of it.
    int reserve = kPageReserve;
    // The first call sets the reserve; the second, with -1, only reads the current value back, so
    // a mismatch shows the setting did not take.
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    reserve = -1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    if (reserve != kPageReserve)
      s = Err(kInternal, "Tabelle " + Q(table) + ": Platz für die Verschlüsselung in den Seiten nicht einstellbar");
  }
  // application_id and user_version are what OpenTableFile checks first to recognise the file and
  // its format.
  if (s.ok())
    s = Exec(db,
             "PRAGMA journal_mode=DELETE; PRAGMA application_id=" + std::to_string(kApplicationId) +
                 "; PRAGMA user_version=" + std::to_string(kFormatVersion),
             table);
  // Schema and meta values go into one transaction, so any failure rolls back to an empty file.
  if (s.ok()) s = Exec(db, "BEGIN IMMEDIATE", table);
  if (s.ok()) {
    for (const auto& sql : SchemaSql(dict)) {
      s = Exec(db, sql, table);
      if (!s.ok()) break;
    }
    int64_t fmt = kFormatVersion, coll = kCollationVersion, blobs = 0;
    std::string text = EncodeDictionary(dict), cipher = keys ? kCipherName : "none", creator = "Quarvel table store";
    if (s.ok()) s = PutMeta(db, "format", nullptr, &fmt, false, table);
    if (s.ok()) s = PutMeta(db, "collation", nullptr, &coll, false, table);
    if (s.ok()) s = PutMeta(db, "dictionary", &text, nullptr, false, table);
    if (s.ok()) s = PutMeta(db, "autoinc", nullptr, &autoinc, false, table);
    if (s.ok()) s = PutMeta(db, "blob_next", nullptr, &blobs, false, table);
    if (s.ok()) s = PutMeta(db, "cipher", &cipher, nullptr, false, table);
    if (s.ok()) s = PutMeta(db, "creator", &creator, nullptr, false, table);
    // A password verifier is stored only in a plain file; an encrypted file is guarded by its keys
    // instead.
    if (s.ok() && verifier && !keys) s = WriteVerifier(db, verifier, table);
    if (s.ok())
      s = Exec(db, "COMMIT", table);
    else
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // The connection is closed on every path; the first error wins, and the close status counts only
  // when everything before it succeeded.
  Status closed = Close(std::move(*c), table, "Datei nicht geschlossen");
  return s.ok() ? closed : s;
}

Result<OpenedFile> OpenTableFile(const std::string& path, bool read_only, const std::string& password,
                                 const std::string& table, bool check_password) {
  // An encrypted file: header and password first, before any page is read.
  std::shared_ptr<const FileKeys> keys;
  {
    // The header is read straight from the file; only a file that looks encrypted needs its keys
    // before SQLite touches any page.
    std::string head = ReadFileStart(path, static_cast<size_t>(kCipherHeaderSize));
    if (LooksEncrypted(head)) {
      auto h = ParseCipherHeader(head, table);
      if (!h.ok()) return h.status();
      auto k = UnlockFile(*h, password, table);
      if (!k.ok()) return k.status();
      keys = *k;
    }
  }
  if (read_only) {
    // A hot journal (an interrupted write) can only be rolled back by a writer: do that first where the
    // file is writable, so that a read-only open sees the last committed state.
    // Opens the file (without our settings), reads its schema, closes it again; the result of the reading.
    auto probe = [&](int flags) {
      sqlite3* opened = nullptr;
      int rc = OpenRaw(path, &opened, flags, keys);
      // Destroying `owner` closes the probe connection when the lambda returns.
      const Connection owner(opened);  // also after a failed open
      return rc == SQLITE_OK
                 ? sqlite3_exec(owner.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr)
                 : -1;
    };
    int rc = probe(SQLITE_OPEN_READONLY);
    if (rc != -1) {
      // The mask turns an extended code into its primary one. SQLITE_READONLY from the read-only
      // probe means a hot journal needs a writer, so a read-write probe rolls it back; if that
      // fails, the file cannot be opened consistently. An open that fails (-1) skips this and lets
      // OpenConnection report the error.
      if ((rc & 0xFF) == SQLITE_READONLY) {
        rc = probe(SQLITE_OPEN_READWRITE);
        if (rc != SQLITE_OK)
          return Err(kReadOnly, "Tabelle " + Q(table) +
                                    " wurde bei einem Schreibvorgang unterbrochen und kann auf "
                                    "diesem schreibgeschützten Datenträger nicht wiederhergestellt werden");
      }
    }
  }
  auto c = OpenConnection(path, read_only, false, table, keys);
  if (!c.ok()) return c.status();
  OpenedFile f;
  f.db = std::move(*c);
  f.keys = keys;
  auto fail = [&](Status s) { return Result<OpenedFile>(std::move(s)); };  // `f` closes its connection
  auto not_ours = [&]() { return fail(Err(kNotATable, "Datei " + Q(path) + " ist keine Tabelle dieses Programms")); };
  auto app = Pragma(f.db.get(), "PRAGMA application_id", table);
  if (!app.ok()) {
    if (keys && app.status().code() == kCorrupt) return fail(app.status());  // a damaged page of our file
    // For a plain file, a "not a database" or corrupt result means the file is foreign, not
    // damaged.
    if (app.status().code() == kNotATable || app.status().code() == kCorrupt) return not_ours();
    return fail(app.status());
  }
  if (*app != kApplicationId) return not_ours();
  auto ver = Pragma(f.db.get(), "PRAGMA user_version", table);
  if (!ver.ok()) return fail(ver.status());
  if (*ver > kFormatVersion)
    return fail(Err(kNewerFormat, "Tabelle " + Q(table) + " hat das Dateiformat " + std::to_string(*ver) +
                                      "; dieses Programm kennt nur Format " + std::to_string(kFormatVersion) +
                                      " und kann sie nicht öffnen. Bitte eine neuere Programmversion verwenden."));
  // user_version 0 is SQLite's default, so a file that never had it set is not a table of ours.
  if (*ver < 1) return not_ours();
  // An encrypted file must have exactly the reserve CreateTableFile gave it, or the nonce and tag
  // would overlap page data.
  if (keys) {
    int reserve = -1;
    sqlite3_file_control(f.db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    if (reserve != kPageReserve)
      return fail(Err(kCorrupt, "Tabelle " + Q(table) + ": Seitenaufbau passt nicht zur Verschlüsselung"));
  }

  // Schema: exactly our objects.
  std::string dict_text;
  bool found = false;
  Status s = GetMeta(f.db.get(), "dictionary", &dict_text, nullptr, &found, table);
  // An internal-coded read error is reported as corruption of this file.
  if (!s.ok()) return fail(s.code() == kInternal ? Err(kCorrupt, s.message()) : s);
  if (!found) return fail(Err(kCorrupt, "Tabelle " + Q(table) + ": Datenwörterbuch fehlt"));
  auto coll = ReadMetaInt(f.db.get(), "collation", table);
  if (!coll.ok()) return fail(coll.status());
  if (*coll > kCollationVersion)
    return fail(Err(kNewerFormat, "Tabelle " + Q(table) + " verwendet die Sortierordnung Version " +
                                      std::to_string(*coll) + "; dieses Programm kennt nur Version " +
                                      std::to_string(kCollationVersion) +
                                      ". Bitte eine neuere Programmversion verwenden."));
  // An older collation version is accepted and kept, so callers can tell which sort order the
  // indexes were built with.
  f.collation_version = static_cast<int>(*coll);
  auto dict = DecodeDictionary(dict_text);
  if (!dict.ok()) return fail(Err(kCorrupt, "Tabelle " + Q(table) + ": " + dict.status().message()));
  f.dict = std::move(*dict);

  // SQLite stores each CREATE statement's text as written, so comparing the sets of texts checks
  // that exactly our objects exist, with our columns, collations and order. The qv_ixN names keep
  // two index statements from ever being equal.
  std::set<std::string> expected;
  for (const auto& sql : SchemaSql(f.dict)) expected.insert(sql);
  std::set<std::string> actual;
  {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(f.db.get(), "SELECT type, name, sql FROM sqlite_schema", -1, &st, nullptr);
    bool bad = false;
    // If prepare fails, the loop never runs and rc carries the error to the check below.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(st);
      if (rc != SQLITE_ROW) break;
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      // Only automatic indexes have no SQL; the single one allowed is the primary key index of
      // qv_meta.
      if (!sql) {
        if (!name || std::string(name) != "sqlite_autoindex_qv_meta_1") bad = true;
        continue;
      }
      actual.insert(sql);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return fail(SqlStatus(f.db.get(), rc, table, "Datei nicht lesbar"));
    if (bad || actual != expected)
      return fail(Err(kCorrupt, "Tabelle " + Q(table) + ": Dateiaufbau passt nicht zum Datenwörterbuch"));
  }

  // Password.
  std::string kdf;
  // pw_kdf decides whether the file is password-protected; the other three keys must then all be
  // present.
  s = GetMeta(f.db.get(), "pw_kdf", &kdf, nullptr, &found, table);
  if (!s.ok()) return fail(s);
  if (found) {
    PasswordVerifier v;
    v.kdf = kdf;
    int64_t iter = 0;
    bool f1, f2, f3;
    s = GetMeta(f.db.get(), "pw_iter", nullptr, &iter, &f1, table);
    if (s.ok()) s = GetMeta(f.db.get(), "pw_salt", &v.salt, nullptr, &f2, table);
    if (s.ok()) s = GetMeta(f.db.get(), "pw_hash", &v.hash, nullptr, &f3, table);
    if (!s.ok()) return fail(s);
    // Same iteration bounds as CheckPassword, so a damaged count is reported as corruption rather
    // than as a wrong password.
    if (!f1 || !f2 || !f3 || iter < 1 || iter > 10000000)
      return fail(Err(kCorrupt, "Tabelle " + Q(table) + ": Passwortdaten beschädigt"));
    v.iterations = static_cast<int>(iter);
    // With check_password false, the verifier is still loaded into `f` but not tested against
    // `password`.
    if (check_password) {
      if (password.empty())
        return fail(
            Err(kBadPassword, "Tabelle " + Q(table) + " ist durch ein Passwort geschützt; es wurde keines angegeben"));
      if (!CheckPassword(password, v)) return fail(Err(kBadPassword, "Falsches Passwort für Tabelle " + Q(table)));
    }
    f.verifier = v;
  }
  return f;
}

}  // namespace qv::ts::internal
