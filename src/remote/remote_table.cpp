// Remote engine: tables and cursors. The client keeps the records of the last answer (one, or a batch read
// ahead by Next) and the record being inserted or edited; see PROTOCOL.md in src/dbserver, "Read-ahead".
#include <algorithm>
#include <utility>

#include "tablestore/blob_files.h"
#include "tablestore/dict_codec.h"
#include "tablestore/internal.h"
#include "remote/connection.h"

namespace qv::ts {

using internal::Q;
using wire::Op;

namespace {

constexpr uint32_t kFirstBatch = 16;
constexpr uint32_t kMaxBatch = wire::kMaxReadAhead;

}  // namespace

struct RemoteTableState {
  std::shared_ptr<RemoteConnection> conn;
  std::shared_ptr<RemoteDbState> db;  // keeps the server's database open while the table is
  uint32_t handle = 0;
  std::string name, path, index_name;
  Dictionary dict;
  bool read_only = false;
  std::vector<Value> defaults;  // the values Insert starts with

  // Cursor: records of the last answer; pos is the current one (pos == recs.size(): none).
  AnyTable::State state = AnyTable::State::kBrowse;
  std::vector<std::vector<Value>> recs;
  size_t pos = 0;
  bool eof = true, bof = true;
  bool server_eof = false;  // the server stands behind the last record of recs
  uint32_t batch = kFirstBatch;

  // Record being inserted or edited.
  std::vector<Value> edit;
  std::vector<bool> changed;
  bool server_editing = false;  // the server is in insert/edit state too (Edit, BLOB writes, failed Post)

  // Queued appends (PostQueued, FlushQueue): the first `queued` records wait on the client, each as its
  // PostBatch encoding (the changed fields) and with all its values (QueuedRecord, also after FlushQueue).
  std::vector<std::string> queue_wire;
  std::vector<std::vector<Value>> queue;
  size_t queued = 0;

  ~RemoteTableState() {
    DropQueue();  // closing drops what waits, as with a local table
    if (conn && !conn->broken) {
      wire::Writer w = Request(Op::kCloseTable);
      w.U32(handle);
      w.U32(0);
      conn->Call(w);
    }
  }

  // Empties the queue; the database stops counting this table among those with waiting records.
  void DropQueue() {
    queued = 0;
    if (!db) return;
    auto& list = db->queued_tables;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }

  // Queues the record being inserted as one PostBatch record.
  void Queue() {
    if (queued == 0) {
      queue_wire.clear();
      queue.clear();
      db->queued_tables.push_back(this);
    }
    wire::Writer rec;
    uint32_t n = 0;
    for (bool c : changed) n += c ? 1 : 0;
    rec.U32(n);
    for (size_t i = 0; i < nf(); ++i) {
      if (!changed[i]) continue;
      rec.U32(static_cast<uint32_t>(i));
      rec.Val(edit[i]);
    }
    queue_wire.push_back(rec.data());
    queue.push_back(std::move(edit));
    ++queued;
    state = AnyTable::State::kBrowse;
    edit.clear();
  }

  Status Waiting() const {
    if (queued == 0) return Status::Ok();
    return Status(kWrongState, "Tabelle " + Q(name) + ": " + std::to_string(queued) +
                                   " Datensätze warten noch auf das Schreiben (FlushQueue)");
  }

  // Sends queued records from `first` on as one PostBatch request: as many as fit into half a frame (at
  // least one, which alone too large fails at the server with a clear error) and the protocol's limit.
  // *count: how many went out; *stored: how many the server stored, in order, before the first failure.
  // A record being built meanwhile (Insert before the send) stays as it is.
  Status SendBatch(size_t first, size_t* count, uint32_t* stored);

  Status NoRecord() const { return Status(kNoRecord, "Tabelle " + Q(name) + ": kein aktueller Datensatz"); }
  size_t nf() const { return dict.fields.size(); }

  // How many records the server must step back to stand on the client's current record.
  // (A record inserted only on the client so far leaves the server browsing at that position too.)
  uint32_t Back() const {
    if (server_editing || pos >= recs.size()) return 0;
    return static_cast<uint32_t>(recs.size() - 1 - pos) + (server_eof ? 1 : 0);
  }

