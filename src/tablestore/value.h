// Field types and field values of the table store.
//
// Texts are UTF-8 at this interface. The ANSI string types (nxtChar, nxtShortString, nxtNullString,
// nxtBlobMemo as text) hold Windows-1252 characters: a text with a character outside Windows-1252 does
// not fit such a field. Lengths ("units") count characters (ANSI types) or UTF-16 code units (wide types).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::ts {

// Every type a table field can have. Names (FieldTypeName) are the texts used in dictionaries and dumps.
enum class FieldType : uint8_t {
  kBoolean,      // nxtBoolean     true/false
  kChar,         // nxtChar        exactly one Windows-1252 character
  kWideChar,     // nxtWideChar    exactly one UTF-16 code unit (a BMP character)
  kByte,         // nxtByte        0 .. 255
  kWord16,       // nxtWord16      0 .. 65535
  kWord32,       // nxtWord32      0 .. 4294967295
  kInt8,         // nxtInt8        -128 .. 127
  kInt16,        // nxtInt16       -32768 .. 32767
  kInt32,        // nxtInt32       -2147483648 .. 2147483647
  kAutoInc,      // nxtAutoInc     1 .. 4294967295; a null value gets the next counter value at post
  kSingle,       // nxtSingle      IEEE binary32 (values are rounded to binary32; overflow does not fit)
  kDouble,       // nxtDouble      IEEE binary64
  kExtended,     // nxtExtended    stored as binary64 (see FORMAT.md)
  kCurrency,     // nxtCurrency    exact decimal with 4 places: int64 scaled by 10000
  kDate,         // nxtDate        day number, 0001-01-01 = 1 .. 9999-12-31
  kTime,         // nxtTime        milliseconds since midnight 0 .. 86399999
  kDateTime,     // nxtDateTime    day number * 86400000 + milliseconds of the day
  kBlob,         // nxtBlob        bytes of any length (streamed, see Table::OpenBlobReader)
  kBlobMemo,     // nxtBlobMemo    like kBlob; by convention Windows-1252 text
  kBlobGraphic,  // nxtBlobGraphic like kBlob
  kByteArray,    // nxtByteArray   exactly `units` bytes (shorter values are padded with zero bytes)
  kShortString,  // nxtShortString up to `units` (1..255) Windows-1252 characters
  kNullString,   // nxtNullString  up to `units` (1..65535) Windows-1252 characters, no NUL inside
  kWideString,   // nxtWideString  up to `units` (1..65535) UTF-16 code units, no NUL inside
};

// "nxtBoolean", ... for every type.
const char* FieldTypeName(FieldType type);
// Inverse of FieldTypeName (exact, case-insensitive); nullopt for an unknown name.
std::optional<FieldType> FieldTypeFromName(std::string_view name);
// Families of types (inline: they are asked for every value of a table).
inline bool IsBlobType(FieldType t) {  // kBlob, kBlobMemo, kBlobGraphic
  return t == FieldType::kBlob || t == FieldType::kBlobMemo || t == FieldType::kBlobGraphic;
}
inline bool IsStringType(FieldType t) {  // kChar, kWideChar, kShortString, kNullString, kWideString
  return t == FieldType::kChar || t == FieldType::kWideChar || t == FieldType::kShortString ||
         t == FieldType::kNullString || t == FieldType::kWideString;
}
inline bool IsIntegerType(FieldType t) { return t >= FieldType::kByte && t <= FieldType::kAutoInc; }
inline bool IsFloatType(FieldType t) {  // kSingle, kDouble, kExtended
  return t == FieldType::kSingle || t == FieldType::kDouble || t == FieldType::kExtended;
}

// What a Value holds.
enum class ValueKind : uint8_t { kNull, kBool, kInt, kFloat, kCurrency, kDate, kTime, kDateTime, kText, kBytes };

