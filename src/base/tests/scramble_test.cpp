/*
 * Checks the text scrambler against its own rules. Applying ScrambleText twice with one key gives
 * back the input, and the length is kept. Bytes 0..32 and 123..255 stay as they are, and bytes
 * 33..122 stay within 33..122. Single characters match the formula, and ScrambleLines scrambles
 * each line with ScriptLineKey of its index while line endings stay in place.
 */
#include "base/scramble.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(Scramble, IsAnInvolutionThatKeepsLengthAndUnscrambledBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The keys lie on both sides of the formula's modulus 90, and one of them is beyond 32 bits.
  for (int64_t key : {0LL, 1LL, 89LL, 90LL, 12345LL, 9000000000000LL}) {
    std::string s = ScrambleText(all, key);
    ASSERT_EQ(all.size(), s.size());
    EXPECT_EQ(all, ScrambleText(s, key)) << key;
    for (int b = 0; b < 256; ++b) {
      unsigned char c = static_cast<unsigned char>(s[b]);
      if (b <= 32 || b > 122)
        EXPECT_EQ(b, c);
      else
        EXPECT_TRUE(c >= 33 && c <= 122);
    }
  }
}

TEST(Scramble, FollowsTheDocumentedFormula) {
  // Position 1, key 0: k = 1; 'A' (65) -> 33 + ((1 - 65 + 71) mod 90) = 33 + 7 = '('.
  EXPECT_EQ("(", ScrambleText("A", 0));
  // Negative intermediate: 'z' at position 1 with key 0 -> 33 + ((1 - 122 + 71) mod 90) = 33 + 40 = 'I'.
  EXPECT_EQ("I", ScrambleText("z", 0));
  // The same character scrambles differently at different positions.
  std::string s = ScrambleText("aaaa", 3);
  EXPECT_NE(s[0], s[1]);
}

TEST(Scramble, LinesUseTheirOwnKeyAndKeepLineEndings) {
  std::string plain = "[Program]\r\nAppName=Quarvel NX\r\n\r\nCompany=Morvane\nlast";
  std::string scrambled = ScrambleLines(plain);
  EXPECT_EQ(plain, ScrambleLines(scrambled));
  EXPECT_EQ(ScrambleText("[Program]", ScriptLineKey(0)), scrambled.substr(0, 9));
  EXPECT_EQ(ScrambleText("AppName=Quarvel NX", ScriptLineKey(1)), scrambled.substr(11, 18));
  EXPECT_EQ(ScrambleText("last", ScriptLineKey(4)), scrambled.substr(scrambled.size() - 4));
  EXPECT_EQ(31, ScriptLineKey(0));
  EXPECT_EQ(38, ScriptLineKey(1));
}

}  // namespace
}  // namespace qv::base