  // A table request. It tells the server to step back onto the client's record first, so the records
  // read ahead behind it are dropped here.
  wire::Writer Req(Op op) {
    wire::Writer w = Request(op);
    w.U32(handle);
    w.U32(Back());
    if (!server_editing && pos < recs.size() && recs.size() > 1) {
      std::vector<Value> cur = std::move(recs[pos]);
      recs.assign(1, std::move(cur));
      pos = 0;
    }
    server_eof = false;
    return w;
  }

  // Reads a cursor answer (state, flags, records) into the client's view.
  Status ReadCursor(wire::Reader& r, bool batch_answer) {
    uint8_t st, flags;
    uint32_t n;
    if (!r.U8(&st) || !r.U8(&flags) || !r.U32(&n) || st > 2 || (!batch_answer && n > 1) || n > wire::kMaxReadAhead)
      return BadAnswer();
    std::vector<std::vector<Value>> got;
    for (uint32_t i = 0; i < n; ++i) {
      std::vector<Value> rec(nf());
      for (auto& v : rec)
        if (!r.Val(&v)) return BadAnswer();
      got.push_back(std::move(rec));
    }
    // Checked before anything changes: a bad answer leaves the client's view as it was.
    if (st != 0 && got.size() != 1) return BadAnswer();
    state = static_cast<AnyTable::State>(st);
    eof = (flags & 1) != 0;
    bof = (flags & 2) != 0;
    if (state != AnyTable::State::kBrowse) {
      edit = std::move(got[0]);
      changed.assign(nf(), false);
      server_editing = true;
      return Status::Ok();
    }
    server_editing = false;
    recs = std::move(got);
    pos = 0;
    server_eof = eof;
    if (!recs.empty() && !batch_answer) server_eof = false;
    if (!recs.empty()) eof = bof = false;
    return Status::Ok();
  }

  // Runs a cursor operation; the answer carries the cursor also when the operation failed.
  Status CursorCall(const wire::Writer& w, std::string* tail = nullptr, bool batch_answer = false) {
    std::string body;
    Status s = conn->Call(w, &body);
    if (body.empty()) return s;
    wire::Reader r(body);
    Status c = ReadCursor(r, batch_answer);
    if (!c.ok()) return c;
    if (tail) {
      tail->assign(body.data() + (body.size() - r.left()), r.left());
    } else if (!r.Done()) {
      return BadAnswer();
    }
    return s;
  }

  Status Simple(Op op) {
    batch = kFirstBatch;
    return CursorCall(Req(op));
  }
  // A cursor move or Edit: refused while queued records wait.
  Status Move(Op op) {
    QV_RETURN_IF_ERROR(Waiting());
    return Simple(op);
  }

  const Value* Current() const {
    if (state != AnyTable::State::kBrowse) return edit.data();
    return pos < recs.size() ? recs[pos].data() : nullptr;
  }

  int Field(std::string_view field, Status* err) const {
    int i = dict.FieldIndex(field);
    if (i < 0) *err = Status(kFieldNotFound, "Tabelle " + Q(name) + ": kein Feld " + Q(field));
    return i;
  }

  Status RequireEdit() const {
    if (state == AnyTable::State::kBrowse)
      return Status(kWrongState, "Tabelle " + Q(name) + ": kein Datensatz in Bearbeitung");
    return Status::Ok();
  }

  // Brings the server into insert state with the client (before BLOB streams of a new record).
  Status EnsureServerEditing() {
    if (server_editing) return Status::Ok();
    std::vector<Value> keep = edit;
    std::vector<bool> keep_changed = changed;
    Status s = CursorCall(Req(Op::kInsert));
    if (!s.ok()) return s;
    edit = std::move(keep);
    changed = std::move(keep_changed);
    return Status::Ok();
  }

