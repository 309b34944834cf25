// Cursor and record editing of an open table (its BLOB streams: blob_stream.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "tablestore/blob_stream.h"
#include "tablestore/collation.h"
#include "tablestore/files.h"
#include "tablestore/internal.h"
#include "tablestore/table_impl.h"

namespace qv::ts {

using internal::Err;
using internal::Q;
using internal::Rel;

// ------------------------------------------------------------------------------------------------ TableImpl

TableImpl::~TableImpl() {
  // The loops run over copies of the lists, so they do not depend on the lists staying unchanged
  // while each stream detaches.
  for (auto* w : std::vector<internal::BlobWriterImpl*>(writers)) w->Detach();
  for (auto* r : std::vector<internal::BlobReaderImpl*>(readers)) r->Detach();
  // A record scope still open when the table closes is rolled back, not committed.
  if (record_scope) EndRecordScope(false);
  if (dbs) {
    // Removing this table from the database's open list is what lets Restructure work on the file
    // again.
    auto& v = dbs->open;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  cache.reset();  // the statements before their connection
}

// Builds everything that depends on the dictionary: the select list, the insert, multi-insert and
// update SQL, field units, defaults and unique-key field lists. It must run before any cursor or
// edit call, because they use these members directly.
Status TableImpl::Init() {
  nf = dict.fields.size();
  cache = std::make_unique<internal::StmtCache>(db);
  select_list = "rowid";
  std::string cols, marks, sets;
  for (size_t i = 0; i < nf; ++i) {
    select_list += ", " + internal::Col(i);
    cols += (i ? ", " : "") + internal::Col(i);
    marks += i ? ", ?" : "?";
    sets += (i ? ", " : "") + internal::Col(i) + " = ?";
    // With several auto-increment fields, the last one is used.
    if (dict.fields[i].type == FieldType::kAutoInc) autoinc_field = static_cast<int>(i);
  }
  insert_sql = "INSERT INTO qv_rows(" + cols + ") VALUES(" + marks + ")";
  for (const FieldDef& f : dict.fields) units.push_back(static_cast<size_t>(EffectiveUnits(f)));
  // Queued inserts skip PostInternal, which is where the counter is assigned, so a table with an
  // auto-increment field cannot queue.
  queueable = autoinc_field < 0;
  for (size_t i = 0; i < nf; ++i)
    if (IsBlobType(dict.fields[i].type)) blob_fields.push_back(i);
  // 16 records per statement: most of what a statement costs beyond its records is saved by then; far below
  // SQLite's limit of 32766 parameters for any field count.
  rows_per_statement = nf == 0 ? 1 : std::max<size_t>(1, std::min<size_t>(16, 32766 / nf));
  // OR FAIL: a clash ends the statement but keeps the records before it, so the statement needs no undo
  // journal of its own (sqlite3_changes tells how many went in).
  multi_insert_sql = "INSERT OR FAIL INTO qv_rows(" + cols + ") VALUES(" + marks + ")";
  // The multi-insert text holds exactly rows_per_statement value groups, so InsertQueued must bind
  // exactly that many records.
  for (size_t r = 1; r < rows_per_statement; ++r) multi_insert_sql += ", (" + marks + ")";
  update_sql = "UPDATE qv_rows SET " + sets + " WHERE rowid = ?";
  rec.assign(nf, Value());
  defaults.assign(nf, Value());
  for (size_t i = 0; i < nf; ++i) {
    const FieldDef& f = dict.fields[i];
    if (!f.default_value.is_null()) {
      auto c = internal::ConvertForField(f, f.default_value);
      // A default that does not convert to its field type stays null.
      if (c.ok()) defaults[i] = *c;
    }
  }
  // The entry for a non-unique index stays empty, which is how PostInternal and PostQueued skip
  // it.
  unique_fields.assign(dict.indexes.size(), {});
  for (size_t x = 0; x < dict.indexes.size(); ++x)
    if (dict.indexes[x].unique)
      for (const auto& k : dict.indexes[x].keys)
        unique_fields[x].push_back(static_cast<size_t>(dict.FieldIndex(k.field)));
  return Status::Ok();
}

int TableImpl::FieldOr(std::string_view field, Status* err) const {
  int i = dict.FieldIndex(field);
  // A negative result is the failure signal, and the caller must check it before using the index.
  if (i < 0) *err = Err(kFieldNotFound, "Feld " + Q(field) + " gibt es in Tabelle " + Q(name) + " nicht");
  return i;
}

// Turns a stored SQLite value into a ValueRef by the field's type, not by the storage class. Text
// and bytes refs point into SQLite's own memory and are valid only until the statement steps or is
// reset. Dates and times are cut to 32 bits.
ValueRef internal::RefOfStored(sqlite3_value* c, FieldType type) {
  ValueRef r;
  if (sqlite3_value_type(c) == SQLITE_NULL) return r;
  switch (type) {
    case FieldType::kBoolean:
      r.kind = ValueKind::kBool;
      r.i = sqlite3_value_int64(c) != 0;
      break;
    case FieldType::kSingle:
    case FieldType::kDouble:
    case FieldType::kExtended:
      r.kind = ValueKind::kFloat;
      r.f = sqlite3_value_double(c);
      break;
    case FieldType::kCurrency:
      r.kind = ValueKind::kCurrency;
      r.i = sqlite3_value_int64(c);
      break;
    case FieldType::kDate:
      r.kind = ValueKind::kDate;
      r.i = static_cast<int32_t>(sqlite3_value_int64(c));
      break;
    case FieldType::kTime:
      r.kind = ValueKind::kTime;
      r.i = static_cast<int32_t>(sqlite3_value_int64(c));
      break;
    case FieldType::kDateTime:
      r.kind = ValueKind::kDateTime;
      r.i = sqlite3_value_int64(c);
      break;
    case FieldType::kChar:
    case FieldType::kWideChar:
    case FieldType::kShortString:
    case FieldType::kNullString:
    case FieldType::kWideString: {
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(c));
      r.kind = ValueKind::kText;
      r.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(c)));
      break;
    }
    case FieldType::kByteArray: {
      const char* p = static_cast<const char*>(sqlite3_value_blob(c));
      r.kind = ValueKind::kBytes;
      r.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(c)));
      break;
    }
    default:  // integers, auto-increment, BLOB ids
      r.kind = ValueKind::kInt;
      r.i = sqlite3_value_int64(c);
      break;
  }
  return r;
}

namespace {

// A Value holding what r refers to (its buffer reused).
void AssignRef(Value* v, const ValueRef& r) {
  switch (r.kind) {
    case ValueKind::kNull:
      v->SetNull();
      break;
    case ValueKind::kFloat:
      v->AssignFloat(r.f);
      break;
    case ValueKind::kText:
    case ValueKind::kBytes:
      v->AssignString(r.kind, r.bytes.data(), r.bytes.size());
      break;
    default:
      v->AssignInt(r.kind, r.i);
      break;
  }
}

}  // namespace

Value internal::ReadStoredValue(sqlite3_stmt* s, int col, FieldType t) {
  Value v;
  // AssignRef copies text and bytes, so the returned Value stays valid after the statement moves
  // on.
  AssignRef(&v, RefOfStored(sqlite3_column_value(s, col), t));
  return v;
}

Value TableImpl::ReadColumn(sqlite3_stmt* s, int col, size_t field) const {
  return internal::ReadStoredValue(s, col, dict.fields[field].type);
}

void TableImpl::ReadColumnInto(sqlite3_stmt* s, int col, size_t field, Value* v) const {
  // One column call per value, then the value's own accessors (cheaper than further column calls). The value
  // is unprotected, which is safe here: the connection has no mutex and belongs to one thread.
  ReadValueInto(sqlite3_column_value(s, col), field, v);
}

void TableImpl::ReadValueInto(sqlite3_value* c, size_t field, Value* v) const {
  AssignRef(v, internal::RefOfStored(c, dict.fields[field].type));
}

void TableImpl::BindValue(sqlite3_stmt* s, int idx, const Value& v) const {
  // SQLITE_STATIC means no copy, so every caller must keep the bound Value unchanged until the
  // statement has stepped.
  internal::BindValue(s, idx, v, SQLITE_STATIC);
}

