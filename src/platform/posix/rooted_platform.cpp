/*
 * Presents Windows paths, a registry and Windows file behaviour on top of a real folder tree, for
 * use as a test platform. Map turns each Windows path into a path under root_, and most calls then
 * pass the mapped path on to inner(). State that POSIX lacks is kept here: locked_ makes chosen
 * files fail with a sharing violation, and attributes_ keeps extra attribute bits per mapped path,
 * moving, copying or dropping them along with the file. The registry lives in memory in keys_,
 * indexed by lower-cased ids, and fail_registry_writes makes writes fail. Started processes are
 * only recorded in started and reported as already finished with exit code 0.
 */
#include "platform/posix/rooted_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/encoding.h"
#include "base/text.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

// Lower-cased text is the index for everything compared without regard to case: locked paths,
// registry key ids and value names.
std::string Lower(std::string s) { return base::ToLowerText(s); }

// A program that has ended with exit code 0 as soon as it was started.
class EndedProcess : public Process {
 public:
  explicit EndedProcess(uint32_t id) : id_(id) {}
  uint32_t Id() const override { return id_; }
  // There is nothing to wait for, so Wait reports exit code 0 at once and WaitFor ignores its
  // timeout.
  Result<uint32_t> Wait() override { return 0u; }
  bool WaitFor(uint32_t, uint32_t* exit_code) override {
    if (exit_code) *exit_code = 0;
    return true;
  }

 private:
  uint32_t id_;
};

Status Errno(const char* what, const std::string& path) {
  // Unlike FromErrno in the default platform, an unlisted errno becomes kErrInvalidParameter,
  // EXDEV gets its own code, and the message carries the Windows call's name and the caller's
  // unmapped path.
  int e = errno;
  // The Windows code of the same failure, so that os_error() means the same on every platform.
  uint32_t code = kErrInvalidParameter;
  if (e == ENOENT) code = kErrFileNotFound;
  if (e == ENOTDIR) code = kErrPathNotFound;
  if (e == EACCES || e == EPERM) code = kErrAccessDenied;
  if (e == EEXIST) code = kErrAlreadyExists;
  if (e == ENOTEMPTY) code = kErrDirNotEmpty;
  if (e == EXDEV) code = kErrNotSameDevice;
  if (e == ENOSPC || e == EDQUOT) code = kErrDiskFull;
  return WindowsError(code, std::string(what) + " " + path + ": " + std::strerror(e));
}

std::string DwordBytes(uint32_t v) {
  // Stores the DWORD low byte first, as REG_DWORD data is laid out: 0x12345678 becomes the bytes
  // 78 56 34 12. RegReadDword and RegEnumValues put the value back together in the reverse order.
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

}  // namespace

RootedPlatform::RootedPlatform(std::string root) : ForwardingPlatform(DefaultPlatform()), root_(std::move(root)) {
  // root_ always ends in '/', so Map can just append. An empty root becomes "/".
  if (root_.empty() || root_.back() != '/') root_ += '/';
}

// Backslashes become slashes, a drive letter becomes an upper-case first folder without its colon,
// and slashes at either end are trimmed. With root "/r/", "c:\\Dir\\a.txt" becomes
// "/r/C/Dir/a.txt", and "T:\\Temp\\" becomes "/r/T/Temp". The rest keeps its case, so on disk
// names stay case-sensitive.
std::string RootedPlatform::Map(const std::string& win) const {
  std::string p = win;
  for (auto& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.size() >= 2 && p[1] == ':') p = std::string(1, static_cast<char>(std::toupper(p[0]))) + p.substr(2);
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return root_ + p;
}

void RootedPlatform::SetLocked(const std::string& path, bool locked) {
  if (locked) {
    // The lock is keyed by the lower-cased mapped path, so locking "C:\\A.TXT" also blocks
    // "c:\\a.txt". Unlocking a path that is not locked does nothing.
    locked_[Lower(Map(path))] = true;
  } else {
    locked_.erase(Lower(Map(path)));
  }
}

Status RootedPlatform::CheckUnlocked(const std::string& native, const std::string& path) const {
  // Takes the already mapped path for the lookup and the caller's path for the message.
  return locked_.count(Lower(native)) ? WindowsError(kErrSharingViolation, "in use: " + path) : Status::Ok();
}

