// Table store benchmarks (not tests): the cursor against raw SQLite prepared statements on the same
// schema, BLOB streams against plain file I/O, and encrypted against plain tables. Each prints its ratio
// (baseline time / our time; 1.0 means as fast as the baseline).
//
//   QV_BENCH_ROWS     rows of the insert/scan table (default 1000000)
//   QV_BENCH_BLOB_MB  size of the BLOB in MB (default 100)
//   QV_BENCH_DIR      folder for the work files (default: the system temporary folder)
//   QV_BENCH_REPEAT   repetitions; the best time of each side counts (default 3; shared machines are noisy)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tablestore/tablestore.h"

namespace fs = std::filesystem;
using namespace qv::ts;
using Clock = std::chrono::steady_clock;

namespace {

// An unset or empty variable gives def. Text that atol cannot read gives 0, and a negative value
// passes through; main clamps only the repeat count.
long EnvLong(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : def;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Ends the process with status 1 on the first error, so no benchmark continues after a failed
// call.
void Check(const qv::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}

// Seven fields, one per type, with a unique index on ID. The raw statements in RowBenchOnce
// address them as f0…f6 of qv_rows in this order, so reordering fields here breaks the raw side's
// comparison.
Dictionary MixedDictionary() {
  Dictionary d;
  d.AddField("ID", FieldType::kInt32, 0, true);
  d.AddField("Name", FieldType::kNullString, 40);
  d.AddField("Amount", FieldType::kCurrency);
  d.AddField("Rate", FieldType::kDouble);
  d.AddField("Stamp", FieldType::kDateTime);
  d.AddField("Flag", FieldType::kBoolean);
  d.AddField("Note", FieldType::kShortString, 20);
  d.AddIndex("ByID", {"ID"}, true);
  d.default_index = 0;
  return d;
}

// Varies both the name text and its digit count from row to row, so strings are neither constant
// nor of equal length.
std::string NameOf(long i) { return "Mandant Nummer " + std::to_string(i * 7919 % 1000003); }

// Inserts the mixed rows through the API in one transaction; returns the seconds.
double ApiInsert(Database& db, const char* table, const std::string& password, long rows) {
  // A fixed base; each row adds 1000 ms, so the time stamps are distinct and ascending.
  const int64_t day0 = int64_t{733526} * kMsPerDay;
  auto t = db.OpenTable(table, {password, ""});
  Check(t.status(), "open table");
  Table& tab = **t;
  // Timing starts after the table is opened, so it covers the transaction's begin, every row and
  // the commit.
  auto a = Clock::now();
  Check(db.StartTransaction(), "begin");
  for (long i = 0; i < rows; ++i) {
    // Each row is Insert, then SetAt by field position 0–6, then Post.
    Check(tab.Insert(), "insert");
    tab.SetAt(0, Value::Int(i));
    tab.SetAt(1, Value::Text(NameOf(i)));
    tab.SetAt(2, Value::Currency(i * 125));
    tab.SetAt(3, Value::Float(i * 0.5));
    tab.SetAt(4, Value::DateTime(day0 + i * 1000));
    tab.SetAt(5, Value::Bool(i % 2 == 0));
    tab.SetAt(6, Value::Text("Notiz"));
    Check(tab.Post(), "post");
  }
  Check(db.Commit(), "commit");
  return Seconds(a, Clock::now());
}

// Reads every row in the order of "ByID" through the API (read-only); returns the seconds.
double ApiScan(Database& db, const char* table, const std::string& password, int64_t* sum) {
  // Opened on the "ByID" index and read-only, so the scan follows ID order like the raw ORDER BY
  // f0.
  auto t = db.OpenTable(table, {password, "ByID", true});
  Check(t.status(), "open table");
  Table& tab = **t;
  auto a = Clock::now();
  // The sum touches all seven fields so that every value is actually read. The raw scan adds the
  // same terms, which lets the two sums be compared afterwards.
  for (Check(tab.First(), "first"); !tab.eof(); Check(tab.Next(), "next")) {
    *sum += tab.ValueAt(0).as_int() + static_cast<int64_t>(tab.ValueAt(1).as_string().size()) +
            tab.ValueAt(2).as_int() + static_cast<int64_t>(tab.ValueAt(3).as_float()) + tab.ValueAt(4).as_int() % 7 +
            tab.ValueAt(5).as_int() + static_cast<int64_t>(tab.ValueAt(6).as_string().size());
  }
  return Seconds(a, Clock::now());
}

struct RowTimes {
  double api_insert, raw_insert, api_scan, raw_scan;
};

RowTimes RowBenchOnce(const std::string& dir, long rows) {
  // Opens the same folder on every repetition; both tables are created through the API, so the raw
  // one has exactly the store's schema.
  auto db = Database::OpenFolder(dir, "nx1");
  Check(db.status(), "open folder");
  Check(db->CreateTable("api", MixedDictionary()), "create api");
  Check(db->CreateTable("raw", MixedDictionary()), "create raw");
  const int64_t day0 = int64_t{733526} * kMsPerDay;

  // ---- insert through the API
  double api_insert = ApiInsert(*db, "api", "", rows);
  // ---- insert with raw prepared statements on the same schema
  double raw_insert;
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db->TablePath("raw").c_str(), &raw);
    // A negative cache_size is read by SQLite as KiB, so this is 8192 KiB.
    sqlite3_exec(raw, "PRAGMA cache_size=-8192", nullptr, nullptr, nullptr);  // as the table store's connections
    sqlite3_stmt* s = nullptr;
    // Prepared once outside the timed part. Each row rebinds the values and resets the statement,
    // matching the API's per-row work.
    sqlite3_prepare_v2(raw, "INSERT INTO qv_rows(f0, f1, f2, f3, f4, f5, f6) VALUES(?, ?, ?, ?, ?, ?, ?)", -1, &s,
                       nullptr);
    auto a = Clock::now();
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    for (long i = 0; i < rows; ++i) {
      std::string name = NameOf(i);
      sqlite3_bind_int64(s, 1, i);
      // SQLITE_STATIC makes SQLite use name's buffer without copying; name lives until the end of
      // this iteration, after sqlite3_step has run.
      sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, i * 125);
      sqlite3_bind_double(s, 4, i * 0.5);
      sqlite3_bind_int64(s, 5, day0 + i * 1000);
      sqlite3_bind_int64(s, 6, i % 2 == 0);
      sqlite3_bind_text(s, 7, "Notiz", 5, SQLITE_STATIC);
      // Any step failure ends the process at once, without a message.
      if (sqlite3_step(s) != SQLITE_DONE) std::exit(1);
      sqlite3_reset(s);
    }
    // BEGIN and COMMIT fall inside the timed part, as they do in ApiInsert.
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    raw_insert = Seconds(a, Clock::now());
    sqlite3_finalize(s);
    sqlite3_close(raw);
  }
  // ---- full scan in index order through the API
  int64_t api_sum = 0;
  double api_scan = ApiScan(*db, "api", "", &api_sum);
  // ---- full scan with a raw prepared statement
  double raw_scan;
  int64_t raw_sum = 0;
  {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db->TablePath("raw").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(raw, "PRAGMA cache_size=-8192", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    // rowid breaks ties after f0 to mirror the index order. Column 0 is rowid, so f0…f6 are
    // columns 1–7 below.
    sqlite3_prepare_v2(raw, "SELECT rowid, f0, f1, f2, f3, f4, f5, f6 FROM qv_rows ORDER BY f0, rowid", -1, &s,
                       nullptr);
    auto a = Clock::now();
    while (sqlite3_step(s) == SQLITE_ROW) {
      // Calling sqlite3_column_text first makes the next sqlite3_column_bytes return the UTF-8
      // byte length, and it forces the text to be produced, as the API side does.
      sqlite3_column_text(s, 2);
      sqlite3_column_text(s, 7);
      raw_sum += sqlite3_column_int64(s, 1) + sqlite3_column_bytes(s, 2) + sqlite3_column_int64(s, 3) +
                 static_cast<int64_t>(sqlite3_column_double(s, 4)) + sqlite3_column_int64(s, 5) % 7 +
                 sqlite3_column_int64(s, 6) + sqlite3_column_bytes(s, 7);
    }
    raw_scan = Seconds(a, Clock::now());
    sqlite3_finalize(s);
    sqlite3_close(raw);
  }
  // A mismatch is only reported; the times are still returned.
  if (api_sum != raw_sum)
    std::printf("WARNING: scan results differ (%lld vs %lld)\n", (long long)api_sum, (long long)raw_sum);
  return {api_insert, raw_insert, api_scan, raw_scan};
}

