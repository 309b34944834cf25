// The real host of install.exe: W functions, UTF-16 at the boundary, the registry, the shell link object.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

#include "platform/win32/registry_view.h"
#include "platform/win32/wide.h"
#include "setupwork/host.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

using platform::win32::U;
using platform::win32::W;

// Must run right after the failing call, before any other API call can overwrite the last error.
// Access-denied and sharing violations become kAccessDenied; every other code becomes kIoError,
// with the number in the message.
Status LastError(const std::string& what) {
  DWORD e = GetLastError();
  return Status::Error(e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? kAccessDenied : kIoError,
                       what + " (Fehler " + std::to_string(e) + ")");
}
// Trims trailing separators but keeps at least three characters, so "C:\a\" becomes "C:\a" while
// the drive root "C:\" stays intact for the attribute calls.
std::wstring NoSlash(std::string p) {
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return W(p);
}

// Owns a Win32 handle and closes it on scope exit. Both INVALID_HANDLE_VALUE and null count as
// empty, since different APIs use either for failure.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

// Owns an HKEY. out() hands its address to the Reg*Ex calls, which fill it in; the destructor
// closes it only if one was opened.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (k_) RegCloseKey(k_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &k_; }
  HKEY get() const { return k_; }

 private:
  HKEY k_ = nullptr;
};