// After a rename the stored bits follow the file. If the source had none, any entry left at the
// target is erased, so the target does not inherit the bits of the file it replaced.
void RootedPlatform::MoveAttributes(const std::string& from_native, const std::string& to_native) {
  auto it = attributes_.find(from_native);
  if (it != attributes_.end()) {
    uint32_t a = it->second;
    attributes_.erase(it);
    attributes_[to_native] = a;
  } else {
    attributes_.erase(to_native);
  }
}

// ---- registry ----

std::string RootedPlatform::KeyId(RegRoot root, const std::string& key) {
  // Backslashes are trimmed from both ends and the key is lower-cased after the root's name.
  // "\\Software\\Foo\\" becomes RegRootName(root) + "\\software\\foo", and an empty key becomes
  // the root's name alone.
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  return std::string(RegRootName(root)) + (k.empty() ? "" : "\\" + Lower(k));
}

// Returns null when the exact id is missing. No parent key is created or looked at.
RootedPlatform::Key* RootedPlatform::FindKey(RegRoot root, const std::string& key) {
  auto it = keys_.find(KeyId(root, key));
  return it == keys_.end() ? nullptr : &it->second;
}

RootedPlatform::Key& RootedPlatform::EnsureKey(RegRoot root, const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  // Every level exists, as RegCreateKeyEx makes it.
  for (size_t p = k.find('\\');; p = k.find('\\', p + 1)) {
    std::string part = k.substr(0, p);
    Key& level = keys_[KeyId(root, part)];
    if (level.path.empty()) level.path = part;
    if (p == std::string::npos) return level;
  }
}

Status RootedPlatform::CheckRegWrite() {
  // fail_registry_writes lets a caller make every creating or writing registry call fail with
  // kErrAccessDenied.
  return fail_registry_writes ? WindowsError(kErrAccessDenied, "registry: writing refused") : Status::Ok();
}

bool RootedPlatform::RegKeyExists(RegRoot root, const std::string& key) { return FindKey(root, key) != nullptr; }

Status RootedPlatform::RegEnsureKey(RegRoot root, const std::string& key) {
  // A key that already exists succeeds even while writes are refused. Only a creation consults
  // CheckRegWrite.
  if (FindKey(root, key)) return Status::Ok();
  Status s = CheckRegWrite();
  if (!s.ok()) return s;
  EnsureKey(root, key);
  return Status::Ok();
}

Result<RawRegValue> RootedPlatform::RegReadRaw(RegRoot root, const std::string& key, const std::string& name) {
  Key* k = FindKey(root, key);
  if (!k) return WindowsError(kErrFileNotFound, "RegOpenKeyEx " + key);
  // Value names are found by their lower-cased form, so they match regardless of case.
  auto v = k->values.find(Lower(name));
  if (v == k->values.end()) return WindowsError(kErrFileNotFound, "RegQueryValueEx " + name);
  return v->second.value;
}

Status RootedPlatform::RegWriteRaw(RegRoot root, const std::string& key, const std::string& name,
                                   const RawRegValue& value) {
  Status s = CheckRegWrite();
  if (!s.ok()) return s;
  Key& k = EnsureKey(root, key);
  // The entry keeps the caller's spelling for enumeration. Writing the same name in a different
  // case replaces both the value and that spelling.
  k.values[Lower(name)] = Value{name, value};
  return Status::Ok();
}

Result<std::string> RootedPlatform::RegReadString(RegRoot root, const std::string& key, const std::string& name) {
  auto v = RegReadRaw(root, key, name);
  if (!v.ok()) return v.status();
  // Both string types are accepted, and the data is returned as stored, with no variables
  // expanded.
  if (v->type != RegValue::kString && v->type != RegValue::kExpandString) {
    return WindowsError(kErrInvalidData, "RegQueryValueEx: not a string");
  }
  return v->data;
}

Result<uint32_t> RootedPlatform::RegReadDword(RegRoot root, const std::string& key, const std::string& name) {
  auto v = RegReadRaw(root, key, name);
  if (!v.ok()) return v.status();
  // Only a kDword value of exactly four bytes is accepted. Anything else is kErrInvalidData.
  if (v->type != RegValue::kDword || v->data.size() != 4)
    return WindowsError(kErrInvalidData, "RegQueryValueEx: not a DWORD");
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->data[i]);
  return n;
}

Status RootedPlatform::RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                                      const std::string& value) {
  return RegWriteRaw(root, key, name, RawRegValue{RegValue::kString, value});
}

