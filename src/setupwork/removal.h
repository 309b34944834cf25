// The machine side of the shared removal procedure (installlog/uninstall.h) over a Host.
#pragma once

#include <functional>
#include <string>

#include "installlog/install_log.h"
#include "installlog/uninstall.h"
#include "setupwork/host.h"

namespace qv::setupwork {

class HostUninstallSystem : public installlog::UninstallSystem {
 public:
  explicit HostUninstallSystem(Host& host) : host_(host) {}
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
  bool SharedFileRegistered(const std::string& path) override;
  bool RemoveFirewallRule(const std::string& name) override;

 private:
  Host& host_;
};

class Journal;

// Records in HKLM what the wizard saved as the log `log_path` (installlog::LogIntegrityValue of
// `file_bytes`), through the journal so that a rollback restores the previous value.
Status RecordLogIntegrity(Journal& journal, const std::string& log_path, const std::string& file_bytes);
// Whether the log read from `log_path` is what the wizard saved (installlog::CheckLogIntegrity).
installlog::LogTrust CheckLogIntegrity(Host& host, const std::string& log_path, const std::string& file_bytes);
// Before an elevated removal: true when the log at `log_path` is what the wizard saved, was saved by a
// version that kept no record, or is missing; for an altered log `ask` gets installlog::AlteredLogText
// and decides (true = continue within the removal's scope).
bool ConfirmLogTrust(Host& host, const std::string& log_path, const std::function<bool(const std::string&)>& ask);
// Drops the record of a removed log.
void ForgetLogIntegrity(Host& host, const std::string& log_path);

// ReleaseSharedFileRef over a Host: decrements the SharedDLLs counter; true when no installation uses
// the file any more (the value was 1 or less and is deleted, or there is none). A value that is no DWORD
// is left alone and the file counts as in use (the rules of platform/shared_files.h).
bool ReleaseSharedFileRef(Host& host, const std::string& file);

}  // namespace qv::setupwork
