#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(FakePlatform, NthCallAndOperationFailures) {
  FakePlatform p;
  p.FailNthCall(2, kErrAccessDenied);
  EXPECT_TRUE(p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\A", "x", "1").ok());
  Status s = p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\A", "y", "2");
  EXPECT_EQ(kErrAccessDenied, s.code());
  EXPECT_TRUE(p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\A", "y", "2").ok());
  p.FailOperation("WriteWholeFile", kErrSharingViolation, "locked");
  EXPECT_EQ(kErrSharingViolation, p.WriteWholeFile("C:\\Temp\\locked.txt", "x").code());
  EXPECT_TRUE(p.WriteWholeFile("C:\\Temp\\free.txt", "x").ok());
  p.ClearFailures();
  EXPECT_TRUE(p.WriteWholeFile("C:\\Temp\\locked.txt", "x").ok());
}

TEST(FakePlatform, RegistryIsCaseInsensitiveTypedAndGuardedForNonAdmins) {
  FakePlatform p;
  ASSERT_TRUE(p.RegWriteDword(RegRoot::kLocalMachine, "\\SOFTWARE\\X\\Sub", "Count", 2).ok());
  EXPECT_EQ(2u, *p.RegReadDword(RegRoot::kLocalMachine, "software\\x\\sub", "count"));
  EXPECT_EQ(kErrInvalidData, p.RegReadString(RegRoot::kLocalMachine, "\\SOFTWARE\\X\\Sub", "Count").status().code());
  EXPECT_TRUE(p.RegKeyExists(RegRoot::kLocalMachine, "\\SOFTWARE\\X"));
  EXPECT_EQ((std::vector<std::string>{"Sub"}), *p.RegEnumSubkeys(RegRoot::kLocalMachine, "\\SOFTWARE\\X"));
  p.process_is_admin = false;
  EXPECT_EQ(kErrAccessDenied, p.RegWriteString(RegRoot::kLocalMachine, "\\SOFTWARE\\X", "v", "1").code());
  EXPECT_TRUE(p.RegWriteString(RegRoot::kCurrentUser, "\\SOFTWARE\\X", "v", "1").ok());
  ASSERT_TRUE(p.LogonAndImpersonate("Administrator", "admin-pw").ok());
  EXPECT_TRUE(p.RegWriteString(RegRoot::kLocalMachine, "\\SOFTWARE\\X", "v", "1").ok());
  EXPECT_FALSE(*p.IsAdminMember());  // the process token stays what it was
  EXPECT_EQ(kErrLogonFailure, p.LogonAndImpersonate("Administrator", "wrong").code());
  ASSERT_TRUE(p.RegRemoveKey(RegRoot::kLocalMachine, "\\SOFTWARE\\X").ok());
  EXPECT_FALSE(p.RegKeyExists(RegRoot::kLocalMachine, "\\SOFTWARE\\X\\Sub"));
}

TEST(FakePlatform, FilesBehaveLikeWindows) {
  FakePlatform p;
  p.AddFile("C:\\Data\\Sub\\ro.dat", "abc", kAttrReadOnly);
  p.AddFile("C:\\Data\\a.txt", "1");
  p.AddFile("C:\\Data\\noext", "2");
  EXPECT_EQ(kErrAccessDenied, p.RemoveFile("C:\\Data\\Sub\\ro.dat").code());
  EXPECT_EQ(kErrAccessDenied, p.WriteWholeFile("c:\\data\\sub\\RO.DAT", "x").code());
  EXPECT_EQ(kErrDirNotEmpty, p.RemoveFolder("C:\\Data\\Sub").code());
  EXPECT_EQ(kErrPathNotFound, p.WriteWholeFile("C:\\Nope\\x.txt", "x").code());
  EXPECT_EQ(3u, p.FindFiles("C:\\Data\\*.*")->size());  // "*.*" also finds names without a point
  EXPECT_EQ(1u, p.FindFiles("C:\\Data\\*.txt")->size());
  EXPECT_EQ(kErrPathNotFound, p.FindFiles("C:\\Nope\\*.*").status().code());
  ASSERT_TRUE(p.RenameFile("C:\\Data\\Sub", "C:\\Data\\Moved").ok());
  EXPECT_EQ("abc", p.FileData("C:\\Data\\Moved\\ro.dat"));
  p.SetLocked("C:\\Data\\a.txt", true);
  EXPECT_EQ(kErrSharingViolation, p.RemoveFile("C:\\Data\\a.txt").code());
  ASSERT_TRUE(p.ProfileWrite("C:\\Data\\x.ini", "S", "K", u8"Wert ä").ok());
  EXPECT_EQ("[S]\r\nK=Wert \xE4\r\n", p.FileData("C:\\Data\\x.ini"));
  EXPECT_EQ(u8"Wert ä", *p.ProfileRead("C:\\Data\\x.ini", "s", "k"));
}

}  // namespace
}  // namespace qv::platform
