// The native stand-in for a Windows machine, for tests, benchmarks and tools that run the installation
// work natively: Windows paths map below a root folder ("C:\a\b" -> root/C/a/b, the drive letter in
// upper case), the registry lives in memory, file attributes other than read-only live in memory, shell
// links are small text files (ShellLinkText), and programs are recorded instead of started. Everything
// else goes to the POSIX platform. Single-threaded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"

namespace qv::platform {

class RootedPlatform : public ForwardingPlatform {
 public:
  // `root`: an existing native folder; the drives are folders below it.
  explicit RootedPlatform(std::string root);

  // The native path of a Windows path (what NativePath returns).
  std::string Map(const std::string& windows_path) const;

  // ---- test controls ----
  // A file held open without sharing by another program: deleting, moving, copying and writing it fail
  // with kErrSharingViolation until unlocked.
  void SetLocked(const std::string& path, bool locked);
  bool fail_registry_writes = false;  // every registry write fails with kErrAccessDenied
  struct Started {
    std::string command_line, directory;
  };
  std::vector<Started> started;  // programs "started" (StartProcess), in order

  // ---- Platform ----
  bool RegKeyExists(RegRoot root, const std::string& key) override;
  Status RegEnsureKey(RegRoot root, const std::string& key) override;
  Result<std::string> RegReadString(RegRoot root, const std::string& key, const std::string& name) override;
  Result<uint32_t> RegReadDword(RegRoot root, const std::string& key, const std::string& name) override;
  Status RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                        const std::string& value) override;
  Status RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) override;
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override;
  Status RegRemoveKey(RegRoot root, const std::string& key) override;
  Result<std::vector<RegValue>> RegEnumValues(RegRoot root, const std::string& key) override;
  Result<std::vector<std::string>> RegEnumSubkeys(RegRoot root, const std::string& key) override;
  Result<RawRegValue> RegReadRaw(RegRoot root, const std::string& key, const std::string& name) override;
  Status RegWriteRaw(RegRoot root, const std::string& key, const std::string& name, const RawRegValue& value) override;

  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  Result<uint32_t> GetAttributes(const std::string& path) override;
  Status SetAttributes(const std::string& path, uint32_t attributes) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveFolder(const std::string& path) override;
  Status MakeFolder(const std::string& path) override;
  Status MakeFolders(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) override;
  Status ReplaceFile(const std::string& from, const std::string& to) override;
  Result<std::vector<FindEntry>> FindFiles(const std::string& pattern) override;
  Result<std::unique_ptr<FileReader>> OpenRead(const std::string& path) override;
  Result<std::string> ReadWholeFile(const std::string& path) override;
  Status WriteWholeFile(const std::string& path, const std::string& bytes) override;
  Status AppendToFile(const std::string& path, const std::string& bytes) override;
  Result<LocalTime> GetModifiedTime(const std::string& path) override;
  Status SetModifiedTime(const std::string& path, const LocalTime& local) override;
  Result<std::string> GetLongName(const std::string& path) override;
  Result<base::FixedFileVersion> GetFileVersion(const std::string& path) override;
  Result<std::string> TempPath() override;  // "T:\Temp\"
  // Windows naming with the whole prefix: prefix + hexadecimal number + ".tmp".
  Result<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) override;

  Result<std::string> ProfileRead(const std::string& file, const std::string& section, const std::string& key) override;
  Status ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override;
  Status ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) override;
  Status ProfileEraseSection(const std::string& file, const std::string& section) override;
  Result<std::vector<std::string>> ProfileSections(const std::string& file) override;
  Result<std::vector<std::string>> ProfileKeys(const std::string& file, const std::string& section) override;

  Result<std::unique_ptr<Process>> StartProcess(const std::string& command_line, const std::string& directory,
                                                int show_command) override;
  // The native stand-in for access lists: owner only (no entry for everyone), read and execute for
  // everybody (everyone may read), or everything for everybody (everyone may write).
  Status SetFileDacl(const std::string& path, const Dacl& dacl) override;

  std::string NativePath(const std::string& path) override { return Map(path); }
  Status WriteWholeFileDurable(const std::string& path, const std::string& bytes) override;
  Status AppendDurable(const std::string& path, const std::string& bytes) override;
  Result<std::string> CommonAppDataFolder() override;  // "P:\ProgramData\"
  Status MakeSecuredFolder(const std::string& path, const Sid& owner, const Dacl& dacl) override;
  Status WriteShellLink(const std::string& path, const ShellLink& link) override;
  Result<uint64_t> FreeDiskSpace(const std::string& folder) override {
    return ForwardingPlatform::FreeDiskSpace(Map(folder));
  }

 private:
  struct Value {
    std::string name;  // as written
    RawRegValue value;
  };
  struct Key {
    std::string path;                     // as created
    std::map<std::string, Value> values;  // by lower-case name
  };
  static std::string KeyId(RegRoot root, const std::string& key);
  Key* FindKey(RegRoot root, const std::string& key);
  Key& EnsureKey(RegRoot root, const std::string& key);
  Status CheckRegWrite();
  Status CheckUnlocked(const std::string& native, const std::string& path) const;
  void MoveAttributes(const std::string& from_native, const std::string& to_native);

  std::string root_;
  std::map<std::string, Key> keys_;             // by KeyId
  std::map<std::string, uint32_t> attributes_;  // by native path
  std::map<std::string, bool> locked_;          // by lower-case native path
  unsigned temp_seq_ = 0;
};

}  // namespace qv::platform
