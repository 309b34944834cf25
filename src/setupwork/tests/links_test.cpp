// Shortcuts and the uninstall registration, server registration and repair list.
#include <gtest/gtest.h>

#include <filesystem>

#include <map>

#include "setupwork/setupwork.h"
#include "setupwork/journal.h"
#include "setupwork/removal.h"
#include "setupwork/test_support.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

using testing::Scratch;

// Per-user and machine-wide folder paths live under this key. The tests expect links to appear
// under the values written here, so the code under test looks its shell folders up through this
// key.
const std::string kShell = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Fixture whose context uses the scratch host and an install log. The script map stands in for the
// setup script, and read returns an empty string for any "Section|Key" not set.
struct LinkFixture {
  Scratch s;
  installlog::InstallLog ilog;
  std::vector<std::string> Log() const { return ilog.lines(); }
  WorkContext ctx;
  std::string app = s.root() + "App\\";
  std::string user = s.root() + "User\\";
  std::string all = s.root() + "All\\";
  std::map<std::string, std::string> script;  // "Section|Key" -> value
  // The lambda captures this, so script entries added after construction are still seen by later
  // GenerateShellLinks and DeleteShellLinks calls.
  KeyReader read = [this](const std::string& sec, const std::string& key) {
    auto it = script.find(sec + "|" + key);
    return it == script.end() ? std::string() : it->second;
  };
  // One entry per Set call: the root plus "name|old value", or "name|<absent>" when the value did
  // not exist.
  std::vector<std::pair<RegRoot, std::string>> saved;
  LinkFixture() {
    ctx.host = &s.host();
    ctx.log = &ilog;
    ctx.client_folder = app;
    // Point the shell folders of this test at the scratch folder; restore the real values afterwards.
    Set(RegRoot::kCurrentUser, "Desktop", user + "Desktop");
    Set(RegRoot::kCurrentUser, "Programs", user + "Programme");
    Set(RegRoot::kCurrentUser, "AppData", user + "AppData");
    Set(RegRoot::kLocalMachine, "Common Desktop", all + "Desktop");
    Set(RegRoot::kLocalMachine, "Common Programs", all + "Programme");
    Set(RegRoot::kLocalMachine, "Common AppData", all + "AppData");
    s.Write(app + "prog.exe", "exe");
  }
  // Puts each redirected shell folder back the way it was: the old value is written again, or the
  // value is removed if it did not exist before.
  ~LinkFixture() {
    for (auto& [root, text] : saved) {
      auto bar = text.find('|');
      std::string name = text.substr(0, bar);
      if (bar + 1 < text.size() + 1 && text.substr(bar + 1) != "<absent>")
        s.host().RegWrite(root, kShell, name, {1, text.substr(bar + 1)});
      else
        s.host().RegRemoveValue(root, kShell, name);
    }
  }
  // The old value is read and saved before it is overwritten, so the destructor can restore it.
  void Set(RegRoot root, const std::string& name, const std::string& value) {
    auto old = s.host().RegRead(root, kShell, name);
    saved.push_back({root, name + "|" + (old.ok() ? old->data : "<absent>")});
    s.host().RegWrite(root, kShell, name, {1, value});
  }
  // A negative n writes the unnumbered keys (LinkTarget, LinkName, ...); otherwise n is added to
  // each key, as in LinkTarget3. The subfolder defaults to "Gruppe".
  void Link(int n, const std::string& name, const std::string& folder, const std::string& sub = "Gruppe") {
    std::string sfx = n < 0 ? "" : std::to_string(n);
    script["Links|LinkTarget" + sfx] = "prog.exe";
    script["Links|LinkName" + sfx] = name;
    script["Links|ShellFolder" + sfx] = folder;
    script["Links|Subfolder" + sfx] = sub;
    script["Links|Description" + sfx] = "Beschreibung";
  }
};

