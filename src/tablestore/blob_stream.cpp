// The BLOB streams of an open local table and the Table operations on BLOB fields.
#include "tablestore/blob_stream.h"

#include <algorithm>
#include <vector>

#include "tablestore/blob_files.h"
#include "tablestore/internal.h"

namespace qv::ts {

using internal::Err;
using internal::Q;

namespace internal {

// Registers in the table's reader list so the table can detach the stream later; the destructor
// unregisters through Detach.
BlobReaderImpl::BlobReaderImpl(TableImpl* t, int64_t id, int64_t size) : t_(t), id_(id), size_(size) {
  t_->readers.push_back(this);
}

void BlobReaderImpl::Detach() {
  // A second call does nothing because t_ is already null.
  if (!t_) return;
  auto& v = t_->readers;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  t_ = nullptr;
}

// Fills the caller's buffer across chunk boundaries, keeping seq_ (current chunk) and off_ (offset
// inside it) between calls. It returns fewer than n bytes only when the recorded size_ has been
// delivered, and 0 after that. A zero-size BLOB never enters the loop.
Result<size_t> BlobReaderImpl::Read(void* buf, size_t n) {
  size_t done = 0;
  char* out = static_cast<char*>(buf);
  while (done < n && read_ < size_) {
    if (!t_) return Result<size_t>::Error(kWrongState, "BLOB-Datenstrom ist nicht mehr gültig (Tabelle geschlossen)");
    // Reads straight from the chunk row into the caller's buffer; the handle is closed again at once so
    // that no lock outlives the call.
    sqlite3_blob* b = nullptr;
    // The row key combines the BLOB id and the chunk number, e.g. id 3 and seq_ 2 give (3 <<
    // kBlobChunkBits) | 2; the flag 0 opens the row read-only.
    int rc = sqlite3_blob_open(t_->db, "main", "qv_blob", "data", (id_ << kBlobChunkBits) | seq_, 0, &b);
    if (rc != SQLITE_OK) {
      sqlite3_blob_close(b);
      // SQLITE_ERROR here is taken to mean the chunk row is absent, so it is reported as an
      // incomplete BLOB rather than a database failure.
      if (rc == SQLITE_ERROR) return Result<size_t>::Error(kCorrupt, "Tabelle " + Q(t_->name) + ": BLOB unvollständig");
      return t_->Fail(rc, "BLOB nicht lesbar");
    }
    int len = sqlite3_blob_bytes(b);
    // An empty chunk, or an offset already past its end, would stop the loop from advancing, so it
    // is reported as corruption.
    if (len <= 0 || off_ >= static_cast<size_t>(len)) {
      sqlite3_blob_close(b);
      return Result<size_t>::Error(kCorrupt, "Tabelle " + Q(t_->name) + ": BLOB unvollständig");
    }
    // k is limited by the space left in the caller's buffer, the bytes left in this chunk and the
    // bytes left of size_, so bytes beyond the recorded size are never returned.
    size_t k = std::min(n - done, static_cast<size_t>(len) - off_);
    k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(k), size_ - read_));
    rc = sqlite3_blob_read(b, out + done, static_cast<int>(k), static_cast<int>(off_));
    sqlite3_blob_close(b);
    if (rc != SQLITE_OK) return t_->Fail(rc, "BLOB nicht lesbar");
    done += k;
    read_ += static_cast<int64_t>(k);
    off_ += k;
    // Once a chunk is used up, the next read starts at offset 0 of the following sequence number.
    if (off_ >= static_cast<size_t>(len)) {
      off_ = 0;
      ++seq_;
    }
  }
  return done;
}

// Registers in the table's writer list so the table can detach the writer; the destructor calls
// Close.
BlobWriterImpl::BlobWriterImpl(TableImpl* t, size_t field, int64_t id) : t_(t), field_(field), id_(id) {
  t_->writers.push_back(this);
}

void BlobWriterImpl::Detach() {
  if (!t_) return;
  auto& v = t_->writers;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  t_ = nullptr;
}

