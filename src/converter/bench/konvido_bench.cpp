// Converting a generated table with mixed field types, against reading the FlashFiler file alone plus raw
// SQLite inserts of the same rows. Two raw baselines, both measured in the same run:
//   one transaction per table    what the converter's one durable point per table is measured against;
//   durable per block            a commit with full sync every 100 records (the old converter's way).
// Tables: "PLAIN" without BLOB field, "MEMO" with a memo BLOB in every 100th record.
// KONVIDO_BENCH_RECORDS sets the record count (default 1 000 000). On a machine whose speed varies from run to
// run, use --benchmark_repetitions=N: the baselines keep their fastest run and every conversion also prints
// its fastest run so far against them (the least disturbed runs compared).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "converter/converter_app.h"
#include "converter/tests/test_tables.h"
#include "ff2/table.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::converter;

long long Records() {
  const char* e = std::getenv("KONVIDO_BENCH_RECORDS");
  return e && *e ? std::atoll(e) : 1000000;
}

const char* TableName(bool memo) { return memo ? "MEMO" : "PLAIN"; }

// <temp>/konvido_bench_<records>/ff<kind>/<TABLE>.FF2, written once.
fs::path Root(bool memo) {
  fs::path p = fs::temp_directory_path() / ("konvido_bench_" + std::to_string(Records()));
  fs::path ff = p / (std::string("ff") + TableName(memo));
  fs::create_directories(ff);
  fs::path table = ff / (std::string(TableName(memo)) + ".FF2");
  if (!fs::exists(table)) {
    qv::Status s = testing::WriteMixedTable(table.string(), Records(), memo);
    if (!s.ok()) std::fprintf(stderr, "%s\n", s.ToString().c_str());
  }
  return p;
}

// Peak resident set size in kB (Linux).
long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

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

struct Timing {
  double wall = 0, cpu = 0;
};
// Measured baselines by (memo, rows per commit; 0 = one transaction per table).
std::map<std::pair<bool, int>, Timing> g_baseline;

class Clock {
 public:
  Clock() : wall_(std::chrono::steady_clock::now()), cpu_(std::clock()) {}
  Timing Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC};
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  std::clock_t cpu_;
};