Status TableImpl::SetIndexInternal(int ix) {
  // Changing the index also drops the range and puts the cursor before the first record.
  index = ix;
  keys.clear();
  has_range = false;
  range_start.clear();
  range_end.clear();
  index_name = ix >= 0 ? dict.indexes[static_cast<size_t>(ix)].name : "";
  if (ix >= 0) {
    for (const KeyField& k : dict.indexes[static_cast<size_t>(ix)].keys) {
      internal::KeyCol kc;
      kc.field = dict.FieldIndex(k.field);
      kc.expr = internal::Col(static_cast<size_t>(kc.field));
      if (IsStringType(dict.fields[static_cast<size_t>(kc.field)].type)) {
        std::string coll = internal::CollationName(k);
        // BINARY is SQLite's default, so it is left out of the expression.
        if (coll != "BINARY") kc.expr += " COLLATE " + coll;
      }
      kc.desc = k.descending;
      keys.push_back(kc);
    }
  }
  order_fwd.clear();
  order_back.clear();
  for (const auto& k : keys) {
    // Example: keys Name with collation X and Age descending give the forward order "<Name>
    // COLLATE X, <Age> DESC, rowid" and the backward order "<Name> COLLATE X DESC, <Age>, rowid
    // DESC". The rowid makes each position unique.
    order_fwd += k.expr + (k.desc ? " DESC, " : ", ");
    order_back += k.expr + (k.desc ? ", " : " DESC, ");
  }
  order_fwd += "rowid";
  order_back += "rowid DESC";
  Invalidate();
  where = Where::kBof;
  eof = bof = true;
  return Status::Ok();
}

void TableImpl::BuildCmp(const std::vector<Value>& vals, const int64_t* rid, Rel rel, std::string* sql,
                         std::vector<Value>* binds) const {
  struct C {
    std::string expr;
    bool desc;
    Value v;
  };
  std::vector<C> cols;
  for (size_t i = 0; i < vals.size(); ++i) cols.push_back({keys[i].expr, keys[i].desc, vals[i]});
  if (rid) cols.push_back({"rowid", false, Value::Int(*rid)});
  const bool after = rel == Rel::kAfter || rel == Rel::kAtOrAfter;
  const bool inclusive = rel == Rel::kAtOrAfter || rel == Rel::kAtOrBefore;
  std::string out;
  std::vector<Value> b;
  // Leading range condition on the first column so that SQLite can seek in the index.
  if (!cols.empty() && !cols[0].v.is_null()) {
    const C& c = cols[0];
    if (after && !c.desc) {
      out += c.expr + " >= ? AND ";
      b.push_back(c.v);
    } else if (!after && c.desc) {
      out += c.expr + " >= ? AND ";
      b.push_back(c.v);
    } else if (after && c.desc) {
      // after in descending order: smaller values or nulls (nulls sort last there)
    }
  }
  std::string ors;
  auto eq = [&](const C& c, std::string* s) {
    if (c.v.is_null()) {
      *s += c.expr.substr(0, c.expr.find(' ')) + " IS NULL";
    } else {
      *s += c.expr + " = ?";
      b.push_back(c.v);
    }
  };
  for (size_t i = 0; i <= cols.size(); ++i) {
    if (i == cols.size() && !inclusive) break;
    std::string term;
    bool impossible = false;
    for (size_t j = 0; j < i; ++j) {
      if (!term.empty()) term += " AND ";
      eq(cols[j], &term);
    }
    if (i < cols.size()) {
      const C& c = cols[i];
      std::string bare = c.expr.substr(0, c.expr.find(' '));
      // Is a row's value "later" than v in index order (after) / "earlier" (before)?
      bool later_is_greater = after != c.desc;
      std::string strict;
      // Null counts as the smallest value. When later rows hold greater values, every non-null is
      // beyond it; otherwise no row can be beyond it, and the term is dropped.
      if (c.v.is_null()) {
        // null is the smallest value: nothing is smaller
        if (later_is_greater)
          strict = bare + " IS NOT NULL";
        else
          impossible = true;
      } else if (later_is_greater) {
        strict = c.expr + " > ?";
        b.push_back(c.v);
      } else {
        // Nulls sort before every value, so they belong to the rows that are smaller.
        strict = "(" + c.expr + " < ? OR " + bare + " IS NULL)";
        b.push_back(c.v);
      }
      if (!impossible) term += (term.empty() ? "" : " AND ") + strict;
    }
    if (impossible) {
      // drop the binds pushed for this term's equalities
      size_t eqs = 0;
      for (size_t j = 0; j < i; ++j)
        if (!cols[j].v.is_null()) ++eqs;
      b.resize(b.size() - eqs);
      continue;
    }
    // The only empty term is the all-equal term over no columns, and "1" then matches every row.
    if (term.empty()) term = "1";
    ors += (ors.empty() ? "(" : " OR (") + term + ")";
  }
  // "0" matches nothing. Example: one null column, looking before, exclusive.
  if (ors.empty()) ors = "0";
  *sql += out + "(" + ors + ")";
  binds->insert(binds->end(), b.begin(), b.end());
}

void TableImpl::RangeWhere(std::string* sql, std::vector<Value>* binds) const {
  *sql += "1";
  if (!has_range) return;
  if (!range_start.empty()) {
    *sql += " AND ";
    // A start with fewer values than keys compares only that prefix. Example: keys (A, B) and an
    // inclusive start (5) admit every row with A >= 5, all B values included.
    BuildCmp(range_start, nullptr, start_excl ? Rel::kAfter : Rel::kAtOrAfter, sql, binds);
  }
  if (!range_end.empty()) {
    *sql += " AND ";
    BuildCmp(range_end, nullptr, end_excl ? Rel::kBefore : Rel::kAtOrBefore, sql, binds);
  }
}

Result<size_t> TableImpl::Fetch(bool forward, bool use_anchor, Rel rel) {
  // Reads relative to stored rows would miss queued records, so fetching is refused until the
  // queue is flushed.
  QV_RETURN_IF_ERROR(RequireEmptyQueue());
  std::string sql = "SELECT " + select_list + " FROM qv_rows WHERE ";
  std::vector<Value> binds;
  RangeWhere(&sql, &binds);
  // With an anchor the rows are relative to the current record's key values and rowid. Without
  // one, they start at the beginning or end of the range.
  if (use_anchor) {
    std::vector<Value> kv;
    const Value* r = Rec();
    for (const auto& k : keys) kv.push_back(r[static_cast<size_t>(k.field)]);
    sql += " AND ";
    BuildCmp(kv, &rowid, rel, &sql, &binds);
  }
  // The LIMIT is part of the SQL text, so each batch size gets its own cached statement.
  sql += " ORDER BY " + std::string(forward ? order_fwd : order_back) + " LIMIT " + std::to_string(batch);
  int rc;
  sqlite3_stmt* s = cache->Get(sql, &rc);
  if (!s) return Fail(rc, "Lesen fehlgeschlagen");
  internal::StmtGuard g(s);
  for (size_t i = 0; i < binds.size(); ++i) BindValue(s, static_cast<int>(i + 1), binds[i]);
  // Rows go into the spare window, whose values keep their buffers from earlier fetches.
  std::vector<Value>& w = spare;
  std::vector<int64_t>& ids = spare_rowid;
  ids.clear();
  size_t used = 0;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int64(s, 0));
    // spare only grows, so its Values keep their buffers for the next fetch.
    if (w.size() < used + nf) w.resize(used + nf);
    for (size_t f = 0; f < nf; ++f) ReadColumnInto(s, static_cast<int>(f + 1), f, &w[used + f]);
    used += nf;
  }
  if (rc != SQLITE_DONE) return Fail(rc, "Lesen fehlgeschlagen");
  size_t n = ids.size();
  bool complete = n < batch;
  // Backward rows arrive in reverse index order and are flipped, so the window is always in
  // forward order.
  if (!forward) {
    std::reverse(ids.begin(), ids.end());
    for (size_t i = 0; i < n / 2; ++i)
      for (size_t f = 0; f < nf; ++f) std::swap(w[i * nf + f], w[(n - 1 - i) * nf + f]);
  }
  // Batches grow 16, 32, 64, 128, 256 while the cursor keeps moving. First, Last, FindKey, Post
  // and Delete set the size back to 16.
  if (batch < 256) batch *= 2;
  // An empty result leaves the previous window and position untouched.
  if (n == 0) return n;
  DetachRec();
  win.swap(w);
  win_rowid.swap(ids);
  win_valid = true;
  // A window read without an anchor starts at the range edge. Fewer rows than the batch means the
  // other edge was reached. Example: batch 32 and 20 rows forward from an anchor give win_at_begin
  // false and win_at_end true.
  if (forward) {
    win_at_begin = !use_anchor;
    win_at_end = complete;
  } else {
    win_at_end = !use_anchor;
    win_at_begin = complete;
  }
  return n;
}

