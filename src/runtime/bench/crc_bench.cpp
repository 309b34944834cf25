// CRC-32 throughput against zlib's crc32 on the same buffer, and CrcOfFile of a large file against a plain
// sequential read of it. Prints both ratios (ours / baseline, time per byte; below 1 means faster).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "runtime/util.h"

namespace {

// The hashed buffer is 8 MiB and the file 64 MiB, an exact multiple, so LargeFile writes the
// buffer eight whole times.
constexpr size_t kBufferSize = 8 << 20;
constexpr size_t kFileSize = 64 << 20;

// Built once, on first use, by a linear congruential generator with a fixed seed that keeps the
// top byte of each state, so every run and both CRC benchmarks hash identical bytes.
const std::vector<unsigned char>& Buffer() {
  static std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(kBufferSize);
    uint32_t x = 12345;
    for (auto& c : b) {
      x = x * 1103515245u + 12345u;
      c = static_cast<unsigned char>(x >> 24);
    }
    return b;
  }();
  return buf;
}

const std::string& LargeFile() {
  // Created in the working directory on the first call only, so both file benchmarks read the same
  // file; main removes it after all runs.
  static std::string path = [] {
    std::string p = "crc_bench_large.bin";
    FILE* f = std::fopen(p.c_str(), "wb");
    for (size_t done = 0; done < kFileSize; done += kBufferSize) std::fwrite(Buffer().data(), 1, kBufferSize, f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_Crc32Own(benchmark::State& state) {
  const auto& b = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(qv::base::Crc32Of(b.data(), b.size()));
  // Reporting bytes lets the console print throughput beside the time per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
  const auto& b = Buffer();
  // An initial value of 0 starts a fresh CRC, so zlib does the same work as one Crc32Of call over
  // the whole buffer.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_CrcOfFile(benchmark::State& state) {
  const std::string& f = LargeFile();
  for (auto _ : state) benchmark::DoNotOptimize(qv::runtime::CrcOfFile(f));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_SequentialRead(benchmark::State& state) {
  const std::string& f = LargeFile();
  std::vector<char> buf(64 * 1024);
  // Each iteration reopens the file and reads it in 64 KiB pieces; summing the byte counts gives
  // DoNotOptimize a result that depends on every read.
  for (auto _ : state) {
    FILE* fp = std::fopen(f.c_str(), "rb");
    size_t sum = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), fp)) > 0) sum += n;
    std::fclose(fp);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_Crc32Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcOfFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records wall and CPU seconds per iteration under each benchmark's name, then prints as usual;
  // runs with zero iterations are skipped so the division never sees zero.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0) {
        seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        cpu_[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* label, const std::string& ours, const std::string& base) const {
    auto a = seconds_.find(ours), b = seconds_.find(base);
    // Prints nothing when either benchmark has no recorded time (for example when a filter left it
    // out) or the baseline's wall time is zero; a zero baseline CPU time prints a CPU ratio of 0.
    // Example: 2 ms against 4 ms gives 0.50.
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
    double cpu = cpu_.at(base) > 0 ? cpu_.at(ours) / cpu_.at(base) : 0;
    std::printf("%s: ratio %.2f wall, %.2f CPU (time of ours / time of baseline; below 1 is faster)\n", label,
                a->second / b->second, cpu);
  }

 private:
  std::map<std::string, double> seconds_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("CRC-32 vs zlib crc32", "BM_Crc32Own", "BM_Crc32Zlib");
  reporter.PrintRatio("CrcOfFile vs sequential read", "BM_CrcOfFile", "BM_SequentialRead");
  std::remove("crc_bench_large.bin");
  return 0;
}
