// The record of the files the wizard installed: the SHA-256 of every file it wrote, kept in the
// administrators-only record folder (Host::RecordFolder). The installation folder is writable for every
// user, so version stamp and CRC-32 of a file there prove nothing (both can be forged); a file counts as
// unchanged only when it still has the hash recorded when the wizard wrote it.
//
// File: <records>\installed-files.sha256, UTF-8 lines "<64 hex digits> TAB <path in lower case>" + LF.
#pragma once

#include <map>
#include <string>

#include "base/status.h"
#include "setupwork/host.h"

namespace qv::setupwork {

class Journal;

class InstalledFiles {
 public:
  // Loads the record (an unreadable or missing record is empty: nothing counts as unchanged).
  explicit InstalledFiles(Host& host);
  // True when `path` is recorded, the file still has the recorded SHA-256 and its CRC-32 is `crc32`. The
  // file is read once for both, and not at all when it is not recorded.
  bool Unchanged(const std::string& path, uint32_t crc32);
  // Whether the file `path` still has the SHA-256 recorded for it.
  enum Comparison { kNotRecorded, kSame, kDifferent };
  Comparison Compare(const std::string& path);
  // Records the SHA-256 of the file `path` as it is now (dropped when it cannot be read).
  void Record(const std::string& path);
  // Writes the record when it changed; through `journal` (when given) so that a rollback restores it.
  Status Save(Journal* journal);

 private:
  Host& host_;
  std::string file_;  // empty: no record folder
  std::map<std::string, std::string> hashes_;
  bool changed_ = false;
};

}  // namespace qv::setupwork
