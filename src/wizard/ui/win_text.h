// UTF-8 <-> UTF-16 at the Win32 boundary.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace qv::wizard::ui {

using platform::win32::U;
using platform::win32::W;

// ANSI (Windows-1252 on German systems) <-> UTF-8, for the files the suite keeps in ANSI.
inline std::string AnsiToUtf8(const std::string& a) {
  if (a.empty()) return a;
  int n = MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), &w[0], n);
  return U(w);
}

inline std::string Utf8ToAnsi(const std::string& s) {
  std::wstring w = W(s);
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string a(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &a[0], n, nullptr, nullptr);
  return a;
}

inline std::string WindowTextU(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring w(n + 1, L'\0');
  GetWindowTextW(h, &w[0], n + 1);
  w.resize(n);
  return U(w);
}

}  // namespace qv::wizard::ui
