/*
 * Pins the shared text helpers with worked cases: zero padding and elapsed-time text, truth words,
 * command-line splitting and name=value lookup. It also covers path endings and splitting, version
 * and date stamps, and DOS date packing. The last cases cover strict integer parsing and
 * case-insensitive prefix and suffix tests that also fold German letters.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace qv::base {
namespace {

TEST(Text, ZeroPad) {
  EXPECT_EQ("007", ZeroPad(7, 3));
  // The sign takes one of the three places, so only two digits remain.
  EXPECT_EQ("-07", ZeroPad(-7, 3));
  EXPECT_EQ("-05", ZeroPad(-5, 3));
  EXPECT_EQ("1234", ZeroPad(1234, 3));
  EXPECT_EQ("0", ZeroPad(0, 0));
}

TEST(Text, FormatElapsed) {
  struct Case {
    uint32_t ms;
    const char* text;
  } cases[] = {{0, "   00.000"},     {15, "   00.015"},         {59999, "   59.999"},      {60000, "01:00.000"},
               {61500, "01:01.500"}, {3600000, "01:00:00.000"}, {3723004, "01:02:03.004"}, {90000000, "25:00:00.000"}};
  // The last case shows that hours are not reduced modulo 24: 90000000 ms is 25 hours.
  for (const Case& c : cases) EXPECT_EQ(c.text, FormatElapsed(c.ms)) << c.ms;
}

TEST(Text, StrIsTrue) {
  for (const char* t : {"1", "J", "t", "y", "ja", "Ja", "JA", "TRUE", "true", "Yes", "yes"}) {
    EXPECT_TRUE(StrIsTrue(t)) << t;
  }
  for (const char* t : {"", "0", "Nein", " yes", "yes ", "F", "2", "jaa"}) EXPECT_FALSE(StrIsTrue(t)) << t;
}

TEST(Text, NextParamHandlesQuotesAndSeparators) {
  // Traced: the leading blank and the empty pair "" are skipped, and the quotes inside -fd=... are
  // dropped so its blanks survive. A tab ends "plain", "a""b" toggles quoting four times and keeps
  // a and b, and the control byte 0x01 separates like a blank.
  std::string tail = " \"\" -fd=\"C:\\Program Files\\X\" plain\t\"a\"\"b\"  \x01last";
  std::vector<std::string> p = SplitParams(tail);
  ASSERT_EQ(4u, p.size());
  EXPECT_EQ("-fd=C:\\Program Files\\X", p[0]);
  EXPECT_EQ("plain", p[1]);
  EXPECT_EQ("ab", p[2]);
  EXPECT_EQ("last", p[3]);
  EXPECT_TRUE(SplitParams("   ").empty());
  // 5000 bytes without a separator give one parameter, cut to 4096 bytes.
  EXPECT_EQ(4096u, SplitParams(std::string(5000, 'x'))[0].size());
}

TEST(Text, FindParamValue) {
  std::vector<std::string> params = {"company", "COMPANY=abc", "Company=second", "=x"};
  std::string v;
  // The first "company" has no '=' and thus an empty name part, so the match is "COMPANY=abc", not
  // the later "Company=second".
  EXPECT_TRUE(FindParamValue(params, "company", &v));
  EXPECT_EQ("abc", v);
  // Without '=', the value starts at npos + 1, which wraps to 0, so it is the whole parameter.
  EXPECT_TRUE(FindParamValue(params, "", &v));  // "company" has an empty name part
  EXPECT_EQ("company", v);
  EXPECT_FALSE(FindParamValue({"company"}, "company", &v));
  EXPECT_TRUE(TextInList(u8"ÄB", {"x", u8"äb"}));
  EXPECT_FALSE(TextInList("a", {}));
}

TEST(Text, PathWithBackslash) {
  EXPECT_EQ("", PathWithBackslash(""));
  EXPECT_EQ("C:\\A\\", PathWithBackslash("C:\\A"));
  EXPECT_EQ("C:\\A\\", PathWithBackslash("C:\\A\\"));
  EXPECT_EQ("C:\\A\\", PathWithBackslash("C:\\A\\\\"));
}

TEST(Text, VersionAndDateStamps) {
  // 2u << 16 | 10 holds major version 2 in the high 16 bits and minor version 10 in the low 16
  // bits.
  EXPECT_EQ("002.010.000.123", VersionStamp(2u << 16 | 10, 0u << 16 | 123));
  EXPECT_EQ("012.000.000.1045", VersionStamp(12u << 16, 1045));
  EXPECT_LT(VersionStamp(2u << 16 | 9, 0), VersionStamp(2u << 16 | 10, 0));
  LocalTime t{2007, 12, 24, 15, 30, 0, 0};
  EXPECT_EQ("24122007.153000", DateStamp(t));
}

TEST(Text, DosDateTimeRoundTripsAtTwoSecondResolution) {
  LocalTime t{2007, 12, 24, 15, 30, 59, 0};
  LocalTime back = UnpackDosDateTime(PackDosDateTime(t));
  EXPECT_EQ(2007, back.year);
  EXPECT_EQ(12, back.month);
  EXPECT_EQ(24, back.day);
  EXPECT_EQ(15, back.hour);
  EXPECT_EQ(30, back.minute);
  // Seconds are stored halved, so 59 comes back as 58.
  EXPECT_EQ(58, back.second);
  // Year 1970 becomes 1980, which gives the date word (0 << 9) | (1 << 5) | 1 = 0x21 in the high
  // half and time 0 in the low half.
  EXPECT_EQ(0x00210000u, PackDosDateTime(LocalTime{1970, 1, 1, 0, 0, 0, 0}));  // clamped to 1980
}

}  // namespace
}  // namespace qv::base

namespace qv::base {
namespace {

TEST(Text, ParseIntegerAcceptsOnlyWholeDecimalsInRange) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {" 42\r\n", true, 42},
      {"+7", true, 7},
      {"-13", true, -13},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"-", false, 0},
      {"1 2", false, 0},
      {"12a", false, 0},
      {"0x10", false, 0},
      {"--1", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(ParseInteger(c.text, &v), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(v, c.value) << c.text;
    else
      EXPECT_EQ(v, -1) << c.text << ": the output stays untouched";
  }
  int64_t v = 0;
  // 2147483648 is one past INT32_MAX, so the range check rejects it although it fits in int64.
  EXPECT_FALSE(ParseInteger("2147483648", &v, INT32_MIN, INT32_MAX));
  EXPECT_EQ(IntegerOr("2147483647", 5), INT32_MAX);
  EXPECT_EQ(IntegerOr("2147483648", 5), 5);
  EXPECT_EQ(IntegerOr("x", -1), -1);
}

TEST(Text, FolderAndFileNameOfAPath) {
  EXPECT_EQ(FolderOf("C:\\a\\b.txt"), "C:\\a\\");
  EXPECT_EQ(FileNameOf("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(FolderOf("C:b.txt"), "C:");
  EXPECT_EQ(FolderOf("a/b"), "a/");
  EXPECT_EQ(FolderOf("b.txt"), "");
  EXPECT_EQ(FileNameOf("b.txt"), "b.txt");
  EXPECT_EQ(FileNameOf("C:\\a\\"), "");
  // The UTF-16 form at the Win32 boundary splits the same way.
  EXPECT_EQ(FolderOf(std::wstring(L"C:\\Temp\\Uninstall.exe")), L"C:\\Temp\\");
  EXPECT_EQ(FolderOf(L"C:b.txt"), L"C:");
  EXPECT_EQ(FolderOf(L"a/b"), L"a/");
  EXPECT_EQ(FolderOf(L"Uninstall.exe"), L"");
}

TEST(Text, PrefixAndSuffixIgnoringCaseFoldGermanLetters) {
  EXPECT_TRUE(StartsWithIgnoreCase("ÄPFEL.TXT", "äpfel"));
  // ß is not folded to SS, so "ÜSSE.ini" does not match the ending "üße.INI".
  EXPECT_TRUE(EndsWithIgnoreCase("Grüße.INI", "ÜSSE.ini") == false);
  EXPECT_TRUE(EndsWithIgnoreCase("Grüße.INI", "ÜßE.ini"));
  EXPECT_FALSE(StartsWithIgnoreCase("ab", "abc"));
  EXPECT_TRUE(StartsWithIgnoreCase("abc", ""));
  EXPECT_FALSE(EndsWithIgnoreCase("c", "abc"));
}

}  // namespace
}  // namespace qv::base