void TableImpl::EnterWindowRow(size_t i) {
  pos = i;
  rowid = win_rowid[i];
  cur_in_win = true;
  where = Where::kOnRecord;
  eof = bof = false;
}

Status TableImpl::RequireBrowse() const {
  if (state != Table::State::kBrowse)
    return Err(kWrongState, "Tabelle " + Q(name) + ": Datensatz wird bearbeitet (erst speichern oder verwerfen)");
  return Status::Ok();
}

Status TableImpl::RequireEdit() const {
  if (state == Table::State::kBrowse)
    return Err(kWrongState, "Tabelle " + Q(name) + ": kein Datensatz in Bearbeitung (Insert oder Edit fehlt)");
  return Status::Ok();
}

Status TableImpl::BeginRecordScope() {
  // record_scope 1 means this code opened a transaction; 2 means a savepoint inside a transaction
  // the caller already had. A second call while a scope is open does nothing.
  if (record_scope) return Status::Ok();
  if (sqlite3_get_autocommit(db)) {
    Status s = internal::Exec(db, "BEGIN IMMEDIATE", name);
    if (!s.ok()) return s;
    record_scope = 1;
  } else {
    Status s = internal::Exec(db, "SAVEPOINT qv_rec", name);
    if (!s.ok()) return s;
    record_scope = 2;
  }
  return Status::Ok();
}

