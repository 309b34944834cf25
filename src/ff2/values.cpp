// Field values: decoding record bytes into typed values, encoding values into record bytes, text forms.
#include <cmath>
#include <cerrno>
#include <cstdlib>

#include "ff2/internal.h"

namespace qv::ff2 {

// Each factory sets the kind and only the members that kind uses; all other members keep the
// defaults of a null Value.
Value Value::Bool(bool v) {
  Value r;
  r.kind = ValueKind::kBool;
  r.b = v;
  return r;
}
Value Value::Int(int64_t v) {
  Value r;
  r.kind = ValueKind::kInt;
  r.i = v;
  return r;
}
Value Value::Double(double v) {
  Value r;
  r.kind = ValueKind::kDouble;
  r.d = v;
  return r;
}
Value Value::Currency(int64_t scaled) {
  Value r;
  r.kind = ValueKind::kCurrency;
  r.i = scaled;
  return r;
}
Value Value::String(std::string utf8) {
  Value r;
  r.kind = ValueKind::kString;
  r.s = std::move(utf8);
  return r;
}
Value Value::Bytes(std::string raw) {
  Value r;
  r.kind = ValueKind::kBytes;
  r.s = std::move(raw);
  return r;
}

namespace {

// Builds the 80-bit layout: a 64-bit significand with an explicit integer bit in bytes 0–7, then
// the sign bit and a 15-bit exponent biased by 16383 in bytes 8–9.
void LongDoubleToRaw(long double x, unsigned char out[10]) {
  std::memset(out, 0, 10);
  int sign = std::signbit(x) ? 1 : 0;
  uint64_t sig = 0;
  int exp = 0;
  if (std::isnan(x)) {
    // A NaN gets the integer bit and the top fraction bit; an infinity gets only the integer bit.
    // Both use exponent 0x7FFF.
    sig = 0xC000000000000000ull, exp = 0x7FFF;
  } else if (std::isinf(x)) {
    sig = 0x8000000000000000ull, exp = 0x7FFF;
  } else if (x != 0) {
    int e = 0;
    const long double f = std::frexp(std::fabs(x), &e);  // f in [0.5, 1)
    // frexp gives f in [0.5, 1), so f × 2^64 puts the leading bit at bit 63. For 1.0: f is 0.5 and
    // e is 1, giving significand 0x8000000000000000 and exponent 16383.
    sig = static_cast<uint64_t>(std::ldexp(f, 64));
    exp = e - 1 + 16383;
    // Values below the normal exponent range are stored with exponent 0 and the significand
    // shifted right by 1 - exp places.
    if (exp <= 0) {  // denormal: shift the significand right
      sig >>= (1 - exp);
      exp = 0;
    }
  }
  detail::Put64(out, sig);
  detail::Put16(out + 8, static_cast<uint16_t>((sign << 15) | exp));
}

// Reverses LongDoubleToRaw: the value is significand × 2^(exp − 16383 − 63), with exponent 0 read
// as 1 for denormals. Significand 2^63 with exponent 16383 gives 1.0.
long double RawToLongDouble(const unsigned char raw[10]) {
  const uint64_t sig = detail::U64(raw);
  const uint16_t se = detail::U16(raw + 8);
  const bool neg = se & 0x8000;
  const int exp = se & 0x7FFF;
  long double v;
  if (exp == 0x7FFF) {
    // Once the integer bit is shifted out, an all-zero fraction means infinity and anything else
    // means NaN.
    v = (sig << 1) == 0 ? HUGE_VALL : NAN;
  } else {
    v = std::ldexp(static_cast<long double>(sig), (exp == 0 ? 1 : exp) - 16383 - 63);
  }
  return neg ? -v : v;
}

}  // namespace

// ld, raw10 and the exact text s are all derived from v, so the three always agree.
Value Value::Extended(long double v) {
  Value r;
  r.kind = ValueKind::kExtended;
  r.ld = v;
  LongDoubleToRaw(v, r.raw10);
  r.s = ExtendedExactText(r.raw10);
  return r;
}

Value Value::Date(int y, int m, int d) {
  Value r;
  r.kind = ValueKind::kDate;
  r.date = {y, m, d};
  return r;
}
Value Value::Time(int h, int mi, int s, int ms) {
  Value r;
  r.kind = ValueKind::kTime;
  r.time = {h, mi, s, ms};
  return r;
}
Value Value::DateTime(int y, int m, int d, int h, int mi, int s, int ms) {
  Value r;
  r.kind = ValueKind::kDateTime;
  r.date = {y, m, d};
  r.time = {h, mi, s, ms};
  // d is the day number plus the fraction of the day; 0001-01-01 12:00 gives 1.5.
  r.d = static_cast<double>(DayNumber(r.date)) + (((h * 60.0 + mi) * 60.0 + s) * 1000.0 + ms) / 86400000.0;
  return r;
}

// Proleptic Gregorian day numbers via days since 1970-01-01 (era arithmetic).
int64_t DayNumber(const CalendarDate& dt) {
  // Years are counted from March so the leap day falls at the end: January and February belong to
  // the previous year, and mp runs from 0 (March) to 11 (February).
  int64_t y = dt.year - (dt.month <= 2 ? 1 : 0);
  // Floor division for negative years, so 400-year eras of 146097 days are also counted correctly
  // before year 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (dt.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + dt.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 turns the count into days since 1970-01-01, and 719163 shifts to the scale where
  // 0001-01-01 is 1. Tracing 0001-01-01: y 0, mp 10, doy 306, and 306 − 719468 + 719163 = 1.
  return era * 146097 + doe - 719468 + 719163;
}

CalendarDate DateFromDayNumber(int64_t day) {
  // Reverses DayNumber through the same March-based eras; day 1 comes back as 0001-01-01.
  const int64_t z = day - 719163 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CalendarDate r;
  r.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  r.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  r.year = static_cast<int>(yoe + era * 400 + (r.month <= 2 ? 1 : 0));
  return r;
}

bool IsValidDate(const CalendarDate& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.year < 1 || d.year > 9999) return false;
  // The round trip catches days past the month's end: 2023-02-30 gets the day number of
  // 2023-03-02, which comes back with day 2, so it is rejected.
  return DateFromDayNumber(DayNumber(d)).day == d.day;
}

