// The Win32 platform against the real API (under Wine in the test command).
#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "base/encoding.h"
#include "base/peversion.h"
#include "platform/platform.h"
#include "platform/win32/registry_view.h"

namespace qv::platform {
namespace {

// A platform failure as (general code, Windows code).
using Codes = std::pair<int, int>;
// Pairs the general code with the Windows code so that one EXPECT_EQ checks both and shows both
// when it fails.
Codes Of(const Status& s) { return {s.code(), static_cast<int>(s.os_error())}; }

Platform& P() { return DefaultPlatform(); }

// The folder of the system's own programs and DLLs (of this process's architecture). Not {WinSys}: a
// 64-bit Wine without its 32-bit half has an empty 32-bit system folder.
std::string OwnSystemFolder() {
  wchar_t buf[MAX_PATH] = {};
  // On success GetSystemDirectoryW returns the length without the terminator, so the string is cut
  // to exactly n characters. On failure n is 0 and the result is empty.
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return base::Utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(buf), n));
}

TEST(Win32Platform, RegistryRoundTrip) {
  const std::string key = "\\Software\\QuarvelTest\\Platform";
  // Clears what an earlier run may have left. The result is ignored because the key may not exist.
  P().RegRemoveKey(RegRoot::kCurrentUser, "\\Software\\QuarvelTest");
  // A value under a missing key reports not-found together with the file-not-found code that the
  // registry returns.
  EXPECT_EQ(Codes(kNotFound, kErrFileNotFound), Of(P().RegReadString(RegRoot::kCurrentUser, key, "S").status()));
  ASSERT_TRUE(P().RegWriteString(RegRoot::kCurrentUser, key, "S", u8"Grüße").ok());
  // The value has its top bit set, which checks that it comes back unchanged as an unsigned 32-bit
  // number.
  ASSERT_TRUE(P().RegWriteDword(RegRoot::kCurrentUser, key, "D", 0xC0000005u).ok());
  // The value name is read back as lowercase "s": registry value names match without regard to
  // case.
  EXPECT_EQ(u8"Grüße", *P().RegReadString(RegRoot::kCurrentUser, key, "s"));
  EXPECT_EQ(0xC0000005u, *P().RegReadDword(RegRoot::kCurrentUser, key, "D"));
  // Reading a string value as a DWORD is a type mismatch, reported as corrupt with
  // ERROR_INVALID_DATA.
  EXPECT_EQ(Codes(kCorrupt, kErrInvalidData), Of(P().RegReadDword(RegRoot::kCurrentUser, key, "S").status()));
  // Two values were written, S and D, so the enumeration lists two.
  EXPECT_EQ(2u, P().RegEnumValues(RegRoot::kCurrentUser, key)->size());
  ASSERT_TRUE(P().RegRemoveValue(RegRoot::kCurrentUser, key, "S").ok());
  // Removing the parent removes the whole tree, including the Platform key with its remaining D
  // value.
  ASSERT_TRUE(P().RegRemoveKey(RegRoot::kCurrentUser, "\\Software\\QuarvelTest").ok());
  EXPECT_FALSE(P().RegKeyExists(RegRoot::kCurrentUser, key));
}

// The product's machine keys live in the 32-bit view whatever the build's architecture, and {WinSys} is
// the 32-bit system folder: both builds install into the same places on a 64-bit Windows.
TEST(Win32Platform, MachineKeysAndSystemFolderAreThoseOfA32BitProgram) {
  const std::string key = "\\Software\\QuarvelViewTest\\Sub";
  // Written through the platform under HKLM. The raw API calls below then look for the key in each
  // view.
  ASSERT_TRUE(P().RegWriteString(RegRoot::kLocalMachine, key, "V", "32").ok());
  HKEY h = nullptr;
  // Opening with KEY_WOW64_32KEY must succeed, which shows that the key lives in the 32-bit view.
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\QuarvelViewTest\\Sub", 0, KEY_READ | KEY_WOW64_32KEY, &h));
  RegCloseKey(h);
#ifdef _WIN64
  // In a 64-bit process the 64-bit view must not hold even the key's parent.
  EXPECT_NE(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\QuarvelViewTest", 0, KEY_READ | KEY_WOW64_64KEY, &h))
      << "the key landed in the 64-bit view";
  wchar_t wow[MAX_PATH] = {};
  ASSERT_NE(0u, GetSystemWow64DirectoryW(wow, MAX_PATH));
  // In a 64-bit process SystemDirectory must be the WOW64 folder, not the process's own system
  // folder.
  EXPECT_EQ(*P().SystemDirectory(), base::Utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(wow))));
