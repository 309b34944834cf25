/*
 * Tests for Database::Restructure. SetUp builds a password-protected table of 250 rows with an
 * auto-increment ID, a text, a number, a memo on every even row and a boolean that is never set.
 * It keeps the dictionary in old_dict so that each failure case can change a single field from it.
 * The first test checks three things: fields are matched by name whatever their position, values
 * are converted, and the password, counter and progress reporting survive. The second test
 * requires every failing or cancelled restructure to leave the file byte-identical. The third test
 * simulates a crash between the two renames.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tablestore/tablestore.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

using test::TempDir;

class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = *Database::OpenFolder(dir.path(), "nx1");
    Dictionary d;
    d.AddField("ID", FieldType::kAutoInc);
    d.AddField("Name", FieldType::kNullString, 30);
    d.AddField("Amount", FieldType::kInt32);
    d.AddField("Memo", FieldType::kBlobMemo);
    d.AddField("Gone", FieldType::kBoolean);
    d.AddIndex("ByID", {"ID"}, true);
    // The failure cases address fields by position in this copy: fields[1] is Name, fields[2]
    // Amount and fields[4] Gone.
    old_dict = d;
    TS_ASSERT_OK(db.CreateTable("MANDSTAMM", d, "pw"));
    auto t = db.OpenTable("MANDSTAMM", {"pw", "ByID"});
    ASSERT_TRUE(t.ok());
    // All 250 inserts run in one transaction and reach the file together at the Commit below.
    TS_ASSERT_OK(db.StartTransaction());
    for (int i = 0; i < 250; ++i) {
      TS_ASSERT_OK((*t)->Insert());
      TS_ASSERT_OK((*t)->SetText("Name", "Mandant " + std::to_string(i)));
      TS_ASSERT_OK((*t)->SetInt("Amount", i * 10));
      // Odd rows leave Memo null, so the memo column of Rows differs between even and odd rows.
      if (i % 2 == 0) TS_ASSERT_OK((*t)->SetBlob("Memo", "Notiz " + std::to_string(i)));
      TS_ASSERT_OK((*t)->Post());
    }
    TS_ASSERT_OK(db.Commit());
  }
  // All rows as "ID|Name|Amount|Memo".
  std::vector<std::string> Rows(const std::string& pw = "pw") {
    std::vector<std::string> out;
    // An empty index name opens the table on its default index, so before and after lists compare
    // in the same order.
    auto t = db.OpenTable("MANDSTAMM", {pw, ""});
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    if (!t.ok()) return out;
    Table& r = **t;
    for (Status s = r.First(); s.ok() && !r.eof(); s = r.Next()) {
      // When the dictionary no longer has Memo, "-" is used instead, so Rows can also read a table
      // that was restructured without that field.
      std::string memo = r.dictionary().FieldIndex("Memo") >= 0 ? *r.GetText("Memo") : "-";
      out.push_back(*r.GetText("ID") + "|" + *r.GetText("Name") + "|" + *r.GetText("Amount") + "|" + memo);
    }
    return out;
  }
  TempDir dir;
  Database db;
  Dictionary old_dict;
};

TEST_F(RestructureTest, MatchesFieldsByNameConvertsValuesAndKeepsPasswordAndCounter) {
  auto before = Rows();
  ASSERT_EQ(before.size(), 250u);
  Dictionary d;
  // The new dictionary lists the fields in a different order from the old one, so a correct result
  // proves that values are matched by name and not by position.
  d.AddField("Amount", FieldType::kCurrency);  // moved and converted
  d.AddField("ID", FieldType::kAutoInc);
  d.AddField("Memo", FieldType::kBlob);             // BLOB kind changed: content copied
  d.AddField("Name", FieldType::kShortString, 40);  // other string type
  // Old rows have no New value, so each of them must receive the default 3.
  d.AddField("New", FieldType::kInt16).default_value = Value::Int(3);
  d.AddIndex("ByName", {"Name"}, false, true, 0x0407);
  d.AddIndex("ByID", {"ID"}, true);
  // The old table had no encryption engine, so this restructure also switches the file to
  // encrypted storage.
  d.encryption_engine = kDefaultEncryptionEngine;
  std::vector<int> seen;
  RestructureOptions o;
  o.password = "pw";
  // The callback records every percentage and returns true so that the run continues; the checks
  // below require a first value of 0, a last value of 100 and ascending order.
  o.progress = [&](int p) {
    seen.push_back(p);
    return true;
  };
  TS_ASSERT_OK(db.Restructure("MANDSTAMM", d, o));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(*db.GetDictionary("MANDSTAMM", "pw") == d);
  // Without a password the open is still refused, which shows that "pw" was carried over to the
  // new file.
  EXPECT_EQ(db.OpenTable("MANDSTAMM", {}).status().code(), kBadPassword);
  auto t = db.OpenTable("MANDSTAMM", {"pw", "ByID"});
  ASSERT_TRUE(t.ok());
  Table& r = **t;
  EXPECT_EQ(*r.RecordCount(), 250);
  // ID 11 belongs to row i = 10 because the counter started at 1: Name is "Mandant 10", Amount 10
  // * 10 = 100 (now a currency, read as "100"), and the memo is present because 10 is even.
  ASSERT_TRUE(*r.FindKey({Value::Int(11)}));
  EXPECT_EQ(*r.GetText("Name"), "Mandant 10");
  EXPECT_EQ(*r.GetText("Amount"), "100");
  EXPECT_EQ(*r.GetInt("New"), 3);
  EXPECT_EQ(*r.GetBlob("Memo"), "Notiz 10");
  // The counter stays at 250 after 250 inserts, so the next Post assigns ID 251.
  EXPECT_EQ(*r.GetAutoIncValue(), 250);
  TS_ASSERT_OK(r.Insert());
  TS_ASSERT_OK(r.Post());
  EXPECT_EQ(*r.GetInt("ID"), 251);
}

TEST_F(RestructureTest, FailureOrCancelLeavesTheOldTableUntouched) {
  auto before = Rows();
  // The raw file bytes are kept so that each case can require a byte-for-byte identical file
  // afterwards.
  const std::string file_before = test::ReadFile(db.TablePath("MANDSTAMM"));
  struct Case {
    const char* what;
    Dictionary dict;
    int code;
  };
  std::vector<Case> cases;
  {
    Dictionary d = old_dict;
    // Row i = 249 holds 249 * 10 = 2490 in Amount.
    d.fields[2].type = FieldType::kByte;  // 2490 does not fit a byte
    cases.push_back({"value does not fit", d, kValueDoesNotFit});
  }
  {
    Dictionary d = old_dict;
    d.fields[1].units = 5;  // "Mandant 10" is too long
    cases.push_back({"text too long", d, kValueDoesNotFit});
  }
  {
    Dictionary d = old_dict;
    // The case expects kRequiredMissing even though this unique index would also clash.
    d.AddIndex("Dup", {"Gone"}, true);  // every row has null: clashes
    d.fields[4].required = true;
    cases.push_back({"required field without values", d, kRequiredMissing});
  }
  {
    Dictionary d = old_dict;
    // The Amount values 0..2490 are all distinct and the type stays kInt32, so this dictionary
    // would succeed; only the progress callback below stops it.
    d.AddIndex("Unique", {"Amount"}, true);
    d.fields[2].type = FieldType::kInt32;
    cases.push_back({"cancelled", d, kCancelled});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestructureOptions o;
    o.password = "pw";
    // The callback returns false as soon as the reported percentage reaches 50, which must end the
    // run with kCancelled.
    if (c.code == kCancelled) o.progress = [](int p) { return p < 50; };
    Status s = db.Restructure("MANDSTAMM", c.dict, o);
    EXPECT_EQ(s.code(), c.code) << s.ToString();
    // Every error message has to name the table.
    EXPECT_NE(s.message().find("MANDSTAMM"), std::string::npos) << s.message();
    EXPECT_EQ(Rows(), before);
    EXPECT_TRUE(test::ReadFile(db.TablePath("MANDSTAMM")) == file_before);
    EXPECT_EQ(*db.TableNames(), std::vector<std::string>{"MANDSTAMM"});  // no leftovers
  }
  // Unique key clash in a new index.
  Dictionary d = old_dict;
  // Gone is null in every row, and nulls in a unique key clash with each other, so this
  // restructure must fail with kKeyViolation.
  d.AddIndex("ByGone", {"Gone"}, true);
  // The brace list fills RestructureOptions as password then progress; nullptr means no progress
  // callback.
  EXPECT_EQ(db.Restructure("MANDSTAMM", d, {"pw", nullptr}).code(), kKeyViolation);
  // Wrong password and open table are refused.
  EXPECT_EQ(db.Restructure("MANDSTAMM", old_dict, {"falsch", nullptr}).code(), kBadPassword);
  // t keeps the table open until the end of the test, so Restructure has to refuse with
  // kTableInUse.
  auto t = db.OpenTable("MANDSTAMM", {"pw", ""});
  EXPECT_EQ(db.Restructure("MANDSTAMM", old_dict, {"pw", nullptr}).code(), kTableInUse);
}

TEST_F(RestructureTest, InterruptedReplaceIsRecovered) {
  // A crash between the two renames leaves only "<file>.qvold".
  std::string path = db.TablePath("MANDSTAMM");
  std::string content = test::ReadFile(path);
  // Copying the content to the ".qvold" name and deleting the original leaves exactly the state
  // the existing comment describes.
  test::WriteFile(path + ".qvold", content);
  std::remove(path.c_str());
  // The table must still be found, and all 250 rows read, although only the ".qvold" file exists.
  EXPECT_TRUE(db.TableExists("MANDSTAMM"));
  EXPECT_EQ(Rows().size(), 250u);
}

}  // namespace
}  // namespace qv::ts
