// DoUninstall's view of the machine through the shared runtime (platform interface + runtime helpers:
// DeleteFileForced, DeleteFolder, ReleaseSharedFileRef). The uninstaller uses it; unit tests run it over
// the fake platform. The wizard removes through its own adapter, setupwork::HostUninstallSystem over its
// Host, which differs in two points: its forced delete also clears hidden and system and does not wait
// for the file to vanish (this one clears read-only and waits up to 1 s, as runtime::DeleteFileForced
// does), and it asks the server to end with a sent message (this one posts it).
#pragma once

#include "installlog/uninstall.h"

namespace qv::installlog {

// Works on platform::Current() at the time of each call.
class PlatformUninstallSystem : public UninstallSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DeleteFileForced(const std::string& path) override;
  void DeleteFolder(const std::string& folder) override;
  bool RemoveEmptyFolder(const std::string& folder) override;
  bool ReleaseSharedFileRef(const std::string& path) override;
  void DeleteRegistryValue(RegRoot root, const std::string& key, const std::string& name) override;
  void DeleteRegistryKeyIfEmpty(RegRoot root, const std::string& key) override;
  bool StartProgram(const std::string& program, const std::string& params, const std::string& folder) override;
  void Sleep(int milliseconds) override;
  bool ServerWindowExists() override;
  int ServerConnectionCount() override;
  void RequestServerShutdown() override;
  void WaitResponsive(int milliseconds) override;
  bool SharedFileRegistered(const std::string& path) override;
  bool RemoveFirewallRule(const std::string& name) override;
};

}  // namespace qv::installlog
