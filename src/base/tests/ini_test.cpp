/*
 * Tests IniDocument against the reading rules of the Windows profile API. It also checks that
 * writes leave untouched lines in place and survive a new parse, that Windows-1252 is converted
 * when parsing and serializing, and that ParseInteger handles its edge cases.
 */
#include "base/ini.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(Ini, ReadsLikeTheProfileApi) {
  // The text mixes CR LF and LF endings, lines before the first section, a line without '=', an
  // invalid number and a repeated section name in another case.
  IniDocument doc = IniDocument::Parse(
      "junk=before\r\n; comment\r\n[Program]\r\n  AppName = Quarvel NX  \r\nQuoted=\"  x  \"\r\n"
      "Size=$1F\r\nNeg=-12\r\nBad=12a\r\nNoEquals\r\n[Komponents]\nZ=1\nA=1\nm=1\n[program]\nAppName=second\n");
  EXPECT_EQ("Quarvel NX", doc.ReadString("PROGRAM", "appname", "d"));
  // The quotes are dropped but the blanks inside them are kept.
  EXPECT_EQ("  x  ", doc.ReadString("Program", "Quoted", ""));
  EXPECT_EQ(31, doc.ReadInteger("Program", "Size", 0));
  EXPECT_EQ(-12, doc.ReadInteger("Program", "Neg", 0));
  EXPECT_EQ(7, doc.ReadInteger("Program", "Bad", 7));
  // Size reads as 31, which is nonzero and therefore true.
  EXPECT_TRUE(doc.ReadBool("Program", "Size", false));
  EXPECT_TRUE(doc.ValueExists("Program", "NoEquals"));
  EXPECT_EQ("d", doc.ReadString("Nope", "x", "d"));
  // Keys before the first section cannot be read, not even with an empty section name.
  EXPECT_EQ("d", doc.ReadString("", "junk", "d"));
  EXPECT_EQ((std::vector<std::string>{"Z", "A", "m"}), doc.Keys("komponents"));
  // The repeated [program] is listed once, under the first spelling.
  EXPECT_EQ((std::vector<std::string>{"Program", "Komponents"}), doc.Sections());
}

TEST(Ini, WritesKeepEverythingElseAndRoundTrip) {
  std::string text = "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n";
  IniDocument doc = IniDocument::Parse(text);
  EXPECT_EQ(text, doc.Serialize());
  doc.WriteString("a", "X", "changed");
  doc.WriteString("A", "new", "v");
  doc.WriteInteger("C", "n", 5);
  // Each CR and LF in the value is written as a blank, so the value cannot start a new section or
  // key.
  doc.WriteString("B", "evil", "line\r\n[Inject]\r\nk=v");
  // The new key of A lands after x and before the blank line; the new section C is appended after
  // an empty line.
  EXPECT_EQ("; head\r\n[A]\r\nx=changed\r\nnew=v\r\n\r\n[B]\r\ny=2\r\nevil=line  [Inject]  k=v\r\n\r\n[C]\r\nn=5\r\n",
            doc.Serialize());
  EXPECT_FALSE(doc.SectionExists("Inject"));
  EXPECT_TRUE(doc.DeleteKey("A", "new"));
  EXPECT_FALSE(doc.DeleteKey("A", "new"));
  // Section names match ignoring case here too.
  EXPECT_TRUE(doc.EraseSection("b"));
  EXPECT_FALSE(doc.SectionExists("B"));
  IniDocument again = IniDocument::Parse(doc.Serialize());
  EXPECT_EQ("changed", again.ReadString("A", "x", ""));
  EXPECT_EQ(5, again.ReadInteger("C", "n", 0));
}

TEST(Ini, AnsiFilesConvertAtTheBoundary) {
  IniDocument doc = IniDocument::ParseAnsi(
      "[Pfade]\r\nOrdner=C:\\B\xFC"
      "cher\r\n");
  EXPECT_EQ(u8"C:\\Bücher", doc.ReadString(u8"PFADE", "ordner", ""));
  doc.WriteString("Pfade", u8"Größe", u8"groß");
  // The non-ASCII key and value come out as single Windows-1252 bytes.
  EXPECT_NE(std::string::npos, doc.SerializeAnsi().find("Gr\xF6\xDF"
                                                        "e=gro\xDF"));
}

TEST(Ini, IntegerParsing) {
  EXPECT_EQ(255, *ParseInteger("0xff"));
  EXPECT_EQ(-1, *ParseInteger(" -1 "));
  EXPECT_FALSE(ParseInteger("").has_value());
  EXPECT_FALSE(ParseInteger("-").has_value());
  // A number beyond the int64 range is rejected rather than wrapped.
  EXPECT_FALSE(ParseInteger("99999999999999999999").has_value());
}

}  // namespace
}  // namespace qv::base