Status TableImpl::EndRecordScope(bool commit) {
  // The scope is cleared first, so the table leaves the scope even when the commit or rollback
  // fails.
  int scope = record_scope;
  record_scope = 0;
  // Every cached statement is reset, so none is still running when the transaction or savepoint
  // ends.
  cache->ResetAll();
  if (scope == 1) {
    if (commit) {
      Status s = internal::Exec(db, "COMMIT", name);
      // A failed COMMIT that leaves the transaction open is rolled back, so the connection does
      // not stay inside it.
      if (!s.ok() && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return s;
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else if (scope == 2) {
    if (commit) return internal::Exec(db, "RELEASE qv_rec", name);
    sqlite3_exec(db, "ROLLBACK TO qv_rec; RELEASE qv_rec", nullptr, nullptr, nullptr);
  }
  return Status::Ok();
}

Status TableImpl::CheckRequired(bool inserting) const {
  for (size_t i = 0; i < nf; ++i) {
    const FieldDef& f = dict.fields[i];
    // An auto-increment field may be null only when inserting, because PostInternal then assigns
    // the number.
    if (f.required && edit[i].is_null() && !(inserting && static_cast<int>(i) == autoinc_field))
      return Err(kRequiredMissing, "Feld " + Q(f.name) + " der Tabelle " + Q(name) + " muss einen Wert haben");
  }
  return Status::Ok();
}

Status TableImpl::InsertFailure(int rc) const {
  Status st = Fail(rc, "Speichern fehlgeschlagen");
  // Only key violations are examined further; every other failure is returned as Fail made it.
  if (st.code() != kKeyViolation) return st;
  // Name the index whose key clashed.
  std::string msg = sqlite3_errmsg(db);
  for (const auto& ix : dict.indexes) {
    if (!ix.unique) continue;
    std::string cols;
    for (const auto& k : ix.keys)
      cols += (cols.empty() ? "" : ", ") + std::string("qv_rows.") +
              internal::Col(static_cast<size_t>(dict.FieldIndex(k.field)));
    // A unique index is named when its column list, written the way SQLite names columns in the
    // error text, ends the message. When none matches, the generic status is returned.
    if (msg.find(cols) != std::string::npos && msg.size() - msg.find(cols) == cols.size())
      return Err(kKeyViolation, "Schlüsselverletzung: Index " + Q(ix.name) + " der Tabelle " + Q(name) +
                                    " enthält den Schlüssel bereits");
  }
  return st;
}

Status TableImpl::RequireEmptyQueue() const {
  // Reads and changes that depend on the stored rows are refused while queued records are not yet
  // written.
  if (queued == 0) return Status::Ok();
  return Err(kWrongState, "Tabelle " + Q(name) + ": " + std::to_string(queued) +
                              " Datensätze warten noch auf das Schreiben (FlushQueue)");
}

Status TableImpl::InsertQueued(size_t first, size_t count, size_t* written) {
  *written = 0;
  int rc = SQLITE_OK;
  sqlite3_stmt* s = nullptr;
  // Only counts of 1 and rows_per_statement occur, because the multi-insert SQL has exactly
  // rows_per_statement value groups. Both statements are kept in members after the first Get.
  if (count == 1) {
    if (!insert_stmt) insert_stmt = cache->Get(insert_sql, &rc);
    s = insert_stmt;
  } else {
    if (!multi_insert_stmt) multi_insert_stmt = cache->Get(multi_insert_sql, &rc);
    s = multi_insert_stmt;
  }
  if (!s) return Fail(rc, "Speichern fehlgeschlagen");
  internal::StmtGuard g(s);
  int idx = 1;
  for (size_t r = first; r < first + count; ++r)
    for (size_t i = 0; i < nf; ++i) BindValue(s, idx++, queue[r][i]);
  rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    *written = count;
    return Status::Ok();
  }
  Status failure = InsertFailure(rc);
  // With OR FAIL, the records before the clash stay in, and sqlite3_changes gives how many there
  // were.
  if (failure.code() == kKeyViolation) *written = static_cast<size_t>(sqlite3_changes(db));
  return failure;
}

Status TableImpl::PostInternal() {
  // Runs in this order: required check, null-key uniqueness check, reading which old BLOBs the
  // edit replaces, opening a transaction if needed, assigning the auto-increment number, insert or
  // update, writing the counter, deleting replaced BLOBs, commit. On success the edited values
  // become the current record.
  const bool inserting = state == Table::State::kInsert;
  Status required = CheckRequired(inserting);
  if (!required.ok()) return required;
  // Unique indexes treat a null key value like any other value.
  for (size_t x = 0; x < unique_fields.size(); ++x) {
    const std::vector<size_t>& uf = unique_fields[x];
    if (uf.empty()) continue;
    bool any_null = false;
    for (size_t fi : uf)
      if (edit[fi].is_null()) any_null = true;
    // Keys without nulls are checked by SQLite's unique index during the write, so only keys with
    // a null need this query.
    if (!any_null) continue;
    const IndexDef& ix = dict.indexes[x];
    std::string sql = "SELECT 1 FROM qv_rows WHERE ";
    std::vector<Value> binds;
    for (size_t k = 0; k < uf.size(); ++k) {
      size_t fi = uf[k];
      std::string col = internal::Col(fi);
      if (k) sql += " AND ";
      if (edit[fi].is_null()) {
        sql += col + " IS NULL";
      } else {
        // ix.keys[k] matches uf[k], because Init filled unique_fields in index key order.
        std::string coll = IsStringType(dict.fields[fi].type) ? internal::CollationName(ix.keys[k]) : "BINARY";
        sql += col + " COLLATE " + coll + " = ?";
        binds.push_back(edit[fi]);
      }
    }
    // When editing, the record itself is left out of the search, so keeping its own key is not a
    // clash.
    if (!inserting) sql += " AND rowid <> " + std::to_string(edit_rowid);
    int rc;
    sqlite3_stmt* s = cache->Get(sql + " LIMIT 1", &rc);
    if (!s) return Fail(rc, "Schlüsselprüfung fehlgeschlagen");
    internal::StmtGuard g(s);
    for (size_t i = 0; i < binds.size(); ++i) BindValue(s, static_cast<int>(i + 1), binds[i]);
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
      return Err(kKeyViolation, "Schlüsselverletzung: Index " + Q(ix.name) + " der Tabelle " + Q(name) +
                                    " enthält den Schlüssel bereits");
    if (rc != SQLITE_DONE) return Fail(rc, "Schlüsselprüfung fehlgeschlagen");
  }

  // Old BLOBs replaced by this edit.
  std::vector<int64_t> old_blobs;
  if (!inserting) {
    int rc;
    sqlite3_stmt* s = cache->Get("SELECT " + select_list + " FROM qv_rows WHERE rowid = ?", &rc);
    if (!s) return Fail(rc, "Lesen fehlgeschlagen");
    internal::StmtGuard g(s);
    sqlite3_bind_int64(s, 1, edit_rowid);
    rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
      return Err(kNoRecord, "Tabelle " + Q(name) + ": der bearbeitete Datensatz wurde inzwischen gelöscht");
    if (rc != SQLITE_ROW) return Fail(rc, "Lesen fehlgeschlagen");
    for (size_t i = 0; i < nf; ++i) {
      if (!IsBlobType(dict.fields[i].type)) continue;
      Value old = ReadColumn(s, static_cast<int>(i + 1), i);
      // A BLOB is dropped when the field now holds another BLOB number or null. Its chunks are
      // deleted only after the record has been written.
      if (!old.is_null() && old != edit[i]) old_blobs.push_back(old.as_int());
    }
  }
  const bool need_autoinc = inserting && autoinc_field >= 0;
  // A write with a counter update or BLOB deletes must commit as one unit. A lone insert or update
  // relies on the atomicity of its single statement.
  const bool multi = need_autoinc || !old_blobs.empty();
  // Without an open transaction this code opens its own; inside the caller's transaction it uses a
  // savepoint.
  const bool own_tx = multi && sqlite3_get_autocommit(db);
  if (multi) {
    Status s = internal::Exec(db, own_tx ? "BEGIN IMMEDIATE" : "SAVEPOINT qv_post", name);
    if (!s.ok()) return s;
  }
  std::vector<Value>& values = edit;
  bool assigned_autoinc = false;
  // A failure takes back an auto-increment number assigned in this call, so a retry draws it
  // again, and then undoes the writes.
  auto fail = [&](Status st) {
    if (assigned_autoinc) values[static_cast<size_t>(autoinc_field)] = Value();
    cache->ResetAll();
    if (own_tx)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    else if (multi)
      sqlite3_exec(db, "ROLLBACK TO qv_post; RELEASE qv_post", nullptr, nullptr, nullptr);
    return st;
  };
  int64_t counter = 0;
  if (need_autoinc) {
    auto c = internal::ReadMetaInt(db, "autoinc", name);
    if (!c.ok()) return fail(c.status());
    counter = *c;
    Value& v = values[static_cast<size_t>(autoinc_field)];
    if (v.is_null()) {
      // 4294967295 is 2^32 - 1, the largest value of the counter. Example: counter 10 and a null
      // field store 11. An explicit 50 stores 50 and raises the counter to 50, so the next number
      // drawn is 51.
      if (counter >= 4294967295LL)
        return fail(Err(kValueDoesNotFit, "Tabelle " + Q(name) + ": Zählerstand für nxtAutoInc erschöpft"));
      v = Value::Int(++counter);
      assigned_autoinc = true;
    } else if (v.as_int() > counter) {
      counter = v.as_int();
    }
  }
  int rc = SQLITE_OK;
  // A reference, so the statement that Get returns is kept in insert_stmt or update_stmt for the
  // next Post.
  sqlite3_stmt*& cached = inserting ? insert_stmt : update_stmt;
  if (!cached) cached = cache->Get(inserting ? insert_sql : update_sql, &rc);
  sqlite3_stmt* s = cached;
  if (!s) return fail(Fail(rc, "Speichern fehlgeschlagen"));
  {
    internal::StmtGuard g(s);
    for (size_t i = 0; i < nf; ++i) BindValue(s, static_cast<int>(i + 1), values[i]);
    // The update's last parameter, after the nf field values, is the rowid.
    if (!inserting) sqlite3_bind_int64(s, static_cast<int>(nf + 1), edit_rowid);
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) return fail(InsertFailure(rc));
  int64_t new_rowid = inserting ? sqlite3_last_insert_rowid(db) : edit_rowid;
  if (need_autoinc) {
    Status st = internal::WriteMetaInt(db, "autoinc", counter, name);
    if (!st.ok()) return fail(st);
  }
  for (int64_t id : old_blobs) {
    Status st = DeleteBlob(id);
    if (!st.ok()) return fail(st);
  }
  if (multi) {
    Status st = internal::Exec(db, own_tx ? "COMMIT" : "RELEASE qv_post", name);
    if (!st.ok()) {
      if (own_tx && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return st;
    }
  }
  cur_in_win = false;
  // The posted values become the current record without being read back. The record is not in the
  // window, so cur_in_win is false.
  rec.swap(edit);
  rowid = new_rowid;
  return Status::Ok();
}

// ------------------------------------------------------------------------------------------------ Table

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;

const std::string& Table::name() const { return impl_->name; }
const std::string& Table::path() const { return impl_->path; }
const Dictionary& Table::dictionary() const { return impl_->dict; }
bool Table::read_only() const { return impl_->read_only; }
Table::State Table::state() const { return impl_->state; }
const std::string& Table::index_name() const { return impl_->index_name; }
// While a record is being inserted or edited, eof and bof both report false.
bool Table::eof() const { return impl_->state == State::kBrowse && impl_->eof; }
bool Table::bof() const { return impl_->state == State::kBrowse && impl_->bof; }
bool Table::has_record() const { return impl_->where == TableImpl::Where::kOnRecord; }

Status Table::SetIndex(std::string_view index_name) {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  int ix = -1;
  if (!index_name.empty()) {
    ix = t.dict.IndexIndex(index_name);
    if (ix < 0) return Err(kIndexNotFound, "Index " + Q(index_name) + " gibt es in Tabelle " + Q(t.name) + " nicht");
  }
  // SetIndexInternal always returns Ok, so its status is not checked.
  t.SetIndexInternal(ix);
  return First();
}

Status Table::First() {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  t.batch = 16;
  auto n = t.Fetch(true, false, Rel::kAfter);
  if (!n.ok()) return n.status();
  // An empty table or range leaves eof and bof both true; Prior uses exactly that pair to detect
  // emptiness.
  if (*n == 0) {
    t.Invalidate();
    t.where = TableImpl::Where::kEof;
    t.eof = t.bof = true;
    return Status::Ok();
  }
  t.EnterWindowRow(0);
  return Status::Ok();
}

Status Table::Last() {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  t.batch = 16;
  auto n = t.Fetch(false, false, Rel::kBefore);
  if (!n.ok()) return n.status();
  if (*n == 0) {
    t.Invalidate();
    t.where = TableImpl::Where::kEof;
    t.eof = t.bof = true;
    return Status::Ok();
  }
  t.EnterWindowRow(*n - 1);
  return Status::Ok();
}

Status Table::Next() {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  // From before the first record, Next behaves like First.
  if (t.where == TableImpl::Where::kBof) return First();
  if (t.where == TableImpl::Where::kEof) {
    t.eof = true;
    return Status::Ok();
  }
  // Inside the window no query runs. Only when the window is used up and does not reach the range
  // end is the next batch read after the current record.
  if (t.win_valid && t.pos + 1 < t.win_rowid.size()) {
    t.EnterWindowRow(t.pos + 1);
    return Status::Ok();
  }
  if (!(t.win_valid && t.win_at_end)) {
    auto n = t.Fetch(true, true, Rel::kAfter);
    if (!n.ok()) return n.status();
    if (*n > 0) {
      t.EnterWindowRow(0);
      return Status::Ok();
    }
  }
  t.where = TableImpl::Where::kEof;
  t.eof = true;
  t.bof = false;
  return Status::Ok();
}

Status Table::Prior() {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.where == TableImpl::Where::kEof) {
    // From past the end, Prior goes to the last record unless the table or range is empty.
    if (t.eof && t.bof) return Status::Ok();  // empty
    return Last();
  }
  if (t.where == TableImpl::Where::kBof) {
    t.bof = true;
    return Status::Ok();
  }
  if (t.win_valid && t.pos > 0) {
    t.EnterWindowRow(t.pos - 1);
    return Status::Ok();
  }
  // A window that starts at the range edge means there is nothing before it, so no query runs.
  if (!(t.win_valid && t.win_at_begin)) {
    auto n = t.Fetch(false, true, Rel::kBefore);
    if (!n.ok()) return n.status();
    if (*n > 0) {
      t.EnterWindowRow(*n - 1);
      return Status::Ok();
    }
  }
  t.where = TableImpl::Where::kBof;
  t.bof = true;
  t.eof = false;
  return Status::Ok();
}

Result<bool> Table::FindKey(const std::vector<Value>& key) {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.keys.empty())
    return Err(kInvalidArgument, "Tabelle " + Q(t.name) + ": FindKey braucht einen Index mit Schlüsselfeldern");
  // A key may have fewer values than the index has fields and then matches by prefix.
  if (key.empty() || key.size() > t.keys.size())
    return Err(kInvalidArgument, "Tabelle " + Q(t.name) + ": FindKey mit " + std::to_string(key.size()) +
                                     " Werten für " + std::to_string(t.keys.size()) + " Schlüsselfelder");
  std::vector<Value> conv;
  for (size_t i = 0; i < key.size(); ++i) {
    auto c = internal::ConvertForField(t.dict.fields[static_cast<size_t>(t.keys[i].field)], key[i]);
    if (!c.ok()) {
      // A value that cannot be stored in the key field cannot be found either (a text longer than the
      // field, for example); a value that is not convertible at all is a caller error.
      if (c.status().code() == kValueDoesNotFit) return false;
      return c.status();
    }
    conv.push_back(std::move(*c));
  }
  std::string sql = "SELECT " + t.select_list + " FROM qv_rows WHERE ";
  std::vector<Value> binds;
  // The search is limited to the current range, and the first row at or after the key is fetched.
  t.RangeWhere(&sql, &binds);
  sql += " AND ";
  t.BuildCmp(conv, nullptr, Rel::kAtOrAfter, &sql, &binds);
  sql += " ORDER BY " + t.order_fwd + " LIMIT 1";
  int rc;
  sqlite3_stmt* st = t.cache->Get(sql, &rc);
  if (!st) return t.Fail(rc, "Suche fehlgeschlagen");
  std::vector<Value> row(t.nf);
  int64_t rid;
  {
    internal::StmtGuard g(st);
    for (size_t i = 0; i < binds.size(); ++i) t.BindValue(st, static_cast<int>(i + 1), binds[i]);
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) return t.Fail(rc, "Suche fehlgeschlagen");
    rid = sqlite3_column_int64(st, 0);
    for (size_t f = 0; f < t.nf; ++f) row[f] = t.ReadColumn(st, static_cast<int>(f + 1), f);
  }
  // The first row at or after the key: a match when its prefix equals the key under the collation.
  for (size_t i = 0; i < conv.size(); ++i) {
    const Value& a = row[static_cast<size_t>(t.keys[i].field)];
    const Value& b = conv[i];
    // The fetched row is at or after the key, so it matches only when each key value compares
    // equal. Null matches only null.
    if (a.is_null() != b.is_null()) return false;
    if (a.is_null()) continue;
    if (a.kind() == ValueKind::kText) {
      // The collation name is read from the key expression; the nine characters skipped are "
      // COLLATE ". Without that clause the comparison is BINARY.
      std::string coll = t.keys[i].expr.find(" COLLATE ") == std::string::npos
                             ? "BINARY"
                             : t.keys[i].expr.substr(t.keys[i].expr.find(" COLLATE ") + 9);
      if (internal::CompareByName(coll, a.as_string(), b.as_string()) != 0) return false;
    } else if (!(a == b)) {
      return false;
    }
  }
  // A row that is not found leaves the cursor unchanged. A found row becomes current outside the
  // window, and the window is dropped, so the next Next or Prior reads relative to this record.
  t.DetachRec();
  t.rec = std::move(row);
  t.cur_in_win = false;
  t.rowid = rid;
  t.where = TableImpl::Where::kOnRecord;
  t.eof = t.bof = false;
  t.Invalidate();
  t.batch = 16;
  return true;
}

