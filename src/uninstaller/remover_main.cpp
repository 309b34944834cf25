// The remover: started by the uninstaller from the temporary folder with the uninstaller's full path and
// its application window title (both quoted). Waits until that window is gone, deletes the uninstaller
// and its folder when empty, and has its own file deleted at the next restart. No window of its own.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/text.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/handles.h"

namespace {

using qv::base::FolderOf;

bool IsNtFamily() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&v)) return true;
#pragma GCC diagnostic pop
  return v.dwPlatformId != VER_PLATFORM_WIN32s && v.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS;
}

int Run() {
  int argc = 0;
  std::wstring target, title;
  {
    const qv::platform::win32::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (argv && argc > 1) target = argv.get()[1];
    if (argv && argc > 2) title = argv.get()[2];
  }

  while (!title.empty() && FindWindowW(L"TApplication", title.c_str()) != nullptr) Sleep(100);

  const DWORD attributes = target.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;

  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // The window goes a moment before the process has released its file: a few more attempts, then give up.
  for (int attempt = 0; !DeleteFileW(target.c_str()) && attempt < 30; ++attempt) {
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  const std::wstring folder = FolderOf(target);
  if (!folder.empty()) RemoveDirectoryW(folder.c_str());

  if (IsNtFamily()) {
    wchar_t self[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n > 0 && n < MAX_PATH) MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  } else {
    wchar_t windir[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      std::wstring ini(windir, n);
      if (ini.back() == L'\\') ini.pop_back();
      ini += L"\\WININIT.INI";
      WritePrivateProfileStringW(L"Rename", L"NUL", target.c_str(), ini.c_str());
    }
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  qv::platform::win32::RestrictDllSearchToSystem32();
  return Run();
}
