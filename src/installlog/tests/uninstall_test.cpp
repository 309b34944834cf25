/*
 * Drives DoUninstall over an in-memory FakeSystem and a recording FakeUi. Each test sets up files,
 * folders, registry values, shared counters and a server window, removes one log, and inspects
 * what remains. DoUninstall takes the lines by reference and leaves in them the paths it could not
 * delete. Its outcome tells a completed run from a declined folder or server question. The fake
 * upper-cases every path and key it stores and records its calls in order, such as started
 * programs, sleeps, folder deletions and removal attempts.
 */
#include "installlog/uninstall.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/encoding.h"
#include "installlog/install_log.h"

namespace qv::installlog {
namespace {

using Lines = std::vector<std::string>;

// Every stored key and every lookup goes through this, so the fake's names match regardless of
// case.
std::string Up(const std::string& s) { return base::ToUpperText(s); }

// An in-memory machine: files and folders (case-insensitive Windows paths), registry keys with values,
// shared-file counters, and the server window.
class FakeSystem : public UninstallSystem {
 public:
  // Registers the file and every parent folder with a trailing backslash. The search starts at
  // index 3 to skip the drive root, so "C:\Prog\Sub\b.dll" adds "C:\PROG\" and "C:\PROG\SUB\" but
  // never "C:\".
  void AddFile(const std::string& f, bool locked = false) {
    files[Up(f)] = locked;
    for (size_t p = f.find('\\', 3); p != std::string::npos; p = f.find('\\', p + 1))
      dirs.insert(Up(f.substr(0, p + 1)));
  }
  bool HasFile(const std::string& f) const { return files.count(Up(f)) != 0; }
  bool HasDir(const std::string& d) const { return dirs.count(Up(d)) != 0; }
  void AddValue(RegRoot r, const std::string& key, const std::string& name) { reg[{r, Up(key)}].insert(Up(name)); }
  bool HasKey(RegRoot r, const std::string& key) const { return reg.count({r, Up(key)}) != 0; }
  bool HasValue(RegRoot r, const std::string& key, const std::string& name) const {
    auto it = reg.find({r, Up(key)});
    return it != reg.end() && it->second.count(Up(name)) != 0;
  }

  bool FileExists(const std::string& p) override { return HasFile(p); }
  // Locked files and unknown paths report failure and stay.
  bool DeleteFileForced(const std::string& p) override {
    auto it = files.find(Up(p));
    if (it == files.end() || it->second) return false;
    files.erase(it);
    return true;
  }
  // Removes every unlocked file below the folder, then every folder below it that no remaining
  // file lies under. A locked file therefore keeps its own folder and each folder above it inside
  // the tree.
  void DeleteFolder(const std::string& folder) override {
    deleted_folders.push_back(folder);
    const std::string u = Up(folder);
    for (auto it = files.begin(); it != files.end();)
      it = (it->first.rfind(u, 0) == 0 && !it->second) ? files.erase(it) : ++it;
    for (auto it = dirs.begin(); it != dirs.end();) {
      bool busy = false;
      for (auto& [f, locked] : files) busy |= f.rfind(*it, 0) == 0;
      it = (it->rfind(u, 0) == 0 && !busy) ? dirs.erase(it) : ++it;
    }
  }
  // Succeeds only for a known folder with no file and no other folder beneath it. Every attempt is
  // recorded, including one for a drive root, which the fake never lists and so always refuses.
  bool RemoveEmptyFolder(const std::string& folder) override {
    remove_attempts.push_back(folder);
    const std::string u = Up(folder);
    if (!dirs.count(u)) return false;
    for (auto& f : files)
      if (f.first.rfind(u, 0) == 0) return false;
    for (auto& d : dirs)
      if (d != u && d.rfind(u, 0) == 0) return false;
    dirs.erase(u);
    return true;
  }
  // An unregistered path is free to delete. Otherwise the counter drops by one: 2 becomes 1 and
  // the file must stay, while 1 reaches 0, the entry goes, and the caller may delete.
  bool ReleaseSharedFileRef(const std::string& p) override {
    auto it = shared.find(Up(p));
    if (it == shared.end()) return true;
    if (--it->second >= 1) return false;
    shared.erase(it);
    return true;
  }
  void DeleteRegistryValue(RegRoot r, const std::string& key, const std::string& name) override {
    auto it = reg.find({r, Up(key)});
    if (it != reg.end()) it->second.erase(Up(name));
  }
  // Keeps a key that still has a value or any subkey, meaning another key of the same root that
  // starts with this key plus a backslash.
  void DeleteRegistryKeyIfEmpty(RegRoot r, const std::string& key) override {
    auto it = reg.find({r, Up(key)});
    if (it == reg.end() || !it->second.empty()) return;
    for (auto& [k, v] : reg)
      if (k.first == r && k.second.rfind(Up(key) + "\\", 0) == 0) return;  // subkeys
    reg.erase(it);
  }
  // Records "program|params|folder" and fails only for programs listed in fail_start.
  bool StartProgram(const std::string& program, const std::string& params, const std::string& folder) override {
    started.push_back(program + "|" + params + "|" + folder);
    return !fail_start.count(program);
  }
  void Sleep(int ms) override { sleeps.push_back(ms); }
  bool ServerWindowExists() override { return server_window; }
  int ServerConnectionCount() override { return connections; }
  void RequestServerShutdown() override { shutdown_requested = true; }
  // After a shutdown request each wait counts down shutdown_polls. With the default 2, the window
  // disappears at the second wait.
  void WaitResponsive(int) override {
    if (shutdown_requested && --shutdown_polls <= 0) server_window = false;
  }
  bool SharedFileRegistered(const std::string& p) override { return shared.count(Up(p)) != 0; }
  // Every requested name is recorded, whether or not the fake firewall refuses it.
  bool RemoveFirewallRule(const std::string& name) override {
    removed_rules.push_back(name);
    return !fail_firewall;
  }

