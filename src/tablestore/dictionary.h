// Data dictionary of a table: files, fields, indexes and the encryption engine name. The dictionary is
// stored inside every table file and is the authority on the table's structure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "tablestore/value.h"

namespace qv::ts {

// A file of the table. Our table is always one file; further entries (index and BLOB files of the
// converted source) are kept as descriptions only. files[0].block_size becomes the page size.
struct FileDef {
  std::string extension;  // "" for the main file
  std::string description;
  int block_size = 4096;  // 4096, 8192, 16384, 32768 or 65536
  bool operator==(const FileDef& o) const;
};

struct FieldDef {
  std::string name;  // unique (ASCII case-insensitive), 1..128 bytes, no control characters
  std::string description;
  FieldType type = FieldType::kInt32;
  int units = 0;          // string length / byte array size; 0 = the type's default (see FORMAT.md)
  int decimals = 0;       // kept for the caller (display); no effect on stored values
  int size = 0;           // storage size as reported to callers; computed from type and units when 0
  bool required = false;  // null is refused at post
  Value default_value;    // constant default set into the field by Table::Insert; null = none
  bool operator==(const FieldDef& o) const;
};

// Locale attributes of a text key field. locale == 0: plain key (UTF-8 code point order, or simple case
// folding with ignore_case). locale != 0 (e.g. 0x0407 German, 0x0400 system default): our documented Latin
// ordering (FORMAT.md, "Collation"): umlauts as base letter + e, ß as ss, accents secondary, case tertiary.
struct LocaleSettings {
  int locale = 0;
  bool ignore_kana_type = false;  // stored; no effect on Latin text
  bool ignore_non_space = false;  // accents / umlaut marks are ignored (ä == ae == a... see FORMAT.md)
  bool ignore_symbols = false;    // punctuation, symbols and white space are ignored
  bool ignore_width = false;      // full-width forms equal their ASCII forms
  bool string_sort = false;       // false (word sort): '-' and '\'' are ignored at the first level
  bool operator==(const LocaleSettings& o) const;
};

struct KeyField {
  std::string field;  // name of a field of the dictionary
  bool descending = false;
  bool ignore_case = false;  // text fields only
  LocaleSettings locale;     // text fields only
  bool operator==(const KeyField& o) const;
};

struct IndexDef {
  std::string name;  // unique (ASCII case-insensitive), e.g. "FF$PRIMARY"
  std::string description;
  int file_number = 0;         // kept for the caller
  bool unique = false;         // false: duplicates allowed
  std::vector<KeyField> keys;  // 0..16 key fields; no key fields = record order (sequential)
  bool operator==(const IndexDef& o) const;
};

// Name of the engine that encrypts the table content ("" = none). "nx1xDefault" is the suite's engine.
inline constexpr const char kDefaultEncryptionEngine[] = "nx1xDefault";

struct Dictionary {
  std::vector<FileDef> files;  // empty means one main file with 4096-byte blocks
  std::vector<FieldDef> fields;
  std::vector<IndexDef> indexes;
  int default_index = -1;  // index used when a table is opened without an index name; -1 = none
  std::string encryption_engine;

  // Builders for readable code at the call site; they return the new element for further settings.
  FieldDef& AddField(std::string name, FieldType type, int units = 0, bool required = false);
  IndexDef& AddIndex(std::string name, std::vector<std::string> key_fields, bool unique, bool ignore_case = false,
                     int locale = 0);
  // Position of a field / index by name (ASCII case-insensitive), -1 when missing.
  int FieldIndex(std::string_view name) const;
  int IndexIndex(std::string_view name) const;
  // Checks names, types, units, block sizes, key fields and default values. Returns kInvalidDictionary
  // with a message naming the offending element.
  Status Validate() const;

  // Structural equality: every file, field, index and the encryption engine compare equal (names compare
  // exactly). Used to decide whether a table must be restructured.
  bool operator==(const Dictionary& o) const;
  bool operator!=(const Dictionary& o) const { return !(*this == o); }
};

// Storage size of a field (FieldDef::size when not 0): ANSI strings units+1, wide strings 2*(units+1),
// byte arrays units, BLOBs 8, the fixed types their natural size.
int FieldStorageSize(const FieldDef& field);
// Units after defaults (kShortString: 255 when 0, kNullString/kWideString: 255 when 0, kChar/kWideChar: 1).
int EffectiveUnits(const FieldDef& field);

// Compares two dictionaries; returns "" when equal, else a short German description of the first
// difference (for logs), e.g. "Feld \"CRC\": Typ nxtInt32 statt nxtNullString".
std::string DescribeDifference(const Dictionary& old_dict, const Dictionary& new_dict);

}  // namespace qv::ts
