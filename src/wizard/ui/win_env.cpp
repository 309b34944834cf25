#include "wizard/ui/win_env.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>

#include "wizard/model/startup.h"
#include "wizard/ui/win_text.h"
#ifdef QV_HAVE_RUNTIME
#include "platform/win32/registry_view.h"
#include "runtime/identity.h"
#include "runtime/process.h"
#include "runtime/rights.h"
#include "runtime/trace.h"
#include "runtime/util.h"
#endif

namespace qv::wizard::ui {

namespace {

HKEY RootOf(RegRoot root) { return root == RegRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::wstring KeyPath(const std::string& key) {
  std::string k = key;
  while (!k.empty() && k[0] == '\\') k.erase(0, 1);
  return W(k);
}

bool ReadReg(HKEY root, const std::string& key, const std::string& name, std::string* out) {
  HKEY h;
  if (RegOpenKeyExW(root, KeyPath(key).c_str(), 0, KEY_READ | platform::win32::kRegView, &h) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  std::wstring wname = W(name);
  bool ok = false;
  if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buf[0]), &size) ==
        ERROR_SUCCESS) {
      buf.resize(size / sizeof(wchar_t));
      while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
      *out = U(buf);
      ok = true;
    }
  }
  RegCloseKey(h);
  return ok;
}

std::string ZeroPad(unsigned v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s = "0" + s;
  return s;
}

std::string FormatElapsed(unsigned long ms) {
  std::string r = "." + ZeroPad(ms % 1000, 3);
  r = ZeroPad((ms / 1000) % 60, 2) + r;
  if (ms / 60000 != 0) {
    r = ZeroPad((ms / 60000) % 60, 2) + ":" + r;
    if (ms / 3600000 != 0) r = ZeroPad(ms / 3600000, 2) + ":" + r;
  }
  while (r.size() <= 8) r = " " + r;
  return r;
}

bool CreateFolders(const std::wstring& folder) {
  if (folder.empty()) return false;
  DWORD a = GetFileAttributesW(folder.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size_t slash = folder.find_last_of(L'\\', folder.size() >= 2 ? folder.size() - 2 : 0);
  if (slash != std::wstring::npos && slash > 2) CreateFolders(folder.substr(0, slash));
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string WinEnv::ExePath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return U(std::wstring(buf, n));
}

void WinEnv::ConfigureTrace() {
#ifdef QV_HAVE_RUNTIME
  runtime::ConfigureWizardTrace();
  trace_to_file_ = runtime::Trace().TraceToFile;
  return;
#endif
  std::string exe = ExePath();
  std::string folder = exe.substr(0, exe.find_last_of('\\') + 1);
  std::string file;
  if (!ReadReg(HKEY_LOCAL_MACHINE, "\\Software\\Morvane", "LogFile", &file) || file.empty())
    file = folder + "Installer.LOG";
  trace_file_ = file;
  trace_to_file_ = FileExists(file);
  std::string dbg = exe.substr(0, exe.find_last_of('.')) + ".DBG";
  std::string out;
  bool flag = ReadReg(HKEY_LOCAL_MACHINE, "\\Software\\Morvane", "OutputDebug", &out) &&
              (ToUpperAscii(out) == "1" || ToUpperAscii(out) == "J" || ToUpperAscii(out) == "T" ||
               ToUpperAscii(out) == "Y" || ToUpperAscii(out) == "JA" || ToUpperAscii(out) == "TRUE" ||
               ToUpperAscii(out) == "YES");
  trace_to_debugger_ = FileExists(dbg) || trace_to_file_ || flag;
}

void WinEnv::Trace(const std::string& message) {
#ifdef QV_HAVE_RUNTIME
  runtime::WriteTrace(message);
  return;
#endif
  if (message.find("NextSecond") != std::string::npos) return;
  DWORD now = GetTickCount();
  unsigned long interval = last_tick_ == 0 ? 0 : now - last_tick_;
  last_tick_ = now;
  if (trace_to_debugger_ || trace_to_file_) {
    std::wstring line = W("install: " + FormatElapsed(interval) + " " + message);
    OutputDebugStringW(line.c_str());
  }
  if (!trace_to_file_) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t date[64] = {0};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 64);
  std::string line = Utf8ToAnsi(U(date)) + " " + ZeroPad(t.wHour, 2) + ":" + ZeroPad(t.wMinute, 2) + ":" +
                     ZeroPad(t.wSecond, 2) + "." + ZeroPad(t.wMilliseconds, 3) + " " + FormatElapsed(interval) +
                     " - " + Utf8ToAnsi(message) + "\r\n";
  HANDLE h = CreateFileW(W(trace_file_).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written;
  ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
}

bool WinEnv::FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WinEnv::ReadFile(const std::string& path, std::string* content) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  content->clear();
  char buf[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ::ReadFile(h, buf, sizeof buf, &got, nullptr) != 0) && got > 0) content->append(buf, got);
  CloseHandle(h);
  return ok;
}