Status Table::SetRange(const KeyRange& range) {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.keys.empty())
    return Err(kInvalidArgument, "Tabelle " + Q(t.name) + ": Bereich braucht einen Index mit Schlüsselfeldern");
  // Start and end may each hold a prefix of the key fields, and an empty side is unbounded.
  if (range.start.size() > t.keys.size() || range.end.size() > t.keys.size())
    return Err(kInvalidArgument, "Tabelle " + Q(t.name) + ": Bereich mit mehr Werten als Schlüsselfeldern");
  std::vector<Value> st, en;
  for (size_t i = 0; i < range.start.size(); ++i) {
    auto c = internal::ConvertForField(t.dict.fields[static_cast<size_t>(t.keys[i].field)], range.start[i]);
    if (!c.ok()) return Err(c.status().code(), "Bereichsanfang: " + c.status().message());
    st.push_back(std::move(*c));
  }
  for (size_t i = 0; i < range.end.size(); ++i) {
    auto c = internal::ConvertForField(t.dict.fields[static_cast<size_t>(t.keys[i].field)], range.end[i]);
    if (!c.ok()) return Err(c.status().code(), "Bereichsende: " + c.status().message());
    en.push_back(std::move(*c));
  }
  // The range is stored only after both sides have converted, so a failed SetRange leaves the old
  // range in force.
  t.has_range = true;
  t.range_start = std::move(st);
  t.range_end = std::move(en);
  t.start_excl = range.start_exclusive;
  t.end_excl = range.end_exclusive;
  t.Invalidate();
  return First();
}

Status Table::CancelRange() {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  t.has_range = false;
  t.range_start.clear();
  t.range_end.clear();
  t.Invalidate();
  return First();
}

Result<int64_t> Table::RecordCount() {
  QV_RETURN_IF_ERROR(impl_->RequireEmptyQueue());
  TableImpl& t = *impl_;
  // Only records inside the current range are counted.
  std::string sql = "SELECT count(*) FROM qv_rows WHERE ";
  std::vector<Value> binds;
  t.RangeWhere(&sql, &binds);
  int rc;
  sqlite3_stmt* s = t.cache->Get(sql, &rc);
  if (!s) return t.Fail(rc, "Zählen fehlgeschlagen");
  internal::StmtGuard g(s);
  for (size_t i = 0; i < binds.size(); ++i) t.BindValue(s, static_cast<int>(i + 1), binds[i]);
  rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return t.Fail(rc, "Zählen fehlgeschlagen");
  return static_cast<int64_t>(sqlite3_column_int64(s, 0));
}

Status Table::Insert() {
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.read_only) return Err(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  // Field by field: a null default costs no copy, and the values keep their buffers.
  t.edit.resize(t.nf);
  for (size_t f = 0; f < t.nf; ++f) {
    if (t.defaults[f].is_null())
      t.edit[f].SetNull();
    else
      t.edit[f] = t.defaults[f];
  }
  t.edit_rowid = 0;
  t.pending_blob.assign(t.nf, 0);
  t.state = State::kInsert;
  return Status::Ok();
}

Status Table::Edit() {
  QV_RETURN_IF_ERROR(impl_->RequireEmptyQueue());
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.read_only) return Err(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  if (t.where != TableImpl::Where::kOnRecord)
    return Err(kNoRecord, "Tabelle " + Q(t.name) + ": kein aktueller Datensatz");
  int rc;
  // The record is read again from the file, not taken from the cursor, so the edit starts from the
  // stored values, and a record deleted meanwhile is reported.
  sqlite3_stmt* st = t.cache->Get("SELECT " + t.select_list + " FROM qv_rows WHERE rowid = ?", &rc);
  if (!st) return t.Fail(rc, "Lesen fehlgeschlagen");
  internal::StmtGuard g(st);
  sqlite3_bind_int64(st, 1, t.rowid);
  rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return Err(kNoRecord, "Tabelle " + Q(t.name) + ": der Datensatz wurde inzwischen gelöscht");
  if (rc != SQLITE_ROW) return t.Fail(rc, "Lesen fehlgeschlagen");
  t.edit.assign(t.nf, Value());
  for (size_t f = 0; f < t.nf; ++f) t.edit[f] = t.ReadColumn(st, static_cast<int>(f + 1), f);
  t.edit_rowid = t.rowid;
  t.pending_blob.assign(t.nf, 0);
  t.state = State::kEdit;
  return Status::Ok();
}

Status Table::Post() {
  TableImpl& t = *impl_;
  Status s = t.RequireEdit();
  if (!s.ok()) return s;
  // Posting while a BLOB writer is open is refused, because its BLOB number would not yet be final
  // in the edit values.
  if (!t.writers.empty())
    return Err(kWrongState, "Tabelle " + Q(t.name) + ": ein BLOB-Datenstrom ist noch offen (erst schließen)");
  s = t.PostInternal();
  if (!s.ok()) return s;
  t.state = State::kBrowse;
  t.where = TableImpl::Where::kOnRecord;
  t.eof = t.bof = false;
  t.Invalidate();
  t.batch = 16;
  // After the record is written, an open record scope is committed. If that commit fails, the
  // record and its BLOBs are gone and the cursor goes before the first record.
  if (t.record_scope) {
    s = t.EndRecordScope(true);
    if (!s.ok()) {
      // The record and its BLOBs were rolled back with the transaction.
      t.where = TableImpl::Where::kBof;
      t.eof = t.bof = true;
      return s;
    }
  }
  return Status::Ok();
}