Status BlobWriterImpl::Write(const void* data, size_t n) {
  if (!t_) return Err(kWrongState, "BLOB-Datenstrom ist geschlossen");
  // error_ is sticky: after a failed insert, every later Write and Close returns that same error.
  if (!error_.ok()) return error_;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    if (buf_.empty() && n >= static_cast<size_t>(kBlobChunkSize)) {
      Status s = FlushFrom(p, static_cast<size_t>(kBlobChunkSize));
      if (!s.ok()) return s;
      p += kBlobChunkSize;
      n -= static_cast<size_t>(kBlobChunkSize);
      continue;
    }
    size_t k = std::min(n, static_cast<size_t>(kBlobChunkSize) - buf_.size());
    buf_.append(p, k);
    p += k;
    n -= k;
    if (buf_.size() == static_cast<size_t>(kBlobChunkSize)) {
      Status s = Flush();
      if (!s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status BlobWriterImpl::Close() {
  if (!t_) return error_;
  Status s = error_;
  // If nothing was written at all (seq_ == 0), an empty chunk 0 is still flushed. The BLOB id goes
  // into the edited record only on success. Detaching afterwards makes later calls, including the
  // one from the destructor, return the stored result.
  if (s.ok() && (!buf_.empty() || seq_ == 0)) s = Flush();
  if (s.ok()) t_->edit[field_] = Value::Int(id_);
  Detach();
  error_ = s;
  return s;
}

Status BlobWriterImpl::Flush() {
  Status s = FlushFrom(buf_.data(), buf_.size());
  // buf_ is kept on failure, but error_ already blocks any later attempt.
  if (s.ok()) buf_.clear();
  return s;
}

Status BlobWriterImpl::FlushFrom(const char* data, size_t n) {
  // seq_ fills the low kBlobChunkBits of the row key; one more chunk would spill into the id bits.
  if (seq_ >= (int64_t{1} << kBlobChunkBits)) return error_ = Err(kValueDoesNotFit, "BLOB zu groß");
  int rc;
  // INSERT OR REPLACE lets chunk 0 overwrite the empty placeholder that OpenBlobWriter inserted.
  sqlite3_stmt* s = t_->cache->Get("INSERT OR REPLACE INTO qv_blob(id, data) VALUES(?, ?)", &rc);
  if (!s) return error_ = t_->Fail(rc, "BLOB nicht schreibbar");
  StmtGuard g(s);
  sqlite3_bind_int64(s, 1, (id_ << kBlobChunkBits) | seq_);
  // With SQLITE_STATIC, SQLite does not copy the bytes, so data must stay valid until the step
  // below has run.
  sqlite3_bind_blob(s, 2, data, static_cast<int>(n), SQLITE_STATIC);
  rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return error_ = t_->Fail(rc, "BLOB nicht schreibbar");
  // seq_ advances only after a successful insert, so a failed chunk is not skipped.
  ++seq_;
  return Status::Ok();
}

}  // namespace internal

// ------------------------------------------------------------------------------------------------ TableImpl

Result<int64_t> TableImpl::NewBlobId() {
  // The largest row key belongs to the last chunk of the newest BLOB, and shifting off the
  // sequence bits gives its id. Example: max key (5 << kBlobChunkBits) | 7 yields id 6. An empty
  // qv_blob yields 1.
  int rc;
  sqlite3_stmt* s = cache->Get("SELECT max(id) FROM qv_blob", &rc);
  if (!s) return Fail(rc, "BLOB nicht schreibbar");
  internal::StmtGuard g(s);
  rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return Fail(rc, "BLOB nicht schreibbar");
  int64_t max = sqlite3_column_type(s, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 0);
  int64_t id = max < 0 ? 1 : (max >> internal::kBlobChunkBits) + 1;
  return id;
}

// Deletes every chunk of the id through its key range, from id << kBlobChunkBits to ((id + 1) <<
// kBlobChunkBits) - 1. An id with no rows still returns Ok.
Status TableImpl::DeleteBlob(int64_t id) {
  int rc;
  sqlite3_stmt* s = cache->Get("DELETE FROM qv_blob WHERE id BETWEEN ? AND ?", &rc);
  if (!s) return Fail(rc, "BLOB nicht löschbar");
  internal::StmtGuard g(s);
  sqlite3_bind_int64(s, 1, id << internal::kBlobChunkBits);
  sqlite3_bind_int64(s, 2, ((id + 1) << internal::kBlobChunkBits) - 1);
  rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return Fail(rc, "BLOB nicht löschbar");
  return Status::Ok();
}

// ------------------------------------------------------------------------------------------------ Table

// ---- BLOBs

namespace {
Result<int> BlobField(const TableImpl& t, std::string_view field) {
  Status err;
  // FieldOr returns a negative index for an unknown name and fills err.
  int i = t.FieldOr(field, &err);
  if (i < 0) return err;
  if (!IsBlobType(t.dict.fields[static_cast<size_t>(i)].type))
    return Err(kConversion, "Feld " + Q(field) + " der Tabelle " + Q(t.name) + " ist kein BLOB-Feld");
  return i;
}
}  // namespace

// A null field counts as an empty BLOB of size 0. Otherwise the size is the summed length of the
// chunk rows in the id's key range. No rows at all means the referenced BLOB is missing, while a
// single empty chunk gives size 0.
Result<int64_t> Table::BlobSize(std::string_view field) const {
  const TableImpl& t = *impl_;
  auto i = BlobField(t, field);
  if (!i.ok()) return i.status();
  if (!t.HasCurrent()) return Err(kNoRecord, "Tabelle " + Q(t.name) + ": kein aktueller Datensatz");
  const Value& v = t.Current()[static_cast<size_t>(*i)];
  if (v.is_null()) return int64_t{0};
  int rc;
  sqlite3_stmt* s =
      t.cache->Get("SELECT coalesce(sum(length(data)), 0), count(*) FROM qv_blob WHERE id BETWEEN ? AND ?", &rc);
  if (!s) return t.Fail(rc, "BLOB nicht lesbar");
  internal::StmtGuard g(s);
  sqlite3_bind_int64(s, 1, v.as_int() << internal::kBlobChunkBits);
  sqlite3_bind_int64(s, 2, ((v.as_int() + 1) << internal::kBlobChunkBits) - 1);
  rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return t.Fail(rc, "BLOB nicht lesbar");
  if (sqlite3_column_int64(s, 1) == 0)
    return Err(kCorrupt, "Tabelle " + Q(t.name) + ": BLOB von Feld " + Q(field) + " fehlt");
  return static_cast<int64_t>(sqlite3_column_int64(s, 0));
}

Result<std::unique_ptr<BlobReader>> Table::OpenBlobReader(std::string_view field) {
  TableImpl& t = *impl_;
  auto i = BlobField(t, field);
  if (!i.ok()) return i.status();
  // BlobSize also checks that a current record exists, so the Current() call below is only reached
  // when there is one.
  auto size = BlobSize(field);
  if (!size.ok()) return size.status();
  const Value& v = t.Current()[static_cast<size_t>(*i)];
  // A null field gets id 0 and size 0, so the reader returns 0 at once without touching qv_blob.
  std::unique_ptr<BlobReader> r(new internal::BlobReaderImpl(&t, v.is_null() ? 0 : v.as_int(), *size));
  return r;
}

Result<std::unique_ptr<BlobWriter>> Table::OpenBlobWriter(std::string_view field) {
  TableImpl& t = *impl_;
  Status s = t.RequireEdit();
  if (!s.ok()) return s;
  auto i = BlobField(t, field);
  if (!i.ok()) return i.status();
  // The record scope is begun before qv_blob is modified, so the placeholder and chunk rows below
  // are written inside it.
  s = t.BeginRecordScope();
  if (!s.ok()) return s;
  auto id = t.NewBlobId();
  if (!id.ok()) return id.status();
  // Reserve the id with an empty first chunk.
  int rc;
  // The placeholder makes NewBlobId see this id as taken, so a second writer opened before this
  // one flushes gets a different id.
  sqlite3_stmt* st = t.cache->Get("INSERT OR REPLACE INTO qv_blob(id, data) VALUES(?, x'')", &rc);
  if (!st) return t.Fail(rc, "BLOB nicht schreibbar");
  {
    internal::StmtGuard g(st);
    sqlite3_bind_int64(st, 1, *id << internal::kBlobChunkBits);
    rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return t.Fail(rc, "BLOB nicht schreibbar");
  }
  // A BLOB written earlier in this edit and not yet posted is dropped now (the stored one at Post).
  int64_t& pending = t.pending_blob[static_cast<size_t>(*i)];
  if (pending != 0) {
    s = t.DeleteBlob(pending);
    if (!s.ok()) return s;
  }
  // Recording the id lets a later OpenBlobWriter on the same field delete this BLOB once it is
  // superseded.
  pending = *id;
  std::unique_ptr<BlobWriter> w(new internal::BlobWriterImpl(&t, static_cast<size_t>(*i), *id));
  return w;
}

Status Table::ReadBlobToFile(std::string_view field, const std::string& path) {
  auto r = OpenBlobReader(field);
  if (!r.ok()) return r.status();
  return internal::CopyBlobToFile(**r, path);
}

Status Table::WriteBlobFromFile(std::string_view field, const std::string& path) {
  // The lambda delays opening the writer until CopyFileToBlob has opened the file.
  return internal::CopyFileToBlob(path, [&] { return OpenBlobWriter(field); });
}

Result<std::string> Table::GetBlob(std::string_view field) {
  auto r = OpenBlobReader(field);
  if (!r.ok()) return r.status();
  std::string out;
  out.resize(static_cast<size_t>((*r)->size()));
  size_t done = 0;
  // Reads until the recorded size is reached. An early zero-byte read leaves done short, which is
  // reported as an incomplete BLOB.
  while (done < out.size()) {
    auto n = (*r)->Read(&out[done], out.size() - done);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    done += *n;
  }
  if (done != out.size()) return Err(kCorrupt, "Tabelle " + Q(impl_->name) + ": BLOB unvollständig");
  return out;
}

Status Table::SetBlob(std::string_view field, std::string_view bytes) {
  auto w = OpenBlobWriter(field);
  if (!w.ok()) return w.status();
  Status s = (*w)->Write(bytes.data(), bytes.size());
  // Close runs even after a failed Write so that the writer detaches. With empty bytes, Write does
  // nothing and Close stores an empty chunk 0.
  Status c = (*w)->Close();
  return s.ok() ? c : s;
}

}  // namespace qv::ts
