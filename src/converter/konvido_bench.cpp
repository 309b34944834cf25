// Converting a generated table with mixed field types, against reading the FlashFiler file alone plus raw
// SQLite inserts of the same rows. KONVIDO_BENCH_RECORDS sets the record count (default 1 000 000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "converter/converter_app.h"
#include "converter/test_tables.h"
#include "ff2/table.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::converter;

// An unset or empty variable gives 1 000 000; text that atoll cannot read gives 0.
long long Records() {
  const char* e = std::getenv("KONVIDO_BENCH_RECORDS");
  return e && *e ? std::atoll(e) : 1000000;
}

fs::path Root() {
  // Built once per process. The folder name carries the record count, so each count keeps its own
  // generated table, which is written only when missing and reused by later runs. A failed write
  // is only printed.
  static fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("konvido_bench_" + std::to_string(Records()));
    fs::create_directories(p / "ff");
    if (!fs::exists(p / "ff" / "MIXED.FF2")) {
      qv::Status s = testing::WriteMixedTable((p / "ff" / "MIXED.FF2").string(), Records());
      if (!s.ok()) std::fprintf(stderr, "%s\n", s.ToString().c_str());
    }
    return p;
  }();
  return root;
}

// Peak resident set size in kB (Linux).
long PeakRssKb() {
  // VmHWM is the peak resident size in kB; without that file or line the result is 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Display hook for unattended runs: it is never aborted, answers every question with no, and
// discards progress, status and events.
struct Quiet : TNxiDisplayHook {
  bool IsAborted() override { return false; }
  void ResetAbort() override {}
  void RecordProgress(long long, long long) override {}
  void BeginRun() override {}
  void EndRun() override {}
  void ShowStatus(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  void ShowEventLog() override {}
  void LogEvent(std::uint8_t, const std::string&) override {}
  void TableProgress(const std::string&, const std::string&, long long, long long) override {}
};

// Set by the baseline run; BM_Convert reports its ratio only when this is above zero.
double g_baselineSeconds = 0;
double g_baselineCpu = 0;

// Baseline: read every record with the FlashFiler reader and insert the same values with plain SQLite, with
// the durability of the table store (rollback journal, full sync) and the converter's default block of 100
// records per transaction.
void BM_ReadPlusRawSqlite(benchmark::State& state) {
  fs::path root = Root();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    // Each iteration starts from a fresh database file.
    fs::remove(root / "raw.db");
    sqlite3* db = nullptr;
    sqlite3_open((root / "raw.db").string().c_str(), &db);
    // BEGIN is issued here so the first block of rows already runs inside a transaction.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; CREATE TABLE t(nr INTEGER PRIMARY KEY, name TEXT, ort TEXT, "
                     "betrag INTEGER, datum INTEGER, wert REAL, aktiv INTEGER, notiz BLOB); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    auto table = qv::ff2::Table::Open((root / "ff" / "MIXED.FF2").string());
    auto cursor = (*table)->OpenCursor();
    long long n = 0;
    while ((*cursor)->Next()) {
      for (int i = 0; i < 8; ++i) {
        if ((*cursor)->IsNull(i)) {
          sqlite3_bind_null(st, i + 1);
          continue;
        }
        qv::ff2::Value v = (*cursor)->Get(i);
        switch (v.kind) {
          // SQLITE_TRANSIENT makes SQLite copy the bytes, as v and b go out of scope before the
          // step.
          case qv::ff2::ValueKind::kString: sqlite3_bind_text(st, i + 1, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
          case qv::ff2::ValueKind::kDouble: sqlite3_bind_double(st, i + 1, v.d); break;
          case qv::ff2::ValueKind::kDateTime: sqlite3_bind_double(st, i + 1, v.d); break;
          case qv::ff2::ValueKind::kBool: sqlite3_bind_int(st, i + 1, v.b); break;
          case qv::ff2::ValueKind::kBlob: {
            // For a blob field the value's integer is the reference that ReadBlob resolves into
            // the bytes.
            auto b = (*table)->ReadBlob(static_cast<std::uint64_t>(v.i));
            sqlite3_bind_blob(st, i + 1, b->data(), (int)b->size(), SQLITE_TRANSIENT);
            break;
          }
          // The remaining kinds are bound from the integer member.
          default: sqlite3_bind_int64(st, i + 1, v.i); break;
        }
      }
      sqlite3_step(st);
      sqlite3_reset(st);
      // Commits every 100 rows and opens the next transaction. With 250 rows the commits fall
      // after rows 100 and 200, and the final COMMIT takes the last 50.
      if (++n % 100 == 0) sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    g_baselineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_baselineCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // The rate uses the rows actually read.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(n) / g_baselineSeconds);
  }
}
BENCHMARK(BM_ReadPlusRawSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert(benchmark::State& state) {
  fs::path root = Root();
  for (auto _ : state) {
    fs::remove_all(root / "nx");
    fs::create_directories(root / "nx");
    // Reset the peak resident size so that it measures the conversion alone (Linux: "5" > clear_refs).
    std::ofstream("/proc/self/clear_refs") << "5";
    // Read right after the reset, so this is the resident size at the start of the conversion, not
    // the process's earlier peak.
    const long rssBefore = PeakRssKb();
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    TNxiCommandLineParser options(2);
    RegisterConverterOptions(options);
    // Passes the options a batch run of the command-line build would get, pointing at the ff
    // source folder and the emptied nx folder.
    options.Parse({"-fd=" + (root / "ff").string(), "-nd=" + (root / "nx").string(), "-auto", "-noserver"});
    TNxiConverterObjects objects;
    // The objects must exist, get the quiet hooks, and have both engines initialized before the
    // environment check and the transfer.
    objects.Create(options, root.string());
    Quiet quiet;
    objects.TransferManager->SetHooks(&quiet);
    objects.SourceEngine->Initialize();
    objects.TargetEngine->Initialize();
    objects.TransferManager->CheckEnvironment();
    bool ok = objects.TransferManager->TransferTables();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // The rate assumes every generated record was transferred; it is not a count taken from the
    // run.
    double rows = static_cast<double>(Records());
    state.counters["rows_per_s"] = benchmark::Counter(rows / seconds);
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
    if (g_baselineSeconds > 0) state.counters["ratio_vs_baseline"] = g_baselineSeconds / seconds;
    if (!ok) state.SkipWithError("conversion failed");
    // The CPU ratio falls back to 0 when no CPU time was measured.
    std::printf("konvido_bench: %.0f records, convert %.2f s (%.0f rows/s, CPU %.2f s), read+raw SQLite %.2f s "
                "(CPU %.2f s), ratio %.2f (CPU %.2f), peak RSS during the conversion %ld MB (before %ld MB)\n",
                rows, seconds, rows / seconds, cpu, g_baselineSeconds, g_baselineCpu, g_baselineSeconds / seconds,
                cpu > 0 ? g_baselineCpu / cpu : 0.0, PeakRssKb() / 1024, rssBefore / 1024);
  }
}
BENCHMARK(BM_Convert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
