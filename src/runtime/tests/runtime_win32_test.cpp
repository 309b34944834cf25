// The runtime on the real Win32 platform under Wine: dialogs driven through window messages, processes,
// registry, files. What Wine cannot show (non-administrators, stored access lists) is tested with the fake.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/encoding.h"
#include "base/peversion.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "runtime/identity.h"
#include "runtime/inifile.h"
#include "runtime/process.h"
#include "runtime/registry.h"
#include "runtime/rights.h"
#include "runtime/trace.h"
#include "runtime/util.h"

namespace qv::runtime {
namespace {

using platform::win32::U;
using platform::win32::W;

// Copies at most 1023 wide characters and converts only the count GetDlgItemTextW reported, so
// longer texts are cut off.
std::string Text(HWND h, int id) {
  wchar_t buf[1024];
  int n = GetDlgItemTextW(h, id, buf, 1024);
  return U(buf, n);
}

// Waits (on its own thread) for a dialog of this process with the caption and acts on it once.
class Driver {
 public:
  // The polling runs on its own thread because the call under test blocks the test thread until
  // the dialog closes. The thread is started in the body, after stop_ and seen_ already hold
  // false, and checks every 20 ms for up to 20 seconds.
  Driver(const std::string& caption, std::function<void(HWND)> act) {
    thread_ = std::thread([this, caption, act] {
      std::wstring c = W(caption);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        HWND h = FindWindowW(L"#32770", c.c_str());
        DWORD pid = 0;
        if (h) GetWindowThreadProcessId(h, &pid);
        // Only a visible dialog of this process counts, so a window with the same caption in
        // another program is ignored.
        if (h && pid == GetCurrentProcessId() && IsWindowVisible(h)) {
          act(h);
          seen_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Joining here means every check after a Driver's scope sees what act wrote, and a dialog that
  // never came ends the polling at once.
  ~Driver() {
    stop_ = true;
    thread_.join();
  }
  bool seen() const { return seen_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
};

// Reads the message box text and closes it with OK.
std::function<void(HWND)> CloseBox(std::string* text) {
  return [text](HWND h) {
    *text = Text(h, 0xFFFF);
    // Posted rather than sent, so the driver thread never waits on the dialog thread.
    PostMessageW(h, WM_COMMAND, IDOK, 0);
  };
}

std::string HelperPath() {
  std::string exe = platform::Current().ModulePath();
  return base::FolderOf(exe) + "qv_exit_helper.exe";
}

TEST(RunAndWaitWine, SuccessQuotingAndWorkingFolder) {
  std::string folder = base::FolderOf(HelperPath());
  // A file left by an earlier run is removed so that only this run can produce it.
  DeleteFileW(W(folder + "args.txt").c_str());
  EXPECT_TRUE(RunAndWait("Daten werden übernommen...", HelperPath(), "0 -auto -nowait", false));
  // Two switches become one quoted argument; the program ran in its own folder.
  EXPECT_EQ("1|0 -auto -nowait", *platform::Current().ReadWholeFile(folder + "args.txt"));
}

TEST(RunAndWaitWine, WaitDialogShowsTheTextWithoutCloseBox) {
  std::string label;
  LONG_PTR style = 0;
  bool ok = false;
  {
    // Created before RunAndWait, which blocks until the helper ends; the scope then joins the
    // thread before label and style are checked.
    Driver d("Warte...", [&](HWND h) {
      label = Text(h, 31011);
      style = GetWindowLongPtrW(h, GWL_STYLE);
    });
    ok = RunAndWait(u8"Daten werden übernommen...", HelperPath(), "0 wait", false);
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(u8"Daten werden übernommen...", label);
  // Without WS_SYSMENU the dialog has no close box to dismiss the wait.
  EXPECT_EQ(0, style & WS_SYSMENU);
}

TEST(RunAndWaitWine, NonZeroExitCodeIsShownUnsigned) {
  std::string text;
  {
    Driver d("Fehler", CloseBox(&text));
    // 3221225477 is above 2147483647, so a signed 32-bit print would be negative; the expected
    // text shows it unsigned.
    EXPECT_FALSE(RunAndWait("Warten", HelperPath(), "3221225477", true));
  }
  EXPECT_EQ("Ungültige Modulterminierung. (Code 3221225477)", text);
}

// The caller that judges the exit code gets it without a message, in the folder it names.
TEST(RunAndWaitWine, ExitCodeForTheCaller) {
  std::string folder = *platform::Current().TempPath();
  // The temp folder is passed as working folder, so args.txt turning up there shows the helper ran
  // in it.
  DeleteFileW(W(folder + "args.txt").c_str());
  uint32_t code = 0;
  std::string text;
  {
    Driver d("Fehler", CloseBox(&text));
    EXPECT_TRUE(RunAndWaitForExitCode("Warten", HelperPath(), "\"3\" -auto", folder, &code));
  }
  EXPECT_EQ(3u, code);
  // A non-zero exit code reaches the caller without any message box.
  EXPECT_EQ("", text);
  EXPECT_EQ("2|3", *platform::Current().ReadWholeFile(folder + "args.txt"));
  DeleteFileW(W(folder + "args.txt").c_str());
  {
    Driver d("Fehler", CloseBox(&text));
    EXPECT_FALSE(RunAndWaitForExitCode("Warten", "C:\\gibt es nicht\\fehlt.exe", "", "", &code));
  }
  // Compared with the platform's own error text, so the check does not depend on the system
  // language.
  EXPECT_EQ(platform::Current().ErrorText(ERROR_FILE_NOT_FOUND), text);
}

TEST(RunAndWaitWine, MissingProgramShowsTheSystemText) {
  std::string text;
  {
    Driver d("Fehler", CloseBox(&text));
    EXPECT_FALSE(RunAndWait("Warten", "C:\\gibt es nicht\\fehlt.exe", "", false));
  }
  EXPECT_EQ(platform::Current().ErrorText(ERROR_FILE_NOT_FOUND), text);
}

TEST(RightsWine, AdministratorNeedsNoDialogAndLogonPathRuns) {
  // Reset before and after, so logon state from other tests cannot leak in or out.
  ResetLogonState();
  EXPECT_TRUE(IsNT5OrLater());
  EXPECT_TRUE(IsAdminMember());  // the Wine user is an administrator
  // No driver is active yet, so a shown dialog would block this call; returning true at once shows
  // an administrator gets none.
  EXPECT_TRUE(EnsureAdminRights("nie gezeigt"));
  // The real dialog: its texts, then a logon that Wine cannot impersonate.
  std::string label, user_label, ok, abort, box;
  {
    // One driver fills the logon dialog and presses OK, the other closes the failure message that
    // follows and keeps its text.
    Driver box_driver("Fehler", CloseBox(&box));
    Driver d("Administratorrechte erforderlich", [&](HWND h) {
      label = Text(h, 31002);
      user_label = Text(h, 31005);
      ok = Text(h, IDOK);
      abort = Text(h, IDCANCEL);
      SetDlgItemTextW(h, 31003, L"Administrator");
      SetDlgItemTextW(h, 31004, L"geheim");
      PostMessageW(h, WM_COMMAND, IDOK, 0);
    });
    EXPECT_FALSE(AskAdminLogon());
  }
  EXPECT_EQ(
      "Sie haben für diesen Vorgang nicht genügend Rechte! Geben Sie bitte Kennwort und Benutzernamen "
      "eines Computeradministrators an:",
      label);
  EXPECT_EQ("Benutzer:  ", user_label);
  EXPECT_EQ("OK", ok);
  EXPECT_EQ("Abbruch", abort);
  EXPECT_EQ(kMsgLogonFailed, box);
  EXPECT_FALSE(Impersonating());
  // The entered user name is kept although the logon failed.
  EXPECT_EQ("Administrator", AdminUser());
  ResetLogonState();
}

TEST(RightsWine, GrantEveryoneWriteRunsWithoutMessages) {
  std::string box;
  std::string dir = *platform::Current().TempPath() + "qv_grant\\a\\b";
  {
    Driver d("Fehler", CloseBox(&box));
    // The nested folders do not exist beforehand and are created without any error message.
    GrantEveryoneWrite(dir);
  }
  EXPECT_EQ("", box);
  EXPECT_TRUE(platform::Current().DirectoryExists(dir));
  DeleteFolder(*platform::Current().TempPath() + "qv_grant\\");
}

TEST(IdentityWine, CompanyChooserDialog) {
  std::string dir = *platform::Current().TempPath() + "qv_company\\";
  platform::Current().MakeFolders(dir);
  platform::Current().WriteWholeFile(dir + "Company.dat.abc", "x");
  platform::Current().WriteWholeFile(dir + "Company.dat.txt", "x");
  int count = 0;
  std::string path;
  {
    Driver d("Company.dat auswählen", [&](HWND h) {
      // Only the file ending in .abc is listed, so selecting index 0 picks it.
      count = static_cast<int>(SendDlgItemMessageW(h, 31021, LB_GETCOUNT, 0, 0));
      SendDlgItemMessageW(h, 31021, LB_SETCURSEL, 0, 0);
      PostMessageW(h, WM_COMMAND, IDOK, 0);
    });
    path = ChooseCompanyFile(dir);
  }
  EXPECT_EQ(1, count);
  EXPECT_EQ(dir + "Company.dat.abc", path);
  EXPECT_EQ("abc",
            ReadRegString("\\Software\\Morvane\\Morvane intern", "LastCompany", "", platform::RegRoot::kCurrentUser));
  DeleteFolder(dir);
}

TEST(IdentityWine, MigrationIntoSystemDatWithTheRealRegistryAndProfileApi) {
  platform::Platform& p = platform::Current();
  // Identity is reset at start and end so the test product settings reach no other test.
  Identity() = TIdentity();
  Identity().ProductFolder = "QvMigrationTest";
  Identity().ProductRegKey = "\\Software\\Morvane\\QvMigrationTest";
  const std::string key = Identity().ProductRegKey;
  const platform::RegRoot hklm = platform::RegRoot::kLocalMachine;
  std::string install = *p.TempPath() + "qv_migration";
  p.MakeFolders(install);
  p.WriteWholeFile(install + "\\Netlauf.exe", "");
  p.RegWriteString(hklm, key, "InstallPath", install);
  p.RegWriteString(hklm, key, "EinAuslagern", "Ja");
  p.RegWriteDword(hklm, key, "AktBuildProductVersion", 77);
  p.RegWriteString(hklm, key + "\\Komponents", "Basis", "1");
  std::string dat = SystemDatPath();
  p.RemoveFile(dat);
  std::string box;
  {
    // An unexpected error box is closed by the driver, so the test fails on box instead of
    // hanging.
    Driver d("Fehler", CloseBox(&box));
    EXPECT_EQ(install, SystemDatReadString("Program", "InstallPath", ""));
  }
  EXPECT_EQ("", box);
  EXPECT_EQ("Ja", SystemDatReadString("Database", "EinAuslagern", ""));
  // NetAP was never in the registry, yet the file holds Nein for it.
  EXPECT_EQ("Nein", SystemDatReadString("Database", "NetAP", ""));
  EXPECT_EQ(77, SystemDatReadInteger("Version", "AktBuildProductVersion", 0));
  EXPECT_EQ("1", SystemDatReadString("Komponents", "Basis", ""));
  EXPECT_FALSE(p.RegReadDword(hklm, key, "AktBuildProductVersion").ok());
  EXPECT_FALSE(p.RegKeyExists(hklm, key + "\\Komponents"));
  SystemDatWriteString("Program", "Zusatz", "x");
  EXPECT_EQ("x", TIniFile(dat).ReadString("Program", "Zusatz", ""));
  p.RemoveFile(dat);
  DeleteFolder(base::FolderOf(dat));
  DeleteFolder(install);
  p.RegRemoveKey(hklm, key);
  Identity() = TIdentity();
}

TEST(UtilWine, FoldersFilesAndVersions) {
  std::string appdata = SpecialFolder(kAppDataFolder, false);
  EXPECT_EQ('\\', appdata.back());
  EXPECT_TRUE(platform::Current().DirectoryExists(appdata));
  EXPECT_EQ('\\', SystemFolder().back());
  // A DLL of the system itself; {WinSys} (SystemFolder) is the 32-bit folder, empty in a 64-bit Wine
  // without its 32-bit half.
  wchar_t sys[MAX_PATH] = {};
  ASSERT_NE(0u, GetSystemDirectoryW(sys, MAX_PATH));
  std::string dll = U(sys) + "\\kernel32.dll";
  auto own = base::ReadPeVersionFile(dll);
  ASSERT_TRUE(own.ok());
  // Matches the version read straight from the PE resource, so the resource wins over the file
  // date.
  EXPECT_EQ(base::VersionStamp(own->file_version_ms, own->file_version_ls), FileVersionStamp(dll));

  std::string dir = *platform::Current().TempPath() + "qv_util\\";
  platform::Current().MakeFolders(dir + "sub");
  std::string f = dir + "sub\\Langer Dateiname.txt";
  platform::Current().WriteWholeFile(f, "abc");
  wchar_t shortp[MAX_PATH];
  // GetShortPathNameW returns 0 on failure; the long-name check runs only when it produced a path.
  if (GetShortPathNameW(W(f).c_str(), shortp, MAX_PATH)) {
    EXPECT_EQ("Langer Dateiname.txt", LongFileName(U(shortp)));
  }
  EXPECT_EQ(0x352441C2u, CrcOfFile(f));
  // Made read-only so DeleteFileForced must clear the attribute first.
  SetFileAttributesW(W(f).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileForced(f));
  EXPECT_FALSE(platform::Current().FileExists(f));
  TMRVIniFile ini(dir + "neu.ini");
  EXPECT_FALSE(ini.WriteFailed);
  ini.WriteString("A", "b", "c");
  // Written as key b, read as B: lookup ignores case.
  EXPECT_EQ("c", TIniFile(dir + "neu.ini").ReadString("A", "B", ""));
  DeleteFolder(dir);
  EXPECT_FALSE(platform::Current().DirectoryExists(dir));
}

TEST(UtilWine, WaitMsKeepsProcessingMessagesAndIsNeverShorter) {
  std::atomic<bool> handled{false};
  TProcess dummy;  // makes sure the dispatcher window of this thread exists
  // A message-only window of this thread; a message sent to it from another thread arrives only
  // while this thread takes messages.
  HWND target = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, target);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendMessageW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x"));  // needs the waiting thread
    handled = true;
  });
  auto start = std::chrono::steady_clock::now();
  WaitMs(300);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // If WaitMs only slept, the poster would still be blocked in SendMessageW after the wait, and
  // join, which takes no messages, would never return.
  poster.join();
  EXPECT_TRUE(handled);
  EXPECT_GE(ms, 300);
  DestroyWindow(target);
}

TEST(TraceWine, LinesReachTheFileAtOnce) {
  std::string file = *platform::Current().TempPath() + "qv_trace.log";
  platform::Current().WriteWholeFile(file, "");
  // A fresh TraceState has LastTraceTick 0, so the interval reads 00.000.
  Trace() = TraceState();
  Trace().TraceToFile = true;
  Trace().TraceFileName = file;
  WriteTrace("INSTALL - Start");
  std::string content = *platform::Current().ReadWholeFile(file);
  EXPECT_NE(std::string::npos, content.find("    00.000 - INSTALL - Start\r\n"));
  Trace() = TraceState();
  DeleteFileW(W(file).c_str());
}

TEST(FirewallWine, EntryInTheRealRegistry) {
  AllowThroughFirewall();
  std::string exe = platform::Current().ModulePath();
  std::string v = ReadRegString(
      "\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
      "AuthorizedApplications\\List",
      exe, "", platform::RegRoot::kLocalMachine);
  // Module path, then :*:Enabled:, then the program name without extension.
  EXPECT_EQ(exe + ":*:Enabled:runtime_win32_test", v);
}

}  // namespace
}  // namespace qv::runtime
