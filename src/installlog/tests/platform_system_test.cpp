// DoUninstall over the runtime and the in-memory platform: the same path the programs take, with the
// machine faked where Wine cannot show it (files held open, shared-file counters, the server window).
#include "installlog/platform_system.h"

#include <gtest/gtest.h>

#include "installlog/install_log.h"
#include "platform/fake/fake_platform.h"
#include "platform/shared_files.h"

namespace qv::installlog {
namespace {

using platform::FakePlatform;
using Lines = std::vector<std::string>;
// Shared-file counters are DWORD values under this key in the local-machine root, one value per
// file path, as the setup below writes them.
constexpr platform::RegRoot kLm = platform::RegRoot::kLocalMachine;
constexpr const char* kShared = platform::kSharedFilesKey;

// Never aborts on the folder question, records each server question and answers it with terminate,
// and collects the messages shown.
class UiLog : public UninstallUi {
 public:
  bool AskAbortForFolder(const std::string&) override { return false; }
  bool ConfirmServerTermination(const std::string& text) override {
    questions.push_back(text);
    return terminate;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  Lines questions, messages;
  bool terminate = true;
};

TEST(PlatformUninstall, RemovesAnInstallationWrittenByTheWriter) {
  FakePlatform fake;
  platform::ScopedPlatform scope(&fake);
  const std::string d = "C:\\Programme\\Q\\";
  // Q.exe is read-only, so the platform's forced delete has to clear that attribute for the file
  // to go.
  fake.AddFile(d + "Q.exe", "exe", platform::kAttrReadOnly);
  fake.AddFile(d + "Sub\\b.dll", "dll");
  fake.AddFile(d + "SKINS\\Temp\\t.skn", "skin");
  fake.AddFile(d + "locked.dat", "in use");
  // The locked file cannot be deleted. It stays behind and is the one leftover DoUninstall hands
  // back in lines.
  fake.SetLocked(d + "locked.dat", true);
  // user.txt is not in the log, so it keeps the destination folder alive.
  fake.AddFile(d + "user.txt", "the user's");
  fake.AddFile("C:\\Common\\shared.dll", "shared");
  fake.AddFile("C:\\Common\\last.dll", "shared");
  // shared.dll holds two references and last.dll one. Releasing one reference each deletes only
  // last.dll and leaves shared.dll at 1.
  ASSERT_TRUE(fake.RegWriteDword(kLm, kShared, "C:\\Common\\shared.dll", 2).ok());
  ASSERT_TRUE(fake.RegWriteDword(kLm, kShared, "C:\\Common\\last.dll", 1).ok());
  ASSERT_TRUE(fake.RegWriteString(kLm, "\\Software\\Q\\1.0", "InstallPath", d).ok());
  ASSERT_TRUE(fake.RegWriteString(kLm, "\\Software\\Q", "Kept", "x").ok());

  InstallLog log;
  BlockIdentity id{BlockKind::kProduct, "Q", "QID", "1.0", "1", "D:\\", d};
  ASSERT_FALSE(log.Begin(id, std::nullopt, "t"));
  log.NeedDestinationFolder(false);
  log.FileCopy(d + "Q.exe");
  log.FileCopy(d + "Sub\\b.dll");
  log.FileCopy(d + "locked.dat");
  log.SharedFile("C:\\Common\\shared.dll");
  log.SharedFile("C:\\Common\\last.dll");
  log.FileCreate(d + "SKINS\\*");
  log.RegServer("C:\\Program Files\\Q\\x.ocx");
  log.AddRegistryBlock("\\Software\\Q", "1.0", "InstallPath");
  // Passing the log through Serialize and ParseLogFile gives DoUninstall the same lines it would
  // read from the file on disk.
  Lines lines = ParseLogFile(log.Serialize());

  PlatformUninstallSystem system;
  UiLog ui;
  ASSERT_EQ(DoUninstall(lines, {}, system, ui), UninstallOutcome::kCompleted);
  EXPECT_EQ(lines, Lines{d + "locked.dat"});
  EXPECT_FALSE(fake.FileExists(d + "Q.exe"));  // read-only, deleted anyway
  EXPECT_FALSE(fake.DirectoryExists(d + "Sub"));
  EXPECT_FALSE(fake.DirectoryExists(d + "SKINS"));
  EXPECT_TRUE(fake.FileExists(d + "user.txt"));
  EXPECT_TRUE(fake.FileExists("C:\\Common\\shared.dll"));
  EXPECT_FALSE(fake.FileExists("C:\\Common\\last.dll"));
  EXPECT_EQ(*fake.RegReadDword(kLm, kShared, "C:\\Common\\shared.dll"), 1u);
  EXPECT_FALSE(fake.RegKeyExists(kLm, "\\Software\\Q\\1.0"));
  EXPECT_TRUE(fake.RegKeyExists(kLm, "\\Software\\Q"));  // still holds a value
  // The ocx lies outside the destination but is still unregistered, because no scope is set. Its
  // path contains a blank, so regsvr32 gets it quoted.
  EXPECT_EQ(fake.shell_calls, Lines{"open|regsvr32.exe|/u /s \"C:\\Program Files\\Q\\x.ocx\""});
}

TEST(PlatformUninstall, ServerWindowProtocol) {
  FakePlatform fake;
  platform::ScopedPlatform scope(&fake);
  fake.AddFile("C:\\DB\\nxServer.exe", "server");
  // The fake window answers the connection query with 4 and every other message with 0.
  fake.AddWindow(
      remote::kServerWindowClass, remote::kServerWindowCaption, [](uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        return msg == remote::kServerMessage && wparam == 0 && lparam == remote::kServerQueryConnections ? 4 : 0;
      });
  Lines log = {"ProductID: DORer2UDIrudiv", "Destination: C:\\DB\\", "File Copy: @nxServer.exe"};
  PlatformUninstallSystem system;
  UiLog ui;
  ui.terminate = false;
  Lines lines = log;
  // Declining the question ends the run before anything changes: nothing is posted and the server
  // file stays.
  EXPECT_EQ(DoUninstall(lines, {}, system, ui), UninstallOutcome::kServerDeclined);
  EXPECT_EQ(ui.questions, Lines{ConnectionQuestionText(4)});
  EXPECT_TRUE(fake.posted.empty());
  EXPECT_TRUE(fake.FileExists("C:\\DB\\nxServer.exe"));

  ui.terminate = true;
  UninstallOptions options;
  options.server_shutdown_timeout_ms = 3000;  // the fake's window never closes
  lines = log;
  // The run completes once the timeout passes, even with the window still open, and the file is
  // then removed.
  EXPECT_EQ(DoUninstall(lines, options, system, ui), UninstallOutcome::kCompleted);
  ASSERT_FALSE(fake.posted.empty());
  // The shutdown request is posted rather than sent, which is why it appears in fake.posted.
  EXPECT_EQ(fake.posted[0].message, remote::kServerMessage);
  EXPECT_EQ(fake.posted[0].lparam, remote::kServerTerminate);
  EXPECT_FALSE(fake.FileExists("C:\\DB\\nxServer.exe"));
}

// The uninstaller removes the server's firewall rule through the platform, and only that one.
TEST(PlatformUninstall, ServerFirewallRule) {
  FakePlatform fake;
  platform::ScopedPlatform scope(&fake);
  // Without a scope, the name form alone decides. "Andere Regel" lacks that form, so it survives
  // although the log lists it.
  const std::string ours = ServerFirewallRuleName("C:\\DB\\nxServer.exe");
  ASSERT_TRUE(fake.AddFirewallRule({ours, "", "C:\\DB\\nxServer.exe", ""}).ok());
  ASSERT_TRUE(fake.AddFirewallRule({"Andere Regel", "", "C:\\X\\x.exe", ""}).ok());
  Lines lines = {"ProductID: DORer2UDIrudiv", "Destination: C:\\DB\\", "Firewall Rule: " + ours,
                 "Firewall Rule: Andere Regel"};
  PlatformUninstallSystem system;
  UiLog ui;
  EXPECT_EQ(DoUninstall(lines, {}, system, ui), UninstallOutcome::kCompleted);
  EXPECT_EQ(fake.firewall_rules.size(), 1u);
  EXPECT_EQ(fake.firewall_rules.count("Andere Regel"), 1u);
}

}  // namespace
}  // namespace qv::installlog