// With the default context the links land in the all-users folders. Processing ends at link 3,
// which asks for an all-users quick-launch link, so Vier is never made and only the first two
// links are logged.
TEST(ShellLinks, NumberedSectionStopsAtAnAllUsersQuickLaunchLink) {
  LinkFixture f;
  f.script["Links|count"] = "4";
  f.Link(1, "Eins", "sfDesktop", "\\");
  f.Link(2, "Zwei", "sfProgramsMenu", "Gruppe");
  f.Link(3, "Drei", "sfQuickLaunch");
  f.Link(4, "Vier", "sfDesktop");
  ASSERT_TRUE(GenerateShellLinks(f.ctx, f.read, "Links", f.app, false, 0).ok());
  EXPECT_TRUE(f.s.host().FileExists(f.all + "Desktop\\Eins.lnk")) << "subfolder \\ means none";
  EXPECT_TRUE(f.s.host().FileExists(f.all + "Programme\\Gruppe\\Zwei.lnk"));
  EXPECT_FALSE(f.s.host().FileExists(f.all + "Desktop\\Gruppe\\Vier.lnk"));
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"Shell Link: " + f.all + "Desktop\\Eins.lnk",
                                               "Shell Link: " + f.all + "Programme\\Gruppe\\Zwei.lnk"}));
}

// Native only: Wine's shell rewrites the per-user "Shell Folders" values once a link object has been
// used in the process, so the redirected folders of this test do not hold there. The real per-user and
// all-users folders under Wine are covered by the installation scenarios.
#ifndef _WIN32
TEST(ShellLinks, PerUserLinksReplaceOlderLinksAndQuickLaunchLiesBelowAppData) {
  // Per-user mode with impersonation on: both callbacks must be called. Link(-1) pairs with the
  // last argument -1, the unnumbered single-link form. The trailing backslash in "Gruppe\\" yields
  // the same folder as "Gruppe".
  LinkFixture f;
  f.ctx.links.all_users_selected = false;
  bool ended = false, resumed = false;
  f.ctx.links.impersonating = true;
  f.ctx.links.end_impersonation = [&] { ended = true; };
  f.ctx.links.resume_impersonation = [&] { resumed = true; };
  f.s.Write(f.all + "Desktop\\Gruppe\\Eins.lnk", "older all-users link");
  f.Link(-1, "Eins", "sfDesktop", "Gruppe\\");
  ASSERT_TRUE(GenerateShellLinks(f.ctx, f.read, "Links", f.app, false, -1).ok());
  f.script["Links|ShellFolder"] = "sfQuickLaunch";
  ASSERT_TRUE(GenerateShellLinks(f.ctx, f.read, "Links", f.app, false, -1).ok());
  EXPECT_TRUE(ended && resumed);
  EXPECT_TRUE(f.s.host().FileExists(f.user + "Desktop\\Gruppe\\Eins.lnk"));
  // An all-users link of the same name already exists; only the per-user copy is written, and the
  // older link stays.
  EXPECT_TRUE(f.s.host().FileExists(f.all + "Desktop\\Gruppe\\Eins.lnk")) << "only the per-user link is replaced";
  EXPECT_TRUE(f.s.host().FileExists(f.user + "AppData\\Microsoft\\Internet Explorer\\Quick Launch\\Gruppe\\Eins.lnk"));
}
#endif

// Link 1's target file does not exist, so it is skipped without a log line. Link 2 names an
// unknown shell folder, which fails the call with this message. Without a count key the call makes
// no links and still succeeds.
TEST(ShellLinks, MissingTargetIsSkippedAndUnknownFolderFails) {
  LinkFixture f;
  f.script["Links|count"] = "2";
  f.Link(1, "Fehlt", "sfDesktop");
  f.script["Links|LinkTarget1"] = "fehlt.exe";
  f.Link(2, "Falsch", "sfDesktopp");
  Status st = GenerateShellLinks(f.ctx, f.read, "Links", f.app, false, 0);
  EXPECT_EQ(st.message(), "ShellFolder \"sfDesktopp\" nicht bekannt!");
  EXPECT_TRUE(f.Log().empty());
  f.script.erase("Links|count");
  EXPECT_TRUE(GenerateShellLinks(f.ctx, f.read, "Links", f.app, false, 0).ok()) << "no count, no links";
}