// Subtracting 693594 moves day numbers onto the Delphi scale named in value.h. The time fraction
// is added only for kTime and kDateTime, and every other kind gives 0.
double ToDelphiDateTime(const Value& v) {
  const double time =
      ((v.time.hour * 60.0 + v.time.minute) * 60.0 + v.time.second + v.time.millisecond / 1000.0) / 86400.0;
  switch (v.kind) {
    case ValueKind::kDate:
      return static_cast<double>(DayNumber(v.date) - 693594);
    case ValueKind::kTime:
      return time;
    case ValueKind::kDateTime:
      return static_cast<double>(DayNumber(v.date) - 693594) + time;
    default:
      return 0;
  }
}

std::string ExtendedExactText(const unsigned char raw[10]) {
  const uint64_t sig = detail::U64(raw);
  const uint16_t se = detail::U16(raw + 8);
  const bool neg = se & 0x8000;
  const int exp = se & 0x7FFF;
  // With the integer bit shifted out, a zero fraction means an infinity.
  if (exp == 0x7FFF) return (sig << 1) == 0 ? (neg ? "-Inf" : "Inf") : "NaN";
  // Uses the same scaling as RawToLongDouble, but ExactBinaryDecimal keeps every digit instead of
  // rounding. A zero significand gives "0", or "-0" when the sign bit is set.
  std::string t = detail::ExactBinaryDecimal(sig, (exp == 0 ? 1 : exp) - 16383 - 63);
  return neg ? "-" + t : t;
}

namespace {

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string IsoDate(const CalendarDate& d) {
  char b[24];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
  return b;
}

std::string IsoTime(const TimeOfDay& t) {
  std::string s = Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
  // Milliseconds appear only when nonzero, so 12:00:00.000 prints as "12:00:00".
  if (t.millisecond) {
    char b[8];
    std::snprintf(b, sizeof b, ".%03d", t.millisecond);
    s += b;
  }
  return s;
}

// Negation through unsigned arithmetic gives INT64_MIN a magnitude. There are always four fraction
// digits: -123400 gives "-12.3400". With trim the trailing zeros go, then a bare separator:
// "-12,34", and 120000 gives "12".
std::string CurrencyText(int64_t scaled, char sep, bool trim) {
  const bool neg = scaled < 0;
  const uint64_t a = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char b[40];
  std::snprintf(b, sizeof b, "%s%llu%c%04llu", neg ? "-" : "", static_cast<unsigned long long>(a / 10000), sep,
                static_cast<unsigned long long>(a % 10000));
  std::string s = b;
  if (trim) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == sep) s.pop_back();
  }
  return s;
}

}  // namespace

