// Encrypted tables: nothing readable on disk, damage caught, passwords, restructure both ways, crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tablestore/check.h"
#include "tablestore/tablestore.h"
#include "tablestore/testing/fault_vfs.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

using test::TempDir;

const char kPassword[] = "Qv-Tabellen#2026";
const char kSqliteMagic[] = "SQLite format 3";
const char kEncryptedMagic[] = "QVTBENC1";

// Values that must never be found in an encrypted file.
const std::vector<std::string> kKnown = {"Mustermann-Steuernummer", "GEHEIMKOMPONENTE", "Anlage-KAP-Kapitalertrag"};

Dictionary EncryptedDictionary() {
  Dictionary d = test::FileRecordDictionary();
  d.encryption_engine = kDefaultEncryptionEngine;
  return d;
}

std::string BlobOf(int i) {
  std::string b;
  while (b.size() < 6000) b += kKnown[2] + "-" + std::to_string(i) + ";";
  return b;
}

void Fill(Database& db, const std::string& name, const std::string& password, int rows) {
  auto t = db.OpenTable(name, {password, ""});
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  TS_ASSERT_OK(db.StartTransaction());
  for (int i = 0; i < rows; ++i) {
    TS_ASSERT_OK((*t)->Insert());
    TS_ASSERT_OK((*t)->SetText("RelPathFile", kKnown[0] + "-" + std::to_string(i)));
    TS_ASSERT_OK((*t)->SetText("Komponente", kKnown[1]));
    TS_ASSERT_OK((*t)->SetBlob("Data", BlobOf(i)));
    TS_ASSERT_OK((*t)->Post());
  }
  TS_ASSERT_OK(db.Commit());
}

std::vector<std::string> Rows(Database& db, const std::string& name, const std::string& password, Status* err) {
  return test::FileRecordRows(db, name, password, err);
}

std::vector<std::string> RowsOk(Database& db, const std::string& name, const std::string& password) {
  Status err;
  auto rows = Rows(db, name, password, &err);
  EXPECT_TRUE(err.ok()) << err.ToString();
  return rows;
}

bool Contains(const std::string& bytes, const std::string& what) { return bytes.find(what) != std::string::npos; }

bool StartsWith(const std::string& bytes, const char* magic) { return bytes.rfind(magic, 0) == 0; }

class EncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override { db = *Database::OpenFolder(dir.path(), "nx1"); }
  void TearDown() override { testing::UninstallFaultVfs(); }
  std::string Path(const std::string& name) { return db.TablePath(name); }

  // Runs `op` once through the fault VFS without a fault and returns its number of write-type calls.
  int CountWrites(const std::function<Status(Database&)>& op) {
    testing::InstallFaultVfs();
    testing::ArmFault(0, testing::Fault::kIoError);
    Status s = op(db);
    int n = testing::WriteCalls();
    testing::UninstallFaultVfs();
    EXPECT_TRUE(s.ok()) << s.ToString();
    return n;
  }

  TempDir dir;
  Database db;
};

// An edit of the first record (its key fields and its BLOB).
Status EditFirst(Database& d) {
  auto t = d.OpenTable("steuer", {kPassword, "FF$PRIMARY"});
  if (!t.ok()) return t.status();
  Status s = (*t)->First();
  if (s.ok()) s = (*t)->Edit();
  if (s.ok()) s = (*t)->SetText("Version", "2");
  if (s.ok()) s = (*t)->SetBlob("Data", "ersetzt");
  if (s.ok()) s = (*t)->Post();
  return s;
}