// Each of the four times keeps its own minimum, so the best insert and the best scan may come from
// different runs.
void RowBench(const std::string& dir, long rows, long repeat) {
  RowTimes best = RowBenchOnce(dir, rows);
  for (long i = 1; i < repeat; ++i) {
    RowTimes t = RowBenchOnce(dir, rows);
    best.api_insert = std::min(best.api_insert, t.api_insert);
    best.raw_insert = std::min(best.raw_insert, t.raw_insert);
    best.api_scan = std::min(best.api_scan, t.api_scan);
    best.raw_scan = std::min(best.raw_scan, t.raw_scan);
  }
  double api_insert = best.api_insert, raw_insert = best.raw_insert, api_scan = best.api_scan, raw_scan = best.raw_scan;
  std::printf(
      "rows: %ld, best of %ld (mixed types: int32, null string, currency, double, date-time, boolean, short string; "
      "unique index)\n",
      rows, repeat);
  // Ratio is raw time over API time: raw 2.0 s against API 2.5 s prints 0.80, and values above 1
  // mean the API was faster.
  std::printf("insert  API %.3f s (%.0f rows/s)  raw SQLite %.3f s  ratio %.2f\n", api_insert, rows / api_insert,
              raw_insert, raw_insert / api_insert);
  std::printf("scan    API %.3f s (%.0f rows/s)  raw SQLite %.3f s  ratio %.2f\n", api_scan, rows / api_scan, raw_scan,
              raw_scan / api_scan);
}

