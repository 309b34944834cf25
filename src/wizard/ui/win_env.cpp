#include "wizard/ui/win_env.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>

#include "wizard/model/startup.h"
#include "wizard/ui/win_text.h"
#include "platform/win32/registry_view.h"
#include "runtime/identity.h"
#include "runtime/process.h"
#include "runtime/rights.h"
#include "runtime/trace.h"
#include "runtime/util.h"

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
    if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buf[0]), &size) == ERROR_SUCCESS) {
      buf.resize(size / sizeof(wchar_t));
      while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
      *out = U(buf);
      ok = true;
    }
  }
  RegCloseKey(h);
  return ok;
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
  runtime::ConfigureWizardTrace();
  trace_to_file_ = runtime::Trace().TraceToFile;
}

void WinEnv::Trace(const std::string& message) { runtime::WriteTrace(message); }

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

bool WinEnv::DeleteFileForced(const std::string& path) { return runtime::DeleteFileForced(path); }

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

std::string WinEnv::SpecialFolder(int kind) { return runtime::SpecialFolder(kind, false); }

std::string WinEnv::SystemDatPath() { return SpecialFolder(3) + company_ + "\\" + product_folder_ + "\\System.dat"; }

std::string WinEnv::SystemDatReadString(const std::string& section, const std::string& key, const std::string& def) {
  return runtime::SystemDatReadString(section, key, def);
}

void WinEnv::SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value) {
  runtime::SystemDatWriteString(section, key, value);
}

void WinEnv::SystemDatEnsureExists() {
  runtime::MigrateSystemDat();  // creates the file from the older registry settings when it is missing
  std::string path = SystemDatPath();
  if (FileExists(path)) return;
  CreateFolders(W(path.substr(0, path.find_last_of('\\'))));
  WriteFile(path, "");
}

void WinEnv::SetIdentity(const std::string& app_name, const std::string& company, const std::string& product_id) {
  company_ = company;
  product_folder_ = product_id;
  runtime::Identity().ProductName = app_name;
  runtime::Identity().CompanyFolder = company;
  runtime::Identity().ProductFolder = product_id;
}

bool WinEnv::AppWindowExists(const std::string& title) {
  return FindWindowW(L"TApplication", W(title).c_str()) != nullptr;
}

bool WinEnv::KeyDown(char key) {
  int vk = key == 'C' ? VK_CONTROL : key == 'S' ? VK_SHIFT : key;
  return (GetKeyState(vk) & 0x8000) != 0;
}

bool WinEnv::EnsureAdminRights(const std::string& message) { return runtime::EnsureAdminRights(message); }

void WinEnv::AllowThroughFirewall() { runtime::AllowThroughFirewall(); }

void WinEnv::RunAndWait(const std::string& info, const std::string& program, const std::string& params,
                        const std::string& folder) {
  if (!silent_) {  // the wait dialog "Warte..." reports a failed start or exit code itself
    Trace("RunAndWait: " + program);
    runtime::RunAndWait(info, program, params, false);
    return;
  }
  // Silent: no dialog; the program runs while the wizard keeps its messages flowing.
  std::wstring cmd = L"\"" + W(program) + L"\" \"" + W(params) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  std::wstring dir = W(folder);
  Trace("RunAndWait: " + program + (info.empty() ? "" : " (" + info + ")"));
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(), &si,
                      &pi)) {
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
    std::string text =
        program + " wurde mit dem Code " + std::to_string(static_cast<unsigned long>(code)) + " beendet.";
    Trace("Fehler: " + text);
    if (!silent_) MessageBoxW(nullptr, W(text).c_str(), L"Warte...", MB_ICONWARNING | MB_OK);
  }
}

bool WinEnv::ShellOpen(const std::string& file, const std::string& folder) {
  // The installed product starts as the signed-in user, never with the wizard's administrator rights.
  return runtime::StartAsSignedInUser(file, folder);
}

std::string WinEnv::WorkstationStarterExe(const std::string& program_dir) {
  runtime::LoadCompanyData(program_dir + "COMPANY.DAT");
  return runtime::Identity().WorkstationStarterExe;
}

// The server search broadcasts to 255.255.255.255 on port 16000. Tests point it at the loopback
// broadcast address and their servers' discovery port with the environment variable QV_DISCOVERY
// ("127.255.255.255:port"); only loopback addresses are taken from there.
std::string WinEnv::DiscoveryTarget() {
  wchar_t buf[64];
  DWORD n = GetEnvironmentVariableW(L"QV_DISCOVERY", buf, 64);
  if (n == 0 || n >= 64) return "";
  std::string target = U(buf);
  return target.rfind("127.", 0) == 0 ? target : "";
}

}  // namespace qv::wizard::ui
