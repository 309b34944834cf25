// The operating-system interface of the suite. Everything the programs need from Windows goes through
// Platform: registry, files and folders, profile (INI) files, special folders, time, processes, windows,
// message boxes and security. Implementations: win32/ (the real one), fake/ (in memory, with fault
// injection, for what Wine cannot show) and posix/ (files and INI files for the native release tools).
//
// Conventions
// - Text is UTF-8; paths are Windows paths (backslashes) except in the posix implementation.
// - Registry key paths may start with a backslash ("\Software\Morvane"); it is ignored.
// - Failures are Status/Result values with a general code (base/status.h: kNotFound, kAccessDenied, ...)
//   and the Windows error code beside it (os_error(), one of kErr... below or any other), and a message
//   that names the failed call. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/peversion.h"
#include "base/status.h"
#include "base/text.h"

namespace qv::platform {

using base::LocalTime;

// Windows error codes: what Status::os_error() of a platform failure holds.
enum : int {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidData = 13,
  kErrNoMoreFiles = 18,
  kErrSharingViolation = 32,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrInsufficientBuffer = 122,
  kErrDirNotEmpty = 145,
  kErrAlreadyExists = 183,
  kErrMoreData = 234,
  kErrLogonFailure = 1326,
  kErrNoneMapped = 1332,
  kErrNotSupported = 50,
  kErrDiskFull = 112,
  kErrNotSameDevice = 17,
};
// The general code of a Windows error code: kNotFound for "file not found", "path not found", "no more
// files", the registry's missing key or value and an unknown account; kAccessDenied, kBusy (sharing
// violation), kExists, kDiskFull, kCorrupt (invalid data), ...; kIoError for the rest.
int StatusCodeOfWindowsError(uint32_t error);
// A failure reported by Windows: the general code of `error`, `error` kept as os_error().
Status WindowsError(uint32_t error, std::string message);

enum class RegRoot { kLocalMachine, kCurrentUser, kClassesRoot, kUsers };
const char* RegRootName(RegRoot root);  // "HKEY_LOCAL_MACHINE", ...

struct RegValue {
  enum Type { kString = 1, kExpandString = 2, kBinary = 3, kDword = 4, kMultiString = 7, kOther = 0 };
  std::string name;
  Type type = kString;
  std::string text;  // strings as they are, DWORDs in decimal, other types empty
  uint32_t dword = 0;
};

// File attribute bits (the Windows values).
enum : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  // A link or junction: a folder with it is removed as the link itself, never entered.
  kAttrReparsePoint = 0x400,
};

struct FindEntry {
  std::string name;  // without folder
  uint32_t attributes = 0;
  uint64_t size = 0;
  LocalTime modified;
};

// An open file for reading (shared with all other openers).
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to `size` bytes; 0 at the end.
  virtual Result<size_t> Read(void* buffer, size_t size) = 0;
  virtual Result<uint64_t> Size() = 0;
  virtual uint64_t Position() const = 0;
  virtual Status Seek(uint64_t position) = 0;
};

// A started process.
class Process {
 public:
  virtual ~Process() = default;
  virtual uint32_t Id() const = 0;
  // Waits without time limit and returns the exit code.
  virtual Result<uint32_t> Wait() = 0;
  // Waits up to `ms`; true with the exit code when it has ended.
  virtual bool WaitFor(uint32_t ms, uint32_t* exit_code) = 0;
};

struct OsVersion {
  uint32_t major = 0, minor = 0, build = 0;
  bool nt = true;  // NT family
};

// A security identifier in its binary form.
using Sid = std::string;

// One access control entry of a discretionary access list.
struct Ace {
  uint8_t type = 0;   // 0 access allowed, 1 access denied, others kept as they are
  uint8_t flags = 0;  // 0x01 object inherit, 0x02 container inherit, 0x08 inherit only, 0x10 inherited
  uint32_t mask = 0;
  Sid sid;          // for the types with the common layout (0..3)
  std::string raw;  // other types: the whole entry as read, written back unchanged
};
enum : uint8_t { kAceInherited = 0x10 };
enum : uint16_t { kSeDaclAutoInheritReq = 0x0100, kSeDaclAutoInherited = 0x0400, kSeDaclProtected = 0x1000 };

