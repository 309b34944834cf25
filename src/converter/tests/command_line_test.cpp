/*
 * Checks the option parser after RegisterConverterOptions has set it up: switch and value
 * syntaxes, repeated and unknown arguments, defaults, conflicts on registering again, and @
 * parameter files, plus the text helpers that go with it. Each TEST_F builds its own parser.
 * ResetValues runs wherever a check needs the parse to start from default values.
 */
#include "converter/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "converter/basic_data_engine.h"

namespace qv::converter {
namespace {

struct Parser : ::testing::Test {
  TNxiCommandLineParser p{2};
  void SetUp() override { RegisterConverterOptions(p); }
  // Both helpers use the result of FindOption without a null check, so they expect an option name
  // that is registered.
  std::string Value(const char* name) { return p.FindOption(name)->GetValue(); }
  bool On(const char* name) { return p.FindOption(name)->GetBoolean(); }
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = ::testing::TempDir() + name;
    // Binary mode writes CR LF and single high bytes exactly as given, so any conversion comes
    // from the parser's own file reading.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(Parser, SwitchForms) {
  struct Case {
    std::vector<std::string> args;
    bool on;
  } cases[] = {{{"-auto"}, true},   {{"/auto"}, true},          {{"-auto+"}, true},
               {{"-autoJ"}, true},  {{"auto=+"}, true},         {{"-auto-"}, false},
               {{"-autoN"}, false}, {{"-auto", "-auto"}, true}, {{"-auto", "-auto-"}, false},
               {{}, false}};
  // On: a bare switch, "+", "J" and "=+". Off: "-" and "N". A later occurrence overrides an
  // earlier one, and no argument leaves the default, which is off.
  for (const auto& c : cases) {
    p.ResetValues();
    EXPECT_TRUE(p.Parse(c.args));
    EXPECT_EQ(On("auto"), c.on) << ::testing::PrintToString(c.args);
  }
  p.ResetValues();
  ASSERT_TRUE(p.Parse({"-auto", "-auto"}));
  // Lookup ignores letter case, and a repeated switch keeps a single value.
  EXPECT_EQ(p.FindOption("AUTO")->Values.size(), 1u);
}

TEST_F(Parser, ValueFormsAndShortNames) {
  // A dash, a slash, no separator, no prefix, and upper case with spaces around "=" all give the
  // same single value, so the spaces around the value are removed.
  for (const char* arg : {"-ft=KUNDEN", "/ft=KUNDEN", "-ftKUNDEN", "ft=KUNDEN", "-FT = KUNDEN "}) {
    p.ResetValues();
    ASSERT_TRUE(p.Parse({arg})) << arg;
    EXPECT_EQ(p.GetValues("ft"), std::vector<std::string>{"KUNDEN"}) << arg;
  }
  p.ResetValues();
  // ft collects every occurrence, including the joined "-ftY", while fd keeps only its last value,
  // Y.
  ASSERT_TRUE(p.Parse({"-ft=A", "-ft=B", "-fd=X", "-fd=Y", "-ftY"}));
  EXPECT_EQ(p.GetValues("ft"), (std::vector<std::string>{"A", "B", "Y"}));
  EXPECT_EQ(Value("fd"), "Y");
  p.ResetValues();
  // Without "=", the text after the short name is the value, so "-fdC:\Daten" gives the path;
  // "-ox-" and "-rr+" set switches off and on.
  ASSERT_TRUE(p.Parse({"-fdC:\\Daten", "-ox-", "-rr+"}));
  EXPECT_EQ(Value("fd"), "C:\\Daten");
  EXPECT_FALSE(On("ox"));
  EXPECT_TRUE(On("rr"));
}

TEST_F(Parser, StopsAtFirstBadArgument) {
  // Parsing stops at the unknown "Unbekannt": fd, set before it, keeps its value, and nd, which
  // comes after it, is never applied.
  EXPECT_FALSE(p.Parse({"-fd=C:\\A", "Unbekannt", "-nd=C:\\B"}));
  EXPECT_EQ(Value("fd"), "C:\\A");
  EXPECT_EQ(Value("nd"), "");
  p.ResetValues();
  EXPECT_FALSE(p.Parse({"-zz=1"}));
  EXPECT_FALSE(p.Parse({"-x"}));
  // Empty, blank and lone-dash arguments are skipped rather than rejected.
  EXPECT_TRUE(p.Parse({"", "   ", "-"}));
}

TEST_F(Parser, Defaults) {
  // Defaults are in place before any Parse; ns reports its default as one value, while ft has
  // none.
  EXPECT_EQ(Value("ns"), "Directory Mode (Embedded)");
  EXPECT_EQ(Value("fs"), "Directory Mode (Internal)");
  EXPECT_EQ(Value("ot"), "nttMerge");
  EXPECT_EQ(Value("os"), "nshSource");
  EXPECT_EQ(Value("ob"), "100;Record(s)");
  EXPECT_EQ(Value("op"), "NX$PRIMARY;NX$INDEX");
  EXPECT_TRUE(On("ox"));
  for (const char* s : {"rr", "rf", "auto", "nowait", "noserver", "noabort"}) EXPECT_FALSE(On(s)) << s;
  EXPECT_TRUE(p.GetValues("ft").empty());
  EXPECT_EQ(p.GetValues("ns"), std::vector<std::string>{"Directory Mode (Embedded)"});
  // The count of registered options, which changes whenever RegisterConverterOptions gains or
  // loses one.
  EXPECT_EQ(p.Options().size(), 24u);
}

TEST_F(Parser, Registration) {
  // Registering the same kind, duplicate flag and default again, differing only in letter case,
  // throws nothing.
  EXPECT_NO_THROW(p.RegisterOption("NS", okValue, "directory mode (embedded)", false));
  auto message = [&](std::uint8_t kind, const char* def, bool multi) {
    try {
      p.RegisterOption("ft", kind, def, multi);
    } catch (const EOptionRegistration& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The checks run in the order kind, duplicate status, default. Each call matches ft's
  // registration in one more attribute, so it reaches the next check.
  EXPECT_EQ(message(okSwitch, "x", false), "Attempt to change type of option \"ft\"!");
  EXPECT_EQ(message(okValue, "x", false), "Attempt to change duplicate status of option \"ft\"!");
  EXPECT_EQ(message(okValue, "x", true), "Attempt to change default value of option \"ft\"!");
}

TEST_F(Parser, ParameterFiles) {
  std::string inner = WriteFile("inner.par", "-nt=ZIEL\n");
  // The file mixes # and ; comments, a blank line, a padded value, a nested @file and a single
  // Windows-1252 byte. The value of fd keeps its inner space because each line is one argument.
  std::string path = WriteFile("a.par",
                               "# comment\r\n; other comment\r\n\r\n-fd=C:\\Program Files\\Daten\r\n"
                               "  -ft=KUNDEN  \r\n@" +
                                   inner + "\r\n-ft=\xC4RZTE\r\n");
  // Arguments after the @file on the command line are still parsed, and the values from the nested
  // file are applied.
  ASSERT_TRUE(p.Parse({"@" + path, "-nd=D"}));
  EXPECT_EQ(Value("fd"), "C:\\Program Files\\Daten");
  EXPECT_EQ(p.GetValues("ft"), (std::vector<std::string>{"KUNDEN", "\xC3\x84RZTE"}));  // read as Windows-1252
  EXPECT_EQ(Value("nt"), "ZIEL");
  EXPECT_EQ(Value("nd"), "D");

  p.ResetValues();
  // A line in quotes makes Parse fail. Nothing after it, in the file or on the command line, is
  // applied, so nd stays empty and ot keeps its default.
  EXPECT_FALSE(p.Parse({"@" + WriteFile("q.par", "\"-fd=C:\\x\"\n-nd=N\n"), "-ot=nttLayout"}));
  EXPECT_EQ(Value("nd"), "");
  EXPECT_EQ(Value("ot"), "nttMerge");

  p.ResetValues();
  // A file holding only comments and blank lines parses successfully.
  EXPECT_TRUE(p.Parse({"@" + WriteFile("c.par", "# only\n\n;comments\n")}));
  EXPECT_FALSE(p.Parse({"@" + ::testing::TempDir() + "missing.par"}));
  // A file that names itself ends with an error instead of recursing forever.
  std::string self = ::testing::TempDir() + "self.par";
  WriteFile("self.par", "@" + self + "\n");
  // Reading this file would lead back to itself; the expected result is failure.
  EXPECT_FALSE(p.Parse({"@" + self}));
}

TEST(ConverterText, SplitAndBooleans) {
  // SplitToken splits at the first separator only; with no separator the rest is empty.
  EXPECT_EQ(SplitToken("a;b;c", ";"), (std::pair<std::string, std::string>{"a", "b;c"}));
  EXPECT_EQ(SplitToken("abc", ";"), (std::pair<std::string, std::string>{"abc", ""}));
  // SplitFields pads the result with empty strings up to the requested count.
  EXPECT_EQ(SplitFields("50", 2), (std::vector<std::string>{"50", ""}));
  // TextToBool trims the text and accepts yes-words from several languages in any case, but
  // rejects extensions ("Jaa") and abbreviations ("J").
  for (const char* t : {"True", "yes", "WAHR", "ja", "Vrai", "oui", " Ja "}) EXPECT_TRUE(TextToBool(t)) << t;
  for (const char* t : {"False", "No", "Nein", "Fause", "x", "", "Jaa", "J"}) EXPECT_FALSE(TextToBool(t)) << t;
  EXPECT_EQ(BoolToText(true), "True");
  // A leading $ means hexadecimal read as 32 bits, so $FFFFFFFF gives -1; trailing characters that
  // are not digits give the default.
  EXPECT_EQ(StrToIntDef("$00000407", -1), 0x407);
  EXPECT_EQ(StrToIntDef("$FFFFFFFF", 0), -1);
  EXPECT_EQ(StrToIntDef("12x", -1), -1);
  EXPECT_EQ(StrToIntDef("-5", 0), -5);
}

TEST(ConverterText, GetBooleanFirstLetter) {
  TNxiCommandLineParameter o("x", okSwitch, "-", false);
  // GetBoolean looks only at the first character, in either case: +, J, T, W and Y are true; "-",
  // N, F, 0 and empty are false.
  for (const char* v : {"+", "J", "ja", "t", "W", "yes"}) {
    o.Values = {v};
    EXPECT_TRUE(o.GetBoolean()) << v;
  }
  for (const char* v : {"-", "N", "", "F", "0"}) {
    o.Values = {v};
    EXPECT_FALSE(o.GetBoolean()) << v;
  }
}

TEST(ConverterText, SectionLines) {
  // These pin the exact padding of the three section titles written to parameter files.
  EXPECT_EQ(SectionLine("Transfer Manager"), "# === Transfer Manager ======================================");
  EXPECT_EQ(SectionLine("FlashFiler Engine"), "# === FlashFiler Engine =====================================");
  EXPECT_EQ(SectionLine("Nexus Engine"), "# === Nexus Engine ==========================================");
}

}  // namespace
}  // namespace qv::converter
