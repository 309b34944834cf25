// Update database benchmark (not a test): filling "UpdFiles" over loopback from an archive table against
// copying the same rows into a local table (the baseline, measured in the same run), and a second fill of
// the unchanged package against the first. Ratios are baseline time / measured time.
//
//   QV_BENCH_FILES  files in the package (default 2000)
//   QV_BENCH_MB     package size in MB (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "medium/medium.h"
#include "tablestore/tests/test_util.h"
#include "updatedb/tests/fill_fixture.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

// An unset or empty variable gives def; text that atol cannot parse gives 0.
long EnvLong(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : def;
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Ends the benchmark with exit code 1 at the first failure, printing which step failed.
void Check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}

// Returns the kB value after a prefix such as "VmRSS:" in /proc/self/status, or 0 when the file or
// line is absent, as off Linux.
long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

// Starts a new peak of the resident size (Linux: "5" to clear_refs).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The baseline: the same rows, BLOBs streamed, into a local table in blocks of 64 rows per transaction.
double LocalCopy(const std::string& medium, const std::string& target) {
  auto src_db = ts::Database::OpenFolder(medium, "dat");
  auto dst_db = ts::Database::OpenFolder(target, "nx1");
  Check(src_db.status(), "source");
  Check(dst_db.status(), "target");
  // The table is created before the clock starts, so only the row copy is timed.
  Check(dst_db->CreateTable(updatedb::kUpdFiles, updatedb::UpdFilesDictionary(), updatedb::test::kPassword), "create");
  auto start = Clock::now();
  auto src = src_db->OpenTable("install", {updatedb::test::kPassword, "IdxKomponente", true});
  auto dst = dst_db->OpenTable(updatedb::kUpdFiles, {updatedb::test::kPassword, "FF$PRIMARY"});
  Check(src.status(), "open source");
  Check(dst.status(), "open target");
  std::string buf(256 * 1024, '\0');
  int rows = 0;
  for (Status s = (*src)->First(); s.ok() && !(*src)->eof(); s = (*src)->Next()) {
    // Transactions open lazily and commit every 64 rows; for 2000 rows that is 31 commits in the
    // loop and one after it for the last 16.
    if (!dst_db->InTransaction()) Check(dst_db->StartTransaction(), "start");
    Check((*dst)->FindKey({ts::Value::Text(*(*src)->GetText("RelPathFile"))}).status(), "find");
    Check((*dst)->Insert(), "insert");
    // Copies fields 0 to 9 by position, so the first ten fields of both tables must line up.
    for (int i = 0; i < 10; ++i) Check((*dst)->SetAt(i, *(*src)->GetAt(i)), "set");
    auto r = (*src)->OpenBlobReader("Data");
    auto w = (*dst)->OpenBlobWriter("Data");
    // Streams the BLOB in 256 KB chunks until Read returns 0 bytes.
    for (;;) {
      auto n = (*r)->Read(&buf[0], buf.size());
      if (*n == 0) break;
      Check((*w)->Write(buf.data(), *n), "write");
    }
    Check((*w)->Close(), "close");
    Check((*dst)->Post(), "post");
    if (++rows % 64 == 0) Check(dst_db->Commit(), "commit");
  }
  if (dst_db->InTransaction()) Check(dst_db->Commit(), "commit");
  return Seconds(start);
}

}  // namespace

int main() {
  long files = EnvLong("QV_BENCH_FILES", 2000);
  long mb = EnvLong("QV_BENCH_MB", 200);
  ts::test::TempDir dir;
  std::string medium = dir.File("medium"), work = dir.File("work"), local = dir.File("local");
  for (const auto& d : {medium, work, local}) std::filesystem::create_directories(d);
  std::vector<updatedb::test::SourceFile> rows;
  // Equal share per file, truncated: 200 MB over 2000 files gives 209715200 / 2000 = 104857 bytes
  // each.
  size_t each = static_cast<size_t>(mb) * 1024 * 1024 / static_cast<size_t>(files);
  auto start = Clock::now();
  for (long i = 0; i < files; ++i)
    rows.push_back({"programm/datei" + std::to_string(i) + ".bin", "Std", "11.2.0." + std::to_string(i),
                    updatedb::test::NoiseBytes(each, static_cast<uint32_t>(i))});
  Check(updatedb::test::MakeArchive(medium, work, "install", rows), "package");
  // Frees the generated data before memory is measured.
  rows.clear();
  std::printf("package: %ld files, %ld MB (made in %.1f s)\n", files, mb, Seconds(start));

  // The baseline runs before the server starts, in the same process and temporary folder.
  double base = LocalCopy(medium, local);

  dbserver::test::TestServer srv;
  updatedb::UpdateDB upd(updatedb::test::LinkTo(&srv), nullptr, updatedb::test::kPassword);
  auto session = ts::RemoteSession::Connect(srv.Address());
  auto db = session->OpenDatabase(updatedb::kAlias);
  Check(upd.EnsureUpdateDBTables(*db), "tables");
  // Clears the peak, then reads the current resident size; the printed figure is VmHWM after both
  // fills minus this.
  ResetPeak();
  long rss_before = StatusKb("VmRSS:");
  start = Clock::now();
  if (!upd.CopyFilesToDB(medium, 1, "install", "", "", "kopiere Programmdateien...")) return 1;
  double first = Seconds(start);
  start = Clock::now();
  // Same package again; the goal printed below is under a tenth of the first fill's time.
  if (!upd.CopyFilesToDB(medium, 1, "install", "", "", "kopiere Programmdateien...")) return 1;
  double second = Seconds(start);
  long rss_peak = StatusKb("VmHWM:");

  std::printf("local copy (baseline)  %.2f s (%.0f MB/s)\n", base, mb / base);
  // Ratios above 1 mean the fill over loopback beat the local copy.
  std::printf("fill over loopback     %.2f s (%.0f MB/s)  ratio %.2f (goal >= 0.5)\n", first, mb / first, base / first);
  std::printf("second fill, unchanged %.2f s  = %.3f of the first (goal < 0.1)\n", second, second / first);
  std::printf("resident size during the fills (client and server): peak %ld KB above the start (package %ld MB)\n",
              rss_peak - rss_before, mb);
  return 0;
}
