// Portable file helpers (UTF-8 paths) of the table store.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace qv::ts::internal {

std::string JoinPath(const std::string& folder, const std::string& name);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
Status RemoveFile(const std::string& path);                             // ok when missing
Status RenameFile(const std::string& from, const std::string& to);      // REQUIRES: `to` missing
Result<std::vector<std::string>> ListFiles(const std::string& folder);  // plain file names
// The one check of a table name before it becomes part of a file name: it may not leave its folder (no
// separators, no ".."), holds no control character nor one Windows forbids in file names, does not end in a
// dot or blank and is no device name of Windows ("CON", "AUX", "COM1", "LPT1.txt", "nul ." ...).
// kInvalidArgument otherwise.
Status CheckTableName(const std::string& name);
// The same for the extension of a database's table files (a leading "." is allowed and ignored); at most
// kMaxExtension bytes.
constexpr size_t kMaxExtension = 16;
Status CheckExtension(const std::string& extension);

// A replace interrupted between its two renames leaves only the old file as "<path>.qvold": put it back.
void RecoverInterrupted(const std::string& path);
// Moves a complete new file over the target ("<target>.qvold" while it happens); the target stays intact
// when anything fails.
Status ReplaceTableFile(const std::string& fresh, const std::string& target, const std::string& table);

}  // namespace qv::ts::internal
