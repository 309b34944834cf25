/*
 * Checks how WindowsError maps Windows codes to general codes, and how FakePlatform behaves:
 * injected failures, a case-insensitive typed registry guarded by admin rights and impersonation,
 * and file, folder, lock and INI rules like those of Windows.
 */
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <utility>

namespace qv::platform {
namespace {

// A platform failure as (general code, Windows code).
using Codes = std::pair<int, int>;
// Pairs the general code with the Windows code so that one EXPECT_EQ compares both.
Codes Of(const Status& s) { return {s.code(), static_cast<int>(s.os_error())}; }

TEST(PlatformStatus, WindowsCodesMapToGeneralCodesAndStayBeside) {
  const struct {
    uint32_t windows;
    int general;
  } cases[] = {
      {kErrFileNotFound, kNotFound},
      {kErrPathNotFound, kNotFound},
      {kErrNoMoreFiles, kNotFound},
      {kErrNoneMapped, kNotFound},
      {kErrAccessDenied, kAccessDenied},
      {kErrLogonFailure, kAccessDenied},
      {kErrSharingViolation, kBusy},
      {kErrFileExists, kExists},
      {kErrAlreadyExists, kExists},
      {kErrDiskFull, kDiskFull},
      {39, kDiskFull},
      {kErrInvalidData, kCorrupt},
      {kErrInvalidParameter, kInvalidArgument},
      {kErrNotSupported, kUnsupported},
      {1223, kCancelled},
      {kErrDirNotEmpty, kIoError},
      {31, kIoError},
      {0xC0000005u, kIoError},
  };
  // The unnamed codes 39 and 1223 map to specific general codes, while 31 and 0xC0000005 fall back
  // to kIoError; the Windows code is always kept beside the general one.
  for (const auto& c : cases) {
    Status s = WindowsError(c.windows, "CreateFile");
    EXPECT_EQ(c.general, s.code()) << c.windows;
    EXPECT_EQ(c.windows, s.os_error());
  }
  // The text is the message followed by both codes; kErrFileNotFound yields general code 1 and
  // Windows error 2.
  EXPECT_EQ("CreateFile (code 1, Windows error 2)", WindowsError(kErrFileNotFound, "CreateFile").ToString());
  // WithMessage replaces "y" but keeps both codes.
  EXPECT_EQ("x (code 6, Windows error 5)", WindowsError(kErrAccessDenied, "y").WithMessage("x").ToString());
}

TEST(FakePlatform, NthCallAndOperationFailures) {
  FakePlatform p;
  // Only the second call fails: the first write succeeds, the second is denied, and repeating it
  // succeeds, so the failure fires once.
  p.FailNthCall(2, kErrAccessDenied);
  EXPECT_TRUE(p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\A", "x", "1").ok());
  Status s = p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\A", "y", "2");
  EXPECT_EQ(Codes(kAccessDenied, kErrAccessDenied), Of(s));
  EXPECT_TRUE(p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\A", "y", "2").ok());
  p.FailOperation("WriteWholeFile", kErrSharingViolation, "locked");
  EXPECT_EQ(Codes(kBusy, kErrSharingViolation), Of(p.WriteWholeFile("C:\\Temp\\locked.txt", "x")));
  // The free.txt write succeeding shows that the operation failure applies only to the path
  // matched by "locked".
  EXPECT_TRUE(p.WriteWholeFile("C:\\Temp\\free.txt", "x").ok());
  p.ClearFailures();
  EXPECT_TRUE(p.WriteWholeFile("C:\\Temp\\locked.txt", "x").ok());
}

TEST(FakePlatform, RegistryIsCaseInsensitiveTypedAndGuardedForNonAdmins) {
  FakePlatform p;
  // Writing to a missing key creates its parents, and the read below finds it with another case
  // and without the leading backslash.
  ASSERT_TRUE(p.RegWriteDword(RegRoot::kLocalMachine, "\\SOFTWARE\\X\\Sub", "Count", 2).ok());
  EXPECT_EQ(2u, *p.RegReadDword(RegRoot::kLocalMachine, "software\\x\\sub", "count"));
  EXPECT_EQ(Codes(kCorrupt, kErrInvalidData),
            Of(p.RegReadString(RegRoot::kLocalMachine, "\\SOFTWARE\\X\\Sub", "Count").status()));
  EXPECT_TRUE(p.RegKeyExists(RegRoot::kLocalMachine, "\\SOFTWARE\\X"));
  // Subkey names come back as created, not as looked up.
  EXPECT_EQ((std::vector<std::string>{"Sub"}), *p.RegEnumSubkeys(RegRoot::kLocalMachine, "\\SOFTWARE\\X"));
  // As a non-admin, HKLM writes are denied while HKCU writes still work.
  p.process_is_admin = false;
  EXPECT_EQ(Codes(kAccessDenied, kErrAccessDenied),
            Of(p.RegWriteString(RegRoot::kLocalMachine, "\\SOFTWARE\\X", "v", "1")));
  EXPECT_TRUE(p.RegWriteString(RegRoot::kCurrentUser, "\\SOFTWARE\\X", "v", "1").ok());
  // Impersonating an admin allows HKLM writes without changing the process's own admin membership.
  ASSERT_TRUE(p.LogonAndImpersonate("Administrator", "admin-pw").ok());
  EXPECT_TRUE(p.RegWriteString(RegRoot::kLocalMachine, "\\SOFTWARE\\X", "v", "1").ok());
  EXPECT_FALSE(*p.IsAdminMember());  // the process token stays what it was
  EXPECT_EQ(Codes(kAccessDenied, kErrLogonFailure), Of(p.LogonAndImpersonate("Administrator", "wrong")));
  // Removing a key also removes its subkeys.
  ASSERT_TRUE(p.RegRemoveKey(RegRoot::kLocalMachine, "\\SOFTWARE\\X").ok());
  EXPECT_FALSE(p.RegKeyExists(RegRoot::kLocalMachine, "\\SOFTWARE\\X\\Sub"));
}

TEST(FakePlatform, FilesBehaveLikeWindows) {
  FakePlatform p;
  p.AddFile("C:\\Data\\Sub\\ro.dat", "abc", kAttrReadOnly);
  p.AddFile("C:\\Data\\a.txt", "1");
  p.AddFile("C:\\Data\\noext", "2");
  // A read-only file refuses deletion and writing, even when the path has a different case.
  EXPECT_EQ(Codes(kAccessDenied, kErrAccessDenied), Of(p.RemoveFile("C:\\Data\\Sub\\ro.dat")));
  EXPECT_EQ(Codes(kAccessDenied, kErrAccessDenied), Of(p.WriteWholeFile("c:\\data\\sub\\RO.DAT", "x")));
  // A folder that still holds a file cannot be removed.
  EXPECT_EQ(Codes(kIoError, kErrDirNotEmpty), Of(p.RemoveFolder("C:\\Data\\Sub")));
  EXPECT_EQ(Codes(kNotFound, kErrPathNotFound), Of(p.WriteWholeFile("C:\\Nope\\x.txt", "x")));
  EXPECT_EQ(3u, p.FindFiles("C:\\Data\\*.*")->size());  // "*.*" also finds names without a point
  EXPECT_EQ(1u, p.FindFiles("C:\\Data\\*.txt")->size());
  EXPECT_EQ(Codes(kNotFound, kErrPathNotFound), Of(p.FindFiles("C:\\Nope\\*.*").status()));
  // Renaming a folder moves its whole contents.
  ASSERT_TRUE(p.RenameFile("C:\\Data\\Sub", "C:\\Data\\Moved").ok());
  EXPECT_EQ("abc", p.FileData("C:\\Data\\Moved\\ro.dat"));
  p.SetLocked("C:\\Data\\a.txt", true);
  EXPECT_EQ(Codes(kBusy, kErrSharingViolation), Of(p.RemoveFile("C:\\Data\\a.txt")));
  // The INI file is written with CRLF line ends and the UTF-8 ä stored as the single byte 0xE4;
  // reading converts it back and matches section and key in any case.
  ASSERT_TRUE(p.ProfileWrite("C:\\Data\\x.ini", "S", "K", u8"Wert ä").ok());
  EXPECT_EQ("[S]\r\nK=Wert \xE4\r\n", p.FileData("C:\\Data\\x.ini"));
  EXPECT_EQ(u8"Wert ä", *p.ProfileRead("C:\\Data\\x.ini", "s", "k"));
}

}  // namespace
}  // namespace qv::platform
