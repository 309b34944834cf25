/*
 * Tests UTF-8/UTF-16 conversion with surrogate pairs and with malformed input turned into U+FFFD.
 * It also tests Windows-1252 conversion in both directions, and case-insensitive comparison and
 * case mapping of non-ASCII letters.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(Encoding, Utf16RoundTripIncludingSurrogatesAndInvalidInput) {
  std::string text = u8"Grüße \u20AC \U0001F600";
  std::u16string w = Utf8ToUtf16(text);
  EXPECT_EQ(u"Grüße \u20AC \U0001F600", w);
  EXPECT_EQ(text, Utf16ToUtf8(w));
  // The literal is split so that the b is not read as another hex digit of the escape.
  EXPECT_EQ(u"a\uFFFDb", Utf8ToUtf16("a\xC3"
                                     "b"));                    // truncated sequence
  EXPECT_EQ(u"\uFFFD", Utf8ToUtf16("\xC0\x80").substr(0, 1));  // overlong NUL
  // A lone high surrogate becomes the replacement character.
  EXPECT_EQ(u8"\uFFFD", Utf16ToUtf8(std::u16string(1, char16_t(0xD800))));
}

TEST(Encoding, Cp1252MapsTheHighRangeAndRoundTripsEveryByte) {
  EXPECT_EQ(u8"Grüße €", Cp1252ToUtf8("Gr\xFC\xDF"
                                      "e \x80"));
  EXPECT_EQ(
      "Gr\xFC\xDF"
      "e \x80",
      Utf8ToCp1252(u8"Grüße €"));
  // A character with no Windows-1252 byte becomes '?'.
  EXPECT_EQ("?", Utf8ToCp1252(u8"\u4E2D"));
  EXPECT_FALSE(FitsCp1252(u8"\u4E2D"));
  EXPECT_TRUE(FitsCp1252(u8"Müller ŠŒ"));
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Every byte 0..255 must survive the trip to UTF-8 and back.
  EXPECT_EQ(all, Utf8ToCp1252(Cp1252ToUtf8(all)));
}

TEST(Encoding, CaseFoldingCoversGermanLetters) {
  EXPECT_TRUE(EqualsIgnoreCase(u8"ÄRGER", u8"ärger"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_EQ(u8"MÜLLER", ToUpperText(u8"müller"));
  EXPECT_EQ(u8"müller", ToLowerText(u8"MÜLLER"));
}

}  // namespace
}  // namespace qv::base
