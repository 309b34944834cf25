// Database server benchmarks (not tests): the remote engine over loopback against the local engine on the
// same machine, several clients against one, and the memory an idle connection costs. Ratios are
// baseline time / remote time (1.0 = as fast as local; the goal for remote against local is 0.5 or more).
//
//   QV_BENCH_ROWS     rows of the insert/scan table (default 50000)
//   QV_BENCH_BLOB_MB  BLOB size in MB (default 32)
//   QV_BENCH_CLIENTS  clients of the concurrency run (default 8)
//   QV_BENCH_IDLE     idle connections of the memory measurement (default 200)
//   QV_BENCH_DIR      folder for the work files (default: the system temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dbserver/server.h"
#include "remote/remote.h"
#include "tablestore/tablestore.h"

namespace fs = std::filesystem;
using namespace qv::ts;
using Clock = std::chrono::steady_clock;

namespace {

// An unset or empty variable gives def; a non-numeric value gives atol's 0.
long EnvLong(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : def;
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Any failing status ends the whole benchmark with exit code 1, after printing the step's name.
void Check(const qv::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}
// Unwraps a result or exits through Check; the value is moved out of r.
template <class T>
T Must(qv::Result<T> r, const char* what) {
  Check(r.status(), what);
  return std::move(*r);
}

// Insert fills the first five fields; Data, the BLOB field, is written only by Blob. ByID is
// unique on ID, so the inserted IDs must differ.
Dictionary MixedDictionary() {
  Dictionary d;
  d.AddField("ID", FieldType::kInt32, 0, true);
  d.AddField("Name", FieldType::kNullString, 40);
  d.AddField("Amount", FieldType::kCurrency);
  d.AddField("Stamp", FieldType::kDateTime);
  d.AddField("Flag", FieldType::kBoolean);
  d.AddField("Data", FieldType::kBlob);
  d.AddIndex("ByID", {"ID"}, true);
  d.default_index = 0;
  return d;
}

// Inserts rows in one transaction on either engine. queued: the records go in as queued appends
// (PostQueued, FlushQueue every 4096 records and at the end).
double Insert(AnyDatabase& db, const std::string& table, long rows, bool queued = false) {
  Check(db.CreateTable(table, MixedDictionary()), "create");
  auto t = Must(db.OpenAnyTable(table), "open");
  // Timing starts after the table is created and opened, so only the transaction and the rows are
  // measured.
  auto start = Clock::now();
  Check(db.StartTransaction(), "start");
  std::vector<qv::Status> outcomes;
  // FlushQueue reports one outcome per queued record, and any failed record ends the run.
  auto flush = [&] {
    Check(t->FlushQueue(&outcomes), "flush");
    for (const qv::Status& o : outcomes) Check(o, "queued post");
  };
  for (long i = 0; i < rows; ++i) {
    Check(t->Insert(), "insert");
    (void)t->SetAt(0, Value::Int(i));  // the fields fit by construction; Post reports anything else
    (void)t->SetAt(1, Value::Text("Mandant Nummer " + std::to_string(i * 7919 % 1000003)));
    (void)t->SetAt(2, Value::Currency(i * 125));
    (void)t->SetAt(3, Value::DateTime(63000000000000LL + i * 1000));
    (void)t->SetAt(4, Value::Bool(i % 2 == 0));
    // A false result from PostQueued falls through to the direct Post below.
    if (queued && Must(t->PostQueued(), "queue")) {
      // Flushing at 4096 keeps the queue bounded; with 50000 rows that means 12 flushes in the
      // loop and the remainder afterwards.
      if (t->QueuedCount() >= 4096) flush();
      continue;
    }
    Check(t->Post(), "post");
  }
  // The last partial queue is flushed before Commit so its records belong to the transaction.
  if (queued) flush();
  Check(db.Commit(), "commit");
  return Seconds(start);
}

template <class Db>
double Scan(Db& db, const std::string& table, long rows) {
  auto t = Must(db.OpenTable(table), "open");
  auto start = Clock::now();
  long n = 0;
  int64_t sum = 0;
  // The loop stops at the first failing move or at eof; a failure is not reported by itself but
  // shows up in the row count check.
  for (qv::Status s = t->First(); s.ok() && !t->eof(); s = t->Next()) {
    // The sum makes each row's values actually read; it is printed only in the warning.
    sum += t->ValueAt(0).as_int() + static_cast<int64_t>(t->ValueAt(1).as_string().size());
    ++n;
  }
  double secs = Seconds(start);
  // If a scan stops at 49000 of 50000 rows, a warning is printed, but the time is still returned.
  if (n != rows) std::printf("WARNING: scanned %ld of %ld rows (%lld)\n", n, rows, static_cast<long long>(sum));
  return secs;
}

template <class Db>
void Blob(Db& db, long mb, double* write_s, double* read_s) {
  Check(db.CreateTable("Blobs", MixedDictionary()), "create");
  auto t = Must(db.OpenTable("Blobs"), "open");
  // 64 KiB pieces, mb * 16 of them: 32 MB gives 512 writes and 33554432 bytes.
  std::string piece(64 * 1024, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
  auto start = Clock::now();
  Check(t->Insert(), "insert");
  t->SetAt(0, Value::Int(1));
  {
    auto w = Must(t->OpenBlobWriter("Data"), "writer");
    for (long i = 0; i < mb * 16; ++i) Check(w->Write(piece.data(), piece.size()), "write");
    Check(w->Close(), "close");
  }
  Check(t->Post(), "post");
  *write_s = Seconds(start);
  start = Clock::now();
  // First returns to the single record just posted; the read reuses piece as its buffer.
  Check(t->First(), "first");
  auto r = Must(t->OpenBlobReader("Data"), "reader");
  size_t total = 0;
  for (;;) {
    auto n = Must(r->Read(&piece[0], piece.size()), "read");
    if (n == 0) break;
    total += n;
  }
  *read_s = Seconds(start);
  if (total != static_cast<size_t>(mb) * 1024 * 1024) std::printf("WARNING: read %zu bytes\n", total);
}

// Uses Linux /proc: with no file or no VmRSS line it returns 0. atol skips the spaces after the
// label and stops at " kB".
long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main() {
  long rows = EnvLong("QV_BENCH_ROWS", 50000);
  long mb = EnvLong("QV_BENCH_BLOB_MB", 32);
  long clients = EnvLong("QV_BENCH_CLIENTS", 8);
  long idle = EnvLong("QV_BENCH_IDLE", 200);
  const char* base_env = std::getenv("QV_BENCH_DIR");
  // The clock count makes the work folder unique per run.
  fs::path base = fs::path(base_env && *base_env ? base_env : fs::temp_directory_path().string()) /
                  ("qvdbbench-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(base / "local");
  fs::create_directories(base / "server");
  {
    std::ofstream settings(base / "server" / qv::dbserver::kSettingsFileName, std::ios::binary);
    settings << "[ServerEngine_AliasHandler]\r\nAliases_Value=Bench=" << (base / "remote").string() << ";\r\n"
             << "[TCPIPv4Transport]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
             << "RespondToBroadcasts_Value=FALSE\r\n[QvServer]\r\nMaxConnections_Value=4096\r\n";
  }
  auto file = Must(qv::dbserver::SettingsFile::Load((base / "server").string()), "settings");
  auto server = Must(qv::dbserver::Server::Start(std::move(file)), "server");
  RemoteAddress addr;
  addr.server = "127.0.0.1";
  addr.port = server->plain_port();

  auto local = Must(Database::OpenFolder((base / "local").string(), "nx1"), "local");
  auto session = Must(RemoteSession::Connect(addr), "connect");
  auto remote = Must(session.OpenDatabase("Bench"), "remote");

  // Remote per-row insert, remote queued insert, then local insert, each into "Rows"; the bulk
  // line compares the local per-row time with the remote queued time.
  double ri = Insert(remote, "Rows", rows), rb = Insert(remote, "Rows", rows, true), li = Insert(local, "Rows", rows);
  double ls = Scan(local, "Rows", rows), rs = Scan(remote, "Rows", rows);
  std::printf("rows: %ld (int32, null string, currency, date-time, boolean; unique index), one transaction\n", rows);
  // Ratio = local time / remote time: local 2.0 s against remote 4.0 s prints 0.50, the goal's
  // threshold.
  std::printf("insert  local %.3f s (%.0f rows/s)  remote %.3f s (%.0f rows/s)  ratio %.2f\n", li, rows / li, ri,
              rows / ri, li / ri);
  std::printf("bulk    local %.3f s (%.0f rows/s)  remote %.3f s (%.0f rows/s)  ratio %.2f\n", li, rows / li, rb,
              rows / rb, li / rb);
  std::printf("scan    local %.3f s (%.0f rows/s)  remote %.3f s (%.0f rows/s)  ratio %.2f\n", ls, rows / ls, rs,
              rows / rs, ls / rs);

  double lw, lr, rw, rr;
  // Local first, then remote, each into a "Blobs" table of its own database; the MB/s figures
  // divide mb by the seconds.
  Blob(local, mb, &lw, &lr);
  Blob(remote, mb, &rw, &rr);
  std::printf("BLOB %ld MB\n", mb);
  std::printf("write   local %.3f s (%.0f MB/s)  remote %.3f s (%.0f MB/s)  ratio %.2f\n", lw, mb / lw, rw, mb / rw,
              lw / rw);
  std::printf("read    local %.3f s (%.0f MB/s)  remote %.3f s (%.0f MB/s)  ratio %.2f\n", lr, mb / lr, rr, mb / rr,
              lr / rr);

  // Several clients at once, each inserting into and scanning a table of its own, against one client
  // doing the same work alone.
  long per_client = std::max(1L, rows / 5);
  // Each worker opens its own session and database and works on a table named after its id.
  auto work = [&](long id) {
    auto s = Must(RemoteSession::Connect(addr), "connect");
    auto db = Must(s.OpenDatabase("Bench"), "open");
    std::string name = "C" + std::to_string(id);
    Insert(db, name, per_client);
    Scan(db, name, per_client);
  };
  auto start = Clock::now();
  // The solo run uses id 1000, table C1000, apart from the threads' C0, C1 and so on.
  work(1000);
  double one = Seconds(start);
  start = Clock::now();
  std::vector<std::thread> threads;
  for (long c = 0; c < clients; ++c) threads.emplace_back(work, c);
  for (auto& t : threads) t.join();
  double many = Seconds(start);
  // Throughput ratio = one * clients / many: one client 1.0 s and 8 clients together 2.0 s gives
  // 4.00.
  std::printf(
      "clients %ld x (%ld inserts + scan): one client %.3f s, %ld clients %.3f s, throughput ratio %.2f "
      "(%u hardware threads)\n",
      clients, per_client, one, clients, many, one * clients / many, std::thread::hardware_concurrency());

  // Memory of idle connections (client and server side together; both live in this process).
  long before = RssKb();
  std::vector<RemoteSession> sessions;
  // The sessions stay alive in the vector until they are cleared, and the second reading is taken
  // 300 ms after the last connect.
  for (long i = 0; i < idle; ++i) sessions.push_back(Must(RemoteSession::Connect(addr), "idle"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long after = RssKb();
  // Per-connection KB = growth / idle: 20000 KB more for 200 connections prints 100.0. Where RssKb
  // yields 0 both times, this prints 0.0.
  std::printf("idle connections %ld: %.1f KB resident each (server and client side), server counts %d\n", idle,
              static_cast<double>(after - before) / static_cast<double>(idle), server->ConnectionCount());
  // The sessions are closed before the server stops. remove_all takes an error_code, so a failed
  // cleanup does not throw.
  sessions.clear();
  server->Stop();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
