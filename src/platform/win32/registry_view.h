// Registry view and system folder of a 32-bit installer, shared by every Win32 registry call.
//
// The product is a 32-bit program: its keys below HKLM\SOFTWARE (product keys, SharedDLLs, the uninstall
// entry, the firewall list) live in the 32-bit registry view, and {WinSys} is the 32-bit system folder.
// Every key is opened through that view, so a build for x86_64 (the test build on machines that cannot
// run 32-bit programs) writes and reads exactly where the shipped i686 build does on a 64-bit Windows.
// 32-bit Windows ignores the view flag.
#pragma once

#include <windows.h>

#include <string>

namespace qv::platform::win32 {

// OR this into the access mask of every RegOpenKeyEx / RegCreateKeyEx.
constexpr REGSAM kRegView = KEY_WOW64_32KEY;

// Deletes the key `sub` below `root` in the 32-bit view. REQUIRES: the key has no subkeys.
// Returns the Win32 error code (ERROR_SUCCESS on success). XP-safe: no RegDeleteKeyEx.
LONG DeleteKeyInView(HKEY root, const std::wstring& sub);

// Deletes the key `sub` below `root` with all its subkeys and values, in the 32-bit view.
LONG DeleteTreeInView(HKEY root, const std::wstring& sub);

// The 32-bit system folder without a trailing backslash: the WOW64 system folder in a 64-bit process,
// the system folder otherwise (what a 32-bit process sees, redirected, on a 64-bit Windows).
// Empty on failure (GetLastError tells why).
std::wstring SystemFolder32();

}  // namespace qv::platform::win32
