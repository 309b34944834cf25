/*
 * Converts field values between the kinds a Value can hold and the storage types of table fields,
 * and formats and parses their text forms. ConvertForField picks a branch by the field's type
 * family, then by the value's kind, and hands the work to the local parsers (ParseInt64,
 * ParseDouble, ParseCurrency, ParseDateAt, ParseTimeAt) and the range helpers IntegerRange,
 * IntoInteger, IntoFloat and IntoText. Value::ToString uses the matching Format helpers, so valid
 * dates, times and currency amounts print in forms these parsers read back. Calendar math maps
 * dates to day numbers with 0001-01-01 as day 1, and a date-time to day number times kMsPerDay
 * plus milliseconds. Only constant tables are shared.
 */
#include "tablestore/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tablestore/internal.h"

namespace qv::ts {

using internal::Err;
using internal::Q;

namespace {

// Pairs each FieldType with its dictionary name. Both lookups below scan kTypes linearly, so a
// type left out here would be named "nxt?" and could not be read back from its name.
struct TypeInfo {
  FieldType type;
  const char* name;
};
constexpr TypeInfo kTypes[] = {
    {FieldType::kBoolean, "nxtBoolean"},
    {FieldType::kChar, "nxtChar"},
    {FieldType::kWideChar, "nxtWideChar"},
    {FieldType::kByte, "nxtByte"},
    {FieldType::kWord16, "nxtWord16"},
    {FieldType::kWord32, "nxtWord32"},
    {FieldType::kInt8, "nxtInt8"},
    {FieldType::kInt16, "nxtInt16"},
    {FieldType::kInt32, "nxtInt32"},
    {FieldType::kAutoInc, "nxtAutoInc"},
    {FieldType::kSingle, "nxtSingle"},
    {FieldType::kDouble, "nxtDouble"},
    {FieldType::kExtended, "nxtExtended"},
    {FieldType::kCurrency, "nxtCurrency"},
    {FieldType::kDate, "nxtDate"},
    {FieldType::kTime, "nxtTime"},
    {FieldType::kDateTime, "nxtDateTime"},
    {FieldType::kBlob, "nxtBlob"},
    {FieldType::kBlobMemo, "nxtBlobMemo"},
    {FieldType::kBlobGraphic, "nxtBlobGraphic"},
    {FieldType::kByteArray, "nxtByteArray"},
    {FieldType::kShortString, "nxtShortString"},
    {FieldType::kNullString, "nxtNullString"},
    {FieldType::kWideString, "nxtWideString"},
};

// Delphi's day zero 1899-12-30 as day number.
constexpr int32_t kDelphiEpochDay = 693594;

// Strips only spaces and tabs from both ends, so a trailing newline stays and makes the later
// parsers fail. It returns a copy that callers may change in place.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Parses a whole trimmed decimal integer. The leading '+' is skipped by hand because
// std::from_chars rejects it. An empty text, a value beyond int64 or any trailing character
// returns false.
bool ParseInt64(std::string_view text, int64_t* out) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, *out);
  return r.ec == std::errc() && r.ptr == e;
}

// Follows the same rules as ParseInt64, but for a double. std::from_chars reads only '.', so the
// comma is rewritten first. Example: "1,5" becomes "1.5", while "1,000,5" (two commas) and
// "1.000,5" (a dot present) keep their commas and fail.
bool ParseDouble(std::string_view text, double* out) {
  std::string t = Trim(text);
  // Accept one decimal comma as typed on German systems.
  if (t.find('.') == std::string::npos) {
    size_t c = t.find(',');
    if (c != std::string::npos && t.find(',', c + 1) == std::string::npos) t[c] = '.';
  }
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, *out);
  return r.ec == std::errc() && r.ptr == e;
}