// LINK.DAT is a CRLF settings file with a [Links] section to create and a [LinksToDelete] section
// to remove. Quick-launch links from it go under the all-users AppData, unlike the numbered script
// section above. Nie does not exist, so deleting it is not logged.
TEST(ShellLinks, LinkDatCreatesAndDeletesAndDeleteShellLinksLogs) {
  LinkFixture f;
  f.s.Write(f.all + "Desktop\\Alt.lnk", "old");
  f.s.Write(f.app + "LINK.DAT",
            "[Links]\r\ncount=1\r\nLinkTarget1=prog.exe\r\nLinkName1=Neu\r\nShellFolder1=sfQuickLaunch\r\n"
            "Subfolder1=\\\r\n[LinksToDelete]\r\ncount=2\r\nLinkName1=Alt\r\nShellFolder1=sfDesktop\r\n"
            "LinkName2=Nie\r\nShellFolder2=sfDesktop\r\n");
  ASSERT_TRUE(GenerateShellLinksFromFile(f.ctx, f.app + "LINK.DAT").ok());
  std::string ql = f.all + "AppData\\Microsoft\\Internet Explorer\\Quick Launch\\Neu.lnk";
  EXPECT_TRUE(f.s.host().FileExists(ql)) << "LINK.DAT creates quick-launch links for all users too";
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"Shell Link: " + ql, "Delete Link: " + f.all + "Desktop\\Alt.lnk"}));

  // After Finish, Log() shows only lines written afterwards, so the next check sees just the
  // deletion.
  f.ilog.Finish();
  f.script["Komp|LinkName"] = "Neu";
  f.script["Komp|ShellFolder"] = "sfQuickLaunch";
  DeleteShellLinks(f.ctx, f.read, "Komp", -1);
  EXPECT_FALSE(f.s.host().FileExists(ql));
  EXPECT_EQ(f.Log(), std::vector<std::string>{"Delete Link: " + ql});
}

// Without Uninstall.dat in the source folder, MakeUninstallEntries succeeds and does nothing. Once
// it exists, it replaces the read-only Uninstall.exe (attribute 1) and the product key is written
// under the Uninstall key.
TEST(UninstallEntries, CopiesTheUninstallerWritesTheKeyAndLogsTheBlock) {
  LinkFixture f;
  std::string src = f.s.root() + "CD\\";
  UninstallEntry e{"Uninstall", f.app, "2.1", "QvTestProduct", "CD", src};
  f.script["Uninstall|DisplayName"] = "Quarvel Test";
  ASSERT_TRUE(MakeUninstallEntries(f.ctx, f.read, e).ok());
  EXPECT_TRUE(f.Log().empty()) << "without Uninstall.dat nothing happens";
  f.s.Write(src + "Uninstall.dat", "MZ");
  f.s.Write(f.app + "Uninstall.exe", "old");
  f.s.host().SetAttributes(f.app + "Uninstall.exe", 1);
  ASSERT_TRUE(MakeUninstallEntries(f.ctx, f.read, e).ok());
  EXPECT_EQ(f.s.Read(f.app + "Uninstall.exe"), "MZ");
  std::string key = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvTestProduct";
  auto v = f.s.host().RegRead(RegRoot::kLocalMachine, key, "UninstallString");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->data, "\"" + f.app + "Uninstall.exe\" -uninstall");
  EXPECT_EQ(f.s.host().RegRead(RegRoot::kLocalMachine, key, "DisplayName")->data, "Quarvel Test");
  // The whole registration is logged as 19 lines, with the key at index 1 and the Comments value
  // last. A change to the values written shifts these indices.
  ASSERT_EQ(f.Log().size(), 19u);
  EXPECT_EQ(f.Log()[1], "RegDB Key: " + key);
  EXPECT_EQ(f.Log()[18], "RegDB Name: Comments");
  for (auto& n : f.s.host().RegValueNames(RegRoot::kLocalMachine, key))
    f.s.host().RegRemoveValue(RegRoot::kLocalMachine, key, n);
  f.s.host().RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, key);
}