TEST_F(EncryptionTest, KnownValuesAppearNeitherInTheFileNorInItsJournal) {
  // The same rows in a plain table show that the search finds them.
  TS_ASSERT_OK(db.CreateTable("plain", test::FileRecordDictionary(), kPassword));
  Fill(db, "plain", kPassword, 12);
  std::string plain = test::ReadFile(Path("plain"));
  for (const auto& k : kKnown) EXPECT_TRUE(Contains(plain, k)) << k;

  TS_ASSERT_OK(db.CreateTable("steuer", EncryptedDictionary(), kPassword));
  Fill(db, "steuer", kPassword, 12);
  std::string file = test::ReadFile(Path("steuer"));
  EXPECT_TRUE(StartsWith(file, kEncryptedMagic));
  EXPECT_FALSE(Contains(file, kSqliteMagic));
  for (const auto& k : kKnown) EXPECT_FALSE(Contains(file, k)) << k;
  EXPECT_FALSE(Contains(file, kPassword));
  auto before = RowsOk(db, "steuer", kPassword);
  ASSERT_EQ(before.size(), 12u);

  // A crash at the last write of an edit (deleting the journal, the commit point) leaves the journal
  // with the page images of the rows on the disk.
  int writes = CountWrites(EditFirst);
  test::WriteFile(Path("steuer"), file);
  testing::InstallFaultVfs();
  testing::ArmCrash(writes, false);
  EXPECT_FALSE(EditFirst(db).ok());
  testing::UninstallFaultVfs();
  std::string journal = test::ReadFile(Path("steuer") + "-journal");
  ASSERT_GT(journal.size(), 4096u) << "the journal holds page images";
  for (const auto& k : kKnown) EXPECT_FALSE(Contains(journal, k)) << k;
  for (const auto& k : kKnown) EXPECT_FALSE(Contains(test::ReadFile(Path("steuer")), k)) << k;

  // A changed page image in the hot journal is refused, not played back into the table.
  const std::string crashed = test::ReadFile(Path("steuer"));
  std::string bad = journal;
  bad[journal.size() - 100] ^= 0x10;
  test::WriteFile(Path("steuer") + "-journal", bad);
  Status err;
  Rows(db, "steuer", kPassword, &err);
  EXPECT_EQ(err.code(), kCorrupt) << err.ToString();

  // With the journal intact the table opens at its last committed state.
  test::WriteFile(Path("steuer"), crashed);
  test::WriteFile(Path("steuer") + "-journal", journal);
  EXPECT_EQ(RowsOk(db, "steuer", kPassword), before);
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTableFile(Path("steuer"), kPassword, &problems).ok());
}

TEST_F(EncryptionTest, AFlippedBitInAnyPageIsReportedAsDamage) {
  TS_ASSERT_OK(db.CreateTable("steuer", EncryptedDictionary(), kPassword));
  Fill(db, "steuer", kPassword, 6);
  const std::string good = test::ReadFile(Path("steuer"));
  const size_t ps = 4096, header = 4096;
  ASSERT_EQ((good.size() - header) % ps, 0u);
  const size_t pages = (good.size() - header) / ps;
  ASSERT_GT(pages, 12u);
  auto expected = RowsOk(db, "steuer", kPassword);
  // One bit per page, at a different place in each (data, nonce and tag bytes included), and bits of the
  // header's fields.
  std::vector<size_t> offsets;
  for (size_t p = 0; p < pages; ++p) offsets.push_back(header + p * ps + (p * 389 + 7) % ps);
  for (size_t h : {0, 20, 40, 70, 100, 2000}) offsets.push_back(h);
  for (size_t off : offsets) {
    SCOPED_TRACE("byte " + std::to_string(off));
    std::string bad = good;
    bad[off] = static_cast<char>(bad[off] ^ (1 << (off % 8)));
    test::WriteFile(Path("steuer"), bad);
    Status err;
    auto rows = Rows(db, "steuer", kPassword, &err);
    std::vector<std::string> problems;
    Status check = CheckTableFile(Path("steuer"), kPassword, &problems);
    EXPECT_FALSE(err.ok() && check.ok()) << "damage went unnoticed";
    if (err.ok()) {
      EXPECT_EQ(rows, expected) << "changed data was returned";
      err = check;
    }
    if (off < header) {
      // A changed header field makes the password not fit (or the file foreign); never data.
      EXPECT_TRUE(err.code() == kBadPassword || err.code() == kCorrupt || err.code() == kNotATable) << err.ToString();
    } else {
      EXPECT_EQ(err.code(), kCorrupt) << err.ToString();
      EXPECT_NE(err.message().find("beschädigt"), std::string::npos) << err.message();
    }
  }
}

