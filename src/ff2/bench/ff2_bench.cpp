// Reading a generated FF2 table (mixed field types, a memo BLOB column) through the library, against a raw
// sequential read of the same file. QV_FF2_BENCH_RECORDS sets the record count (default 1 000 000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ff2/table.h"
#include "ff2/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::ff2;

// The environment is read on every call. A non-numeric value makes atoll return 0, and the fixture
// then holds an empty table.
long long Records() {
  const char* e = std::getenv("QV_FF2_BENCH_RECORDS");
  return e && *e ? std::atoll(e) : 1000000;
}

// units stays 0 for fixed-size types; the string, Int32 and AutoInc columns pass a width.
FieldDef Field(const char* name, FieldType t, int units = 0) {
  FieldDef f;
  f.name = name;
  f.type = t;
  f.units = units;
  return f;
}

// The constructor builds the benchmark table once: ten mixed-type columns, a secondary index on
// field 1 and Records() rows. Any writer failure ends the process, because no benchmark can run
// without the file.
struct Fixture {
  fs::path dir;
  std::string path;
  uint64_t bytes = 0;
  Fixture() {
    // The directory name carries the record count, so runs with different counts do not share
    // files.
    dir = fs::temp_directory_path() / ("ff2_bench_" + std::to_string(Records()));
    fs::create_directories(dir);
    path = (dir / "MIXED.FF2").string();
    Dictionary d;
    d.fields = {Field("Id", FieldType::kAutoInc, 10),       Field("Kunde", FieldType::kInt32, 10),
                Field("Name", FieldType::kShortString, 40), Field("Betrag", FieldType::kCurrency),
                Field("Faktor", FieldType::kDouble),        Field("Datum", FieldType::kDateTime),
                Field("Tag", FieldType::kStDate),           Field("Aktiv", FieldType::kBoolean),
                Field("Ort", FieldType::kNullString, 30),   Field("Notiz", FieldType::kBlobMemo)};
    IndexDef ix;
    ix.name = "ByKunde";
    // The key is field number 1 (Kunde) with an empty helper. Duplicates are allowed because the
    // Kunde values repeat.
    ix.fields = {{1, ""}};
    ix.allow_duplicates = true;
    d.indexes = {ix};
    auto w = TableWriter::Create(path, d);
    if (!w.ok()) {
      std::fprintf(stderr, "%s\n", w.status().ToString().c_str());
      std::exit(1);
    }
    std::vector<Value> v(10);
    for (long long i = 0; i < Records(); ++i) {
      v[0] = Value::Null();
      // The factor 7919 scatters the keys: i = 13 gives 102947 % 100000 = 2947, so index order
      // differs from file order.
      v[1] = Value::Int(i * 7919 % 100000);
      v[2] = Value::String("Mandant Müller & Söhne " + std::to_string(i));
      v[3] = Value::Currency(i * 1234 % 100000000);
      v[4] = Value::Double(i * 0.25);
      v[5] = Value::DateTime(1990 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
      v[6] = Value::Date(2000 + i % 20, 1 + i % 12, 1 + i % 28);
      v[7] = Value::Bool(i % 2);
      // Every seventh row (i % 7 == 0) stores a null Ort. Every fifth row gets a memo of 50 to 449
      // 'n' bytes, and the other rows get a null memo.
      v[8] = i % 7 ? Value::String("Ort " + std::to_string(i % 1000)) : Value::Null();
      v[9] = i % 5 == 0 ? Value::String(std::string(50 + i % 400, 'n')) : Value::Null();
      qv::Status st = (*w)->AddRecord(v);
      if (!st.ok()) {
        std::fprintf(stderr, "%s\n", st.ToString().c_str());
        std::exit(1);
      }
    }
    qv::Status st = (*w)->Finish();
    if (!st.ok()) {
      std::fprintf(stderr, "%s\n", st.ToString().c_str());
      std::exit(1);
    }
    // The size of the finished file feeds every MB/s figure.
    bytes = fs::file_size(path);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& Fix() {
  // This function-local static is built on first use and removed by its destructor at exit. main
  // calls it before the benchmarks run, so table generation is not timed.
  static Fixture f;
  return f;
}

// Each benchmark overwrites its slot with the time of its last iteration, and main reads them for
// the summary. A value of 0 means that benchmark did not run.
double g_raw_seconds = 0, g_read_seconds = 0, g_index_seconds = 0;

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

void BM_RawSequentialRead(benchmark::State& state) {
  Fixture& f = Fix();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(f.path, std::ios::binary);
    uint64_t sum = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) sum += buf[0];
    benchmark::DoNotOptimize(sum);
    g_raw_seconds = Seconds(t0);
  }
  // kIsIterationInvariantRate multiplies the per-iteration megabytes by the iteration count and
  // divides by total time, which yields MB/s.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(f.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void ReadAll(benchmark::State& state, const char* index, double* seconds) {
  Fixture& f = Fix();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto t = Table::Open(f.path);
    CursorOptions o;
    o.index_name = index;
    auto c = (*t)->OpenCursor(o);
    long long rows = 0;
    uint64_t blob_bytes = 0;
    while ((*c)->Next()) {
      // Fields 0 to 8 are fetched only to exercise decoding. Field 9 is the memo, whose blob is
      // read in full when present.
      for (int i = 0; i < 9; ++i) benchmark::DoNotOptimize((*c)->Get(i));
      const Value memo = (*c)->Get(9);
      if (memo.kind == ValueKind::kBlob) blob_bytes += (*t)->ReadBlob(static_cast<uint64_t>(memo.i))->size();
      ++rows;
    }
    // A row count that differs marks the run as failed, so no misleading rate is reported.
    if (rows != Records()) state.SkipWithError("record count differs");
    benchmark::DoNotOptimize(blob_bytes);
    *seconds = Seconds(t0);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(Records()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(f.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadAllRecordsAndBlobs(benchmark::State& state) { ReadAll(state, "", &g_read_seconds); }
void BM_ReadInIndexOrder(benchmark::State& state) { ReadAll(state, "ByKunde", &g_index_seconds); }

// The iteration counts are fixed and small because each iteration reads the whole table, which
// takes long at the default size.
BENCHMARK(BM_RawSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAllRecordsAndBlobs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadInIndexOrder)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("Generating %lld records ...\n", Records());
  Fix();
  std::printf("Table: %.1f MB\n", static_cast<double>(Fix().bytes) / 1e6);
  benchmark::RunSpecifiedBenchmarks();
  // The summary needs both the raw time and the physical-order time. The index-order figures print
  // 0 when that benchmark did not run.
  if (g_raw_seconds > 0 && g_read_seconds > 0) {
    const double mb = static_cast<double>(Fix().bytes) / 1e6;
    std::printf("raw read %.0f MB/s; library %.0f rows/s, %.0f MB/s (physical order), %.0f rows/s (index order)\n",
                mb / g_raw_seconds, Records() / g_read_seconds, mb / g_read_seconds,
                g_index_seconds > 0 ? Records() / g_index_seconds : 0.0);
    std::printf("ratio library/raw time: %.2f (physical order), %.2f (index order)\n", g_read_seconds / g_raw_seconds,
                g_index_seconds / g_raw_seconds);
  }
  benchmark::Shutdown();
  return 0;
}
