// The table file: a SQLite database with our schema (FORMAT.md). Creation, opening with all checks.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "tablestore/cipher.h"
#include "tablestore/dictionary.h"
#include "tablestore/password.h"
#include "tablestore/sql.h"

namespace qv::ts::internal {

constexpr int kApplicationId = 0x51565442;  // "QVTB"
constexpr int kFormatVersion = 1;
constexpr int kBlobChunkBits = 20;  // chunk row id = blob id << 20 | sequence number
constexpr int kBlobChunkSize = 1024 * 1024;

// Column name of field i ("f0", "f1", ...).
std::string Col(size_t i);
// SQL of every schema object for a dictionary, in creation order (tables qv_meta, qv_rows, qv_blob, indexes).
std::vector<std::string> SchemaSql(const Dictionary& dict);

struct OpenedFile {
  Connection db;
  Dictionary dict;
  std::optional<PasswordVerifier> verifier;
  int collation_version = 0;
  std::shared_ptr<const FileKeys> keys;  // set when the file is encrypted
};

// A table file is encrypted exactly when its dictionary names an encryption engine and it has a password.
inline bool WantsEncryption(const Dictionary& dict, const std::string& password) {
  return !dict.encryption_engine.empty() && !password.empty();
}

// Registers on db the aggregate function "qv_pass" through which Table::ForEachRecord reads (table.cpp).
void RegisterRecordPass(sqlite3* db);

// Opens a SQLite connection with our settings (busy timeout, collations, extended codes, "qv_pass"). With
// keys the connection goes through the encrypting VFS (crypt_vfs.h).
Result<Connection> OpenConnection(const std::string& path, bool read_only, bool create, const std::string& table,
                                  const std::shared_ptr<const FileKeys>& keys = nullptr);
// Creates a new table file at `path` (must not exist). `verifier` protects a plain file; `keys` (from
// NewFileKeys) make it an encrypted one instead; autoinc starts the counter.
Status CreateTableFile(const std::string& path, const Dictionary& dict, const std::optional<PasswordVerifier>& verifier,
                       int64_t autoinc, const std::string& table,
                       const std::shared_ptr<const FileKeys>& keys = nullptr);
// Opens and checks a table file: our application id, format and collation version, schema exactly as the
// dictionary demands, password. An encrypted file needs its password before anything of it is read
// (kBadPassword without it).
Result<OpenedFile> OpenTableFile(const std::string& path, bool read_only, const std::string& password,
                                 const std::string& table, bool check_password = true);

// Meta values.
Result<int64_t> ReadMetaInt(sqlite3* db, const char* key, const std::string& table);
Status WriteMetaInt(sqlite3* db, const char* key, int64_t v, const std::string& table);
Status WriteVerifier(sqlite3* db, const std::optional<PasswordVerifier>& v, const std::string& table);

// Rebuilds the table file at `path` into a new file with `new_dict` (nullptr: the same dictionary) and
// replaces it when complete (restructure.cpp). `password` opens the old file; the new file gets
// `*new_password` when given, else the old password, and is encrypted when WantsEncryption says so.
Status RebuildTableFile(const std::string& path, const std::string& table, const Dictionary* new_dict,
                        const std::string& password, const std::string* new_password,
                        const std::function<bool(int)>& progress);

}  // namespace qv::ts::internal