// One field value. Copyable; a null Value is the default. Setting a Value into a field converts it to the
// field's type (Table::Set): numbers <-> text, integers -> floats and currency, date <-> date-time, ... A
// conversion that would lose information (1.5 into an integer, a date-time with a time part into a date,
// 300 into a byte, too long text) fails with kValueDoesNotFit; an unparsable text with kConversion.
class Value {
 public:
  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool v) { return Value(ValueKind::kBool, v ? 1 : 0); }
  static Value Int(int64_t v) { return Value(ValueKind::kInt, v); }
  static Value Float(double v);
  static Value Currency(int64_t scaled) { return Value(ValueKind::kCurrency, scaled); }  // 1.5 = 15000
  static Value Date(int32_t day_number) { return Value(ValueKind::kDate, day_number); }  // DayNumber()
  static Value Time(int32_t ms_of_day) { return Value(ValueKind::kTime, ms_of_day); }
  static Value DateTime(int64_t ms) { return Value(ValueKind::kDateTime, ms); }  // day*86400000 + ms
  static Value Text(std::string utf8);
  static Value Bytes(std::string bytes);

  ValueKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ValueKind::kNull; }
  // Raw accessors. REQUIRES: the matching kind (as_int: kBool, kInt, kCurrency, kDate, kTime, kDateTime).
  bool as_bool() const { return int_ != 0; }
  int64_t as_int() const { return int_; }
  double as_float() const { return float_; }
  const std::string& as_string() const { return str_; }  // kText (UTF-8) or kBytes

  // In-place assignment that keeps the text buffer (for loops that refill the same values).
  void AssignInt(ValueKind kind, int64_t v) {  // REQUIRES: kBool, kInt, kCurrency, kDate, kTime, kDateTime
    kind_ = kind;
    int_ = v;
  }
  void AssignFloat(double v) {
    kind_ = ValueKind::kFloat;
    float_ = v;
  }
  void AssignString(ValueKind kind, const char* p, size_t n) {  // REQUIRES: kText or kBytes
    kind_ = kind;
    if (p >= str_.data() && p <= str_.data() + str_.size()) {
      str_.assign(p, n);  // a part of the text itself
      return;
    }
    str_.clear();
    str_.append(p, n);  // cheaper than assign, which has to allow for the case above
  }
  void SetNull() { kind_ = ValueKind::kNull; }

  // Human-readable form used by dumps and range texts: "" for null, "True"/"False", decimal numbers,
  // currency with 4 decimals trimmed ("24.95"), "yyyy-mm-dd", "hh:nn:ss[.zzz]", "yyyy-mm-dd hh:nn:ss[.zzz]",
  // text as is, bytes as hex.
  std::string ToString() const;

  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  Value(ValueKind k, int64_t v) : kind_(k), int_(v) {}
  ValueKind kind_ = ValueKind::kNull;
  int64_t int_ = 0;
  double float_ = 0;
  std::string str_;
};

// A stored value read in place (Table::ForEachRecordRef): the kinds of Value, with text and bytes as a view
// into the reader's memory, valid during the visit that hands it over only.
struct ValueRef {
  ValueKind kind = ValueKind::kNull;
  int64_t i = 0;           // kBool (0/1), kInt, kCurrency, kDate, kTime, kDateTime (as Value::as_int)
  double f = 0;            // kFloat
  std::string_view bytes;  // kText (UTF-8), kBytes
};

// Calendar helpers (proleptic Gregorian; day number 0001-01-01 = 1, as in FlashFiler date-times).
constexpr int64_t kMsPerDay = 86400000;
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31
// Day number of a date; nullopt when the date does not exist or is outside 0001-01-01 .. 9999-12-31.
std::optional<int32_t> DayNumber(int year, int month, int day);
// REQUIRES: 1 <= day_number <= kMaxDayNumber.
void CivilFromDayNumber(int32_t day_number, int* year, int* month, int* day);
// Date-time value from a Delphi TDateTime (days since 1899-12-30, fraction = time), rounded to ms.
std::optional<Value> DateTimeFromDelphi(double delphi_datetime);
double DelphiFromDateTime(int64_t ms);

// Text forms accepted when a text is set into a date/time field: "yyyy-mm-dd", "yyyy/mm/dd", "dd.mm.yyyy",
// optionally followed (date-time) by " hh:nn[:ss[.zzz]]"; times "hh:nn[:ss[.zzz]]".
std::optional<int32_t> ParseDate(std::string_view text);
std::optional<int32_t> ParseTime(std::string_view text);
std::optional<int64_t> ParseDateTime(std::string_view text);

}  // namespace qv::ts
