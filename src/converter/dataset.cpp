/*
 * Maps field types to and from their names, classifies BLOB and string types, finds fields by
 * name, converts TNxiValue between kinds, and converts calendar dates to and from day numbers
 * counted from 1899-12-30. Type names are looked up by the enum's numeric value. Dates go through
 * a day count relative to 1970-01-01, so that encoding and decoding share one reference point.
 */
#include "converter/dataset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "converter/command_line.h"

namespace qv::converter {
namespace {

// Must stay in TFieldType's order: FieldTypeName indexes by the enum value, and FieldTypeFromName
// returns the position of the match.
const char* const kTypeNames[] = {
    "ftUnknown",     "ftString",    "ftSmallint",  "ftInteger",    "ftWord",     "ftBoolean",    "ftFloat",
    "ftCurrency",    "ftBCD",       "ftDate",      "ftTime",       "ftDateTime", "ftBytes",      "ftVarBytes",
    "ftAutoInc",     "ftBlob",      "ftMemo",      "ftGraphic",    "ftFmtMemo",  "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor",    "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",        "ftArray",
    "ftReference",   "ftDataSet",   "ftOraBlob",   "ftOraClob",    "ftVariant",  "ftInterface",  "ftIDispatch",
    "ftGuid",        "ftTimeStamp", "ftFMTBcd"};
// Derived from the table, so any enum value past its end is reported as "ftUnknown".
constexpr int kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// Days from 0001-01-01 (day 1) of the proleptic Gregorian calendar.
long long DaysFromCivil(int y, int m, int d) {
  // Counts January and February as months of the previous year, so that a year starts in March and
  // its leap day falls last.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, so each era spans
  // exactly 400 years.
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: months follow a 153-days-per-5-months pattern. For example,
  // 1970-01-01 gives doy 306 and doe 135080, and the function returns 0.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;  // days since 1970-01-01
}

}  // namespace

const char* FieldTypeName(TFieldType type) {
  int i = static_cast<int>(type);
  return i >= 0 && i < kTypeCount ? kTypeNames[i] : "ftUnknown";
}

// Case-insensitive linear search. An unknown name gives ftUnknown, just as the name "ftUnknown"
// itself does.
TFieldType FieldTypeFromName(const std::string& name) {
  for (int i = 0; i < kTypeCount; ++i)
    if (SameText(name, kTypeNames[i])) return static_cast<TFieldType>(i);
  return TFieldType::ftUnknown;
}

bool IsBlobType(TFieldType t) {
  switch (t) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

bool IsStringType(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString;
}

// Returns the first case-insensitive match, so of two fields differing only in case, only the
// first can be found.
int TNxiDataset::FieldIndex(const std::string& name) const {
  const auto& f = Fields();
  for (size_t i = 0; i < f.size(); ++i)
    if (SameText(f[i].Name, name)) return static_cast<int>(i);
  return -1;
}

std::int64_t TNxiValue::AsInteger() const {
  switch (kind) {
    case vInt:
    case vBool:
      return i;
    case vCurrency:
      // Rounds half away from zero, so a currency of 25000 (2.5) gives 3.
      return static_cast<std::int64_t>(std::llround(static_cast<double>(i) / 10000.0));
    case vFloat:
    case vDateTime:
      // Checked first so that llround never receives a non-finite value or one beyond the 64-bit
      // range.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw EConvertError("value out of range");
      return static_cast<std::int64_t>(std::llround(d));
    case vText: {
      std::string t = Trim(s);
      char* end = nullptr;
      long long v = std::strtoll(t.c_str(), &end, 10);
      // The whole trimmed text must parse: empty text, or text with anything after the digits,
      // throws.
      if (t.empty() || *end) throw EConvertError("'" + s + "' is not a valid integer value");
      return v;
    }
    case vNull:
      return 0;
    default:
      throw EConvertError("value is not an integer");
  }
}

double TNxiValue::AsFloat() const {
  switch (kind) {
    case vInt:
    case vBool:
      return static_cast<double>(i);
    case vCurrency:
      return static_cast<double>(i) / 10000.0;
    case vFloat:
    case vDateTime:
      return d;
    case vText: {
      std::string t = Trim(s);
      // A comma is read as the decimal point, so "3,5" gives 3.5.
      for (char& c : t)
        if (c == ',') c = '.';
      char* end = nullptr;
      double v = std::strtod(t.c_str(), &end);
      if (t.empty() || *end) throw EConvertError("'" + s + "' is not a valid floating point value");
      return v;
    }
    case vNull:
      return 0;
    default:
      throw EConvertError("value is not a number");
  }
}

bool TNxiValue::AsBoolean() const {
  switch (kind) {
    case vInt:
    case vBool:
    case vCurrency:
      return i != 0;
    case vFloat:
    case vDateTime:
      return d != 0;
    case vText:
      // Only "True" and "False" (any case, trimmed) are accepted; "1" throws.
      if (SameText(Trim(s), "True")) return true;
      if (SameText(Trim(s), "False")) return false;
      throw EConvertError("'" + s + "' is not a valid boolean value");
    case vNull:
      return false;
    default:
      throw EConvertError("value is not a boolean");
  }
}

std::string TNxiValue::AsText() const {
  char buf[64];
  switch (kind) {
    case vNull:
      return std::string();
    case vInt:
      return std::to_string(i);
    case vBool:
      return i ? "True" : "False";
    case vFloat:
      std::snprintf(buf, sizeof buf, "%.15g", d);
      return buf;
    case vCurrency: {
      // For example, -12345 gives whole -1 and frac 2345, printed as "-1.2345". The sign is added
      // by hand when whole is 0, so -5000 prints "-0.5" rather than "0.5".
      long long whole = i / 10000, frac = std::llabs(i % 10000);
      std::snprintf(buf, sizeof buf, "%s%lld", (i < 0 && whole == 0) ? "-" : "", whole);
      std::string t = buf;
      if (frac) {
        std::snprintf(buf, sizeof buf, ".%04lld", frac);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        t += f;
      }
      return t;
    }
    case vDateTime:
      return FormatDateTime(d);
    case vText:
    case vBytes:
      return s;
  }
  return std::string();
}

double EncodeDate(int year, int month, int day) {
  // Differences of two 1970-based counts: 1899-12-30 gives 0 and 1899-12-31 gives 1.
  return static_cast<double>(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30));
}

void DecodeDate(double dateTime, int& year, int& month, int& day) {
  // floor drops the time of day; adding 719468 turns the 1970-based count into one based on
  // 0000-03-01, which the rest of the arithmetic expects.
  long long z = static_cast<long long>(std::floor(dateTime)) + DaysFromCivil(1899, 12, 30) + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year within the 400-year era, with its leap days taken out before dividing by 365.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the previous March-based year, so they move back to the
  // following civil year.
  year = static_cast<int>(y + (month <= 2));
}

std::string FormatDateTime(double dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  double frac = dt - std::floor(dt);
  long long secs = std::llround(frac * 86400.0);
  // A fraction that rounds up to a full day is held at 23:59:59, keeping the date that DecodeDate
  // gave.
  if (secs >= 86400) secs = 86399;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02lld:%02lld:%02lld", y, m, d, secs / 3600, secs / 60 % 60,
                secs % 60);
  return buf;
}

}  // namespace qv::converter
