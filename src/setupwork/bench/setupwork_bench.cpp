// Installation speed against plain baselines measured in the same run:
//   1. installing an archive of N files (CopyFilesToFolder with journal) vs. streaming every BLOB to a
//      temporary ZIP and unzipping it (what any installer must do at least);
//   2. a repeated run over the unchanged installation vs. reading and CRC-checking the installed bytes.
// Size: QV_BENCH_FILES (default 2000) files, QV_BENCH_MB (default 200) MB in all.
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "medium/medium.h"
#include "setupwork/setupwork.h"
#include "tablestore/tablestore.h"
#include "zip/zip.h"

namespace fs = std::filesystem;
using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time in seconds since a, on the monotonic steady clock.
double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }
long PeakRssMb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is reported in kilobytes on Linux, so dividing by 1024 gives whole megabytes.
  return ru.ru_maxrss / 1024;
}
int EnvInt(const char* name, int def) {
  const char* v = std::getenv(name);
  // An unset or empty variable gives def. A non-numeric value gives 0, because atoi returns 0 for
  // it.
  return v && *v ? std::atoi(v) : def;
}
// Ends the benchmark with exit code 1 and the failing step's name on any error status. Ok statuses
// pass through.
void Die(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  const int files = EnvInt("QV_BENCH_FILES", 2000);
  const int64_t total = static_cast<int64_t>(EnvInt("QV_BENCH_MB", 200)) << 20;
  // Every file gets the same size. Example: the defaults give 209715200 / 2000 = 104857 bytes per
  // file, because the remainder is dropped.
  const size_t each = static_cast<size_t>(total / files);
  // The process id keeps parallel runs apart. Under root, M holds the medium and a scratch tmp, C
  // receives the installation, and B receives the unzip baseline.
  fs::path root = fs::temp_directory_path() / ("qvsw_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "M" / "medium");
  fs::create_directories(root / "M" / "tmp");
  fs::create_directories(root / "C");
  const std::string password = medium::TablePasswordSetting();

  // The medium: one archive table "install" with `files` rows (text-like, compressible content).
  auto t0 = Clock::now();
  {
    auto db = ts::Database::OpenFolder((root / "M" / "medium").string(), "dat");
    Die(db.status(), "medium");
    Die(db->CreateTable("install", medium::FileRecordDictionary(), password), "create");
    auto t = db->OpenTable("install", {password, "", false});
    Die(t.status(), "open");
    std::string content(each, ' ');
    // A linear congruential generator draws one of 16 letters, 'a' to 'p', per byte. The content
    // changes from file to file yet still compresses to roughly half.
    uint32_t x = 1;
    for (int i = 0; i < files; ++i) {
      for (size_t j = 0; j < content.size(); ++j) {
        x = x * 1103515245u + 12345u;
        content[j] = static_cast<char>('a' + ((x >> 16) % 16));
      }
      std::string name = "f" + std::to_string(i) + ".bin";
      std::string src = (root / "M" / "tmp" / name).string();
      // Each file is written to tmp, zipped into memory for the BLOB, then deleted, so tmp holds
      // at most one file at a time.
      std::ofstream(src, std::ios::binary) << content;
      auto zip = zip::ZipFileToBytes(src);
      Die(zip.status(), "zip");
      fs::remove(src);
      // The CRC-32 of the uncompressed content is stored as decimal text in the CRC field.
      uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
      (*t)->Insert();
      (*t)->SetText(medium::field::kRelPathFile, "Dir" + std::to_string(i % 20) + "\\" + name);
      (*t)->SetText(medium::field::kKomponente, "Std");
      (*t)->SetText(medium::field::kVersion, "001.000.000.000");
      (*t)->SetText(medium::field::kCrc, std::to_string(crc));
      (*t)->SetInt(medium::field::kFileDate, (44 << 25) | (1 << 21) | (1 << 16));
      (*t)->SetInt(medium::field::kFileAttrib, 0x20);
      (*t)->SetBlob(medium::field::kData, std::string(zip->begin(), zip->end()));
      Die((*t)->Post(), "post");
    }
  }
  std::printf("medium: %d files, %lld MB, built in %.1f s\n", files, static_cast<long long>(total >> 20), Seconds(t0));

  auto host = setupwork::MakePosixHost(root.string());
  // The host resolves the drive-letter paths against root. So "M:\\medium\\" is the folder built
  // above, and "M:\\tmp\\z.zip" below is the same file as tmp.
  auto archives = setupwork::MakeTableStoreArchives(*host, "M:\\medium\\", password);

  // Baseline 1: stream each BLOB to a temporary ZIP and unzip it into place.
  fs::create_directories(root / "B");
  t0 = Clock::now();
  {
    auto cur = archives->Open("install", "");
    Die(cur.status(), "open");
    setupwork::FileRow row;
    std::string tmp = (root / "M" / "tmp" / "z.zip").string();
    // Each BLOB is written to the single scratch ZIP and unpacked at once. The next row overwrites
    // that ZIP.
    while (*(*cur)->Next(&row)) {
      std::string rel = row.rel_path_file;
      // Stored paths use backslashes. They are turned into '/' so the POSIX path gets real
      // subdirectories Dir0 to Dir19.
      for (auto& c : rel)
        if (c == '\\') c = '/';
      fs::create_directories((root / "B" / rel).parent_path());
      Die((*cur)->SaveData("M:\\tmp\\z.zip"), "blob");
      Die(zip::UnzipEntry(tmp, (root / "B" / rel).string()), "unzip");
    }
  }
  double plain = Seconds(t0);

  // The installation work.
  setupwork::Journal journal(*host);
  installlog::InstallLog log;
  setupwork::WorkContext ctx;
  ctx.host = host.get();
  ctx.archives = archives.get();
  ctx.journal = &journal;
  ctx.log = &log;
  t0 = Clock::now();
  Die(journal.Begin("C:\\App\\"), "journal");
  // The install is timed together with the journal Begin and Commit, so the journal overhead
  // counts against the baseline.
  bool ok = setupwork::CopyFilesToFolder(ctx, 1, "install", "C:\\App\\", "C:\\App\\", "", "kopiere");
  Die(journal.Commit(), "commit");
  double install = Seconds(t0);
  if (!ok) {
    std::fprintf(stderr, "installation failed\n");
    return 1;
  }

  // A repeated run over the unchanged installation.
  installlog::InstallLog log2;
  ctx.log = &log2;
  t0 = Clock::now();
  Die(journal.Begin("C:\\App\\"), "journal");
  // This is the same call over the files just installed, with a fresh log. Any log line it writes
  // means it copied something again, which the report prints as NO.
  ok = setupwork::CopyFilesToFolder(ctx, 1, "install", "C:\\App\\", "C:\\App\\", "", "überprüfe");
  Die(journal.Commit(), "commit");
  double again = Seconds(t0);
  size_t copied_again = log2.lines().size();

  // Baseline 2: read and CRC-check every installed byte.
  t0 = Clock::now();
  uint64_t bytes = 0;
  // Every installed file is read in 64 KiB chunks. The loop condition also takes the last short
  // read, where read fails but gcount is still above zero.
  for (auto& e : fs::recursive_directory_iterator(root / "C" / "App")) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<char> buf(1 << 16);
    uLong crc = crc32(0, Z_NULL, 0);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(in.gcount()));
      bytes += static_cast<uint64_t>(in.gcount());
    }
  }
  double check = Seconds(t0);

  // A ratio above 1 means the installer took longer than its plain baseline in this same run.
  std::printf("install %d files:         %7.2f s   plain unzip: %7.2f s   ratio %.2f\n", files, install, plain,
              install / plain);
  std::printf("repeated run (no copies: %s): %7.2f s   read+CRC %.0f MB: %7.2f s   ratio %.2f\n",
              copied_again == 0 ? "yes" : "NO", again, static_cast<double>(bytes) / (1 << 20), check, again / check);
  std::printf("peak memory: %ld MB (files of %zu KB)\n", PeakRssMb(), each >> 10);
  // The whole tree is removed, the medium included, so each run builds its medium from scratch.
  fs::remove_all(root);
  return 0;
}