Status RootedPlatform::RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) {
  return RegWriteRaw(root, key, name, RawRegValue{RegValue::kDword, DwordBytes(value)});
}

Status RootedPlatform::RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) {
  Key* k = FindKey(root, key);
  if (!k) return WindowsError(kErrFileNotFound, "RegOpenKeyEx " + key);
  // Removing a value does not go through CheckRegWrite. A missing key or value is
  // kErrFileNotFound.
  if (!k->values.erase(Lower(name))) return WindowsError(kErrFileNotFound, "RegDeleteValue " + name);
  return Status::Ok();
}

Status RootedPlatform::RegRemoveKey(RegRoot root, const std::string& key) {
  std::string id = KeyId(root, key);
  // The root itself cannot be deleted. An empty or all-backslash key maps to the root's id and is
  // refused here.
  if (id == RegRootName(root)) return WindowsError(kErrInvalidParameter, "SHDeleteKey: root key");
  if (!keys_.count(id)) return WindowsError(kErrFileNotFound, "SHDeleteKey " + key);
  Status s = CheckRegWrite();
  if (!s.ok()) return s;
  for (auto it = keys_.begin(); it != keys_.end();) {
    // A descendant must be followed by a backslash right after the prefix, so deleting
    // "software\\foo" leaves "software\\foobar" alone.
    bool below =
        it->first.size() > id.size() && it->first.compare(0, id.size(), id) == 0 && it->first[id.size()] == '\\';
    it = it->first == id || below ? keys_.erase(it) : std::next(it);
  }
  return Status::Ok();
}

