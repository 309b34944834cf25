// Typed field values of FlashFiler 2 records.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace qv::ff2 {

// Codes of this library's errors (above 1000, see base/status.h); the message says what happened.
enum Ff2Error : int {
  kNotFf2 = 1101,           // not a FlashFiler 2 table file
  kFf1Table = 1102,         // FlashFiler 1 table (must be converted first)
  kTruncated = 1103,        // file shorter than its structures say
  kBadBlock = 1104,         // block number out of range / wrong block type
  kBadChain = 1105,         // cyclic or broken chain
  kBadDictionary = 1106,    // dictionary cannot be decoded or breaks the rules
  kEncrypted = 1107,        // encrypted table (unsupported)
  kBadBlob = 1108,          // BLOB cannot be read
  kBadValue = 1109,         // a value cannot be converted (range text, writer input)
  kBadFilter = 1110,        // filter expression rejected
  kKeyViolation = 1111,     // duplicate key in a unique index (writer)
  kRequiredNull = 1112,     // NULL in a required field (writer)
  kUnsupportedBlob = 1113,  // file BLOB or BLOB link (data lives outside the table)
};

struct CalendarDate {
  int year = 0, month = 0, day = 0;  // proleptic Gregorian
};
struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

enum class ValueKind {
  kNull,
  kBool,      // Boolean
  kInt,       // Byte, Word16, Word32, Int8/16/32, AutoInc, Comp
  kDouble,    // Single (widened exactly), Double
  kExtended,  // Extended (80-bit)
  kCurrency,  // Currency: integer scaled by 10 000
  kDate,      // StDate
  kTime,      // StTime
  kDateTime,  // DateTime
  kString,    // Char, WideChar and all string types, as UTF-8
  kBytes,     // ByteArray
  kBlob,      // BLOB reference; read the contents with Table::ReadBlob
};

// A decoded field value. Only the members of its kind are meaningful.
struct Value {
  ValueKind kind = ValueKind::kNull;
  bool b = false;
  int64_t i = 0;                 // kInt; kCurrency (value × 10 000); kBlob: BLOB number (file offset)
  double d = 0;                  // kDouble; kDateTime: the stored day number (0001-01-01 = 1, fraction = time)
  long double ld = 0;            // kExtended (exact on x86 targets where long double is 80 bits)
  std::string s;                 // kString (UTF-8); kBytes (raw); kExtended: exact decimal text ("-1.5", "NaN")
  CalendarDate date;             // kDate, kDateTime
  TimeOfDay time;                // kTime, kDateTime (rounded to milliseconds)
  unsigned char raw10[10] = {};  // kExtended: the stored bytes

  bool is_null() const { return kind == ValueKind::kNull; }

  static Value Null() { return Value(); }
  static Value Bool(bool v);
  static Value Int(int64_t v);
  static Value Double(double v);
  static Value Extended(long double v);
  static Value Currency(int64_t scaled);  // scaled = value × 10 000
  static Value Date(int y, int m, int d);
  static Value Time(int h, int mi, int s, int ms = 0);
  static Value DateTime(int y, int m, int d, int h, int mi, int s, int ms = 0);
  static Value String(std::string utf8);
  static Value Bytes(std::string raw);
};

// Neutral text of a value for dumps and tests: integers decimal, Currency "12.3400" (4 places),
// doubles shortest round-trip ("1.5"), Extended the exact decimal text, Bool "true"/"false",
// dates "yyyy-mm-dd", times "hh:mm:ss[.mmm]", date-times "yyyy-mm-dd hh:mm:ss[.mmm]", strings as is,
// bytes as lower-case hex, BLOBs "blob@<number>", NULL "" .
std::string ValueToText(const Value& v);

// Day numbers: proleptic Gregorian, 0001-01-01 = 1.
int64_t DayNumber(const CalendarDate& d);
CalendarDate DateFromDayNumber(int64_t day);
bool IsValidDate(const CalendarDate& d);

// Delphi/OLE date-time (1899-12-30 = 0) of a kDate/kTime/kDateTime value.
double ToDelphiDateTime(const Value& v);

// Exact decimal text of an 80-bit extended value given by its 10 stored bytes ("0", "-0", "1.25",
// "123", "Inf", "-Inf", "NaN"); no exponent, no trailing zeros.
std::string ExtendedExactText(const unsigned char raw[10]);

}  // namespace qv::ff2