Result<bool> Table::PostQueued() {
  TableImpl& t = *impl_;
  if (t.state != State::kInsert)
    return Err(kWrongState, "Tabelle " + Q(t.name) + ": kein neuer Datensatz (Insert fehlt)");
  // Returning false means the record must go through Post instead. This happens with an
  // auto-increment field, an open BLOB writer, an open record scope, a BLOB value, or a null in
  // any unique-key field. The edit stays as it was.
  if (!t.queueable || !t.writers.empty() || t.record_scope) return false;
  Status s = t.CheckRequired(true);
  if (!s.ok()) return s;
  // A BLOB is written with its record by Post; a null value in a unique key is checked against the stored
  // records by Post.
  for (size_t fi : t.blob_fields)
    if (!t.edit[fi].is_null()) return false;
  for (const std::vector<size_t>& uf : t.unique_fields)
    for (size_t fi : uf)
      if (t.edit[fi].is_null()) return false;
  // Queue slots are kept after a flush and reused, and queued counts the slots in use.
  if (t.queue.size() <= t.queued) t.queue.emplace_back();
  t.queue[t.queued].swap(t.edit);  // the edit values move to the queue; Insert sizes and resets them again
  ++t.queued;
  t.state = State::kBrowse;
  t.where = TableImpl::Where::kBof;
  t.eof = t.bof = true;
  return true;
}

Status Table::FlushQueue(std::vector<Status>* outcomes) {
  TableImpl& t = *impl_;
  outcomes->clear();
  if (t.queued == 0) return Status::Ok();
  t.Invalidate();
  size_t done = 0;
  Status failed;
  while (done < t.queued) {
    // Full groups of rows_per_statement go together, and the rest go one by one. Example: with 16
    // per statement and 20 queued, the first 16 go in one statement and the last 4 in four
    // statements.
    const size_t count = t.queued - done >= t.rows_per_statement ? t.rows_per_statement : 1;
    size_t written = 0;
    Status s = t.InsertQueued(done, count, &written);
    outcomes->insert(outcomes->end(), written, Status::Ok());
    done += written;
    if (s.ok()) continue;
    if (s.code() != kKeyViolation) {
      failed = s;
      break;
    }
    // The record after the written ones clashed. Alone it fails again, with the index named.
    if (count > 1) s = t.InsertQueued(done, 1, &written);
    if (!s.ok() && s.code() != kKeyViolation) {
      failed = s;
      break;
    }
    outcomes->push_back(s);
    ++done;
  }
  // The queue counts as consumed whatever happened. On a failure other than a key violation,
  // outcomes are cleared and only the failure is returned.
  t.queued = 0;
  if (!failed.ok()) outcomes->clear();
  return failed;
}

size_t Table::QueuedCount() const { return impl_->queued; }

const std::vector<Value>& Table::QueuedRecord(size_t i) const { return impl_->queue[i]; }

void Table::Cancel() {
  TableImpl& t = *impl_;
  for (auto* w : std::vector<internal::BlobWriterImpl*>(t.writers)) w->Detach();
  // Rolling back the record scope also discards BLOBs written for this record inside it. The
  // cursor position is not changed.
  if (t.record_scope) t.EndRecordScope(false);
  t.state = State::kBrowse;
  t.edit.clear();
}