// files.log lists three files, one per CRLF line, and b.dat is locked. DelFileList deletes a.dat,
// stops at b.dat, leaves c.dat and files.log, shows one message, calls the reset callback and
// returns false.
TEST(DelFileList, StopsAtTheFirstLockedFile) {
  LinkFixture f;
  f.s.Write(f.app + "a.dat", "a");
  f.s.Write(f.app + "b.dat", "b");
  f.s.Write(f.app + "c.dat", "c");
  f.s.Write(f.app + "files.log", f.app + "a.dat\r\n" + f.app + "b.dat\r\n" + f.app + "c.dat\r\n");
  std::vector<std::string> msgs;
  f.ctx.view.show_message = [&](const std::string& m) { msgs.push_back(m); };
  bool reset = false;
  f.s.Lock(f.app + "b.dat");
  EXPECT_FALSE(DelFileList(f.ctx, f.app, [&] { reset = true; }));
  f.s.Unlock(f.app + "b.dat");
  EXPECT_FALSE(f.s.host().FileExists(f.app + "a.dat"));
  EXPECT_TRUE(f.s.host().FileExists(f.app + "b.dat"));
  EXPECT_TRUE(f.s.host().FileExists(f.app + "c.dat"));
  EXPECT_TRUE(f.s.host().FileExists(f.app + "files.log"));
  EXPECT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(reset);
  // A null callback is accepted. With nothing locked, every listed file goes, and so does
  // files.log itself.
  EXPECT_TRUE(DelFileList(f.ctx, f.app, nullptr));
  EXPECT_FALSE(f.s.host().FileExists(f.app + "files.log"));
}

// files.log lies in the client folder, writable for every user: only files of the client folder go.
TEST(DelFileList, DeletesOnlyFilesOfTheClientFolder) {
  // The list holds an absolute path outside the folder, a path leaving it through ..\, a file of
  // the folder and a bare name. Only fetched.dat may be deleted, and the call still returns true.
  LinkFixture f;
  const std::string admin = f.s.root() + "Admin\\";
  f.s.Write(admin + "victim.txt", "v");
  f.s.Write(f.app + "fetched.dat", "a");
  f.s.Write(f.app + "files.log",
            admin + "victim.txt\r\n" + f.app + "..\\Admin\\victim.txt\r\n" + f.app + "fetched.dat\r\nvictim.txt\r\n");
  EXPECT_TRUE(DelFileList(f.ctx, f.app, nullptr));
  EXPECT_TRUE(f.s.host().FileExists(admin + "victim.txt"));
  EXPECT_FALSE(f.s.host().FileExists(f.app + "fetched.dat"));
}

// A link planted in place of a folder the removal clears ("@Exports\*", "@SKINS\*"): the link goes, the
// folder it points to keeps its files.
TEST(Removal, DeleteFolderNeverFollowsALink) {
  // SKINS and Exports\inner are made folder links to Admin. Where links cannot be created, the
  // test is skipped. DeleteFolder must remove each link itself and leave secret.dat in the folder
  // it points to.
  LinkFixture f;
  const std::string admin = f.s.root() + "Admin\\";
  f.s.Write(admin + "secret.dat", "s");
  f.s.Write(f.app + "Exports\\old.csv", "x");
  std::error_code ec;
  std::filesystem::create_directory_symlink(f.s.host().NativePath(admin), f.s.host().NativePath(f.app + "SKINS"), ec);
  if (!ec)
    std::filesystem::create_directory_symlink(f.s.host().NativePath(admin),
                                              f.s.host().NativePath(f.app + "Exports\\inner"), ec);
  if (ec || !f.s.host().IsLink(f.app + "SKINS")) GTEST_SKIP() << "no folder links here: " << ec.message();
  HostUninstallSystem system(f.s.host());
  system.DeleteFolder(f.app + "Exports\\");
  system.DeleteFolder(f.app + "SKINS\\");
  EXPECT_FALSE(f.s.host().DirExists(f.app + "Exports\\"));
  EXPECT_FALSE(f.s.host().IsLink(f.app + "SKINS"));
  EXPECT_EQ("s", f.s.Read(admin + "secret.dat"));
}

