// The removal procedure's view of the real machine (Win32): files, folders, shared-file counters,
// registry, program start and the database server's messaging window.
#pragma once

#include "installlog/uninstall.h"

namespace qv::uninstaller {

class Win32UninstallSystem : public installlog::UninstallSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DeleteFileForced(const std::string& path) override;
  void DeleteFolder(const std::string& folder) override;
  bool RemoveEmptyFolder(const std::string& folder) override;
  bool ReleaseSharedFileRef(const std::string& path) override;
  void DeleteRegistryValue(installlog::RegRoot root, const std::string& key, const std::string& name) override;
  void DeleteRegistryKeyIfEmpty(installlog::RegRoot root, const std::string& key) override;
  bool StartProgram(const std::string& program, const std::string& params, const std::string& folder) override;
  void Sleep(int milliseconds) override;
  bool ServerWindowExists() override;
  int ServerConnectionCount() override;
  void RequestServerShutdown() override;
  void WaitResponsive(int milliseconds) override;
};

// Waits at least `milliseconds`, dispatching the window messages of this thread meanwhile.
void WaitPumping(int milliseconds);

}  // namespace qv::uninstaller