bool WinEnv::WriteFile(const std::string& path, const std::string& content) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size();
  CloseHandle(h);
  return ok;
}

bool WinEnv::DeleteFileForced(const std::string& path) {
#ifdef QV_HAVE_RUNTIME
  return runtime::DeleteFileForced(path);
#endif
  std::wstring w = W(path);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (!DeleteFileW(w.c_str())) return false;
  for (int i = 0; i < 10 && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return true;
}

long long WinEnv::FreeBytes(const std::string& folder) {
  std::wstring w = W(folder);
  while (!w.empty()) {
    ULARGE_INTEGER free_bytes;
    DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && GetDiskFreeSpaceExW(w.c_str(), &free_bytes, nullptr, nullptr))
      return static_cast<long long>(free_bytes.QuadPart);
    if (!w.empty() && w.back() == L'\\') w.pop_back();
    size_t slash = w.find_last_of(L'\\');
    if (slash == std::wstring::npos) break;
    w = w.substr(0, slash + 1);
  }
  return -1;
}

std::string WinEnv::ReadRegString(RegRoot root, const std::string& key, const std::string& name,
                                  const std::string& def) {
  std::string v;
  return ReadReg(RootOf(root), key, name, &v) ? v : def;
}

bool WinEnv::WriteRegString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
  HKEY h;
  if (RegCreateKeyExW(RootOf(root), KeyPath(key).c_str(), 0, nullptr, 0, KEY_WRITE | platform::win32::kRegView, nullptr,
                      &h, nullptr) != ERROR_SUCCESS)
    return false;
  std::wstring v = W(value);
  LONG r = RegSetValueExW(h, W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return r == ERROR_SUCCESS;
}

std::string WinEnv::SpecialFolder(int kind) {
#ifdef QV_HAVE_RUNTIME
  return runtime::SpecialFolder(kind, false);
#endif
  wchar_t buf[256];
  if (kind == 0) {
    std::wstring sys = platform::win32::SystemFolder32();
    if (sys.empty()) throw std::runtime_error("Systemverzeichnis konnte nicht ermittelt werden");
    return WithBackslash(U(sys));
  }
  if (kind == 1) {
    if (GetWindowsDirectoryW(buf, 255) == 0)
      throw std::runtime_error("Windowsverzeichnis konnte nicht ermittelt werden");
    return WithBackslash(U(buf));
  }
  if (kind == 2 || kind == 3) {
    std::string v = ReadRegString(RegRoot::kLocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion",
                                  kind == 2 ? "ProgramFilesDir" : "CommonFilesDir", "");
    return WithBackslash(v.empty() ? std::string("\\") : v);
  }
  static const char* const names[] = {"Desktop", "Start Menu", "Programs", "Startup", "Personal", "My Pictures",
                                      "AppData"};
  if (kind < 4 || kind > 10) return "";
  const char* key = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  HKEY h;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(key).c_str(), 0, KEY_READ | platform::win32::kRegView, &h) !=
      ERROR_SUCCESS)
    throw std::runtime_error("Kann Registry nicht lesen!");
  RegCloseKey(h);
  return WithBackslash(ReadRegString(RegRoot::kCurrentUser, key, names[kind - 4], ""));
}

std::string WinEnv::SystemDatPath() {
  return SpecialFolder(3) + company_ + "\\" + product_folder_ + "\\System.dat";
}

std::string WinEnv::SystemDatReadString(const std::string& section, const std::string& key, const std::string& def) {
#ifdef QV_HAVE_RUNTIME
  return runtime::SystemDatReadString(section, key, def);
#endif
  wchar_t buf[4096];
  std::wstring wdef = W(def);
  GetPrivateProfileStringW(W(section).c_str(), W(key).c_str(), wdef.c_str(), buf, 4096, W(SystemDatPath()).c_str());
  return U(buf);
}

