// Registry, process and window helpers of the tests that drive the real programs under Wine: UTF-8 in,
// the W functions of Windows below. Test code only. Window searches go through CALLBACK functions (a
// lambda has the wrong calling convention for EnumWindows in the 32-bit build).
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "e2e_files.h"

namespace qv::e2e {

using platform::win32::U;
using platform::win32::W;

// ---- registry: the 32-bit view, where a 32-bit installer keeps its machine keys. A key may be written
// with a leading backslash, as install.log and the installation script name keys.

inline std::wstring RegKeyName(const std::string& key) {
  return W(!key.empty() && key[0] == '\\' ? key.substr(1) : key);
}

// RegGetValueW on `name` of `root`\`key`; the Win32 result.
inline LONG RegGet(HKEY root, const std::string& key, const std::string& name, DWORD flags, void* data, DWORD* size) {
  HKEY k = nullptr;
  LONG r = RegOpenKeyExW(root, RegKeyName(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k);
  if (r != ERROR_SUCCESS) return r;
  r = RegGetValueW(k, nullptr, W(name).c_str(), flags, nullptr, data, size);
  RegCloseKey(k);
  return r;
}

// A string value, or `absent` when the key or the value is missing.
inline std::string RegString(HKEY root, const std::string& key, const std::string& name,
                             const std::string& absent = "<absent>") {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGet(root, key, name, RRF_RT_REG_SZ, buf, &size) != ERROR_SUCCESS) return absent;
  return U(buf);
}

// A DWORD value, or -1 when the key or the value is missing.
inline long RegDword(HKEY root, const std::string& key, const std::string& name) {
  DWORD v = 0, size = sizeof v;
  if (RegGet(root, key, name, RRF_RT_REG_DWORD, &v, &size) != ERROR_SUCCESS) return -1;
  return static_cast<long>(v);
}

// True when the value exists, whatever its type.
inline bool RegValueExists(HKEY root, const std::string& key, const std::string& name) {
  return RegGet(root, key, name, RRF_RT_ANY, nullptr, nullptr) == ERROR_SUCCESS;
}

inline bool RegKeyExists(HKEY root, const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, RegKeyName(key).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Creates the key when needed and sets a string value; false when that failed.
inline bool RegSetString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(root, RegKeyName(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring v = W(value);
  const LONG r = RegSetValueExW(k, W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

// A folder of the machine as a 32-bit program sees it ("ProgramFilesDir" is "Program Files (x86)" on a
// 64-bit Windows; "CommonFilesDir" likewise).
inline std::string MachineFolder32(const wchar_t* name) {
  wchar_t buf[MAX_PATH] = {};
  DWORD size = sizeof buf;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k) == ERROR_SUCCESS) {
    RegGetValueW(k, nullptr, name, RRF_RT_REG_SZ, nullptr, buf, &size);
    RegCloseKey(k);
  }
  return U(buf);
}

// ---- processes

// A program started by the test. The destructor ends it when it still runs and waits until it is gone
// (its files closed), so no test leaves a process behind.
class Process {
 public:
  struct Options {
    std::string folder;            // working folder ("": the test's)
    std::vector<std::string> env;  // "NAME=value": replace the variables of that name in the test's environment
  };
  Process(const std::string& exe, const std::string& args, const Options& options) { Start(exe, args, options); }
  explicit Process(const std::string& exe, const std::string& args = "") { Start(exe, args, Options()); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (!ok_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool ok() const { return ok_; }
  DWORD pid() const { return pi_.dwProcessId; }
  HANDLE handle() const { return pi_.hProcess; }
  bool Running() const { return ok_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or -1 when it did not end within `timeout_ms`.
  long Wait(DWORD timeout_ms = 30000) {
    if (!ok_ || WaitForSingleObject(pi_.hProcess, timeout_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }
  // Ends the process now (exit code `code`) and waits until it is gone.
  void Kill(UINT code = 99) {
    if (!ok_) return;
    TerminateProcess(pi_.hProcess, code);
    WaitForSingleObject(pi_.hProcess, 10000);
  }

 private:
  void Start(const std::string& exe, const std::string& args, const Options& options) {
    std::wstring cmd = L"\"" + W(exe) + L"\"";
    if (!args.empty()) cmd += L" " + W(args);
    std::wstring block;
    if (!options.env.empty()) {
      auto name_of = [](const std::wstring& v) { return v.substr(0, v.find(L'=', 1)); };
      std::vector<std::wstring> env;
      for (const std::string& e : options.env) env.push_back(W(e));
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
    const std::wstring folder = W(options.folder);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ok_ = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                         block.empty() ? nullptr : block.data(), folder.empty() ? nullptr : folder.c_str(), &si,
                         &pi_) != FALSE;
  }
  PROCESS_INFORMATION pi_{};
  bool ok_ = false;
};

// Runs a program and waits; its exit code, -1 when it could not start, -2 when it did not end within
// `timeout_ms` (it is ended then).
inline int RunProgram(const std::string& exe, const std::string& args, DWORD timeout_ms = 120000,
                      const std::string& folder = "") {
  Process p(exe, args, {folder, {}});
  if (!p.ok()) return -1;
  const long code = p.Wait(timeout_ms);
  return p.Running() ? -2 : static_cast<int>(code);
}

// Builds an installation medium with the release tool of this build: mkmedia.exe of the program folder
// `bin` on the description `medium_ini` into the folder `medium` (replaced), the built programs taken from
// `bin`. Folders with or without a trailing backslash; RunProgram's result.
inline int MakeMedium(std::string bin, const std::string& medium_ini, std::string medium) {
  for (std::string* folder : {&bin, &medium})
    if (folder->size() > 3 && folder->back() == '\\') folder->pop_back();
  return RunProgram(bin + "\\mkmedia.exe",
                    "\"" + medium_ini + "\" -o \"" + medium + "\" --replace --programs \"" + bin + "\"");
}

// Ends the processes whose image is exactly `exe` (a program a scenario's run started and left running) and
// returns once nothing runs the program any more: a process Wine is still starting may not show its image
// name yet, so the ending is repeated (for up to five seconds) while the program file cannot be opened for
// writing because it is mapped.
inline void StopProcessesOf(const std::string& exe) {
  const std::wstring name = W(exe.substr(exe.find_last_of('\\') + 1));
  for (int round = 0; round < 50; ++round) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
      if (_wcsicmp(pe.szExeFile, name.c_str()) != 0) continue;
      HANDLE p =
          OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
      if (!p) continue;
      wchar_t image[MAX_PATH];
      DWORD n = MAX_PATH;
      if (QueryFullProcessImageNameW(p, 0, image, &n) && _wcsicmp(image, W(exe).c_str()) == 0) {
        TerminateProcess(p, 0);
        WaitForSingleObject(p, 5000);
      }
      CloseHandle(p);
    }
    CloseHandle(snap);
    HANDLE f = CreateFileW(W(exe).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      CloseHandle(f);
      return;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return;  // no such file, or read-only: nothing runs it
    Sleep(100);
  }
}

// ---- windows of other processes

// The text of a window or control (of any process).
inline std::string WindowText(HWND w) {
  const int n = static_cast<int>(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0));
  std::wstring s(n + 1, L'\0');
  SendMessageW(w, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(s.data()));
  s.resize(n);
  return U(s);
}

inline std::string ClassName(HWND w) {
  wchar_t cls[256] = {};
  const int n = GetClassNameW(w, cls, 256);
  return U(cls, n > 0 ? n : 0);
}

// A dialog box (message boxes included).
inline bool IsDialog(HWND w) { return ClassName(w) == "#32770"; }

struct WindowSearch {
  DWORD pid;
  const std::function<bool(HWND)>* match;
  HWND found;
};
inline BOOL CALLBACK WindowSearchStep(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<WindowSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if ((s->pid != 0 && pid != s->pid) || !IsWindowVisible(w) || !(*s->match)(w)) return TRUE;
  s->found = w;
  return FALSE;
}

// The first visible top-level window of process `pid` (0: of any process) for which `match` holds.
inline HWND FindTopWindow(DWORD pid, const std::function<bool(HWND)>& match) {
  WindowSearch s{pid, &match, nullptr};
  EnumWindows(WindowSearchStep, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// FindTopWindow, asked every 50 ms until it finds one or `timeout_ms` passed.
inline HWND WaitTopWindow(DWORD pid, const std::function<bool(HWND)>& match, DWORD timeout_ms = 15000) {
  for (DWORD t = 0;; t += 50) {
    if (HWND w = FindTopWindow(pid, match)) return w;
    if (t >= timeout_ms) return nullptr;
    Sleep(50);
  }
}

struct ControlSearch {
  int id;
  HWND found;
};
inline BOOL CALLBACK ControlSearchStep(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<ControlSearch*>(lp);
  if (GetDlgCtrlID(w) != s->id) return TRUE;
  s->found = w;
  return FALSE;
}

// The control with the id `id` anywhere below `frame` (also inside child dialogs such as wizard pages).
inline HWND FindControl(HWND frame, int id) {
  ControlSearch s{id, nullptr};
  EnumChildWindows(frame, ControlSearchStep, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The text of a message box (its static control 0xFFFF); "" for another window.
inline std::string MessageBoxText(HWND box) {
  HWND label = GetDlgItem(box, 0xFFFF);
  return label ? WindowText(label) : std::string();
}

// A visible message box of process `pid` (0: any process) whose text contains `part`.
inline HWND FindMessageBox(DWORD pid, const std::string& part = "") {
  return FindTopWindow(pid, [&](HWND w) {
    return IsDialog(w) && GetDlgItem(w, 0xFFFF) && MessageBoxText(w).find(part) != std::string::npos;
  });
}

// Presses a button of another process's window (posted: the test does not wait for what it starts).
inline void Press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// ---- screenshots

// Lets every visible top-level window of the other processes paint now and waits until its thread has
// handled everything sent before.
inline BOOL CALLBACK PaintTopWindow(HWND h, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == GetCurrentProcessId() || !IsWindowVisible(h)) return TRUE;
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result);
  return TRUE;
}

// The pixels the screen shows now.
inline std::string ScreenPixels() {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  std::string pixels(static_cast<const char*>(bits), static_cast<size_t>(((w * 3 + 3) & ~3) * h));
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Waits until the windows have painted what they show: they paint on request, and the screen is read
// again after each round until two readings in a row agree (the display may lag behind the paint).
inline void WaitPainted() {
  EnumWindows(PaintTopWindow, 0);
  std::string before = ScreenPixels();
  for (int i = 0; i < 20; ++i) {
    EnumWindows(PaintTopWindow, 0);
    std::string now = ScreenPixels();
    if (now == before) return;
    before = std::move(now);
  }
}

// Saves the screen of the X display (all of Wine's windows) as the PNG file `unix_png` (a path of the
// build machine) through ImageMagick, once everything on it has painted.
inline void SaveScreenshot(const std::string& unix_png) {
  WaitPainted();
  const std::string& out = unix_png;
  std::string wine_out = HostPath(out);
  DeleteFileW(W(wine_out).c_str());
  std::wstring cmd = L"Z:\\usr\\bin\\import -window root " + W(out);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // A Unix program's handle does not tell when it ends: wait until the file is complete.
  LONGLONG last = -1;
  for (int i = 0; i < 100; ++i) {
    Sleep(100);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(W(wine_out).c_str(), GetFileExInfoStandard, &a)) continue;
    LONGLONG size = (static_cast<LONGLONG>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    if (size > 0 && size == last) break;
    last = size;
  }
}

}  // namespace qv::e2e