struct Dacl {
  bool present = false;  // false: no DACL (everybody has full access)
  uint16_t control = 0;  // security descriptor control bits of interest (kSeDacl...)
  std::vector<Ace> aces;
};

// Message box flags and answers (the Windows values).
enum : uint32_t {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

// A registry value with its type and bytes, as the installation's rollback records it.
struct RawRegValue {
  uint32_t type = RegValue::kString;  // REG_SZ 1, REG_EXPAND_SZ 2, REG_DWORD 4, others kept as they are
  std::string data;                   // strings: UTF-8 text without terminator; others: the stored bytes
};

// What a shell link (".lnk") holds.
struct ShellLink {
  std::string target;
  std::string arguments;
  std::string working_dir;
  std::string description;
  int show_cmd = 1;  // SW_SHOWNORMAL 1, SW_SHOWMAXIMIZED 3, SW_SHOWMINNOACTIVE 7
};

// The stand-in for a shell link where there is no shell (native and in-memory platforms): a small text
// file "LNK\n" followed by target, arguments, working folder, description and show command, one a line.
std::string ShellLinkText(const ShellLink& link);

// An inbound rule of the Windows firewall that lets one program accept connections: allow, every
// profile (domain, private, public), every protocol and port the program listens on.
struct FirewallRule {
  std::string name;         // unique: removing by name removes exactly this rule
  std::string description;  // shown in the firewall's rule list
  std::string program;      // full path of the program file
  std::string grouping;     // group the firewall's list shows the rule in (may be empty)
};

// Well-known security identifiers in binary form (no system call needed).
enum class WellKnownSid { kAdministrators, kLocalSystem, kEveryone };  // S-1-5-32-544, S-1-5-18, S-1-1-0
Sid MakeWellKnownSid(WellKnownSid which);

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- registry (each call opens and closes the key) ----
  virtual bool RegKeyExists(RegRoot root, const std::string& key) = 0;
  virtual Status RegEnsureKey(RegRoot root, const std::string& key) = 0;
  // kNotFound when the key or the value is missing; kCorrupt (kErrInvalidData) for a non-string value.
  virtual Result<std::string> RegReadString(RegRoot root, const std::string& key, const std::string& name) = 0;
  // kNotFound when missing; kCorrupt (kErrInvalidData) when the value is no DWORD.
  virtual Result<uint32_t> RegReadDword(RegRoot root, const std::string& key, const std::string& name) = 0;
  // Both create the key when it is missing.
  virtual Status RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                                const std::string& value) = 0;
  virtual Status RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) = 0;
  virtual Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) = 0;
  // Deletes the key with all subkeys.
  virtual Status RegRemoveKey(RegRoot root, const std::string& key) = 0;
  virtual Result<std::vector<RegValue>> RegEnumValues(RegRoot root, const std::string& key) = 0;
  virtual Result<std::vector<std::string>> RegEnumSubkeys(RegRoot root, const std::string& key) = 0;

  // ---- files and folders ----
  virtual bool FileExists(const std::string& path) = 0;  // a file, not a folder
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual Result<uint32_t> GetAttributes(const std::string& path) = 0;
  virtual Status SetAttributes(const std::string& path, uint32_t attributes) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;    // fails on read-only files, as Windows does
  virtual Status RemoveFolder(const std::string& path) = 0;  // empty folders only
  virtual Status MakeFolder(const std::string& path) = 0;    // one level; kExists when present
  virtual Status MakeFolders(const std::string& path) = 0;   // with all missing parents; ok if present
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;  // fails if `to` exists
  virtual Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) = 0;
  // Renames `from` to `to`, replacing an existing file `to` in one step (MoveFileEx with
  // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): a reader sees the old or the new file, never a
  // partly written one.
  virtual Status ReplaceFile(const std::string& from, const std::string& to) = 0;
  // FindFirstFile semantics: `pattern` is a folder plus a wildcard name ("C:\x\*.*", "C:\x\*.dll").
  // "." and ".." are not returned. An existing folder without matches gives an empty list.
  virtual Result<std::vector<FindEntry>> FindFiles(const std::string& pattern) = 0;
  virtual Result<std::unique_ptr<FileReader>> OpenRead(const std::string& path) = 0;
  virtual Result<std::string> ReadWholeFile(const std::string& path) = 0;
  // Creates or truncates.
  virtual Status WriteWholeFile(const std::string& path, const std::string& bytes) = 0;
  // Appends to an existing file (kNotFound when it does not exist).
  virtual Status AppendToFile(const std::string& path, const std::string& bytes) = 0;
  virtual Result<LocalTime> GetModifiedTime(const std::string& path) = 0;  // local time
  virtual Status SetModifiedTime(const std::string& path, const LocalTime& local) = 0;
  // The name part as the file system reports it (resolves short "~" names).
  virtual Result<std::string> GetLongName(const std::string& path) = 0;
  // The fixed version of the version resource; present == false when there is none.
  virtual Result<base::FixedFileVersion> GetFileVersion(const std::string& path) = 0;
  virtual Result<std::string> TempPath() = 0;  // with trailing backslash
  // Creates a new unique empty file in `folder` with the prefix (GetTempFileName) and returns its path.
  virtual Result<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) = 0;

  // ---- profile (INI) files: ANSI text, opened per call ----
  // kNotFound when the key (or file) is missing.
  virtual Result<std::string> ProfileRead(const std::string& file, const std::string& section,
                                          const std::string& key) = 0;
  virtual Status ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& value) = 0;
  virtual Status ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) = 0;
  virtual Status ProfileEraseSection(const std::string& file, const std::string& section) = 0;
  virtual Result<std::vector<std::string>> ProfileSections(const std::string& file) = 0;
  virtual Result<std::vector<std::string>> ProfileKeys(const std::string& file, const std::string& section) = 0;

  // ---- system locations and environment ----
  virtual Result<std::string> SystemDirectory() = 0;   // without trailing backslash
  virtual Result<std::string> WindowsDirectory() = 0;  // without trailing backslash
  virtual std::string ModulePath() = 0;                // full path of the running program
  virtual std::string CommandLine() = 0;               // the raw command line of the process
  virtual OsVersion GetOsVersion() = 0;

  // ---- time ----
  virtual uint32_t TickCount() = 0;
  virtual LocalTime Now() = 0;
  // The date in the user's short date format (the default: German "dd.mm.yyyy").
  virtual std::string ShortDate(const LocalTime& t);
  // Returns after at least `ms` milliseconds, dispatching window messages of the calling thread meanwhile.
  virtual void WaitPumping(uint32_t ms) = 0;
  // Dispatches the window messages that are waiting, then returns.
  virtual void PumpMessages() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual void DebugOutput(const std::string& text) = 0;
  virtual uint32_t LastError() = 0;                  // GetLastError of the calling thread
  virtual std::string ErrorText(uint32_t code) = 0;  // the system's message text, without line end

  // ---- processes ----
  // `command_line` holds the quoted program path and the arguments; `directory` empty = current folder.
  virtual Result<std::unique_ptr<Process>> StartProcess(const std::string& command_line, const std::string& directory,
                                                        int show_command) = 0;
  // The ShellExecute result: > 32 on success, otherwise its error code.
  virtual int ShellOpen(const std::string& verb, const std::string& file, const std::string& parameters,
                        const std::string& directory, int show_command) = 0;

  // Whether this process runs with an elevated token (TokenElevation); false where the system knows no
  // elevation.
  virtual Result<bool> ProcessElevated() { return false; }
  // Starts `command_line` in `directory` with a primary copy of the token of the desktop shell's process:
  // as the signed-in user with that user's own rights, never with this process's. kUnsupported (or
  // the system's error) when there is no shell process or its token cannot be had; nothing is started
  // then.
  virtual Status StartWithShellToken(const std::string& /*command_line*/, const std::string& /*directory*/,
                                     int /*show_command*/) {
    return WindowsError(kErrNotSupported, "StartWithShellToken");
  }

  // ---- windows and messages ----
  virtual uintptr_t FindTopWindow(const std::string& class_name, const std::string& title) = 0;  // "" = any
  virtual intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
  virtual bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
  virtual bool BringToForeground(uintptr_t window) = 0;
  // Modal message box owned by the active window; returns kId...
  virtual int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;

  // ---- security ----
  // Whether the process token lists the built-in Administrators group (S-1-5-32-544), attributes ignored.
  virtual Result<bool> IsAdminMember() = 0;
  // LogonUser (interactive, default provider) + ImpersonateLoggedOnUser on the calling thread; the token
  // is closed again. The password is only passed through.
  virtual Status LogonAndImpersonate(const std::string& user, const std::string& password) = 0;
  virtual Status RevertImpersonation() = 0;
  virtual Result<Sid> LookupAccount(const std::string& account) = 0;  // kNotFound (kErrNoneMapped) when unknown
  virtual Result<Sid> EveryoneSid() = 0;                              // S-1-1-0
  virtual Result<Dacl> GetFileDacl(const std::string& path) = 0;
  // Replaces the DACL (and the kSeDacl control bits) of one file or folder.
  virtual Status SetFileDacl(const std::string& path, const Dacl& dacl) = 0;

  // ---- what the installation work needs besides ----
  // The path the C library and other libraries open for the Windows path `path`: the path itself,
  // except on a platform that maps Windows paths into another file system (the rooted native platform).
  virtual std::string NativePath(const std::string& path) { return path; }
  // Creates or truncates the file, writes it and flushes it to the disk before returning
  // (FlushFileBuffers / fsync). Exclusive while writing.
  virtual Status WriteWholeFileDurable(const std::string& path, const std::string& bytes) = 0;
  // Appends to the file, creating it when missing, and flushes it to the disk before returning.
  virtual Status AppendDurable(const std::string& path, const std::string& bytes) = 0;
  // The value with its type and bytes; kErrFileNotFound when the key or the value is missing.
  virtual Result<RawRegValue> RegReadRaw(RegRoot root, const std::string& key, const std::string& name) = 0;
  // Writes the value with its type (creating the key) and flushes the key.
  virtual Status RegWriteRaw(RegRoot root, const std::string& key, const std::string& name,
                             const RawRegValue& value) = 0;
  // The common application data folder of all users, with a trailing backslash (created when missing).
  virtual Result<std::string> CommonAppDataFolder() = 0;
  // Creates one folder (its parent must exist) that has `owner` and `dacl` from its first moment, and
  // sets both again when the folder existed (so a folder someone else created first is taken over).
  // kSeDaclProtected in dacl.control keeps the parent's entries from being inherited.
  virtual Status MakeSecuredFolder(const std::string& path, const Sid& owner, const Dacl& dacl) = 0;
  // Writes the shell link file `path` (replacing it).
  virtual Status WriteShellLink(const std::string& path, const ShellLink& link) = 0;

  // ---- what the setup wizard's window needs besides ----
  // Bytes free for the caller on the volume of the existing folder `folder` (GetDiskFreeSpaceEx).
  virtual Result<uint64_t> FreeDiskSpace(const std::string& folder) = 0;
  // Whether the key with the virtual-key code `virtual_key` is held down (GetKeyState); false where
  // there is no keyboard state.
  virtual bool IsKeyDown(int virtual_key) = 0;
  // The value of an environment variable of the process; kErrFileNotFound (ERROR_ENVVAR_NOT_FOUND is
  // 203, reported as not found) when it is not set.
  virtual Result<std::string> EnvironmentVariable(const std::string& name) = 0;

  // ---- the Windows firewall (INetFwPolicy2) ----
  // Adds `rule`, replacing every rule of the same name. kUnsupported where there is no firewall
  // service to talk to; other codes carry the COM result as the Windows error.
  virtual Status AddFirewallRule(const FirewallRule& rule) = 0;
  // Removes every rule named `name`; ok when there is none.
  virtual Status RemoveFirewallRule(const std::string& name) = 0;
};

// The platform the runtime uses: the real one unless a test installed another.
Platform& Current();
// Installs `p` (not owned) until the returned guard ends; nullptr restores the default.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* p);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// The default implementation of this build (Win32 on Windows, POSIX elsewhere).
Platform& DefaultPlatform();

// Helpers over any platform.
// Splits "C:\a\b.txt" into folder "C:\a\" and name "b.txt" (both separators '\' and '/'). Unlike
// base::FolderOf/FileNameOf, ':' does not separate: the posix implementation's paths may hold it in a
// name. For absolute Windows paths both give the same result.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// Windows wildcard match of a name ('*', '?', case-insensitive; "*.*" matches names without a point too).
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace qv::platform