Result<std::vector<RegValue>> RootedPlatform::RegEnumValues(RegRoot root, const std::string& key) {
  Key* k = FindKey(root, key);
  if (!k) return WindowsError(kErrFileNotFound, "RegOpenKeyEx " + key);
  std::vector<RegValue> out;
  for (const auto& [lower, v] : k->values) {
    RegValue r;
    r.name = v.name;
    uint32_t t = v.value.type;
    // Types outside the five known ones are reported as kOther. The DWORD is also given as decimal
    // text, while binary, multi-string and other types leave text as RegValue sets it.
    r.type = t == RegValue::kString || t == RegValue::kExpandString || t == RegValue::kBinary ||
                     t == RegValue::kDword || t == RegValue::kMultiString
                 ? static_cast<RegValue::Type>(t)
                 : RegValue::kOther;
    if (t == RegValue::kString || t == RegValue::kExpandString) {
      r.text = v.value.data;
    } else if (t == RegValue::kDword && v.value.data.size() == 4) {
      for (int i = 3; i >= 0; --i) r.dword = (r.dword << 8) | static_cast<unsigned char>(v.value.data[i]);
      r.text = std::to_string(r.dword);
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<std::string>> RootedPlatform::RegEnumSubkeys(RegRoot root, const std::string& key) {
  std::string id = KeyId(root, key);
  if (!keys_.count(id)) return WindowsError(kErrFileNotFound, "RegOpenKeyEx " + key);
  std::vector<std::string> out;
  for (const auto& [kid, k] : keys_) {
    // Only direct children match: the id prefix, one backslash, and no further backslash after it.
    // Because EnsureKey creates every level, each child key exists in keys_.
    if (kid.size() > id.size() + 1 && kid.compare(0, id.size(), id) == 0 && kid[id.size()] == '\\' &&
        kid.find('\\', id.size() + 1) == std::string::npos) {
      // The name is the last part of the stored path, so it keeps the spelling the key was created
      // with.
      size_t cut = k.path.find_last_of('\\');
      out.push_back(cut == std::string::npos ? k.path : k.path.substr(cut + 1));
    }
  }
  return out;
}

// ---- files ----

bool RootedPlatform::FileExists(const std::string& path) {
  std::error_code ec;
  // is_regular_file follows links, and any error, a missing path included, gives false.
  return fs::is_regular_file(Map(path), ec);
}

bool RootedPlatform::DirectoryExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(Map(path), ec);
}

Result<uint32_t> RootedPlatform::GetAttributes(const std::string& path) {
  std::string p = Map(path);
  struct stat st;
  // stat follows a link for the type and mode, and lstat then tells whether the path itself is a
  // link.
  if (::stat(p.c_str(), &st) != 0) return Errno("GetFileAttributes", path);
  struct stat link;
  bool is_link = ::lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  uint32_t a;
  if (S_ISDIR(st.st_mode)) {
    a = kAttrDirectory;
  } else {
    auto it = attributes_.find(p);
    // A file takes its stored bits, or kAttrArchive when none are stored. kAttrReadOnly always
    // comes from the owner write bit: stored kAttrReadOnly|kAttrArchive on a 0644 file gives
    // kAttrArchive. A folder reports only kAttrDirectory.
    a = (it != attributes_.end() ? it->second : uint32_t{kAttrArchive}) & ~uint32_t{kAttrReadOnly};
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  }
  if (is_link) a |= kAttrReparsePoint;
  return a;
}

Status RootedPlatform::SetAttributes(const std::string& path, uint32_t attributes) {
  std::string p = Map(path);
  // The mode is replaced outright by 0444 or 0644. Every bit asked for is stored, so GetAttributes
  // can report bits that chmod cannot express.
  if (::chmod(p.c_str(), (attributes & kAttrReadOnly) ? 0444 : 0644) != 0) return Errno("SetFileAttributes", path);
  attributes_[p] = attributes;
  return Status::Ok();
}

Status RootedPlatform::RemoveFile(const std::string& path) {
  std::string p = Map(path);
  // The lock is checked first, so a locked file fails with kErrSharingViolation even when it is
  // read-only or missing.
  Status s = CheckUnlocked(p, path);
  if (!s.ok()) return s;
  auto a = GetAttributes(path);
  if (!a.ok()) return a.status();
  if (*a & kAttrDirectory) return WindowsError(kErrAccessDenied, "DeleteFile: a folder: " + path);
  if (*a & kAttrReadOnly) return WindowsError(kErrAccessDenied, "DeleteFile: read-only: " + path);
  if (::unlink(p.c_str()) != 0) return Errno("DeleteFile", path);
  // The stored bits are dropped, so a new file at the same path starts with none.
  attributes_.erase(p);
  return Status::Ok();
}

// The folder calls pass the mapped path straight on, with no lock check.
Status RootedPlatform::RemoveFolder(const std::string& path) { return inner().RemoveFolder(Map(path)); }
Status RootedPlatform::MakeFolder(const std::string& path) { return inner().MakeFolder(Map(path)); }
Status RootedPlatform::MakeFolders(const std::string& path) { return inner().MakeFolders(Map(path)); }

Status RootedPlatform::RenameFile(const std::string& from, const std::string& to) {
  std::string f = Map(from), t = Map(to);
  Status s = CheckUnlocked(f, from);
  if (!s.ok()) return s;
  struct stat st;
  // lstat also catches a dangling link at the target. Only the source's lock is checked.
  if (::lstat(t.c_str(), &st) == 0) return WindowsError(kErrAlreadyExists, "MoveFile: target exists: " + to);
  if (::rename(f.c_str(), t.c_str()) != 0) return Errno("MoveFile", from);
  MoveAttributes(f, t);
  return Status::Ok();
}

Status RootedPlatform::ReplaceFile(const std::string& from, const std::string& to) {
  std::string f = Map(from), t = Map(to);
  Status s = CheckUnlocked(f, from);
  if (s.ok()) s = CheckUnlocked(t, to);
  if (!s.ok()) return s;
  auto target = GetAttributes(to);
  // A locked source or target, or a read-only target, is refused. After that, rename replaces the
  // target in one step.
  if (target.ok() && (*target & kAttrReadOnly)) return WindowsError(kErrAccessDenied, "MoveFileEx: read-only: " + to);
  if (::rename(f.c_str(), t.c_str()) != 0) return Errno("MoveFileEx", from);
  MoveAttributes(f, t);
  return Status::Ok();
}

Status RootedPlatform::CopyFileTo(const std::string& from, const std::string& to, bool overwrite) {
  std::string f = Map(from), t = Map(to);
  Status s = CheckUnlocked(f, from);
  if (s.ok()) s = CheckUnlocked(t, to);
  if (!s.ok()) return s;
  auto target = GetAttributes(to);
  if (target.ok() && (*target & kAttrReadOnly)) return WindowsError(kErrAccessDenied, "CopyFile: read-only: " + to);
  s = inner().CopyFileTo(f, t, overwrite);
  if (!s.ok()) return s;
  // As CopyFile does: the copy has the attributes and the modification time of the original.
  struct stat st;
  if (::stat(f.c_str(), &st) == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, t.c_str(), times, 0);
  }
  // The copy takes the source's stored bits, or loses any bits stored earlier at the target.
  auto it = attributes_.find(f);
  if (it != attributes_.end()) {
    attributes_[t] = it->second;
  } else {
    attributes_.erase(t);
  }
  return Status::Ok();
}

Result<std::vector<FindEntry>> RootedPlatform::FindFiles(const std::string& pattern) {
  std::string folder = FolderOf(pattern);
  // The pattern's folder is mapped and the mask is passed on unchanged.
  auto found = inner().FindFiles(Map(folder) + "/" + NameOf(pattern));
  if (!found.ok()) return found.status();
  for (FindEntry& e : *found) {
    // Attributes are worked out again through this class's GetAttributes so that stored bits show
    // up. The Windows path is built as folder + e.name.
    auto a = GetAttributes(folder + e.name);
    if (a.ok()) e.attributes = *a;
  }
  return found;
}

Result<std::unique_ptr<FileReader>> RootedPlatform::OpenRead(const std::string& path) {
  return inner().OpenRead(Map(path));
}
// Reading needs no lock check here: only writing, renaming, copying and deleting are blocked by
// locked_.
Result<std::string> RootedPlatform::ReadWholeFile(const std::string& path) { return inner().ReadWholeFile(Map(path)); }

Status RootedPlatform::WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::string p = Map(path);
  Status s = CheckUnlocked(p, path);
  if (!s.ok()) return s;
  s = inner().WriteWholeFile(p, bytes);
  // After a successful rewrite the stored bits are dropped, so the file reports kAttrArchive again
  // unless its mode makes it read-only.
  if (s.ok()) attributes_.erase(p);
  return s;
}

