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
// Table names may not leave their folder: no separators, no "..", no control characters.
Status CheckTableName(const std::string& name);

// A replace interrupted between its two renames leaves only the old file as "<path>.qvold": put it back.
void RecoverInterrupted(const std::string& path);
// Moves a complete new file over the target ("<target>.qvold" while it happens); the target stays intact
// when anything fails.
Status ReplaceTableFile(const std::string& fresh, const std::string& target, const std::string& table);

}  // namespace qv::ts::internal
