// Safe DLL loading for programs that may run as administrator or as a service: called first thing in
// every program's entry, before anything loads a DLL by name. Header-only, so that the remover (which
// links no library of ours) uses the same code.
//
// Afterwards LoadLibrary of a bare name, the delay-loaded imports (the build links every DLL that is not a
// KnownDLL for delayed loading) and COM in-process servers look in the system folder only, never in the
// program's own folder, the current folder or PATH, where a user might have planted a DLL of that name.
#pragma once

#include <windows.h>

namespace qv::platform::win32 {

// Returns true when the search is restricted to the system folder (SetDefaultDllDirectories, Windows 8
// and Windows Vista/7 with update KB2533623); otherwise the current folder is at least taken out of the
// search (SetDllDirectory with an empty string).
inline bool RestrictDllSearchToSystem32() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")))
                                  : nullptr;
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  ::SetDllDirectoryW(L"");
  return false;
}

// Loads a system DLL from the system folder only (for DLLs a program needs by name, e.g. RichEdit).
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace qv::platform::win32