  Result<Value> FetchField(int i) {
    wire::Writer w = Req(Op::kGetField);
    w.U32(static_cast<uint32_t>(i));
    std::string body;
    Status s = conn->Call(w, &body);
    if (!s.ok()) return s;
    wire::Reader r(body);
    Value v;
    if (!r.Val(&v) || !r.Done()) return BadAnswer();
    return v;
  }
};

void DropQueuedRecords(RemoteTableState* table) { table->DropQueue(); }

Status RemoteTableState::SendBatch(size_t first, size_t* count, uint32_t* stored) {
  const size_t limit = conn->channel ? conn->channel->max_frame() / 2 : wire::kDefaultMaxFrame / 2;
  size_t n = 0, bytes = 0;
  while (first + n < queued && n < wire::kMaxPostBatch && (n == 0 || bytes + queue_wire[first + n].size() <= limit))
    bytes += queue_wire[first + n++].size();
  *count = n;
  *stored = 0;
  // The batch answer moves the cursor; a record the caller is building meanwhile stays as it is.
  const AnyTable::State before = state;
  std::vector<Value> keep = edit;
  std::vector<bool> keep_changed = changed;
  wire::Writer w = Req(Op::kPostBatch);
  w.U32(static_cast<uint32_t>(n));
  for (size_t i = first; i < first + n; ++i) w.Raw(queue_wire[i]);
  std::string tail;
  Status s = CursorCall(w, &tail);
  if (before != AnyTable::State::kBrowse) {
    state = before;
    edit = std::move(keep);
    changed = std::move(keep_changed);
    server_editing = false;
  }
  wire::Reader r(tail);
  if (tail.empty()) {
    *count = 0;  // nothing known of what was stored: the writing ends
    return s.ok() ? BadAnswer() : s;
  }
  if (!r.U32(stored) || !r.Done() || *stored > n || (s.ok() && *stored != n)) return BadAnswer();
  return s;
}

// ---- BLOB streams

namespace {

class RemoteBlobReader : public BlobReader {
 public:
  RemoteBlobReader(RemoteTableState* t, int64_t size) : t_(t), size_(size) {}
  int64_t size() const override { return size_; }
  Result<size_t> Read(void* buf, size_t n) override {
    size_t done = 0;
    char* out = static_cast<char*>(buf);
    while (done < n && read_ < size_) {
      wire::Writer w = Request(Op::kBlobRead);
      w.U32(t_->handle);
      w.U32(0);
      size_t want = n - done;
      w.U32(static_cast<uint32_t>(want > wire::kBlobChunk ? wire::kBlobChunk : want));
      std::string body;
      Status s = t_->conn->Call(w, &body);
      if (!s.ok()) return s;
      wire::Reader r(body);
      std::string_view chunk;
      if (!r.View(&chunk) || !r.Done() || chunk.size() > want) return BadAnswer();
      if (chunk.empty()) break;
      std::copy(chunk.begin(), chunk.end(), out + done);
      done += chunk.size();
      read_ += static_cast<int64_t>(chunk.size());
    }
    return done;
  }

 private:
  RemoteTableState* t_;
  int64_t size_;
  int64_t read_ = 0;
};

class RemoteBlobWriter : public BlobWriter {
 public:
  explicit RemoteBlobWriter(RemoteTableState* t) : t_(t) {}
  ~RemoteBlobWriter() override { Close(); }
  Status Write(const void* data, size_t n) override {
    if (closed_) return Status(kWrongState, "BLOB-Strom bereits geschlossen");
    buf_.append(static_cast<const char*>(data), n);
    while (buf_.size() >= wire::kBlobChunk) {
      Status s = Send(std::string_view(buf_).substr(0, wire::kBlobChunk));
      if (!s.ok()) return s;
      buf_.erase(0, wire::kBlobChunk);
    }
    return Status::Ok();
  }
  Status Close() override {
    if (closed_) return Status::Ok();
    closed_ = true;
    Status s = buf_.empty() ? Status::Ok() : Send(buf_);
    buf_.clear();
    wire::Writer w = Request(Op::kBlobCloseWrite);
    w.U32(t_->handle);
    w.U32(0);
    Status c = t_->conn->Call(w);
    return s.ok() ? c : s;
  }

