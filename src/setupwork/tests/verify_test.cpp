// Checking an installation against its install.log and the wizard's SHA-256 record ("/Verify").
#include "setupwork/verify.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/rooted_platform.h"
#include "setupwork/installed_files.h"
#include "setupwork/test_support.h"

namespace qv::setupwork {
namespace {

using testing::Scratch;

std::vector<std::string> Texts(const std::vector<VerifyFinding>& findings) {
  std::vector<std::string> out;
  for (const VerifyFinding& f : findings) out.push_back(FindingText(f));
  return out;
}

// Two blocks: the second deleted one file of the first (not checked any more). Then one file is changed,
// one removed, one program file loses its access list and one registry value goes; a file the record
// does not know is only checked for presence.
TEST(VerifyInstallation, FindsChangedMissingReprotectedFilesAndMissingValues) {
  Scratch s;
  Host& host = s.host();
  std::string app = s.root() + "App\\";
  for (const char* f : {"Demo.exe", "liesmich.txt", "Daten\\a.txt", "alt.txt", "fremd.txt"})
    s.Write(app + f, std::string("Inhalt von ") + f);
  {
    InstalledFiles record(host);
    for (const char* f : {"Demo.exe", "liesmich.txt", "Daten\\a.txt", "alt.txt"}) record.Record(app + f);
    ASSERT_TRUE(record.Save(nullptr).ok());
  }
  ASSERT_TRUE(host.ProtectFile(app + "Demo.exe").ok());
  ASSERT_TRUE(host.RegWrite(RegRoot::kLocalMachine, "\\Software\\Demo", "InstallPath", {1, app}).ok());
  ASSERT_TRUE(host.RegWrite(RegRoot::kLocalMachine, "\\Software\\Demo", "Version", {1, "1"}).ok());
  s.Write(app + "install.log",
          "*** THIS FILE MUST NOT BE ALTERED! ***\r\n*** Installation Started 1 ***\r\nDestination: " + app +
              "\r\nMade Dir: @\r\nFile Copy: @Demo.exe\r\nFile Copy: @liesmich.txt\r\nFile Copy: @Daten\\a.txt\r\n"
              "File Copy: @alt.txt\r\nFile Copy: @fremd.txt\r\nFile Copy: @Daten\\*\r\n"
              "RegDB RootKey: HKEY_LOCAL_MACHINE\r\nRegDB Key: \\Software\\Demo\r\nRegDB Name: InstallPath\r\n"
              "RegDB Name: Version\r\n*** Installation Started 2 ***\r\nDestination: " +
              app + "\r\nFile Delete: @alt.txt\r\n");
  auto clean = VerifyInstallation(host, app);
  ASSERT_TRUE(clean.ok()) << clean.status().ToString();
  EXPECT_TRUE(clean->empty()) << ::testing::PrintToString(Texts(*clean));

  s.Write(app + "liesmich.txt", "von Hand ge\xC3\xA4ndert");
  ASSERT_TRUE(host.DeleteFileForced(app + "Daten\\a.txt"));
  ASSERT_TRUE(host.DeleteFileForced(app + "alt.txt"));  // deleted by the second block: no finding
  s.Write(app + "fremd.txt", "anders");                 // not in the record: presence only
  ASSERT_TRUE(host.RegRemoveValue(RegRoot::kLocalMachine, "\\Software\\Demo", "Version").ok());
  bool acl = host.IsProtected(app + "Demo.exe").ok();
  if (acl) {
    platform::Dacl open;
    open.present = false;
    platform::Platform& os = s.rooted() ? *s.rooted() : platform::Current();
    ASSERT_TRUE(os.SetFileDacl(app + "Demo.exe", open).ok());
  }
  auto found = VerifyInstallation(host, app);
  ASSERT_TRUE(found.ok());
  std::vector<std::string> want = {"Datei geändert: " + app + "liesmich.txt", "Datei fehlt: " + app + "Daten\\a.txt",
                                   "Registrierungswert fehlt: HKEY_LOCAL_MACHINE\\Software\\Demo \"Version\""};
  if (acl) want.insert(want.begin(), "Zugriffsrechte geändert: " + app + "Demo.exe");
  EXPECT_EQ(Texts(*found), want);
  if (acl) {
    std::vector<VerifyFinding> left = MendRights(host, *found);
    EXPECT_EQ(left.size(), found->size() - 1);
    EXPECT_TRUE(*host.IsProtected(app + "Demo.exe"));
  }
  EXPECT_FALSE(VerifyInstallation(host, s.root() + "Nichts\\").ok());
}

}  // namespace
}  // namespace qv::setupwork
