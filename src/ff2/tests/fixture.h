// Test helpers: temporary folders and a generated table with every field type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ff2/table.h"
#include "ff2/writer.h"

namespace ff2test {

namespace fs = std::filesystem;

// A fresh folder below the temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return (path_ / name).u8string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Field numbers of the generated "every type" table.
enum Col {
  kId,
  kBool,
  kChar,
  kWideChar,
  kByte,
  kWord16,
  kWord32,
  kInt8,
  kInt16,
  kInt32,
  kSingle,
  kDouble,
  kExtended,
  kComp,
  kCurrency,
  kDate,
  kTime,
  kDateTime,
  kMemo,
  kGraphic,
  kBlob,
  kBytes,
  kShort,
  kShortAnsi,
  kNullStr,
  kNullAnsi,
  kWide,
  kFmtMemo,
  kOleObj,
  kDbsOle,
  kTypedBin,
  kFileBlob,
  kColumns
};

qv::ff2::Dictionary EveryTypeDictionary();
// Record `i` of the generated table (deterministic; some NULLs, edge values, BLOBs of many sizes).
std::vector<qv::ff2::Value> EveryTypeRecord(int i);
// Writes `n` records; returns the writer's status.
qv::Status WriteEveryTypeTable(const std::string& path, int n, int block_size = 4096);

std::string ReadFile(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace ff2test