Status Table::Delete() {
  QV_RETURN_IF_ERROR(impl_->RequireEmptyQueue());
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.read_only) return Err(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  if (t.where != TableImpl::Where::kOnRecord)
    return Err(kNoRecord, "Tabelle " + Q(t.name) + ": kein aktueller Datensatz");
  // The BLOB numbers are read before the delete, so their chunks are removed in the same
  // transaction as the record.
  std::vector<int64_t> blobs;
  {
    int rc;
    sqlite3_stmt* st = t.cache->Get("SELECT " + t.select_list + " FROM qv_rows WHERE rowid = ?", &rc);
    if (!st) return t.Fail(rc, "Lesen fehlgeschlagen");
    internal::StmtGuard g(st);
    sqlite3_bind_int64(st, 1, t.rowid);
    rc = sqlite3_step(st);
    // A record that is already gone has no BLOBs here, and the DELETE then affects no rows.
    if (rc == SQLITE_ROW) {
      for (size_t f = 0; f < t.nf; ++f)
        if (IsBlobType(t.dict.fields[f].type) && sqlite3_column_type(st, static_cast<int>(f + 1)) != SQLITE_NULL)
          blobs.push_back(sqlite3_column_int64(st, static_cast<int>(f + 1)));
    } else if (rc != SQLITE_DONE) {
      return t.Fail(rc, "Lesen fehlgeschlagen");
    }
  }
  const bool own_tx = sqlite3_get_autocommit(t.db) != 0;
  s = internal::Exec(t.db, own_tx ? "BEGIN IMMEDIATE" : "SAVEPOINT qv_del", t.name);
  if (!s.ok()) return s;
  int rc;
  sqlite3_stmt* st = t.cache->Get("DELETE FROM qv_rows WHERE rowid = ?", &rc);
  if (st) {
    internal::StmtGuard g(st);
    sqlite3_bind_int64(st, 1, t.rowid);
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  s = rc == SQLITE_OK ? Status::Ok() : t.Fail(rc, "Löschen fehlgeschlagen");
  for (int64_t id : blobs)
    if (s.ok()) s = t.DeleteBlob(id);
  if (s.ok()) s = internal::Exec(t.db, own_tx ? "COMMIT" : "RELEASE qv_del", t.name);
  if (!s.ok()) {
    t.cache->ResetAll();
    if (own_tx) {
      if (!sqlite3_get_autocommit(t.db)) sqlite3_exec(t.db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(t.db, "ROLLBACK TO qv_del; RELEASE qv_del", nullptr, nullptr, nullptr);
    }
    return s;
  }
  // Move to the next record, or the prior one when the deleted record was the last.
  t.Invalidate();
  t.batch = 16;
  // The current values still hold the deleted record's key and rowid, so they serve as the anchor
  // for the following record.
  auto n = t.Fetch(true, true, Rel::kAfter);
  if (!n.ok()) return n.status();
  if (*n > 0) {
    t.EnterWindowRow(0);
    return Status::Ok();
  }
  n = t.Fetch(false, true, Rel::kBefore);
  if (!n.ok()) return n.status();
  if (*n > 0) {
    t.EnterWindowRow(*n - 1);
    t.eof = false;
    return Status::Ok();
  }
  t.where = TableImpl::Where::kEof;
  t.eof = t.bof = true;
  return Status::Ok();
}

Status Table::EmptyTable() {
  QV_RETURN_IF_ERROR(impl_->RequireEmptyQueue());
  TableImpl& t = *impl_;
  Status s = t.RequireBrowse();
  if (!s.ok()) return s;
  if (t.read_only) return Err(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  const bool own_tx = sqlite3_get_autocommit(t.db) != 0;
  s = internal::Exec(t.db, own_tx ? "BEGIN IMMEDIATE" : "SAVEPOINT qv_empty", t.name);
  if (!s.ok()) return s;
  // Removes all records and all BLOB chunks; qv_meta, and with it the auto-increment counter, is
  // kept.
  s = internal::Exec(t.db, "DELETE FROM qv_rows; DELETE FROM qv_blob", t.name);
  if (s.ok()) s = internal::Exec(t.db, own_tx ? "COMMIT" : "RELEASE qv_empty", t.name);
  if (!s.ok()) {
    t.cache->ResetAll();
    if (own_tx) {
      if (!sqlite3_get_autocommit(t.db)) sqlite3_exec(t.db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(t.db, "ROLLBACK TO qv_empty; RELEASE qv_empty", nullptr, nullptr, nullptr);
    }
    return s;
  }
  t.Invalidate();
  t.where = TableImpl::Where::kEof;
  t.eof = t.bof = true;
  return Status::Ok();
}

// ---- fields

Result<Value> Table::GetAt(int i) const {
  // A BLOB field returns its content as bytes through GetBlob; every other field returns the
  // stored value.
  const TableImpl& t = *impl_;
  if (i < 0 || static_cast<size_t>(i) >= t.nf)
    return Err(kFieldNotFound, "Feldnummer " + std::to_string(i) + " ungültig");
  if (!t.HasCurrent()) return Err(kNoRecord, "Tabelle " + Q(t.name) + ": kein aktueller Datensatz");
  const Value& v = t.Current()[static_cast<size_t>(i)];
  if (IsBlobType(t.dict.fields[static_cast<size_t>(i)].type) && !v.is_null()) {
    auto b = const_cast<Table*>(this)->GetBlob(t.dict.fields[static_cast<size_t>(i)].name);
    if (!b.ok()) return b.status();
    return Value::Bytes(std::move(*b));
  }
  return v;
}

const Value& Table::ValueAt(int i) const {
  static const Value kNull;
  const TableImpl& t = *impl_;
  // Returns a reference without any check result: a bad field number or no current record gives a
  // null, and a BLOB field gives its BLOB number.
  if (i < 0 || static_cast<size_t>(i) >= t.nf || !t.HasCurrent()) return kNull;
  return t.Current()[static_cast<size_t>(i)];
}

namespace {

// The whole content of the BLOB with internal number id: its chunks in order, none missing.
Status ReadBlobById(TableImpl& t, int64_t id, std::string* out) {
  int rc;
  sqlite3_stmt* s = t.cache->Get("SELECT id, data FROM qv_blob WHERE id BETWEEN ? AND ? ORDER BY id", &rc);
  if (!s) return t.Fail(rc, "BLOB nicht lesbar");
  internal::StmtGuard g(s);
  sqlite3_bind_int64(s, 1, id << internal::kBlobChunkBits);
  sqlite3_bind_int64(s, 2, ((id + 1) << internal::kBlobChunkBits) - 1);
  out->clear();
  // next is the chunk id each row must have. A gap gives kCorrupt, and so does no chunk at all,
  // because every stored BLOB has at least one chunk.
  int64_t next = id << internal::kBlobChunkBits;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (sqlite3_column_int64(s, 0) != next) return Err(kCorrupt, "Tabelle " + Q(t.name) + ": BLOB unvollständig");
    const char* p = static_cast<const char*>(sqlite3_column_blob(s, 1));
    out->append(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    ++next;
  }
  if (rc != SQLITE_DONE) return t.Fail(rc, "BLOB nicht lesbar");
  if (next == id << internal::kBlobChunkBits) return Err(kCorrupt, "Tabelle " + Q(t.name) + ": BLOB fehlt");
  return Status::Ok();
}

}  // namespace

namespace {

// The type tag for sqlite3_bind_pointer. sqlite3_value_pointer returns the pointer only when the
// same tag is given, so SQL text cannot supply one.
constexpr const char* kRecordPassTag = "qv_record_pass";

// One pass of ForEachRecord. SQLite hands each record to the aggregate function "qv_pass" as its arguments:
// the pass costs neither a step nor a column call per record.
struct RecordPass {
  // Both pointers refer to ForEachRecordRef's stack frame and are valid only during its single
  // step.
  TableImpl* t = nullptr;
  const std::function<bool(const ValueRef*)>* visit = nullptr;
  bool blob_contents = false;
  std::vector<ValueRef> record;
  std::vector<std::string> blobs;  // per field: the content of a BLOB field
  Status failure;                  // a BLOB that could not be read
  std::exception_ptr thrown;       // what visit threw (it must not cross SQLite)
  bool stopped = false;            // visit said stop, or failure/thrown is set
};

// qv_pass(pass, field 0, field 1, ...): the pass comes as a pointer only the program can bind.
void RecordPassStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A missing pointer or a wrong argument count means qv_pass was not called by ForEachRecordRef,
  // and the call fails.
  auto* p = argc > 0 ? static_cast<RecordPass*>(sqlite3_value_pointer(argv[0], kRecordPassTag)) : nullptr;
  if (!p || static_cast<size_t>(argc) != p->t->nf + 1) {
    sqlite3_result_error(ctx, "qv_pass: kein Lesedurchgang", -1);
    return;
  }
  // Once stopped, the remaining rows of the scan are skipped.
  if (p->stopped) return;
  TableImpl& t = *p->t;
  for (size_t f = 0; f < t.nf; ++f) {
    ValueRef& v = p->record[f];
    // The refs point into SQLite's argument values and are valid only during this call; visit must
    // copy what it keeps.
    v = internal::RefOfStored(argv[f + 1], t.dict.fields[f].type);
    if (p->blob_contents && IsBlobType(t.dict.fields[f].type) && v.kind != ValueKind::kNull) {
      Status b = ReadBlobById(t, v.i, &p->blobs[f]);
      if (!b.ok()) {
        p->failure = b;
        p->stopped = true;
        sqlite3_result_error(ctx, "qv_pass: BLOB", -1);
        return;
      }
      v.kind = ValueKind::kBytes;
      // The ref points into blobs[f], which the next record overwrites.
      v.bytes = p->blobs[f];
    }
  }
  bool go_on = false;
  try {
    go_on = (*p->visit)(p->record.data());
  } catch (...) {
    // An exception cannot unwind through SQLite's C frames, so it is kept here and rethrown by
    // ForEachRecordRef. go_on stays false, which stops the pass.
    p->thrown = std::current_exception();
  }
  if (!go_on) {
    p->stopped = true;
    // The error result is how the pass stops early, and ForEachRecordRef turns it back into Ok
    // because stopped is set.
    sqlite3_result_error(ctx, "qv_pass: Ende", -1);  // ends the statement, not the transaction
  }
}

// The aggregate's result is null and is never used; the work happens in the step calls.
void RecordPassFinal(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

}  // namespace

void internal::RegisterRecordPass(sqlite3* db) {
  // -1 accepts any argument count. SQLITE_DIRECTONLY allows the function only in top-level SQL,
  // not in triggers or views. It must be registered on the connection before ForEachRecordRef
  // runs.
  sqlite3_create_function_v2(db, "qv_pass", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, RecordPassStep,
                             RecordPassFinal, nullptr);
}

Status Table::ForEachRecord(const std::function<bool(const std::vector<Value>& record)>& visit, bool blob_contents) {
  // One vector is reused for every record, and each call overwrites it, so visit must copy what it
  // keeps.
  std::vector<Value> record(impl_->nf);
  return ForEachRecordRef(
      [&](const ValueRef* refs) {
        for (size_t f = 0; f < record.size(); ++f) AssignRef(&record[f], refs[f]);
        return visit(record);
      },
      blob_contents);
}

Status Table::ForEachRecordRef(const std::function<bool(const ValueRef* record)>& visit, bool blob_contents) {
  QV_RETURN_IF_ERROR(impl_->RequireEmptyQueue());
  TableImpl& t = *impl_;
  int rc;
  // The pass covers all of qv_rows, without the cursor's range and in no set order. The whole pass
  // happens in one step, so no cursor position is used or changed.
  std::string sql = "SELECT qv_pass(?1";
  for (size_t f = 0; f < t.nf; ++f) sql += ", " + internal::Col(f);
  sqlite3_stmt* s = t.cache->Get(sql + ") FROM qv_rows", &rc);
  if (!s) return t.Fail(rc, "Lesen fehlgeschlagen");
  internal::StmtGuard g(s);
  RecordPass pass;
  pass.t = &t;
  pass.visit = &visit;
  pass.blob_contents = blob_contents;
  pass.record.resize(t.nf);
  pass.blobs.resize(blob_contents ? t.nf : 0);
  sqlite3_bind_pointer(s, 1, &pass, kRecordPassTag, nullptr);
  rc = sqlite3_step(s);
  // Unbinding keeps the cached statement from holding a pointer to this frame after it returns.
  sqlite3_bind_null(s, 1);  // no pointer to this frame stays behind in the cached statement
  // A stored exception comes first, then a BLOB failure. The error from an intended stop is then
  // ignored.
  if (pass.thrown) std::rethrow_exception(pass.thrown);
  if (!pass.failure.ok()) return pass.failure;
  if (pass.stopped) return Status::Ok();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return t.Fail(rc, "Lesen fehlgeschlagen");
  return Status::Ok();
}

Result<Value> Table::Get(std::string_view field) const {
  Status err;
  int i = impl_->FieldOr(field, &err);
  if (i < 0) return err;
  return GetAt(i);
}

Result<bool> Table::IsNull(std::string_view field) const {
  Status err;
  int i = impl_->FieldOr(field, &err);
  if (i < 0) return err;
  if (!impl_->HasCurrent()) return Err(kNoRecord, "Tabelle " + Q(impl_->name) + ": kein aktueller Datensatz");
  // Only the stored value is tested, so a BLOB field is not read.
  return impl_->Current()[static_cast<size_t>(i)].is_null();
}

Result<std::string> Table::GetText(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return v->ToString();
}

Result<int64_t> Table::GetInt(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return internal::ValueAsInt(*v, field);
}

Result<bool> Table::GetBool(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return internal::ValueAsBool(*v, field);
}

Result<double> Table::GetFloat(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return internal::ValueAsFloat(*v, field);
}

namespace {

// Whether a text fits a string field as it is: characters up to U+00FF (ASCII and the Latin-1 letters such as
// umlauts, one or two bytes each) are in Windows-1252 and one UTF-16 unit each, so they fit every string type
// within its length. False says nothing: such a text goes through the general conversion.
bool FitsWithoutConversion(size_t units, std::string_view str) {
  // Each character that fits takes at most two bytes, so more than 2 * units bytes cannot fit and
  // fails at once.
  if (str.size() > 2 * units) return false;
  size_t p = 0, chars = 0;
  for (; p + 8 <= str.size(); p += 8, chars += 8) {  // ASCII without NUL, eight bytes at a time
    uint64_t w;
    std::memcpy(&w, str.data() + p, 8);
    // Eight bytes are tested at once: a set high bit is non-ASCII, and the second test finds a
    // zero byte. Either one sends the checking to the byte loop below, starting at that word.
    if ((w & 0x8080808080808080ull) || ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull)) break;
  }
  for (; p < str.size(); ++p, ++chars) {
    const unsigned char c = static_cast<unsigned char>(str[p]);
    if (c == 0) return false;
    if (c < 0x80) continue;
    // A lead byte at the end gets next = 0 and fails the test below.
    const unsigned char next = p + 1 < str.size() ? static_cast<unsigned char>(str[p + 1]) : 0;
    // C2 A0..C2 BF and C3 80..C3 BF: U+00A0..U+00FF.
    if (!((c == 0xC3 && next >= 0x80 && next <= 0xBF) || (c == 0xC2 && next >= 0xA0 && next <= 0xBF))) return false;
    ++p;
  }
  // Example: "Müller" is 7 bytes and 6 characters, so it fits 6 units. "abcdef" with 5 units
  // passes the byte test (6 <= 10) but has 6 characters, so it returns false.
  return chars <= units;
}

}  // namespace

Status Table::SetTextAt(int i, std::string_view utf8) {
  TableImpl& t = *impl_;
  // A text that fits is stored as given, without building a Value. Everything else, including
  // calls in browse state, goes through SetAt for the errors and the conversion.
  if (t.state != State::kBrowse && i >= 0 && static_cast<size_t>(i) < t.nf) {
    const FieldDef& f = t.dict.fields[static_cast<size_t>(i)];
    if (IsStringType(f.type) && FitsWithoutConversion(t.units[static_cast<size_t>(i)], utf8)) {
      t.edit[static_cast<size_t>(i)].AssignString(ValueKind::kText, utf8.data(), utf8.size());
      return Status::Ok();
    }
  }
  return SetAt(i, Value::Text(std::string(utf8)));
}

Status Table::SetAt(int i, const Value& value) {
  TableImpl& t = *impl_;
  // In browse state, RequireEdit's error tells the caller that Insert or Edit is missing.
  if (t.state == State::kBrowse) return t.RequireEdit();
  Status s;
  if (i < 0 || static_cast<size_t>(i) >= t.nf)
    return Err(kFieldNotFound, "Feldnummer " + std::to_string(i) + " ungültig");
  const FieldDef& f = t.dict.fields[static_cast<size_t>(i)];
  if (IsBlobType(f.type)) {
    if (value.is_null()) {
      // pending_blob is non-zero only for a BLOB written during this edit. Setting null deletes
      // that BLOB at once; a BLOB that was stored earlier is left for Post to delete.
      int64_t& pending = t.pending_blob[static_cast<size_t>(i)];
      if (pending != 0) {
        s = t.DeleteBlob(pending);
        if (!s.ok()) return s;
        pending = 0;
      }
      t.edit[static_cast<size_t>(i)] = Value();
      return Status::Ok();
    }
    if (value.kind() != ValueKind::kBytes && value.kind() != ValueKind::kText)
      return Err(kConversion, "Feld " + Q(f.name) + ": BLOB-Felder nehmen nur Bytes oder Text");
    return SetBlob(f.name, value.as_string());
  }
  // Fast paths for values that already have the field's kind; everything else converts.
  Value& dst = t.edit[static_cast<size_t>(i)];
  const ValueKind k = value.kind();
  if (k == ValueKind::kInt && IsIntegerType(f.type)) {
    int64_t lo, hi;
    internal::IntegerRange(f.type, &lo, &hi);
    // An integer outside the type's range falls through to ConvertForField, which produces the
    // error.
    if (value.as_int() >= lo && value.as_int() <= hi) {
      dst.AssignInt(ValueKind::kInt, value.as_int());
      return Status::Ok();
    }
  } else if (k == ValueKind::kText && IsStringType(f.type)) {
    const std::string& str = value.as_string();
    if (FitsWithoutConversion(t.units[static_cast<size_t>(i)], str)) {
      dst.AssignString(ValueKind::kText, str.data(), str.size());
      return Status::Ok();
    }
  } else if (k == ValueKind::kFloat && (f.type == FieldType::kDouble || f.type == FieldType::kExtended) &&
             value.as_float() == value.as_float()) {
    dst.AssignFloat(value.as_float());
    return Status::Ok();
  } else if ((k == ValueKind::kCurrency && f.type == FieldType::kCurrency) ||
             (k == ValueKind::kBool && f.type == FieldType::kBoolean)) {
    dst.AssignInt(k, value.as_int());
    return Status::Ok();
  } else if ((k == ValueKind::kDate && f.type == FieldType::kDate) ||
             (k == ValueKind::kTime && f.type == FieldType::kTime) ||
             (k == ValueKind::kDateTime && f.type == FieldType::kDateTime)) {
    // In range: kept as it is; out of range: the conversion below names the value.
    const int64_t x = value.as_int();
    bool in_range;
    if (k == ValueKind::kDate) {
      in_range = x >= 1 && x <= kMaxDayNumber;
    } else if (k == ValueKind::kTime) {
      in_range = x >= 0 && x < kMsPerDay;
    } else {
      // This rounds down, not toward zero. Example: x = -1 gives -1 / kMsPerDay = 0 and a negative
      // remainder, so day is -1 and out of range; x = 5 * kMsPerDay + 10 gives day 5.
      const int64_t day = x / kMsPerDay - (x % kMsPerDay < 0 ? 1 : 0);
      in_range = day >= 1 && day <= kMaxDayNumber;
    }
    if (in_range) {
      dst.AssignInt(k, x);
      return Status::Ok();
    }
  }
  auto c = internal::ConvertForField(f, value);
  if (!c.ok()) return c.status();
  dst = std::move(*c);
  return Status::Ok();
}

Status Table::Set(std::string_view field, const Value& value) {
  Status err;
  int i = impl_->FieldOr(field, &err);
  if (i < 0) return err;
  return SetAt(i, value);
}
Status Table::SetNull(std::string_view field) { return Set(field, Value()); }
Status Table::SetText(std::string_view field, std::string_view utf8) {
  return Set(field, Value::Text(std::string(utf8)));
}
Status Table::SetInt(std::string_view field, int64_t v) { return Set(field, Value::Int(v)); }
Status Table::SetBool(std::string_view field, bool v) { return Set(field, Value::Bool(v)); }
Status Table::SetFloat(std::string_view field, double v) { return Set(field, Value::Float(v)); }

// ---- auto-increment

Result<int64_t> Table::GetAutoIncValue() { return internal::ReadMetaInt(impl_->db, "autoinc", impl_->name); }

Status Table::SetIncompleteMark(bool on) {
  TableImpl& t = *impl_;
  if (t.read_only) return Err(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  // On writes 1 under the key; off deletes the row, so a missing key means no mark.
  if (on) return internal::WriteMetaInt(t.db, "incomplete", 1, t.name);
  return internal::Exec(t.db, "DELETE FROM qv_meta WHERE key = 'incomplete'", t.name);
}

Result<bool> Table::HasIncompleteMark() {
  TableImpl& t = *impl_;
  sqlite3_stmt* st = nullptr;
  // Prepared and finalized on each call, not cached. A missing key counts zero rows, which means
  // not marked.
  int rc = sqlite3_prepare_v2(t.db, "SELECT count(*) FROM qv_meta WHERE key = 'incomplete' AND value <> 0", -1, &st,
                              nullptr);
  bool marked = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      marked = sqlite3_column_int64(st, 0) > 0;
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return t.Fail(rc, "Verwaltungsdaten nicht lesbar");
  return marked;
}

Status Table::SetAutoIncValue(int64_t value) {
  TableImpl& t = *impl_;
  if (t.read_only) return Err(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  // The same limit that PostInternal uses when it draws numbers; the next number drawn is value +
  // 1.
  if (value < 0 || value > 4294967295LL)
    return Err(kValueDoesNotFit, "Zählerstand " + std::to_string(value) + " passt nicht in nxtAutoInc");
  return internal::WriteMetaInt(t.db, "autoinc", value, t.name);
}

}  // namespace qv::ts