Status RootedPlatform::AppendToFile(const std::string& path, const std::string& bytes) {
  std::string p = Map(path);
  Status s = CheckUnlocked(p, path);
  // An append keeps the file's stored bits.
  return s.ok() ? inner().AppendToFile(p, bytes) : s;
}

Result<LocalTime> RootedPlatform::GetModifiedTime(const std::string& path) {
  return inner().GetModifiedTime(Map(path));
}
Status RootedPlatform::SetModifiedTime(const std::string& path, const LocalTime& local) {
  return inner().SetModifiedTime(Map(path), local);
}
Result<std::string> RootedPlatform::GetLongName(const std::string& path) { return inner().GetLongName(Map(path)); }
Result<base::FixedFileVersion> RootedPlatform::GetFileVersion(const std::string& path) {
  // Only a program file ("MZ") can have a version resource: other files are not read in full.
  std::string p = Map(path);
  auto reader = inner().OpenRead(p);
  if (!reader.ok()) return reader.status();
  char magic[2] = {0, 0};
  auto got = (*reader)->Read(magic, 2);
  if (!got.ok()) return got.status();
  // A file shorter than two bytes, or without the "MZ" start, gets a default FixedFileVersion and
  // success, not an error.
  if (*got < 2 || magic[0] != 'M' || magic[1] != 'Z') return base::FixedFileVersion{};
  return inner().GetFileVersion(p);
}

Result<std::string> RootedPlatform::TempPath() {
  // A fixed Windows temp folder, created under root_ on every call: root "/r/" gives "/r/T/Temp".
  Status s = MakeFolders("T:\\Temp\\");
  if (!s.ok()) return s;
  return std::string("T:\\Temp\\");
}

Result<std::string> RootedPlatform::CreateTempFile(const std::string& folder, const std::string& prefix) {
  // Names are the folder with a trailing backslash, the whole prefix, temp_seq_ in upper-case hex,
  // then ".tmp". With temp_seq_ at 9, the next try ends in "A.tmp".
  std::string dir = base::PathWithBackslash(folder);
  for (int i = 0; i < 100000; ++i) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", ++temp_seq_);
    std::string win = dir + prefix + hex + ".tmp";
    // O_EXCL skips names that already exist. temp_seq_ keeps counting across calls, and the
    // returned name is the Windows path, not the mapped one.
    int fd = ::open(Map(win).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::close(fd);
      return win;
    }
    // Any error other than EEXIST, a missing folder for example, stops the search at once.
    if (errno != EEXIST) return Errno("GetTempFileName", win);
  }
  return WindowsError(kErrFileExists, "GetTempFileName: no free name in " + folder);
}

// ---- profile files ----

