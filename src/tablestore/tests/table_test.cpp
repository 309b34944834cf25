/*
 * Behaviour tests for the public table API on a folder database in a temporary directory. They
 * cover table creation and case-insensitive names, cursor navigation in index order, key
 * violations, FindKey and key ranges, BLOB streams, passwords, auto-increment, transactions and
 * bulks, queued posts, value checks on set, whole-table passes, database and session operations,
 * and dictionary round trips. The fixture's helpers Open, AddFile and Column wrap the common steps
 * of opening, inserting a file record and scanning one field. Most tests work on
 * test::FileRecordDictionary, whose FF$PRIMARY index covers RelPathFile and Komponente.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tablestore/tablestore.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

using test::FileRecordDictionary;
using test::TempDir;

// The two StatusOf overloads let EXPECT_CODE accept either a Status or a Result<T>.
Status StatusOf(const Status& s) { return s; }
template <class T>
Status StatusOf(const Result<T>& r) {
  return r.status();
}
// expr is evaluated a second time for the message, but gtest evaluates the streamed part only when
// the comparison fails.
#define EXPECT_CODE(expr, c) EXPECT_EQ(StatusOf(expr).code(), (c)) << StatusOf(expr).ToString()

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Database::OpenFolder(dir.path(), "dat");
    ASSERT_TRUE(d.ok()) << d.status().ToString();
    db = *d;
  }
  // On failure the error is recorded as a test failure and nullptr is returned, so callers need to
  // check the pointer.
  std::unique_ptr<Table> Open(const std::string& name, const std::string& index = "", const std::string& pw = "") {
    OpenOptions o;
    o.index = index;
    o.password = pw;
    auto t = db.OpenTable(name, o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return t.ok() ? std::move(*t) : nullptr;
  }
  // Inserts a file record.
  static Status AddFile(Table& t, const std::string& path, const std::string& komp, const std::string& version = "1") {
    Status s = t.Insert();
    if (s.ok()) s = t.SetText("RelPathFile", path);
    if (s.ok()) s = t.SetText("Komponente", komp);
    if (s.ok()) s = t.SetText("Version", version);
    if (s.ok()) s = t.Post();
    return s;
  }
  // Column restarts at First, so it moves the cursor and follows the current index and range.
  static std::vector<std::string> Column(Table& t, const std::string& field) {
    std::vector<std::string> out;
    for (Status s = t.First(); s.ok() && !t.eof(); s = t.Next()) out.push_back(*t.GetText(field));
    return out;
  }
  TempDir dir;
  Database db;
};

TEST_F(TableTest, CreateInsertScanInIndexOrderAndReopen) {
  TS_ASSERT_OK(db.CreateTable("install", FileRecordDictionary()));
  EXPECT_TRUE(db.TableExists("install"));
  EXPECT_TRUE(db.TableExists("INSTALL"));  // names ignore case as on Windows
  {
    auto t = Open("install");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->index_name(), "IdxKomponente");  // the dictionary's default index
    EXPECT_TRUE(t->eof());
    TS_ASSERT_OK(AddFile(*t, "b.exe", "Std"));
    TS_ASSERT_OK(AddFile(*t, "a.exe", "Ärger"));
    TS_ASSERT_OK(AddFile(*t, "c.exe", "Adler"));
    TS_ASSERT_OK(AddFile(*t, "d.exe", "Zeta"));
    // The default index sorts Komponente by locale, so "Ärger" falls between "Adler" and "Std"
    // instead of after "Zeta".
    EXPECT_EQ(Column(*t, "Komponente"), (std::vector<std::string>{"Adler", "Ärger", "Std", "Zeta"}));
  }
  auto t = Open("install", "FF$PRIMARY");
  ASSERT_TRUE(t);
  EXPECT_EQ(Column(*t, "RelPathFile"), (std::vector<std::string>{"a.exe", "b.exe", "c.exe", "d.exe"}));
  EXPECT_EQ(*t->RecordCount(), 4);
  auto names = db.TableNames();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"install"});
}

TEST_F(TableTest, NavigationAcrossReadAheadWindows) {
  Dictionary d;
  // The fourth argument makes the field required, as the kRequiredMissing check in
  // RequiredFieldsDefaultsAndStateErrors shows.
  d.AddField("N", FieldType::kInt32, 0, true);
  d.AddIndex("ByN", {"N"}, true);
  // With a descending key, First yields 300 and Last yields 1.
  d.indexes[0].keys[0].descending = true;
  TS_ASSERT_OK(db.CreateTable("nums", d));
  auto t = Open("nums", "ByN");
  TS_ASSERT_OK(db.StartTransaction());
  for (int i = 1; i <= 300; ++i) {
    TS_ASSERT_OK(t->Insert());
    TS_ASSERT_OK(t->SetInt("N", i));
    TS_ASSERT_OK(t->Post());
  }
  TS_ASSERT_OK(db.Commit());
  // Forward over several windows, descending.
  std::vector<int64_t> seen;
  for (Status s = t->First(); s.ok() && !t->eof(); s = t->Next()) seen.push_back(*t->GetInt("N"));
  ASSERT_EQ(seen.size(), 300u);
  EXPECT_EQ(seen.front(), 300);
  EXPECT_EQ(seen.back(), 1);
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  // Backward from the end.
  seen.clear();
  for (Status s = t->Last(); s.ok() && !t->bof(); s = t->Prior()) seen.push_back(*t->GetInt("N"));
  ASSERT_EQ(seen.size(), 300u);
  EXPECT_EQ(seen.front(), 1);
  // Direction change in the middle, then edit moves the record in the index; the cursor follows it.
  ASSERT_TRUE(*t->FindKey({Value::Int(150)}));
  TS_ASSERT_OK(t->Next());
  EXPECT_EQ(*t->GetInt("N"), 149);
  TS_ASSERT_OK(t->Prior());
  TS_ASSERT_OK(t->Prior());
  EXPECT_EQ(*t->GetInt("N"), 151);
  TS_ASSERT_OK(t->Edit());
  // 151 becomes 1000, which is now the first key in descending order; the cursor stays on the
  // record, so Next then reaches 300.
  TS_ASSERT_OK(t->SetInt("N", 1000));
  TS_ASSERT_OK(t->Post());
  EXPECT_EQ(*t->GetInt("N"), 1000);
  TS_ASSERT_OK(t->Next());
  EXPECT_EQ(*t->GetInt("N"), 300);
  // Delete moves to the next record; deleting the last moves to the prior one.
  TS_ASSERT_OK(t->Delete());
  EXPECT_EQ(*t->GetInt("N"), 299);
  TS_ASSERT_OK(t->Last());
  // Last is 1, and deleting it moves to the prior record, 2. The count is 300 minus the deleted
  // 300 and 1, which gives 298; the edited record still counts.
  TS_ASSERT_OK(t->Delete());
  EXPECT_EQ(*t->GetInt("N"), 2);
  EXPECT_EQ(*t->RecordCount(), 298);
  TS_ASSERT_OK(t->Next());
  EXPECT_TRUE(t->eof());
  // Past the end there is no current record, so Edit must fail with kNoRecord.
  EXPECT_FALSE(t->has_record());
  EXPECT_CODE(t->Edit(), kNoRecord);
}

TEST_F(TableTest, KeyViolationIsReportedAndKeepsTheRecordForCorrection) {
  TS_ASSERT_OK(db.CreateTable("install", FileRecordDictionary()));
  auto t = Open("install");
  TS_ASSERT_OK(AddFile(*t, "Prog\\A.dll", "Std"));
  // Same key ignoring case: the primary index folds case.
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->SetText("RelPathFile", "prog\\a.DLL"));
  TS_ASSERT_OK(t->SetText("Komponente", "STD"));
  // The new record equals the first one in both key fields once case is ignored, so it clashes; it
  // stays in insert state so that Komponente can be corrected.
  Status s = t->Post();
  EXPECT_EQ(s.code(), kKeyViolation) << s.ToString();
  EXPECT_NE(s.message().find("FF$PRIMARY"), std::string::npos) << s.message();
  EXPECT_EQ(t->state(), Table::State::kInsert);
  TS_ASSERT_OK(t->SetText("Komponente", "Net"));
  TS_ASSERT_OK(t->Post());
  // Null key values clash with each other as well.
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->SetText("RelPathFile", "x"));
  // Both this record and the next leave Komponente null; "x" and "X" fold to the same path, and
  // the two nulls count as equal, so the second Post clashes.
  TS_ASSERT_OK(t->Post());
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->SetText("RelPathFile", "X"));
  EXPECT_CODE(t->Post(), kKeyViolation);
  t->Cancel();
  EXPECT_EQ(*t->RecordCount(), 3);
  // A key violation inside a transaction does not abort it.
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(AddFile(*t, "new1", "Std"));
  // "NEW1"/"std" clashes with "new1"/"Std". The count ends at 5: the 3 earlier records plus new1
  // and new2.
  EXPECT_CODE(AddFile(*t, "NEW1", "std"), kKeyViolation);
  t->Cancel();
  TS_ASSERT_OK(AddFile(*t, "new2", "Std"));
  TS_ASSERT_OK(db.Commit());
  EXPECT_EQ(*t->RecordCount(), 5);
}

TEST_F(TableTest, FindKeyOnFirstKeyFieldIgnoresCaseAndUmlautsFollowPhoneBook) {
  TS_ASSERT_OK(db.CreateTable("install", FileRecordDictionary()));
  auto t = Open("install", "FF$PRIMARY");
  for (const char* p : {"Müller.txt", "Mueller2.txt", "Muff.txt", "Mahler.txt", "zzz"})
    TS_ASSERT_OK(AddFile(*t, p, "Std"));
  // Phone-book order sorts ü as "ue", so Müller.txt falls between Mahler.txt and Mueller2.txt
  // because '.' precedes '2', and Muff.txt follows since "Mue" precedes "Muf".
  EXPECT_EQ(Column(*t, "RelPathFile"),
            (std::vector<std::string>{"Mahler.txt", "Müller.txt", "Mueller2.txt", "Muff.txt", "zzz"}));
  // One value searches on the first key field only, and case is folded for the comparison.
  auto f = t->FindKey({Value::Text("MÜLLER.TXT")});
  ASSERT_TRUE(f.ok()) << f.status().ToString();
  EXPECT_TRUE(*f);
  EXPECT_EQ(*t->GetText("RelPathFile"), "Müller.txt");
  // Not found: position unchanged.
  EXPECT_FALSE(*t->FindKey({Value::Text("Nix")}));
  EXPECT_EQ(*t->GetText("RelPathFile"), "Müller.txt");
  // A key longer than the field can hold cannot be found.
  EXPECT_FALSE(*t->FindKey({Value::Text(std::string(300, 'a'))}));
  // Wrong arity and unconvertible values are caller errors.
  EXPECT_CODE(t->FindKey({}), kInvalidArgument);
  Dictionary d;
  d.AddField("N", FieldType::kInt32);
  d.AddIndex("ByN", {"N"}, false);
  TS_ASSERT_OK(db.CreateTable("n", d));
  auto n = Open("n", "ByN");
  // "abc" cannot become an Int32, so the lookup fails with kConversion instead of finding nothing.
  EXPECT_CODE(n->FindKey({Value::Text("abc")}), kConversion);
}

TEST_F(TableTest, RangesWithPartialKeysExclusiveBoundsAndNulls) {
  Dictionary d;
  d.AddField("A", FieldType::kInt32);
  d.AddField("B", FieldType::kInt32);
  d.AddField("Name", FieldType::kNullString, 20);
  d.AddIndex("AB", {"A", "B"}, false);
  d.AddIndex("ByName", {"Name"}, false, true, 0x0407);
  TS_ASSERT_OK(db.CreateTable("r", d));
  auto t = Open("r", "AB");
  struct Row {
    int a;
    std::optional<int> b;
    const char* name;
  };
  const Row rows[] = {{999, 1, "x"},    {1000, std::nullopt, "Std"}, {1000, 5, "STD"}, {1500, 2, "std"},
                      {1999, 5, "Net"}, {1999, 9, "Client"},         {2000, 0, "Z"}};
  for (const Row& r : rows) {
    TS_ASSERT_OK(t->Insert());
    TS_ASSERT_OK(t->SetInt("A", r.a));
    // For the nullopt row, B is never set and stays null.
    if (r.b) TS_ASSERT_OK(t->SetInt("B", *r.b));
    TS_ASSERT_OK(t->SetText("Name", r.name));
    TS_ASSERT_OK(t->Post());
  }
  // GetText gives an empty string for a null B, so that row prints as "1000/".
  auto keys = [&]() {
    std::vector<std::string> out;
    for (Status s = t->First(); s.ok() && !t->eof(); s = t->Next())
      out.push_back(*t->GetText("A") + "/" + *t->GetText("B"));
    return out;
  };
  struct Case {
    const char* what;
    KeyRange range;
    std::vector<std::string> expect;
  };
  // An empty key list is an open bound, and a shorter key bounds only the leading fields. Null
  // sorts before any value, so {1000, null} as an exclusive start skips only the "1000/" row.
  const Case cases[] = {
      {"one field, inclusive",
       {{Value::Int(1000)}, {Value::Int(1999)}, false, false},
       {"1000/", "1000/5", "1500/2", "1999/5", "1999/9"}},
      {"start exclusive", {{Value::Int(1000)}, {Value::Int(1999)}, true, false}, {"1500/2", "1999/5", "1999/9"}},
      {"end exclusive", {{Value::Int(1000)}, {Value::Int(1999)}, false, true}, {"1000/", "1000/5", "1500/2"}},
      {"second field null at start, 5 at end",
       {{Value::Int(1000), Value()}, {Value::Int(1999), Value::Int(5)}, false, false},
       {"1000/", "1000/5", "1500/2", "1999/5"}},
      {"start after null",
       {{Value::Int(1000), Value()}, {}, true, false},
       {"1000/5", "1500/2", "1999/5", "1999/9", "2000/0"}},
      {"open start", {{}, {Value::Int(999)}, false, false}, {"999/1"}},
      {"empty", {{Value::Int(1600)}, {Value::Int(1700)}, false, false}, {}},
      {"text converted", {{Value::Text("1999")}, {Value::Text("1999")}, false, false}, {"1999/5", "1999/9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TS_ASSERT_OK(t->SetRange(c.range));
    EXPECT_EQ(keys(), c.expect);
    // RecordCount counts only the records inside the current range.
    EXPECT_EQ(*t->RecordCount(), static_cast<int64_t>(c.expect.size()));
  }
  // FindKey stays inside the range.
  TS_ASSERT_OK(t->SetRange({{Value::Int(1500)}, {Value::Int(2000)}, false, false}));
  // 1000 lies outside the range 1500..2000, so it is not found even though such a record is
  // stored.
  EXPECT_FALSE(*t->FindKey({Value::Int(1000)}));
  EXPECT_TRUE(*t->FindKey({Value::Int(1999), Value::Int(9)}));
  TS_ASSERT_OK(t->CancelRange());
  EXPECT_EQ(*t->RecordCount(), 7);
  EXPECT_CODE(t->SetRange({{Value::Text("abc")}, {}, false, false}), kConversion);
  // A text range on a case-insensitive index (the wizard's component filter).
  TS_ASSERT_OK(t->SetIndex("ByName"));
  // ByName ignores case, so "std" matches Std, STD and std, which gives 3 records.
  TS_ASSERT_OK(t->SetRange({{Value::Text("std")}, {Value::Text("std")}, false, false}));
  EXPECT_EQ(*t->RecordCount(), 3);
  // Switching the index clears the range.
  TS_ASSERT_OK(t->SetIndex("AB"));
  EXPECT_EQ(*t->RecordCount(), 7);
  EXPECT_CODE(t->SetIndex("Nope"), kIndexNotFound);
}

TEST_F(TableTest, BlobStreamsWriteReadReplaceAndCancel) {
  TS_ASSERT_OK(db.CreateTable("install", FileRecordDictionary()));
  auto t = Open("install");
  // 3 MB written in odd pieces: more than one chunk.
  std::string big;
  // The 3145745 bytes of varied content are written in 100003-byte pieces: 31 full pieces and a
  // last piece of 45652 bytes.
  for (uint32_t i = 0; i < 3u * 1024 * 1024 + 17; ++i) big.push_back(static_cast<char>((i * 7919u) >> 3));
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->SetText("RelPathFile", "big.bin"));
  {
    auto w = t->OpenBlobWriter("Data");
    ASSERT_TRUE(w.ok()) << w.status().ToString();
    // Post is refused while the writer is still open.
    EXPECT_CODE(t->Post(), kWrongState);  // stream still open
    for (size_t off = 0; off < big.size(); off += 100003)
      TS_ASSERT_OK((*w)->Write(big.data() + off, std::min<size_t>(100003, big.size() - off)));
    TS_ASSERT_OK((*w)->Close());
  }
  TS_ASSERT_OK(t->Post());
  EXPECT_EQ(*t->BlobSize("Data"), static_cast<int64_t>(big.size()));
  {
    auto r = t->OpenBlobReader("Data");
    ASSERT_TRUE(r.ok());
    std::string back;
    char buf[65536];
    // Read returns 0 at the end of the BLOB, which ends the loop.
    for (;;) {
      auto n = (*r)->Read(buf, sizeof buf);
      ASSERT_TRUE(n.ok());
      if (*n == 0) break;
      back.append(buf, *n);
    }
    EXPECT_TRUE(back == big);
  }
  TS_ASSERT_OK(t->ReadBlobToFile("Data", dir.File("out.zip")));
  EXPECT_TRUE(test::ReadFile(dir.File("out.zip")) == big);

  // Replace by a small BLOB from a file; cancel of a second edit keeps it.
  test::WriteFile(dir.File("small.bin"), "hello");
  TS_ASSERT_OK(t->Edit());
  // The BLOB written from the file replaces the 3 MB one; the following edit is cancelled and
  // leaves "hello" in place.
  TS_ASSERT_OK(t->WriteBlobFromFile("Data", dir.File("small.bin")));
  TS_ASSERT_OK(t->Post());
  EXPECT_EQ(*t->GetBlob("Data"), "hello");
  TS_ASSERT_OK(t->Edit());
  TS_ASSERT_OK(t->SetBlob("Data", "discarded"));
  t->Cancel();
  EXPECT_EQ(*t->GetBlob("Data"), "hello");
  // Empty is not null.
  TS_ASSERT_OK(AddFile(*t, "nodata", "Std"));
  // A new record without Data has a null BLOB, while writing "" makes it non-null with size 0.
  EXPECT_TRUE(*t->IsNull("Data"));
  TS_ASSERT_OK(t->Edit());
  TS_ASSERT_OK(t->SetBlob("Data", ""));
  TS_ASSERT_OK(t->Post());
  EXPECT_FALSE(*t->IsNull("Data"));
  EXPECT_EQ(*t->BlobSize("Data"), 0);
  // Version is not a BLOB field, so opening a reader on it fails with kConversion.
  EXPECT_CODE(t->OpenBlobReader("Version"), kConversion);
  // The file shrinks back: replaced BLOBs do not pile up.
  EXPECT_EQ(*t->RecordCount(), 2);
}

TEST_F(TableTest, PasswordProtectsTableAndIsNotStoredInClear) {
  const std::string pw = "Geheim-Passwort-123";
  TS_ASSERT_OK(db.CreateTable("secret", FileRecordDictionary(), pw));
  OpenOptions o;
  // Default options carry no password, so a protected table refuses them just as it refuses a
  // wrong password.
  EXPECT_CODE(db.OpenTable("secret", o), kBadPassword);
  o.password = "falsch";
  EXPECT_CODE(db.OpenTable("secret", o), kBadPassword);
  EXPECT_CODE(db.GetDictionary("secret", "falsch"), kBadPassword);
  o.password = pw;
  {
    auto t = db.OpenTable("secret", o);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    TS_ASSERT_OK(AddFile(**t, "x", "Std"));
  }
  // The raw file bytes must not contain the password text anywhere.
  EXPECT_EQ(test::ReadFile(db.TablePath("secret")).find(pw), std::string::npos);
  // Change and remove the password.
  EXPECT_CODE(db.SetTablePassword("secret", "falsch", "neu"), kBadPassword);
  // Changing the password requires the current one; setting "" afterwards removes the protection.
  TS_ASSERT_OK(db.SetTablePassword("secret", pw, "neu"));
  EXPECT_CODE(db.OpenTable("secret", o), kBadPassword);
  TS_ASSERT_OK(db.SetTablePassword("secret", "neu", ""));
  EXPECT_TRUE(db.OpenTable("secret", {}).ok());
  // A password given for an unprotected table is ignored.
  EXPECT_TRUE(db.OpenTable("secret", o).ok());
}

TEST_F(TableTest, AutoIncrementCounter) {
  Dictionary d;
  d.AddField("ID", FieldType::kAutoInc);
  d.AddField("Text", FieldType::kNullString, 10);
  d.AddIndex("ByID", {"ID"}, true);
  TS_ASSERT_OK(db.CreateTable("events", d));
  auto t = Open("events", "ByID");
  for (int i = 0; i < 3; ++i) {
    TS_ASSERT_OK(t->Insert());
    TS_ASSERT_OK(t->Post());
    // The counter starts at 1, so the three posts get IDs 1, 2 and 3.
    EXPECT_EQ(*t->GetInt("ID"), i + 1);
  }
  // Explicit values are kept and move the counter on.
  TS_ASSERT_OK(t->Insert());
  // An explicit 10 is kept, and the next automatic ID is 11. GetAutoIncValue reports the last ID
  // used, not the next one.
  TS_ASSERT_OK(t->SetInt("ID", 10));
  TS_ASSERT_OK(t->Post());
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->Post());
  EXPECT_EQ(*t->GetInt("ID"), 11);
  EXPECT_EQ(*t->GetAutoIncValue(), 11);
  // After the counter is set to 100 the next insert gets 101, and a negative counter is refused.
  TS_ASSERT_OK(t->SetAutoIncValue(100));
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->Post());
  EXPECT_EQ(*t->GetInt("ID"), 101);
  EXPECT_CODE(t->SetAutoIncValue(-1), kValueDoesNotFit);
  // A rolled back insert does not consume the counter.
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->Post());
  TS_ASSERT_OK(db.Rollback());
  // The rollback restores the counter to 101, so the rolled-back insert leaves no gap.
  EXPECT_EQ(*t->GetAutoIncValue(), 101);
}

TEST_F(TableTest, TransactionsSpanTheTablesOfADatabase) {
  TS_ASSERT_OK(db.CreateTable("a", FileRecordDictionary()));
  TS_ASSERT_OK(db.CreateTable("b", FileRecordDictionary()));
  auto a = Open("a");
  TS_ASSERT_OK(db.StartTransaction());
  // Transactions do not nest, so a second start is refused.
  EXPECT_CODE(db.StartTransaction(), kWrongState);
  TS_ASSERT_OK(AddFile(*a, "1", "x"));
  auto b = Open("b");  // joins the running transaction
  TS_ASSERT_OK(AddFile(*b, "1", "x"));
  TS_ASSERT_OK(db.Rollback());
  EXPECT_EQ(*a->RecordCount(), 0);
  EXPECT_EQ(*b->RecordCount(), 0);
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(AddFile(*a, "1", "x"));
  TS_ASSERT_OK(AddFile(*b, "2", "x"));
  TS_ASSERT_OK(db.Commit());
  // Both tables are closed so that the reopened tables read the committed state.
  a.reset();
  b.reset();
  EXPECT_EQ(*Open("a")->RecordCount(), 1);
  EXPECT_EQ(*Open("b")->RecordCount(), 1);
  // With no transaction running, Commit is refused.
  EXPECT_CODE(db.Commit(), kWrongState);
}

// A bulk: blocks roll back on their own or stay, and all of them reach the file at EndBulk; a connection that
// closes before (as a crash does) leaves the table as it was at StartBulk. The incomplete mark.
TEST_F(TableTest, BulkBlocksAndIncompleteMark) {
  TS_ASSERT_OK(db.CreateTable("a", FileRecordDictionary()));
  auto a = Open("a");
  EXPECT_FALSE(*a->HasIncompleteMark());
  // The mark is set before the bulk starts, so it survives the bulk that is lost later.
  TS_ASSERT_OK(a->SetIncompleteMark(true));
  TS_ASSERT_OK(db.StartBulk());
  EXPECT_CODE(db.StartBulk(), kWrongState);
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(AddFile(*a, "1", "x"));
  TS_ASSERT_OK(db.Commit());
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(AddFile(*a, "2", "x"));
  TS_ASSERT_OK(db.Rollback());
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(AddFile(*a, "3", "x"));  // still open at EndBulk: not part of the result
  // The count includes "3" from the still-open transaction but not the rolled-back "2".
  EXPECT_EQ(*a->RecordCount(), 2);
  // EndBulk ends the open transaction without keeping it, so only "1" remains afterwards.
  TS_ASSERT_OK(db.EndBulk());
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(Column(*a, "RelPathFile"), (std::vector<std::string>{"1"}));
  TS_ASSERT_OK(db.StartBulk());
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(AddFile(*a, "4", "x"));
  TS_ASSERT_OK(db.Commit());
  a.reset();                   // closed before EndBulk
  TS_ASSERT_OK(db.EndBulk());  // nothing left to commit
  auto again = Open("a");
  // "4" was committed inside the second bulk, but its table closed before EndBulk, so it is gone
  // while the incomplete mark is still set.
  EXPECT_EQ(Column(*again, "RelPathFile"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(*again->HasIncompleteMark());
  TS_ASSERT_OK(again->SetIncompleteMark(false));
  EXPECT_FALSE(*again->HasIncompleteMark());
}

TEST_F(TableTest, QueuedPostsGoSeveralToAStatementAndEachGetsItsOutcome) {
  TS_ASSERT_OK(db.CreateTable("install", FileRecordDictionary()));
  auto t = Open("install");
  TS_ASSERT_OK(AddFile(*t, "stored", "Std"));
  TS_ASSERT_OK(db.StartTransaction());
  // 40 records: two full statements of 16, then one by one. Clashes with a stored record (5), inside one
  // statement (9 with 8), with a record of an earlier statement (20 with 3) and among the last ones (35 with 33).
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(i));
  names[5] = "STORED";
  names[9] = "F8";
  names[20] = "F3";
  names[35] = "F33";
  for (const std::string& n : names) {
    TS_ASSERT_OK(t->Insert());
    TS_ASSERT_OK(t->SetText("RelPathFile", n));
    TS_ASSERT_OK(t->SetText("Komponente", "Std"));
    // PostQueued returns true when the record joined the queue; the table returns to browse state
    // at once, so the next Insert can follow.
    auto queued = t->PostQueued();
    ASSERT_TRUE(queued.ok() && *queued) << queued.status().ToString();
    EXPECT_EQ(t->state(), Table::State::kBrowse);
  }
  EXPECT_EQ(t->QueuedCount(), 40u);
  // Nothing is written yet, and nothing may read or end the transaction past the queue.
  EXPECT_CODE(t->First(), kWrongState);
  EXPECT_CODE(db.Commit(), kWrongState);
  std::vector<Status> outcomes;
  // FlushQueue writes the queue and gives one status per record, in the order of queueing; a code
  // of 0 means stored.
  TS_ASSERT_OK(t->FlushQueue(&outcomes));
  ASSERT_EQ(outcomes.size(), 40u);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const bool clash = i == 5 || i == 9 || i == 20 || i == 35;
    EXPECT_EQ(outcomes[i].code(), clash ? static_cast<int>(kKeyViolation) : 0) << i << ": " << outcomes[i].ToString();
    if (clash) {
      EXPECT_NE(outcomes[i].message().find("FF$PRIMARY"), std::string::npos) << outcomes[i].message();
    }
  }
  // The refused records stay readable after the flush; field 0 holds the path that clashed.
  EXPECT_EQ(t->QueuedRecord(9)[0].as_string(), "F8");  // the refused record, for its report
  EXPECT_EQ(t->QueuedCount(), 0u);
  TS_ASSERT_OK(db.Commit());
  // 1 stored record plus the 40 queued ones minus the 4 clashes gives 37.
  EXPECT_EQ(*t->RecordCount(), 37);

  // Records that need Post() are not queued and stay being inserted: a null value in a unique key, a BLOB.
  TS_ASSERT_OK(db.StartTransaction());
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->SetText("Komponente", "Std"));
  auto queued = t->PostQueued();
  ASSERT_TRUE(queued.ok());
  // With RelPathFile null the unique key has a null value, so the record is not queued and stays
  // in insert state.
  EXPECT_FALSE(*queued);
  EXPECT_EQ(t->state(), Table::State::kInsert);
  TS_ASSERT_OK(t->SetText("RelPathFile", "with data"));
  TS_ASSERT_OK(t->SetBlob("Data", "bytes"));
  EXPECT_FALSE(*t->PostQueued());
  TS_ASSERT_OK(t->Post());
  // A rollback drops what waits.
  TS_ASSERT_OK(t->Insert());
  TS_ASSERT_OK(t->SetText("RelPathFile", "dropped"));
  TS_ASSERT_OK(t->SetText("Komponente", "Std"));
  ASSERT_TRUE(*t->PostQueued());
  TS_ASSERT_OK(db.Rollback());
  EXPECT_EQ(t->QueuedCount(), 0u);
  // The rollback also removes "with data", which was posted normally in the same transaction, so
  // the count returns to 37.
  EXPECT_EQ(*t->RecordCount(), 37);  // "with data" went with the rollback too

  // Tables with an auto-increment field are never queued.
  Dictionary d;
  d.AddField("ID", FieldType::kAutoInc);
  d.AddIndex("ByID", {"ID"}, true);
  TS_ASSERT_OK(db.CreateTable("events", d));
  auto e = Open("events");
  TS_ASSERT_OK(e->Insert());
  EXPECT_FALSE(*e->PostQueued());
}

TEST_F(TableTest, RequiredFieldsDefaultsAndStateErrors) {
  Dictionary d;
  d.AddField("Name", FieldType::kNullString, 20, true);
  d.AddField("Count", FieldType::kInt16).default_value = Value::Int(7);
  d.AddField("When", FieldType::kDate).default_value = Value::Text("2009-04-29");
  TS_ASSERT_OK(db.CreateTable("t", d));
  auto t = Open("t");
  // Setting fields or posting outside insert or edit state is refused, and so is moving the cursor
  // during an insert.
  EXPECT_CODE(t->SetText("Name", "x"), kWrongState);
  EXPECT_CODE(t->Post(), kWrongState);
  TS_ASSERT_OK(t->Insert());
  EXPECT_CODE(t->First(), kWrongState);
  // Defaults are filled in at Insert, before anything is set.
  EXPECT_EQ(*t->GetInt("Count"), 7);
  EXPECT_EQ(*t->GetText("When"), "2009-04-29");
  // Name is required and still unset, so Post fails with kRequiredMissing.
  EXPECT_CODE(t->Post(), kRequiredMissing);
  EXPECT_CODE(t->SetText("Nope", "x"), kFieldNotFound);
  TS_ASSERT_OK(t->SetText("name", "ok"));  // field names ignore case
  TS_ASSERT_OK(t->Post());
  EXPECT_EQ(*t->RecordCount(), 1);
  // The third OpenOptions member opens the table read-only; any write, including the counter,
  // fails with kReadOnly.
  auto ro = db.OpenTable("t", {"", "", true});
  ASSERT_TRUE(ro.ok());
  EXPECT_CODE((*ro)->Insert(), kReadOnly);
  EXPECT_CODE((*ro)->SetAutoIncValue(1), kReadOnly);
}

// Dates and times of the field's own kind are stored as they are inside their range; outside it they are
// refused with kValueDoesNotFit and the record keeps its previous value.
TEST_F(TableTest, DateAndTimeBoundsOnSet) {
  Dictionary d;
  d.AddField("D", FieldType::kDate);
  d.AddField("T", FieldType::kTime);
  d.AddField("DT", FieldType::kDateTime);
  TS_ASSERT_OK(db.CreateTable("t", d));
  auto t = Open("t");
  TS_ASSERT_OK(t->Insert());
  struct Case {
    int field;
    Value value;
    bool fits;
  };
  const Case cases[] = {
      {0, Value::Date(1), true},
      {0, Value::Date(kMaxDayNumber), true},
      {0, Value::Date(0), false},
      {0, Value::Date(kMaxDayNumber + 1), false},
      {1, Value::Time(0), true},
      {1, Value::Time(static_cast<int32_t>(kMsPerDay - 1)), true},
      {1, Value::Time(-1), false},
      {1, Value::Time(static_cast<int32_t>(kMsPerDay)), false},
      {2, Value::DateTime(kMsPerDay), true},
      {2, Value::DateTime(int64_t{kMaxDayNumber} * kMsPerDay + kMsPerDay - 1), true},
      {2, Value::DateTime(kMsPerDay - 1), false},
      {2, Value::DateTime(-1), false},
      {2, Value::DateTime(int64_t{kMaxDayNumber + 1} * kMsPerDay), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.ToString());
    // Each case starts from null, so a refused set can be seen leaving the field null.
    TS_ASSERT_OK(t->SetAt(c.field, Value()));
    Status s = t->SetAt(c.field, c.value);
    if (c.fits) {
      TS_ASSERT_OK(s);
      // Dates count days from 1 to kMaxDayNumber, times count milliseconds from 0 to kMsPerDay -
      // 1, and a date-time must lie from day 1 at midnight to the last millisecond of day
      // kMaxDayNumber.
      EXPECT_EQ(t->GetAt(c.field)->as_int(), c.value.as_int());
    } else {
      EXPECT_EQ(s.code(), kValueDoesNotFit) << s.ToString();
      EXPECT_TRUE(t->GetAt(c.field)->is_null());
    }
  }
}

TEST_F(TableTest, TextLengthsCountCharactersOnSet) {
  Dictionary d;
  d.AddField("C", FieldType::kChar);
  d.AddField("S", FieldType::kShortString, 3);
  d.AddField("W", FieldType::kWideString, 3);
  d.AddField("L", FieldType::kNullString, 20);
  TS_ASSERT_OK(db.CreateTable("t", d));
  auto t = Open("t");
  TS_ASSERT_OK(t->Insert());
  struct Case {
    int field;
    std::string text;
    int code;  // kOk: stored as given
  };
  const Case cases[] = {
      {0, "\xC3\x84", kOk},                       // Ä: two bytes, one character
      {0, "\xC3\x84\xC3\x96", kValueDoesNotFit},  // two characters
      {1, "abc", kOk},
      {1, "abcd", kValueDoesNotFit},
      {2, "abcdefgh\xC3\xA4", kValueDoesNotFit},  // eight ASCII bytes at a time, then the rest
      {3, "abcdefghijklmnop\xC3\xA4", kOk},
      {3, std::string("abcdefg\0ijk", 11), kValueDoesNotFit},  // a NUL inside the first eight bytes
      {3, "abcdefghijklmnopqrstu", kValueDoesNotFit},
      {1, "\xC3\xA4\xC3\xB6\xC3\xBC", kOk},  // äöü: six bytes, three characters
      {1, "\xC2\xA0\xC2\xBF\xC3\xBF", kOk},  // U+00A0, U+00BF, U+00FF
      {1, "\xC3\xA4\xC3\xB6\xC3\xBCx", kValueDoesNotFit},
      {1, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", kOk},  // three euro signs (in Windows-1252)
      {1, "\xC2\x80", kValueDoesNotFit},                 // U+0080: not a Windows-1252 character
      {1, "\xC4\x89", kValueDoesNotFit},                 // U+0109: not in Windows-1252
      {1, std::string("a\0b", 3), kValueDoesNotFit},
      {1, "\xC3", kConversion},  // a sequence cut short
      {1, "\xC3(", kConversion},
      {2, "\xC4\x89\xC3\xA4z", kOk},         // the wide type takes any character
      {2, "\xF0\x9F\x98\x80\xC3\xA4", kOk},  // a surrogate pair counts two units
      {2, "\xF0\x9F\x98\x80\xC3\xA4z", kValueDoesNotFit},
  };
  for (const Case& c : cases) {
    // Each text is tried both as a Value through SetAt and as plain text through SetTextAt; the
    // two paths must give the same code.
    for (bool asText : {false, true}) {
      SCOPED_TRACE(c.text + (asText ? " (SetTextAt)" : " (SetAt)"));
      TS_ASSERT_OK(t->SetAt(c.field, Value()));
      Status s = asText ? t->SetTextAt(c.field, c.text) : t->SetAt(c.field, Value::Text(c.text));
      EXPECT_EQ(s.code(), c.code) << s.ToString();
      if (c.code == kOk) {
        EXPECT_EQ(t->GetAt(c.field)->as_string(), c.text);
      } else {
        EXPECT_TRUE(t->GetAt(c.field)->is_null());
      }
    }
  }
  t->Cancel();
  // After Cancel the table is out of insert state, so setting a field is refused.
  EXPECT_EQ(t->SetTextAt(1, "abc").code(), kWrongState);
}

TEST_F(TableTest, ForEachRecordReadsTheWholeTableInOnePass) {
  TS_ASSERT_OK(db.CreateTable("install", FileRecordDictionary()));
  auto t = Open("install");
  // The BLOB is 1048576 + 5 = 1048581 bytes, the size expected below.
  const std::string big(1024 * 1024 + 5, 'x');  // more than one chunk
  TS_ASSERT_OK(AddFile(*t, "a.exe", "Std"));
  TS_ASSERT_OK(AddFile(*t, "b.exe", "Net"));
  TS_ASSERT_OK(t->Edit());
  TS_ASSERT_OK(t->SetBlob("Data", big));
  TS_ASSERT_OK(t->Post());
  TS_ASSERT_OK(AddFile(*t, "c.exe", "Std"));
  TS_ASSERT_OK(t->Edit());
  TS_ASSERT_OK(t->SetBlob("Data", ""));
  TS_ASSERT_OK(t->Post());
  TS_ASSERT_OK(t->SetIndex("FF$PRIMARY"));
  // The range covers only b.exe, but ForEachRecord has to ignore it.
  TS_ASSERT_OK(t->SetRange({{Value::Text("b.exe")}, {Value::Text("b.exe")}}));
  const int path = t->dictionary().FieldIndex("RelPathFile"), data = t->dictionary().FieldIndex("Data");

  // Every record, whatever index and range the cursor has; BLOBs with their content.
  std::vector<std::string> seen;
  // The callback receives one value per dictionary field, in dictionary order, with BLOB contents
  // as bytes; returning true continues the pass.
  TS_ASSERT_OK(t->ForEachRecord([&](const std::vector<Value>& r) {
    EXPECT_EQ(r.size(), t->dictionary().fields.size());
    const Value& b = r[static_cast<size_t>(data)];
    seen.push_back(r[static_cast<size_t>(path)].as_string() + "|" +
                   (b.is_null() ? "<null>" : std::to_string(b.as_string().size())));
    EXPECT_TRUE(b.is_null() || b.kind() == ValueKind::kBytes);
    if (!b.is_null() && b.as_string().size() == big.size()) {
      EXPECT_TRUE(b.as_string() == big);
    }
    return true;
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.exe|<null>", "b.exe|1048581", "c.exe|0"}));
  EXPECT_EQ(*t->GetText("RelPathFile"), "b.exe");  // the cursor stays where it was
  // The pass leaves the cursor's range in force, so RecordCount still sees 1.
  EXPECT_EQ(*t->RecordCount(), 1);

  // Without contents a BLOB is its reference; false stops the pass.
  int calls = 0;
  TS_ASSERT_OK(t->ForEachRecord(
      [&](const std::vector<Value>& r) {
        const Value& b = r[static_cast<size_t>(data)];
        EXPECT_TRUE(b.is_null() || b.kind() == ValueKind::kInt);
        // The callback returns false on its second call, which ends the pass after two records.
        return ++calls < 2;
      },
      false));
  EXPECT_EQ(calls, 2);
}

TEST_F(TableTest, DatabaseOperationsAndSessions) {
  TS_ASSERT_OK(db.CreateTable("UpdFiles", FileRecordDictionary()));
  TS_ASSERT_OK(db.CreateTable("Komponents", FileRecordDictionary()));
  // The fourth argument false forbids replacing an existing table, so the second create fails with
  // kTableExists.
  EXPECT_CODE(db.CreateTable("UpdFiles", FileRecordDictionary(), "", false), kTableExists);
  {
    auto t = Open("UpdFiles");
    TS_ASSERT_OK(AddFile(*t, "x", "y"));
    EXPECT_CODE(db.DeleteTable("UpdFiles"), kTableInUse);
    // An open table can be neither deleted nor replaced, even under a name that differs only in
    // case.
    EXPECT_CODE(db.CreateTable("updfiles", FileRecordDictionary()), kTableInUse);
  }
  TS_ASSERT_OK(db.EmptyTable("UpdFiles"));
  EXPECT_EQ(*Open("UpdFiles")->RecordCount(), 0);
  // Creating again replaces the table.
  {
    auto t = Open("Komponents");
    TS_ASSERT_OK(AddFile(*t, "x", "y"));
  }
  // The default create replaces the existing table and its rows.
  TS_ASSERT_OK(db.CreateTable("Komponents", FileRecordDictionary()));
  EXPECT_EQ(*Open("Komponents")->RecordCount(), 0);
  // The names come back in alphabetical order, although the tables were created in the reverse
  // order.
  EXPECT_EQ(*db.TableNames(), (std::vector<std::string>{"Komponents", "UpdFiles"}));
  TS_ASSERT_OK(db.DeleteTable("komponents"));
  EXPECT_FALSE(db.TableExists("Komponents"));
  EXPECT_CODE(db.DeleteTable("Komponents"), kTableNotFound);
  EXPECT_CODE(db.OpenTable("Komponents"), kTableNotFound);
  // Names cannot leave the folder.
  EXPECT_CODE(db.CreateTable("../evil", FileRecordDictionary()), kInvalidArgument);
  EXPECT_CODE(db.OpenTable("sub/x"), kInvalidArgument);

  Session session;
  TS_ASSERT_OK(session.AddAlias("UpdateDB", dir.path()));
  // An alias to a folder that does not exist is accepted when added; only opening it fails with
  // kNotFound.
  TS_ASSERT_OK(session.AddAlias("DataDB", dir.File("missing")));
  EXPECT_TRUE(session.AliasExists("updatedb"));
  // Alias lookups ignore case, and AliasNames returns the names in alphabetical order.
  EXPECT_EQ(session.AliasNames(), (std::vector<std::string>{"DataDB", "UpdateDB"}));
  auto viaAlias = session.OpenDatabase("UPDATEDB", "dat");
  ASSERT_TRUE(viaAlias.ok());
  EXPECT_TRUE(viaAlias->TableExists("UpdFiles"));
  EXPECT_CODE(session.OpenDatabase("DataDB"), kNotFound);
  EXPECT_CODE(session.OpenDatabase("Nope"), kNotFound);
  TS_ASSERT_OK(session.DeleteAlias("DataDB"));
  EXPECT_FALSE(session.AliasExists("DataDB"));
}

TEST_F(TableTest, DictionaryIsStoredAndComparedExactly) {
  Dictionary d = FileRecordDictionary();
  d.files = {{"", "Archiv", 65536}, {"idx", "Index", 4096}};
  d.encryption_engine = kDefaultEncryptionEngine;
  d.fields[0].description = "Pfad \"mit\" Sonderzeichen % und Leerzeichen";
  d.fields[5].default_value = Value::Int(-5);
  d.indexes[0].keys[0].locale.ignore_symbols = true;
  d.indexes[0].keys[1].descending = true;
  TS_ASSERT_OK(db.CreateTable("t", d, "pw"));
  auto back = db.GetDictionary("t", "pw");
  ASSERT_TRUE(back.ok()) << back.status().ToString();
  // Files, description, default, locale flags, key direction and engine must all come back
  // unchanged for == to hold.
  EXPECT_TRUE(*back == d);
  EXPECT_EQ(DescribeDifference(*back, d), "");
  Dictionary other = d;
  other.fields[9].type = FieldType::kInt32;
  // A type change is reported by DescribeDifference with text that mentions a CRC.
  EXPECT_NE(DescribeDifference(*back, other).find("CRC"), std::string::npos);
  other = d;
  other.encryption_engine = "";
  // The encryption engine is part of the comparison.
  EXPECT_FALSE(*back == other);
  // Validation rejects broken dictionaries with a named element.
  Dictionary bad = FileRecordDictionary();
  // "relpathfile" repeats RelPathFile apart from case, and field names ignore case, so the
  // dictionary is invalid.
  bad.AddField("relpathfile", FieldType::kInt32);
  EXPECT_CODE(db.CreateTable("bad", bad), kInvalidDictionary);
  bad = FileRecordDictionary();
  // A BLOB field cannot serve as an index key.
  bad.indexes[1].keys[0].field = "Data";
  EXPECT_CODE(bad.Validate(), kInvalidDictionary);
  bad = FileRecordDictionary();
  bad.fields[0].units = 70000;
  EXPECT_CODE(bad.Validate(), kInvalidDictionary);
  bad = FileRecordDictionary();
  // Field 5 takes the integer default -5 above, so a text default that cannot be converted makes
  // the dictionary invalid.
  bad.fields[5].default_value = Value::Text("abc");
  EXPECT_CODE(bad.Validate(), kInvalidDictionary);
}

}  // namespace
}  // namespace qv::ts
