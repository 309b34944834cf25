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

namespace qv::uninstaller::e2e {

// Build folders arrive as Linux paths; Wine maps the root file system to Z:.
inline std::wstring HostPath(const char* unix_path) {
  std::wstring w = L"Z:" + W(unix_path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.back() != L'\\') w += L'\\';
  return w;
}
inline const std::wstring kBin = HostPath(Q_BIN_DIR);
inline const std::wstring kArtifacts = HostPath(Q_ARTIFACTS_DIR);

inline constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// ---- small Win32 helpers

inline bool Exists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// Also a file another process has open for writing (the database server's event log).
inline std::string ReadFile(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out(GetFileSize(h, nullptr), '\0');
  DWORD got = 0;
  ::ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(h);
  return out;
}

inline void MakeDirs(const std::string& folder) {
  for (size_t p = folder.find('\\', 3); p != std::string::npos; p = folder.find('\\', p + 1)) {
    CreateDirectoryW(W(folder.substr(0, p)).c_str(), nullptr);
  }
}

inline void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(folder + name + L"\\");
      } else {
        SetFileAttributesW((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((folder + name).c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}

inline void RegSet(const std::string& key, const std::string& name, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(key.substr(1)).c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::wstring v = W(value);
  RegSetValueExW(k, W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

inline bool RegKeyExists(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key.substr(1)).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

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

inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  for (int waited = 0;; waited += 50) {
    if (condition()) return true;
    if (waited >= timeout_ms) return false;
    Sleep(50);
  }
}

inline std::string WindowText(HWND w) {
  const int n = static_cast<int>(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0));
  std::wstring s(n + 1, L'\0');
  SendMessageW(w, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(s.data()));
  s.resize(n);
  return U(s);
}

inline void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// A message box of process `pid` (0 = any process), found with its text.
struct Box {
  HWND hwnd = nullptr;
  std::string text;
};
struct BoxSearch {
  DWORD pid;
  Box* box;
};
inline BOOL CALLBACK FindBoxProc(HWND w, LPARAM lp) {
  auto* c = reinterpret_cast<BoxSearch*>(lp);
  DWORD p = 0;
  GetWindowThreadProcessId(w, &p);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if ((c->pid != 0 && p != c->pid) || std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
  HWND text = GetDlgItem(w, 0xFFFF);  // the message text of a message box
  if (!text) return TRUE;
  c->box->hwnd = w;
  c->box->text = WindowText(text);
  return FALSE;
}
inline Box FindBox(DWORD pid, int timeout_ms = 15000) {
  Box found;
  WaitUntil(
      [&] {
        BoxSearch search{pid, &found};
        EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&search));
        return found.hwnd != nullptr;
      },
      timeout_ms);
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
  MakeDirs(U(kArtifacts));
  // Best effort: an unprivileged test user may not write to the build folder.
  HANDLE h = CreateFileW((kArtifacts + W(name) + L".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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

class Process {
 public:
  // `env`: variables ("NAME=value") that replace those of the same name in the test's environment.
  Process(const std::wstring& exe, const std::wstring& args, const std::vector<std::wstring>& env = {}) {
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring block;
    if (!env.empty()) {
      auto name_of = [](const std::wstring& v) { return v.substr(0, v.find(L'=', 1)); };
      wchar_t* all = GetEnvironmentStringsW();
      for (const wchar_t* v = all; *v; v += wcslen(v) + 1) {
        bool replaced = false;
        for (const std::wstring& e : env) replaced = replaced || _wcsicmp(name_of(v).c_str(), name_of(e).c_str()) == 0;
        if (!replaced) block.append(v).push_back(L'\0');
      }
      FreeEnvironmentStringsW(all);
      for (const std::wstring& e : env) block.append(e).push_back(L'\0');
      block.push_back(L'\0');
    }
    started_ =
        CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                       env.empty() ? nullptr : block.data(), nullptr, &si, &pi_);
  }
  ~Process() {
    if (started_) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 10000);  // gone, with its files closed
      }
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
  }
  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // The exit code, or -1 when it did not end in time.
  long Wait(int timeout_ms = 30000) {
    if (WaitForSingleObject(pi_.hProcess, timeout_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

}  // namespace qv::uninstaller::e2e