Dictionary BlobDictionary() {
  Dictionary d;
  // The 65536 given here is what the report prints as "64 KB blocks".
  d.files = {{"", "", 65536}};
  d.AddField("Name", FieldType::kNullString, 50);
  d.AddField("Data", FieldType::kBlob);
  return d;
}

// Writes one BLOB of mb pieces of *buf (1 MB) through the stream API; returns the seconds.
double ApiBlobWrite(Database& db, const char* table, const std::string& password, long mb, std::vector<char>* buf) {
  auto t = db.OpenTable(table, {password, ""});
  Check(t.status(), "open");
  auto a = Clock::now();
  Check((*t)->Insert(), "insert");
  auto w = (*t)->OpenBlobWriter("Data");
  Check(w.status(), "writer");
  for (long i = 0; i < mb; ++i) Check((*w)->Write(buf->data(), buf->size()), "write");
  Check((*w)->Close(), "close");
  Check((*t)->Post(), "post");
  return Seconds(a, Clock::now());
}

// Reads the first record's BLOB through the stream API (read-only); returns the seconds.
double ApiBlobRead(Database& db, const char* table, const std::string& password, long mb, std::vector<char>* buf) {
  auto t = db.OpenTable(table, {password, "", true});
  Check(t.status(), "open");
  auto a = Clock::now();
  auto r = (*t)->OpenBlobReader("Data");
  Check(r.status(), "reader");
  size_t total = 0;
  for (;;) {
    auto n = (*r)->Read(buf->data(), buf->size());
    Check(n.status(), "read");
    if (*n == 0) break;
    total += *n;
  }
  double secs = Seconds(a, Clock::now());
  if (total != static_cast<size_t>(mb) * buf->size()) std::printf("WARNING: read %zu bytes\n", total);
  return secs;
}

struct BlobTimes {
  double api_write, file_write, api_read, file_read;
};

BlobTimes BlobBenchOnce(const std::string& dir, long mb) {
  const size_t piece = 1 << 20;
  std::vector<char> buf(piece);
  // Fills the buffer with a deterministic pattern that is not constant, so every megabyte written
  // has the same varied content.
  for (size_t i = 0; i < piece; ++i) buf[i] = static_cast<char>(i * 31 + (i >> 9));
  auto db = Database::OpenFolder(dir, "dat");
  Check(db.status(), "open folder");
  Check(db->CreateTable("blob", BlobDictionary()), "create");
  // ---- write
  double api_write = ApiBlobWrite(*db, "blob", "", mb, &buf);
  // The plain file lies in the same folder as the tables and is overwritten on each repetition.
  std::string plain = (fs::u8path(dir) / "plain.bin").u8string();
  double file_write;
  {
    auto a = Clock::now();
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    for (long i = 0; i < mb; ++i) std::fwrite(buf.data(), 1, piece, f);
    // On POSIX, fflush and fsync put the file on disk inside the timed part; on Windows only the C
    // buffer is flushed.
    std::fflush(f);
#ifndef _WIN32
    fsync(fileno(f));
#endif
    std::fclose(f);
    file_write = Seconds(a, Clock::now());
  }
  // ---- read
  double api_read = ApiBlobRead(*db, "blob", "", mb, &buf);
  double file_read;
  {
    auto a = Clock::now();
    std::FILE* f = std::fopen(plain.c_str(), "rb");
    // Reads until a short read, which is end of file or an error.
    while (std::fread(buf.data(), 1, piece, f) == piece) {
    }
    std::fclose(f);
    file_read = Seconds(a, Clock::now());
  }
  return {api_write, file_write, api_read, file_read};
}

