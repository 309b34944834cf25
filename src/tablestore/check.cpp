/*
 * Checks a table file in successive passes and collects German problem lines. First comes SQLite's
 * integrity_check. A scan of every record then checks each column's storage class and whether its
 * value passes unchanged through conversion to the field type. A walk over the qv_blob keys finds
 * orphaned BLOBs and gaps in chunk numbering, and a last step compares the stored auto-increment
 * counter with the largest value seen. The record scan fills the map of referenced BLOB ids that
 * the chunk walk compares against. A database error skips the remaining passes and is returned in
 * place of kCorrupt.
 */
#include "tablestore/check.h"

#include <map>
#include <set>

#include "tablestore/format.h"
#include "tablestore/internal.h"
#include "tablestore/sql.h"

namespace qv::ts {

using internal::Err;
using internal::Q;
using internal::Stmt;

namespace {

// Decodes a column according to its field type and sets *wrong_class when SQLite's storage class
// differs. The value is still read through SQLite's conversion, so the caller can go on. NULL is
// never counted as a wrong class.
Value Read(sqlite3_stmt* s, int col, FieldType t, bool* wrong_class) {
  int c = sqlite3_column_type(s, col);
  *wrong_class = false;
  if (c == SQLITE_NULL) return Value();
  auto want = [&](int cls) {
    if (c != cls) *wrong_class = true;
  };
  switch (t) {
    case FieldType::kBoolean:
      want(SQLITE_INTEGER);
      return Value::Bool(sqlite3_column_int64(s, col) != 0);
    case FieldType::kSingle:
    case FieldType::kDouble:
    case FieldType::kExtended:
      want(SQLITE_FLOAT);
      return Value::Float(sqlite3_column_double(s, col));
    case FieldType::kCurrency:
      want(SQLITE_INTEGER);
      return Value::Currency(sqlite3_column_int64(s, col));
    case FieldType::kDate:
      want(SQLITE_INTEGER);
      return Value::Date(static_cast<int32_t>(sqlite3_column_int64(s, col)));
    case FieldType::kTime:
      want(SQLITE_INTEGER);
      return Value::Time(static_cast<int32_t>(sqlite3_column_int64(s, col)));
    case FieldType::kDateTime:
      want(SQLITE_INTEGER);
      return Value::DateTime(sqlite3_column_int64(s, col));
    case FieldType::kChar:
    case FieldType::kWideChar:
    case FieldType::kShortString:
    case FieldType::kNullString:
    case FieldType::kWideString: {
      want(SQLITE_TEXT);
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      return Value::Text(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))));
    }
    case FieldType::kByteArray: {
      want(SQLITE_BLOB);
      const char* p = static_cast<const char*>(sqlite3_column_blob(s, col));
      return Value::Bytes(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))));
    }
    default:
      // All remaining field types are expected as integers.
      want(SQLITE_INTEGER);
      return Value::Int(sqlite3_column_int64(s, col));
  }
}

}  // namespace

