// Reading FlashFiler 2 tables: open a table file, its dictionary, records in physical or index order with
// a key range and a filter, BLOB contents, the tables of a folder, a server's alias table.
//
// Paths are UTF-8. Nothing here writes to a table. All functions return errors as Status/Result (codes in
// ff2/value.h) and never throw; malformed files give an error, never a crash or an endless loop, and
// memory use stays bounded by the file size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "ff2/dictionary.h"
#include "ff2/value.h"

namespace qv::ff2 {

// The interesting fields of the file header (block 0) of the data file.
struct FileHeader {
  uint32_t block_size = 0;
  uint32_t used_blocks = 0;
  int32_t record_count = 0;
  int32_t deleted_record_count = 0;
  int32_t record_length = 0;
  int32_t slot_length = 0;
  int32_t records_per_block = 0;
  uint32_t first_data_block = 0xFFFFFFFF;
  uint32_t last_data_block = 0xFFFFFFFF;
  uint32_t blob_count = 0;
  uint32_t auto_inc_value = 0;  // last auto-increment value handed out
  int32_t index_count = 0;      // informational, may be stale
  uint32_t dictionary_block = 0;
  int32_t version = 0;  // FFVersion, e.g. 21301 = 2.13.01
  uint64_t file_size = 0;
};

// One end of a key range: values for the first N key fields of the index, in key order.
// A value is NULL or a text converted to the key field's type: integers decimal; floats/Currency with '.'
// or ',' as decimal separator; Boolean "True"/"False"/"1"/"0"/"Ja"/"Nein"; dates "dd.mm.yyyy" or
// "yyyy-mm-dd"; times "hh:mm[:ss]"; date-times a date, a blank and a time; strings as they are.
struct RangeValue {
  bool is_null = false;
  std::string text;
};
struct Range {
  std::vector<RangeValue> start;  // empty = from the first key
  std::vector<RangeValue> end;    // empty = to the last key
  bool start_exclusive = false;
  bool end_exclusive = false;
};

struct CursorOptions {
  // Empty: physical (sequential) order. Otherwise the index name ("Sequential Access Index" = physical).
  std::string index_name;
  // Restrict to a key range of that index (REQUIRES: a named index with key fields).
  bool use_range = false;
  Range range;
  // Filter expression (see README.md): field names (optionally in [brackets]), = <> < > <= >=,
  // AND OR NOT, parentheses, 'string' literals ('' = quote), numbers, TRUE/FALSE, a trailing '*' in a
  // string literal compared with '=' for a prefix match, IS NULL / IS NOT NULL. Empty = no filter.
  std::string filter;
};

class Table;

// Iterates the records of a table. Obtain with Table::OpenCursor; valid while the Table lives.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Moves to the next record; false at the end or on an error (then status() is not ok).
  virtual bool Next() = 0;
  virtual const Status& status() const = 0;
  // Current record (REQUIRES: the last Next() returned true).
  virtual uint64_t ref() const = 0;  // record reference (file offset of the slot)
  virtual bool IsNull(int field) const = 0;
  virtual Value Get(int field) const = 0;          // decoded value; BLOBs as a reference (kBlob)
  virtual std::string_view RawRecord() const = 0;  // RecordLength bytes, without the delete flag
};

class Table {
 public:
  // Opens the data file `path` (e.g. ".../KUNDEN.FF2") read-only and decodes header and dictionary.
  // Errors: kNotFound/kIoError, kNotFf2, kFf1Table, kTruncated, kEncrypted, kBadDictionary, ...
  static Result<std::unique_ptr<Table>> Open(const std::string& path);
  // Opens `<folder>/<name>.FF2` (the extension is matched case-insensitively).
  static Result<std::unique_ptr<Table>> Open(const std::string& folder, const std::string& name);
  virtual ~Table() = default;

  virtual const std::string& path() const = 0;
  virtual const FileHeader& header() const = 0;
  virtual const Dictionary& dictionary() const = 0;
  uint32_t auto_inc_value() const { return header().auto_inc_value; }
  // Non-fatal oddities found while opening (stale index count, version never set, ...).
  virtual const std::vector<std::string>& warnings() const = 0;

  // A cursor over the active records; errors: unknown index, index without key fields for a range,
  // range text not convertible (kBadValue), filter syntax/unknown field (kBadFilter).
  // Index order is the order FlashFiler's index keeps (key comparison as FlashFiler does it; duplicates
  // by record reference); records whose data chain is damaged end the cursor with an error.
  virtual Result<std::unique_ptr<Cursor>> OpenCursor(const CursorOptions& options = {}) = 0;
  // Number of records the cursor with these options yields.
  virtual Result<int64_t> CountRecords(const CursorOptions& options = {}) = 0;

  // Reads a BLOB completely (a kBlob Value's `i`). Empty BLOBs give "". File BLOBs and BLOB links give
  // kUnsupportedBlob; damage gives kBadBlob.
  virtual Result<std::string> ReadBlob(uint64_t blob_number) = 0;
  // Same, streamed in pieces to `sink` (stops with the sink's error).
  virtual Status ReadBlob(uint64_t blob_number, const std::function<Status(const char* data, size_t size)>& sink) = 0;
  // Length of a BLOB without reading it.
  virtual Result<uint64_t> BlobLength(uint64_t blob_number) = 0;
};

// Names (without extension, as spelled on disk) of the "*.FF2" files in `folder`, sorted
// case-insensitively. Errors: folder missing or unreadable.
Result<std::vector<std::string>> ListTables(const std::string& folder);

// The aliases of a FlashFiler server whose configuration folder is `folder`: the records of
// "FFSALIAS.FF2" as (alias, path) pairs in file order. A missing table gives an empty list. On a read
// error the pairs read so far are returned and *error (when given) gets the reason.
std::vector<std::pair<std::string, std::string>> ReadFF2Aliases(const std::string& folder, Status* error = nullptr);

}  // namespace qv::ff2
