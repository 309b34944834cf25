// The SQLite VFS of encrypted tables. It sits on top of the VFS the table store uses for plain tables
// (VfsName(): the system's, or the fault-injecting one of the tests) and
//  * keeps the cipher header in front of the database (page 1 starts at kCipherHeaderSize),
//  * seals every database page on write and checks and opens it on read (a changed page reads as
//    SQLITE_CORRUPT, never as data),
//  * seals the page images in the rollback journal the same way, bound to their page numbers,
//  * keeps temporary files (statement journals, sorter and temporary tables) in memory, so that no plain
//    content reaches the disk, and refuses WAL and super-journals.
#pragma once

#include <memory>

#include "tablestore/cipher.h"

namespace qv::ts::internal {

// Name of the VFS (registered on first use).
const char* CryptVfsName();

// Hands the keys to the database file that this thread opens next through the VFS (inside
// sqlite3_open_v2). A new (empty) file gets the keys' header; an existing file must carry exactly it.
class PendingKeys {
 public:
  explicit PendingKeys(std::shared_ptr<const FileKeys> keys);
  ~PendingKeys();
  PendingKeys(const PendingKeys&) = delete;
  PendingKeys& operator=(const PendingKeys&) = delete;

 private:
  std::shared_ptr<const FileKeys> keys_;
};

}  // namespace qv::ts::internal
