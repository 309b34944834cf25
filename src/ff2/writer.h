// Writing packed FlashFiler 2 tables (one file: header, index header, dictionary, data blocks, BLOBs,
// B-tree pages of every index).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "ff2/dictionary.h"
#include "ff2/value.h"

namespace qv::ff2 {

struct WriterOptions {
  int block_size = 4096;        // 4096, 8192, 16384, 32768 or 65536
  int version = 21301;          // FFVersion stamped in the header
  uint32_t auto_inc_value = 0;  // stored as max(this, largest AutoInc value written)
};

class TableWriter {
 public:
  // Creates (overwrites) `path`. The dictionary is normalized (NormalizeDictionary); every index lives in
  // file 0 of the new table (extra files are dropped from the dictionary). Errors: invalid dictionary,
  // record length too large for the block size, file cannot be created.
  static Result<std::unique_ptr<TableWriter>> Create(const std::string& path, Dictionary dict,
                                                     const WriterOptions& options = {});
  virtual ~TableWriter() = default;

  // The dictionary as written (offsets and key lengths filled in).
  virtual const Dictionary& dictionary() const = 0;

  // Adds one record. `values` has one entry per field: NULL, or a value of the field's kind (kInt also
  // accepted for floating types and kDouble/kInt for Currency; kString/kBytes for BLOB fields, written as
  // the BLOB contents; a kBlob value is refused). An AutoInc field that is NULL or 0 gets the next counter
  // value. Errors: kRequiredNull, kBadValue (wrong kind, out of range, string too long, text not
  // representable in Windows-1252).
  virtual Status AddRecord(const std::vector<Value>& values) = 0;

  // Adds a record given as its raw bytes (RecordLength bytes, null flags included) with the contents of
  // its BLOB fields (one entry per field; nullopt = NULL or not a BLOB field). Used by repair.
  virtual Status AddRawRecord(const std::string& record, const std::vector<std::optional<std::string>>& blobs) = 0;

  // Builds the indexes and completes the file. Errors: kKeyViolation (duplicate key in an index that does
  // not allow duplicates; the file is then removed), I/O errors. When `allow_duplicate_keys` is true,
  // duplicates are kept (repair uses this so that no record is dropped).
  virtual Status Finish(bool allow_duplicate_keys = false) = 0;
};

}  // namespace qv::ff2
