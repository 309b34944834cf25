// Helpers of the uninstaller scenarios: files, registry, processes, and driving windows and message boxes
// of another process through window messages.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "uninstaller/win32_text.h"
#include "../common/e2e_files.h"
#include "../common/e2e_windows.h"

namespace qv::uninstaller::e2e {

using ::qv::e2e::Exists;
using ::qv::e2e::FindTopWindow;
using ::qv::e2e::MakeDirs;
using ::qv::e2e::Process;
using ::qv::e2e::ReadAll;
using ::qv::e2e::RegKeyExists;
using ::qv::e2e::RegSetString;
using ::qv::e2e::RemoveTree;
using ::qv::e2e::WaitUntil;
using ::qv::e2e::WindowText;
using ::qv::e2e::WriteAll;

// Build folders (Wine maps the root file system to Z:), with a trailing backslash.
inline const std::string kBin = ::qv::e2e::HostPath(Q_BIN_DIR) + "\\";
inline const std::string kArtifacts = ::qv::e2e::HostPath(Q_ARTIFACTS_DIR) + "\\";

inline constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

inline void RegSet(const std::string& key, const std::string& name, const std::string& value) {
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, key, name, value)) << key;
}
inline bool RegKeyExists(const std::string& key) { return ::qv::e2e::RegKeyExists(HKEY_LOCAL_MACHINE, key); }

inline std::wstring PendingRenames() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &k) != ERROR_SUCCESS) return L"";
  std::wstring data(32768, L'\0');
  DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t)), type = 0;
  const LONG r =
      RegQueryValueExW(k, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS) return L"";
  data.resize(size / sizeof(wchar_t));
  std::replace(data.begin(), data.end(), L'\0', L'|');
  return data;
}

inline void ClearPendingRenames() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueW(k, L"PendingFileRenameOperations");
  RegCloseKey(k);
}

inline void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// A message box of process `pid` (0 = any process), found with its text.
struct Box {
  HWND hwnd = nullptr;
  std::string text;
};
inline Box FindBox(DWORD pid, int timeout_ms = 15000) {
  Box found;
  found.hwnd = ::qv::e2e::WaitTopWindow(
      pid, [](HWND w) { return ::qv::e2e::IsDialog(w) && GetDlgItem(w, 0xFFFF) != nullptr; }, timeout_ms);
  if (found.hwnd) found.text = ::qv::e2e::MessageBoxText(found.hwnd);
  return found;
}

inline void Answer(const Box& box, int id) {
  ASSERT_NE(box.hwnd, nullptr);
  Click(GetDlgItem(box.hwnd, id));
  WaitUntil([&] { return !IsWindow(box.hwnd); }, 5000);
}

// Lets `w` (a window of another process) paint itself and its children now, and waits until its thread
// has handled everything sent before: a window that has just appeared may not have drawn anything yet.
inline void Painted(HWND w) {
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result);
}

// What the screen shows of `w`, as the bytes of a 24-bit bitmap file ("" when `w` is gone).
inline std::string CaptureWindow(HWND w) {
  RECT r;
  if (!GetWindowRect(w, &r)) return std::string();
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  const DWORD stride = ((width * 3 + 3) & ~3), image = stride * height;
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof(BITMAPINFOHEADER) + image), 0, 0,
                      sizeof fh + sizeof(BITMAPINFOHEADER)};
  std::string file(reinterpret_cast<const char*>(&fh), sizeof fh);
  file.append(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof(BITMAPINFOHEADER));
  file.append(static_cast<const char*>(bits), image);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return file;
}

// Saves what the screen shows of `w` as a bitmap file in the artifacts folder, after `w` has painted: the
// picture is taken again after each paint until two in a row agree (the display may lag behind the paint).
inline void Screenshot(HWND w, const std::string& name) {
  Painted(w);
  std::string file = CaptureWindow(w);
  for (int i = 0; i < 20 && !file.empty(); ++i) {
    Painted(w);
    std::string again = CaptureWindow(w);
    if (again == file) break;
    file = std::move(again);
  }
  if (file.empty()) return;
  MakeDirs(kArtifacts);
  // Best effort: an unprivileged test user may not write to the build folder.
  HANDLE h = CreateFileW(W(kArtifacts + name + ".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(h);
  }
}

// True when the text of the static control `label` (another process's), word-wrapped in the dialogs'
// font, fits its height: a text that does not is cut off for the user.
inline bool TextFits(HWND label) {
  RECT r;
  if (!GetClientRect(label, &r)) return false;
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  wcscpy(lf.lfFaceName, L"MS Shell Dlg");
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  const std::wstring text = W(WindowText(label));
  RECT need{0, 0, r.right, 0};
  DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return need.bottom <= r.bottom;
}

// True when the two windows do not overlap on the screen.
inline bool Apart(HWND a, HWND b) {
  RECT ra, rb, both;
  GetWindowRect(a, &ra);
  GetWindowRect(b, &rb);
  return !IntersectRect(&both, &ra, &rb);
}

}  // namespace qv::uninstaller::e2e