  std::map<std::string, bool> files;  // upper-cased path -> locked
  std::set<std::string> dirs;
  // (root, upper-cased key) maps to the set of upper-cased value names. A key exists as long as
  // its entry does, even with no values left.
  std::map<std::pair<RegRoot, std::string>, std::set<std::string>> reg;
  std::map<std::string, int> shared;
  std::set<std::string> fail_start;
  std::vector<std::string> removed_rules;
  bool fail_firewall = false;
  Lines started, deleted_folders, remove_attempts;
  std::vector<int> sleeps;
  bool server_window = false, shutdown_requested = false;
  int connections = 0, shutdown_polls = 2;
};

// Records stage starts and ends as "start<n>" and "done<n>" with the stage number, and keeps both
// kinds of question in one list.
class FakeUi : public UninstallUi {
 public:
  void StageStarted(UninstallStage s) override { events.push_back("start" + std::to_string(int(s))); }
  void StageFinished(UninstallStage s) override { events.push_back("done" + std::to_string(int(s))); }
  bool AskAbortForFolder(const std::string& text) override {
    questions.push_back(text);
    return abort_folder;
  }
  bool ConfirmServerTermination(const std::string& text) override {
    questions.push_back(text);
    return terminate;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  Lines events, questions, messages;
  bool abort_folder = false, terminate = true;
};

// Uninstall key for the product id QV, of the same form the writer logs for an id.
const char kUninstKey[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV";

// A product installed twice into C:\Prog\ (two blocks, one destination), with everything a log holds.
Lines ProductLog() {
  // Also covers obsolete.dll, copied and then deleted in the same log, and a second block that
  // switches the registry root to the current user.
  return {
      "*** THIS FILE MUST NOT BE ALTERED! ***",
      "RegDB Name: Ignored",  // before any key: deletes nothing
      "*** Installation Started 1 ***",
      "Title: Q",
      "ProductID: QV",
      "Destination: C:\\Prog\\",
      "Made Dir: @",
      "File Copy: @a.exe",
      "File Copy: @Sub\\b.dll",
      "File Copy: @user-locked.dat",
      "Shared File: C:\\Common\\two.dll",
      "Shared File: C:\\Common\\one.dll",
      "File Create: @never-existed.ini",
      "File Create: @SKINS\\*",
      "File Copy: @obsolete.dll",
      "File Delete: @obsolete.dll",
      "Shell Link: C:\\Links\\Q.lnk",
      "Reg Server: C:\\Prog\\srv.exe",
      "Reg Server: C:\\Prog Files\\lib.ocx",
      "RegDB RootKey: HKEY_LOCAL_MACHINE",
      "RegDB Key: \\Software\\Q",
      "RegDB Key: \\Software\\Q\\1.0",
      "RegDB Name: InstallPath",
      "RegDB Key: " + std::string(kUninstKey),
      "RegDB Name: UninstallString",
      "RegDB Name: DisplayName",
      "garbage without any prefix",
      "*** Installation Started 2 ***",
      "Title: Q",
      "ProductID: QV",
      "Destination: C:\\Prog\\",
      "File Copy: @c.txt",
      "RegDB RootKey: HKEY_CURRENT_USER",
      "RegDB Key: \\Software\\Q\\User",
      "RegDB Name: Last",
  };
}

// The matching machine: two locked files, a shared dll with two references and one with one, and
// an unlogged UserSetting under \Software\Q\1.0.
void SetUpProduct(FakeSystem& sys) {
  for (const char* f : {"C:\\Prog\\a.exe", "C:\\Prog\\Sub\\b.dll", "C:\\Prog\\c.txt", "C:\\Prog\\SKINS\\s1.bmp",
                        "C:\\Prog\\SKINS\\Temp\\t.tmp", "C:\\Common\\two.dll", "C:\\Common\\one.dll",
                        "C:\\Links\\Q.lnk", "C:\\Prog\\srv.exe", "C:\\Prog Files\\lib.ocx"}) {
    sys.AddFile(f);
  }
  sys.AddFile("C:\\Prog\\user-locked.dat", true);
  sys.AddFile("C:\\Prog\\obsolete.dll", true);
  sys.shared["C:\\COMMON\\TWO.DLL"] = 2;
  sys.shared["C:\\COMMON\\ONE.DLL"] = 1;
  sys.AddValue(RegRoot::kLocalMachine, "\\Software\\Q\\1.0", "InstallPath");
  sys.AddValue(RegRoot::kLocalMachine, "\\Software\\Q\\1.0", "UserSetting");  // not logged: key stays
  sys.AddValue(RegRoot::kLocalMachine, kUninstKey, "UninstallString");
  sys.AddValue(RegRoot::kLocalMachine, kUninstKey, "DisplayName");
  sys.AddValue(RegRoot::kLocalMachine, "\\Software\\Q", "Ignored");
  sys.AddValue(RegRoot::kCurrentUser, "\\Software\\Q\\User", "Last");
}

TEST(DoUninstall, RemovesWhatTheLogRecordsAndReportsLeftovers) {
  FakeSystem sys;
  SetUpProduct(sys);
  FakeUi ui;
  Lines lines = ProductLog();
  UninstallOptions opt;
  opt.expected_folder = "c:\\prog\\";  // same folder, other case: no question
  ASSERT_EQ(DoUninstall(lines, opt, sys, ui), UninstallOutcome::kCompleted);

  // Leftovers: the locked copied file only (the locked "File Delete:" one is quiet).
  EXPECT_EQ(lines, Lines{"C:\\Prog\\user-locked.dat"});
  EXPECT_TRUE(ui.questions.empty());
  for (const char* gone : {"C:\\Prog\\a.exe", "C:\\Prog\\Sub\\b.dll", "C:\\Prog\\c.txt", "C:\\Prog\\SKINS\\s1.bmp",
                           "C:\\Prog\\SKINS\\Temp\\t.tmp", "C:\\Common\\one.dll", "C:\\Links\\Q.lnk"}) {
    EXPECT_FALSE(sys.HasFile(gone)) << gone;
  }
  // Shared file with counter 2: stays, counter 1.
  EXPECT_TRUE(sys.HasFile("C:\\Common\\two.dll"));
  EXPECT_EQ(sys.shared["C:\\COMMON\\TWO.DLL"], 1);
  EXPECT_FALSE(sys.shared.count("C:\\COMMON\\ONE.DLL"));
  // Folders: Sub and SKINS went, C:\Prog stays (the locked file), the emptied link folder went.
  EXPECT_FALSE(sys.HasDir("C:\\Prog\\Sub\\"));
  EXPECT_FALSE(sys.HasDir("C:\\Prog\\SKINS\\"));
  EXPECT_TRUE(sys.HasDir("C:\\Prog\\"));
  EXPECT_FALSE(sys.HasDir("C:\\Links\\"));
  // Only the wildcard entry SKINS\* leads to a folder deletion. Sub and the link folder disappear
  // through the empty-folder walk.
  EXPECT_EQ(sys.deleted_folders, Lines{"C:\\Prog\\SKINS\\"});
  // The walk up from a folder reaches the drive root.
  EXPECT_NE(std::find(sys.remove_attempts.begin(), sys.remove_attempts.end(), "C:\\"), sys.remove_attempts.end());

  // Registry: logged values gone; empty keys deleted, a key with an unlogged value stays; a name before any
  // key deleted nothing; roots follow "RegDB RootKey: ".
  EXPECT_FALSE(sys.HasKey(RegRoot::kLocalMachine, kUninstKey));
  EXPECT_TRUE(sys.HasValue(RegRoot::kLocalMachine, "\\Software\\Q\\1.0", "UserSetting"));
  EXPECT_FALSE(sys.HasValue(RegRoot::kLocalMachine, "\\Software\\Q\\1.0", "InstallPath"));
  EXPECT_TRUE(sys.HasValue(RegRoot::kLocalMachine, "\\Software\\Q", "Ignored"));
  EXPECT_FALSE(sys.HasKey(RegRoot::kCurrentUser, "\\Software\\Q\\User"));

  // Servers in sorted order, each followed by 5 s; a blank in the path quotes it for regsvr32.
  EXPECT_EQ(sys.started,
            (Lines{"regsvr32.exe|/u /s \"C:\\Prog Files\\lib.ocx\"|", "C:\\Prog\\srv.exe|/UnregServer|C:\\Prog\\"}));
  EXPECT_EQ(sys.sleeps, (std::vector<int>{5000, 5000}));

  // Six stages, numbered 0 to 5, each started and finished once, in order.
  EXPECT_EQ(ui.events, (Lines{"start0", "done0", "start1", "done1", "start2", "done2", "start3", "done3", "start4",
                              "done4", "start5", "done5"}));
}

// The question comes only when the log names one distinct destination, counting duplicates once,
// that differs from a non-empty expected folder ignoring case. Two different destinations never
// ask.
TEST(DoUninstall, FolderQuestionOnlyForExactlyOneDifferentDestination) {
  struct Case {
    Lines log;
    std::string expected;
    bool asked;
  } cases[] = {
      {{"Destination: C:\\Prog\\", "File Copy: @a"}, "C:\\Other\\", true},
      {{"Destination: C:\\Prog\\", "File Copy: @a"}, "C:\\PROG\\", false},
      {{"Destination: C:\\Prog\\", "File Copy: @a"}, "", false},
      {{"Destination: C:\\Prog\\", "Destination: C:\\Prog\\", "File Copy: @a"}, "C:\\Other\\", true},
      {{"Destination: C:\\Prog\\", "Destination: C:\\DB\\", "File Copy: @a"}, "C:\\Other\\", false},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.AddFile("C:\\Prog\\a");
    sys.AddFile("C:\\DB\\a");
    FakeUi ui;
    // Any question is answered with "abort", so the asked cases also prove that nothing was
    // removed and the lines stayed as given.
    ui.abort_folder = true;
    Lines lines = c.log;
    UninstallOptions opt;
    opt.expected_folder = c.expected;
    const UninstallOutcome out = DoUninstall(lines, opt, sys, ui);
    EXPECT_EQ(ui.questions.size(), c.asked ? 1u : 0u) << c.expected;
    EXPECT_EQ(out, c.asked ? UninstallOutcome::kFolderDeclined : UninstallOutcome::kCompleted);
    if (c.asked) {
      EXPECT_EQ(lines, c.log);  // untouched
      EXPECT_TRUE(sys.HasFile("C:\\Prog\\a"));
    }
  }
  // The two wordings differ in their line ends (CR LF against LF) and in the program named. Both
  // texts are compared byte for byte.
  EXPECT_EQ(FolderQuestionText(FolderQuestionWording::kUninstaller, "C:\\X\\"),
            "Der Ordner der zu entfernenden Dateien entspricht nicht dem \r\ndes Deinstallationsassistenten! Es "
            "werden Dateinen in \r\n\"C:\\X\\\" gelöscht! \r\nSoll der Vorgang abgebrochen und der "
            "Deinstallationsassistent \r\nbeendet werden?");
  EXPECT_EQ(FolderQuestionText(FolderQuestionWording::kWizard, "C:\\X\\"),
            "Der Ordner der zu entfernenden Dateien entspricht nicht dem \nder Deinstallationslogdatei! Es werden "
            "Dateinen in \n\"C:\\X\\\" gelöscht! \nSoll der Vorgang abgebrochen und der Installationsassistent \n"
            "beendet werden?");
}

TEST(DoUninstall, DeclinedQuestionChangesNothingNotEvenSharedCounters) {
  FakeSystem sys;
  SetUpProduct(sys);
  FakeUi ui;
  ui.abort_folder = true;
  Lines lines = ProductLog();
  UninstallOptions opt;
  opt.expected_folder = "C:\\Elsewhere\\";
  opt.wording = FolderQuestionWording::kUninstaller;
  EXPECT_EQ(DoUninstall(lines, opt, sys, ui), UninstallOutcome::kFolderDeclined);
  // The question comes before any change: shared counters, started programs and registry values
  // all stay as set up.
  EXPECT_EQ(sys.shared["C:\\COMMON\\TWO.DLL"], 2);
  EXPECT_EQ(sys.shared["C:\\COMMON\\ONE.DLL"], 1);
  EXPECT_TRUE(sys.started.empty());
  EXPECT_TRUE(sys.HasValue(RegRoot::kLocalMachine, kUninstKey, "DisplayName"));
}

TEST(DoUninstall, ServerLogAsksForConnectionsAndShutsTheServerDown) {
  // The id here is lower case while the platform test writes it in mixed case, and both lead to
  // the server handling.
  const Lines log = {"Title: Morvane-Datenbank-Server", "ProductID: dorer2udirudiv", "Destination: C:\\DB\\",
                     "File Copy: @nxServer.exe"};
  {  // connections, the user keeps them: nothing happens
    FakeSystem sys;
    sys.AddFile("C:\\DB\\nxServer.exe");
    sys.server_window = true;
    sys.connections = 3;
    FakeUi ui;
    ui.terminate = false;
    Lines lines = log;
    EXPECT_EQ(DoUninstall(lines, {}, sys, ui), UninstallOutcome::kServerDeclined);
    EXPECT_EQ(ui.questions, Lines{ConnectionQuestionText(3)});
    // A lone CR separates the two sentences of this question.
    EXPECT_EQ(ui.questions[0],
              "Es sind 3 Verbindungen mit dem Datenbankserver aktiv! \r"
              "Sind Sie sicher, daß Sie den Datenbankserver terminieren wollen?");
    EXPECT_FALSE(sys.shutdown_requested);
    EXPECT_TRUE(sys.HasFile("C:\\DB\\nxServer.exe"));
  }
  {  // no connections: no question, shut down, wait until the window is gone, then remove
    FakeSystem sys;
    sys.AddFile("C:\\DB\\nxServer.exe");
    sys.server_window = true;
    FakeUi ui;
    Lines lines = log;
    // With shutdown_polls at 2 the window vanishes at the second wait, and only then is
    // nxServer.exe deleted.
    EXPECT_EQ(DoUninstall(lines, {}, sys, ui), UninstallOutcome::kCompleted);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(sys.shutdown_requested);
    EXPECT_FALSE(sys.server_window);
    EXPECT_FALSE(sys.HasFile("C:\\DB\\nxServer.exe"));
  }
}

TEST(DoUninstall, ServiceRemovalAndUnregistrationFailures) {
  FakeSystem sys;
  sys.AddFile("C:\\DB\\nxServer.exe");
  // Both the service program and regsvr32 fail to start. Each failure becomes a message, and the
  // removal still completes.
  sys.fail_start = {"C:\\DB\\nxServer.exe", "regsvr32.exe"};
  FakeUi ui;
  // The Reg Server path is trimmed of its surrounding blanks. With no blank left inside, it goes
  // to regsvr32 unquoted.
  Lines lines = {"ProductID: VORov2EROdeduvo", "Destination: C:\\DB\\", "Reg Server:   C:\\DB\\x.dll  "};
  UninstallOptions opt;
  opt.remove_service = true;
  EXPECT_EQ(DoUninstall(lines, opt, sys, ui), UninstallOutcome::kCompleted);
  EXPECT_EQ(sys.started,
            (Lines{"regsvr32.exe|/u /s C:\\DB\\x.dll|", "C:\\DB\\nxServer.exe|/UNINSTALL /SILENT|C:\\DB\\"}));
  EXPECT_EQ(ui.messages,
            (Lines{"x.dll konnte nicht deregistriert werden!", "DB-Service konnte nicht beendet werden!"}));
  // 5000 follows the regsvr32 call and 3000 the service call, in the order the programs were
  // started.
  EXPECT_EQ(sys.sleeps, (std::vector<int>{5000, 3000}));

  // The wizard's options never touch the service.
  FakeSystem sys2;
  sys2.AddFile("C:\\DB\\nxServer.exe");
  // Without remove_service the server program is never started, although it exists in the
  // destination.
  lines = {"ProductID: VORov2EROdeduvo", "Destination: C:\\DB\\"};
  EXPECT_EQ(DoUninstall(lines, {}, sys2, ui), UninstallOutcome::kCompleted);
  EXPECT_TRUE(sys2.started.empty());
}

TEST(DoUninstall, ProgressMarksAndDamagedLogs) {
  {  // three lines: all three early marks at the first line
    FakeSystem sys;
    FakeUi ui;
    // With only three lines, the early progress marks all fall on the first line, so stages 0 to 2
    // finish before stage 3 starts.
    Lines lines = {"Title: Q", "Destination: C:\\P\\", "Made Dir: @"};
    DoUninstall(lines, {}, sys, ui);
    EXPECT_EQ(Lines(ui.events.begin(), ui.events.begin() + 7),
              (Lines{"start0", "done0", "start1", "done1", "start2", "done2", "start3"}));
  }
  {  // entries without a destination, relative or control-character paths, roots, the installation
     // folder itself: nothing is touched
    FakeSystem sys;
    sys.AddFile("C:\\keep\\x");
    FakeUi ui;
    // Every entry is unusable. "@" entries come before any destination, one path is relative, one
    // is a wildcard on a drive root, another a wildcard on a share, one contains a NUL, and one is
    // a truncated prefix. After the destination, "@*" and "C:\*" would empty the installation
    // folder or its parent.
    Lines lines = {"File Copy: @x", "Made Dir: @", "File Copy: relative.txt", "File Create: C:\\*",
                   "File Copy: \\\\srv\\share\\*", std::string("File Copy: C:\\keep\\x\0y", 23), "File Cop",
                   "Shared File: @s.dll", "Reg Server: @r.dll",
                   // an installation folder, or a parent of it, is never emptied by a "*" entry
                   "Destination: C:\\keep\\", "File Create: @*", "File Copy: C:\\*"};
    sys.shared["S.DLL"] = 1;
    EXPECT_EQ(DoUninstall(lines, {}, sys, ui), UninstallOutcome::kCompleted);
    // Rejected entries are not reported back: lines ends empty.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sys.HasFile("C:\\keep\\x"));
    EXPECT_TRUE(sys.deleted_folders.empty());
    EXPECT_TRUE(sys.started.empty());
    // The "@" shared entry had no destination to expand against, so S.DLL keeps its counter of 1.
    EXPECT_EQ(sys.shared["S.DLL"], 1);
  }
}

TEST(DoUninstall, ConcatenatedLogsExpandAgainstTheirOwnDestination) {
  FakeSystem sys;
  sys.AddFile("C:\\Prog\\a.exe");
  sys.AddFile("C:\\DB\\a.exe");
  sys.AddFile("C:\\DB\\nxServer.nxdbworksettings");
  FakeUi ui;
  // Each "@" expands against the latest Destination line before it, so the two "@a.exe" entries
  // name two different files.
  Lines lines = {"Destination: C:\\Prog\\", "File Copy: @a.exe", "Made Dir: @",
                 "Destination: C:\\DB\\",   "File Copy: @a.exe", "Made Dir: @"};
  UninstallOptions opt;
  opt.expected_folder = "C:\\Other\\";  // two destinations: no question
  EXPECT_EQ(DoUninstall(lines, opt, sys, ui), UninstallOutcome::kCompleted);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_FALSE(sys.HasFile("C:\\Prog\\a.exe"));
  EXPECT_FALSE(sys.HasDir("C:\\Prog\\"));
  EXPECT_FALSE(sys.HasFile("C:\\DB\\a.exe"));
  EXPECT_TRUE(sys.HasDir("C:\\DB\\"));  // the unlogged settings file keeps its folder, silently
  EXPECT_TRUE(lines.empty());
}

// Lines appended to a log in a folder every user can write, by someone who wants the elevated removal to
// delete, run or unregister things outside the installation. With a scope only the installation's own
// entries act.
TEST(DoUninstallScope, EntriesOutsideTheInstallationAreSkipped) {
  FakeSystem sys;
  for (const char* f : {"C:\\Prog\\a.exe", "C:\\Prog\\SKINS\\s.bmp", "C:\\Prog\\lib.ocx", "C:\\Admin\\victim.txt",
                        "C:\\Admin\\sub\\v2.txt", "C:\\Windows\\system32\\kernel.dll", "C:\\Links\\Q.lnk",
                        "C:\\Links\\evil.txt", "C:\\Prog\\planted.exe", "C:\\Common\\reg.dll"})
    sys.AddFile(f);
  // reg.dll lies outside the scope folders but carries a shared counter, while kernel.dll, named
  // by a planted Shared File line, has none.
  sys.shared[Up("C:\\Common\\reg.dll")] = 1;
  sys.AddValue(RegRoot::kLocalMachine, "\\SOFTWARE\\Morvane\\Q", "InstallPath");
  sys.AddValue(RegRoot::kLocalMachine, "\\SYSTEM\\CurrentControlSet\\Services\\X", "Start");
  Lines lines = {
      "Destination: C:\\Prog\\",
      "File Copy: @a.exe",
      "File Copy: @lib.ocx",
      "File Create: @SKINS\\*",
      "Shared File: C:\\Common\\reg.dll",
      "Shell Link: C:\\Links\\Q.lnk",
      "Reg Server: C:\\Prog\\lib.ocx",
      "RegDB RootKey: HKEY_LOCAL_MACHINE",
      "RegDB Key: \\SOFTWARE\\Morvane\\Q",
      "RegDB Name: InstallPath",
      // appended:
      "File Create: C:\\Admin\\victim.txt",
      "File Copy: @..\\Admin\\victim.txt",
      "File Create: @..\\Admin\\*",
      "File Create: @*",
      "File Copy: C:/Prog/../Windows/system32/kernel.dll",
      "Made Dir: @..\\Admin\\sub\\",
      "Shared File: C:\\Windows\\system32\\kernel.dll",
      "Shell Link: C:\\Links\\evil.txt",
      "Shell Link: C:\\Admin\\victim.lnk",
      "Reg Server: C:\\Prog\\planted.exe",
      "Reg Server: C:\\Admin\\victim.txt",
      "RegDB Key: \\SYSTEM\\CurrentControlSet\\Services\\X",
      "RegDB Name: Start",
      "Destination: C:\\Admin\\",
      "File Copy: @sub\\v2.txt",
  };
  // The scope bounds file entries to the folders, shell links to link_folders and registry entries
  // to the product keys. Entries that climb out with ".." or lie outside are skipped. An "@*"
  // entry would empty the installation folder and is skipped as well.
  UninstallOptions options;
  options.scope.folders = {"C:\\Prog\\"};
  options.scope.link_folders = {"C:\\Links\\"};
  options.scope.keys = ProductRegistryKeys();
  FakeUi ui;
  ASSERT_EQ(UninstallOutcome::kCompleted, DoUninstall(lines, options, sys, ui));
  for (const char* gone :
       {"C:\\Prog\\a.exe", "C:\\Prog\\SKINS\\s.bmp", "C:\\Prog\\lib.ocx", "C:\\Links\\Q.lnk", "C:\\Common\\reg.dll"})
    EXPECT_FALSE(sys.HasFile(gone)) << gone;
  for (const char* kept : {"C:\\Admin\\victim.txt", "C:\\Admin\\sub\\v2.txt", "C:\\Windows\\system32\\kernel.dll",
                           "C:\\Links\\evil.txt", "C:\\Prog\\planted.exe"})
    EXPECT_TRUE(sys.HasFile(kept)) << kept;
  // Only the logged SKINS\* wildcard deletes a folder; "@..\Admin\*" and "@*" never reach
  // DeleteFolder.
  EXPECT_EQ(Lines{"C:\\Prog\\SKINS\\"}, sys.deleted_folders);
  EXPECT_EQ(Lines{"regsvr32.exe|/u /s C:\\Prog\\lib.ocx|"}, sys.started);
  EXPECT_FALSE(sys.HasValue(RegRoot::kLocalMachine, "\\SOFTWARE\\Morvane\\Q", "InstallPath"));
  // The services key lies outside the product's registry keys, so its value survives although the
  // log names it.
  EXPECT_TRUE(sys.HasValue(RegRoot::kLocalMachine, "\\SYSTEM\\CurrentControlSet\\Services\\X", "Start"));
  // Neither the "Made Dir" line climbing out with ".." nor the second destination outside the
  // scope touches C:\Admin\sub\.
  EXPECT_TRUE(sys.HasDir("C:\\Admin\\sub\\"));
}

// The server installation records its firewall rule; removal takes away exactly the rules of the form it
// gives for programs inside the installation. A planted line cannot remove anyone else's rule.
TEST(DoUninstallScope, FirewallRulesOfTheServerOnly) {
  // The rule name is a fixed prefix followed by the program path in parentheses.
  // ServerFirewallRuleProgram reverses this and yields empty text for a name of any other form.
  const std::string ours = ServerFirewallRuleName("C:\\Prog\\nxServer.exe");
  EXPECT_EQ("Quarvel Datenbankserver (C:\\Prog\\nxServer.exe)", ours);
  EXPECT_EQ("C:\\Prog\\nxServer.exe", ServerFirewallRuleProgram(ours));
  EXPECT_EQ("", ServerFirewallRuleProgram("Remote Desktop (TCP-In)"));
  Lines lines = {
      "Destination: C:\\Prog\\",
      "Firewall Rule: " + ours,
      "Firewall Rule: Remote Desktop (TCP-In)",                            // someone else's rule
      "Firewall Rule: Quarvel Datenbankserver (C:\\Other\\nxServer.exe)",  // another server's
      "Firewall Rule: Quarvel Datenbankserver (C:\\Prog\\..\\Other\\x.exe)",
      "Firewall Rule: Quarvel Datenbankserver ()",
  };
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the firewall refuses" : "the firewall removes");
    FakeSystem sys;
    sys.fail_firewall = refused;
    Lines copy = lines;
    UninstallOptions options;
    options.scope.folders = {"C:\\Prog\\"};
    options.scope.keys = ProductRegistryKeys();
    FakeUi ui;
    ASSERT_EQ(UninstallOutcome::kCompleted, DoUninstall(copy, options, sys, ui));
    EXPECT_EQ(Lines{ours}, sys.removed_rules);
    EXPECT_TRUE(ui.messages.empty());  // a rule the firewall keeps is traced, not a reason to stop
  }
  // Without a scope (the uninstaller of a log it trusts) only the rule form is checked.
  FakeSystem sys;
  Lines copy = lines;
  FakeUi ui;
  ASSERT_EQ(UninstallOutcome::kCompleted, DoUninstall(copy, UninstallOptions(), sys, ui));
  // Without a scope, rules for other folders are attempted too, while a foreign name and an empty
  // program are still left alone.
  EXPECT_EQ((Lines{ours, "Quarvel Datenbankserver (C:\\Other\\nxServer.exe)",
                   "Quarvel Datenbankserver (C:\\Prog\\..\\Other\\x.exe)"}),
            sys.removed_rules);
}

// star allows one trailing "*" part. The result uses backslashes, drops empty and "." parts,
// resolves "..", keeps the original case, and is empty for anything unusable.
TEST(NormalizePath, PlainFormOrUnusable) {
  struct Case {
    const char* in;
    bool star;
    const char* out;
  } cases[] = {
      {"C:\\Prog\\a.exe", false, "C:\\Prog\\a.exe"},
      {"c:/Prog//Sub/./b.dll", false, "c:\\Prog\\Sub\\b.dll"},
      {"C:\\Prog\\Sub\\..\\x.dat", false, "C:\\Prog\\x.dat"},
      {"C:\\Prog\\", false, "C:\\Prog\\"},
      {"C:\\Prog\\SKINS\\*", true, "C:\\Prog\\SKINS\\*"},
      {"\\\\srv\\share\\Q\\a.exe", false, "\\\\srv\\share\\Q\\a.exe"},
      {"C:\\Prog\\SKINS\\*", false, ""},            // a wildcard only where allowed
      {"C:\\Prog\\*\\a", true, ""},                 // and only as the last part
      {"C:\\..\\Windows", false, ""},               // above the root
      {"\\\\srv\\share\\..\\other\\a", false, ""},  // a share is part of the root
      {"\\\\srv\\", false, ""},                     // no share
      {"\\\\srv\\share", false, "\\\\srv\\share\\"},
      {"@a.exe", false, ""},  // relative
      {"Prog\\a.exe", false, ""},
      {"\\\\?\\C:\\Windows\\x", false, ""},  // device prefixes
      {"\\\\.\\PhysicalDrive0", false, ""},
      {"C:\\Prog\\a.exe:stream", false, ""},  // alternate data stream
      {"C:\\Prog\\...\\x", false, ""},        // Windows drops trailing points
      {"C:\\Prog\\.. \\x", false, ""},
      {"C:\\Prog\\a\tb", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, NormalizePath(c.in, c.star)) << c.in;
  // IsPathInside ignores case, accepts the folder itself with or without its backslash, matches
  // only whole parts, and is false for an empty folder.
  EXPECT_TRUE(IsPathInside("C:\\PROG\\a.exe", "c:\\prog"));
  EXPECT_TRUE(IsPathInside("C:\\Prog", "C:\\Prog\\"));
  EXPECT_FALSE(IsPathInside("C:\\Program\\a.exe", "C:\\Prog"));
  EXPECT_FALSE(IsPathInside("C:\\Prog\\a.exe", ""));
}

}  // namespace
}  // namespace qv::installlog
