// The question about the old database server, answered by a user: the real install.exe driven page by
// page through window messages. "No" leaves the old server running and converts nothing; the installation
// goes on to its finish page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/registry_view.h"
#include "wizard/tests/gui_driver.h"
#include "../common/e2e_ff2.h"
#include "../common/e2e_files.h"

namespace qv::wizard::gui {
namespace {

using e2e::Exists;
using e2e::ReadAll;
using e2e::RemoveTree;

const char kOldServerKey[] = "Software\\Morvane\\DB-Server";

// Removes what the scenario made, also when it failed half-way: the old server's key would make every
// later installation in this prefix find an old server.
class MigrationGui : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override {
    if (HasFailure()) std::printf("%s\n", ReadAll(trace_).c_str());
    server_.reset();
    Clean();
  }
  static void Clean() {
    platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(kOldServerKey));
    platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, L"Software\\Morvane\\GuiDemo");
    platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE,
                                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GuiDemo");
  }
  std::unique_ptr<e2e::Process> server_;
  std::string trace_;
};

TEST_F(MigrationGui, AnswerNoKeepsTheOldServerAndConvertsNothing) {
  Medium m("migration-nein");
  trace_ = m.folder() + "Installer.LOG";
  WriteAll(trace_, "");
  m.WriteScript(Script());
  WriteAll(m.folder() + "Lizenz.rtf", "{\\rtf1\\ansi Lizenz\\par}");
  const std::string old = m.folder() + "AltServer\\", data = m.folder() + "AltDaten\\";
  const std::string target = m.folder() + "Ziel\\";
  RemoveTree(target.substr(0, target.size() - 1));  // an installation of an earlier run
  CreateDirectoryW(W(old).c_str(), nullptr);
  CreateDirectoryW(W(data).c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(W(HostPath(Q_OLD_SERVER)).c_str(), W(old + "dbserver.exe").c_str(), FALSE));
  DeleteFileW(W(old + "calls.txt").c_str());
  e2e::WriteOldAliasTable(old, {{"QrvDB", data}});
  e2e::WriteTwoFieldTable(data + "MANDSTAMM.FF2", "MandNr", "Name", {{"1", "Mandant"}});
  ASSERT_TRUE(e2e::RegSetString(HKEY_LOCAL_MACHINE, kOldServerKey, "InstallPath", old));
  // The old server runs.
  server_ = std::make_unique<e2e::Process>(old + "dbserver.exe");
  ASSERT_TRUE(server_->ok());
  for (int i = 0; i < 100 && !FindWindowW(L"TApplication", L"MRV-DBServer"); ++i) Sleep(100);

  {
    Process p(m, "");
    ASSERT_TRUE(p.ok());
    HWND frame = WaitDialog(p.pid(), "Demo - Installationsassistent");
    ASSERT_NE(frame, nullptr);
    Click(frame, "ButtonNext");
    Click(frame, "RadioButtonLizOK");
    Click(frame, "ButtonNext");
    ASSERT_TRUE(Visible(frame, "RBLocal"));
    Click(frame, "ButtonNext");
    ASSERT_TRUE(Visible(frame, "DirectoryEditClient"));
    SendMessageW(Ctl(frame, "DirectoryEditClient"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(target).c_str()));
    Click(frame, "ButtonNext");
    ASSERT_TRUE(Visible(frame, "RBVollstaendig"));
    Click(frame, "RBVollstaendig");  // an earlier run may have recorded another setup type
    // The installation work asks while the button's click is being handled: post it.
    PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
    HWND box = WaitOtherDialog(p.pid(), {frame}, 60000);
    ASSERT_NE(box, nullptr) << "step " << CtlText(frame, "LabelStepp");
    EXPECT_NE(e2e::MessageBoxText(box).find("Es wurde ein Datenbankserver der Vorgängerversion gefunden."),
              std::string::npos);
    ASSERT_NE(GetDlgItem(box, IDNO), nullptr);
    ASSERT_NE(GetDlgItem(box, IDCANCEL), nullptr);  // the third button aborts
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
    for (int i = 0; i < 600 && !Visible(frame, "Label13") && !Visible(frame, "Label91"); ++i) Sleep(100);
    EXPECT_TRUE(Visible(frame, "Label13")) << "the installation did not finish";
    // The old server kept running and nothing was converted.
    EXPECT_TRUE(FindWindowW(L"TApplication", L"MRV-DBServer"));
    EXPECT_EQ(ReadAll(old + "calls.txt"), "start\r\n");
    EXPECT_FALSE(Exists(target + "NxDataDB\\MANDSTAMM.nx1"));
    EXPECT_FALSE(Exists(target + "KONVIDO.EXE"));
    // The test script's program does not exist: the finish page must not start it.
    PostMessageW(Ctl(frame, "CBStartAppMainExe"), BM_CLICK, 0, 0);
    DismissMessageBox(p.pid(), "Information");
    for (int i = 0; i < 100 && SendMessageW(Ctl(frame, "CBStartAppMainExe"), BM_GETCHECK, 0, 0) != BST_UNCHECKED; ++i)
      Sleep(50);
    PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
    EXPECT_EQ(p.Wait(15000), 0);
  }
}

}  // namespace
}  // namespace qv::wizard::gui
