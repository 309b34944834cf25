/*
 * Runs the default platform's file, folder and INI calls on a POSIX host in one pass: it builds a
 * nested temporary folder, writes, appends to and reads a file, and then removes everything again.
 */
#include <gtest/gtest.h>

#include <utility>

#include <filesystem>

#include "platform/platform.h"

namespace qv::platform {
namespace {

// A platform failure as (general code, Windows code).
using Codes = std::pair<int, int>;
Codes Of(const Status& s) { return {s.code(), static_cast<int>(s.os_error())}; }

TEST(PosixPlatform, FilesFoldersAndIniFiles) {
  Platform& p = DefaultPlatform();
  std::string dir = ::testing::TempDir() + "qv_posix_platform/";
  std::string sub = dir + "a/b";
  ASSERT_TRUE(p.MakeFolders(sub).ok());
  ASSERT_TRUE(p.WriteWholeFile(sub + "/f.txt", "hello").ok());
  ASSERT_TRUE(p.AppendToFile(sub + "/f.txt", " world").ok());
  EXPECT_EQ("hello world", *p.ReadWholeFile(sub + "/f.txt"));
  // Appending does not create a file, so a missing target fails with both the general not-found
  // code and the Windows file-not-found code.
  EXPECT_EQ(Codes(kNotFound, kErrFileNotFound), Of(p.AppendToFile(sub + "/none.txt", "x")));
  ASSERT_TRUE(p.ProfileWrite(dir + "x.ini", "Sec", "Key", "V").ok());
  // Section and key are read back in a different case than they were written in, so the lookup
  // must ignore case.
  EXPECT_EQ("V", *p.ProfileRead(dir + "x.ini", "SEC", "key"));
  ASSERT_TRUE(p.SetAttributes(sub + "/f.txt", kAttrReadOnly).ok());
  EXPECT_TRUE(*p.GetAttributes(sub + "/f.txt") & kAttrReadOnly);
  ASSERT_TRUE(p.SetAttributes(sub + "/f.txt", kAttrNormal).ok());
  EXPECT_EQ(1u, p.FindFiles(sub + "/*.txt")->size());
  ASSERT_TRUE(p.RemoveFile(sub + "/f.txt").ok());
  ASSERT_TRUE(p.RemoveFolder(sub).ok());
  EXPECT_FALSE(p.DirectoryExists(sub));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