std::string ValueToText(const Value& v) {
  switch (v.kind) {
    case ValueKind::kNull:
      return "";
    case ValueKind::kBool:
      return v.b ? "true" : "false";
    case ValueKind::kInt:
      return std::to_string(v.i);
    case ValueKind::kDouble:
      return detail::ShortestDouble(v.d);
    case ValueKind::kExtended:
      return v.s;
    case ValueKind::kCurrency:
      return CurrencyText(v.i, '.', false);
    case ValueKind::kDate:
      return IsoDate(v.date);
    case ValueKind::kTime:
      return IsoTime(v.time);
    case ValueKind::kDateTime:
      return IsoDate(v.date) + " " + IsoTime(v.time);
    case ValueKind::kString:
      return v.s;
    case ValueKind::kBytes: {
      static const char* hex = "0123456789abcdef";
      std::string out;
      for (unsigned char c : v.s) {
        // Each byte becomes two lower-case hex digits, high nibble first, so 0x1F gives "1f".
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
      return out;
    }
    case ValueKind::kBlob:
      return "blob@" + std::to_string(static_cast<uint64_t>(v.i));
  }
  return "";
}

namespace detail {

namespace {

// StDate 0 is day number 584023. Negative values, or values beyond 0x000D6025, decode as NULL;
// this is the range the encoder reports as 1600-01-01 .. 3999-12-31.
Value DateFromSt(int32_t v) {
  if (v < 0 || v > 0x000D6025) return Value::Null();  // -1 = invalid date
  const CalendarDate d = DateFromDayNumber(static_cast<int64_t>(v) + 584023);
  return Value::Date(d.year, d.month, d.day);
}

Value TimeFromSt(int32_t v) {
  if (v < 0 || v > 86399) return Value::Null();  // -1 = invalid time
  // v holds seconds since midnight, so 3661 gives 01:01:01.
  return Value::Time(v / 3600, v / 60 % 60, v % 60);
}

Value DateTimeFromDouble(double d) {
  // Such doubles are kept in r.d with date year 0; EncodeField treats year 0 as a request to write
  // r.d back unchanged.
  if (!std::isfinite(d) || d < 1 || d > 3652060) {  // outside 0001-01-01 .. 9999-12-31
    Value r;
    r.kind = ValueKind::kDateTime;
    r.d = d;
    r.date = {0, 0, 0};
    return r;
  }
  int64_t day = static_cast<int64_t>(std::floor(d));
  int64_t ms = std::llround((d - static_cast<double>(day)) * 86400000.0);
  // Rounding to milliseconds can reach a full day: a fraction of 0.9999999999 rounds to 86400000,
  // so it carries into the next day instead of giving 24:00:00.
  if (ms >= 86400000) {
    ++day;
    ms -= 86400000;
  }
  const CalendarDate c = DateFromDayNumber(day);
  Value r;
  r.kind = ValueKind::kDateTime;
  r.d = d;
  r.date = c;
  r.time = {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
            static_cast<int>(ms % 1000)};
  return r;
}

}  // namespace

// p must hold the field's bytes. Fixed types read their own width, while byte arrays and strings
// are bounded by f.length.
Value DecodeField(const FieldDef& f, const uint8_t* p) {
  switch (f.type) {
    case FieldType::kBoolean:
      return Value::Bool(p[0] != 0);
    case FieldType::kChar:
      // A NUL byte gives an empty string and any other byte one character.
      return Value::String(AnsiToUtf8(reinterpret_cast<const char*>(p), p[0] ? 1 : 0));
    case FieldType::kWideChar:
      // A zero unit gives an empty string.
      return Value::String(U16(p) ? Utf16ToUtf8(p, 1) : std::string());
    case FieldType::kByte:
      return Value::Int(p[0]);
    case FieldType::kWord16:
      return Value::Int(U16(p));
    case FieldType::kWord32:
    case FieldType::kAutoInc:
      return Value::Int(U32(p));
    case FieldType::kInt8:
      return Value::Int(static_cast<int8_t>(p[0]));
    case FieldType::kInt16:
      return Value::Int(static_cast<int16_t>(U16(p)));
    case FieldType::kInt32:
      return Value::Int(I32(p));
    case FieldType::kSingle: {
      float fl;
      std::memcpy(&fl, p, 4);
      return Value::Double(fl);
    }
    case FieldType::kDouble: {
      double d;
      std::memcpy(&d, p, 8);
      return Value::Double(d);
    }
    case FieldType::kExtended: {
      Value r;
      r.kind = ValueKind::kExtended;
      std::memcpy(r.raw10, p, 10);
      r.ld = RawToLongDouble(r.raw10);
      r.s = ExtendedExactText(r.raw10);
      return r;
    }
    case FieldType::kComp:
      // Comp is 64 bits reinterpreted as signed.
      return Value::Int(static_cast<int64_t>(U64(p)));
    case FieldType::kCurrency:
      return Value::Currency(static_cast<int64_t>(U64(p)));
    case FieldType::kStDate:
      return DateFromSt(I32(p));
    case FieldType::kStTime:
      return TimeFromSt(I32(p));
    case FieldType::kDateTime: {
      double d;
      std::memcpy(&d, p, 8);
      return DateTimeFromDouble(d);
    }
    case FieldType::kByteArray:
      return Value::Bytes(std::string(reinterpret_cast<const char*>(p), f.length));
    case FieldType::kShortString:
    case FieldType::kShortAnsiStr: {
      size_t n = p[0];
      // A field holds a length byte plus f.length - 1 characters, so a damaged length byte cannot
      // read past the field.
      if (n > static_cast<size_t>(f.length - 1)) n = f.length - 1;
      return Value::String(AnsiToUtf8(reinterpret_cast<const char*>(p + 1), n));
    }
    case FieldType::kNullString:
    case FieldType::kNullAnsiStr: {
      size_t n = 0;
      while (n < static_cast<size_t>(f.length) && p[n]) ++n;
      return Value::String(AnsiToUtf8(reinterpret_cast<const char*>(p), n));
    }
    case FieldType::kWideString: {
      size_t n = 0;
      while (n < static_cast<size_t>(f.length / 2) && U16(p + 2 * n)) ++n;
      return Value::String(Utf16ToUtf8(p, n));
    }
    default:
      if (IsBlobType(f.type)) {
        const uint64_t ref = U64(p);
        // A reference that IsNoneRef accepts is NULL; any other reference is kept as the BLOB
        // number.
        if (IsNoneRef(ref)) return Value::Null();
        Value r;
        r.kind = ValueKind::kBlob;
        r.i = static_cast<int64_t>(ref);
        return r;
      }
      // Types not listed above come back as their raw f.length bytes.
      return Value::Bytes(std::string(reinterpret_cast<const char*>(p), f.length));
  }
}

namespace {

Status Bad(const FieldDef& f, const std::string& why) { return Status(kBadValue, "Field \"" + f.name + "\": " + why); }

// A Bool counts as 0 or 1, so Boolean and integer values can fill each other's fields.
bool AsInt(const Value& v, int64_t* out) {
  if (v.kind == ValueKind::kInt) return *out = v.i, true;
  if (v.kind == ValueKind::kBool) return *out = v.b, true;
  return false;
}

bool AsDouble(const Value& v, double* out) {
  if (v.kind == ValueKind::kDouble) return *out = v.d, true;
  if (v.kind == ValueKind::kInt) return *out = static_cast<double>(v.i), true;
  // Currency is unscaled by 10 000, and Extended is narrowed to double.
  if (v.kind == ValueKind::kCurrency) return *out = static_cast<double>(v.i) / 10000.0, true;
  if (v.kind == ValueKind::kExtended) return *out = static_cast<double>(v.ld), true;
  return false;
}

}  // namespace

// Writes v in the layout DecodeField reads. Every check in a case runs before that case writes, so
// a rejected value returns kBadValue and leaves out as it was.
Status EncodeField(const FieldDef& f, const Value& v, uint8_t* out) {
  int64_t iv = 0;
  double dv = 0;
  // Converts v with AsInt, checks the inclusive range [lo, hi] and leaves the number in iv for the
  // caller's write.
  auto int_in = [&](int64_t lo, int64_t hi) -> Status {
    if (!AsInt(v, &iv)) return Bad(f, "integer value expected");
    if (iv < lo || iv > hi) return Bad(f, "value " + std::to_string(iv) + " out of range");
    return Status::Ok();
  };
  Status st;
  switch (f.type) {
    case FieldType::kBoolean:
      if (!AsInt(v, &iv)) return Bad(f, "Boolean value expected");
      out[0] = iv ? 1 : 0;
      return st;
    case FieldType::kChar: {
      std::string a;
      if (v.kind != ValueKind::kString || !Utf8ToAnsi(v.s, &a) || a.size() > 1)
        return Bad(f, "one Windows-1252 character expected");
      out[0] = a.empty() ? 0 : static_cast<uint8_t>(a[0]);
      return st;
    }
    case FieldType::kWideChar: {
      std::u16string w;
      if (v.kind != ValueKind::kString || !Utf8ToUtf16(v.s, &w) || w.size() > 1)
        return Bad(f, "one UTF-16 character expected");
      Put16(out, w.empty() ? 0 : w[0]);
      return st;
    }
    case FieldType::kByte:
      if (!(st = int_in(0, 255)).ok()) return st;
      out[0] = static_cast<uint8_t>(iv);
      return st;
    case FieldType::kWord16:
      if (!(st = int_in(0, 65535)).ok()) return st;
      Put16(out, static_cast<uint16_t>(iv));
      return st;
    case FieldType::kWord32:
    case FieldType::kAutoInc:
      if (!(st = int_in(0, 0xFFFFFFFFll)).ok()) return st;
      Put32(out, static_cast<uint32_t>(iv));
      return st;
    case FieldType::kInt8:
      if (!(st = int_in(-128, 127)).ok()) return st;
      out[0] = static_cast<uint8_t>(iv);
      return st;
    case FieldType::kInt16:
      if (!(st = int_in(-32768, 32767)).ok()) return st;
      Put16(out, static_cast<uint16_t>(iv));
      return st;
    case FieldType::kInt32:
      if (!(st = int_in(INT32_MIN, INT32_MAX)).ok()) return st;
      Put32(out, static_cast<uint32_t>(iv));
      return st;
    case FieldType::kComp:
      if (!AsInt(v, &iv)) return Bad(f, "integer value expected");
      // Comp takes any int64 with no range check, stored as its two's-complement bits.
      Put64(out, static_cast<uint64_t>(iv));
      return st;
    case FieldType::kSingle: {
      if (!AsDouble(v, &dv)) return Bad(f, "number expected");
      // Narrowing rounds to the nearest float; values beyond the float range are not rejected
      // here.
      const float fl = static_cast<float>(dv);
      std::memcpy(out, &fl, 4);
      return st;
    }
    case FieldType::kDouble:
      if (!AsDouble(v, &dv)) return Bad(f, "number expected");
      std::memcpy(out, &dv, 8);
      return st;
    case FieldType::kExtended:
      // An Extended source copies its stored bytes unchanged; any other number passes through a
      // double and keeps at most double precision.
      if (v.kind == ValueKind::kExtended) {
        std::memcpy(out, v.raw10, 10);
      } else {
        if (!AsDouble(v, &dv)) return Bad(f, "number expected");
        unsigned char raw[10];
        LongDoubleToRaw(dv, raw);
        std::memcpy(out, raw, 10);
      }
      return st;
    case FieldType::kCurrency:
      if (v.kind == ValueKind::kCurrency) {
        iv = v.i;
      } else if (v.kind == ValueKind::kInt) {
        // The guard keeps v.i × 10000 from overflowing int64.
        if (v.i > INT64_MAX / 10000 || v.i < INT64_MIN / 10000) return Bad(f, "value out of range");
        iv = v.i * 10000;
      } else if (AsDouble(v, &dv) && std::fabs(dv) < 9.2e14) {
        iv = std::llround(dv * 10000.0);
      } else {
        return Bad(f, "currency value expected");
      }
      Put64(out, static_cast<uint64_t>(iv));
      return st;
    case FieldType::kStDate: {
      if (v.kind != ValueKind::kDate && v.kind != ValueKind::kDateTime) return Bad(f, "date expected");
      if (!IsValidDate(v.date)) return Bad(f, "invalid date");
      // Reverses DateFromSt, so 1600-01-01 becomes 0.
      const int64_t n = DayNumber(v.date) - 584023;
      if (n < 0 || n > 0x000D6025) return Bad(f, "date outside 1600-01-01 .. 3999-12-31");
      Put32(out, static_cast<uint32_t>(n));
      return st;
    }
    case FieldType::kStTime: {
      if (v.kind != ValueKind::kTime && v.kind != ValueKind::kDateTime) return Bad(f, "time expected");
      const TimeOfDay& t = v.time;
      if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
        return Bad(f, "invalid time");
      // Stored as seconds since midnight; milliseconds are dropped.
      Put32(out, static_cast<uint32_t>(t.hour * 3600 + t.minute * 60 + t.second));
      return st;
    }
    case FieldType::kDateTime: {
      double d;
      // Year 0 is the out-of-calendar mark set by DateTimeFromDouble.
      if (v.kind == ValueKind::kDateTime && v.date.year == 0) {
        d = v.d;  // out-of-calendar value read from a file: keep it
      } else if (v.kind == ValueKind::kDateTime || v.kind == ValueKind::kDate) {
        if (!IsValidDate(v.date)) return Bad(f, "invalid date");
        const TimeOfDay t = v.kind == ValueKind::kDate ? TimeOfDay{} : v.time;
        d = static_cast<double>(DayNumber(v.date)) +
            (((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond) / 86400000.0;
        // When a date-time carries a stored double whose whole-day part equals its date, that
        // double is written instead of the recomputed one, so its exact fraction survives.
        if (v.kind == ValueKind::kDateTime && v.d != 0 && std::floor(v.d) == DayNumber(v.date)) d = v.d;
      } else if (v.kind == ValueKind::kTime) {
        // A bare time is written on day 693594, the Delphi zero day of ToDelphiDateTime, plus its
        // fraction.
        d = 693594 + ToDelphiDateTime(v);
      } else {
        return Bad(f, "date-time expected");
      }
      std::memcpy(out, &d, 8);
      return st;
    }
    case FieldType::kByteArray:
      if (v.kind != ValueKind::kBytes && v.kind != ValueKind::kString) return Bad(f, "bytes expected");
      // Only v.s.size() bytes are written; the rest of the field is not touched here.
      if (v.s.size() > static_cast<size_t>(f.length)) return Bad(f, "too many bytes");
      std::memcpy(out, v.s.data(), v.s.size());
      return st;
    case FieldType::kShortString:
    case FieldType::kShortAnsiStr:
    case FieldType::kNullString:
    case FieldType::kNullAnsiStr: {
      std::string a;
      if (v.kind != ValueKind::kString) return Bad(f, "string expected");
      if (!Utf8ToAnsi(v.s, &a)) return Bad(f, "text not representable in Windows-1252");
      // The limit is f.length - 1: short strings need the length byte, and null-terminated strings
      // keep at least one spare byte. No terminator is written here.
      if (a.size() > static_cast<size_t>(f.length - 1))
        return Bad(f, "string longer than " + std::to_string(f.length - 1));
      if (f.type == FieldType::kShortString || f.type == FieldType::kShortAnsiStr) {
        out[0] = static_cast<uint8_t>(a.size());
        std::memcpy(out + 1, a.data(), a.size());
      } else {
        // An embedded NUL would end the string early when DecodeField reads it back.
        if (a.find('\0') != std::string::npos) return Bad(f, "NUL inside a string");
        std::memcpy(out, a.data(), a.size());
      }
      return st;
    }
    case FieldType::kWideString: {
      std::u16string w;
      if (v.kind != ValueKind::kString || !Utf8ToUtf16(v.s, &w)) return Bad(f, "string expected");
      // The limit of f.length / 2 - 1 units keeps one unit spare; no zero unit is written here.
      if (w.size() > static_cast<size_t>(f.length / 2 - 1)) return Bad(f, "string too long");
      for (size_t k = 0; k < w.size(); ++k) Put16(out + 2 * k, w[k]);
      return st;
    }
    default:
      // BLOB types and any type not listed above end here.
      return Bad(f, "BLOB fields are written by the table writer");
  }
}

namespace {

// errno catches overflow and *end catches trailing text, so "12a", "" and 99999999999999999999 all
// fail.
bool ParseInt(const std::string& t, int64_t* out) {
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// Commas become points so "1,5" reads as 1.5; the whole text must be consumed.
bool ParseDouble(std::string t, double* out) {
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(t.c_str(), &end);
  return *end == 0;
}

bool ParseDate(const std::string& t, CalendarDate* d) {
  int a, b, c;
  char s1, s2;
  char extra;
  // The trailing %c is matched only if text follows the day, so exactly 5 conversions means
  // nothing trails.
  if (std::sscanf(t.c_str(), "%d%c%d%c%d%c", &a, &s1, &b, &s2, &c, &extra) != 5) return false;
  // The separators pick the order: "31.12.1999" is day.month.year, "1999-12-31" is year-month-day,
  // "12/31/1999" is month/day/year; mixed separators are rejected.
  if (s1 == '.' && s2 == '.')
    *d = {c, b, a};
  else if (s1 == '-' && s2 == '-')
    *d = {a, b, c};
  else if (s1 == '/' && s2 == '/')
    *d = {c, a, b};
  else
    return false;
  return IsValidDate(*d);
}

bool ParseTime(const std::string& t, TimeOfDay* tm) {
  int h, m, s = 0, ms = 0;
  char extra;
  // Accepts "hh:mm", "hh:mm:ss" and "hh:mm:ss.fff"; a count of 5 means trailing text. Seconds and
  // milliseconds default to 0.
  const int n = std::sscanf(t.c_str(), "%d:%d:%d.%d%c", &h, &m, &s, &ms, &extra);
  if (n < 2 || n > 4) return false;
  *tm = {h, m, s, ms};
  return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

// Only spaces and tabs are removed.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

}  // namespace

Result<Value> ParseValueText(const FieldDef& f, const std::string& raw_text) {
  const std::string t =
      IsStringType(f.type) || f.type == FieldType::kChar || f.type == FieldType::kWideChar ? raw_text : Trim(raw_text);
  auto bad = [&]() {
    return Result<Value>(Status(kBadValue, "'" + raw_text + "' is not a valid value for field \"" + f.name + "\" (" +
                                               FieldTypeName(f.type) + ")"));
  };
  int64_t iv;
  double dv;
  switch (f.type) {
    case FieldType::kBoolean: {
      const std::string u = AsciiUpper(t);
      // Matching ignores case through AsciiUpper and accepts 1/0 and the English and German words.
      if (u == "TRUE" || u == "1" || u == "JA" || u == "WAHR") return Value::Bool(true);
      if (u == "FALSE" || u == "0" || u == "NEIN" || u == "FALSCH") return Value::Bool(false);
      return bad();
    }
    case FieldType::kByte:
    case FieldType::kWord16:
    case FieldType::kWord32:
    case FieldType::kAutoInc:
    case FieldType::kInt8:
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kComp:
      // Only the syntax is checked here; each type's range is enforced later by EncodeField.
      if (!ParseInt(t, &iv)) return bad();
      return Value::Int(iv);
    case FieldType::kSingle:
    case FieldType::kDouble:
      if (!ParseDouble(t, &dv)) return bad();
      return Value::Double(dv);
    case FieldType::kExtended:
      if (!ParseDouble(t, &dv)) return bad();
      return Value::Extended(dv);
    case FieldType::kCurrency: {
      // Exact: digits before and up to 4 after the separator.
      std::string s = t;
      bool neg = false;
      // The sign is removed first so the magnitude is built from digits alone; a leading "+" is
      // accepted.
      if (!s.empty() && (s[0] == '-' || s[0] == '+')) neg = s[0] == '-', s.erase(0, 1);
      const size_t sep = s.find_first_of(".,");
      std::string ip = s.substr(0, sep), fp = sep == std::string::npos ? "" : s.substr(sep + 1);
      // At most 14 integer digits and 4 fraction digits: 99 999 999 999 999 × 10000 + 9999 still
      // fits in int64. A lone separator fails.
      if ((ip.empty() && fp.empty()) || fp.size() > 4 || ip.size() > 14) return bad();
      for (char c : ip + fp)
        if (c < '0' || c > '9') return bad();
      // The fraction is padded to four places: "-12,5" gives ip "12" and fp "5000", so the
      // magnitude is 125000, negated to -125000.
      fp.append(4 - fp.size(), '0');
      const int64_t v = (ip.empty() ? 0 : std::stoll(ip)) * 10000 + std::stoll(fp);
      return Value::Currency(neg ? -v : v);
    }
    case FieldType::kStDate: {
      CalendarDate d;
      if (!ParseDate(t, &d)) return bad();
      return Value::Date(d.year, d.month, d.day);
    }
    case FieldType::kStTime: {
      TimeOfDay tm;
      if (!ParseTime(t, &tm)) return bad();
      return Value::Time(tm.hour, tm.minute, tm.second, tm.millisecond);
    }
    case FieldType::kDateTime: {
      CalendarDate d;
      TimeOfDay tm;
      const size_t sp = t.find(' ');
      // With no space, substr(0, npos) takes the whole text, and the time stays at midnight.
      if (!ParseDate(t.substr(0, sp), &d)) return bad();
      if (sp != std::string::npos && !ParseTime(Trim(t.substr(sp + 1)), &tm)) return bad();
      return Value::DateTime(d.year, d.month, d.day, tm.hour, tm.minute, tm.second, tm.millisecond);
    }
    case FieldType::kByteArray:
      // The text is taken byte for byte, not as hex.
      return Value::Bytes(t);
    default:
      if (IsBlobType(f.type)) return bad();
      return Value::String(t);
  }
}

// Resets default_value and default_text, then fills both from the stored default bytes only when
// at least f.length bytes exist. The text uses a comma for decimals and day.month.year dates.
void RenderDefault(FieldDef* f) {
  f->default_value = Value();
  f->default_text.clear();
  if (!f->default_raw || f->default_raw->size() < static_cast<size_t>(f->length)) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(f->default_raw->data());
  const Value v = DecodeField(*f, p);
  f->default_value = v;
  auto comma = [](std::string s) {
    for (char& c : s)
      if (c == '.') c = ',';
    return s;
  };
  switch (v.kind) {
    case ValueKind::kNull:
      // A BLOB default that decodes as NULL still shows its reference as the 32-bit word at offset
      // 4, a colon, then the word at offset 0; other NULL defaults give empty text.
      if (IsBlobType(f->type)) f->default_text = std::to_string(U32(p + 4)) + ":" + std::to_string(U32(p));
      break;
    case ValueKind::kBool:
      f->default_text = v.b ? "True" : "False";
      break;
    case ValueKind::kInt:
      f->default_text = std::to_string(v.i);
      break;
    case ValueKind::kDouble:
      f->default_text = comma(ShortestDouble(v.d));
      break;
    case ValueKind::kExtended:
      f->default_text = comma(v.s);
      break;
    case ValueKind::kCurrency:
      // This is the trimmed comma form, so 125000 gives "12,5".
      f->default_text = CurrencyText(v.i, ',', true);
      break;
    case ValueKind::kDate:
      f->default_text = Two(v.date.day) + "." + Two(v.date.month) + "." + std::to_string(v.date.year);
      break;
    case ValueKind::kTime:
      f->default_text = Two(v.time.hour) + ":" + Two(v.time.minute) + ":" + Two(v.time.second);
      break;
    case ValueKind::kDateTime:
      f->default_text = Two(v.date.day) + "." + Two(v.date.month) + "." + std::to_string(v.date.year);
      // The time is added only when hours, minutes or seconds are nonzero; milliseconds are never
      // shown.
      if (v.time.hour || v.time.minute || v.time.second)
        f->default_text += " " + Two(v.time.hour) + ":" + Two(v.time.minute) + ":" + Two(v.time.second);
      break;
    case ValueKind::kString:
      f->default_text = v.s;
      break;
    case ValueKind::kBytes:
      f->default_text = ValueToText(v);
      break;
    case ValueKind::kBlob:
      f->default_text = std::to_string(U32(p + 4)) + ":" + std::to_string(U32(p));
      break;
  }
}

}  // namespace detail
}  // namespace qv::ff2