#else
  wchar_t sys[MAX_PATH] = {};
  ASSERT_NE(0u, GetSystemDirectoryW(sys, MAX_PATH));
  // In a 32-bit process the plain system folder already is the 32-bit one.
  EXPECT_EQ(*P().SystemDirectory(), base::Utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(sys))));
#endif
  // Removing a key with subkeys and removing an empty key both work inside the view.
  ASSERT_EQ(ERROR_SUCCESS, win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, L"Software\\QuarvelViewTest\\Sub"));
  EXPECT_FALSE(P().RegKeyExists(RegRoot::kLocalMachine, key));
  // Only Sub is gone. Its parent stays until DeleteKeyInView removes it as an empty key.
  EXPECT_TRUE(P().RegKeyExists(RegRoot::kLocalMachine, "\\Software\\QuarvelViewTest"));
  ASSERT_EQ(ERROR_SUCCESS, win32::DeleteKeyInView(HKEY_LOCAL_MACHINE, L"Software\\QuarvelViewTest"));
  EXPECT_FALSE(P().RegKeyExists(RegRoot::kLocalMachine, "\\Software\\QuarvelViewTest"));
}

TEST(Win32Platform, FilesProfileAndFind) {
  // TempPath ends with a backslash, so the folder name is appended directly.
  std::string dir = *P().TempPath() + "qv_platform\\sub";
  ASSERT_TRUE(P().MakeFolders(dir).ok());
  // The file name contains a non-ASCII letter, so the path goes through the UTF-8/UTF-16
  // conversion.
  std::string f = dir + "\\Datei ä.txt";
  ASSERT_TRUE(P().WriteWholeFile(f, "abc").ok());
  ASSERT_TRUE(P().AppendToFile(f, "def").ok());
  EXPECT_EQ("abcdef", *P().ReadWholeFile(f));
  // GetLongName yields only the last element of the long path, not the whole path.
  EXPECT_EQ(u8"Datei ä.txt", *P().GetLongName(f));
  // A local time. SetModifiedTime turns it into UTC and GetModifiedTime back into local time, so
  // the minute comes back as it was set.
  LocalTime t{2007, 12, 24, 15, 30, 0, 0};
  ASSERT_TRUE(P().SetModifiedTime(f, t).ok());
  EXPECT_EQ(30, P().GetModifiedTime(f)->minute);
  auto found = P().FindFiles(dir + "\\*.txt");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(1u, found->size());
  // Six bytes: "abc" written, then "def" appended.
  EXPECT_EQ(6u, (*found)[0].size);
  std::string ini = dir + "\\x.ini";
  ASSERT_TRUE(P().ProfileWrite(ini, "Sec", "Key", u8"Wert ä").ok());
  // Section and key match regardless of case.
  EXPECT_EQ(u8"Wert ä", *P().ProfileRead(ini, "sec", "KEY"));
  // A key missing from an existing section reports not-found with the file-not-found code.
  EXPECT_EQ(Codes(kNotFound, kErrFileNotFound), Of(P().ProfileRead(ini, "Sec", "Other").status()));
  EXPECT_NE(std::string::npos, P().ReadWholeFile(ini)->find("Wert \xE4"));  // ANSI on disk
  EXPECT_EQ((std::vector<std::string>{"Key"}), *P().ProfileKeys(ini, "Sec"));
  // CreateTempFile creates the file as well as naming it, so FileExists finds it at once.
  auto tmp = P().CreateTempFile(dir, "TMP");
  ASSERT_TRUE(tmp.ok());
  EXPECT_TRUE(P().FileExists(*tmp));
  // Every file must be removed before RemoveFolder, which removes only empty folders.
  for (const std::string& x : {f, ini, *tmp}) EXPECT_TRUE(P().RemoveFile(x).ok());
  EXPECT_TRUE(P().RemoveFolder(dir).ok());
}