TEST_F(EncryptionTest, WrongOrMissingPasswordsAreRefusedBeforeAnythingIsRead) {
  TS_ASSERT_OK(db.CreateTable("steuer", EncryptedDictionary(), kPassword));
  Fill(db, "steuer", kPassword, 2);
  for (const std::string pw : {"", "falsch", "qv-tabellen#2026"}) {
    SCOPED_TRACE(pw);
    auto t = db.OpenTable("steuer", {pw, ""});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.status().code(), kBadPassword);
    EXPECT_EQ(db.GetDictionary("steuer", pw).status().code(), kBadPassword);
    EXPECT_EQ(db.EmptyTable("steuer", pw).code(), kBadPassword);
    EXPECT_EQ(db.SetTablePassword("steuer", pw, "neu").code(), kBadPassword);
    EXPECT_EQ(db.Restructure("steuer", EncryptedDictionary(), {pw, nullptr}).code(), kBadPassword);
    std::vector<std::string> problems;
    EXPECT_EQ(CheckTableFile(Path("steuer"), pw, &problems).code(), kBadPassword);
  }
  EXPECT_EQ(RowsOk(db, "steuer", kPassword).size(), 2u);

  // An engine name without a password, or a password without an engine name: a plain file.
  TS_ASSERT_OK(db.CreateTable("ohne_pw", EncryptedDictionary(), ""));
  TS_ASSERT_OK(db.CreateTable("ohne_engine", test::FileRecordDictionary(), kPassword));
  EXPECT_TRUE(StartsWith(test::ReadFile(Path("ohne_pw")), kSqliteMagic));
  EXPECT_TRUE(StartsWith(test::ReadFile(Path("ohne_engine")), kSqliteMagic));
  EXPECT_EQ(db.OpenTable("ohne_engine", {"", ""}).status().code(), kBadPassword);
}

TEST_F(EncryptionTest, RestructureAndPasswordChangesMoveBetweenPlainAndEncrypted) {
  // A table as the installation medium carries it: no engine, no password.
  TS_ASSERT_OK(db.CreateTable("stamm", test::FileRecordDictionary(), ""));
  Fill(db, "stamm", "", 5);
  auto rows = RowsOk(db, "stamm", "");

  // The installation step: the engine by restructure, then the table password.
  TS_ASSERT_OK(db.Restructure("stamm", EncryptedDictionary(), {"", nullptr}));
  EXPECT_TRUE(StartsWith(test::ReadFile(Path("stamm")), kSqliteMagic)) << "no password yet, nothing to encrypt with";
  TS_ASSERT_OK(db.SetTablePassword("stamm", "", kPassword));
  std::string file = test::ReadFile(Path("stamm"));
  EXPECT_TRUE(StartsWith(file, kEncryptedMagic));
  for (const auto& k : kKnown) EXPECT_FALSE(Contains(file, k)) << k;
  EXPECT_EQ(RowsOk(db, "stamm", kPassword), rows);
  EXPECT_EQ(db.GetDictionary("stamm", kPassword)->encryption_engine, kDefaultEncryptionEngine);

  // Another password: the old one no longer opens it.
  TS_ASSERT_OK(db.SetTablePassword("stamm", kPassword, "zweites"));
  EXPECT_EQ(db.OpenTable("stamm", {kPassword, ""}).status().code(), kBadPassword);
  EXPECT_EQ(RowsOk(db, "stamm", "zweites"), rows);

  // Back to plain by a dictionary without engine: the password stays.
  Dictionary plain = test::FileRecordDictionary();
  plain.AddField("Neu", FieldType::kInt32);
  TS_ASSERT_OK(db.Restructure("stamm", plain, {"zweites", nullptr}));
  EXPECT_TRUE(StartsWith(test::ReadFile(Path("stamm")), kSqliteMagic));
  EXPECT_EQ(db.OpenTable("stamm", {"", ""}).status().code(), kBadPassword);
  EXPECT_EQ(RowsOk(db, "stamm", "zweites"), rows);

  // And encrypted again by a dictionary with an engine; a failing restructure leaves the file as it was.
  Dictionary enc = plain;
  enc.encryption_engine = "nx1xAnderes";
  std::string before = test::ReadFile(Path("stamm"));
  ASSERT_EQ(db.Restructure("stamm", enc, {"zweites", [](int p) { return p < 50; }}).code(), kCancelled);
  EXPECT_EQ(test::ReadFile(Path("stamm")), before);
  TS_ASSERT_OK(db.Restructure("stamm", enc, {"zweites", nullptr}));
  EXPECT_TRUE(StartsWith(test::ReadFile(Path("stamm")), kEncryptedMagic));
  EXPECT_EQ(RowsOk(db, "stamm", "zweites"), rows);

  // Removing the password decrypts.
  TS_ASSERT_OK(db.SetTablePassword("stamm", "zweites", ""));
  EXPECT_TRUE(StartsWith(test::ReadFile(Path("stamm")), kSqliteMagic));
  EXPECT_EQ(RowsOk(db, "stamm", ""), rows);
  EXPECT_EQ(*db.TableNames(), std::vector<std::string>{"stamm"}) << "no leftover work files";
}