Status CheckTableFile(const std::string& path, const std::string& password, std::vector<std::string>* problems) {
  const std::string name = path;
  auto opened = internal::OpenTableFile(path, true, password, name);
  if (!opened.ok()) {
    problems->push_back(opened.status().message());
    return opened.status();
  }
  sqlite3* db = opened->db.get();  // closed with `opened`
  const Dictionary& d = opened->dict;
  size_t before = problems->size();
  // Only the first 100 problems of this call are kept; entries already in the vector do not count
  // toward the limit.
  auto add = [&](const std::string& p) {
    if (problems->size() - before < 100) problems->push_back(p);
  };
  Status fatal;
  {
    Stmt s;
    // The argument caps SQLite's report at 50 rows; a single row "ok" means no problems.
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(50)", -1, &s.s, nullptr);
    // If prepare fails, the loop never runs and rc is reported below as a fatal error.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(s.s);
      if (rc != SQLITE_ROW) break;
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s.s, 0));
      std::string line = t ? t : "";
      if (line != "ok") add("SQLite: " + line);
    }
    if (rc != SQLITE_DONE) fatal = internal::SqlStatus(db, rc, name, "Strukturprüfung fehlgeschlagen");
  }
  // Values and BLOB references.
  std::map<int64_t, std::string> referenced;  // blob id -> where
  int64_t max_autoinc = 0;
  if (fatal.ok()) {
    std::string sql = "SELECT rowid";
    for (size_t i = 0; i < d.fields.size(); ++i) sql += ", " + internal::Col(i);
    sql += " FROM qv_rows ORDER BY rowid";
    Stmt s;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s.s, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(s.s);
      if (rc != SQLITE_ROW) break;
      int64_t rowid = sqlite3_column_int64(s.s, 0);
      for (size_t i = 0; i < d.fields.size(); ++i) {
        const FieldDef& f = d.fields[i];
        bool wrong = false;
        Value v = Read(s.s, static_cast<int>(i + 1), f.type, &wrong);
        std::string where = "Datensatz " + std::to_string(rowid) + ", Feld " + Q(f.name);
        if (wrong) {
          add(where + ": falsche Speicherklasse");
          continue;
        }
        if (v.is_null()) continue;
        if (IsBlobType(f.type)) {
          // Each BLOB id may be referenced by only one field of one record. The first location is
          // kept for a later "missing" report.
          if (!referenced.emplace(v.as_int(), where).second) add(where + ": BLOB mehrfach verwendet");
          continue;
        }
        auto c = internal::ConvertForField(f, v);
        // A value fits only if ConvertForField accepts it and returns it unchanged.
        if (!c.ok() || !(*c == v))
          add(where + ": Wert passt nicht zum Feldtyp" + (c.ok() ? "" : " (" + c.status().message() + ")"));
        if (f.type == FieldType::kAutoInc && v.as_int() > max_autoinc) max_autoinc = v.as_int();
      }
    }
    if (rc != SQLITE_DONE) fatal = internal::SqlStatus(db, rc, name, "Datensätze nicht lesbar");
  }
  if (fatal.ok()) {
    // Chunks: per blob id contiguous sequence numbers from 0.
    Stmt s;
    int rc = sqlite3_prepare_v2(db, "SELECT id FROM qv_blob ORDER BY id", -1, &s.s, nullptr);
    int64_t cur = -1, expect_seq = 0;
    std::set<int64_t> present;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(s.s);
      if (rc != SQLITE_ROW) break;
      int64_t key = sqlite3_column_int64(s.s, 0);
      // The key is split back into id and chunk number, e.g. (4 << kBlobChunkBits) | 2 gives id 4,
      // seq 2.
      int64_t id = key >> internal::kBlobChunkBits, seq = key & ((int64_t{1} << internal::kBlobChunkBits) - 1);
      if (id != cur) {
        cur = id;
        expect_seq = 0;
        present.insert(id);
        if (!referenced.count(id)) add("BLOB " + std::to_string(id) + " gehört zu keinem Datensatz");
      }
      // Keys arrive sorted, so a gap shows as a jump. Example: chunks 0, 1, 3 report chunk 2 once,
      // then 4 is expected. A BLOB whose first chunk is 1 reports chunk 0.
      if (seq != expect_seq) add("BLOB " + std::to_string(id) + ": Teilstück " + std::to_string(expect_seq) + " fehlt");
      expect_seq = seq + 1;
    }
    if (rc != SQLITE_DONE) fatal = internal::SqlStatus(db, rc, name, "BLOB-Daten nicht lesbar");
    // Referenced ids that produced no chunk row at all are reported with the record and field that
    // referenced them.
    for (const auto& kv : referenced)
      if (!present.count(kv.first)) add(kv.second + ": BLOB fehlt");
  }
  if (fatal.ok()) {
    auto counter = internal::ReadMetaInt(db, "autoinc", name);
    // A counter that cannot be read is listed as a problem instead of stopping the check.
    if (!counter.ok())
      add(counter.status().message());
    else if (*counter < max_autoinc)
      add("Zählerstand " + std::to_string(*counter) + " kleiner als der größte Wert " + std::to_string(max_autoinc));
  }
  if (!fatal.ok()) {
    // The fatal error is also appended, so the caller's list explains why the check stopped.
    add(fatal.message());
    return fatal;
  }
  if (problems->size() > before)
    return Err(kCorrupt, "Tabelle " + Q(path) + ": " + std::to_string(problems->size() - before) + " Fehler gefunden");
  return Status::Ok();
}

}  // namespace qv::ts