HKEY RootOf(RegRoot r) { return r == RegRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
// The registry calls take a subkey relative to the root, so backslashes at either end are removed.
std::wstring SubKey(std::string key) {
  while (!key.empty() && key.front() == '\\') key.erase(0, 1);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return W(key);
}

class ComScope {
 public:
  // CoInitializeEx also succeeds (S_FALSE) when COM is already set up on the thread, and that
  // still needs a matching CoUninitialize. A failed call, such as a different apartment mode, is
  // not undone.
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

class Win32Host : public Host {
 public:
  std::string NativePath(const std::string& path) override { return path; }
  bool FileExists(const std::string& path) override {
    DWORD a = GetFileAttributesW(NoSlash(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  bool DirExists(const std::string& path) override {
    DWORD a = GetFileAttributesW(NoSlash(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }
  Status MakeDir(const std::string& dir) override {
    if (DirExists(dir)) return Status::Ok();
    // ERROR_ALREADY_EXISTS is accepted in case the folder appeared between the check and the
    // create.
    if (!CreateDirectoryW(NoSlash(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return LastError("Ordner nicht erstellbar: " + dir);
    return Status::Ok();
  }
  bool RemoveDir(const std::string& dir) override { return RemoveDirectoryW(NoSlash(dir).c_str()) != 0; }
  // Applies a protected DACL, so entries inherited from the parent are dropped. The status is
  // built before LocalFree, so the last error is still the one from SetFileSecurityW.
  Status ProtectFile(const std::string& path) override {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;WD)",
                                                              SDDL_REVISION_1, &sd, nullptr))
      return LastError("ConvertStringSecurityDescriptor");
    BOOL ok = SetFileSecurityW(W(path).c_str(), DACL_SECURITY_INFORMATION, sd);
    Status s = ok ? Status::Ok() : LastError("Zugriffsrechte nicht setzbar: " + path);
    LocalFree(sd);
    return s;
  }
  bool IsLink(const std::string& path) override {
    DWORD a = GetFileAttributesW(NoSlash(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  // Read-only, hidden and system attributes are cleared first, since they can block deletion. If
  // the delete still fails, the old attributes are restored and the file is left as it was.
  bool DeleteFileForced(const std::string& path) override {
    std::wstring w = W(path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
      SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(w.c_str())) return true;
    SetFileAttributesW(w.c_str(), a);
    return false;
  }
  // Replaces an existing target and may copy across volumes. Write-through makes the call return
  // only after the move has been flushed.
  Status MoveFileTo(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(W(from).c_str(), W(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
      return LastError("Verschieben fehlgeschlagen: " + from);
    return Status::Ok();
  }
  Status CopyFileTo(const std::string& from, const std::string& to) override {
    std::wstring t = W(to);
    DWORD a = GetFileAttributesW(t.c_str());
    // CopyFileW refuses to overwrite a read-only target, so that bit is cleared first.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(t.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (!CopyFileW(W(from).c_str(), t.c_str(), FALSE)) return LastError("Kopieren fehlgeschlagen: " + from);
    return Status::Ok();
  }
  Result<uint32_t> GetAttributes(const std::string& path) override {
    DWORD a = GetFileAttributesW(NoSlash(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastError("nicht gefunden: " + path);
    return static_cast<uint32_t>(a);
  }
  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    if (!SetFileAttributesW(W(path).c_str(), attributes)) return LastError("Attribute nicht setzbar: " + path);
    return Status::Ok();
  }
  Status SetDosTime(const std::string& path, uint32_t dos) override {
    FILETIME local, utc;
    // The 32-bit value carries the DOS date in its high word and the time in its low word.
    // DosDateTimeToFileTime rejects out-of-range fields, and the result is local time, converted
    // to UTC for SetFileTime.
    if (!DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos & 0xFFFF), &local) ||
        !LocalFileTimeToFileTime(&local, &utc))
      return Status::Error(kInvalidArgument, "ungültiges Dateidatum: " + path);
    Handle h(CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.ok()) return LastError("Datei nicht öffnbar: " + path);
    // Only the last-write time changes; creation and access times are passed as null and left as
    // they are.
    if (!SetFileTime(h.get(), nullptr, nullptr, &utc)) return LastError("Dateidatum nicht setzbar: " + path);
    return Status::Ok();
  }
  Result<uint32_t> GetDosTime(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &d)) return LastError("nicht gefunden: " + path);
    FILETIME local;
    WORD date = 0, time = 0;
    FileTimeToLocalFileTime(&d.ftLastWriteTime, &local);
    FileTimeToDosDateTime(&local, &date, &time);
    // The inverse of SetDosTime: UTC last-write time goes to local time, then date and time are
    // packed back into the high and low words.
    return (static_cast<uint32_t>(date) << 16) | time;
  }
  Result<uint64_t> FileSize(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &d)) return LastError("nicht gefunden: " + path);
    return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  }
  std::string FileVersionStamp(const std::string& path) override {
    std::wstring w = W(path);
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d) || (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return "";
    DWORD dummy = 0;
    DWORD size = GetFileVersionInfoSizeW(w.c_str(), &dummy);
    if (size > 0) {
      std::vector<char> buf(size);
      VS_FIXEDFILEINFO* fi = nullptr;
      UINT len = 0;
      if (GetFileVersionInfoW(w.c_str(), 0, size, buf.data()) &&
          VerQueryValueW(buf.data(), L"\\", reinterpret_cast<void**>(&fi), &len) && fi &&
          (fi->dwFileVersionMS != 0 || fi->dwFileVersionLS != 0)) {
        char out[64];
        std::snprintf(out, sizeof out, "%03u.%03u.%03u.%03u", static_cast<unsigned>(HIWORD(fi->dwFileVersionMS)),
                      static_cast<unsigned>(LOWORD(fi->dwFileVersionMS)),
                      static_cast<unsigned>(HIWORD(fi->dwFileVersionLS)),
                      static_cast<unsigned>(LOWORD(fi->dwFileVersionLS)));
        return out;
      }
    }
    FILETIME local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&d.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &st);
    char out[32];
    std::snprintf(out, sizeof out, "%02u%02u%04u.%02u%02u%02u", st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute,
                  st.wSecond);
    return out;
  }
  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    std::vector<DirEntry> out;
    WIN32_FIND_DATAW fd;
    // Lists with the pattern "dir\*". Even an empty folder yields "." and "..", so a failing first
    // call means the folder is missing or unreadable.
    HANDLE h = FindFirstFileW(W(base::PathWithBackslash(dir) + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return Status::Error(kNotFound, "Ordner nicht gefunden: " + dir);
    do {
      std::wstring n = fd.cFileName;
      // In a do-while loop, continue jumps to the FindNextFileW condition, so the dot entries are
      // skipped without ending the loop.
      if (n == L"." || n == L"..") continue;
      out.push_back({U(n), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                     (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) override {
    // Read and write sharing lets the file be read while another process has it open for writing.
    // Chunks of 64 KiB are appended until a read returns no bytes.
    Handle h(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr));
    if (!h.ok()) return LastError("Datei nicht lesbar: " + path);
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
  }
  Status WriteFile(const std::string& path, const std::string& bytes) override {
    // Share mode 0 keeps others out while writing, and CREATE_ALWAYS truncates an existing file.
    Handle h(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) return LastError("Datei nicht schreibbar: " + path);
    DWORD put = 0;
    if (!::WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put != bytes.size())
      return LastError("Schreibfehler: " + path);
    FlushFileBuffers(h.get());
    return Status::Ok();
  }
  Status AppendDurable(const std::string& path, const std::string& bytes) override {
    // FILE_APPEND_DATA access sends every write to the end of the file. OPEN_ALWAYS creates a
    // missing file. A failing flush fails the call, so success means the data reached the disk.
    Handle h(CreateFileW(W(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) return LastError("Journal nicht schreibbar: " + path);
    DWORD put = 0;
    if (!::WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put != bytes.size())
      return LastError("Journal nicht schreibbar: " + path);
    if (!FlushFileBuffers(h.get())) return LastError("Journal nicht schreibbar: " + path);
    return Status::Ok();
  }
  Result<std::string> RecordFolder() override {
    wchar_t base[MAX_PATH + 1];
    // CSIDL_FLAG_CREATE makes the common application-data folder if it does not yet exist.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base)))
      return Status::Error(kNotFound, "Ordner für Anwendungsdaten nicht gefunden");
    std::string dir = base::PathWithBackslash(U(base));
    // Administrators and the system only, not inherited from the common folder (where every user may
    // create folders); owner Administrators. Applied to every level of our own tree each time, so a
    // folder someone else created first is taken over.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                              SDDL_REVISION_1, &sd, nullptr))
      return LastError("ConvertStringSecurityDescriptor");
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    // dacl and owner point into sd, so sd may be freed only after the loop has finished using
    // them.
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    Status result = Status::Ok();
    for (const char* part : {"Morvane\\", "Setup\\"}) {
      dir += part;
      std::wstring w = NoSlash(dir);
      // The security attributes apply to a folder at creation. SetNamedSecurityInfoW then rewrites
      // owner and protected DACL on folders that already existed.
      if (!CreateDirectoryW(w.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) {
        result = LastError("Ordner nicht erstellbar: " + dir);
        break;
      }
      DWORD e = SetNamedSecurityInfoW(
          &w[0], SE_FILE_OBJECT,
          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
          dacl, nullptr);
      if (e != ERROR_SUCCESS) {
        // SetNamedSecurityInfoW returns its error code directly instead of through GetLastError,
        // so that code becomes the status.
        result = Status::Error(static_cast<int>(e), "Zugriffsrechte nicht setzbar: " + dir);
        break;
      }
    }
    LocalFree(sd);
    if (!result.ok()) return result;
    // On success the path ends with "Setup\", as built from the two parts.
    return dir;
  }
  std::string TempFolder() override {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH, buf);
    // The length returned by GetTempPathW bounds the string, and the result always ends with a
    // backslash.
    return base::PathWithBackslash(U(std::wstring(buf, n)));
  }
  Result<std::string> NewTempFile(const std::string& prefix) override {
    wchar_t buf[MAX_PATH + 1];
    // Unique value 0 makes the API pick a free number and create the empty file, so the returned
    // name is already reserved.
    if (!GetTempFileNameW(W(TempFolder()).c_str(), W(prefix).c_str(), 0, buf)) return LastError("GetTempFileName");
    return U(buf);
  }

  Result<RegValue> RegRead(RegRoot root, const std::string& key, const std::string& name) override {
    Key k;
    if (RegOpenKeyExW(RootOf(root), SubKey(key).c_str(), 0, KEY_READ | platform::win32::kRegView, k.out()) !=
        ERROR_SUCCESS)
      return Status::Error(kNotFound, "Schlüssel fehlt: " + key);
    std::wstring n = W(name);
    DWORD type = 0, size = 0;
    // The first query only learns the size. The buffer gets two extra zeroed bytes, so a string
    // stored without its terminator still ends in a wide NUL.
    if (RegQueryValueExW(k.get(), n.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return Status::Error(kNotFound, "Wert fehlt: " + name);
    std::vector<BYTE> data(size + 2);
    if (RegQueryValueExW(k.get(), n.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
      return Status::Error(kNotFound, "Wert fehlt: " + name);
    RegValue v;
    v.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // A REG_SZ "ab" stored with its terminator has size 6, giving three wide characters; the
      // trailing NULs are trimmed before conversion to UTF-8. Other types are returned as raw
      // bytes.
      std::wstring w(reinterpret_cast<wchar_t*>(data.data()), size / sizeof(wchar_t));
      while (!w.empty() && w.back() == L'\0') w.pop_back();
      v.data = U(w);
    } else {
      v.data.assign(reinterpret_cast<char*>(data.data()), size);
    }
    return v;
  }
  Status RegWrite(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) override {
    Key k;
    // RegCreateKeyExW opens the key or creates it, together with any missing parents.
    if (RegCreateKeyExW(RootOf(root), SubKey(key).c_str(), 0, nullptr, 0, KEY_WRITE | platform::win32::kRegView,
                        nullptr, k.out(), nullptr) != ERROR_SUCCESS)
      return Status::Error(kAccessDenied, "Schlüssel nicht beschreibbar: " + key);
    LONG r;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
      std::wstring w = W(value.data);
      // String sizes include the terminating NUL: "ab" is written as 6 bytes.
      r = RegSetValueExW(k.get(), W(name).c_str(), 0, value.type, reinterpret_cast<const BYTE*>(w.c_str()),
                         static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    } else {
      r = RegSetValueExW(k.get(), W(name).c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                         static_cast<DWORD>(value.data.size()));
    }
    if (r != ERROR_SUCCESS) return Status::Error(kAccessDenied, "Wert nicht schreibbar: " + name);
    // The flush asks for the value to reach disk before success is reported.
    RegFlushKey(k.get());
    return Status::Ok();
  }
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override {
    Key k;
    if (RegOpenKeyExW(RootOf(root), SubKey(key).c_str(), 0, KEY_SET_VALUE | platform::win32::kRegView, k.out()) !=
        ERROR_SUCCESS)
      return Status::Error(kNotFound, "Schlüssel fehlt: " + key);
    if (RegDeleteValueW(k.get(), W(name).c_str()) != ERROR_SUCCESS)
      return Status::Error(kNotFound, "Wert fehlt: " + name);
    return Status::Ok();
  }
  bool RegKeyExists(RegRoot root, const std::string& key) override {
    Key k;
    return RegOpenKeyExW(RootOf(root), SubKey(key).c_str(), 0, KEY_READ | platform::win32::kRegView, k.out()) ==
           ERROR_SUCCESS;
  }
  std::vector<std::string> RegValueNames(RegRoot root, const std::string& key) override {
    std::vector<std::string> out;
    Key k;
    if (RegOpenKeyExW(RootOf(root), SubKey(key).c_str(), 0, KEY_READ | platform::win32::kRegView, k.out()) !=
        ERROR_SUCCESS)
      return out;
    // len is reset on each pass because RegEnumValueW overwrites it with the name length. The loop
    // ends at the first non-success result, normally when there are no more items.
    for (DWORD i = 0;; ++i) {
      wchar_t name[16384];
      DWORD len = 16384;
      if (RegEnumValueW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.push_back(U(std::wstring(name, len)));
    }
    return out;
  }
  bool RegDeleteKeyIfEmpty(RegRoot root, const std::string& key) override {
    std::wstring sub = SubKey(key);
    {
      Key k;
      if (RegOpenKeyExW(RootOf(root), sub.c_str(), 0, KEY_READ | platform::win32::kRegView, k.out()) != ERROR_SUCCESS)
        return false;
      DWORD subkeys = 0, values = 0;
      // Deletion goes ahead only when the key has no subkeys and no values. A failed query also
      // counts as not empty.
      if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS ||
          subkeys || values)
        return false;
    }
    return platform::win32::DeleteKeyInView(RootOf(root), sub) == ERROR_SUCCESS;
  }

  Status StartProgram(const std::string& exe, const std::string& params, const std::string& dir) override {
    // The exe is quoted so spaces in its path survive; parameters follow after one space. cmd is a
    // mutable wstring because CreateProcessW may write into its command buffer.
    std::wstring cmd = L"\"" + W(exe) + L"\"" + (params.empty() ? L"" : L" " + W(params));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring wdir = W(dir);
    // An empty folder lets the child inherit the current directory. The child's handles are closed
    // at once and nothing waits for it to finish.
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, wdir.empty() ? nullptr : wdir.c_str(),
                        &si, &pi))
      return LastError("Programm nicht startbar: " + exe);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Status::Ok();
  }
  void SleepMs(int ms) override { Sleep(static_cast<DWORD>(ms)); }
  std::string NowText() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char buf[64];
    // Same "DD.MM.YYYY HH:MM:SS" layout as the POSIX host's strftime format.
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u:%02u:%02u", st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute,
                  st.wSecond);
    return buf;
  }

  bool ServerWindowExists() override { return FindServerWindow() != nullptr; }
  int ServerConnectionCount() override {
    HWND w = FindServerWindow();
    // SendMessageW blocks until the window has handled the message, and its result is returned as
    // the count. Without a window the count is 0.
    return w ? static_cast<int>(SendMessageW(w, 0x14F1, 0, 0xFEFF)) : 0;
  }
  void RequestServerShutdown() override {
    HWND w = FindServerWindow();
    if (w) SendMessageW(w, 0x14F1, 0, 0xFEFE);
  }
  void WaitResponsive(int ms) override {
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    // The signed difference stays correct when GetTickCount wraps around. Pending messages are
    // dispatched every 20 ms, so this thread's windows stay responsive during the wait.
    while (static_cast<int>(end - GetTickCount()) > 0) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(20);
    }
  }
  // Finds the window by exact class name and title; a miss returns null.
  static HWND FindServerWindow() { return FindWindowW(L"TnxSrvMessagesDialog", L"nxSrvMessagesDialog"); }

  Status WriteShellLink(const std::string& lnk_path, const LinkData& d) override {
    // COM is initialized for this call only and is torn down when com leaves scope, after the
    // interfaces below have been released.
    ComScope com;
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr) || !link)
      return Status::Error(kInternal, "Verknüpfung nicht erstellbar (COM " + std::to_string(hr) + ")");
    link->SetArguments(W(d.arguments).c_str());
    link->SetPath(W(d.target).c_str());
    link->SetWorkingDirectory(W(d.working_dir).c_str());
    link->SetDescription(W(d.description).c_str());
    link->SetShowCmd(d.show_cmd);
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    // A failed QueryInterface leaves its error in hr, so it is reported the same way as a failed
    // Save.
    if (SUCCEEDED(hr) && file) {
      hr = file->Save(W(lnk_path).c_str(), FALSE);
      file->Release();
    }
    link->Release();
    if (FAILED(hr)) return Status::Error(kIoError, "Verknüpfung nicht speicherbar: " + lnk_path);
    return Status::Ok();
  }
};

}  // namespace

// Function-local static, built on first use and shared by every caller.
Host& DefaultHost() {
  static Win32Host host;
  return host;
}

}  // namespace qv::setupwork

namespace qv::setupwork {
// Test hooks exist only for the POSIX host; this build always returns null.
PosixHostHooks* AsPosixHooks(Host&) { return nullptr; }
}  // namespace qv::setupwork
