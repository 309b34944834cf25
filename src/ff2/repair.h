// Verifying and repairing FlashFiler 2 table files.
//
// Verify reads a table and reports every finding with the code FlashFiler's repair engine uses (1..43)
// or one of our own codes (100+, see README.md). Repair runs the same checks and, when anything was
// found, salvages every readable record and BLOB into a new packed file with the same dictionary, stamped
// with the requested FlashFiler version; the original is renamed to a backup only after the new file is
// complete and read back, and the new file takes its name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace qv::ff2 {

// Recommended action per error code, in increasing severity.
enum class RepairAction : int {
  kDecide = 0,         // no automatic action
  kSelfRepair = 1,     // fixed in place
  kPack = 2,           // the table must be rebuilt
  kUnsalvageable = 3,  // cannot be repaired
};
RepairAction ActionForCode(int code);

// Step names, in the order they run.
extern const char* const kStepVerifyHeader;     // "Verifying file header"
extern const char* const kStepScanBlocks;       // "Scanning blocks"
extern const char* const kStepVerifyDict;       // "Verifying dictionary"
extern const char* const kStepVerifyChains;     // "Verifying block chains"
extern const char* const kStepVerifyBlobChain;  // "Verifying deleted BLOB chain"
extern const char* const kStepRepairHeader;     // "Repairing file header"
extern const char* const kStepRepairBlocks;     // "Repairing blocks"
extern const char* const kStepRepairDict;       // "Repairing dictionary"
extern const char* const kStepRepairChains;     // "Repairing block chains"
extern const char* const kStepRepairBlobChain;  // "Repairing deleted BLOB chain"
extern const char* const kStepReindex;          // "Reindexing"
extern const char* const kStepPack;             // "Packing"

struct Finding {
  int code = 0;
  int64_t block = -1;  // block number, -1 when the finding is not about one block
  std::string text;    // English description
};

struct RepairCallbacks {
  // Step name and percentage of that step done (0..100); called often, callers de-duplicate.
  std::function<void(const std::string& step, double percent)> progress;
  std::function<void(const Finding&)> error;  // each error found
  std::function<void(const Finding&)> fix;    // each fix made
};

struct RepairOptions {
  int version = 21301;       // FFVersion stamped on a packed file
  bool keep_backup = false;  // keep "<name>.FF2.bak" after a successful pack
  int error_limit = 10000;   // verification stops after this many errors
  // When set, the table is only read: the packed table is written to this path (replacing a file there)
  // and the original file and its extra files stay as they are. Nothing is written when nothing was found.
  std::string output_path;
};

struct RepairReport {
  std::vector<Finding> errors;
  std::vector<Finding> fixes;
  RepairAction most_severe = RepairAction::kDecide;  // over all error codes found
  bool packed = false;
  int64_t records_salvaged = 0;    // records written to the packed file
  int64_t records_lost = 0;        // records counted by the header but not salvaged
  int64_t blobs_lost = 0;          // BLOB fields set to NULL because the BLOB was unreadable
  int64_t indexes_dropped = 0;     // indexes the packed table no longer has (user-defined keys)
  std::string packed_path;         // where the packed table is (the original path, or output_path)
  std::string backup_path;         // when kept
  std::vector<std::string> notes;  // what the pack had to change beyond the findings (dropped indexes, ...)

  int errors_found() const { return static_cast<int>(errors.size()); }
  int errors_repaired() const { return static_cast<int>(fixes.size()); }
  // "Repair complete. No errors were found." / "Repair complete. Found 1 error and repaired 1 error."
  // [+ " The table was packed."] / "Repair did not complete successfully. Found ..."
  std::string Summary() const;
};

// Checks the table file `path` without changing it. Fails only when the file cannot be opened as an FF2
// table at all (then the Status says why); everything else is a finding in the report.
Result<RepairReport> VerifyTable(const std::string& path, const RepairCallbacks& callbacks = {});

// Verifies and repairs `path` (or, with output_path, writes a repaired copy). Fails (Status) only when the file cannot
// be opened as an FF2 table at all (missing, not FF2, FlashFiler 1, encrypted). When the pack itself fails (e.g. the
// dictionary is unreadable, the disk is full) the original file is left unchanged and the report carries error code 41
// (most_severe = kUnsalvageable).
Result<RepairReport> RepairTable(const std::string& path, const RepairOptions& options = {},
                                 const RepairCallbacks& callbacks = {});

}  // namespace qv::ff2