void WinEnv::SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value) {
#ifdef QV_HAVE_RUNTIME
  runtime::SystemDatWriteString(section, key, value);
  return;
#endif
  std::string path = SystemDatPath();
  CreateFolders(W(path.substr(0, path.find_last_of('\\'))));
  WritePrivateProfileStringW(W(section).c_str(), W(key).c_str(), W(value).c_str(), W(path).c_str());
}

void WinEnv::SystemDatEnsureExists() {
#ifdef QV_HAVE_RUNTIME
  runtime::MigrateSystemDat();  // creates the file from the older registry settings when it is missing
#endif
  std::string path = SystemDatPath();
  if (FileExists(path)) return;
  CreateFolders(W(path.substr(0, path.find_last_of('\\'))));
  WriteFile(path, "");
}

void WinEnv::SetIdentity(const std::string& app_name, const std::string& company, const std::string& product_id) {
  company_ = company;
  product_folder_ = product_id;
#ifdef QV_HAVE_RUNTIME
  runtime::Identity().ProductName = app_name;
  runtime::Identity().CompanyFolder = company;
  runtime::Identity().ProductFolder = product_id;
#else
  (void)app_name;
#endif
}

bool WinEnv::AppWindowExists(const std::string& title) {
  return FindWindowW(L"TApplication", W(title).c_str()) != nullptr;
}

bool WinEnv::KeyDown(char key) {
  int vk = key == 'C' ? VK_CONTROL : key == 'S' ? VK_SHIFT : key;
  return (GetKeyState(vk) & 0x8000) != 0;
}

bool WinEnv::EnsureAdminRights(const std::string& message) {
#ifdef QV_HAVE_RUNTIME
  return runtime::EnsureAdminRights(message);
#endif
  if (IsUserAnAdmin()) return true;
  // Logging on as another user needs the runtime's logon dialog; without it the user must start the
  // wizard as an administrator.
  MessageBoxW(nullptr, W(message + "\n\nBitte starten Sie den Installationsassistenten als Administrator.").c_str(),
              L"Installer", MB_ICONWARNING | MB_OK);
  return false;
}

void WinEnv::AllowThroughFirewall() {
#ifdef QV_HAVE_RUNTIME
  runtime::AllowThroughFirewall();
  return;
#endif
  std::string exe = ExePath();
  std::string name = exe.substr(exe.find_last_of('\\') + 1);
  name = name.substr(0, name.find_last_of('.'));
  const char* key =
      "\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
      "AuthorizedApplications\\List";
  std::string value = exe + ":*:Enabled:" + name;
  if (ReadRegString(RegRoot::kLocalMachine, key, exe, "") != value)
    WriteRegString(RegRoot::kLocalMachine, key, exe, value);
}

void WinEnv::RunAndWait(const std::string& info, const std::string& program, const std::string& params,
                        const std::string& folder) {
#ifdef QV_HAVE_RUNTIME
  if (!silent_) {  // the wait dialog "Warte..." reports a failed start or exit code itself
    Trace("RunAndWait: " + program);
    runtime::RunAndWait(info, program, params, false);
    return;
  }
#endif
  std::wstring cmd = L"\"" + W(program) + L"\" \"" + W(params) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  std::wstring dir = W(folder);
  Trace("RunAndWait: " + program + (info.empty() ? "" : " (" + info + ")"));
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &si, &pi)) {
    std::string text = program + " konnte nicht gestartet werden!";
    Trace("Fehler: " + text);
    if (!silent_) MessageBoxW(nullptr, W(text).c_str(), L"Warte...", MB_ICONERROR | MB_OK);
    return;
  }
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (code != 0) {
    std::string text = program + " wurde mit dem Code " + std::to_string(static_cast<unsigned long>(code)) +
                       " beendet.";
    Trace("Fehler: " + text);
    if (!silent_) MessageBoxW(nullptr, W(text).c_str(), L"Warte...", MB_ICONWARNING | MB_OK);
  }
}

bool WinEnv::ShellOpen(const std::string& file, const std::string& folder) {
  HINSTANCE r = ShellExecuteW(nullptr, L"open", W(file).c_str(), nullptr, W(folder).c_str(), SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace qv::wizard::ui