TEST_F(EncryptionTest, ACrashAtAnyWriteLeavesTheLastCommittedState) {
  TS_ASSERT_OK(db.CreateTable("steuer", EncryptedDictionary(), kPassword));
  Fill(db, "steuer", kPassword, 4);
  const std::string golden = test::ReadFile(Path("steuer"));
  auto before = RowsOk(db, "steuer", kPassword);
  auto insert = [](Database& d) {
    auto t = d.OpenTable("steuer", {kPassword, ""});
    if (!t.ok()) return t.status();
    Status s = (*t)->Insert();
    if (s.ok()) s = (*t)->SetText("RelPathFile", "neu");
    if (s.ok()) s = (*t)->SetBlob("Data", std::string(150000, 'n'));
    if (s.ok()) s = (*t)->Post();
    return s;
  };
  TS_ASSERT_OK(insert(db));
  auto after = RowsOk(db, "steuer", kPassword);
  test::WriteFile(Path("steuer"), golden);
  const int writes = CountWrites(insert);
  for (bool lose : {false, true}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(lose ? "power failure" : "crash") + " at write " + std::to_string(n));
      std::remove((Path("steuer") + "-journal").c_str());
      test::WriteFile(Path("steuer"), golden);
      testing::InstallFaultVfs();
      testing::ArmCrash(n, lose);
      Status s = insert(db);
      testing::UninstallFaultVfs();
      EXPECT_FALSE(s.ok());
      Status err;
      auto rows = Rows(db, "steuer", kPassword, &err);
      ASSERT_TRUE(err.ok()) << err.ToString();
      EXPECT_TRUE(rows == before || rows == after) << "neither old nor new content";
      std::vector<std::string> problems;
      Status check = CheckTableFile(Path("steuer"), kPassword, &problems);
      EXPECT_TRUE(check.ok()) << check.ToString() << (problems.empty() ? "" : ": " + problems[0]);
    }
  }
}

// A small encrypted table committed with the sources (written by the native build), read by every build.
const char kFixture[] = "/tests/data/encrypted.nx1";
const char kFixturePassword[] = "fixture-password";

Dictionary FixtureDictionary() { return EncryptedDictionary(); }

void WriteFixtureRows(Database& db) {
  auto t = db.OpenTable("encrypted", {kFixturePassword, ""});
  ASSERT_TRUE(t.ok());
  for (int i = 0; i < 3; ++i) {
    TS_ASSERT_OK((*t)->Insert());
    TS_ASSERT_OK((*t)->SetText("RelPathFile", "Datei-" + std::to_string(i) + "-Größe"));
    TS_ASSERT_OK((*t)->SetText("Komponente", "Std"));
    TS_ASSERT_OK((*t)->SetBlob("Data", std::string(700 * (i + 1), static_cast<char>('A' + i))));
    TS_ASSERT_OK((*t)->Post());
  }
}

// Regenerates the fixture: run with --gtest_also_run_disabled_tests and commit the file.
TEST(EncryptedFixture, DISABLED_Write) {
  TempDir dir;
  auto db = *Database::OpenFolder(dir.path(), "nx1");
  TS_ASSERT_OK(db.CreateTable("encrypted", FixtureDictionary(), kFixturePassword));
  WriteFixtureRows(db);
  test::WriteFile(std::string(TS_SOURCE_DIR) + kFixture, test::ReadFile(db.TablePath("encrypted")));
}

TEST(EncryptedFixture, OpensInEveryBuildAndEqualsTheSameRowsWrittenHere) {
  TempDir dir;
  auto db = *Database::OpenFolder(dir.path(), "nx1");
  std::string fixture = test::ReadFile(std::string(TS_SOURCE_DIR) + kFixture);
  ASSERT_TRUE(StartsWith(fixture, kEncryptedMagic));
  test::WriteFile(dir.File("fixture.nx1"), fixture);
  TS_ASSERT_OK(db.CreateTable("encrypted", FixtureDictionary(), kFixturePassword));
  WriteFixtureRows(db);
  EXPECT_EQ(RowsOk(db, "fixture", kFixturePassword), RowsOk(db, "encrypted", kFixturePassword));
  EXPECT_EQ(*db.GetDictionary("fixture", kFixturePassword), FixtureDictionary());
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTableFile(dir.File("fixture.nx1"), kFixturePassword, &problems).ok());
  // Writable here as well.
  TS_ASSERT_OK(db.SetTablePassword("fixture", kFixturePassword, "anders"));
  EXPECT_EQ(RowsOk(db, "fixture", "anders").size(), 3u);
}

}  // namespace
}  // namespace qv::ts