Result<std::string> RootedPlatform::ProfileRead(const std::string& file, const std::string& section,
                                                const std::string& key) {
  // The profile calls only map the file path. Reading, parsing and rewriting happen in the inner
  // platform.
  return inner().ProfileRead(Map(file), section, key);
}
Status RootedPlatform::ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                                    const std::string& value) {
  return inner().ProfileWrite(Map(file), section, key, value);
}
Status RootedPlatform::ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  return inner().ProfileDeleteKey(Map(file), section, key);
}
Status RootedPlatform::ProfileEraseSection(const std::string& file, const std::string& section) {
  return inner().ProfileEraseSection(Map(file), section);
}
Result<std::vector<std::string>> RootedPlatform::ProfileSections(const std::string& file) {
  return inner().ProfileSections(Map(file));
}
Result<std::vector<std::string>> RootedPlatform::ProfileKeys(const std::string& file, const std::string& section) {
  return inner().ProfileKeys(Map(file), section);
}

// ---- processes and security ----

Result<std::unique_ptr<Process>> RootedPlatform::StartProcess(const std::string& command_line,
                                                              const std::string& directory, int) {
  // Nothing is run. The command line and folder are recorded in started, and ids count up from
  // 1001 in the order of calls.
  started.push_back({command_line, directory});
  return std::unique_ptr<Process>(new EndedProcess(static_cast<uint32_t>(1000 + started.size())));
}

Status RootedPlatform::SetFileDacl(const std::string& path, const Dacl& dacl) {
  const Sid everyone = MakeWellKnownSid(WellKnownSid::kEveryone);
  // FILE_WRITE_DATA, FILE_APPEND_DATA, GENERIC_ALL, GENERIC_WRITE
  const uint32_t write_bits = 0x2 | 0x4 | 0x10000000 | 0x40000000;
  // A missing DACL (present false) gives everyone full access.
  bool read = !dacl.present, write = !dacl.present;
  for (const Ace& a : dacl.aces) {
    // Only ACEs of type 0 for Everyone count. Any such ACE grants read, and one whose mask has any
    // of write_bits grants write.
    if (a.type != 0 || a.sid != everyone) continue;
    read = true;
    write = write || (a.mask & write_bits) != 0;
  }
  // Write access gives 0777, read access only gives 0755, and neither gives 0700, which is also
  // what a present DACL with no Everyone entry yields.
  fs::perms perms = write  ? fs::perms::all
                    : read ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec
                           : fs::perms::owner_all;
  std::error_code ec;
  // perm_options::replace sets exactly these bits rather than adding to the old mode.
  fs::permissions(Map(path), perms, fs::perm_options::replace, ec);
  return ec ? WindowsError(kErrAccessDenied, "SetFileSecurity " + path + ": " + ec.message()) : Status::Ok();
}

// ---- what the installation work needs besides ----

Status RootedPlatform::WriteWholeFileDurable(const std::string& path, const std::string& bytes) {
  // Like WriteWholeFile but synced: the lock is checked, and the stored bits are dropped after
  // success.
  std::string p = Map(path);
  Status s = CheckUnlocked(p, path);
  if (!s.ok()) return s;
  s = inner().WriteWholeFileDurable(p, bytes);
  if (s.ok()) attributes_.erase(p);
  return s;
}

Status RootedPlatform::AppendDurable(const std::string& path, const std::string& bytes) {
  std::string p = Map(path);
  Status s = CheckUnlocked(p, path);
  // An append keeps the stored bits, as AppendToFile does.
  return s.ok() ? inner().AppendDurable(p, bytes) : s;
}

Result<std::string> RootedPlatform::CommonAppDataFolder() {
  // A fixed Windows folder, created under root_ on every call, with the same mapping as TempPath.
  Status s = MakeFolders("P:\\ProgramData\\");
  if (!s.ok()) return s;
  return std::string("P:\\ProgramData\\");
}

Status RootedPlatform::MakeSecuredFolder(const std::string& path, const Sid& owner, const Dacl& dacl) {
  // Only the path is mapped. The owner and DACL go to the inner platform unchanged.
  return inner().MakeSecuredFolder(Map(path), owner, dacl);
}

Status RootedPlatform::WriteShellLink(const std::string& path, const ShellLink& link) {
  std::string p = Map(path);
  // A shortcut file that is locked is refused like any other write.
  Status s = CheckUnlocked(p, path);
  return s.ok() ? inner().WriteShellLink(p, link) : s;
}

}  // namespace qv::platform