// The log's record in HKLM is written with the log through the journal (a rollback restores the old one)
// and decides before an elevated removal whether the log is what the wizard saved.
TEST(Removal, LogIntegrityIsRecordedWithTheLogAndChecked) {
  // The first record is made inside a run that is rolled back, so afterwards the log counts as
  // unrecorded. The second is committed, which makes ConfirmLogTrust accept the unchanged log.
  // Once a line is appended it refuses, and the question asked contains "verändert"; the callback
  // answers no to it.
  LinkFixture f;
  const std::string log = f.app + "install.log";
  const std::string saved = "*** Installation Started 1 ***\r\nFile Copy: @a.exe\r\n";
  f.s.Write(log, saved);
  {
    Journal j(f.s.host());
    ASSERT_TRUE(j.Begin(f.app).ok());
    ASSERT_TRUE(RecordLogIntegrity(j, log, saved).ok());
    j.Rollback();
  }
  EXPECT_EQ(installlog::LogTrust::kUnrecorded, CheckLogIntegrity(f.s.host(), log, saved));
  Journal j(f.s.host());
  ASSERT_TRUE(j.Begin(f.app).ok());
  ASSERT_TRUE(RecordLogIntegrity(j, log, saved).ok());
  ASSERT_TRUE(j.Commit().ok());
  std::vector<std::string> asked;
  auto ask = [&](const std::string& q) {
    asked.push_back(q);
    return false;
  };
  EXPECT_TRUE(ConfirmLogTrust(f.s.host(), log, ask));
  f.s.Write(log, saved + "Reg Server: " + f.s.root() + "planted.exe\r\n");
  EXPECT_FALSE(ConfirmLogTrust(f.s.host(), log, ask));
  ASSERT_EQ(1u, asked.size());
  EXPECT_NE(std::string::npos, asked[0].find("verändert"));
  // ForgetLogIntegrity drops the record, so the check reports kUnrecorded again.
  ForgetLogIntegrity(f.s.host(), log);
  EXPECT_EQ(installlog::LogTrust::kUnrecorded, CheckLogIntegrity(f.s.host(), log, saved));
}

// The file on disk has a UTF-8 name, while files.log holds the same name in single-byte ANSI.
// DelFileList must convert each line from ANSI to find the file; no message may appear.
TEST(DelFileList, ReadsTheListAsAnsiText) {
  LinkFixture f;
  const std::string utf8 = f.app +
                           "Formulare\xc3\x9c"
                           "bersicht \xc3\xa4\xc3\xb6.dat";  // Übersicht äö.dat
  const std::string ansi = f.app +
                           "Formulare\xdc"
                           "bersicht \xe4\xf6.dat";
  f.s.Write(utf8, "u");
  f.s.Write(f.app + "plain.dat", "p");
  f.s.Write(f.app + "files.log", ansi + "\r\n" + f.app + "plain.dat\r\n");
  std::vector<std::string> msgs;
  f.ctx.view.show_message = [&](const std::string& m) { msgs.push_back(m); };
  EXPECT_TRUE(DelFileList(f.ctx, f.app, nullptr));
  EXPECT_FALSE(f.s.host().FileExists(utf8));
  EXPECT_FALSE(f.s.host().FileExists(f.app + "plain.dat"));
  EXPECT_FALSE(f.s.host().FileExists(f.app + "files.log"));
  EXPECT_TRUE(msgs.empty());
}

#ifndef _WIN32
// The first server file is missing and skipped. The .ocx is registered through regsvr32.exe with
// /s and its quoted path, and the .exe is started with /RegServer. The third field of each
// Started() entry is empty for regsvr32 and holds the app folder for the exe.
TEST(RegisterServers, RegistersExistingFilesOnly) {
  LinkFixture f;
  f.script["RegServer|count"] = "3";
  f.script["RegServer|Server1"] = "fehlt.dll";
  f.script["RegServer|Server2"] = "Mit Blank\\x.ocx";
  f.script["RegServer|Server3"] = "srv.exe";
  f.s.Write(f.app + "Mit Blank\\x.ocx", "x");
  f.s.Write(f.app + "srv.exe", "x");
  // Resolves each server name by appending it to the base folder, so the relative names point into
  // the app folder.
  f.ctx.resolve_folder = [](const std::string& text, const std::string& base) { return base + text; };
  RegisterServers(f.ctx, f.read, "RegServer", f.app, 0);
  EXPECT_EQ(f.s.Started(), (std::vector<std::string>{"regsvr32.exe|/s \"" + f.app + "Mit Blank\\x.ocx\"|",
                                                     f.app + "srv.exe|/RegServer|" + f.app}));
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"Reg Server: " + f.app + "Mit Blank\\x.ocx",
                                               "Reg Server: " + f.app + "srv.exe"}));
}
#endif

}  // namespace
}  // namespace qv::setupwork
