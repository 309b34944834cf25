/*
 * Tests the company data codec. It checks round trips through encipher and decipher for lengths
 * around the 8-byte block size, rejection of truncated, empty or wrongly keyed input, and the
 * rules that decide when text counts as plain.
 */
#include "base/company_codec.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

std::string PlainCompanyText() {
  std::string text = std::string(kCompanyMarker) + "\r\n";
  // The marker line plus 32 numbered lines give 33 lines, each ending in high bytes.
  for (int i = 1; i < 33; ++i) text += "Zeile " + std::to_string(i) + " \xE4\xF6\xFC\r\n";
  return text;
}

TEST(CompanyCodec, RoundTripsWithPaddingForEveryLength) {
  std::string key = DefaultCompanyKey();
  ASSERT_EQ(56u, key.size());
  // The lengths sit around 8-byte boundaries. The output is always a multiple of 8 and longer than
  // the input, so even a length of 8 or 16 gets extra bytes.
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 16u, 100u}) {
    std::string plain(len, 'q');
    Result<std::string> enc = EncipherCompanyData(plain, key);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(0u, enc->size() % 8);
    EXPECT_GT(enc->size(), len);
    Result<std::string> dec = DecipherCompanyData(*enc, key);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(plain, *dec);
  }
}

TEST(CompanyCodec, EncipheredTextIsNotPlainAndWrongInputIsRejected) {
  std::string plain = PlainCompanyText();
  EXPECT_TRUE(IsPlainCompanyText(plain));
  std::string enc = *EncipherCompanyData(plain, DefaultCompanyKey());
  EXPECT_FALSE(IsPlainCompanyText(enc));
  EXPECT_EQ(std::string::npos, enc.find(kCompanyMarker));
  // A text one byte shorter than the enciphered text, and an empty text, are both rejected as
  // kCorrupt.
  EXPECT_EQ(kCorrupt, DecipherCompanyData(enc.substr(0, enc.size() - 1), DefaultCompanyKey()).status().code());
  EXPECT_EQ(kCorrupt, DecipherCompanyData("", DefaultCompanyKey()).status().code());
  Result<std::string> wrong = DecipherCompanyData(enc, "another key");
  // A wrong key may fail or may produce other bytes; either way the result must not pass as plain
  // text.
  EXPECT_TRUE(!wrong.ok() || !IsPlainCompanyText(*wrong));
  EXPECT_EQ(kInvalidArgument, EncipherCompanyData("x", "").status().code());
}

TEST(CompanyCodec, PlainDetectionNeedsMarkerAndMoreThan32Lines) {
  std::string text = PlainCompanyText();
  std::vector<std::string> lines = SplitLines(text);
  EXPECT_EQ(33u, lines.size());
  // Cutting before the 32nd numbered line leaves 32 lines, which is not enough to count as plain.
  std::string short_text = text.substr(0, text.rfind("Zeile 32"));
  EXPECT_FALSE(IsPlainCompanyText(short_text));
  EXPECT_FALSE(IsPlainCompanyText("X" + text));
  // CR LF, LF and a lone CR each end a line, and the empty line between two endings is kept.
  EXPECT_EQ((std::vector<std::string>{"a", "", "b", "c"}), SplitLines("a\r\n\nb\rc"));
}

}  // namespace
}  // namespace qv::base
