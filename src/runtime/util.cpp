/*
 * Resolves system folders from the platform and the registry, and wraps file operations (forced
 * delete and move, recursive clearing, searching), message-pumping waits, CRC checksums, version
 * stamps, shared-file counters and a firewall entry, all on the current Platform. Folder results
 * pass through WithBackslash, so callers can append a name directly. A failed folder lookup, temp
 * name or CRC raises EMVError; the file operations return false or ignore errors instead.
 * MemoryStream gives CrcOfStream an in-memory source with the same Read/Seek/Position contract as
 * a file reader.
 */
#include "runtime/util.h"

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "runtime/errors.h"
#include "platform/shared_files.h"
#include "runtime/registry.h"

namespace qv::runtime {

using platform::Current;
using platform::Platform;

namespace {

const char kCurrentVersionKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion";
const char kShellFoldersKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kFirewallKey[] =
    "\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
    "AuthorizedApplications\\List";

// base's PathWithBackslash, except that an empty folder (a missing registry value) becomes "\\", as the
// folder functions below have always returned.
std::string WithBackslash(const std::string& s) { return s.empty() ? std::string("\\") : base::PathWithBackslash(s); }

// The message carries the numeric code and the platform's text for it; [[noreturn]] lets callers
// use it after a failed Result without a return path of their own.
[[noreturn]] void RaiseOsError(const Status& s) {
  throw EMVError("Systemfehler. Code: " + std::to_string(s.os_error()) + ".\r\n" + Current().ErrorText(s.os_error()));
}

}  // namespace

std::string LongFileName(const std::string& path) {
  Platform& p = Current();
  // Existence is checked first, so a missing path gives "" without asking for the long name; a
  // failed long-name lookup also gives "".
  if (!p.FileExists(path)) return std::string();
  Result<std::string> r = p.GetLongName(path);
  return r.ok() ? *r : std::string();
}

std::string SystemFolder() {
  Result<std::string> r = Current().SystemDirectory();
  // An empty directory counts as failure here, so unlike ProgramFilesFolder these two never return
  // a bare "\\".
  if (!r.ok() || r->empty()) throw EMVError("Systemverzeichnis konnte nicht ermittelt werden");
  return WithBackslash(*r);
}

std::string WindowsFolder() {
  Result<std::string> r = Current().WindowsDirectory();
  if (!r.ok() || r->empty()) throw EMVError("Windowsverzeichnis konnte nicht ermittelt werden");
  return WithBackslash(*r);
}

std::string ProgramFilesFolder() {
  // A missing value reads as "" and so comes back as "\\".
  return WithBackslash(ReadRegString(kCurrentVersionKey, "ProgramFilesDir", "", RegRoot::kLocalMachine));
}

std::string CommonFilesFolder() {
  return WithBackslash(ReadRegString(kCurrentVersionKey, "CommonFilesDir", "", RegRoot::kLocalMachine));
}

std::string SpecialFolder(int kind, bool all_users) {
  // Indexed by kind - kDesktopFolder, so this order must match the enum from kDesktopFolder to
  // kAppDataFolder: kPicturesFolder is 9, 9 - 4 = 5, giving "My Pictures".
  static const char* const kValues[] = {"Desktop",  "Start Menu",  "Programs", "Startup",
                                        "Personal", "My Pictures", "AppData"};
  switch (kind) {
    case kSystemFolder:
      return SystemFolder();
    case kWindowsFolder:
      return WindowsFolder();
    case kProgramFilesFolder:
      return ProgramFilesFolder();
    case kCommonFilesFolder:
      return CommonFilesFolder();
    default:
      break;
  }
  // Range check before kValues is indexed: a negative kind or one above 10 raises instead of
  // reading outside the table.
  if (kind < kDesktopFolder || kind > kAppDataFolder) throw EMVError("Unbekannter Ordner " + std::to_string(kind));
  RegRoot root = all_users ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
  Platform& p = Current();
  // Only a missing key raises; a missing value under an existing key ends as "\\".
  if (!p.RegKeyExists(root, kShellFoldersKey)) throw EMVError("Kann Registry nicht lesen!");
  Result<std::string> v = p.RegReadString(root, kShellFoldersKey, kValues[kind - kDesktopFolder]);
  return WithBackslash(v.ok() ? *v : std::string());
}

std::vector<std::string> StandardLinkFolders() {
  struct Entry {
    RegRoot root;
    const char* value;
    const char* below;
  };
  static const Entry kEntries[] = {
      {RegRoot::kLocalMachine, "Common Desktop", ""},
      {RegRoot::kLocalMachine, "Common Start Menu", ""},
      {RegRoot::kLocalMachine, "Common Programs", ""},
      {RegRoot::kLocalMachine, "Common Startup", ""},
      {RegRoot::kLocalMachine, "Common AppData", "Microsoft\\Internet Explorer\\Quick Launch\\"},
      {RegRoot::kCurrentUser, "Desktop", ""},
      {RegRoot::kCurrentUser, "Start Menu", ""},
      {RegRoot::kCurrentUser, "Programs", ""},
      {RegRoot::kCurrentUser, "Startup", ""},
      {RegRoot::kCurrentUser, "AppData", "Microsoft\\Internet Explorer\\Quick Launch\\"},
  };
  std::vector<std::string> out;
  Platform& p = Current();
  for (const Entry& e : kEntries) {
    Result<std::string> v = p.RegReadString(e.root, kShellFoldersKey, e.value);
    // A value of three characters or fewer, such as a bare "C:\" or an empty one, is skipped. The
    // AppData rows append the quick-launch subfolder.
    if (v.ok() && v->size() > 3) out.push_back(base::PathWithBackslash(*v) + e.below);
  }
  return out;
}

void WaitMs(uint32_t ms) { Current().WaitPumping(ms); }

void WaitTicks(uint32_t ms) {
  Platform& p = Current();
  uint32_t start = p.TickCount();
  while (true) {
    // Unsigned subtraction survives the tick counter wrapping: start 0xFFFFFFF0 and now 0x10 give
    // elapsed 0x20 = 32.
    uint32_t elapsed = p.TickCount() - start;
    if (elapsed >= ms) break;
    // Waits in slices of at most 10 ms so the tick count is rechecked often: ms = 25 waits 10, 10,
    // then 5.
    p.WaitPumping(std::min<uint32_t>(ms - elapsed, 10));
  }
}

bool DeleteFileForced(const std::string& file_name) {
  Platform& p = Current();
  if (!p.FileExists(file_name)) return false;
  Result<uint32_t> attrs = p.GetAttributes(file_name);
  // Read-only is cleared first because Windows refuses to delete a read-only file.
  if (attrs.ok() && (*attrs & platform::kAttrReadOnly)) {
    (void)p.SetAttributes(file_name, *attrs & ~static_cast<uint32_t>(platform::kAttrReadOnly));
  }
  if (!p.RemoveFile(file_name).ok()) return false;
  // True as soon as the removal call succeeds, even if the file is still listed after the ten 100
  // ms waits (about one second).
  for (int i = 0; i < 10 && p.FileExists(file_name); ++i) WaitMs(100);
  return true;
}

bool MoveFileForced(const std::string& old_name, const std::string& new_name) {
  Platform& p = Current();
  Result<uint32_t> attrs = p.GetAttributes(old_name);
  bool read_only = attrs.ok() && (*attrs & platform::kAttrReadOnly);
  if (read_only) (void)p.SetAttributes(old_name, *attrs & ~static_cast<uint32_t>(platform::kAttrReadOnly));
  bool ok = p.RenameFile(old_name, new_name).ok();
  // Read-only is restored on whichever name now exists: new_name after a successful rename,
  // old_name after a failed one.
  if (read_only) {
    const std::string& target = ok ? new_name : old_name;
    Result<uint32_t> now = p.GetAttributes(target);
    if (now.ok()) (void)p.SetAttributes(target, *now | platform::kAttrReadOnly);
  }
  return ok;
}

void ClearFolder(const std::string& folder) {
  // An empty name would make the folder "\\", the root of the current drive.
  if (base::Trim(folder).empty()) return;
  Platform& p = Current();
  std::string dir = WithBackslash(folder);
  // The folder itself a link: nothing below it belongs to this folder.
  Result<std::uint32_t> self = p.GetAttributes(dir.substr(0, dir.size() - 1));
  if (self.ok() && (*self & platform::kAttrReparsePoint)) return;
  Result<std::vector<platform::FindEntry>> entries = p.FindFiles(dir + "*.*");
  if (!entries.ok()) return;
  for (const platform::FindEntry& e : *entries) {
    // A subfolder's contents go first, then its read-only flag is cleared and the folder itself is
    // removed.
    if (e.attributes & platform::kAttrDirectory) {
      // A link or junction is removed itself; what it points to is never entered.
      if (!(e.attributes & platform::kAttrReparsePoint)) ClearFolder(dir + e.name + "\\");
      Result<uint32_t> attrs = p.GetAttributes(dir + e.name);
      if (attrs.ok() && (*attrs & platform::kAttrReadOnly)) {
        (void)p.SetAttributes(dir + e.name, *attrs & ~static_cast<uint32_t>(platform::kAttrReadOnly));
      }
      (void)p.RemoveFolder(dir + e.name);
    } else {
      (void)DeleteFileForced(dir + e.name);
    }
  }
}

void DeleteFolder(const std::string& folder) {
  if (base::Trim(folder).empty()) return;
  ClearFolder(folder);
  // The trailing backslash is dropped so the folder itself is removed.
  std::string dir = WithBackslash(folder);
  (void)Current().RemoveFolder(dir.substr(0, dir.size() - 1));
}

void FindFilesByExt(const std::string& folder, const std::string& extension, std::vector<std::string>* list) {
  // A null list does nothing.
  if (!list) return;
  Platform& p = Current();
  std::string dir = WithBackslash(folder);
  // First pass: recurse into every subfolder. Example: "C:\A" with "B\x.txt" and "y.txt",
  // extension "txt", yields "C:\A\B\x.txt" and then "C:\A\y.txt".
  Result<std::vector<platform::FindEntry>> all = p.FindFiles(dir + "*.*");
  if (all.ok()) {
    for (const platform::FindEntry& e : *all) {
      // Every folder counts, hidden and system ones too: only files are filtered by their attributes.
      if ((e.attributes & platform::kAttrDirectory) && !e.name.empty() && e.name[0] != '.') {
        FindFilesByExt(dir + e.name, extension, list);
      }
    }
  }
  Result<std::vector<platform::FindEntry>> hits = p.FindFiles(dir + "*." + extension);
  if (!hits.ok()) return;
  for (const platform::FindEntry& e : *hits) {
    // Folders whose names happen to match the pattern are skipped as well.
    if (e.attributes & (platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSystem)) continue;
    list->push_back(dir + e.name);
  }
}

std::string TempName(const std::string& name) {
  Platform& p = Current();
  Result<std::string> dir = p.TempPath();
  if (!dir.ok()) RaiseOsError(dir.status());
  // With a name, nothing is created; the name is just joined to the temporary folder.
  if (!name.empty()) return *dir + name;
  Result<std::string> file = p.CreateTempFile(*dir, "TMP");
  if (!file.ok()) RaiseOsError(file.status());
  return *file;
}

uint32_t CrcOfText(const std::string& text) { return base::Crc32Of(text); }

Result<size_t> MemoryStream::Read(void* buffer, size_t size) {
  // A position at or past the end reads 0 bytes (end of stream), not an error: size 10, pos 8,
  // request 5 gives n = 2.
  size_t n = pos_ >= data_.size() ? 0 : std::min(size, data_.size() - static_cast<size_t>(pos_));
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status MemoryStream::Seek(uint64_t position) {
  // Any position is accepted, including one beyond the data; Read then returns 0.
  pos_ = position;
  return Status::Ok();
}

uint32_t CrcOfStream(platform::FileReader& stream) {
  const char kMessage[] = "CRC-Summe nicht ermittelbar!";
  // The caller's position is restored on success and after a read failure; a failed first seek
  // raises before anything is read.
  uint64_t old = stream.Position();
  if (!stream.Seek(0).ok()) throw EMVError(kMessage);
  // Larger blocks than the historical 1024 bytes: same result, far fewer calls.
  std::vector<unsigned char> buf(64 * 1024);
  base::Crc32 crc;
  while (true) {
    Result<size_t> n = stream.Read(buf.data(), buf.size());
    if (!n.ok()) {
      (void)stream.Seek(old);
      throw EMVError(kMessage);
    }
    // A zero-byte read ends the loop, so an empty stream gives the CRC of no data.
    if (*n == 0) break;
    crc.Update(buf.data(), *n);
  }
  (void)stream.Seek(old);
  return crc.Value();
}

uint32_t CrcOfFile(const std::string& file_name) {
  // The reader is owned by the unique_ptr and closed when f leaves scope after the checksum.
  Result<std::unique_ptr<platform::FileReader>> f = Current().OpenRead(file_name);
  if (!f.ok()) throw EMVError("CRC-Summe nicht ermittelbar!");
  return CrcOfStream(**f);
}

void GetFileVersion(const std::string& file_name, uint32_t* ms, uint32_t* ls) {
  Result<base::FixedFileVersion> v = Current().GetFileVersion(file_name);
  // Either output pointer may be null; both halves are 0 when the lookup fails or the file has no
  // fixed version.
  bool have = v.ok() && v->present;
  if (ms) *ms = have ? v->file_version_ms : 0;
  if (ls) *ls = have ? v->file_version_ls : 0;
}

std::string FileVersionStamp(const std::string& file_name) {
  Platform& p = Current();
  if (!p.FileExists(file_name)) return std::string();
  uint32_t ms = 0, ls = 0;
  GetFileVersion(file_name, &ms, &ls);
  if (ms != 0 || ls != 0) return base::VersionStamp(ms, ls);
  Result<base::LocalTime> t = p.GetModifiedTime(file_name);
  return t.ok() ? base::DateStamp(*t) : std::string();
}

bool AddSharedFileRef(const std::string& file_name) { return platform::AddSharedFileRef(Current(), file_name); }

bool ReleaseSharedFileRef(const std::string& file_name) { return platform::ReleaseSharedFileRef(Current(), file_name); }

// The value name is the full program path and the data is path + ":*:Enabled:" + name without
// extension, e.g. "C:\X\Setup.exe:*:Enabled:Setup". Any exception, including from the registry
// write, is swallowed.
void AllowThroughFirewall() {
  try {
    std::string exe = Current().ModulePath();
    std::string name = base::FileNameOf(exe);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    (void)WriteRegStringIfChanged(kFirewallKey, exe, exe + ":*:Enabled:" + name, RegRoot::kLocalMachine);
  } catch (...) {
  }
}

}  // namespace qv::runtime
