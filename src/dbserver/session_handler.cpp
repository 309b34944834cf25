/*
 * Executes one client session's requests. Handle splits off the op byte; Dispatch serves the
 * session ops and the restructure-job polls and passes the other ops, by op range, to DatabaseOp
 * or TableOp. Open databases, tables and jobs get handles from next_handle_, a single counter, and
 * live in dbs_, tables_ and jobs_. Each open database or table takes a unit from an OpenBudget,
 * which may be shared by all sessions, and gives it back when closed. Malformed requests set
 * *fatal so the caller ends the connection; failed operations are answered with their Status.
 */
#include "dbserver/session_handler.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "remote/wire.h"
#include "tablestore/cipher.h"
#include "tablestore/dict_codec.h"
#include "tablestore/files.h"
#include "tablestore/format.h"
#include "tablestore/internal.h"

namespace qv::dbserver {

using wire::Op;

// Folder and extension are kept so that a restructure job can open its own Database on the same
// folder.
struct SessionHandler::DbSlot {
  ts::Database db;
  std::string folder;
  std::string extension;
};

// db is the dbs_ handle the table was opened through; closing that database drops the table. A
// table has at most one blob reader and one blob writer.
struct SessionHandler::TableSlot {
  std::unique_ptr<ts::Table> table;
  uint32_t db = 0;
  std::unique_ptr<ts::BlobReader> reader;
  std::unique_ptr<ts::BlobWriter> writer;
};

// A restructure running on its own thread with its own database object; the client polls it.
struct SessionHandler::Job {
  std::thread thread;
  // percent and cancel are shared between the job thread, which writes percent, and the session,
  // which sets cancel; both are atomics.
  std::atomic<int> percent{0};
  std::atomic<bool> cancel{false};
  // Set under mu after result is stored, as the thread's last step; a poll that sees done and then
  // takes mu finds the final result.
  std::atomic<bool> done{false};
  std::mutex mu;
  Status result;
};

namespace {

Status BadRequest() { return Status(wire::kBadFrame, "Ungültige Anfrage"); }
Status TooManyJobs() { return Status(kBusy, "Zu viele Umstrukturierungen gleichzeitig in dieser Verbindung"); }

// Restructure jobs of one session at once (a client that needs more is broken or hostile).
constexpr size_t kMaxJobs = 4;
Status BadHandle() { return Status(wire::kBadHandle, "Unbekannter Verweis (Datenbank, Tabelle oder Auftrag)"); }

// Messages echo names and values the client sent. A long echo is cut in the middle (the start and the end,
// which name the field or table, stay), so that an error always fits its frame.
constexpr size_t kMaxMessage = 1024;
// A clipped message keeps up to 640 bytes at the start and about 384 (1024 - 640) at the end.
constexpr size_t kKeepHead = 640;

// The largest n <= want that does not split a UTF-8 sequence of text.
size_t Utf8Cut(const std::string& text, size_t want) {
  while (want > 0 && want < text.size() && (static_cast<unsigned char>(text[want]) & 0xC0) == 0x80) --want;
  // UTF-8 continuation bytes have the form 10xxxxxx; stepping back over them leaves want on a lead
  // byte. A want at or past the end is returned unchanged.
  return want;
}

// A 2000-byte message keeps bytes 0..639 and the tail from Utf8Cut(2000 - 384 = 1616), reporting
// 2000 - 640 - 384 = 976 bytes left out. When a cut moves back to a character boundary, the head
// gets shorter or the tail longer.
Status Clipped(const Status& s) {
  const std::string& m = s.message();
  if (m.size() <= kMaxMessage) return s;
  size_t head = Utf8Cut(m, kKeepHead);
  size_t tail = Utf8Cut(m, m.size() - (kMaxMessage - kKeepHead));
  return Status(s.code(), m.substr(0, head) + " … (" + std::to_string(m.size() - head - (m.size() - tail)) +
                              " Bytes ausgelassen) … " + m.substr(tail));
}

std::string Answer(const Status& s) {
  wire::Writer w;
  w.StatusOf(Clipped(s));
  return w.data();
}

// Appends the cursor: state, flags (1 eof, 2 bof) and the current record when there is one.
void PutCursor(wire::Writer& w, ts::Table& t) {
  w.U8(static_cast<uint8_t>(t.state()));
  w.U8(static_cast<uint8_t>((t.eof() ? 1 : 0) | (t.bof() ? 2 : 0)));
}

// Every field in dictionary order, as ValueAt reports it; the count is not written, since the
// client knows the dictionary.
void PutRecord(wire::Writer& w, ts::Table& t) {
  int nf = static_cast<int>(t.dictionary().fields.size());
  for (int i = 0; i < nf; ++i) w.Val(t.ValueAt(i));
}

// Answer of a cursor operation: status, cursor, 0 or 1 record.
std::string CursorAnswer(const Status& s, ts::Table& t) {
  wire::Writer w;
  w.StatusOf(Clipped(s));
  PutCursor(w, t);
  // A record is sent when the cursor stands on one, and also in any state other than browse, so
  // the values being edited or inserted reach the client.
  bool rec = t.has_record() || t.state() != ts::Table::State::kBrowse;
  w.U32(rec ? 1 : 0);
  if (rec) PutRecord(w, t);
  return w.data();
}

// Whether the file begins like a table file of the store: a SQLite database with our application id, or
// the header of an encrypted table. Anything else in an alias folder is not the clients' to delete or
// replace, whatever extension they open the database with.
bool IsTableFile(const std::string& path) {
  // An unreadable or missing file gives gcount 0 and so an empty h, which is neither encrypted nor
  // SQLite.
  std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
  char head[72] = {};
  f.read(head, sizeof head);
  std::string_view h(head, static_cast<size_t>(f.gcount()));
  // The encrypted header is checked first, because such a file does not begin with the SQLite
  // text.
  if (ts::internal::LooksEncrypted(h)) return true;
  // The 16 bytes include the NUL that ends the SQLite magic; a file shorter than 72 bytes cannot
  // hold the application id at offset 68.
  if (h.size() < sizeof head || h.substr(0, 16) != std::string_view("SQLite format 3\0", 16)) return false;
  uint32_t app = 0;
  for (int i = 68; i < 72; ++i) app = app << 8 | static_cast<unsigned char>(h[i]);  // big-endian in the header
  return app == static_cast<uint32_t>(ts::internal::kApplicationId);
}

// Refuses to delete or replace an existing file that is not a table of the store (kNotATable).
Status MayRemoveTableFile(const ts::Database& db, const std::string& name) {
  // The name is checked before it is turned into a path. A file that does not exist may be created
  // or removed, since nothing is lost.
  Status s = ts::internal::CheckTableName(name);
  if (!s.ok()) return s;
  std::string path = db.TablePath(name);
  if (!ts::internal::FileExists(path) || IsTableFile(path)) return Status::Ok();
  return Status(ts::kNotATable, "Die Datei \"" + name + "." + db.extension() +
                                    "\" ist keine Tabelle und wird weder gelöscht noch ersetzt");
}

// The answer to a request that breaks the protocol; the connection ends after it.
std::string Violation(bool* fatal) {
  *fatal = true;
  return Answer(BadRequest());
}

}  // namespace

// The per-connection cap is checked first; then a compare-exchange loop reserves a unit of used_
// without a lock. compare_exchange_weak reloads cur when it fails, so the checks run again with
// the current count.
Status OpenBudget::Take(size_t held) {
  if (held >= static_cast<size_t>(per_connection_))
    return Status(kBusy, "Zu viele offene Datenbanken und Tabellen in dieser Verbindung (höchstens " +
                             std::to_string(per_connection_) + ")");
  int cur = used_.load();
  do {
    int sessions = sessions_.load();
    bool full = cur >= total_;
    // Once three quarters are in use, a session that already holds its share total/sessions is
    // refused: with total 100, 4 sessions and 80 used (at least 75), a session holding 25 is
    // refused and one holding 10 gets a unit.
    bool over_share = cur >= total_ - total_ / 4 && sessions > 0 && held >= static_cast<size_t>(total_ / sessions);
    if (full || over_share)
      return Status(kBusy, "Der Datenbankserver hat zu viele offene Datenbanken und Tabellen (" + std::to_string(cur) +
                               " von höchstens " + std::to_string(total_) + ", " + std::to_string(held) +
                               " davon in dieser Verbindung); schließen Sie nicht benötigte Tabellen");
  } while (!used_.compare_exchange_weak(cur, cur + 1));
  return Status::Ok();
}

// Without a shared budget the session gets its own, whose total equals the per-connection limit.
// Join counts the session for the fair share, and the destructor's Leave undoes it.
SessionHandler::SessionHandler(const ServerSettings& settings, OpenBudget* budget)
    : settings_(settings), budget_(budget) {
  if (!budget_) {
    own_budget_ = std::make_unique<OpenBudget>(settings.max_open_per_connection, settings.max_open_per_connection);
    budget_ = own_budget_.get();
  }
  budget_->Join();
  for (const auto& a : settings.aliases) session_.AddAlias(a.first, a.second);
}

SessionHandler::~SessionHandler() {
  Close();
  budget_->Leave();
}

// Jobs are cancelled and joined first, since their threads point into jobs_. Blob readers and
// writers are released before edits are cancelled. Every database in a transaction is rolled back,
// and the number of rollbacks is returned. The budget is returned from held() before the maps are
// cleared.
int SessionHandler::Close() {
  for (auto& j : jobs_) {
    j.second->cancel = true;
    if (j.second->thread.joinable()) j.second->thread.join();
  }
  jobs_.clear();
  for (auto& t : tables_) {
    t.second->reader.reset();
    t.second->writer.reset();
    if (t.second->table && t.second->table->state() != ts::Table::State::kBrowse) t.second->table->Cancel();
  }
  int rolled_back = 0;
  for (auto& d : dbs_) {
    if (d.second->db.InTransaction()) {
      d.second->db.Rollback();
      ++rolled_back;
    }
  }
  budget_->Give(held());
  tables_.clear();
  dbs_.clear();
  return rolled_back;
}

// An empty request has no op byte and breaks the protocol; otherwise the Reader gets everything
// after the first byte.
std::string SessionHandler::Handle(std::string_view request, bool* fatal) {
  *fatal = false;
  if (request.empty()) return Violation(fatal);
  wire::Reader r(request.substr(1));
  std::string answer = Dispatch(static_cast<uint8_t>(request[0]), r, fatal);
  // What still does not fit (a field's content larger than the frame) is answered with an error, and the
  // connection stays.
  if (answer.size() > settings_.max_frame)
    return Answer(Status(wire::kFrameTooLarge, "Die Antwort (" + std::to_string(answer.size()) +
                                                   " Bytes) ist größer als die Rahmengrenze von " +
                                                   std::to_string(settings_.max_frame) + " Bytes"));
  return answer;
}

std::string SessionHandler::Dispatch(uint8_t op_byte, wire::Reader& r, bool* fatal) {
  Op op = static_cast<Op>(op_byte);
  wire::Writer w;

  // ---- session
  if (op == Op::kServerInfo || op == Op::kAliasNames) {
    // These ops carry no arguments; trailing bytes count as a violation.
    if (!r.Done()) return Violation(fatal);
    if (op == Op::kServerInfo && !settings_.server_info_active)
      return Answer(Status(ts::kPluginOff, "Das Plugin \"Server-Information\" ist am Datenbankserver deaktiviert"));
    w.StatusOf(Status::Ok());
    if (op == Op::kServerInfo) {
      w.U32(settings_.reported_version);
      w.Str(settings_.server_name);
    }
    w.Strs(session_.AliasNames());
    return w.data();
  }
  if (op == Op::kOpenDatabase) {
    std::string alias, ext;
    if (!r.Str(&alias) || !r.Str(&ext) || !r.Done()) return Violation(fatal);
    // The unit is taken before opening and given back on failure, so the budget always matches
    // what the session holds.
    Status room = budget_->Take(held());
    if (!room.ok()) return Answer(room);
    auto db = session_.OpenDatabase(alias, ext);
    if (!db.ok()) {
      budget_->Give(1);
      return Answer(db.status());
    }
    auto slot = std::make_unique<DbSlot>();
    slot->db = *db;
    slot->folder = db->folder();
    slot->extension = ext;
    // One counter serves databases, tables and jobs, so each new handle differs from the other
    // kinds too.
    uint32_t h = next_handle_++;
    dbs_[h] = std::move(slot);
    w.StatusOf(Status::Ok());
    w.U32(h);
    return w.data();
  }

  // ---- restructure jobs
  if (op == Op::kRestructurePoll || op == Op::kRestructureCancel) {
    // Answers status, done flag and percent. Once the job is done, the poll joins the thread,
    // appends its result and frees the handle, so a later poll of that handle gets BadHandle.
    // Cancel only sets the flag; the thread stops when Restructure next asks for progress.
    uint32_t h;
    if (!r.U32(&h) || !r.Done()) return Violation(fatal);
    auto it = jobs_.find(h);
    if (it == jobs_.end()) return Answer(BadHandle());
    Job& job = *it->second;
    if (op == Op::kRestructureCancel) job.cancel = true;
    w.StatusOf(Status::Ok());
    // done is read once, so the same value decides the flag that is sent and whether to join.
    bool done = job.done;
    w.U8(done ? 1 : 0);
    w.I32(job.percent);
    if (done) {
      job.thread.join();
      {
        std::lock_guard<std::mutex> lock(job.mu);
        w.StatusOf(Clipped(job.result));
      }
      jobs_.erase(it);  // destroys the job's mutex: only after the lock above was released
    }
    return w.data();
  }

  // These ranges rely on the order of the Op values: every database op lies from kCloseDatabase to
  // kOpenTable, every table op from kCloseTable to kPostBatch.
  if (op >= Op::kCloseDatabase && op <= Op::kOpenTable) return DatabaseOp(op, r, fatal);
  if (op >= Op::kCloseTable && op <= Op::kPostBatch) return TableOp(op, r, fatal);
  return Violation(fatal);
}

// Database operations: u32 database handle first.
std::string SessionHandler::DatabaseOp(Op op, wire::Reader& r, bool* fatal) {
  wire::Writer w;
  uint32_t h;
  // An unknown handle is answered with BadHandle and the connection stays; only malformed bytes
  // are fatal.
  if (!r.U32(&h)) return Violation(fatal);
  auto it = dbs_.find(h);
  if (it == dbs_.end()) return Answer(BadHandle());
  DbSlot& slot = *it->second;
  ts::Database& db = slot.db;
  std::string name, a, b;
  switch (op) {
    case Op::kCloseDatabase: {
      if (!r.Done()) return Violation(fatal);
      size_t before = held();
      // The database's tables are dropped first. The difference in held() returns the units of
      // both those tables and the database: two tables plus the database give back 3.
      for (auto t = tables_.begin(); t != tables_.end();) t = t->second->db == h ? tables_.erase(t) : std::next(t);
      if (db.InTransaction()) db.Rollback();
      dbs_.erase(it);
      budget_->Give(before - held());
      return Answer(Status::Ok());
    }
    case Op::kTableNames: {
      if (!r.Done()) return Violation(fatal);
      auto names = db.TableNames();
      if (!names.ok()) return Answer(names.status());
      w.StatusOf(Status::Ok());
      w.Strs(*names);
      return w.data();
    }
    case Op::kTableExists:
      if (!r.Str(&name) || !r.Done()) return Violation(fatal);
      w.StatusOf(Status::Ok());
      w.U8(db.TableExists(name) ? 1 : 0);
      return w.data();
    case Op::kCreateTable: {
      uint8_t replace;
      if (!r.Str(&name) || !r.Str(&a) || !r.Str(&b) || !r.U8(&replace) || !r.Done()) return Violation(fatal);
      // A decode failure keeps its message but is reported as kInvalidDictionary.
      auto dict = ts::internal::DecodeDictionary(a);
      if (!dict.ok()) return Answer(Status(ts::kInvalidDictionary, dict.status().message()));
      // Only a replacing create can overwrite an existing file, so only then must that file be a
      // table of the store.
      if (replace != 0) {
        Status may = MayRemoveTableFile(db, name);
        if (!may.ok()) return Answer(may);
      }
      return Answer(db.CreateTable(name, *dict, b, replace != 0));
    }
    case Op::kDeleteTable:
      if (!r.Str(&name) || !r.Done()) return Violation(fatal);
      {
        Status may = MayRemoveTableFile(db, name);
        if (!may.ok()) return Answer(may);
      }
      return Answer(db.DeleteTable(name));
    case Op::kEmptyTableByName:
      if (!r.Str(&name) || !r.Str(&a) || !r.Done()) return Violation(fatal);
      return Answer(db.EmptyTable(name, a));
    case Op::kGetDictionary: {
      if (!r.Str(&name) || !r.Str(&a) || !r.Done()) return Violation(fatal);
      auto d = db.GetDictionary(name, a);
      if (!d.ok()) return Answer(d.status());
      w.StatusOf(Status::Ok());
      w.Str(ts::internal::EncodeDictionary(*d));
      return w.data();
    }
    case Op::kSetTablePassword:
      if (!r.Str(&name) || !r.Str(&a) || !r.Str(&b) || !r.Done()) return Violation(fatal);
      return Answer(db.SetTablePassword(name, a, b));
    case Op::kRestructureStart: {
      if (!r.Str(&name) || !r.Str(&a) || !r.Str(&b) || !r.Done()) return Violation(fatal);
      auto dict = ts::internal::DecodeDictionary(a);
      if (!dict.ok()) return Answer(Status(ts::kInvalidDictionary, dict.status().message()));
      // Refused while this session has the table open through this database; the job opens the
      // folder afresh on its own Database object.
      for (const auto& t : tables_)
        if (t.second->db == h && ts::internal::IEquals(t.second->table->name(), name))
          return Answer(Status(ts::kTableInUse, "Tabelle \"" + name + "\" ist noch geöffnet"));
      // At most kMaxJobs jobs wait in jobs_; a finished job still counts until a poll frees it.
      if (jobs_.size() >= kMaxJobs) return Answer(TooManyJobs());
      auto job = std::make_unique<Job>();
      Job* jp = job.get();
      std::string folder = slot.folder, ext = slot.extension, pw = b;
      ts::Dictionary nd = *dict;
      // The thread gets copies of folder, extension, name, dictionary and password, and touches
      // nothing of the session except jp. Close or the poll joins it before the Job is destroyed.
      jp->thread = std::thread([jp, folder, ext, name, nd, pw] {
        Status s;
        auto jdb = ts::Database::OpenFolder(folder, ext);
        if (!jdb.ok()) {
          s = jdb.status();
        } else {
          ts::RestructureOptions o;
          o.password = pw;
          // Returning false once cancel is set asks Restructure to stop.
          o.progress = [jp](int percent) {
            jp->percent = percent;
            return !jp->cancel;
          };
          s = jdb->Restructure(name, nd, o);
        }
        std::lock_guard<std::mutex> lock(jp->mu);
        jp->result = s;
        jp->done = true;
      });
      uint32_t jh = next_handle_++;
      jobs_[jh] = std::move(job);
      w.StatusOf(Status::Ok());
      w.U32(jh);
      return w.data();
    }
    case Op::kStartTransaction:
      if (!r.Done()) return Violation(fatal);
      return Answer(db.StartTransaction());
    case Op::kCommit:
      if (!r.Done()) return Violation(fatal);
      return Answer(db.Commit());
    case Op::kRollback:
      if (!r.Done()) return Violation(fatal);
      return Answer(db.Rollback());
    case Op::kOpenTable: {
      ts::OpenOptions o;
      uint8_t ro;
      if (!r.Str(&name) || !r.Str(&o.password) || !r.Str(&o.index) || !r.U8(&ro) || !r.Done()) return Violation(fatal);
      o.read_only = ro != 0;
      // The unit is taken before OpenTable and given back on failure, as for databases.
      Status room = budget_->Take(held());
      if (!room.ok()) return Answer(room);
      auto t = db.OpenTable(name, o);
      if (!t.ok()) {
        budget_->Give(1);
        return Answer(t.status());
      }
      auto ts = std::make_unique<TableSlot>();
      ts->table = std::move(*t);
      ts->db = h;
      ts::Table& tab = *ts->table;
      // The answer reports the name, path, dictionary, index and read-only flag as the opened
      // table has them.
      uint32_t th = next_handle_++;
      w.StatusOf(Status::Ok());
      w.U32(th);
      w.Str(tab.name());
      w.Str(tab.path());
      w.Str(ts::internal::EncodeDictionary(tab.dictionary()));
      w.Str(tab.index_name());
      w.U8(tab.read_only() ? 1 : 0);
      tables_[th] = std::move(ts);
      return w.data();
    }
    default:
      return Violation(fatal);
  }
}

// Table operations: u32 table handle, u32 steps back (see PROTOCOL.md, "Read-ahead").
std::string SessionHandler::TableOp(Op op, wire::Reader& r, bool* fatal) {
  wire::Writer w;
  uint32_t h, back;
  // A client never reads ahead more than one batch, so it never asks to step back further.
  if (!r.U32(&h) || !r.U32(&back) || back > wire::kMaxReadAhead + 1) return Violation(fatal);
  auto it = tables_.find(h);
  if (it == tables_.end()) return Answer(BadHandle());
  TableSlot& slot = *it->second;
  ts::Table& t = *slot.table;
  // Closing needs no cursor, so it is handled before any stepping back.
  if (op == Op::kCloseTable) {
    if (!r.Done()) return Violation(fatal);
    tables_.erase(it);
    budget_->Give(1);
    return Answer(Status::Ok());
  }
  // The client's record lies `back` records before the server's read-ahead position.
  if (back > 0 && t.state() == ts::Table::State::kBrowse) {
    // Steps back at most back records and stops early at the first record; a failing Prior answers
    // at once with the cursor where it stopped.
    for (uint32_t i = 0; i < back && !t.bof(); ++i) {
      Status s = t.Prior();
      if (!s.ok()) return CursorAnswer(s, t);
    }
  }
  int nf = static_cast<int>(t.dictionary().fields.size());
  uint32_t idx = 0;
  switch (op) {
    case Op::kSetIndex: {
      std::string name;
      if (!r.Str(&name) || !r.Done()) return Violation(fatal);
      Status s = t.SetIndex(name);
      // The active index name is appended even when SetIndex failed, so the client always learns
      // which index is in use.
      std::string out = CursorAnswer(s, t);
      wire::Writer tail;
      tail.Str(t.index_name());
      return out + tail.data();
    }
    case Op::kFirst:
    case Op::kLast:
    case Op::kPrior:
    case Op::kCancelRange:
    case Op::kInsert:
    case Op::kEdit:
    case Op::kCancel:
    case Op::kDelete:
    // Each of these moves the cursor or changes the record, so the blob reader is released
    // afterwards. kCancel yields no status, so s stays OK.
    case Op::kEmptyTable: {
      if (!r.Done()) return Violation(fatal);
      Status s;
      if (op == Op::kFirst) s = t.First();
      if (op == Op::kLast) s = t.Last();
      if (op == Op::kPrior) s = t.Prior();
      if (op == Op::kCancelRange) s = t.CancelRange();
      if (op == Op::kInsert) s = t.Insert();
      if (op == Op::kEdit) s = t.Edit();
      if (op == Op::kCancel) {
        slot.writer.reset();
        // The writer is released before the edit it writes into is cancelled.
        t.Cancel();
      }
      if (op == Op::kDelete) s = t.Delete();
      if (op == Op::kEmptyTable) s = t.EmptyTable();
      slot.reader.reset();
      return CursorAnswer(s, t);
    }
    case Op::kNext: {
      uint32_t count;
      // count must be 1..kMaxReadAhead; 0 or more is a violation.
      if (!r.U32(&count) || !r.Done() || count == 0 || count > wire::kMaxReadAhead) return Violation(fatal);
      slot.reader.reset();
      // Read ahead: up to count records, as long as the answer stays well below the frame limit.
      w.StatusOf(Status::Ok());
      std::string records;
      uint32_t n = 0;
      Status s;
      while (n < count) {
        s = t.Next();
        // Stops at the end of the table (no record) or on an error.
        if (!s.ok() || !t.has_record()) break;
        wire::Writer rec;
        PutRecord(rec, t);
        records += rec.data();
        ++n;
        // The batch stops once the records pass half the frame limit: with max_frame 65536, at the
        // first record that takes them past 32768. A single record may still exceed the limit;
        // Handle then answers kFrameTooLarge.
        if (records.size() > settings_.max_frame / 2) break;
      }
      // On an error the records already read are dropped and only the status and the cursor are
      // sent.
      if (!s.ok()) return CursorAnswer(s, t);
      PutCursor(w, t);
      w.U32(n);
      w.Raw(records);
      return w.data();
    }
    case Op::kFindKey: {
      std::vector<ts::Value> key;
      if (!r.Vals(&key) || !r.Done()) return Violation(fatal);
      auto found = t.FindKey(key);
      std::string out = CursorAnswer(found.status(), t);
      // One byte after the cursor answer says whether the key was found.
      return out + std::string(1, found.ok() && *found ? '\1' : '\0');
    }
    case Op::kSetRange: {
      ts::KeyRange range;
      if (!r.Range(&range) || !r.Done()) return Violation(fatal);
      return CursorAnswer(t.SetRange(range), t);
    }
    case Op::kRecordCount: {
      if (!r.Done()) return Violation(fatal);
      auto n = t.RecordCount();
      if (!n.ok()) return Answer(n.status());
      w.StatusOf(Status::Ok());
      w.I64(*n);
      return w.data();
    }
    case Op::kPost: {
      uint8_t insert;
      uint32_t count;
      // count is bounded by the number of fields before the vector is allocated, and every field
      // index must be below nf.
      if (!r.U8(&insert) || !r.U32(&count) || count > static_cast<uint32_t>(nf)) return Violation(fatal);
      std::vector<std::pair<uint32_t, ts::Value>> changes(count);
      for (auto& c : changes)
        if (!r.U32(&c.first) || c.first >= static_cast<uint32_t>(nf) || !r.Val(&c.second)) return Violation(fatal);
      if (!r.Done()) return Violation(fatal);
      Status s;
      // The insert flag starts an insert only in browse state; during an edit or insert the
      // changes go into the current record.
      if (insert != 0 && t.state() == ts::Table::State::kBrowse) s = t.Insert();
      for (size_t i = 0; s.ok() && i < changes.size(); ++i)
        s = t.SetAt(static_cast<int>(changes[i].first), changes[i].second);
      if (s.ok()) {
        slot.writer.reset();
        s = t.Post();
      }
      return CursorAnswer(s, t);
    }
    case Op::kPostBatch: {
      // New records in order; the first failing one is dropped and ends the batch (the ones before stay).
      uint32_t n;
      // n is bounded by kMaxPostBatch before the records are allocated.
      if (!r.U32(&n) || n > wire::kMaxPostBatch) return Violation(fatal);
      std::vector<std::vector<std::pair<uint32_t, ts::Value>>> records(n);
      for (auto& rec : records) {
        uint32_t count;
        if (!r.U32(&count) || count > static_cast<uint32_t>(nf)) return Violation(fatal);
        rec.resize(count);
        for (auto& c : rec)
          if (!r.U32(&c.first) || c.first >= static_cast<uint32_t>(nf) || !r.Val(&c.second)) return Violation(fatal);
      }
      if (!r.Done()) return Violation(fatal);
      slot.reader.reset();
      slot.writer.reset();
      // An edit left open is cancelled, so each batch record starts from browse state.
      if (t.state() != ts::Table::State::kBrowse) t.Cancel();
      // Outside a transaction the batch is one (a record at a time would mean a disk flush per record);
      // the records stored before a failing one are still committed.
      auto db_it = dbs_.find(slot.db);
      ts::Database* own_tx = nullptr;
      // A transaction is started only when the database is not already in one and StartTransaction
      // succeeds; otherwise each Post runs inside the client's transaction or on its own.
      if (db_it != dbs_.end() && !db_it->second->db.InTransaction() && db_it->second->db.StartTransaction().ok())
        own_tx = &db_it->second->db;
      Status s;
      uint32_t stored = 0;
      for (; stored < n; ++stored) {
        s = t.Insert();
        for (size_t i = 0; s.ok() && i < records[stored].size(); ++i)
          s = t.SetAt(static_cast<int>(records[stored][i].first), records[stored][i].second);
        if (s.ok()) s = t.Post();
        if (!s.ok()) {
          // The failing record is cancelled and the batch ends; the records before it remain
          // posted.
          t.Cancel();
          break;
        }
      }
      // If the commit fails, everything is rolled back and stored becomes 0; s keeps an earlier
      // record error, if there was one, before the commit error.
      if (own_tx) {
        Status c = own_tx->Commit();
        if (!c.ok()) {
          own_tx->Rollback();
          if (s.ok()) s = c;
          stored = 0;
        }
      }
      std::string out = CursorAnswer(s, t);
      wire::Writer tail;
      // The stored count follows the cursor answer: a batch of 5 whose 4th record fails gives 3,
      // or 0 when the commit fails.
      tail.U32(stored);
      return out + tail.data();
    }
    case Op::kGetField:
    case Op::kBlobOpenRead:
    case Op::kBlobOpenWrite:
    case Op::kBlobSize: {
      if (!r.U32(&idx) || !r.Done() || idx >= static_cast<uint32_t>(nf)) return Violation(fatal);
      // Blob operations address the field by name, GetAt by index.
      const std::string& field = t.dictionary().fields[idx].name;
      if (op == Op::kGetField) {
        auto v = t.GetAt(static_cast<int>(idx));
        if (!v.ok()) return Answer(v.status());
        w.StatusOf(Status::Ok());
        w.Val(*v);
        return w.data();
      }
      if (op == Op::kBlobSize) {
        auto n = t.BlobSize(field);
        if (!n.ok()) return Answer(n.status());
        w.StatusOf(Status::Ok());
        w.I64(*n);
        return w.data();
      }
      if (op == Op::kBlobOpenRead) {
        // Opening a reader replaces any previous one; its size is reported at once.
        slot.reader.reset();
        auto rd = t.OpenBlobReader(field);
        if (!rd.ok()) return Answer(rd.status());
        slot.reader = std::move(*rd);
        w.StatusOf(Status::Ok());
        w.I64(slot.reader->size());
        return w.data();
      }
      slot.writer.reset();
      auto wr = t.OpenBlobWriter(field);
      if (!wr.ok()) return Answer(wr.status());
      slot.writer = std::move(*wr);
      return Answer(Status::Ok());
    }
    case Op::kBlobRead: {
      uint32_t max;
      if (!r.U32(&max) || !r.Done()) return Violation(fatal);
      if (!slot.reader) return Answer(Status(ts::kWrongState, "Kein BLOB zum Lesen geöffnet"));
      // Each read is clamped to kBlobChunk; a max of 0 reads with a null buffer and length 0.
      if (max > wire::kBlobChunk) max = wire::kBlobChunk;
      std::string buf(max, '\0');
      auto n = slot.reader->Read(max ? &buf[0] : nullptr, max);
      if (!n.ok()) return Answer(n.status());
      // The buffer is shrunk to the bytes actually read, which near the end of the blob are fewer
      // than max.
      buf.resize(*n);
      w.StatusOf(Status::Ok());
      w.Str(buf);
      return w.data();
    }
    case Op::kBlobWrite: {
      std::string_view data;
      if (!r.View(&data) || !r.Done()) return Violation(fatal);
      if (!slot.writer) return Answer(Status(ts::kWrongState, "Kein BLOB zum Schreiben geöffnet"));
      return Answer(slot.writer->Write(data.data(), data.size()));
    }
    case Op::kBlobCloseWrite: {
      if (!r.Done()) return Violation(fatal);
      if (!slot.writer) return Answer(Status(ts::kWrongState, "Kein BLOB zum Schreiben geöffnet"));
      // The writer is released even when Close fails, and the failure is reported.
      Status s = slot.writer->Close();
      slot.writer.reset();
      return Answer(s);
    }
    case Op::kGetAutoInc: {
      if (!r.Done()) return Violation(fatal);
      auto v = t.GetAutoIncValue();
      if (!v.ok()) return Answer(v.status());
      w.StatusOf(Status::Ok());
      w.I64(*v);
      return w.data();
    }
    case Op::kSetAutoInc: {
      int64_t v;
      if (!r.I64(&v) || !r.Done()) return Violation(fatal);
      return Answer(t.SetAutoIncValue(v));
    }
    default:
      return Violation(fatal);
  }
}

}  // namespace qv::dbserver
