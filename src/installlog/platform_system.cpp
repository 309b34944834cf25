/*
 * Implements the uninstall system's operations on the platform layer: each method forwards to
 * platform::Current() or to runtime helpers. Registry roots are mapped to platform roots. Registry
 * deletions are refused for root keys and skipped for keys that do not exist. The database server
 * is reached through its top-level window, which is found by class and caption and messaged to
 * count connections or to end the server.
 */
#include "installlog/platform_system.h"

#include "platform/platform.h"
#include "platform/shared_files.h"
#include "remote/server_window.h"
#include "runtime/util.h"

namespace qv::installlog {
namespace {

platform::RegRoot Root(RegRoot root) {
  // Any value other than kLocalMachine maps to the current user.
  return root == RegRoot::kLocalMachine ? platform::RegRoot::kLocalMachine : platform::RegRoot::kCurrentUser;
}

uintptr_t ServerWindow() {
  return platform::Current().FindTopWindow(remote::kServerWindowClass, remote::kServerWindowCaption);
}

// True for an empty key or one made only of backslashes, such as "\", so deletions never act on a
// hive root.
bool IsRootKey(const std::string& key) { return key.find_first_not_of('\\') == std::string::npos; }

}  // namespace

bool PlatformUninstallSystem::FileExists(const std::string& path) { return platform::Current().FileExists(path); }

bool PlatformUninstallSystem::DeleteFileForced(const std::string& path) { return runtime::DeleteFileForced(path); }

void PlatformUninstallSystem::DeleteFolder(const std::string& folder) {
  // An empty folder is ignored; otherwise the folder is passed with a trailing backslash.
  if (!folder.empty()) runtime::DeleteFolder(runtime::PathWithBackslash(folder));
}

bool PlatformUninstallSystem::RemoveEmptyFolder(const std::string& folder) {
  return platform::Current().RemoveFolder(folder).ok();
}

bool PlatformUninstallSystem::ReleaseSharedFileRef(const std::string& path) {
  return runtime::ReleaseSharedFileRef(path);
}

void PlatformUninstallSystem::DeleteRegistryValue(RegRoot root, const std::string& key, const std::string& name) {
  if (IsRootKey(key)) return;
  platform::Platform& p = platform::Current();
  // A missing key is skipped, and the removal's result is discarded.
  if (p.RegKeyExists(Root(root), key)) (void)p.RegRemoveValue(Root(root), key, name);
}

void PlatformUninstallSystem::DeleteRegistryKeyIfEmpty(RegRoot root, const std::string& key) {
  if (IsRootKey(key)) return;  // never a root key
  platform::Platform& p = platform::Current();
  if (!p.RegKeyExists(Root(root), key)) return;
  const auto values = p.RegEnumValues(Root(root), key);
  const auto subkeys = p.RegEnumSubkeys(Root(root), key);
  // The key is removed only when both enumerations succeed and both are empty; a failed
  // enumeration leaves the key in place.
  if (values.ok() && subkeys.ok() && values->empty() && subkeys->empty()) (void)p.RegRemoveKey(Root(root), key);
}

bool PlatformUninstallSystem::StartProgram(const std::string& program, const std::string& params,
                                           const std::string& folder) {
  constexpr int kShowNormal = 1;
  // Values above 32 count as success, following the Windows ShellExecute convention.
  return platform::Current().ShellOpen("open", program, params, folder, kShowNormal) > 32;
}

void PlatformUninstallSystem::Sleep(int milliseconds) {
  platform::Current().Sleep(static_cast<uint32_t>(milliseconds));
}

bool PlatformUninstallSystem::ServerWindowExists() { return ServerWindow() != 0; }

bool PlatformUninstallSystem::RemoveFirewallRule(const std::string& name) {
  return platform::Current().RemoveFirewallRule(name).ok();
}

int PlatformUninstallSystem::ServerConnectionCount() {
  const uintptr_t w = ServerWindow();
  // No server window means zero connections; otherwise the reply to the query message is the
  // count.
  if (!w) return 0;
  return static_cast<int>(
      platform::Current().SendWindowMessage(w, remote::kServerMessage, 0, remote::kServerQueryConnections));
}

void PlatformUninstallSystem::RequestServerShutdown() {
  const uintptr_t w = ServerWindow();
  // Posted, not sent, so this returns without waiting for the server to close.
  if (w) platform::Current().PostWindowMessage(w, remote::kServerMessage, 0, remote::kServerTerminate);
}

void PlatformUninstallSystem::WaitResponsive(int milliseconds) {
  platform::Current().WaitPumping(static_cast<uint32_t>(milliseconds));
}

bool PlatformUninstallSystem::SharedFileRegistered(const std::string& path) {
  // A file counts as registered when a DWORD value named by its path can be read under the
  // shared-files key.
  return platform::Current().RegReadDword(platform::RegRoot::kLocalMachine, platform::kSharedFilesKey, path).ok();
}

}  // namespace qv::installlog
