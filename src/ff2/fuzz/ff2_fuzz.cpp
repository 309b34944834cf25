// Fuzz target: any bytes as a table file. Opening, reading every record and BLOB, index order, a filter,
// verifying and (for small inputs) repairing must end with a result, never a crash or a hang.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ff2/repair.h"
#include "ff2/table.h"

namespace {

// Builds a per-process scratch directory once, through a static initializer, so that parallel
// fuzzing processes never share a file.
const std::string& Dir() {
  static const std::string dir = [] {
    const auto p = std::filesystem::temp_directory_path() / ("ff2fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

void Exercise(const std::string& path) {
  using namespace qv::ff2;
  auto t = Table::Open(path);
  if (!t.ok()) return;
  const Dictionary& d = (*t)->dictionary();
  // Only the first four indexes are walked, to keep each input fast.
  for (size_t ix = 0; ix < d.indexes.size() && ix < 4; ++ix) {
    CursorOptions o;
    o.index_name = d.indexes[ix].name;
    // The range is tried only on index 1 and only when it has key fields.
    if (ix == 1 && !d.indexes[ix].fields.empty()) {
      o.use_range = true;
      o.range.start = {{false, "1"}};
      o.range.end = {{true, ""}};
    }
    auto c = (*t)->OpenCursor(o);
    if (!c.ok()) continue;
    int rows = 0;
    // Stops after 2000 rows, which bounds the time spent on inputs that claim huge record counts.
    while ((*c)->Next() && rows++ < 2000) {
      for (size_t f = 0; f < d.fields.size(); ++f) {
        const Value v = (*c)->Get(static_cast<int>(f));
        // BLOBs are read only during the index 0 pass, so each BLOB is read once rather than once
        // per index.
        if (v.kind == ValueKind::kBlob && ix == 0) (void)(*t)->ReadBlob(static_cast<uint64_t>(v.i));
        (void)ValueToText(v);
      }
    }
  }
  // The field name is bracketed so any name lexes. OR 1 = 1 makes every record match, so the count
  // evaluates the filter over the whole table.
  if (!d.fields.empty()) (void)(*t)->CountRecords({"", false, {}, "[" + d.fields[0].name + "] IS NOT NULL OR 1 = 1"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Dir() + "/FUZZ.FF2";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Exercise(path);
  (void)qv::ff2::VerifyTable(path);
  // Repair runs only for inputs up to 64 KiB, and the repaired file is exercised again.
  if (size <= 64 * 1024) {
    qv::ff2::RepairOptions o;
    (void)qv::ff2::RepairTable(path, o);
    Exercise(path);
  }
  // Clears the input and the files beside it with .new and .bak suffixes, so each input starts
  // fresh.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(path + ".new", ec);
  std::filesystem::remove(path + ".bak", ec);
  return 0;
}
