/*
 * Tests value conversion and calendar helpers. A table of cases pushes values through
 * internal::ConvertForField for every field type. Each accepted value is compared by its text
 * form, and each rejected value by its error code and by its message naming the field. Further
 * tests check day numbers against known dates, the float dates around day 693594, and a name round
 * trip for each field type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tablestore/internal.h"
#include "tablestore/value.h"

namespace qv::ts {
namespace {

// The fixed name "F" lets failures be checked for the quoted field name. units is the size limit
// of the string and byte-array types.
FieldDef Field(FieldType t, int units = 0) {
  FieldDef f;
  f.name = "F";
  f.type = t;
  f.units = units;
  return f;
}

TEST(ValueTest, ConversionIntoEveryFieldType) {
  struct Case {
    FieldType type;
    int units;
    Value in;
    int code;          // 0 = fits
    std::string text;  // stored value as text when it fits
  };
  const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC";  // äöüß€ (all in Windows-1252)
  // kConversion means the input cannot be read as the type at all, such as "abc", 29 February
  // 2009, "24:00" or a text into a byte array. kValueDoesNotFit means it was read but exceeds the
  // type, such as 256 into a byte, 1.5 into an integer, or a date with a time part. Units count
  // stored characters, not UTF-8 bytes. The 11-byte umlaut text fits 5 units but not 4, and one
  // emoji takes 2 wide units. Byte arrays are zero-padded and shown as hex, as in "ab" into 4
  // becoming 61620000.
  const Case cases[] = {
      {FieldType::kBoolean, 0, Value::Text("Ja"), 0, "True"},
      {FieldType::kBoolean, 0, Value::Int(2), kValueDoesNotFit, ""},
      {FieldType::kChar, 0, Value::Text("x"), 0, "x"},
      {FieldType::kChar, 0, Value::Text("xy"), kValueDoesNotFit, ""},
      {FieldType::kWideChar, 0, Value::Text("\xE4\xB8\xAD"), 0, "\xE4\xB8\xAD"},
      {FieldType::kByte, 0, Value::Int(255), 0, "255"},
      {FieldType::kByte, 0, Value::Int(256), kValueDoesNotFit, ""},
      {FieldType::kByte, 0, Value::Int(-1), kValueDoesNotFit, ""},
      {FieldType::kWord16, 0, Value::Int(65535), 0, "65535"},
      {FieldType::kWord32, 0, Value::Int(4294967295LL), 0, "4294967295"},
      {FieldType::kWord32, 0, Value::Int(4294967296LL), kValueDoesNotFit, ""},
      {FieldType::kInt8, 0, Value::Int(-128), 0, "-128"},
      {FieldType::kInt16, 0, Value::Text(" -32768 "), 0, "-32768"},
      {FieldType::kInt32, 0, Value::Int(2147483648LL), kValueDoesNotFit, ""},
      {FieldType::kInt32, 0, Value::Float(1.5), kValueDoesNotFit, ""},
      {FieldType::kInt32, 0, Value::Float(12.0), 0, "12"},
      {FieldType::kInt32, 0, Value::Text("1.5"), kValueDoesNotFit, ""},
      {FieldType::kInt32, 0, Value::Text("abc"), kConversion, ""},
      {FieldType::kAutoInc, 0, Value::Int(7), 0, "7"},
      {FieldType::kSingle, 0, Value::Float(0.1), 0, "0.10000000149011612"},  // rounded to binary32
      {FieldType::kSingle, 0, Value::Float(1e39), kValueDoesNotFit, ""},
      {FieldType::kDouble, 0, Value::Text("3,25"), 0, "3.25"},
      {FieldType::kDouble, 0, Value::Float(std::nan("")), kValueDoesNotFit, ""},
      {FieldType::kExtended, 0, Value::Int(3), 0, "3"},
      {FieldType::kCurrency, 0, Value::Text("24.95"), 0, "24.95"},
      {FieldType::kCurrency, 0, Value::Text("1.23456"), kValueDoesNotFit, ""},
      {FieldType::kCurrency, 0, Value::Float(285.25), 0, "285.25"},
      {FieldType::kCurrency, 0, Value::Int(-3), 0, "-3"},
      {FieldType::kDate, 0, Value::Text("29.04.2009"), 0, "2009-04-29"},
      {FieldType::kDate, 0, Value::Text("2009/04/29"), 0, "2009-04-29"},
      {FieldType::kDate, 0, Value::Text("2009-02-29"), kConversion, ""},
      {FieldType::kDate, 0, Value::Text("2009-04-29 10:00"), kValueDoesNotFit, ""},
      {FieldType::kTime, 0, Value::Text("09:00:03.5"), 0, "09:00:03.500"},
      {FieldType::kTime, 0, Value::Text("24:00"), kConversion, ""},
      {FieldType::kDateTime, 0, Value::Text("2009-04-29 23:59:59.999"), 0, "2009-04-29 23:59:59.999"},
      {FieldType::kDateTime, 0, Value::Text("09:00"), 0, "1899-12-30 09:00:00"},
      {FieldType::kByteArray, 4, Value::Bytes("ab"), 0, "61620000"},
      {FieldType::kByteArray, 4, Value::Bytes("abcde"), kValueDoesNotFit, ""},
      {FieldType::kByteArray, 4, Value::Text("ab"), kConversion, ""},
      {FieldType::kShortString, 5, Value::Text(umlauts), 0, umlauts},
      {FieldType::kShortString, 4, Value::Text(umlauts), kValueDoesNotFit, ""},
      {FieldType::kNullString, 10, Value::Text("\xE4\xB8\xAD"), kValueDoesNotFit, ""},  // not in Windows-1252
      {FieldType::kNullString, 10, Value::Text(std::string("a\0b", 3)), kValueDoesNotFit, ""},
      {FieldType::kNullString, 10, Value::Text("\xFF"), kConversion, ""},  // invalid UTF-8
      {FieldType::kNullString, 10, Value::Int(42), 0, "42"},
      {FieldType::kWideString, 2, Value::Text("\xF0\x9F\x98\x80"), 0, "\xF0\x9F\x98\x80"},  // surrogate pair = 2
      {FieldType::kWideString, 1, Value::Text("\xF0\x9F\x98\x80"), kValueDoesNotFit, ""},
      {FieldType::kBlob, 0, Value::Text("raw"), 0, "726177"},
      {FieldType::kBlob, 0, Value::Int(1), kConversion, ""},
  };
  for (const Case& c : cases) {
    // The trace labels any failure with the field type and the input value.
    SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " <- " + c.in.ToString());
    auto r = internal::ConvertForField(Field(c.type, c.units), c.in);
    if (c.code == 0) {
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      EXPECT_EQ(r->ToString(), c.text);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), c.code) << r.status().ToString();
      // Every error message must name the field as "F", in quotes.
      EXPECT_NE(r.status().message().find("\"F\""), std::string::npos) << r.status().message();
    }
  }
}

TEST(ValueTest, CalendarAndDelphiDates) {
  // Day 1 is 0001-01-01, and 693594 is 1899-12-30, the zero of the float dates below.
  EXPECT_EQ(*DayNumber(1, 1, 1), 1);
  EXPECT_EQ(*DayNumber(1899, 12, 30), 693594);
  EXPECT_EQ(*DayNumber(1970, 1, 1), 719163);
  EXPECT_EQ(*DayNumber(9999, 12, 31), kMaxDayNumber);
  // 2100 is a century year not divisible by 400, so it has no 29 February, while 2000 does.
  EXPECT_FALSE(DayNumber(2100, 2, 29));
  EXPECT_TRUE(DayNumber(2000, 2, 29));
  // Days 59, 60 and 61 of year 1 are 28 February, 1 March and 2 March, so the round trip crosses a
  // month boundary.
  for (int32_t d : {1, 59, 60, 61, 693594, 730119, kMaxDayNumber}) {
    int y, m, dd;
    CivilFromDayNumber(d, &y, &m, &dd);
    EXPECT_EQ(*DayNumber(y, m, dd), d);
  }
  // 39932 days after 1899-12-30 plus 0.375 of a day (9 hours) gives 2009-04-29 09:00.
  auto v = DateTimeFromDelphi(39932.375);  // 2009-04-29 09:00
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ToString(), "2009-04-29 09:00:00");
  EXPECT_DOUBLE_EQ(DelphiFromDateTime(v->as_int()), 39932.375);
  EXPECT_FALSE(DateTimeFromDelphi(std::numeric_limits<double>::infinity()));
  // 693594 − 700000 = −6406, which is before day 1, so the value is rejected, as infinity is.
  EXPECT_FALSE(DateTimeFromDelphi(-700000));
}

TEST(ValueTest, TypeNamesRoundTrip) {
  // Every enum value from 0 through kWideString must map to a name and back to itself.
  for (int i = 0; i <= static_cast<int>(FieldType::kWideString); ++i) {
    FieldType t = static_cast<FieldType>(i);
    EXPECT_EQ(FieldTypeFromName(FieldTypeName(t)), t);
  }
  // The upper-case spelling is accepted, while an unknown name yields no type.
  EXPECT_EQ(FieldTypeFromName("NXTBLOB"), FieldType::kBlob);
  EXPECT_FALSE(FieldTypeFromName("nxtInt64"));
}

}  // namespace
}  // namespace qv::ts
