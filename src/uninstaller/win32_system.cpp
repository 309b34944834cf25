/*
 * Implements the removal procedure's machine operations on Win32 behind the
 * installlog::UninstallSystem interface, converting each UTF-8 path or name to UTF-16 with W
 * before the call. File and folder removal clear read-only attributes first, registry work goes
 * through the scoped Key handle, and shared files are released by lowering their counter under
 * SharedDLLs. The database server is reached only through the window that ServerWindow finds, by
 * one message whose lParam selects counting or shutdown. Waits that must keep this thread's
 * windows alive go through WaitPumping, while Sleep blocks without dispatching anything.
 */
#include "uninstaller/win32_system.h"

#include <windows.h>
#include <shellapi.h>

#include "uninstaller/win32_text.h"

namespace qv::uninstaller {
namespace {

// The lParam value selects the request: counting is sent and waits for the answer, shutdown is
// posted and returns at once.
constexpr UINT kServerMessage = 0x14F1;
constexpr LPARAM kServerCountConnections = 0xFEFF;
constexpr LPARAM kServerShutdown = 0xFEFE;
constexpr wchar_t kSharedDlls[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

HKEY RootKey(installlog::RegRoot root) {
  return root == installlog::RegRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Strips leading backslashes, so "\\Software\\X" becomes "Software\\X"; a key of only backslashes
// becomes empty.
std::wstring KeyPath(const std::string& key) {
  size_t start = 0;
  while (start < key.size() && key[start] == '\\') ++start;
  return W(key.substr(start));
}

// A registry key handle that closes itself.
class Key {
 public:
  // A failed open leaves key_ null, which every caller tests with get() before use.
  Key(HKEY root, const std::wstring& path, REGSAM access) {
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HWND ServerWindow() { return FindWindowW(L"TnxSrvMessagesDialog", L"nxSrvMessagesDialog"); }

// folder must end in a backslash; recurses depth first, removing each subfolder after emptying it,
// and ignores failures so one locked file does not stop the rest.
void ClearFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"*.*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ClearFolder(path + L"\\");
      RemoveDirectoryW(path.c_str());
    } else {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

}  // namespace

void WaitPumping(int milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is posted again so the caller's message loop still sees it and ends.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Unsigned subtraction stays correct when GetTickCount wraps between start and now.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= static_cast<DWORD>(milliseconds)) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds) - elapsed, QS_ALLINPUT);
  }
}

bool Win32UninstallSystem::FileExists(const std::string& path) {
  const DWORD a = GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns false if the file is absent or DeleteFileW fails; after a successful call it waits up to
// ten rounds of 100 ms while the name is still visible, then returns true either way.
bool Win32UninstallSystem::DeleteFileForced(const std::string& path) {
  if (!FileExists(path)) return false;
  const std::wstring w = W(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (!DeleteFileW(w.c_str())) return false;
  for (int i = 0; i < 10 && FileExists(path); ++i) WaitPumping(100);
  return true;
}

void Win32UninstallSystem::DeleteFolder(const std::string& folder) {
  std::wstring w = W(folder);
  // An empty path is refused since it would become "\\", the root of the current drive.
  if (w.empty()) return;
  if (w.back() != L'\\') w += L'\\';
  ClearFolder(w);
  RemoveDirectoryW(w.c_str());
}

bool Win32UninstallSystem::RemoveEmptyFolder(const std::string& folder) {
  return RemoveDirectoryW(W(folder).c_str()) != 0;
}

// Returns true when the caller may delete the file: no SharedDLLs key, no counter for this path,
// or a counter that drops below 1 so the value is removed; e.g. 3 is rewritten as 2 and returns
// false, 1 removes the value.
bool Win32UninstallSystem::ReleaseSharedFileRef(const std::string& path) {
  Key key(HKEY_LOCAL_MACHINE, kSharedDlls, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!key.get()) return true;
  const std::wstring name = W(path);
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS) {
    return true;
  }
  // Signed, so a stored 0 gives -1 and the value is removed instead of wrapping to a huge count.
  const LONG counter = static_cast<LONG>(value) - 1;
  if (counter >= 1) {
    const DWORD v = static_cast<DWORD>(counter);
    RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    return false;
  }
  return RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
}

void Win32UninstallSystem::DeleteRegistryValue(installlog::RegRoot root, const std::string& key,
                                               const std::string& name) {
  Key k(RootKey(root), KeyPath(key), KEY_SET_VALUE);
  if (k.get()) RegDeleteValueW(k.get(), W(name).c_str());
}

void Win32UninstallSystem::DeleteRegistryKeyIfEmpty(installlog::RegRoot root, const std::string& key) {
  const std::wstring path = KeyPath(key);
  if (path.empty()) return;  // never a root key
  // Start at 1 so a failed query never counts as an empty key.
  DWORD subkeys = 1, values = 1;
  {
    Key k(RootKey(root), path, KEY_READ);
    if (!k.get()) return;
    if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
      return;
    }
  }
  if (subkeys == 0 && values == 0) RegDeleteKeyW(RootKey(root), path.c_str());
}

bool Win32UninstallSystem::StartProgram(const std::string& program, const std::string& params,
                                        const std::string& folder) {
  const std::wstring dir = W(folder);
  const HINSTANCE r = ShellExecuteW(nullptr, L"open", W(program).c_str(), W(params).c_str(),
                                    dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32.
  return reinterpret_cast<INT_PTR>(r) > 32;
}

void Win32UninstallSystem::Sleep(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

bool Win32UninstallSystem::ServerWindowExists() { return ServerWindow() != nullptr; }

int Win32UninstallSystem::ServerConnectionCount() {
  HWND w = ServerWindow();
  if (!w) return 0;
  DWORD_PTR result = 0;
  // Returns 0 if the window is gone, hung or silent for 10 seconds, as well as when it reports no
  // connections.
  if (!SendMessageTimeoutW(w, kServerMessage, 0, kServerCountConnections, SMTO_ABORTIFHUNG, 10000, &result)) return 0;
  return static_cast<int>(result);
}

void Win32UninstallSystem::RequestServerShutdown() {
  HWND w = ServerWindow();
  // Posted without waiting; nothing here confirms that the server has stopped.
  if (w) PostMessageW(w, kServerMessage, 0, kServerShutdown);
}

void Win32UninstallSystem::WaitResponsive(int milliseconds) { WaitPumping(milliseconds); }

}  // namespace qv::uninstaller
