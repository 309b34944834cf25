// Administrator rights for the removal.
#pragma once

#include <windows.h>

#include <string>

namespace qv::uninstaller {

// True when the process may change the machine (member of the Administrators group and HKEY_LOCAL_MACHINE
// writable). Otherwise shows `message` and then the refusal, and returns false.
bool EnsureAdminRights(HWND owner, const std::string& message);

}  // namespace qv::uninstaller
