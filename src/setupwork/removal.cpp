/*
 * Adapts a Host to the shared removal procedure and to the shared-file counter rules.
 * HostCounterStore keeps the SharedDLLs counters as DWORD values under platform::kSharedFilesKey
 * in HKLM. HostUninstallSystem forwards each UninstallSystem call to the host and turns Status
 * results into bool. The log-integrity functions keep one string value per log under
 * installlog::kLogIntegrityKey. RecordLogIntegrity writes it through the journal.
 * CheckLogIntegrity and ConfirmLogTrust read it before a removal, and ForgetLogIntegrity drops it
 * once the log is gone.
 */
#include "setupwork/removal.h"

#include "setupwork/journal.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

// Any root other than HKLM maps to HKCU.
RegRoot Root(installlog::RegRoot r) {
  return r == installlog::RegRoot::kLocalMachine ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
}

}  // namespace

bool HostCounterStore::KeyExists() { return host_.RegKeyExists(RegRoot::kLocalMachine, platform::kSharedFilesKey); }

// A missing value gives kNone. A value that is not a DWORD (type 4), or holds fewer than four
// bytes, gives kOtherType and leaves *counter unchanged. Bytes are little-endian: 02 00 00 00
// gives 2.
platform::SharedFileCounterStore::Found HostCounterStore::Read(const std::string& file, uint32_t* counter) {
  auto v = host_.RegRead(RegRoot::kLocalMachine, platform::kSharedFilesKey, file);
  if (!v.ok()) return Found::kNone;
  if (v->type != 4 || v->data.size() < 4) return Found::kOtherType;
  const auto* b = reinterpret_cast<const unsigned char*>(v->data.data());
  *counter = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return Found::kCounter;
}

// Encodes little-endian, the reverse of Read: 258 becomes 02 01 00 00. Only Write is journaled;
// Remove goes straight to the host.
bool HostCounterStore::Write(const std::string& file, uint32_t counter) {
  RegValue v{4, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) v.data[static_cast<size_t>(i)] = static_cast<char>((counter >> (8 * i)) & 0xFF);
  Status s = journal_ ? journal_->RegWrite(RegRoot::kLocalMachine, platform::kSharedFilesKey, file, v)
                      : host_.RegWrite(RegRoot::kLocalMachine, platform::kSharedFilesKey, file, v);
  return s.ok();
}

bool HostCounterStore::Remove(const std::string& file) {
  return host_.RegRemoveValue(RegRoot::kLocalMachine, platform::kSharedFilesKey, file).ok();
}

bool ReleaseSharedFileRef(Host& host, const std::string& file) {
  HostCounterStore store(host);
  return platform::ReleaseSharedFileRef(store, file);
}

bool HostUninstallSystem::FileExists(const std::string& path) { return host_.FileExists(path); }
bool HostUninstallSystem::DeleteFileForced(const std::string& path) { return host_.DeleteFileForced(path); }
// RemoveTree receives the folder with a trailing backslash.
void HostUninstallSystem::DeleteFolder(const std::string& folder) {
  RemoveTree(host_, base::PathWithBackslash(folder));
}
bool HostUninstallSystem::RemoveEmptyFolder(const std::string& folder) { return host_.RemoveDir(folder); }
bool HostUninstallSystem::ReleaseSharedFileRef(const std::string& path) {
  return setupwork::ReleaseSharedFileRef(host_, path);
}
void HostUninstallSystem::DeleteRegistryValue(installlog::RegRoot root, const std::string& key,
                                              const std::string& name) {
  (void)host_.RegRemoveValue(Root(root), key, name);
}
void HostUninstallSystem::DeleteRegistryKeyIfEmpty(installlog::RegRoot root, const std::string& key) {
  host_.RegDeleteKeyIfEmpty(Root(root), key);
}
bool HostUninstallSystem::StartProgram(const std::string& program, const std::string& params,
                                       const std::string& folder) {
  return host_.StartProgram(program, params, folder).ok();
}
void HostUninstallSystem::Sleep(int ms) { host_.SleepMs(ms); }
bool HostUninstallSystem::ServerWindowExists() { return host_.ServerWindowExists(); }
int HostUninstallSystem::ServerConnectionCount() { return host_.ServerConnectionCount(); }
void HostUninstallSystem::RequestServerShutdown() { host_.RequestServerShutdown(); }
void HostUninstallSystem::WaitResponsive(int ms) { host_.WaitResponsive(ms); }
bool HostUninstallSystem::RemoveFirewallRule(const std::string& name) { return host_.RemoveFirewallRule(name).ok(); }

// Only a DWORD value counts as registered; a value of any other type answers false.
bool HostUninstallSystem::SharedFileRegistered(const std::string& path) {
  auto v = host_.RegRead(RegRoot::kLocalMachine, platform::kSharedFilesKey, path);
  return v.ok() && v->type == 4;
}

Status RecordLogIntegrity(Journal& journal, const std::string& log_path, const std::string& file_bytes) {
  return journal.RegWrite(RegRoot::kLocalMachine, installlog::kLogIntegrityKey,
                          installlog::LogIntegrityValueName(log_path),
                          RegValue{1, installlog::LogIntegrityValue(file_bytes)});
}

installlog::LogTrust CheckLogIntegrity(Host& host, const std::string& log_path, const std::string& file_bytes) {
  auto v =
      host.RegRead(RegRoot::kLocalMachine, installlog::kLogIntegrityKey, installlog::LogIntegrityValueName(log_path));
  // A missing record, or one that is not a string, passes an empty record to
  // installlog::CheckLogIntegrity.
  return installlog::CheckLogIntegrity(file_bytes, v.ok() && v->type == 1 ? v->data : std::string());
}

bool ConfirmLogTrust(Host& host, const std::string& log_path, const std::function<bool(const std::string&)>& ask) {
  auto bytes = host.ReadFile(log_path);
  // An unreadable log returns true without consulting the record.
  if (!bytes.ok()) return true;
  if (CheckLogIntegrity(host, log_path, *bytes) != installlog::LogTrust::kAltered) return true;
  // With no ask callback, an altered log stops the removal.
  return ask && ask(installlog::AlteredLogText(log_path));
}

void ForgetLogIntegrity(Host& host, const std::string& log_path) {
  (void)host.RegRemoveValue(RegRoot::kLocalMachine, installlog::kLogIntegrityKey,
                            installlog::LogIntegrityValueName(log_path));
  // The key itself is removed once no log record is left in it.
  host.RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, installlog::kLogIntegrityKey);
}

}  // namespace qv::setupwork
