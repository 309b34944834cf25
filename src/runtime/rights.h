// Administrator rights, logon by impersonation, folder permissions and the settings migration.
// Main thread only: impersonation affects the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "runtime/secret.h"

namespace qv::runtime {

bool IsNT5OrLater();
// The process token lists the built-in Administrators group (S-1-5-32-544).
bool IsAdminMember();
bool HasAdminRights();  // true when not IsNT5OrLater or when IsAdminMember
// Creates "\Software\Morvane\Testreg" under `root`, writes "DymmyTest" = "1", returns whether deleting the
// value succeeds; the test key is deleted in any case.
bool CanWriteRegistry(platform::RegRoot root);
bool ImpersonatingAdmin();  // Impersonating() and CanWriteRegistry(HKEY_LOCAL_MACHINE)
// Logs on interactively and impersonates the user on the calling thread; the result of the impersonation.
bool LogonAs(const std::string& user, const std::string& password);
// The logon dialog loop; true when the thread now runs as an administrator.
bool AskAdminLogon();
// Ends the impersonation (keeping the credentials for ResumeImpersonation).
bool EndImpersonation();
void ResumeImpersonation();
// The central check: true when HKEY_LOCAL_MACHINE is writable, after asking for an administrator logon
// when needed (showing `message` first when it is not empty).
bool EnsureAdminRights(const std::string& message);
// Adds an inheritable access-allowed entry for `account` to the access list of `path` (replacing the
// account's explicit entries, keeping the inherited ones after it) and applies it to everything below.
// "Jeder" / "everyone" (any case) is the everyone group by its well-known SID. Failures are shown in an
// error box ("<call> Error=<code>") and give false.
bool GrantAccess(const std::string& path, const std::string& account, uint32_t access_mask);
// Creates the folder (with parents) and lets every user create and change the product's data and settings
// files in it (DataFolderDacl); shows a message when that fails. Program files the installation puts
// there get their own protected access list (setupwork: Host::ProtectProgramFile), so users can neither
// replace, change nor delete them.
void GrantEveryoneWrite(const std::string& folder);
// The access list GrantEveryoneWrite gives a folder: `old`'s explicit entries except those of `everyone`,
// then for everyone (1) on the folder itself: list, read, execute, create files and folders (no deletion
// of children, no change of rights or owner) and (2) inherited by files and folders created below it:
// modify (read, write, execute, delete; no change of rights or owner), then `old`'s inherited entries.
platform::Dacl DataFolderDacl(const platform::Dacl& old, const platform::Sid& everyone);
inline constexpr uint32_t kFolderCreateAccess = 0x001200AF;  // read & execute + add file + add subfolder
inline constexpr uint32_t kModifyAccess = 0x001301BF;        // modify, without FILE_DELETE_CHILD
// Moves the settings older versions kept in the registry into System.dat, once (see identity.h).
void MigrateSystemDat();

// Logon state.
bool Impersonating();
bool ImpersonationSuspended();
const std::string& AdminUser();
// Wipes the stored password (also done at process exit).
void WipeAdminCredentials();
// Forgets the logon: reverts an impersonation, clears user, password and both flags.
void ResetLogonState();

// The logon dialog TUserPwdDlg: fills user and password and returns true for OK. The Windows build
// installs the real dialog; tests install their own.
using LogonDialog = std::function<bool(std::string* user, SecretString* password)>;
void SetLogonDialog(LogonDialog dialog);

// The error box of GrantAccess: the message with the single button Abort. The Windows build shows its own
// dialog (message boxes offer no Abort button alone); elsewhere the platform's error box. Tests install
// their own.
using AbortErrorBox = std::function<void(const std::string& text)>;
void SetAbortErrorBox(AbortErrorBox box);

// Message texts.
extern const char kMsgNotAdmin[];     // "Dieser Benutzer ist kein Administrator!"
extern const char kMsgLogonFailed[];  // "Benutzer kann nicht angemeldet werden!"
extern const char kMsgNoInstallRights[];
extern const char kMsgMigrationRights[];

}  // namespace qv::runtime
