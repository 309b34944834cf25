// The operating-system services the installation work needs, in the terms of that work. One
// implementation: an adapter over platform::Platform (host_platform.cpp), over the Win32 platform in
// install.exe and over the rooted native platform (Windows paths below a root folder, registry in
// memory) in tests and tools. Paths are Windows paths in UTF-8 ("C:\a\b.txt").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"
#include "remote/server_window.h"

namespace qv::setupwork {

// The registry roots of the one OS interface (platform/platform.h).
using RegRoot = platform::RegRoot;

// A registry value as stored: type (REG_SZ = 1, REG_DWORD = 4, others kept as raw bytes) and data bytes
// (REG_SZ: UTF-8 text without terminator; REG_DWORD: 4 bytes little endian).
using RegValue = platform::RawRegValue;

// What a shell link holds (the fields of TFastShellLink that end up in the file).
using LinkData = platform::ShellLink;

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_link = false;  // a link or junction (reparse point): never entered when removing
};

class Host : public remote::ServerWindowAccess {
 public:
  virtual ~Host() = default;

  // ---- files and folders
  // The path as the C library and the ZIP library open it (UTF-8): the path itself on Windows.
  virtual std::string NativePath(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;  // a file, not a folder
  virtual bool DirExists(const std::string& path) = 0;
  // Creates one folder (its parent must exist). Ok when it exists already.
  virtual Status MakeDir(const std::string& dir) = 0;
  // Removes an empty folder; false when it is not empty or missing. A link or junction to a folder is
  // removed as the link itself.
  virtual bool RemoveDir(const std::string& dir) = 0;
  // Gives the file its own protected access list: full access for administrators and the system, read
  // and execute for everyone else (no change, no deletion, no rename). For program files and the
  // wizard's control files in folders every user may write to.
  virtual Status ProtectFile(const std::string& /*path*/) { return Status::Ok(); }
  // Whether the file still has the access list ProtectFile gives; true where there are no access lists.
  virtual Result<bool> IsProtected(const std::string& /*path*/) { return true; }
  // True when `path` (file or folder, trailing backslash allowed) is a link or junction.
  virtual bool IsLink(const std::string& /*path*/) { return false; }
  // Clears read-only/hidden/system and deletes; true when the file is gone afterwards and existed.
  virtual bool DeleteFileForced(const std::string& path) = 0;
  // Moves a file, replacing `to`; copies and deletes across volumes. Attributes and times travel along.
  virtual Status MoveFileTo(const std::string& from, const std::string& to) = 0;
  // Copies a file over `to` (clearing a read-only `to` first).
  virtual Status CopyFileTo(const std::string& from, const std::string& to) = 0;
  virtual Result<uint32_t> GetAttributes(const std::string& path) = 0;
  virtual Status SetAttributes(const std::string& path, uint32_t attributes) = 0;
  // Sets the modification time from a packed DOS date/time (date in the high word), local time.
  virtual Status SetDosTime(const std::string& path, uint32_t dos_date_time) = 0;
  virtual Result<uint32_t> GetDosTime(const std::string& path) = 0;
  virtual Result<uint64_t> FileSize(const std::string& path) = 0;
  // Version stamp: "002.010.000.123" from the version resource, else "ddmmyyyy.hhnnss" of the
  // modification time; empty when the file does not exist.
  virtual std::string FileVersionStamp(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> ListDir(const std::string& dir) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Writes the whole file (replacing it) and flushes it to the disk.
  virtual Status WriteFile(const std::string& path, const std::string& bytes) = 0;
  // Appends and flushes to the disk before returning (journal records).
  virtual Status AppendDurable(const std::string& path, const std::string& bytes) = 0;
  // The temporary folder with a trailing backslash.
  virtual std::string TempFolder() = 0;
  // The folder where the installation keeps its own records (rollback journals, backups, hashes of the
  // installed files), with a trailing backslash: below the common application data folder, created when
  // missing, owned by and writable for administrators (and the system) only, never for ordinary users.
  // Error when it cannot be created or secured.
  virtual Result<std::string> RecordFolder() = 0;
  // A new unique empty file in the temporary folder (GetTempFileName with the prefix).
  virtual Result<std::string> NewTempFile(const std::string& prefix) = 0;

  // ---- registry (key paths start with a backslash: "\SOFTWARE\...")
  virtual Result<RegValue> RegRead(RegRoot root, const std::string& key, const std::string& name) = 0;
  virtual Status RegWrite(RegRoot root, const std::string& key, const std::string& name,
                          const RegValue& value) = 0;  // creates the key
  virtual Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) = 0;
  virtual bool RegKeyExists(RegRoot root, const std::string& key) = 0;
  // Names of the values of a key (any order); empty when the key is missing.
  virtual std::vector<std::string> RegValueNames(RegRoot root, const std::string& key) = 0;
  // Deletes the key when it has neither values nor subkeys; true when it was deleted.
  virtual bool RegDeleteKeyIfEmpty(RegRoot root, const std::string& key) = 0;

  // ---- processes, time
  // Starts a program (not waiting). Error when it cannot be started.
  virtual Status StartProgram(const std::string& exe, const std::string& params, const std::string& dir) = 0;
  virtual void SleepMs(int ms) = 0;
  virtual std::string NowText() = 0;  // local date and time, readable

  // ---- shell links
  virtual Status WriteShellLink(const std::string& lnk_path, const LinkData& data) = 0;

  // ---- the Windows firewall (platform::Platform::AddFirewallRule, RemoveFirewallRule)
  virtual Status AddFirewallRule(const platform::FirewallRule& rule) = 0;
  virtual Status RemoveFirewallRule(const std::string& name) = 0;

  // ---- the database server's messaging window (remote/server_window.h)
  bool ServerWindowExists() override { return false; }
  int ServerConnectionCount() override { return 0; }
  void RequestServerShutdown() override {}
  // A wait that keeps the window responsive.
  void WaitResponsive(int ms) override { SleepMs(ms); }
};

// The host of this build: over the Win32 platform in the Windows build, natively over a rooted platform
// whose root is "/".
Host& DefaultHost();

// A host over `platform` (not owned; it must outlive the host).
std::unique_ptr<Host> MakePlatformHost(platform::Platform& platform);

// Native host for tests and tools: "X:\a\b" maps to root/X/a/b; the registry lives in memory
// (platform::RootedPlatform, owned by the host).
std::unique_ptr<Host> MakePosixHost(const std::string& root);

}  // namespace qv::setupwork
