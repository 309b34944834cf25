// The uninstaller on a real installation: the demo medium is built with mkmedia, installed silently with
// install.exe, and removed by the registered uninstall command driven through its window. Runs in a Wine
// prefix of its own (another user), so it never meets the installer scenarios' demo installation.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "installlog/install_log.h"
#include "platform/shared_files.h"
#include "uninstaller/resource.h"
#include "uninstaller/texts.h"

namespace qv::uninstaller {
namespace {

using namespace e2e;

// The uninstall entry the demo installation registers under HKEY_LOCAL_MACHINE; its values lead
// the test to the installed folder and the uninstaller.
const std::string kUninstallKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelDemo";

std::string RegString(const std::string& key, const std::string& name) {
  // A missing value reads as "", which the ASSERT_FALSE(...empty()) checks below turn into a
  // failure.
  return ::qv::e2e::RegString(HKEY_LOCAL_MACHINE, key, name, "");
}

TEST(UninstallerAfterInstall, RegisteredCommandRemovesTheDemoInstallation) {
  const std::string medium = "C:\\QvE2E-Medium\\";
  RemoveTree(medium);
  ASSERT_EQ(::qv::e2e::MakeMedium(kBin, ::qv::e2e::HostPath(Q_DEMO_DIR) + "\\medium.ini", medium), 0) << "mkmedia";
  ASSERT_TRUE(Exists(medium + "Uninstall.dat"));

  Process install(medium + "install.exe", "/Silent");
  ASSERT_EQ(install.Wait(180000), 0) << "install.exe /Silent";
  const std::string command = RegString(kUninstallKey, "UninstallString");
  ASSERT_FALSE(command.empty());
  const std::string folder = RegString(kUninstallKey, "InstallLocation");
  ASSERT_FALSE(folder.empty());
  // UninstallString starts with a quoted path: for "\"C:\\P\\Uninstall.exe\" -x" the closing quote
  // is found at 19, so substr(1, 18) gives C:\P\Uninstall.exe. InstallLocation must end with a
  // backslash for the comparison to hold.
  const std::string exe = command.substr(1, command.find('"', 1) - 1);
  ASSERT_EQ(exe, folder + "Uninstall.exe");

  // The wizard starts the installed product at its end; close it (it would hold its program file).
  WaitUntil([] { return FindWindowW(L"QuarvelDemoWindow", nullptr) != nullptr; }, 10000);
  // Closes every such window one at a time, waiting until each is gone before looking for the
  // next.
  for (HWND app; (app = FindWindowW(L"QuarvelDemoWindow", nullptr)) != nullptr;) {
    PostMessageW(app, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(app); }, 10000));
  }

  // What the log promises to remove.
  std::vector<std::string> files, links;
  std::string shared, title;
  {
    std::string destination, payload;
    // Each path is resolved against the Destination line last seen before it, so the lines must be
    // read in order. Only the first Title is kept, and only the last shared file.
    for (const std::string& line : installlog::ParseLogFile(ReadAll(folder + "install.log"))) {
      if (title.empty() && installlog::HasPrefix(line, installlog::kTitle, &payload)) title = payload;
      if (installlog::HasPrefix(line, installlog::kDestination, &payload)) destination = payload;
      if (installlog::HasPrefix(line, installlog::kFileCopy, &payload)) {
        files.push_back(installlog::FromLogPath(payload, destination));
      }
      if (installlog::HasPrefix(line, installlog::kSharedFile, &payload)) {
        shared = installlog::FromLogPath(payload, destination);
      }
      if (installlog::HasPrefix(line, installlog::kShellLink, &payload)) links.push_back(payload);
    }
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) ASSERT_TRUE(Exists(f)) << f;
  for (const std::string& l : links) ASSERT_TRUE(Exists(l)) << l;

  // Cleared first, so that a Remover.exe entry found at the end can only come from this run.
  ClearPendingRenames();
  Process uninstall(exe, "-uninstall");
  const std::wstring caption = W(Fill(text::kCaption, title));
  HWND form = nullptr;
  // The wizard is found by the dialog class and the caption built from the log's title, because
  // the caption depends on the product.
  ASSERT_TRUE(WaitUntil([&] { return (form = FindWindowW(L"#32770", caption.c_str())) != nullptr; }, 20000));
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  // Confirms the removal question that this uninstaller process shows.
  Answer(FindBox(uninstall.pid()), IDYES);
  // If the Finish text never appears, the list of files left behind is printed to show what
  // failed.
  ASSERT_TRUE(WaitUntil([&] { return WindowText(GetDlgItem(form, IDC_BUTTON_NEXT)) == text::kButtonFinish; }, 60000))
      << WindowText(GetDlgItem(form, IDC_MEMO_FILES));
  Screenshot(form, "demo-uninstall-finished");
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  EXPECT_EQ(uninstall.Wait(), 0);

  for (const std::string& f : files) EXPECT_FALSE(Exists(f)) << f;
  for (const std::string& l : links) EXPECT_FALSE(Exists(l)) << l;
  // The shared-file checks run only when the log named a shared file. Its entry in the
  // shared-files key must be gone as well.
  if (!shared.empty()) {
    EXPECT_FALSE(Exists(shared));
    EXPECT_FALSE(::qv::e2e::RegValueExists(HKEY_LOCAL_MACHINE, platform::kSharedFilesKey, shared));
  }
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
  EXPECT_FALSE(Exists(folder + "install.log"));
  // Uninstall.exe is removed after the uninstaller has ended, so the test polls instead of
  // checking once.
  EXPECT_TRUE(WaitUntil([&] { return !Exists(exe); }, 15000));
  EXPECT_TRUE(WaitUntil([&] { return PendingRenames().find(L"Remover.exe") != std::wstring::npos; }, 5000));
  RemoveTree(medium);
}

}  // namespace
}  // namespace qv::uninstaller
