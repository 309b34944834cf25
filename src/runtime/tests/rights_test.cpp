/*
 * Tests the administrator-rights logic, access grants on folders and the one-time move of registry
 * settings into System.dat. A FakePlatform stands in for accounts, registry, files and security
 * descriptors. The logon dialog and the abort error box are replaced by lambdas that count calls
 * and replay queued answers. Logon state is process-wide, so SetUp and TearDown reset it, and the
 * fault-injection loop resets it between its runs.
 */
#include "runtime/rights.h"

#include <gtest/gtest.h>

#include "base/ini.h"
#include "platform/fake/fake_platform.h"
#include "runtime/identity.h"

namespace qv::runtime {
namespace {

using platform::FakePlatform;
using platform::RegRoot;

class RightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogonState();
    Identity() = TIdentity();
    // hans exists with the password geheim but is not an administrator.
    p.accounts["hans"] = FakePlatform::Account{"geheim", false};
    // Each dialog call takes the next queued answer; with none left it reports a cancel, which
    // ends the logon loop.
    SetLogonDialog([this](std::string* user, SecretString* password) {
      ++dialogs;
      if (answers.empty()) return false;
      auto a = answers.front();
      answers.erase(answers.begin());
      *user = a.first;
      // Assign moves the password into the SecretString and wipes the queued copy.
      password->Assign(a.second);
      return true;
    });
    // GrantAccess failures are collected here instead of being shown in a box.
    SetAbortErrorBox([this](const std::string& text) { abort_boxes.push_back(text); });
  }
  void TearDown() override {
    ResetLogonState();
    SetLogonDialog(nullptr);
    SetAbortErrorBox(nullptr);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    // Only the text of each box shown through the platform is compared.
    for (const auto& b : p.boxes) out.push_back(b.text);
    return out;
  }
  FakePlatform p;
  platform::ScopedPlatform scope{&p};
  std::vector<std::pair<std::string, std::string>> answers;
  int dialogs = 0;
  std::vector<std::string> abort_boxes;  // GrantAccess's error box with the button Abort
};

TEST_F(RightsTest, AdministratorPassesSilently) {
  EXPECT_TRUE(EnsureAdminRights("Bitte anmelden"));
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(0, dialogs);
  // An administrator process leaves no registry test key behind.
  EXPECT_FALSE(p.RegKeyExists(RegRoot::kLocalMachine, "\\Software\\Morvane\\Testreg"));
}

TEST_F(RightsTest, Windows9xLetsTheRegistryTestDecide) {
  // Version 4.10 counts as Windows 9x, where HasAdminRights is true without an admin process; with
  // hklm_needs_admin off, the registry write test succeeds too.
  p.os_version = platform::OsVersion{4, 10, 2222, false};
  p.process_is_admin = false;
  EXPECT_TRUE(HasAdminRights());
  p.hklm_needs_admin = false;
  EXPECT_TRUE(EnsureAdminRights(""));
  EXPECT_EQ(0, dialogs);
}

TEST_F(RightsTest, NonAdministratorAccountIsRefusedAndTheDialogShownAgain) {
  p.process_is_admin = false;
  answers = {{"hans", "geheim"}};
  EXPECT_FALSE(EnsureAdminRights("Bitte anmelden"));
  // There are two dialogs: hans is refused with kMsgNotAdmin, then the empty answer queue cancels
  // the second. The prompt text itself comes first in the box list.
  EXPECT_EQ(2, dialogs);
  EXPECT_EQ((std::vector<std::string>{"Bitte anmelden", kMsgNotAdmin}), BoxTexts());
  EXPECT_FALSE(Impersonating());
  EXPECT_EQ("", p.impersonated_user());
}