// Reads every record with the FlashFiler reader and inserts the same values with plain SQLite into a table of
// the same shape as the converted one (a column per field, the unique index on NR): rollback journal with
// full sync (the table store's normal durability), a commit every `block` rows (0: once).
Timing ReadPlusRawSqlite(bool memo, int block) {
  fs::path root = Root(memo);
  fs::remove(root / "raw.db");
  Clock clock;
  sqlite3* db = nullptr;
  sqlite3_open((root / "raw.db").string().c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; CREATE TABLE t(nr INTEGER, name TEXT, "
               "ort TEXT, betrag INTEGER, datum INTEGER, wert REAL, aktiv INTEGER, notiz BLOB); CREATE UNIQUE INDEX "
               "ix ON t(nr); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, memo ? "INSERT INTO t VALUES(?,?,?,?,?,?,?,?)" : "INSERT INTO t VALUES(?,?,?,?,?,?,?,NULL)",
                     -1, &st, nullptr);
  auto table = qv::ff2::Table::Open(
      (root / (std::string("ff") + TableName(memo)) / (std::string(TableName(memo)) + ".FF2")).string());
  auto cursor = (*table)->OpenCursor();
  const int fields = static_cast<int>((*table)->dictionary().fields.size());
  long long n = 0;
  while ((*cursor)->Next()) {
    for (int i = 0; i < fields; ++i) {
      if ((*cursor)->IsNull(i)) {
        sqlite3_bind_null(st, i + 1);
        continue;
      }
      qv::ff2::Value v = (*cursor)->Get(i);
      switch (v.kind) {
        case qv::ff2::ValueKind::kString:
          sqlite3_bind_text(st, i + 1, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
          break;
        case qv::ff2::ValueKind::kDouble:
          sqlite3_bind_double(st, i + 1, v.d);
          break;
        case qv::ff2::ValueKind::kDateTime:
          sqlite3_bind_double(st, i + 1, v.d);
          break;
        case qv::ff2::ValueKind::kBool:
          sqlite3_bind_int(st, i + 1, v.b);
          break;
        case qv::ff2::ValueKind::kBlob: {
          auto b = (*table)->ReadBlob(static_cast<std::uint64_t>(v.i));
          sqlite3_bind_blob(st, i + 1, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
          break;
        }
        default:
          sqlite3_bind_int64(st, i + 1, v.i);
          break;
      }
    }
    sqlite3_step(st);
    sqlite3_reset(st);
    if (block > 0 && ++n % block == 0) sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return clock.Elapsed();
}

void BM_ReadPlusRawSqlite(benchmark::State& state) {
  const bool memo = state.range(0) != 0;
  const int block = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Timing t = ReadPlusRawSqlite(memo, block);
    auto known = g_baseline.find({memo, block});
    if (known == g_baseline.end() || t.cpu < known->second.cpu) g_baseline[{memo, block}] = t;
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(Records()) / t.wall);
    state.counters["cpu_s"] = t.cpu;
  }
}
// Arguments: memo field; rows per commit (0 = one transaction per table).
BENCHMARK(BM_ReadPlusRawSqlite)
    ->Args({0, 0})
    ->Args({0, 100})
    ->Args({1, 0})
    ->Args({1, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: memo field; the verification read-back (1: as the program runs, 0: left out, to show its share).
void BM_Convert(benchmark::State& state) {
  const bool memo = state.range(0) != 0;
  const bool verify = state.range(1) != 0;
  fs::path root = Root(memo);
  for (auto _ : state) {
    fs::remove_all(root / "nx");
    fs::create_directories(root / "nx");
    // Reset the peak resident size so that it measures the conversion alone (Linux: "5" > clear_refs).
    std::ofstream("/proc/self/clear_refs") << "5";
    Clock clock;
    TNxiCommandLineParser options(2);
    RegisterConverterOptions(options);
    options.Parse({"-fd=" + (root / (std::string("ff") + TableName(memo))).string(), "-nd=" + (root / "nx").string(),
                   "-auto", "-noserver"});
    TNxiConverterObjects objects;
    objects.Create(options, root.string());
    Quiet quiet;
    objects.TransferManager->SetHooks(&quiet);
    objects.SourceEngine->Initialize();
    objects.TargetEngine->Initialize();
    objects.TransferManager->CheckEnvironment();
    objects.DataMover->VerifyCopies = verify;
    bool ok = objects.TransferManager->TransferTables();
    objects.Free();
    const Timing t = clock.Elapsed();
    static std::map<std::pair<bool, bool>, double> bestCpu;  // by (memo, verify): the fastest conversion so far
    auto best = bestCpu.find({memo, verify});
    if (best == bestCpu.end() || t.cpu < best->second) bestCpu[{memo, verify}] = t.cpu;
    const double rows = static_cast<double>(Records());
    const Timing once = g_baseline[{memo, 0}], perBlock = g_baseline[{memo, 100}];
    const double cpuRatio = once.cpu > 0 ? t.cpu / once.cpu : 0.0;
    state.counters["rows_per_s"] = benchmark::Counter(rows / t.wall);
    state.counters["cpu_s"] = t.cpu;
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
    if (once.wall > 0) state.counters["wall_vs_one_tx"] = once.wall / t.wall;
    if (once.cpu > 0) state.counters["cpu_x_one_tx"] = cpuRatio;
    if (perBlock.wall > 0) state.counters["wall_vs_per_block"] = perBlock.wall / t.wall;
    if (!ok) state.SkipWithError("conversion failed");
    std::printf(
        "konvido_bench %s%s: %.0f records, convert %.2f s (%.0f rows/s, CPU %.2f s); read + raw SQLite in one "
        "transaction %.2f s (CPU %.2f s), durable per block of 100 %.2f s (CPU %.2f s); convert CPU = %.2f x the "
        "one-transaction baseline (goal: at most 1.5); baseline/convert wall %.2f (one transaction), %.2f (per "
        "block); peak RSS %ld MB; fastest conversion so far: CPU %.2f s = %.2f x the fastest baseline\n",
        TableName(memo), verify ? "" : " without verification read-back", rows, t.wall, rows / t.wall, t.cpu, once.wall,
        once.cpu, perBlock.wall, perBlock.cpu, cpuRatio, once.wall / t.wall, perBlock.wall / t.wall, PeakRssKb() / 1024,
        bestCpu[{memo, verify}], once.cpu > 0 ? bestCpu[{memo, verify}] / once.cpu : 0.0);
  }
}
BENCHMARK(BM_Convert)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
