// Run as an unprivileged user: a read-only file really refuses writes (as root under Wine it does not).
#include <windows.h>

#include <gtest/gtest.h>

TEST(WineHarnessUnprivileged, ReadOnlyFileRefusesWrites) {
  wchar_t dir[MAX_PATH] = {};
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, dir));
  std::wstring file = std::wstring(dir) + L"quarvel-readonly-probe.txt";
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(file.c_str());
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(file.c_str());
}