 private:
  Status Send(std::string_view chunk) {
    wire::Writer w = Request(Op::kBlobWrite);
    w.U32(t_->handle);
    w.U32(0);
    w.Str(chunk);
    return t_->conn->Call(w);
  }
  RemoteTableState* t_;
  std::string buf_;
  bool closed_ = false;
};

}  // namespace

// ---- opening

Result<std::unique_ptr<RemoteTable>> RemoteDatabase::OpenTable(std::string_view table, const OpenOptions& options) {
  if (!st_) return Result<std::unique_ptr<RemoteTable>>::Error(kServerNotFound, "Keine Datenbank geöffnet");
  wire::Writer w = Request(Op::kOpenTable);
  w.U32(st_->handle);
  w.Str(table);
  w.Str(options.password);
  w.Str(options.index);
  w.U8(options.read_only ? 1 : 0);
  std::string body;
  Status s = st_->conn->Call(w, &body);
  if (!s.ok()) return s;
  auto t = std::make_unique<RemoteTableState>();
  wire::Reader r(body);
  std::string dict_text;
  uint8_t ro;
  if (!r.U32(&t->handle) || !r.Str(&t->name) || !r.Str(&t->path) || !r.Str(&dict_text) || !r.Str(&t->index_name) ||
      !r.U8(&ro) || !r.Done())
    return BadAnswer();
  t->conn = st_->conn;
  t->db = st_;
  t->read_only = ro != 0;
  auto dict = internal::DecodeDictionary(dict_text);
  if (!dict.ok()) return BadAnswer();
  t->dict = std::move(*dict);
  for (const auto& f : t->dict.fields) {
    auto v = f.default_value.is_null() ? Result<Value>(Value()) : internal::ConvertForField(f, f.default_value);
    t->defaults.push_back(v.ok() ? *v : Value());
  }
  RemoteTableState* tp = t.get();
  std::unique_ptr<RemoteTable> table_obj(new RemoteTable(std::move(t)));
  // Like a local table: positioned on the first record.
  s = tp->Simple(Op::kFirst);
  if (!s.ok()) return s;
  return Result<std::unique_ptr<RemoteTable>>(std::move(table_obj));
}

Result<std::unique_ptr<AnyTable>> RemoteDatabase::OpenAnyTable(std::string_view table, const OpenOptions& options) {
  auto opened = OpenTable(table, options);
  if (!opened.ok()) return opened.status();
  return std::unique_ptr<AnyTable>(std::move(*opened));
}

RemoteTable::RemoteTable(std::unique_ptr<RemoteTableState> state) : s_(std::move(state)) {}
RemoteTable::~RemoteTable() = default;

const std::string& RemoteTable::name() const { return s_->name; }
const std::string& RemoteTable::path() const { return s_->path; }
const Dictionary& RemoteTable::dictionary() const { return s_->dict; }
bool RemoteTable::read_only() const { return s_->read_only; }
AnyTable::State RemoteTable::state() const { return s_->state; }
const std::string& RemoteTable::index_name() const { return s_->index_name; }
bool RemoteTable::eof() const { return s_->state == State::kBrowse && s_->pos >= s_->recs.size() && s_->eof; }
bool RemoteTable::bof() const { return s_->state == State::kBrowse && s_->pos >= s_->recs.size() && s_->bof; }
bool RemoteTable::has_record() const { return s_->pos < s_->recs.size(); }

// ---- navigation

Status RemoteTable::SetIndex(std::string_view index_name) {
  QV_RETURN_IF_ERROR(s_->Waiting());
  wire::Writer w = s_->Req(Op::kSetIndex);
  w.Str(index_name);
  std::string tail;
  Status s = s_->CursorCall(w, &tail);
  wire::Reader r(tail);
  std::string name;
  if (!tail.empty() && r.Str(&name) && r.Done()) s_->index_name = name;
  s_->batch = kFirstBatch;
  return s;
}

Status RemoteTable::First() { return s_->Move(Op::kFirst); }
Status RemoteTable::Last() { return s_->Move(Op::kLast); }
Status RemoteTable::Prior() { return s_->Move(Op::kPrior); }
Status RemoteTable::CancelRange() { return s_->Move(Op::kCancelRange); }

Status RemoteTable::Next() {
  RemoteTableState& t = *s_;
  if (t.state != State::kBrowse) return Status(kWrongState, "Tabelle " + Q(t.name) + ": erst Post oder Cancel");
  QV_RETURN_IF_ERROR(t.Waiting());
  if (t.pos + 1 < t.recs.size()) {
    ++t.pos;
    return Status::Ok();
  }
  if (t.server_eof && t.pos < t.recs.size()) {
    // The server already stands behind the last record: eof without asking.
    t.pos = t.recs.size();
    t.eof = true;
    t.bof = false;
    t.server_eof = false;
    t.recs.clear();
    t.pos = 0;
    return Status::Ok();
  }
  wire::Writer w = t.Req(Op::kNext);
  w.U32(t.batch);
  Status s = t.CursorCall(w, nullptr, true);
  if (t.batch < kMaxBatch) t.batch *= 2;
  return s;
}

Result<bool> RemoteTable::FindKey(const std::vector<Value>& key) {
  QV_RETURN_IF_ERROR(s_->Waiting());
  wire::Writer w = s_->Req(Op::kFindKey);
  w.Vals(key);
  std::string tail;
  s_->batch = kFirstBatch;
  Status s = s_->CursorCall(w, &tail);
  if (!s.ok()) return s;
  if (tail.size() != 1) return BadAnswer();
  return tail[0] == 1;
}

Status RemoteTable::SetRange(const KeyRange& range) {
  QV_RETURN_IF_ERROR(s_->Waiting());
  wire::Writer w = s_->Req(Op::kSetRange);
  w.Range(range);
  s_->batch = kFirstBatch;
  return s_->CursorCall(w);
}

Result<int64_t> RemoteTable::RecordCount() {
  QV_RETURN_IF_ERROR(s_->Waiting());
  std::string body;
  Status s = s_->conn->Call(s_->Req(Op::kRecordCount), &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  int64_t n;
  if (!r.I64(&n) || !r.Done()) return BadAnswer();
  return n;
}

// ---- editing

Status RemoteTable::Insert() {
  RemoteTableState& t = *s_;
  if (t.state != State::kBrowse) return Status(kWrongState, "Tabelle " + Q(t.name) + ": erst Post oder Cancel");
  if (t.read_only) return Status(kReadOnly, "Tabelle " + Q(t.name) + " ist nur zum Lesen geöffnet");
  t.edit = t.defaults;
  t.changed.assign(t.nf(), false);
  // Defaults travel with the record: the server starts from the same values.
  t.server_editing = false;
  t.state = State::kInsert;
  return Status::Ok();
}

Status RemoteTable::Edit() { return s_->Move(Op::kEdit); }

Status RemoteTable::Post() {
  RemoteTableState& t = *s_;
  Status s = t.RequireEdit();
  if (!s.ok()) return s;
  wire::Writer w = t.Req(Op::kPost);
  w.U8(t.state == State::kInsert ? 1 : 0);
  uint32_t n = 0;
  for (bool c : t.changed) n += c ? 1 : 0;
  w.U32(n);
  for (size_t i = 0; i < t.nf(); ++i) {
    if (!t.changed[i]) continue;
    w.U32(static_cast<uint32_t>(i));
    w.Val(t.edit[i]);
  }
  std::vector<Value> keep = t.edit;
  std::vector<bool> keep_changed = t.changed;
  State before = t.state;
  t.batch = kFirstBatch;
  s = t.CursorCall(w);
  if (!s.ok() && t.state == State::kBrowse && s.code() != kServerNotFound) {
    // The server could not even start the record (e.g. read-only): the client keeps its record.
    t.state = before;
  }
  if (!s.ok()) {
    t.edit = std::move(keep);
    t.changed = std::move(keep_changed);
  }
  return s;
}

Result<bool> RemoteTable::PostQueued() {
  RemoteTableState& t = *s_;
  if (t.state != State::kInsert)
    return Status(kWrongState, "Tabelle " + Q(t.name) + ": kein neuer Datensatz (Insert fehlt)");
  if (t.server_editing) return false;  // its BLOB went to the server already: Post
  t.Queue();
  return true;
}

Status RemoteTable::FlushQueue(std::vector<Status>* outcomes) {
  RemoteTableState& t = *s_;
  outcomes->clear();
  if (t.queued == 0) return Status::Ok();
  const size_t total = t.queued;
  size_t done = 0;
  Status failed;
  while (done < total) {
    size_t count = 0;
    uint32_t stored = 0;
    Status s = t.SendBatch(done, &count, &stored);
    if (stored > count) {  // an answer that claims more records than the batch held
      failed = Status(kCorrupt, "Tabelle " + t.name + ": ungültige Antwort des Servers auf das Massen-Einfügen");
      break;
    }
    outcomes->insert(outcomes->end(), stored, Status::Ok());
    done += stored;
    if (s.ok()) continue;
    if (s.code() != kKeyViolation || stored >= count) {
      failed = s.WithMessage(s.message() + " (Massen-Einfügen: " + std::to_string(total - done) + " von " +
                             std::to_string(total) + " Datensätzen nicht gespeichert)");
      break;
    }
    outcomes->push_back(s);  // this record clashed; the ones after it go out in the next batch
    ++done;
  }
  t.DropQueue();
  if (!failed.ok()) outcomes->clear();
  return failed;
}

size_t RemoteTable::QueuedCount() const { return s_->queued; }

const std::vector<Value>& RemoteTable::QueuedRecord(size_t i) const { return s_->queue[i]; }

void RemoteTable::Cancel() {
  RemoteTableState& t = *s_;
  if (t.state == State::kBrowse) return;
  if (t.server_editing) {
    t.CursorCall(t.Req(Op::kCancel));
  }
  t.state = State::kBrowse;
  t.server_editing = false;
  t.edit.clear();
}

Status RemoteTable::Delete() {
  RemoteTableState& t = *s_;
  if (t.state != State::kBrowse) return Status(kWrongState, "Tabelle " + Q(t.name) + ": erst Post oder Cancel");
  if (!has_record()) return t.NoRecord();
  return t.Move(Op::kDelete);
}

Status RemoteTable::EmptyTable() { return s_->Move(Op::kEmptyTable); }

// ---- fields

Result<Value> RemoteTable::GetAt(int i) const {
  RemoteTableState& t = *s_;
  if (i < 0 || static_cast<size_t>(i) >= t.nf())
    return Status(kFieldNotFound, "Feldnummer " + std::to_string(i) + " ungültig");
  const Value* cur = t.Current();
  if (!cur) return t.NoRecord();
  const Value& v = cur[i];
  if (IsBlobType(t.dict.fields[static_cast<size_t>(i)].type) && (!v.is_null() || t.server_editing)) {
    if (t.state != State::kBrowse && !t.server_editing) return v;
    return t.FetchField(i);
  }
  return v;
}

const Value& RemoteTable::ValueAt(int i) const {
  static const Value kNull;
  const Value* cur = s_->Current();
  if (!cur || i < 0 || static_cast<size_t>(i) >= s_->nf()) return kNull;
  return cur[i];
}

Result<Value> RemoteTable::Get(std::string_view field) const {
  Status err;
  int i = s_->Field(field, &err);
  if (i < 0) return err;
  return GetAt(i);
}

Result<bool> RemoteTable::IsNull(std::string_view field) const {
  Status err;
  int i = s_->Field(field, &err);
  if (i < 0) return err;
  const Value* cur = s_->Current();
  if (!cur) return s_->NoRecord();
  return cur[i].is_null();
}

Result<std::string> RemoteTable::GetText(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return v->ToString();
}

Result<int64_t> RemoteTable::GetInt(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return internal::ValueAsInt(*v, field);
}

Result<bool> RemoteTable::GetBool(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return internal::ValueAsBool(*v, field);
}

Result<double> RemoteTable::GetFloat(std::string_view field) const {
  auto v = Get(field);
  if (!v.ok()) return v.status();
  return internal::ValueAsFloat(*v, field);
}

Status RemoteTable::SetAt(int i, const Value& value) {
  RemoteTableState& t = *s_;
  Status s = t.RequireEdit();
  if (!s.ok()) return s;
  if (i < 0 || static_cast<size_t>(i) >= t.nf())
    return Status(kFieldNotFound, "Feldnummer " + std::to_string(i) + " ungültig");
  const FieldDef& f = t.dict.fields[static_cast<size_t>(i)];
  if (IsBlobType(f.type) && !value.is_null()) {
    if (value.kind() != ValueKind::kBytes && value.kind() != ValueKind::kText)
      return Status(kConversion, "Feld " + Q(f.name) + ": BLOB-Felder nehmen nur Bytes oder Text");
    return SetBlob(f.name, value.as_string());
  }
  auto c = internal::ConvertForField(f, value);
  if (!c.ok()) return c.status();
  t.edit[static_cast<size_t>(i)] = std::move(*c);
  t.changed[static_cast<size_t>(i)] = true;
  return Status::Ok();
}

Status RemoteTable::Set(std::string_view field, const Value& value) {
  Status err;
  int i = s_->Field(field, &err);
  if (i < 0) return err;
  return SetAt(i, value);
}
Status RemoteTable::SetNull(std::string_view field) { return Set(field, Value()); }
Status RemoteTable::SetText(std::string_view field, std::string_view utf8) {
  return Set(field, Value::Text(std::string(utf8)));
}
Status RemoteTable::SetInt(std::string_view field, int64_t v) { return Set(field, Value::Int(v)); }
Status RemoteTable::SetBool(std::string_view field, bool v) { return Set(field, Value::Bool(v)); }
Status RemoteTable::SetFloat(std::string_view field, double v) { return Set(field, Value::Float(v)); }

// ---- BLOBs

Result<int64_t> RemoteTable::BlobSize(std::string_view field) const {
  Status err;
  int i = s_->Field(field, &err);
  if (i < 0) return err;
  if (!IsBlobType(s_->dict.fields[static_cast<size_t>(i)].type))
    return Status(kInvalidArgument, "Feld " + Q(field) + " ist kein BLOB-Feld");
  const Value* cur = s_->Current();
  if (!cur) return s_->NoRecord();
  if (cur[i].is_null() && !s_->server_editing) return int64_t{0};
  wire::Writer w = s_->Req(Op::kBlobSize);
  w.U32(static_cast<uint32_t>(i));
  std::string body;
  Status s = s_->conn->Call(w, &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  int64_t n;
  if (!r.I64(&n) || !r.Done()) return BadAnswer();
  return n;
}

Result<std::unique_ptr<BlobReader>> RemoteTable::OpenBlobReader(std::string_view field) {
  Status err;
  int i = s_->Field(field, &err);
  if (i < 0) return err;
  if (s_->state != State::kBrowse && !s_->server_editing) {
    Status s = s_->EnsureServerEditing();
    if (!s.ok()) return s;
  }
  wire::Writer w = s_->Req(Op::kBlobOpenRead);
  w.U32(static_cast<uint32_t>(i));
  std::string body;
  Status s = s_->conn->Call(w, &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  int64_t size;
  if (!r.I64(&size) || !r.Done() || size < 0) return BadAnswer();
  return Result<std::unique_ptr<BlobReader>>(std::make_unique<RemoteBlobReader>(s_.get(), size));
}

Result<std::unique_ptr<BlobWriter>> RemoteTable::OpenBlobWriter(std::string_view field) {
  RemoteTableState& t = *s_;
  Status err;
  int i = t.Field(field, &err);
  if (i < 0) return err;
  Status s = t.RequireEdit();
  if (!s.ok()) return s;
  if (!IsBlobType(t.dict.fields[static_cast<size_t>(i)].type))
    return Status(kInvalidArgument, "Feld " + Q(field) + " ist kein BLOB-Feld");
  s = t.EnsureServerEditing();
  if (!s.ok()) return s;
  wire::Writer w = t.Req(Op::kBlobOpenWrite);
  w.U32(static_cast<uint32_t>(i));
  s = t.conn->Call(w);
  if (!s.ok()) return s;
  // The BLOB is no longer null; its content lives on the server.
  t.edit[static_cast<size_t>(i)] = Value::Int(1);
  t.changed[static_cast<size_t>(i)] = false;
  return Result<std::unique_ptr<BlobWriter>>(std::make_unique<RemoteBlobWriter>(s_.get()));
}

Result<std::string> RemoteTable::GetBlob(std::string_view field) {
  auto r = OpenBlobReader(field);
  if (!r.ok()) return r.status();
  // The size comes from the server: it decides when to stop, not how much memory to take up front.
  std::string out, buf(wire::kBlobChunk, '\0');
  for (;;) {
    auto n = (*r)->Read(&buf[0], buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

Status RemoteTable::SetBlob(std::string_view field, std::string_view bytes) {
  auto w = OpenBlobWriter(field);
  if (!w.ok()) return w.status();
  Status s = (*w)->Write(bytes.data(), bytes.size());
  Status c = (*w)->Close();
  return s.ok() ? c : s;
}

Status RemoteTable::ReadBlobToFile(std::string_view field, const std::string& path) {
  auto r = OpenBlobReader(field);
  if (!r.ok()) return r.status();
  return internal::CopyBlobToFile(**r, path);
}

Status RemoteTable::WriteBlobFromFile(std::string_view field, const std::string& path) {
  return internal::CopyFileToBlob(path, [&] { return OpenBlobWriter(field); });
}

// ---- auto-increment

Result<int64_t> RemoteTable::GetAutoIncValue() {
  std::string body;
  Status s = s_->conn->Call(s_->Req(Op::kGetAutoInc), &body);
  if (!s.ok()) return s;
  wire::Reader r(body);
  int64_t v;
  if (!r.I64(&v) || !r.Done()) return BadAnswer();
  return v;
}

Status RemoteTable::SetAutoIncValue(int64_t value) {
  wire::Writer w = s_->Req(Op::kSetAutoInc);
  w.I64(value);
  return s_->conn->Call(w);
}

}  // namespace qv::ts