TEST_F(RightsTest, WrongPasswordEndsTheLogon) {
  p.process_is_admin = false;
  answers = {{"Administrator", "falsch"}};
  EXPECT_FALSE(EnsureAdminRights(""));
  // A failed logon shows only kMsgLogonFailed; no not-admin box follows.
  EXPECT_EQ((std::vector<std::string>{kMsgLogonFailed}), BoxTexts());
}

// The logon finds an administrator, but the registry test right after it fails (a key denied by policy):
// the rights are refused with the message and no impersonation is left behind.
TEST_F(RightsTest, AdministratorLogonWithoutWritableRegistryIsRefused) {
  p.process_is_admin = false;
  int after_dialog = 0;
  int fail_nth = 0;
  SetLogonDialog([&](std::string* user, SecretString* password) {
    ++dialogs;
    // after_dialog records the call count at the dialog, so the scan below only sees calls made
    // after it.
    after_dialog = p.call_count();
    // Because it is set from within the dialog, the injected failure is counted from this point
    // and hits the last RegEnsureKey of the clean run.
    if (fail_nth > 0) p.FailNthCall(fail_nth, platform::kErrAccessDenied);
    *user = "Administrator";
    std::string pw = "admin-pw";
    password->Assign(pw);
    return true;
  });
  // A clean run shows which call opens the test key for the last time: the check after the logon.
  ASSERT_TRUE(EnsureAdminRights(""));
  const std::vector<std::string>& log = p.call_log();
  for (size_t i = static_cast<size_t>(after_dialog); i < log.size(); ++i) {
    // rfind at position 0 tests the prefix; the loop keeps the last match as a 1-based offset from
    // after_dialog.
    if (log[i].rfind("RegEnsureKey ", 0) == 0) fail_nth = static_cast<int>(i) - after_dialog + 1;
  }
  ASSERT_GT(fail_nth, 0);
  // Logon state is reset so the second run asks again; its failed registry check must end with
  // kMsgNoInstallRights and no impersonation.
  ResetLogonState();
  p.boxes.clear();
  EXPECT_FALSE(EnsureAdminRights(""));
  // There are two dialogs in all, one per run.
  EXPECT_EQ(2, dialogs);
  EXPECT_EQ((std::vector<std::string>{kMsgNoInstallRights}), BoxTexts());
  EXPECT_FALSE(Impersonating());
  EXPECT_EQ("", p.impersonated_user());
}

TEST_F(RightsTest, AdministratorLogonEndAndResume) {
  p.process_is_admin = false;
  answers = {{"hans", "geheim"}, {"Administrator", "admin-pw"}};
  ASSERT_TRUE(EnsureAdminRights(""));
  EXPECT_TRUE(Impersonating());
  EXPECT_EQ("Administrator", AdminUser());
  EXPECT_TRUE(EnsureAdminRights(""));  // already impersonating: nothing asked
  EXPECT_EQ(2, dialogs);
  ResumeImpersonation();  // without EndImpersonation: nothing happens
  EXPECT_TRUE(Impersonating());
  // EndImpersonation reverts but keeps the logon, so ResumeImpersonation can return to it.
  EXPECT_TRUE(EndImpersonation());
  EXPECT_FALSE(Impersonating());
  EXPECT_TRUE(ImpersonationSuspended());
  EXPECT_EQ("", p.impersonated_user());
  ResumeImpersonation();
  EXPECT_TRUE(Impersonating());
  EXPECT_FALSE(ImpersonationSuspended());
  EXPECT_EQ("Administrator", p.impersonated_user());
  // The password never appears in any logged platform call.
  for (const std::string& call : p.call_log()) EXPECT_EQ(std::string::npos, call.find("admin-pw"));
  WipeAdminCredentials();
  EndImpersonation();
  ResumeImpersonation();  // the wiped password no longer logs on
  EXPECT_FALSE(Impersonating());
}

