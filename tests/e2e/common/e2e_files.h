// File helpers of the scenarios under Wine: UTF-8 paths in, the W functions of Windows below. Test code
// only; a failure shows in the scenario's own checks (a missing file reads as "<missing>").
#pragma once

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/wide.h"

namespace qv::e2e {

using platform::win32::U;
using platform::win32::W;

// The Windows path of a file of the build machine (Wine maps the host's root to drive Z:).
inline std::string HostPath(const std::string& unix_path) {
  std::string p = "Z:" + unix_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

inline bool Exists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The whole file (also while another process has it open for writing), or "<missing>".
inline std::string ReadAll(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// Writes `bytes` as the whole file (the folder must exist); a file that cannot be created fails the test.
inline void WriteAll(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

// Creates a folder and the folders above it ("C:\\a\\b" or "C:\\a\\b\\").
inline void MakeDirs(const std::string& folder) {
  for (size_t i = 3; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '\\') CreateDirectoryW(W(folder.substr(0, i)).c_str(), nullptr);
}

// Removes a folder (with or without a trailing backslash) with everything below it, read-only files
// included.
inline void RemoveTree(std::string dir) {
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W(dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      std::string path = dir + "\\" + U(n);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(W(path).c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(W(dir).c_str());
}

// Copies a folder with everything below it (existing files are overwritten).
inline void CopyTree(const std::string& from, const std::string& to) {
  CreateDirectoryW(W(to).c_str(), nullptr);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W(from + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CopyTree(from + "\\" + U(n), to + "\\" + U(n));
    else
      CopyFileW(W(from + "\\" + U(n)).c_str(), W(to + "\\" + U(n)).c_str(), FALSE);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

// Polls `condition` every 50 ms until it holds or `timeout_ms` passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  for (int t = 0; t < timeout_ms; t += 50) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

}  // namespace qv::e2e
