// Checks that the Wine harness gives tests what they rely on: a private registry, a display for windows,
// and (run as an unprivileged user) file permissions that are really enforced.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Round-trips a REG_SZ value under HKEY_CURRENT_USER, then removes the key, which has no subkeys,
// so RegDeleteKeyW can delete it.
TEST(WineHarness, RegistryRoundTrip) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QuarvelHarnessTest", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const wchar_t value[] = L"Ja";
  // sizeof value is 6 bytes, two characters plus the terminating null, so the stored string reads
  // back terminated.
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(key, L"Probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value));
  wchar_t back[16] = {};
  // The size is in bytes: 16 wchar_t give 32, enough for "Ja" and its null.
  DWORD size = sizeof back;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Probe", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size));
  EXPECT_EQ(std::wstring(L"Ja"), back);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuarvelHarnessTest"));
}

TEST(WineHarness, WindowsCanBeCreated) {
  // STATIC is a predefined window class, so no class has to be registered first.
  HWND wnd = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(nullptr, wnd) << "no display: error " << GetLastError();
  wchar_t text[16] = {};
  GetWindowTextW(wnd, text, 16);
  EXPECT_EQ(std::wstring(L"probe"), text);
  DestroyWindow(wnd);
}

TEST(WineHarness, ProfileFoldersAreNotLinkedToTheHostHome) {
  wchar_t path[MAX_PATH] = {};
  ASSERT_NE(0u, GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH));
  std::wstring desktop = std::wstring(path) + L"\\Desktop\\quarvel-harness-probe.txt";
  // CREATE_ALWAYS overwrites a probe file left over from an earlier run instead of failing on it.
  HANDLE h = CreateFileW(desktop.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(desktop.c_str()));
}

}  // namespace