// What the installation work needs: durable writes and appends, raw registry values, a secured folder,
// free space and the environment.
TEST(Win32Platform, InstallationOperations) {
  std::string dir = *P().TempPath() + "qv_platform_inst";
  // The result is not checked: the folder may still exist from an earlier run.
  P().MakeFolders(dir);
  std::string f = dir + "\\journal";
  // Removes a journal left from before, so the first append below starts from a missing file.
  P().RemoveFile(f);
  ASSERT_TRUE(P().AppendDurable(f, "a").ok()) << "created when missing";
  ASSERT_TRUE(P().AppendDurable(f, "b").ok());
  EXPECT_EQ("ab", *P().ReadWholeFile(f));
  // A durable whole-file write replaces the earlier content instead of appending to it.
  ASSERT_TRUE(P().WriteWholeFileDurable(f, "c").ok());
  EXPECT_EQ("c", *P().ReadWholeFile(f));

  const std::string key = "\\Software\\QuarvelTest\\Raw";
  // Three bytes built with an explicit length, so the string keeps the embedded NUL.
  const std::string binary("\0\1\xFF", 3);
  ASSERT_TRUE(P().RegWriteRaw(RegRoot::kCurrentUser, key, "B", {RegValue::kBinary, binary}).ok());
  ASSERT_TRUE(P().RegWriteRaw(RegRoot::kCurrentUser, key, "S", {RegValue::kString, u8"Grüße"}).ok());
  // Binary data comes back byte for byte, including the embedded NUL.
  EXPECT_EQ(binary, P().RegReadRaw(RegRoot::kCurrentUser, key, "B")->data);
  // A string written raw reads back through the ordinary string reader.
  EXPECT_EQ(u8"Grüße", *P().RegReadString(RegRoot::kCurrentUser, key, "S"));
  EXPECT_TRUE(P().RegReadRaw(RegRoot::kCurrentUser, key, "X").status().IsNotFound());
  P().RegRemoveKey(RegRoot::kCurrentUser, "\\Software\\QuarvelTest");

  // The trailing backslash checks that MakeSecuredFolder strips it before creating the folder.
  std::string secured = dir + "\\secured\\";
  Dacl dacl;
  dacl.present = true;
  // Protected: the folder takes no entries from its parent.
  dacl.control = kSeDaclProtected;
  Ace admins;
  admins.flags = 0x03;
  admins.mask = 0x1F01FF;
  admins.sid = MakeWellKnownSid(WellKnownSid::kAdministrators);
  // The SYSTEM entry copies the administrators' entry and differs only in its SID.
  Ace system = admins;
  system.sid = MakeWellKnownSid(WellKnownSid::kLocalSystem);
  dacl.aces = {admins, system};
  // The administrators become the owner as well as holding an entry.
  ASSERT_TRUE(P().MakeSecuredFolder(secured, admins.sid, dacl).ok());
  ASSERT_TRUE(P().MakeSecuredFolder(secured, admins.sid, dacl).ok()) << "an existing folder is taken over";
  EXPECT_TRUE(P().DirectoryExists(secured));  // Wine does not keep access lists as given: the call path only

  auto free_bytes = P().FreeDiskSpace(dir);
  ASSERT_TRUE(free_bytes.ok());
  // Free space is only checked to be reported and above zero.
  EXPECT_GT(*free_bytes, 0u);
  // Set through the W API directly, so the platform reads a non-ASCII value that it did not write
  // itself.
  SetEnvironmentVariableW(L"QV_PLATFORM_TEST", L"wert ä");
  EXPECT_EQ(u8"wert ä", *P().EnvironmentVariable("QV_PLATFORM_TEST"));
  // An unset variable is reported as not-found rather than as an empty string.
  EXPECT_TRUE(P().EnvironmentVariable("QV_PLATFORM_UNSET").status().IsNotFound());
  EXPECT_TRUE(P().RemoveFile(f).ok());
  // The secured folder is empty by now and is removed before its parent.
  EXPECT_TRUE(P().RemoveFolder(secured).ok());
  EXPECT_TRUE(P().RemoveFolder(dir).ok());
}

TEST(Win32Platform, VersionApiAgreesWithThePortableReader) {
  // kernel32.dll lies in the system folder and carries a version resource.
  std::string dll = OwnSystemFolder() + "\\kernel32.dll";
  // The version API and the portable PE reader read the same file, and their fixed file versions
  // must match.
  auto api = P().GetFileVersion(dll);
  auto own = base::ReadPeVersionFile(dll);
  ASSERT_TRUE(api.ok());
  ASSERT_TRUE(own.ok());
  // present is true only when the API found the fixed version block.
  ASSERT_TRUE(api->present);
  EXPECT_EQ(api->file_version_ms, own->file_version_ms);
  EXPECT_EQ(api->file_version_ls, own->file_version_ls);
}