TEST_F(RightsTest, GrantAccessReplacesExplicitEntryAndKeepsInheritedOnes) {
  p.AddFile("C:\\Daten\\sub\\f.txt", "x");
  platform::Dacl old;
  old.present = true;
  old.control = platform::kSeDaclAutoInherited;
  old.aces = {{0, 0x00, 0x1, "S-1-1-0", ""},      // explicit entry of everyone: replaced
              {0, 0x00, 0x2, "S-user-hans", ""},  // another explicit entry: kept before the new one
              {0, 0x10, 0x3, "S-1-1-0", ""},      // inherited: kept after the new one
              {1, 0x10, 0x4, "S-user-hans", ""}};
  ASSERT_TRUE(p.SetFileDacl("C:\\Daten", old).ok());
  // Jeder resolves to S-1-1-0. The old explicit entry for that SID is dropped, and the other
  // explicit entry stays first. The new entry follows with flags 0x13, and both inherited entries
  // stay last. The control gains kSeDaclAutoInheritReq.
  ASSERT_TRUE(GrantAccess("C:\\Daten", "Jeder", 0x1F01FF));
  platform::Dacl d = *p.GetFileDacl("C:\\Daten");
  ASSERT_EQ(4u, d.aces.size());
  EXPECT_EQ("S-user-hans", d.aces[0].sid);
  EXPECT_EQ(0x13, d.aces[1].flags);
  EXPECT_EQ(0x1F01FFu, d.aces[1].mask);
  EXPECT_EQ("S-1-1-0", d.aces[1].sid);
  EXPECT_EQ(0x3u, d.aces[2].mask);
  EXPECT_EQ(0x4u, d.aces[3].mask);
  EXPECT_EQ(platform::kSeDaclAutoInheritReq | platform::kSeDaclAutoInherited, d.control);
  EXPECT_EQ(4u, p.GetFileDacl("C:\\Daten\\sub\\f.txt")->aces.size());  // applied below
  // everyone names the same SID, so its entry is replaced again, not added.
  ASSERT_TRUE(GrantAccess("C:\\Daten", "everyone", 0x1F01FF));
  EXPECT_EQ(4u, p.GetFileDacl("C:\\Daten")->aces.size());  // a second grant adds nothing
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(RightsTest, GrantAccessFailuresNameTheCallAndCode) {
  p.AddFolder("C:\\Daten");
  // Each failure names the failing call and its code in the abort box: an unknown account gives
  // 1332, a missing folder gives 2, and the injected SetFileDacl failure gives 5.
  EXPECT_FALSE(GrantAccess("C:\\Daten", "Niemand", 0x1F01FF));
  EXPECT_FALSE(GrantAccess("C:\\Fehlt", "hans", 0x1F01FF));
  p.FailOperation("SetFileDacl", 5);
  EXPECT_FALSE(GrantAccess("C:\\Daten", "hans", 0x1F01FF));
  EXPECT_EQ((std::vector<std::string>{"LookupAccountName Error=1332", "GetFileSecurity Error=2", "SetFileSecurity 5"}),
            abort_boxes);
  EXPECT_TRUE(p.boxes.empty());
  abort_boxes.clear();
  // SetFileDacl still fails, so GrantEveryoneWrite creates the folder, reports the grant failure
  // and then uses a platform box to ask for write access to be granted by hand. The path in that
  // box ends in a backslash.
  GrantEveryoneWrite("C:\\Neu\\Ordner");
  EXPECT_TRUE(p.DirectoryExists("C:\\Neu\\Ordner"));
  EXPECT_EQ(1u, abort_boxes.size());
  ASSERT_EQ(1u, p.boxes.size());
  EXPECT_EQ(
      "Für den Ordner \r\n\"C:\\Neu\\Ordner\\\"\r\n konnten keine Schreibrechte gesetzt werden!\r\n\r\n"
      "Erteilen Sie bitte manuell allen Benutzern Schreibrechte.",
      p.boxes[0].text);
}

// The installation folder is shared with every user, but a program file an administrator runs later must
// stay out of their reach: no full access, no deleting or renaming children, no change of rights or owner.
TEST_F(RightsTest, EveryoneMayCreateAndChangeDataButNotReplacePrograms) {
  p.AddFolder("C:\\Quarvel");
  platform::Dacl old;
  old.present = true;
  old.control = platform::kSeDaclAutoInherited;
  old.aces = {{0, 0x00, 0x1F01FF, "S-1-1-0", ""},        // an earlier full grant: replaced
              {0, 0x03, 0x1F01FF, "S-1-5-32-544", ""},   // administrators, explicit: kept first
              {0, 0x13, 0x1200A9, "S-1-5-32-545", ""}};  // inherited: kept last
  ASSERT_TRUE(p.SetFileDacl("C:\\Quarvel", old).ok());
  // The earlier full grant to everyone is replaced by two entries: one for the folder itself and
  // one inherited only by what is created inside it.
  GrantEveryoneWrite("C:\\Quarvel");
  platform::Dacl d = *p.GetFileDacl("C:\\Quarvel");
  ASSERT_EQ(4u, d.aces.size());
  EXPECT_EQ("S-1-5-32-544", d.aces[0].sid);
  EXPECT_EQ("S-1-5-32-545", d.aces[3].sid);
  const uint32_t kDeleteChild = 0x40, kDelete = 0x10000, kWriteDac = 0x40000, kWriteOwner = 0x80000;
  const platform::Ace& folder = d.aces[1];
  EXPECT_EQ("S-1-1-0", folder.sid);
  EXPECT_EQ(0, folder.flags) << "this folder only";
  EXPECT_EQ(0x2u | 0x4u, folder.mask & 0x6u) << "files and folders may be created";
  EXPECT_EQ(0u, folder.mask & (kDeleteChild | kDelete | kWriteDac | kWriteOwner | 0x100));
  const platform::Ace& below = d.aces[2];
  EXPECT_EQ("S-1-1-0", below.sid);
  // 0x0B is object inherit plus container inherit plus inherit-only.
  EXPECT_EQ(0x0B, below.flags) << "inherited by what is created below, not the folder";
  EXPECT_EQ(0x2u | kDelete, below.mask & (0x2u | kDelete)) << "data files may be changed and deleted";
  EXPECT_EQ(0u, below.mask & (kDeleteChild | kWriteDac | kWriteOwner));
  EXPECT_EQ(platform::kSeDaclAutoInheritReq | platform::kSeDaclAutoInherited, d.control);
  EXPECT_TRUE(p.boxes.empty());
}

class MigrationTest : public RightsTest {
 protected:
  void SetUp() override {
    RightsTest::SetUp();
    p.RegWriteString(RegRoot::kLocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                     "C:\\Common");
    // dat is the path System.dat gets under that CommonFilesDir.
    dat = "C:\\Common\\Morvane\\QuarvelNX\\System.dat";
  }
  std::string dat;
  // The registry key whose settings the migration moves.
  const std::string key = "\\Software\\Morvane\\Morvane QuarvelNX";
};

TEST_F(MigrationTest, MovesRegistrySettingsIntoSystemDat) {
  p.AddFile("C:\\Quarvel\\Netlauf.exe", "");
  p.RegWriteString(RegRoot::kLocalMachine, key, "InstallPath", "C:\\Quarvel");
  p.RegWriteString(RegRoot::kLocalMachine, key, "NetAP", "Ja");
  p.RegWriteDword(RegRoot::kLocalMachine, key, "AktMajorProductVersion", 12);
  p.RegWriteString(RegRoot::kLocalMachine, key + "\\Komponents", "Basis", "1");
  p.RegWriteDword(RegRoot::kLocalMachine, key + "\\Komponents", "SetupTyp", 2);
  // The first read finds no System.dat and runs the migration. NetAP lands in Database,
  // InstallPath in Program, the Komponents values in their own section and the version in Version.
  EXPECT_EQ("Ja", SystemDatReadString("Database", "NetAP", ""));
  // Values missing from the registry are written with defaults: EinAuslagern as Nein, and
  // AktUpdatePackVersion and Betatester as 0.
  EXPECT_EQ("Nein", SystemDatReadString("Database", "EinAuslagern", ""));
  EXPECT_EQ("C:\\Quarvel", SystemDatReadString("Program", "InstallPath", ""));
  EXPECT_EQ("1", SystemDatReadString("Komponents", "Basis", ""));
  EXPECT_EQ(2, SystemDatReadInteger("Komponents", "SetupTyp", 0));
  EXPECT_EQ(12, SystemDatReadInteger("Version", "AktMajorProductVersion", 0));
  EXPECT_EQ(0, SystemDatReadInteger("Version", "AktUpdatePackVersion", -1));
  EXPECT_EQ(0, SystemDatReadInteger("Version", "Betatester", -1));
  // Migrated values leave the registry, the Komponents key is deleted, and the first entry on the
  // new folder is for everyone.
  EXPECT_FALSE(p.RegReadString(RegRoot::kLocalMachine, key, "NetAP").ok());
  EXPECT_FALSE(p.RegKeyExists(RegRoot::kLocalMachine, key + "\\Komponents"));
  EXPECT_EQ("S-1-1-0", p.GetFileDacl("C:\\Common\\Morvane\\QuarvelNX")->aces.at(0).sid);
  EXPECT_TRUE(p.boxes.empty());
}

// Every read runs the migration while System.dat is missing (at start-up: three reads plus one per
// component). The logon is asked for once per run; its answer is remembered.
TEST_F(MigrationTest, LogonIsAskedOncePerRunAndTheAnswerRemembered) {
  p.process_is_admin = false;
  p.accounts["Administrator"].admin = true;
  answers = {{"Administrator", "admin-pw"}};
  // No InstallPath is in the registry here, so the default d comes back. The migration asked once
  // for a logon, shown with the kMsgMigrationRights box, and created the folder.
  EXPECT_EQ("d", SystemDatReadString("Program", "InstallPath", "d"));
  EXPECT_EQ(1, dialogs);
  EXPECT_EQ(kMsgMigrationRights, p.boxes.at(0).text);
  EXPECT_TRUE(p.DirectoryExists("C:\\Common\\Morvane\\QuarvelNX"));
  EXPECT_FALSE(Impersonating());  // ended after the migration
  EXPECT_EQ(7, SystemDatReadInteger("Version", "Betatester", 7));
  SystemDatWriteString("Program", "InstallPath", "C:\\X");  // the stored logon serves both
  EXPECT_EQ(1, dialogs);
  EXPECT_EQ(1u, p.boxes.size());
  EXPECT_FALSE(Impersonating());
  EXPECT_TRUE(p.FileExists(dat));
  EXPECT_EQ("C:\\X", SystemDatReadString("Program", "InstallPath", ""));
}

TEST_F(MigrationTest, RefusedLogonIsNotAskedAgainUntilRightsExist) {
  p.process_is_admin = false;
  p.accounts["Administrator"].admin = true;
  // Five reads, each still finding System.dat missing, lead to a single cancelled dialog.
  for (int i = 0; i < 5; ++i) EXPECT_EQ("d", SystemDatReadString("Komponents", "K" + std::to_string(i), "d"));
  EXPECT_EQ(1, dialogs);  // asked once, cancelled
  EXPECT_EQ((std::vector<std::string>{kMsgMigrationRights}), BoxTexts());
  // Without a logon nothing was migrated.
  EXPECT_FALSE(p.FileExists(dat));
  // The installation asks for its own logon; from then on the migration runs without a question and
  // leaves the installation's impersonation in place.
  answers = {{"Administrator", "admin-pw"}};
  ASSERT_TRUE(EnsureAdminRights("Zur Installation"));
  EXPECT_EQ(2, dialogs);
  SystemDatWriteString("Program", "InstallPath", "C:\\X");
  EXPECT_EQ(2, dialogs);
  EXPECT_TRUE(p.FileExists(dat));
  EXPECT_TRUE(Impersonating());
}

// Whichever platform call fails, no setting is lost: each one is still in the registry or in System.dat.
TEST_F(MigrationTest, NoSettingIsLostWhenAnyCallFails) {
  // prepare seeds each fresh fake with the same settings.
  auto prepare = [&](FakePlatform& fp) {
    fp.RegWriteString(RegRoot::kLocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                      "C:\\Common");
    fp.AddFile("C:\\Quarvel\\Netlauf.exe", "");
    fp.RegWriteString(RegRoot::kLocalMachine, key, "InstallPath", "C:\\Quarvel");
    fp.RegWriteString(RegRoot::kLocalMachine, key, "NetAP", "Ja");
    fp.RegWriteDword(RegRoot::kLocalMachine, key, "AktUpdatePackVersion", 3);
    fp.RegWriteString(RegRoot::kLocalMachine, key + "\\Komponents", "Basis", "1");
  };
  int total = 0;
  {
    FakePlatform fp;
    platform::ScopedPlatform s(&fp);
    prepare(fp);
    // A clean run counts the platform calls the migration makes, which bounds the fault loop
    // below.
    int start = fp.call_count();
    MigrateSystemDat();
    total = fp.call_count() - start;
    ASSERT_TRUE(fp.FileExists(dat));
  }
  for (int n = 1; n <= total; ++n) {
    FakePlatform fp;
    platform::ScopedPlatform s(&fp);
    prepare(fp);
    int start = fp.call_count();
    // Run n fails exactly its nth call; whatever happens, each of the three settings must survive
    // in the registry or in the written file.
    fp.FailNthCall(n, platform::kErrAccessDenied);
    EXPECT_NO_THROW(MigrateSystemDat());
    // The file wherever the run put it (a failed read of the common files folder moves it).
    std::string written;
    for (const std::string& path : fp.AllPaths()) {
      if (base::FileNameOf(path) == "System.dat") written = path;
    }
    base::IniDocument doc = base::IniDocument::ParseAnsi(written.empty() ? "" : fp.FileData(written));
    bool in_reg_net = fp.RegReadString(RegRoot::kLocalMachine, key, "NetAP").ok();
    bool in_reg_upd = fp.RegReadDword(RegRoot::kLocalMachine, key, "AktUpdatePackVersion").ok();
    bool in_reg_komp = fp.RegReadString(RegRoot::kLocalMachine, key + "\\Komponents", "Basis").ok();
    EXPECT_TRUE(in_reg_net || doc.ReadString("Database", "NetAP", "") == "Ja") << "call " << n;
    EXPECT_TRUE(in_reg_upd || doc.ReadInteger("Version", "AktUpdatePackVersion", 0) == 3) << "call " << n;
    // On failure the message names the failed call from the log.
    EXPECT_TRUE(in_reg_komp || doc.ReadString("Komponents", "Basis", "") == "1")
        << "call " << n << ": " << fp.call_log()[start + n - 1];
    // The logon state is reset so the next run starts like a fresh process.
    ResetLogonState();
  }
}

TEST_F(MigrationTest, ServicePackInstallationIsNotMigrated) {
  p.AddFile("C:\\Quarvel\\Netlauf.exe", "");
  // KVPStart.exe in the install folder marks a service-pack installation, which is not migrated.
  p.AddFile("C:\\Quarvel\\KVPStart.exe", "");
  p.RegWriteString(RegRoot::kLocalMachine, key, "InstallPath", "C:\\Quarvel");
  MigrateSystemDat();
  EXPECT_FALSE(p.FileExists(dat));
}

}  // namespace
}  // namespace qv::runtime
