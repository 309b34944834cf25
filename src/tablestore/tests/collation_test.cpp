#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tablestore/check.h"
#include "tablestore/collation.h"
#include "tablestore/tablestore.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

KeyField Key(bool ci, int locale, bool nonspace = false, bool symbols = false, bool width = false,
             bool strsort = false) {
  KeyField k;
  k.field = "Name";
  k.ignore_case = ci;
  k.locale.locale = locale;
  k.locale.ignore_non_space = nonspace;
  k.locale.ignore_symbols = symbols;
  k.locale.ignore_width = width;
  k.locale.string_sort = strsort;
  return k;
}

int Cmp(const KeyField& k, const std::string& a, const std::string& b) {
  return internal::CompareByName(internal::CollationName(k), a, b);
}

TEST(CollationTest, PairsUnderEachSetting) {
  struct Case {
    KeyField key;
    std::string a, b;
    int expect;  // sign
  };
  const Case cases[] = {
      // Plain keys: code point order.
      {Key(false, 0), "B", "a", -1},
      {Key(false, 0), "a", "\xC3\xA4", -1},
      // Ignore case without locale: simple folding incl. Latin-1 letters.
      {Key(true, 0), "ABC", "abc", 0},
      {Key(true, 0), "\xC3\x84RGER", "\xC3\xA4rger", 0},  // ÄRGER == ärger
      {Key(true, 0), "a", "B", -1},
      // German phone book: ä = ae, ö = oe, ü = ue, ß = ss, accent on the second level.
      {Key(true, 0x407), "M\xC3\xBCller", "Mueller", 1},  // equal letters, the umlaut mark sorts after
      {Key(true, 0x407, true), "M\xC3\xBCller", "Mueller", 0},
      {Key(true, 0x407), "M\xC3\xBCller", "Muff", -1},
      {Key(true, 0x407), "M\xC3\xBCller", "Mulde", -1},  // mue < mul
      {Key(true, 0x407, true),
       "Stra\xC3\x9F"
       "e",
       "STRASSE", 0},
      {Key(true, 0x407), "\xC3\xA9t\xC3\xA9", "ete", 1},
      {Key(true, 0x407, true), "\xC3\xA9t\xC3\xA9", "ETE", 0},
      // Case on the third level only: lower case first, equal with ignore case.
      {Key(false, 0x407), "abc", "ABC", -1},
      {Key(false, 0x407), "ABC", "abd", -1},
      {Key(true, 0x407), "ABC", "abc", 0},
      // Digits before letters, symbols before digits.
      {Key(true, 0x407), "9", "a", -1},
      {Key(true, 0x407), "#", "0", -1},
      // Word sort ignores hyphen and apostrophe on the first levels; string sort does not.
      {Key(true, 0x407), "co-op", "coop", 1},
      {Key(true, 0x407), "co-op", "cooq", -1},
      {Key(true, 0x407, false, false, false, true), "co-op", "coop", -1},
      // Ignore symbols / width.
      {Key(true, 0x407, false, true), "a.b c", "abc", 0},
      {Key(true, 0x407, false, false, true), "\xEF\xBC\xA1", "a", 0},  // full-width A
      {Key(true, 0x407), "\xEF\xBC\xA1", "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(internal::CollationName(c.key) + ": " + c.a + " vs " + c.b);
    int r = Cmp(c.key, c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.expect);
    int back = Cmp(c.key, c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.expect);
  }
}

// The index order is part of the file, so it must be the same on every platform: this list, sorted by
// a German case-insensitive index, is compared with a fixed expectation in both builds.
TEST(CollationTest, IndexOrderStoredInTableIsFixed) {
  test::TempDir dir;
  auto db = Database::OpenFolder(dir.path(), "nx1");
  ASSERT_TRUE(db.ok());
  Dictionary d;
  d.AddField("Name", FieldType::kNullString, 40);
  d.AddIndex("ByName", {"Name"}, false, true, 0x0407);
  ASSERT_TRUE(db->CreateTable("names", d).ok());
  auto t = db->OpenTable("names", {"", "ByName"});
  ASSERT_TRUE(t.ok());
  const std::vector<std::string> input = {"Zander",
                                          "\xC3\x84rger",
                                          "Aerger",
                                          "arger",
                                          "Mueller",
                                          "M\xC3\xBCller",
                                          "Muller",
                                          "m\xC3\xBCller",
                                          "Stra\xC3\x9F"
                                          "e",
                                          "Strasse",
                                          "Strasze",
                                          "10",
                                          "9",
                                          "_x",
                                          "\xC3\x89toile",
                                          "Etoile",
                                          "Co-op",
                                          "Coop"};
  for (const auto& s : input) {
    ASSERT_TRUE((*t)->Insert().ok());
    ASSERT_TRUE((*t)->SetText("Name", s).ok());
    ASSERT_TRUE((*t)->Post().ok());
  }
  std::vector<std::string> order;
  for (Status s = (*t)->First(); s.ok() && !(*t)->eof(); s = (*t)->Next()) order.push_back(*(*t)->GetText("Name"));
  const std::vector<std::string> expect = {"_x",
                                           "10",
                                           "9",
                                           "Aerger",
                                           "\xC3\x84rger",
                                           "arger",
                                           "Coop",
                                           "Co-op",
                                           "Etoile",
                                           "\xC3\x89toile",
                                           "Mueller",
                                           "M\xC3\xBCller",
                                           "m\xC3\xBCller",
                                           "Muller",
                                           "Strasse",
                                           "Stra\xC3\x9F"
                                           "e",
                                           "Strasze",
                                           "Zander"};
  EXPECT_EQ(order, expect);
}

// A table file written by the native build (the fuzz seed, after its selector byte) reads the same in
// every build: dictionary, values, BLOB and the stored index order.
TEST(CollationTest, ReadsTableFileWrittenByTheNativeBuild) {
  std::string seed = test::ReadFile(std::string(TS_SOURCE_DIR) + "/fuzz/seeds/table_file_fuzz/seed-table");
  ASSERT_GT(seed.size(), 1000u);
  test::TempDir dir;
  test::WriteFile(dir.File("seed.nx1"), seed.substr(1));
  auto db = Database::OpenFolder(dir.path(), "nx1");
  ASSERT_TRUE(db.ok());
  auto t = db->OpenTable("seed", {"", "", true});
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  Table& tab = **t;
  EXPECT_EQ(tab.index_name(), "ByName");
  std::vector<std::string> order;
  for (Status s = tab.First(); s.ok() && !tab.eof(); s = tab.Next()) order.push_back(*tab.GetText("Name"));
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "Beta", "gamma"}));
  ASSERT_TRUE(*tab.FindKey({Value::Text("BETA")}));
  EXPECT_EQ(*tab.GetInt("N"), 7);
  EXPECT_EQ(*tab.GetText("When"), "2009-04-29 09:00:00");
  EXPECT_EQ(*tab.GetBlob("Data"), std::string(700, 'x'));
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTableFile(dir.File("seed.nx1"), "", &problems).ok());
}

}  // namespace
}  // namespace qv::ts
