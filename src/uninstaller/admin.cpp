/*
 * Decides whether the process may change the machine: it must be in the built-in Administrators
 * group, and HKLM\SOFTWARE must open for writing. If either check fails, the caller's message
 * (when one is given) is shown first, then a fixed refusal, and the result is false.
 */
#include "uninstaller/admin.h"

#include "uninstaller/win32_text.h"

namespace qv::uninstaller {
namespace {

bool IsAdminMember() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return false;
  }
  BOOL member = FALSE;
  // If the membership check itself fails, the process is treated as not a member.
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

bool CanWriteLocalMachine() {
  HKEY key = nullptr;
  // Opening the key with KEY_WRITE tests write access without changing anything; the key is closed
  // again at once.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

bool EnsureAdminRights(HWND owner, const std::string& message) {
  if (IsAdminMember() && CanWriteLocalMachine()) return true;
  if (!message.empty()) MessageBoxW(owner, W(message).c_str(), L"MRV Uninstall", MB_OK | MB_ICONINFORMATION);
  MessageBoxW(owner,
              W("Sie haben nicht genügend Rechte, ein Programm zu installieren! Wenden Sie sich an den "
                "Administrator!").c_str(),
              L"MRV Uninstall", MB_OK | MB_ICONERROR);
  return false;
}

}  // namespace qv::uninstaller
