// The service-pack builder: compares the released medium description with the new one and writes a
// ".KVP" pack (src/servicepack/FORMAT.md) that brings a medium of the released build to the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "tools/mkmedia.h"

namespace qv::tools {

struct PackOptions {
  MediumOptions released;  // the released medium: description, programs (output, replace unused)
  MediumOptions current;   // the new medium
  std::string output;      // the pack file to write ("SP40.KVP"); must not exist unless `replace`
  bool replace = false;
  std::string table_password;  // of the archive tables, the table files and the pack
  std::function<void(const std::string&)> warn;
};

struct PackEntry {
  enum Kind { kNew, kChanged, kDeleted, kDiff };
  Kind kind = kNew;
  std::string table;                       // archive table of the row in the new medium
  PlannedRow row;                          // the row as the new medium has it (a "zzz - deleted" row for kDeleted)
  std::string previous;                    // kDiff: the released table file the difference is made against
  std::int64_t inserted = 0, deleted = 0;  // kDiff: rows of the difference table
  std::int64_t zipped = 0;                 // bytes of "Data" in the pack
};

struct PackPlan {
  std::string script;  // the pack's installation script (the new medium's, plain ANSI text)
  std::int64_t major = 1, released_build = 0, build = 0, updates_build = 0;
  std::vector<PackEntry> entries;
  std::vector<std::string> warnings;
};

// Reads both descriptions and decides what the pack holds; writes nothing but temporary files.
// kInvalidArgument when the descriptions do not fit (other major version, new build not above the
// released one unless the new script marks an update pack, equal content).
Result<PackPlan> PlanPack(const PackOptions& options);

// Plans and writes the pack. The file is written beside `output` and moved into place when complete.
Result<PackPlan> BuildPack(const PackOptions& options);

// Human-readable listing (what --list prints).
std::string FormatPackPlan(const PackPlan& plan);

// Result of MakeDifferenceTable.
struct DiffCounts {
  std::int64_t inserted = 0;  // rows inserted or replaced
  std::int64_t deleted = 0;   // rows deleted
};

// Writes the difference table that turns table file `old_file` into `new_file` (both protected with
// `password`, same fields, primary key "FF$PRIMARY") as the plain table file `diff_file` (a ".nx1" file
// without password: the fields of the table plus "$SYS$Delete"). `work_folder` receives copies.
// kUnsupported when the two tables differ in structure (then only the whole file can be shipped).
Result<DiffCounts> MakeDifferenceTable(const std::string& old_file, const std::string& new_file,
                                       const std::string& password, const std::string& work_folder,
                                       const std::string& diff_file);

}  // namespace qv::tools