void BlobBench(const std::string& dir, long mb, long repeat) {
  BlobTimes best = BlobBenchOnce(dir, mb);
  for (long i = 1; i < repeat; ++i) {
    BlobTimes t = BlobBenchOnce(dir, mb);
    best.api_write = std::min(best.api_write, t.api_write);
    best.file_write = std::min(best.file_write, t.file_write);
    best.api_read = std::min(best.api_read, t.api_read);
    best.file_read = std::min(best.file_read, t.file_read);
  }
  double api_write = best.api_write, file_write = best.file_write, api_read = best.api_read, file_read = best.file_read;
  std::printf("BLOB %ld MB (64 KB blocks), best of %ld\n", mb, repeat);
  // MB/s is mb divided by seconds; the ratio is the file time over the API time, as in RowBench.
  std::printf("write   API %.3f s (%.0f MB/s)  plain file (with fsync) %.3f s  ratio %.2f\n", api_write, mb / api_write,
              file_write, file_write / api_write);
  std::printf("read    API %.3f s (%.0f MB/s)  plain file %.3f s  ratio %.2f\n", api_read, mb / api_read, file_read,
              file_read / api_read);
}

// Encrypted against plain tables (both with a password; the plain one without engine name): the same
// API work on each, in the same run. Ratio = plain time / encrypted time.
void EncryptionBench(const std::string& dir, long rows, long mb, long repeat) {
  const std::string pw = "Bench-Passwort";
  // Each slot starts at 1e300, so the first real time always replaces it through std::min.
  double best[2][4];  // [plain, encrypted][insert, scan, blob write, blob read]
  for (auto& m : best)
    for (double& x : m) x = 1e300;
  std::vector<char> buf(1 << 20);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 31 + (i >> 9));
  for (long r = 0; r < repeat; ++r) {
    // enc 0 is plain and enc 1 is encrypted. Both modes create their tables with the same
    // password, and only encryption_engine differs.
    for (int enc = 0; enc < 2; ++enc) {
      auto db = Database::OpenFolder(dir, "nx1");
      Check(db.status(), "open folder");
      Dictionary rd = MixedDictionary(), bd = BlobDictionary();
      if (enc) rd.encryption_engine = bd.encryption_engine = kDefaultEncryptionEngine;
      Check(db->CreateTable("rows", rd, pw), "create rows");
      Check(db->CreateTable("blob", bd, pw), "create blob");
      int64_t sum = 0;
      // Elements of a braced initializer list are evaluated left to right, so the insert runs
      // before the scan and the BLOB write before the read that depends on it.
      double t[4] = {ApiInsert(*db, "rows", pw, rows), ApiScan(*db, "rows", pw, &sum),
                     ApiBlobWrite(*db, "blob", pw, mb, &buf), ApiBlobRead(*db, "blob", pw, mb, &buf)};
      for (int k = 0; k < 4; ++k) best[enc][k] = std::min(best[enc][k], t[k]);
    }
  }
  // Ratio is plain over encrypted. The goal of 0.7 allows the encrypted side up to about 1.43
  // times the plain time (1 / 0.7).
  std::printf("encrypted (AES-256-GCM pages) vs plain table, %ld rows, BLOB %ld MB, best of %ld; goal ratio >= 0.7\n",
              rows, mb, repeat);
  const char* names[4] = {"insert     ", "index scan ", "BLOB write ", "BLOB read  "};
  for (int k = 0; k < 4; ++k)
    std::printf("%s encrypted %.3f s  plain %.3f s  ratio %.2f\n", names[k], best[1][k], best[0][k],
                best[0][k] / best[1][k]);
}

}  // namespace

int main() {
  long rows = EnvLong("QV_BENCH_ROWS", 1000000);
  long mb = EnvLong("QV_BENCH_BLOB_MB", 100);
  const char* base = std::getenv("QV_BENCH_DIR");
  // A suffix from the clock modulo 1000000 gives each run its own folder under the base.
  fs::path dir = (base && *base ? fs::u8path(base) : fs::temp_directory_path()) /
                 ("qvts-bench-" + std::to_string(Clock::now().time_since_epoch().count() % 1000000));
  fs::create_directories(dir);
  // At least one repetition runs, because every Bench function measures once before its loop.
  long repeat = std::max(1L, EnvLong("QV_BENCH_REPEAT", 3));
  RowBench(dir.u8string(), rows, repeat);
  BlobBench(dir.u8string(), mb, repeat);
  EncryptionBench(dir.u8string(), rows, mb, repeat);
  std::error_code ec;
  // The error_code overload makes a failed cleanup silent instead of throwing.
  fs::remove_all(dir, ec);
  return 0;
}
