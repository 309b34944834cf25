// Service packs: a ".KVP" file that brings newer files for an installation source folder (the pack's
// layout is documented in FORMAT.md beside this header). ApplyServicePack checks that a pack fits the
// medium's installation script, merges its rows into the archive tables and replaces "Install.ins".
//
// The apply is all-or-nothing: the archive tables it changes are copied into a working folder of the
// medium, changed there, and swapped in together with the new script only when everything is ready. The
// swap is written to a journal first, so a process killed at any point leaves the medium either as it
// was or, after RecoverServicePack (the next start), completely in the new state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/ini.h"
#include "base/status.h"
#include "tablestore/tablestore.h"

namespace qv::servicepack {

// The progress dialog of an apply: a caption, a number of steps, one advance per pack row, closed at
// the end (also after a failure).
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void Begin(const std::string& caption, int steps) = 0;
  virtual void Step() = 0;
  virtual void End() = 0;
};

// Caption of the progress dialog.
inline constexpr char kProgressCaption[] = "Servicepack einspielen...";

struct ApplyOptions {
  std::string source_folder;   // installation source folder (Install.ins, Install.dat, ...)
  std::string table_password;  // password of the archive tables and of the pack
  Progress* progress = nullptr;
  // Tests: called at every point where a kill could happen, numbered from 1; returning true stops the
  // apply at once without any clean-up, as a killed process would (the result is then kCancelled).
  std::function<bool(int point)> kill_at;
};

// Checks the pack against the medium and applies it. On failure the medium is unchanged and the status
// carries the German message for the user (refusals: read-only medium, missing or unreadable script,
// another product (ProductID or AppRegPathKey of the scripts differ), other major version, pack too new,
// pack already contained, a row whose path leaves the installation folder, broken difference table, a new
// script without [Program] AppName or naming an archive that the medium would lack). The pack file
// itself is only read.
Status ApplyServicePack(const std::string& pack_file, const ApplyOptions& options);

// The build a pack brings (its script's [Program] BuildProductVersion); an error when the pack or its
// script cannot be read. The pack file is only read.
Result<std::int64_t> ServicePackBuild(const std::string& pack_file, const std::string& table_password);
// Packs in the order they must be applied: ascending by the build they bring (a stable sort, so packs of
// one build keep the given order); packs whose build cannot be read follow in the given order (their
// apply then reports why).
std::vector<std::string> OrderServicePacks(std::vector<std::string> packs, const std::string& table_password);

// Completes (when the swap had begun) or discards (otherwise) an apply that was interrupted in
// `source_folder`; nothing to do when there is none. Call it before the medium is read.
Status RecoverServicePack(const std::string& source_folder);

// The archive table that holds a component's files: fixed names for the standard components, "instvv"
// for every "Verein..." component, otherwise the "KompFile" of the script's component section whose
// "KompName" equals the component (the last match wins); "" when none.
std::string ComponentTableName(const std::string& component, const base::IniDocument& script);

// Rebuilds the zipped table file in `blob_field` of the current row of `target` from the zipped
// difference table in the same field of the current row of `pack`: rows whose "$SYS$Delete" is true are
// deleted, the others inserted or replaced (by the table's primary key "FF$PRIMARY"). The new archive is
// stored in the target row (which must be in insert or edit state), with "CRC", "FileSize" and
// "FileSizeZip" renewed when the table has them. `table_file` and `diff_file` name the files (their
// folders are ignored); `work_folder` receives the unpacked files, which are deleted again.
Status ApplyDiffTable(ts::Table& pack, ts::Table& target, const std::string& table_file, const std::string& diff_file,
                      const std::string& blob_field, const std::string& password, const std::string& work_folder);

// Name of the Boolean field of a difference table that marks a deleted row.
inline constexpr char kDeleteField[] = "$SYS$Delete";

}  // namespace qv::servicepack
