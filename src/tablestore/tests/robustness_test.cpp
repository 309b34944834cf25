/*
 * Fault-injection and damaged-file tests for the table store. FaultTest runs once with a plain
 * table and once with an encrypted one. It builds a six-row table and keeps its file bytes as
 * golden and its rows as before. RunWithFaults restores golden, arms a fault VFS to fail the n-th
 * write, runs the operation, and then requires an allowed error code, a consistent file and either
 * the old or the new rows. DamagedFileTest builds a 40-row table and opens copies that were
 * truncated, byte-flipped or altered through raw SQLite statements, expecting clear error codes
 * and messages and never kInternal.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "tablestore/check.h"
#include "tablestore/tablestore.h"
#include "tablestore/testing/fault_vfs.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

using test::TempDir;

// Rows come from test::FileRecordRows; a read failure is reported through err instead of through
// the return value.
std::vector<std::string> Dump(Database& db, const std::string& name, Status* err, const std::string& password = "") {
  return test::FileRecordRows(db, name, password, err);
}

// Runs on a plain table and on an encrypted one (parameter true).
class FaultTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    db = *Database::OpenFolder(dir.path(), "dat");
    if (GetParam()) {
      password = "Tabellen-Passwort";
      dict.encryption_engine = kDefaultEncryptionEngine;
    }
    TS_ASSERT_OK(db.CreateTable("install", dict, password));
    auto t = db.OpenTable("install", {password, ""});
    ASSERT_TRUE(t.ok());
    TS_ASSERT_OK(db.StartTransaction());
    for (int i = 0; i < 6; ++i) {
      TS_ASSERT_OK((*t)->Insert());
      TS_ASSERT_OK((*t)->SetText("RelPathFile", "file" + std::to_string(i)));
      TS_ASSERT_OK((*t)->SetText("Version", "1"));
      // Each BLOB has a distinct length (20000 + i) and fill letter, so a swapped or truncated
      // BLOB changes the dumped rows.
      TS_ASSERT_OK((*t)->SetBlob("Data", std::string(20000 + i, static_cast<char>('a' + i))));
      TS_ASSERT_OK((*t)->Post());
    }
    TS_ASSERT_OK(db.Commit());
    // The table is closed before its file is copied as the golden image that every fault run
    // starts from.
    t->reset();
    golden = test::ReadFile(db.TablePath("install"));
    // An encrypted file must begin with the "QVTBENC1" tag and a plain one must not.
    ASSERT_EQ(golden.compare(0, 8, "QVTBENC1") == 0, GetParam());
    Status err;
    before = Dump(db, "install", &err, password);
    ASSERT_TRUE(err.ok()) << err.ToString();
  }
  void TearDown() override { testing::UninstallFaultVfs(); }

  // Runs `op` with the n-th write failing, for every n until the operation runs through, and checks after
  // each run that the table is consistent and holds either the old or the new content.
  void RunWithFaults(const char* what, const std::function<Status(Database&)>& op,
                     const std::vector<std::string>& after) {
    for (testing::Fault kind : {testing::Fault::kIoError, testing::Fault::kDiskFull}) {
      for (int n = 1; n < 400; ++n) {
        SCOPED_TRACE(std::string(what) + (kind == testing::Fault::kDiskFull ? " disk full" : " I/O error") +
                     " at write " + std::to_string(n));
        std::string path = db.TablePath("install");
        // A journal left by the previous run is removed before golden is restored; otherwise
        // SQLite could roll that journal back into the restored file.
        std::remove((path + "-journal").c_str());
        test::WriteFile(path, golden);
        testing::InstallFaultVfs();
        testing::ArmFault(n, kind, n % 3 == 0);  // every third run: the disk stays broken
        Status s = op(db);
        bool fired = testing::FaultFired();
        testing::UninstallFaultVfs();
        // A write failure that fired must never be reported as success.
        if (fired) {
          EXPECT_FALSE(s.ok()) << "a failed write was reported as success";
        }
        if (!s.ok()) {
          // Besides the two injected faults, only kTableInUse is an acceptable failure code.
          EXPECT_TRUE(s.code() == kIoError || s.code() == kDiskFull || s.code() == kTableInUse) << s.ToString();
        }
        std::vector<std::string> problems;
        Status check = CheckTableFile(path, password, &problems);
        EXPECT_TRUE(check.ok()) << check.ToString() << (problems.empty() ? "" : ": " + problems[0]);
        Status err;
        auto rows = Dump(db, "install", &err, password);
        ASSERT_TRUE(err.ok()) << err.ToString();
        if (s.ok()) {
          EXPECT_EQ(rows, after);
        } else {
          // A failed operation may have reached neither state fully, but the rows must match one
          // of the two complete states.
          EXPECT_TRUE(rows == before || rows == after) << "neither old nor new content";
        }
        if (!fired) return;  // ran through without hitting the fault: every write position was tried
      }
      // This is reached only if the fault still fired at write 399.
      ADD_FAILURE() << what << ": too many write calls";
    }
  }

  TempDir dir;
  Database db;
  Dictionary dict = test::FileRecordDictionary();
  std::string password;
  std::string golden;
  std::vector<std::string> before;
};

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, FaultTest, ::testing::Bool());

TEST_P(FaultTest, InsertWithBlob) {
  auto after = before;
  // The expected new row reads "RelPathFile|Version|Data" and carries a 270000-byte BLOB.
  after.push_back("new|2|" + std::string(270000, 'n'));
  RunWithFaults(
      "insert",
      [this](Database& d) {
        auto t = d.OpenTable("install", {password, ""});
        if (!t.ok()) return t.status();
        Status s = (*t)->Insert();
        if (s.ok()) s = (*t)->SetText("RelPathFile", "new");
        if (s.ok()) s = (*t)->SetText("Version", "2");
        if (s.ok()) s = (*t)->SetBlob("Data", std::string(270000, 'n'));
        if (s.ok()) s = (*t)->Post();
        return s;
      },
      after);
}

TEST_P(FaultTest, EditPostReplacingBlob) {
  auto after = before;
  // Only file2's row changes: Version becomes 3 and its 20002-byte BLOB becomes "replaced".
  after[2] = "file2|3|replaced";
  RunWithFaults(
      "post",
      [this](Database& d) {
        // FF$PRIMARY is searched by RelPathFile here, so FindKey can position on "file2".
        auto t = d.OpenTable("install", {password, "FF$PRIMARY"});
        if (!t.ok()) return t.status();
        auto f = (*t)->FindKey({Value::Text("file2")});
        if (!f.ok()) return f.status();
        Status s = (*t)->Edit();
        if (s.ok()) s = (*t)->SetText("Version", "3");
        if (s.ok()) s = (*t)->SetBlob("Data", "replaced");
        if (s.ok()) s = (*t)->Post();
        return s;
      },
      after);
}

TEST_P(FaultTest, Restructure) {
  Dictionary d = test::FileRecordDictionary();
  // The dictionary adds a field and turns encryption on, yet the expected rows are the unchanged
  // before list.
  d.encryption_engine = kDefaultEncryptionEngine;
  d.AddField("Extra", FieldType::kInt32);
  RunWithFaults(
      "restructure",
      [&](Database& db2) {
        return db2.Restructure("install", d, {password, nullptr});
      },
      before);
  // After all fault runs, only the one table may be listed, with no work file showing up as a
  // second table.
  EXPECT_EQ(*db.TableNames(), std::vector<std::string>{"install"});  // no leftover work files
}

class DamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = *Database::OpenFolder(dir.path(), "nx1");
    TS_ASSERT_OK(db.CreateTable("good", test::FileRecordDictionary()));
    auto t = db.OpenTable("good");
    ASSERT_TRUE(t.ok());
    TS_ASSERT_OK(db.StartTransaction());
    for (int i = 0; i < 40; ++i) {
      TS_ASSERT_OK((*t)->Insert());
      TS_ASSERT_OK((*t)->SetText("RelPathFile", "file" + std::to_string(i)));
      TS_ASSERT_OK((*t)->SetText("Komponente", i % 2 ? "Std" : "Net"));
      // Each record's BLOB is 5000 copies of the byte i, and Komponente alternates between "Net"
      // and "Std".
      TS_ASSERT_OK((*t)->SetBlob("Data", std::string(5000, static_cast<char>(i))));
      TS_ASSERT_OK((*t)->Post());
    }
    TS_ASSERT_OK(db.Commit());
    t->reset();
    good = test::ReadFile(db.TablePath("good"));
  }
  // Opens the file, scans it and reads every BLOB; returns the first error (never crashes).
  Status Exercise(const std::string& name) {
    auto t = db.OpenTable(name);
    if (!t.ok()) return t.status();
    Table& r = **t;
    for (Status s = r.First(); !r.eof(); s = r.Next()) {
      if (!s.ok()) return s;
      auto b = r.GetBlob("Data");
      if (!b.ok() && b.status().code() != kNoRecord) return b.status();
    }
    Status pass = r.ForEachRecord([](const std::vector<Value>&) { return true; });
    if (!pass.ok()) return pass;
    std::vector<std::string> problems;
    return CheckTableFile(db.TablePath(name), "", &problems);
  }
  // The file is opened directly with SQLite, bypassing the table store, so that its internal
  // tables can be altered.
  void Raw(const std::string& name, const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.TablePath(name).c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  TempDir dir;
  Database db;
  std::string good;
};

TEST_F(DamagedFileTest, ForeignNewerAndTamperedFilesAreRefusedClearly) {
  struct Case {
    const char* what;
    std::function<void()> make;
    int code;
    const char* message_part;
  };
  const Case cases[] = {
      {"text file", [&] { test::WriteFile(db.TablePath("x"), "Dies ist keine Tabelle\n"); }, kNotATable,
       "keine Tabelle"},
      {"empty file", [&] { test::WriteFile(db.TablePath("x"), ""); }, kNotATable, "keine Tabelle"},
      {"foreign SQLite file",
       [&] {
         // The file is first made empty, and SQLite then creates an ordinary database with an
         // unrelated table in it.
         test::WriteFile(db.TablePath("x"), "");
         Raw("x", "CREATE TABLE t(a)");
       },
       kNotATable, "keine Tabelle"},
      {"newer format",
       [&] {
         test::WriteFile(db.TablePath("x"), good);
         Raw("x", "PRAGMA user_version=2");
       },
       kNewerFormat, "neuere"},
      {"newer collation",
       [&] {
         test::WriteFile(db.TablePath("x"), good);
         // The collation entry of qv_meta is raised to 2, which must be refused as a newer format
         // naming "Sortierordnung".
         Raw("x", "UPDATE qv_meta SET value = 2 WHERE key = 'collation'");
       },
       kNewerFormat, "Sortierordnung"},
      {"extra trigger",
       [&] {
         test::WriteFile(db.TablePath("x"), good);
         Raw("x", "CREATE TRIGGER t AFTER INSERT ON qv_rows BEGIN DELETE FROM qv_blob; END");
       },
       kCorrupt, "Datenwörterbuch"},
      {"index with other collation",
       [&] {
         test::WriteFile(db.TablePath("x"), good);
         // qv_ix1 is rebuilt without its collation, so the index no longer matches the dictionary
         // and the open must report kCorrupt.
         Raw("x", "DROP INDEX qv_ix1; CREATE INDEX qv_ix1 ON qv_rows(f1)");
       },
       kCorrupt, "Datenwörterbuch"},
      {"broken dictionary text",
       [&] {
         test::WriteFile(db.TablePath("x"), good);
         // The stored dictionary text is replaced by a short text that does not describe the
         // table, which must be reported as damage.
         Raw("x", "UPDATE qv_meta SET value = 'QVDICT 1\nfield name=x\nend\n' WHERE key = 'dictionary'");
       },
       kCorrupt, "beschädigt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto t = db.OpenTable("x");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.status().code(), c.code) << t.status().ToString();
    EXPECT_NE(t.status().message().find(c.message_part), std::string::npos) << t.status().message();
    // The file is removed so that the next case starts without a table named x.
    std::remove(db.TablePath("x").c_str());
  }
}

TEST_F(DamagedFileTest, TruncatedAndCorruptedFilesNeverCrash) {
  ASSERT_TRUE(Exercise("good").ok());
  int errors = 0;
  // Truncations.
  for (size_t len : {size_t{0}, size_t{50}, size_t{100}, size_t{4096}, good.size() / 2, good.size() - 1}) {
    test::WriteFile(db.TablePath("bad"), good.substr(0, len));
    Status s = Exercise("bad");
    if (!s.ok()) ++errors;
    // A truncated file may still pass or fail with any code, but never with kInternal.
    EXPECT_NE(s.code(), kInternal) << s.ToString();
  }
  // Overwritten bytes all over the file.
  for (size_t off = 0; off < good.size(); off += 997) {
    std::string bad = good;
    for (size_t k = 0; k < 16 && off + k < bad.size(); ++k) bad[off + k] = static_cast<char>(bad[off + k] ^ 0x5A);
    test::WriteFile(db.TablePath("bad"), bad);
    Status s = Exercise("bad");
    if (!s.ok()) ++errors;
  }
  // At least 11 of all damaged variants must be detected as errors.
  EXPECT_GT(errors, 10);
}

}  // namespace
}  // namespace qv::ts
