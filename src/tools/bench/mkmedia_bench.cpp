// Building a medium against the bare deflate of the same bytes: how much the tables, CRCs, version
// stamps and ZIP framing cost on top of the compression itself.
//   QV_BENCH_MEDIUM_FILES (default 2000) and QV_BENCH_MEDIUM_MB (default 200) set the size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "medium/medium.h"
#include "tools/mkmedia.h"

namespace fs = std::filesystem;

namespace {

// Root of the generated medium description; main removes it after the benchmarks.
fs::path g_root;
std::vector<std::string> g_files;  // paths of the payload
std::int64_t g_bytes = 0;
// Wall time of the last iteration of each benchmark. main compares the two and prints the ratio
// only when both are above zero.
double g_build_seconds = 0, g_zlib_seconds = 0;

// An unset or empty variable gives `def`; a non-numeric value parses as 0 through strtol.
long EnvOr(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : def;
}

// Payload that compresses like program files: runs of text-like bytes mixed with noise.
void MakeDescription() {
  const long files = EnvOr("QV_BENCH_MEDIUM_FILES", 2000);
  const long mb = EnvOr("QV_BENCH_MEDIUM_MB", 200);
  g_root = fs::temp_directory_path() / "qv_mkmedia_bench";
  fs::remove_all(g_root);
  fs::create_directories(g_root / "desc/files/install");
  std::ofstream(g_root / "desc/medium.ini") << "[Medium]\nScript=Install.ins.in\n";
  std::ofstream(g_root / "desc/Install.ins.in")
      << "[Program]\r\nAppName=Bench\r\nAppRegPathKey=\\Software\\B\r\nAppRegPathKeyDBSrv=\\Software\\BD\r\n"
         "AppRegPathEntryDBSrv=InstallPath\r\n";
  // Bytes per file. With the defaults, 200 * 1024 * 1024 / 2000 = 104857 bytes each, and the
  // remainder is dropped.
  const std::int64_t per_file = mb * 1024 * 1024 / files;
  // A fixed seed makes every run write the same payload.
  std::mt19937 rng(42);
  const char* words[] = {"Steuer", "Mandant", "Bescheid", "Einkommen", "Quarvel", "\x90\x90\x90", "\0\0\0\0"};
  for (long i = 0; i < files; ++i) {
    std::string data;
    data.reserve(static_cast<std::size_t>(per_file));
    while (static_cast<std::int64_t>(data.size()) < per_file) {
      // One step in four appends 64 random bytes; the other steps append a word and a space.
      if (rng() % 4 == 0) {
        for (int k = 0; k < 64; ++k) data += static_cast<char>(rng());
      } else {
        data += words[rng() % 7];
        data += ' ';
      }
    }
    // The last step can overshoot, so each file is trimmed to exactly per_file bytes.
    data.resize(static_cast<std::size_t>(per_file));
    // A hundred files per folder: file 250 goes to d2/f250.bin.
    fs::path p = g_root / "desc/files/install" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".bin");
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    g_files.push_back(p.string());
    g_bytes += per_file;
  }
}

void BM_BuildMedium(benchmark::State& state) {
  qv::tools::MediumOptions o;
  o.description = (g_root / "desc/medium.ini").string();
  o.output = (g_root / "medium").string();
  o.replace = true;
  o.table_password = qv::medium::DefaultTablePassword();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = qv::tools::BuildMedium(o);
    g_build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A failed build marks the benchmark as failed; its time is still stored in g_build_seconds.
    if (!r.ok()) state.SkipWithError(r.status().ToString().c_str());
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
  // Throughput of the single iteration, in MiB of payload per second.
  state.counters["payload_MB_s"] = g_bytes / 1048576.0 / g_build_seconds;
}

// The files are read into memory before the timed loop, so only compression is measured.
void BM_ZlibDeflateAlone(benchmark::State& state) {
  std::vector<std::string> data;
  for (const std::string& f : g_files) {
    std::ifstream in(f, std::ios::binary);
    data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<Bytef> out;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& d : data) {
      uLongf len = compressBound(d.size());
      out.resize(len);
      // Each file is compressed on its own at the default level, one stream per file.
      compress2(out.data(), &len, reinterpret_cast<const Bytef*>(d.data()), d.size(), Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(out.data());
    }
    g_zlib_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
  state.counters["payload_MB_s"] = g_bytes / 1048576.0 / g_zlib_seconds;
}

// Each benchmark runs exactly once, in real time, because one build of a medium of this size is
// long enough to measure.
BENCHMARK(BM_ZlibDeflateAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildMedium)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeDescription();
  std::printf("payload: %zu files, %.1f MB\n", g_files.size(), g_bytes / 1048576.0);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio is zlib time over build time. For example, zlib 2.0 s and build 2.5 s give 0.80,
  // meaning the build runs at 80% of deflate's speed.
  if (g_build_seconds > 0 && g_zlib_seconds > 0)
    std::printf("mkmedia %.1f MB/s, zlib deflate alone %.1f MB/s: ratio %.2f (1.00 = no cost beyond deflate)\n",
                g_bytes / 1048576.0 / g_build_seconds, g_bytes / 1048576.0 / g_zlib_seconds,
                g_zlib_seconds / g_build_seconds);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing at exit.
  fs::remove_all(g_root, ec);
  benchmark::Shutdown();
  return 0;
}