// Exact decimal text -> currency (scaled by 10000). Fails on more than 4 significant decimals.
Result<int64_t> ParseCurrency(std::string_view text) {
  // Collects all digits, integer and fractional, into one unsigned value, then scales it until
  // exactly four decimals are counted. Example: "-12,5" gives v = 125 with one decimal; three more
  // multiplications give 125000, returned as -125000. Decimals past the fourth must be zeros and
  // are skipped, so "1.23450" passes and "1.23456" fails with kValueDoesNotFit. A second
  // separator, a bare sign or no digits fail with kConversion.
  std::string t = Trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  const uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  int digits = 0, decimals = -1;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if ((c == '.' || c == ',') && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return Err(kConversion, "\"" + t + "\" ist kein Währungsbetrag");
    if (decimals >= 0) {
      if (decimals == 4) {
        if (c != '0') return Err(kValueDoesNotFit, "\"" + t + "\" hat mehr als 4 Nachkommastellen");
        continue;
      }
      ++decimals;
    }
    // The check comes before the multiplication, so v * 10 + digit never exceeds the int64
    // maximum.
    if (v > (kMax - static_cast<uint64_t>(c - '0')) / 10) return Err(kValueDoesNotFit, "Betrag zu groß: " + t);
    v = v * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return Err(kConversion, "\"" + t + "\" ist kein Währungsbetrag");
  // Adds the missing decimal places. A text without a separator has decimals -1 and takes all four
  // multiplications.
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) {
    if (v > kMax / 10) return Err(kValueDoesNotFit, "Betrag zu groß: " + t);
    v *= 10;
  }
  return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// Tries 15, 16 and then 17 significant digits and keeps the first text that reads back as the same
// double, so 0.1 prints as "0.1" and not as a 17-digit form. Infinities print as INF and -INF, the
// spellings ConvertForField accepts for float fields.
std::string FormatDouble(double v) {
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  for (int prec = 15; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// Splits the magnitude into whole units and a four-digit fraction with its trailing zeros dropped.
// Example: -249500 gives 24 and a fraction of 9500, and "9500" trims to "95", so the result is
// "-24.95". A zero fraction prints no dot.
std::string FormatCurrency(int64_t scaled) {
  bool neg = scaled < 0;
  uint64_t a = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string s = std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

// Day numbers outside 1..kMaxDayNumber print as "?" and never reach CivilFromDayNumber, whose
// precondition they would break.
std::string FormatDate(int64_t day) {
  if (day < 1 || day > kMaxDayNumber) return "?";
  int y, m, d;
  CivilFromDayNumber(static_cast<int32_t>(day), &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Splits the milliseconds into fields and prints the millisecond part only when it is nonzero.
// Example: 3723004 gives "01:02:03.004". Hours are not wrapped at 24.
std::string FormatTime(int64_t ms) {
  char buf[32];
  int h = static_cast<int>(ms / 3600000), n = static_cast<int>(ms / 60000 % 60), s = static_cast<int>(ms / 1000 % 60),
      z = static_cast<int>(ms % 1000);
  if (z)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, z);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
  return buf;
}

// Divides rounding toward negative infinity, where C++ division truncates. Example: FloorDiv(-1,
// 86400000) is -1, so a total one millisecond below zero splits into day -1 and time 86399999.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads at most max_digits digits starting at *pos and leaves *pos after them, stopping at the
// first non-digit. It returns false only when no digit was read; with at most four digits, v
// cannot overflow.
bool ParseIntPart(std::string_view s, size_t* pos, int max_digits, int* out) {
  int v = 0, n = 0;
  while (*pos < s.size() && n < max_digits && s[*pos] >= '0' && s[*pos] <= '9') {
    v = v * 10 + (s[*pos] - '0');
    ++*pos;
    ++n;
  }
  *out = v;
  return n > 0;
}

// Date at s[*pos]; advances.
std::optional<int32_t> ParseDateAt(std::string_view s, size_t* pos) {
  // Reads three numbers joined by one repeated separator, then picks the field order from the
  // separator and the length of the first number. "31.12.2020" is read day-month-year,
  // "2020-12-31" and "2020/12/31" year-month-day, and "2020.12.31" or "31-12-2020" match neither
  // and fail. DayNumber rejects dates that do not exist, such as 2021-02-29. A failed call leaves
  // *pos unchanged.
  int a, b, c;
  size_t p = *pos;
  if (!ParseIntPart(s, &p, 4, &a)) return std::nullopt;
  size_t first_len = p - *pos;
  if (p >= s.size()) return std::nullopt;
  char sep = s[p];
  if (sep != '-' && sep != '/' && sep != '.') return std::nullopt;
  ++p;
  if (!ParseIntPart(s, &p, 2, &b) || p >= s.size() || s[p] != sep) return std::nullopt;
  ++p;
  if (!ParseIntPart(s, &p, 4, &c)) return std::nullopt;
  std::optional<int32_t> r;
  if (sep == '.' && first_len <= 2)
    r = DayNumber(c, b, a);  // dd.mm.yyyy
  else if (sep != '.' && first_len == 4)
    r = DayNumber(a, b, c);  // yyyy-mm-dd, yyyy/mm/dd
  if (r) *pos = p;
  return r;
}

// Hours and minutes are required; seconds, and a fraction after '.' or ',', are optional. Up to
// three fraction digits are read and scaled to milliseconds: ".5" becomes 500 and ".05" becomes
// 50. A fourth digit is left unread, so ParseTime then fails on it. Fields out of range, such as
// 24:00, give nullopt.
std::optional<int32_t> ParseTimeAt(std::string_view s, size_t* pos) {
  int h, n, sec = 0, ms = 0;
  size_t p = *pos;
  if (!ParseIntPart(s, &p, 2, &h) || p >= s.size() || s[p] != ':') return std::nullopt;
  ++p;
  if (!ParseIntPart(s, &p, 2, &n)) return std::nullopt;
  if (p < s.size() && s[p] == ':') {
    ++p;
    if (!ParseIntPart(s, &p, 2, &sec)) return std::nullopt;
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
      ++p;
      size_t start = p;
      if (!ParseIntPart(s, &p, 3, &ms)) return std::nullopt;
      for (size_t k = p - start; k < 3; ++k) ms *= 10;
    }
  }
  if (h > 23 || n > 59 || sec > 59) return std::nullopt;
  *pos = p;
  return ((h * 60 + n) * 60 + sec) * 1000 + ms;
}

// Returns true when everything from pos to the end is a space or a tab, and also when pos is
// already at the end.
bool OnlyBlanksFrom(std::string_view s, size_t pos) {
  for (; pos < s.size(); ++pos)
    if (s[pos] != ' ' && s[pos] != '\t') return false;
  return true;
}

}  // namespace

const char* FieldTypeName(FieldType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  return "nxt?";
}

// Compares names ignoring ASCII case, so "NXTINT32" yields kInt32.
std::optional<FieldType> FieldTypeFromName(std::string_view name) {
  for (const auto& t : kTypes)
    if (internal::IEquals(name, t.name)) return t.type;
  return std::nullopt;
}

// Each factory builds through the private constructor with integer 0 and then fills the member for
// its kind; the other members keep their defaults.
Value Value::Float(double v) {
  Value r(ValueKind::kFloat, 0);
  r.float_ = v;
  return r;
}
Value Value::Text(std::string utf8) {
  Value r(ValueKind::kText, 0);
  r.str_ = std::move(utf8);
  return r;
}
Value Value::Bytes(std::string bytes) {
  Value r(ValueKind::kBytes, 0);
  r.str_ = std::move(bytes);
  return r;
}

// Values of different kinds are never equal, so Int 1 differs from Bool true and from Currency
// 10000. Floats compare with ==, so 0.0 equals -0.0, and two NaNs also count as equal. All
// integer-backed kinds compare only int_.
bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case ValueKind::kNull:
      return true;
    case ValueKind::kFloat:
      return float_ == o.float_ || (std::isnan(float_) && std::isnan(o.float_));
    case ValueKind::kText:
    case ValueKind::kBytes:
      return str_ == o.str_;
    default:
      return int_ == o.int_;
  }
}

std::string Value::ToString() const {
  switch (kind_) {
    case ValueKind::kNull:
      return "";
    case ValueKind::kBool:
      return int_ ? "True" : "False";
    case ValueKind::kInt:
      return std::to_string(int_);
    case ValueKind::kFloat:
      return FormatDouble(float_);
    case ValueKind::kCurrency:
      return FormatCurrency(int_);
    case ValueKind::kDate:
      return FormatDate(int_);
    case ValueKind::kTime:
      return FormatTime(int_);
    case ValueKind::kDateTime: {
      // Floor division keeps the time part in 0..kMsPerDay-1 even for a negative total. A day
      // outside the valid range prints its date as "?".
      int64_t day = FloorDiv(int_, kMsPerDay);
      return FormatDate(day) + " " + FormatTime(int_ - day * kMsPerDay);
    }
    case ValueKind::kText:
      return str_;
    // Each byte becomes two uppercase hex digits, high nibble first: byte 0x1F gives "1F". Empty
    // bytes give "".
    case ValueKind::kBytes: {
      static const char* hex = "0123456789ABCDEF";
      std::string s;
      for (unsigned char c : str_) {
        s += hex[c >> 4];
        s += hex[c & 15];
      }
      return s;
    }
  }
  return "";
}

// Howard Hinnant's civil-date algorithms, shifted so that 0001-01-01 is day 1.
std::optional<int32_t> DayNumber(int year, int month, int day) {
  // Counts years from March, so the leap day ends the year and the day of the year needs no leap
  // test; eras of 400 years hold 146097 days. Example: 0001-01-01 falls in March-based year 0,
  // with doy (153*10+2)/5 = 306 and doe 306, so the result is 306 - 306 + 1 = 1.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > dim) return std::nullopt;
  int64_t y = year - (month <= 2);
  int64_t era = y / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days_from_0000_03_01 = era * 146097 + doe;
  // 0001-01-01 is 306 days after 0000-03-01.
  return static_cast<int32_t>(days_from_0000_03_01 - 306 + 1);
}

void CivilFromDayNumber(int32_t day_number, int* year, int* month, int* day) {
  // Reverses DayNumber. It shifts back to days since 0000-03-01, splits them into an era and a day
  // of the era, then recovers the year, the March-based day of the year and the month. Example:
  // day 1 gives z 306, yoe 0, doy 306 and mp 10, hence month 1 and day 1. The year rises to 1
  // because January counts into the next civil year.
  int64_t z = static_cast<int64_t>(day_number) - 1 + 306;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

std::optional<Value> DateTimeFromDelphi(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  // Adds the epoch offset, so input 0 becomes day kDelphiEpochDay, then rounds to whole
  // milliseconds. Example: 0.5 gives kDelphiEpochDay at 12:00. NaN, infinities and results before
  // day 1 or past kMaxDayNumber give nullopt.
  double ms = std::round((d + kDelphiEpochDay) * static_cast<double>(kMsPerDay));
  if (ms < static_cast<double>(kMsPerDay) || ms >= static_cast<double>((int64_t)(kMaxDayNumber + 1) * kMsPerDay))
    return std::nullopt;
  return Value::DateTime(static_cast<int64_t>(ms));
}

double DelphiFromDateTime(int64_t ms) {
  // Reverses DateTimeFromDelphi with no range check; the milliseconds become a fraction of a day.
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay) - kDelphiEpochDay;
}

std::optional<int32_t> ParseDate(std::string_view text) {
  // The whole trimmed text must be exactly one date, and any leftover character fails. ParseTime
  // below works the same way.
  std::string t = Trim(text);
  size_t p = 0;
  auto d = ParseDateAt(t, &p);
  if (!d || p != t.size()) return std::nullopt;
  return d;
}

std::optional<int32_t> ParseTime(std::string_view text) {
  std::string t = Trim(text);
  size_t p = 0;
  auto v = ParseTimeAt(t, &p);
  if (!v || p != t.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseDateTime(std::string_view text) {
  // A date alone yields midnight. One or more spaces or 'T's may separate the date from a time, so
  // "2020-01-02T10:30" and "2020-01-02 10:30:15.250" both parse; any other character after the
  // date fails.
  std::string t = Trim(text);
  size_t p = 0;
  auto d = ParseDateAt(t, &p);
  if (!d) return std::nullopt;
  int64_t ms = static_cast<int64_t>(*d) * kMsPerDay;
  if (p == t.size()) return ms;
  if (t[p] != ' ' && t[p] != 'T') return std::nullopt;
  while (p < t.size() && (t[p] == ' ' || t[p] == 'T')) ++p;
  auto tm = ParseTimeAt(t, &p);
  if (!tm || !OnlyBlanksFrom(t, p)) return std::nullopt;
  return ms + *tm;
}

namespace internal {

// Folds only ASCII letters to upper case, by subtracting 32; all other bytes, including UTF-8
// sequences, must match exactly.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool IsValidUtf8(std::string_view s) {
  size_t p = 0;
  while (p < s.size())
    if (NextCodePoint(s, &p) < 0) return false;
  return true;
}

// Counts a code point above U+FFFF as two units, like a UTF-16 surrogate pair, and every other
// code point as one.
size_t Utf16Length(std::string_view s) {
  size_t p = 0, n = 0;
  while (p < s.size()) {
    int32_t cp = NextCodePoint(s, &p);
    n += cp >= 0x10000 ? 2 : 1;
  }
  return n;
}

// Writes the inclusive bounds an integer type accepts. Any other type gets the empty range 0..-1,
// so IntoInteger rejects every value for it.
void IntegerRange(FieldType type, int64_t* lo, int64_t* hi) {
  switch (type) {
    case FieldType::kByte:
      *lo = 0;
      *hi = 255;
      break;
    case FieldType::kWord16:
      *lo = 0;
      *hi = 65535;
      break;
    case FieldType::kWord32:
      *lo = 0;
      *hi = 4294967295LL;
      break;
    case FieldType::kInt8:
      *lo = -128;
      *hi = 127;
      break;
    case FieldType::kInt16:
      *lo = -32768;
      *hi = 32767;
      break;
    case FieldType::kInt32:
      *lo = -2147483648LL;
      *hi = 2147483647LL;
      break;
    case FieldType::kAutoInc:
      *lo = 0;
      *hi = 4294967295LL;
      break;
    default:
      *lo = 0;
      *hi = -1;
      break;
  }
}

namespace {

// DoesNotFit returns kValueDoesNotFit and NoConversion returns kConversion. Both messages name the
// field and its type name.
Status DoesNotFit(const FieldDef& f, const std::string& what) {
  return Err(kValueDoesNotFit,
             "Wert " + what + " passt nicht in Feld " + Q(f.name) + " (" + FieldTypeName(f.type) + ")");
}
Status NoConversion(const FieldDef& f, const Value& v) {
  return Err(kConversion, "Wert \"" + v.ToString() + "\" kann nicht in Feld " + Q(f.name) + " (" +
                              FieldTypeName(f.type) + ") umgewandelt werden");
}

Result<Value> IntoInteger(const FieldDef& f, int64_t v) {
  int64_t lo = 0, hi = 0;
  IntegerRange(f.type, &lo, &hi);
  if (v < lo || v > hi) return DoesNotFit(f, std::to_string(v));
  return Value::Int(v);
}

// NaN never fits. For kSingle, a finite value beyond the float range fails, infinities pass, and
// any other value is rounded to binary32 and stored back as a double.
Result<Value> IntoFloat(const FieldDef& f, double v) {
  if (std::isnan(v)) return DoesNotFit(f, "NaN");
  if (f.type == FieldType::kSingle) {
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return DoesNotFit(f, FormatDouble(v));
    return Value::Float(static_cast<double>(static_cast<float>(v)));
  }
  return Value::Float(v);
}

Result<Value> IntoText(const FieldDef& f, const std::string& s) {
  // ASCII text without NUL that is within the units is accepted at once; longer ASCII text goes on
  // to the counting loop, which builds the error message. Other text must be valid UTF-8 and is
  // counted by code point: a NUL fails, narrow types reject code points outside InCp1252, and wide
  // types count code points above U+FFFF twice. Example: "Grüße" has 7 bytes but counts 5 units,
  // so it fits a kWideString of 5 units.
  int units = EffectiveUnits(f);
  // Plain ASCII without NUL: every byte is one character of every string type.
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80 || c == 0) {
      ascii = false;
      break;
    }
  if (ascii) {
    if (s.size() <= static_cast<size_t>(units)) return Value::Text(s);
  } else if (!IsValidUtf8(s)) {
    return Err(kConversion, "Text für Feld " + Q(f.name) + " ist kein gültiges UTF-8");
  }
  bool wide = f.type == FieldType::kWideChar || f.type == FieldType::kWideString;
  size_t p = 0, n = 0;
  while (p < s.size()) {
    int32_t cp = NextCodePoint(s, &p);
    if (cp == 0) return DoesNotFit(f, "mit NUL-Zeichen");
    if (!wide && !InCp1252(static_cast<uint32_t>(cp))) {
      std::string c;
      AppendUtf8(&c, static_cast<uint32_t>(cp));
      return DoesNotFit(f, "\"" + s + "\" (Zeichen \"" + c + "\" nicht im Windows-Zeichensatz)");
    }
    n += (wide && cp >= 0x10000) ? 2 : 1;
  }
  if (n > static_cast<size_t>(units))
    return DoesNotFit(f, "\"" + s + "\" (" + std::to_string(n) + " Zeichen, höchstens " + std::to_string(units) + ")");
  return Value::Text(s);
}

}  // namespace

Result<Value> ConvertForField(const FieldDef& f, const Value& v) {
  // A null value stays null for every field type, before any type check.
  if (v.is_null()) return Value();
  const FieldType t = f.type;
  const ValueKind k = v.kind();
  if (IsBlobType(t)) {
    if (k == ValueKind::kBytes || k == ValueKind::kText) return Value::Bytes(v.as_string());
    return NoConversion(f, v);
  }
  if (t == FieldType::kByteArray) {
    if (k != ValueKind::kBytes) return NoConversion(f, v);
    // Byte arrays accept bytes only. Shorter values are padded with zero bytes to exactly the
    // field's units, so two bytes in a 4-unit field gain two zero bytes.
    size_t units = static_cast<size_t>(EffectiveUnits(f));
    if (v.as_string().size() > units)
      return DoesNotFit(
          f, "(" + std::to_string(v.as_string().size()) + " Bytes, höchstens " + std::to_string(units) + ")");
    std::string b = v.as_string();
    b.resize(units, '\0');
    return Value::Bytes(std::move(b));
  }
  if (IsStringType(t)) {
    switch (k) {
      case ValueKind::kText:
        return IntoText(f, v.as_string());
      case ValueKind::kBytes:
        return NoConversion(f, v);
      default:
        // Numbers, dates and other kinds go through ToString first, so Int 42 becomes "42" and
        // then faces the same length and character checks.
        return IntoText(f, v.ToString());
    }
  }
  if (t == FieldType::kBoolean) {
    switch (k) {
      case ValueKind::kBool:
        return v;
      case ValueKind::kInt:
        if (v.as_int() == 0 || v.as_int() == 1) return Value::Bool(v.as_int() != 0);
        return DoesNotFit(f, std::to_string(v.as_int()));
      case ValueKind::kText: {
        // Words are compared after trimming and ASCII upper-casing, so " ja " is true. Any other
        // text, "2" included, is a conversion error.
        std::string s = AsciiUpper(Trim(v.as_string()));
        if (s == "TRUE" || s == "JA" || s == "1" || s == "T" || s == "J" || s == "Y" || s == "YES")
          return Value::Bool(true);
        if (s == "FALSE" || s == "NEIN" || s == "0" || s == "F" || s == "N" || s == "NO") return Value::Bool(false);
        return NoConversion(f, v);
      }
      default:
        return NoConversion(f, v);
    }
  }
  if (IsIntegerType(t)) {
    switch (k) {
      case ValueKind::kBool:
      case ValueKind::kInt:
        return IntoInteger(f, v.as_int());
      case ValueKind::kFloat: {
        double d = v.as_float();
        // Floats must be whole and at most 9e15 in magnitude, a range where doubles hold every
        // integer. So 2.0 becomes 2, while 2.5 and 1e16 do not fit.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return DoesNotFit(f, FormatDouble(d));
        return IntoInteger(f, static_cast<int64_t>(d));
      }
      case ValueKind::kCurrency:
        // Currency converts only when it has no fraction: 30000 (3.0) gives 3, and 35000 (3.5)
        // does not fit.
        if (v.as_int() % 10000 != 0) return DoesNotFit(f, FormatCurrency(v.as_int()));
        return IntoInteger(f, v.as_int() / 10000);
      case ValueKind::kText: {
        int64_t i;
        if (ParseInt64(v.as_string(), &i)) return IntoInteger(f, i);
        double d;
        // A text that fails as an integer but reads as a number, such as "1.5", reports
        // kValueDoesNotFit instead of kConversion.
        if (ParseDouble(v.as_string(), &d)) return DoesNotFit(f, "\"" + v.as_string() + "\"");
        return NoConversion(f, v);
      }
      default:
        return NoConversion(f, v);
    }
  }
  if (IsFloatType(t)) {
    switch (k) {
      case ValueKind::kBool:
      case ValueKind::kInt: {
        double d = static_cast<double>(v.as_int());
        // Integers must survive a round trip through double and stay within 9e15. For kSingle they
        // must also be exact in binary32, so 16777217 fails there while 16777216 passes.
        if (static_cast<int64_t>(d) != v.as_int() || std::fabs(d) > 9.0e15)
          return DoesNotFit(f, std::to_string(v.as_int()));
        if (t == FieldType::kSingle && static_cast<double>(static_cast<float>(d)) != d)
          return DoesNotFit(f, std::to_string(v.as_int()));
        return IntoFloat(f, d);
      }
      case ValueKind::kFloat:
        return IntoFloat(f, v.as_float());
      case ValueKind::kCurrency:
        return IntoFloat(f, static_cast<double>(v.as_int()) / 10000.0);
      case ValueKind::kText: {
        double d;
        std::string u = AsciiUpper(Trim(v.as_string()));
        if (u == "INF") return IntoFloat(f, std::numeric_limits<double>::infinity());
        if (u == "-INF") return IntoFloat(f, -std::numeric_limits<double>::infinity());
        if (ParseDouble(v.as_string(), &d)) return IntoFloat(f, d);
        return NoConversion(f, v);
      }
      default:
        return NoConversion(f, v);
    }
  }
  if (t == FieldType::kCurrency) {
    switch (k) {
      case ValueKind::kBool:
      case ValueKind::kInt:
        // These bounds keep v * 10000 within int64.
        if (v.as_int() > std::numeric_limits<int64_t>::max() / 10000 ||
            v.as_int() < std::numeric_limits<int64_t>::min() / 10000)
          return DoesNotFit(f, std::to_string(v.as_int()));
        return Value::Currency(v.as_int() * 10000);
      case ValueKind::kCurrency:
        return v;
      case ValueKind::kFloat: {
        // The scaled value is rounded to a whole number only when it is already close: within 1e-6
        // relative or 1e-4 absolute. Example: 24.95 scales to about 249500 and becomes 249500,
        // while 0.12345 scales to 1234.5, which is 0.5 off, and does not fit.
        double x = v.as_float() * 10000.0;
        if (!std::isfinite(x) || std::fabs(x) > 9.2e18) return DoesNotFit(f, FormatDouble(v.as_float()));
        double r = std::round(x);
        if (std::fabs(x - r) > 1e-6 * std::max(1.0, std::fabs(x)) && std::fabs(x - r) > 1e-4)
          return DoesNotFit(f, FormatDouble(v.as_float()));
        return Value::Currency(static_cast<int64_t>(r));
      }
      case ValueKind::kText: {
        // Failures keep their kind: too many decimals or overflow give kValueDoesNotFit naming the
        // field, and anything else gives kConversion.
        auto c = ParseCurrency(v.as_string());
        if (!c.ok()) {
          if (c.status().code() == kValueDoesNotFit) return DoesNotFit(f, "\"" + v.as_string() + "\"");
          return NoConversion(f, v);
        }
        return Value::Currency(*c);
      }
      default:
        return NoConversion(f, v);
    }
  }
  if (t == FieldType::kDate) {
    switch (k) {
      case ValueKind::kDate:
        if (v.as_int() < 1 || v.as_int() > kMaxDayNumber) return DoesNotFit(f, std::to_string(v.as_int()));
        return v;
      case ValueKind::kDateTime: {
        // A date-time converts to a date only at exact midnight, so a date-time at 12:00 does not
        // fit.
        if (v.as_int() % kMsPerDay != 0) return DoesNotFit(f, v.ToString() + " (Uhrzeit)");
        int64_t day = v.as_int() / kMsPerDay;
        if (day < 1 || day > kMaxDayNumber) return DoesNotFit(f, v.ToString());
        return Value::Date(static_cast<int32_t>(day));
      }
      case ValueKind::kText: {
        auto d = ParseDate(v.as_string());
        if (d) return Value::Date(*d);
        // A date-time text goes through the kDateTime branch above, so "2020-01-01 00:00" yields
        // the date and any nonzero time fails there.
        auto dt = ParseDateTime(v.as_string());
        if (dt) return ConvertForField(f, Value::DateTime(*dt));
        return NoConversion(f, v);
      }
      default:
        return NoConversion(f, v);
    }
  }
  if (t == FieldType::kTime) {
    switch (k) {
      case ValueKind::kTime:
        if (v.as_int() < 0 || v.as_int() >= kMsPerDay) return DoesNotFit(f, std::to_string(v.as_int()));
        return v;
      case ValueKind::kDateTime: {
        int64_t day = FloorDiv(v.as_int(), kMsPerDay);
        // Only a date-time on day kDelphiEpochDay maps to a time. That is the day the kDateTime
        // branch below puts a kTime value on, so the two conversions reverse each other.
        if (day != kDelphiEpochDay) return DoesNotFit(f, v.ToString() + " (Datum)");
        return Value::Time(static_cast<int32_t>(v.as_int() - day * kMsPerDay));
      }
      case ValueKind::kText: {
        auto tm = ParseTime(v.as_string());
        if (tm) return Value::Time(*tm);
        return NoConversion(f, v);
      }
      default:
        return NoConversion(f, v);
    }
  }
  if (t == FieldType::kDateTime) {
    switch (k) {
      case ValueKind::kDateTime: {
        int64_t day = FloorDiv(v.as_int(), kMsPerDay);
        if (day < 1 || day > kMaxDayNumber) return DoesNotFit(f, std::to_string(v.as_int()));
        return v;
      }
      case ValueKind::kDate:
        // The recursion runs the kDateTime range check on the day number multiplied out to
        // milliseconds.
        return ConvertForField(f, Value::DateTime(v.as_int() * kMsPerDay));
      case ValueKind::kTime:
        return Value::DateTime(static_cast<int64_t>(kDelphiEpochDay) * kMsPerDay + v.as_int());
      case ValueKind::kText: {
        // A full date-time text is tried first, then a bare time, which is placed on day
        // kDelphiEpochDay like a kTime value.
        auto dt = ParseDateTime(v.as_string());
        if (dt) return Value::DateTime(*dt);
        auto tm = ParseTime(v.as_string());
        if (tm) return Value::DateTime(static_cast<int64_t>(kDelphiEpochDay) * kMsPerDay + *tm);
        return NoConversion(f, v);
      }
      default:
        return NoConversion(f, v);
    }
  }
  return NoConversion(f, v);
}

}  // namespace internal
}  // namespace qv::ts
