#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace qv::platform {
namespace {

TEST(PosixPlatform, FilesFoldersAndIniFiles) {
  Platform& p = DefaultPlatform();
  std::string dir = ::testing::TempDir() + "qv_posix_platform/";
  std::string sub = dir + "a/b";
  ASSERT_TRUE(p.MakeFolders(sub).ok());
  ASSERT_TRUE(p.WriteWholeFile(sub + "/f.txt", "hello").ok());
  ASSERT_TRUE(p.AppendToFile(sub + "/f.txt", " world").ok());
  EXPECT_EQ("hello world", *p.ReadWholeFile(sub + "/f.txt"));
  EXPECT_EQ(kErrFileNotFound, p.AppendToFile(sub + "/none.txt", "x").code());
  ASSERT_TRUE(p.ProfileWrite(dir + "x.ini", "Sec", "Key", "V").ok());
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
