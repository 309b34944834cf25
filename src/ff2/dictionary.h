// Data dictionary of a FlashFiler 2 table: files, fields, indexes.
// All texts are UTF-8 (the file stores Windows-1252; see README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ff2/value.h"

namespace qv::ff2 {

// Field type codes as stored in the dictionary (values are the on-disk codes).
enum class FieldType : int {
  kBoolean = 0,
  kChar = 1,
  kWideChar = 2,
  kByte = 3,
  kWord16 = 4,
  kWord32 = 5,
  kInt8 = 6,
  kInt16 = 7,
  kInt32 = 8,
  kAutoInc = 9,
  kSingle = 10,
  kDouble = 11,
  kExtended = 12,
  kComp = 13,
  kCurrency = 14,
  kStDate = 15,
  kStTime = 16,
  kDateTime = 17,
  kBlob = 18,
  kBlobMemo = 19,
  kBlobFmtMemo = 20,
  kBlobOleObj = 21,
  kBlobGraphic = 22,
  kBlobDbsOleObj = 23,
  kBlobTypedBin = 24,
  kBlobFile = 25,
  kByteArray = 45,
  kShortString = 46,
  kShortAnsiStr = 47,
  kNullString = 48,
  kNullAnsiStr = 49,
  kWideString = 50,
};

// "Boolean", "ShortString", ... (the type name without prefix); "Unknown" for other codes.
const char* FieldTypeName(FieldType type);
bool IsKnownFieldType(int code);
bool IsBlobType(FieldType type);    // codes 18..25
bool IsStringType(FieldType type);  // codes 46..50
// Physical length of a field of this type; `units` matters for ByteArray and the string types.
int FieldLengthFor(FieldType type, int units);

struct FileDef {
  std::string description;  // "Data/DataDict File" for file 0
  std::string extension;    // "FF2" for file 0 (older tables: "FFD"; ignored for file 0)
  int block_size = 4096;
  int type = 0;  // 0 = data + dictionary, 1 = index file, 2 = BLOB file
};

struct FieldDef {
  std::string name;
  std::string description;
  FieldType type = FieldType::kInt32;
  int units = 0;
  int decimals = 0;
  int offset = 0;  // byte offset inside the record
  int length = 0;  // physical length in bytes
  bool required = false;

  // Validity check (all empty when the field has none).
  bool has_validity = false;
  std::string picture;
  std::optional<std::string> min_raw, max_raw, default_raw;  // raw field bytes, `length` long
  // The default decoded (null when there is none) and as text in the FlashFiler client's form under a
  // German Windows locale: integers decimal; Single/Double/Extended/Currency/Comp with ',' as decimal
  // separator and no grouping; Boolean "True"/"False"; Char the character; strings up to the first NUL;
  // StDate "dd.mm.yyyy"; StTime "hh:mm:ss"; DateTime "dd.mm.yyyy hh:mm:ss" (time omitted when 00:00:00);
  // BLOB types "hi:lo" of the 64-bit value.
  Value default_value;
  std::string default_text;

  bool IsBlob() const { return IsBlobType(type); }
};

struct IndexField {
  int field = 0;       // field number
  std::string helper;  // index helper name ("NumbersOnly"), usually empty
};

struct IndexDef {
  int number = 0;  // 0 = the implicit sequential index
  std::string name;
  std::string description;
  int file = 0;  // file number (into Dictionary::files) holding the B-tree
  int key_length = 0;
  bool user_defined = false;       // keys built by an external DLL; no key fields known
  std::vector<IndexField> fields;  // key fields in key order (empty for index 0 and user-defined)
  bool allow_duplicates = false;
  bool ascending = true;  // false = descending
  bool case_insensitive = false;
};

struct Dictionary {
  bool encrypted = false;
  std::vector<FileDef> files;  // at least file 0
  std::vector<FieldDef> fields;
  int logical_record_length = 0;  // sum of field lengths
  std::vector<IndexDef> indexes;  // indexes[0] is "Sequential Access Index"

  // Bytes per record (without the delete flag): max(logical, 8) + ceil(fields/8).
  int RecordLength() const;
  // Field / index number by name (ASCII case-insensitive), -1 when absent.
  int FindField(const std::string& name) const;
  int FindIndex(const std::string& name) const;
};

// Fills in offsets, lengths, logical_record_length, key lengths and index numbers from types/units, sets
// files[0] when `files` is empty, and adds index 0 when missing. Used by writers that build a dictionary
// by hand. Returns an error for rule violations (no field, duplicate names, bad key field numbers, more
// than 16 key fields, a required AutoInc field, unknown types).
Status NormalizeDictionary(Dictionary* dict);

}  // namespace qv::ff2
