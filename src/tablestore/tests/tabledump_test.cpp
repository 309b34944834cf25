/*
 * Runs the built tabledump tool as a child process against a table written by the store, once
 * plain and once encrypted. The tool's output and exit code are checked for its dict, csv, blobs
 * and check commands. The password is given three ways: not at all, wrong, and right, either
 * through the QV_TABLE_PASSWORD variable or through --password-file. Exit code 0 means success, 1
 * means a data or password error, and 2 means an unknown command.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tablestore/tablestore.h"
#include "tablestore/tests/test_util.h"

namespace qv::ts {
namespace {

struct ToolRun {
  int code;
  std::string out;
};

// The command has the form "env 'exe' args > 'out' 2>&1". The env prefix sets variables for this
// one command only, and stderr is merged into the same captured text. A tool killed by a signal
// reports code -1.
ToolRun Tabledump(const test::TempDir& dir, const std::string& args, const std::string& env = "") {
  std::string out = dir.File("stdout.txt");
  std::string cmd = env + " '" + std::string(TABLEDUMP_EXE) + "' " + args + " > '" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, test::ReadFile(out)};
}

// On a plain password-protected table and on an encrypted one (parameter true).
class TabledumpTest : public ::testing::TestWithParam<bool> {};
// Bool() runs the suite with false and then true, and true sets an encryption engine on the
// dictionary.
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, TabledumpTest, ::testing::Bool());

TEST_P(TabledumpTest, DictCsvBlobsAndCheck) {
  test::TempDir dir;
  auto db = Database::OpenFolder(dir.path(), "dat");
  ASSERT_TRUE(db.ok());
  Dictionary d = test::FileRecordDictionary();
  if (GetParam()) d.encryption_engine = kDefaultEncryptionEngine;
  ASSERT_TRUE(db->CreateTable("install", d, "pw").ok());
  {
    // The inner block ends the table handle's lifetime before the tool opens the file.
    auto t = db->OpenTable("install", {"pw", "FF$PRIMARY"});
    ASSERT_TRUE(t.ok());
    // The first path exercises CSV quoting and file-name cleaning with a backslash, a comma and
    // quotes. "../evil" checks that blob files cannot escape the output folder.
    for (const char* p : {"Prog\\a,\"b\".dll", "../evil"}) {
      ASSERT_TRUE((*t)->Insert().ok());
      ASSERT_TRUE((*t)->SetText("RelPathFile", p).ok());
      ASSERT_TRUE((*t)->SetText("Komponente", "Std").ok());
      ASSERT_TRUE((*t)->SetBlob("Data", std::string("content of ") + p).ok());
      ASSERT_TRUE((*t)->Post().ok());
    }
  }
  std::string file = db->TablePath("install");
  // Only the encrypted file starts with the 8-byte "QVTBENC1" tag.
  EXPECT_EQ(test::ReadFile(file).compare(0, 8, "QVTBENC1") == 0, GetParam());
  test::WriteFile(dir.File("pw.txt"), "pw\n");

  ToolRun r = Tabledump(dir, "dict '" + file + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Passwort"), std::string::npos) << r.out;

  r = Tabledump(dir, "dict '" + file + "'", "QV_TABLE_PASSWORD=falsch");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Falsches Passwort"), std::string::npos) << r.out;

  r = Tabledump(dir, "dict '" + file + "'", "QV_TABLE_PASSWORD=pw");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("RelPathFile nxtNullString Einheiten=255"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FF$PRIMARY Datei=0 eindeutig: RelPathFile ignorecase locale=0x0407"), std::string::npos)
      << r.out;

  r = Tabledump(dir, "csv '" + file + "' --index 'FF$PRIMARY' --password-file '" + dir.File("pw.txt") + "'");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("RelPathFile,Komponente,Version"), std::string::npos) << r.out;
  // The BLOB is summarised by its size, and "content of ../evil" is 11 + 7 = 18 bytes.
  EXPECT_NE(r.out.find("../evil,Std,,,,,,,,,<18 bytes>"), std::string::npos) << r.out;
  // The field is wrapped in quotes and each embedded quote is doubled.
  EXPECT_NE(r.out.find("\"Prog\\a,\"\"b\"\".dll\",Std"), std::string::npos) << r.out;

  r = Tabledump(dir, "blobs '" + file + "' Data '" + dir.File("out") + "' --name-field RelPathFile",
                "QV_TABLE_PASSWORD=pw");
  EXPECT_EQ(r.code, 0) << r.out;
  // The prefix matches insertion order. Slash, backslash and quotes become "_", while "." and ","
  // are kept.
  EXPECT_EQ(test::ReadFile(dir.File("out/2_.._evil")), "content of ../evil");  // stays inside the folder
  EXPECT_EQ(test::ReadFile(dir.File("out/1_Prog_a,_b_.dll")), "content of Prog\\a,\"b\".dll");

  r = Tabledump(dir, "check '" + file + "'", "QV_TABLE_PASSWORD=pw");
  EXPECT_EQ(r.code, 0) << r.out;

  // Cutting the file to half its size must make check fail with code 1.
  std::string bytes = test::ReadFile(file);
  bytes.resize(bytes.size() / 2);
  test::WriteFile(file, bytes);
  r = Tabledump(dir, "check '" + file + "'", "QV_TABLE_PASSWORD=pw");
  EXPECT_EQ(r.code, 1) << r.out;

  r = Tabledump(dir, "frobnicate x");
  EXPECT_EQ(r.code, 2);
}

}  // namespace
}  // namespace qv::ts