TEST(Win32Platform, ProcessExitCodeAndMissingProgram) {
  // The path is quoted, and cmd's "/c exit 3" makes the child end with exit code 3.
  std::string cmd = "\"" + OwnSystemFolder() + "\\cmd.exe\" /c exit 3";
  auto proc = P().StartProcess(cmd, "", 0);
  ASSERT_TRUE(proc.ok()) << proc.status().ToString();
  // Wait blocks until the child ends and returns its exit code.
  EXPECT_EQ(3u, *(*proc)->Wait());
  // A missing program must come back as a not-found status.
  auto missing = P().StartProcess("\"C:\\no\\such\\program.exe\"", "", 0);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().IsNotFound()) << missing.status().ToString();
  // ErrorText must produce text for a known system code.
  EXPECT_FALSE(P().ErrorText(kErrFileNotFound).empty());
}

LRESULT CALLBACK AnswerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Answers the test's private message with wParam plus one, so the reply shows that the message
  // reached this procedure.
  if (msg == 0x14F1) return static_cast<LRESULT>(w + 1);
  return DefWindowProcW(h, msg, w, l);
}

TEST(Win32Platform, WindowsAndMessages) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = AnswerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvPlatformTestWindow";
  // A failed registration shows up below as CreateWindowExW returning null.
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, wc.lpszClassName, L"Qv Test Fenster", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
  ASSERT_NE(nullptr, h);
  uintptr_t found = P().FindTopWindow("QvPlatformTestWindow", "Qv Test Fenster");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h), found);
  // The same class with a different title finds nothing, so the title takes part in the match.
  EXPECT_EQ(0u, P().FindTopWindow("QvPlatformTestWindow", "anders"));
  // 0xFEFF plus one is 0xFF00, the answer that AnswerProc gives.
  EXPECT_EQ(0xFF00, P().SendWindowMessage(found, 0x14F1, 0xFEFF, 0));
  EXPECT_TRUE(P().PostWindowMessage(found, WM_NULL, 0, 0));
  // Dispatches the posted WM_NULL, so the queue is empty before the window is destroyed.
  P().PumpMessages();
  DestroyWindow(h);
  // Posting to a destroyed window fails.
  EXPECT_FALSE(P().PostWindowMessage(found, WM_NULL, 0, 0));
  // ShellExecute reports failures as values of 32 or less, and a missing file gives 2.
  EXPECT_EQ(2, P().ShellOpen("open", "C:\\no\\such\\file.exe", "", "", 1));
}

TEST(Win32Platform, SecurityCallsRun) {
  // Only checks that the call succeeds, because membership depends on the account running the
  // tests.
  EXPECT_TRUE(P().IsAdminMember().ok());
  auto everyone = P().EveryoneSid();
  ASSERT_TRUE(everyone.ok());
  std::string dir = *P().TempPath() + "qv_acl";
  ASSERT_TRUE(P().MakeFolders(dir).ok());
  auto dacl = P().GetFileDacl(dir);
  ASSERT_TRUE(dacl.ok()) << dacl.status().ToString();
  // The current list is extended, not replaced.
  Dacl d = *dacl;
  d.present = true;
  d.aces.push_back(Ace{0, 0x13, 0x1F01FF, *everyone, ""});
  EXPECT_TRUE(P().SetFileDacl(dir, d).ok());
  // Clean-up. The result is ignored.
  P().RemoveFolder(dir);
}

// The firewall's COM interface is reached and answers (Wine's rule list accepts every call without
// keeping anything; what the rule holds is checked over the fake).
TEST(Win32Platform, FirewallRuleCallPathRuns) {
  FirewallRule rule;
  rule.name = "Quarvel Test (C:\\Test\\nxServer.exe)";
  rule.description = "Test";
  rule.program = "C:\\Test\\nxServer.exe";
  rule.grouping = "Quarvel";
  // Adding first removes any rule with the same name, so a rule left from an earlier run does no
  // harm.
  const Status added = P().AddFirewallRule(rule);
  EXPECT_TRUE(added.ok()) << added.ToString();
  // Removing succeeds whether or not a rule of that name is left.
  const Status removed = P().RemoveFirewallRule(rule.name);
  EXPECT_TRUE(removed.ok()) << removed.ToString();
}

}  // namespace
}  // namespace qv::platform
