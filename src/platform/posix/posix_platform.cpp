// Platform for the native release tools: real files, folders and INI files; no registry, no windows,
// no Windows security (those calls report kUnsupported).
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/ini.h"
#include "platform/platform.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// Every Windows-only call that has no POSIX counterpart fails with the same kErrNotSupported code,
// and the message is the call's name followed by ": not supported".
Status NotSupported(const char* what) { return WindowsError(kErrNotSupported, std::string(what) + ": not supported"); }

Status FromErrno(const char* what) {
  // errno is copied first because the string building below can allocate, and that may change
  // errno before strerror reads it.
  int e = errno;
  // The Windows code of the same failure, so that os_error() means the same on every platform.
  uint32_t code = 31;  // ERROR_GEN_FAILURE
  // Each test runs in turn, and an errno not listed keeps 31. For example, unlink of a missing
  // file gives ENOENT, which becomes kErrFileNotFound with the message "unlink: " plus the
  // strerror text.
  if (e == ENOENT) code = kErrFileNotFound;
  if (e == ENOTDIR) code = kErrPathNotFound;
  if (e == EACCES || e == EPERM) code = kErrAccessDenied;
  if (e == EEXIST) code = kErrAlreadyExists;
  if (e == ENOTEMPTY) code = kErrDirNotEmpty;
  if (e == ENOSPC || e == EDQUOT) code = kErrDiskFull;
  if (e == EINVAL || e == ENAMETOOLONG) code = kErrInvalidParameter;
  return WindowsError(code, std::string(what) + ": " + std::strerror(e));
}

// localtime_r fills a caller-owned tm, so no shared static buffer is involved. tm_year counts from
// 1900 and tm_mon from 0, so both are shifted (tm_mon 0 becomes month 1), and the last field is
// always 0.
LocalTime ToLocal(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

// Owns the FILE* it is given and closes it in the destructor. pos_ counts the bytes read or sought
// to, so Position() needs no ftell call.
class PosixReader : public FileReader {
 public:
  explicit PosixReader(std::FILE* f) : f_(f) {}
  ~PosixReader() override { std::fclose(f_); }
  Result<size_t> Read(void* buffer, size_t size) override {
    size_t n = std::fread(buffer, 1, size, f_);
    // A zero-byte read is an error only when ferror is set. Otherwise 0 means end of file, which
    // ReadWholeFile uses as its stop signal.
    if (n == 0 && std::ferror(f_)) return FromErrno("read");
    pos_ += n;
    return n;
  }
  // fstat on the descriptor gives the file's current size, whatever the read position.
  Result<uint64_t> Size() override {
    struct stat st;
    if (fstat(fileno(f_), &st) != 0) return FromErrno("fstat");
    return static_cast<uint64_t>(st.st_size);
  }
  uint64_t Position() const override { return pos_; }
  Status Seek(uint64_t position) override {
    // fseeko takes an off_t, so offsets past 2 GiB work where off_t is 64 bits wide. pos_ changes
    // only after a successful seek, so a failed seek leaves Position() as it was.
    if (fseeko(f_, static_cast<off_t>(position), SEEK_SET) != 0) return FromErrno("seek");
    pos_ = position;
    return Status::Ok();
  }

 private:
  std::FILE* f_;
  uint64_t pos_ = 0;
};

class PosixPlatform : public Platform {
 public:
  // With no registry, each key reads as absent: the read calls report kErrFileNotFound ("not
  // present"), while the calls that would change the registry report not supported.
  bool RegKeyExists(RegRoot, const std::string&) override { return false; }
  Status RegEnsureKey(RegRoot, const std::string&) override { return NotSupported("registry"); }
  Result<std::string> RegReadString(RegRoot, const std::string&, const std::string&) override {
    return WindowsError(kErrFileNotFound, "registry: not present");
  }
  Result<uint32_t> RegReadDword(RegRoot, const std::string&, const std::string&) override {
    return WindowsError(kErrFileNotFound, "registry: not present");
  }
  Status RegWriteString(RegRoot, const std::string&, const std::string&, const std::string&) override {
    return NotSupported("registry");
  }
  Status RegWriteDword(RegRoot, const std::string&, const std::string&, uint32_t) override {
    return NotSupported("registry");
  }
  Status RegRemoveValue(RegRoot, const std::string&, const std::string&) override { return NotSupported("registry"); }
  Status RegRemoveKey(RegRoot, const std::string&) override { return NotSupported("registry"); }
  Result<std::vector<RegValue>> RegEnumValues(RegRoot, const std::string&) override {
    return WindowsError(kErrFileNotFound, "registry: not present");
  }
  Result<std::vector<std::string>> RegEnumSubkeys(RegRoot, const std::string&) override {
    return WindowsError(kErrFileNotFound, "registry: not present");
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder. Anything that is not
    // a directory counts as a file here, devices and pipes included.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Turns the mode into Windows attribute bits. A folder gets kAttrDirectory and anything else
  // kAttrArchive. A missing owner write bit adds kAttrReadOnly, and lstat, which does not follow
  // the link, adds kAttrReparsePoint for a symbolic link.
  Result<uint32_t> GetAttributes(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FromErrno("stat");
    uint32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) a |= kAttrReparsePoint;
    return a;
  }
  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FromErrno("stat");
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // which chmod does not take.
    mode_t m = st.st_mode & 07777;
    // Only kAttrReadOnly is honoured. Setting it clears all three write bits, and clearing it adds
    // back only the owner's bit: 0664 becomes 0444, and clearing it then gives 0644.
    m = (attributes & kAttrReadOnly) ? (m & ~0222) : (m | S_IWUSR);
    return chmod(path.c_str(), m) == 0 ? Status::Ok() : FromErrno("chmod");
  }
  Status RemoveFile(const std::string& path) override {
    // Folders and read-only files are refused with kErrAccessDenied, as DeleteFile refuses them.
    // If GetAttributes fails, unlink still runs and reports its own errno.
    if (DirectoryExists(path)) return WindowsError(kErrAccessDenied, "is a folder");
    auto a = GetAttributes(path);
    if (a.ok() && (*a & kAttrReadOnly)) return WindowsError(kErrAccessDenied, "read-only");
    return unlink(path.c_str()) == 0 ? Status::Ok() : FromErrno("unlink");
  }
  Status RemoveFolder(const std::string& path) override {
    // A link to a folder is removed as the link, as RemoveDirectory does on Windows.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return unlink(path.c_str()) == 0 ? Status::Ok() : FromErrno("unlink");
    }
    // A folder that still has entries fails with ENOTEMPTY, which FromErrno turns into
    // kErrDirNotEmpty.
    return rmdir(path.c_str()) == 0 ? Status::Ok() : FromErrno("rmdir");
  }
  Status MakeFolder(const std::string& path) override {
    // The process umask reduces the 0777 mode.
    return mkdir(path.c_str(), 0777) == 0 ? Status::Ok() : FromErrno("mkdir");
  }
  Status MakeFolders(const std::string& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    // Success is judged by whether the folder exists afterwards, so an existing folder is Ok. If
    // the path is taken by a file, the result is kErrPathNotFound with the error_code message.
    return DirectoryExists(path) ? Status::Ok() : WindowsError(kErrPathNotFound, "create_directories: " + ec.message());
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    struct stat st;
    // POSIX rename would silently replace an existing target, so any existing entry, even a
    // folder, makes this fail with kErrAlreadyExists, as MoveFile does.
    if (stat(to.c_str(), &st) == 0) return WindowsError(kErrAlreadyExists, "rename: target exists");
    return std::rename(from.c_str(), to.c_str()) == 0 ? Status::Ok() : FromErrno("rename");
  }
  Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) override {
    std::error_code ec;
    fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    // Only file_exists is told apart (kErrFileExists). Every other copy error is reported as
    // kErrAccessDenied.
    return ec ? WindowsError(ec == std::errc::file_exists ? kErrFileExists : kErrAccessDenied, ec.message())
              : Status::Ok();
  }
  Status ReplaceFile(const std::string& from, const std::string& to) override {
    // Unlike RenameFile there is no existence check, so rename replaces an existing target in one
    // step.
    return std::rename(from.c_str(), to.c_str()) == 0 ? Status::Ok() : FromErrno("rename");
  }
  Result<std::vector<FindEntry>> FindFiles(const std::string& pattern) override {
    // The pattern is split into a folder and a wildcard mask, and an empty folder means the
    // current directory. directory_iterator never yields "." or "..".
    std::string folder = FolderOf(pattern), mask = NameOf(pattern);
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? "." : folder, ec);
    // Only the folder open is checked through ec. Entries whose names fail WildcardMatch are
    // skipped below.
    if (ec) return WindowsError(kErrPathNotFound, "no folder " + folder);
    std::vector<FindEntry> out;
    for (const auto& e : it) {
      std::string name = e.path().filename().string();
      if (!WildcardMatch(mask, name)) continue;
      FindEntry f;
      f.name = name;
      auto a = GetAttributes(e.path().string());
      f.attributes = a.ok() ? *a : 0;
      struct stat st;
      // Folders report size 0. If stat fails, size and modified keep FindEntry's defaults, and
      // attributes fall back to 0.
      if (stat(e.path().c_str(), &st) == 0) {
        f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        f.modified = ToLocal(st.st_mtime);
      }
      out.push_back(std::move(f));
    }
    return out;
  }
  Result<std::unique_ptr<FileReader>> OpenRead(const std::string& path) override {
    // fopen may succeed on a directory under POSIX, so folders are refused up front with the same
    // kErrAccessDenied that Windows gives.
    if (DirectoryExists(path)) return WindowsError(kErrAccessDenied, "is a folder");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return FromErrno("open");
    return std::unique_ptr<FileReader>(new PosixReader(f));
  }
  Result<std::string> ReadWholeFile(const std::string& path) override {
    auto r = OpenRead(path);
    if (!r.ok()) return r.status();
    std::string data;
    char buf[65536];
    // Reads in 64 KiB chunks until Read returns 0 (end of file). A read error returns only the
    // error status, and the bytes read so far are dropped.
    while (true) {
      auto n = (*r)->Read(buf, sizeof buf);
      if (!n.ok()) return n.status();
      if (*n == 0) break;
      data.append(buf, *n);
    }
    return data;
  }
  // "wb" creates the file or truncates it.
  Status WriteWholeFile(const std::string& path, const std::string& bytes) override { return Write(path, bytes, "wb"); }
  Status AppendToFile(const std::string& path, const std::string& bytes) override {
    // "ab" would create a missing file, so existence is checked first and a missing file fails
    // with kErrFileNotFound.
    if (!FileExists(path)) return WindowsError(kErrFileNotFound, "append: no file");
    return Write(path, bytes, "ab");
  }
  Result<LocalTime> GetModifiedTime(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FromErrno("stat");
    return ToLocal(st.st_mtime);
  }
  // The LocalTime is rebuilt as a tm. tm_isdst -1 lets mktime decide whether daylight saving
  // applies at that local time, and mktime also normalises fields that are out of range.
  Status SetModifiedTime(const std::string& path, const LocalTime& t) override {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    std::time_t when = std::mktime(&tm);
    // Access and modification time both get the same whole-second value. With flags 0, utimensat
    // follows symbolic links.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? Status::Ok() : FromErrno("utimensat");
  }
  // POSIX has no short names, so once the path is known to exist, its last component is returned
  // as the long name.
  Result<std::string> GetLongName(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FromErrno("stat");
    return NameOf(path);
  }
  Result<base::FixedFileVersion> GetFileVersion(const std::string& path) override {
    Result<base::FixedFileVersion> v = base::ReadPeVersionFile(path);
    // Not-found maps to kErrFileNotFound and every other failure to kErrAccessDenied, with the
    // path as the message.
    if (!v.ok()) return WindowsError(v.status().IsNotFound() ? kErrFileNotFound : kErrAccessDenied, path);
    return v;
  }
  Result<std::string> TempPath() override {
    const char* t = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, otherwise /tmp. Either way the result ends in
    // '/': TMPDIR=/var/tmp gives "/var/tmp/".
    std::string p = t && *t ? t : "/tmp";
    if (p.back() != '/') p += '/';
    return p;
  }
  Result<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) override {
    // Only the first three characters of the prefix are kept, and mkstemp needs the trailing
    // XXXXXX. Folder "/tmp" and prefix "setup" give "/tmp/setXXXXXX".
    std::string templ = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + prefix.substr(0, 3) + "XXXXXX";
    // mkstemp replaces the Xs in place and creates the file exclusively. The descriptor is closed,
    // and the empty file stays behind for the caller under the returned name.
    int fd = mkstemp(&templ[0]);
    if (fd < 0) return FromErrno("mkstemp");
    close(fd);
    return templ;
  }

  Result<std::string> ProfileRead(const std::string& file, const std::string& section,
                                  const std::string& key) override {
    // The file is read and parsed again on every call. Any read failure, not only a missing file,
    // is reported as kErrFileNotFound.
    auto data = ReadWholeFile(file);
    if (!data.ok()) return WindowsError(kErrFileNotFound, "no file " + file);
    auto v = base::IniDocument::ParseAnsi(*data).Get(section, key);
    if (!v) return WindowsError(kErrFileNotFound, "no key " + key);
    return *v;
  }
  Status ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override {
    // ProfileWrite, ProfileDeleteKey and ProfileEraseSection all go through Edit, so each one
    // rewrites the whole file.
    return Edit(file, [&](base::IniDocument& d) { d.WriteString(section, key, value); });
  }
  Status ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) override {
    return Edit(file, [&](base::IniDocument& d) { d.DeleteKey(section, key); });
  }
  Status ProfileEraseSection(const std::string& file, const std::string& section) override {
    return Edit(file, [&](base::IniDocument& d) { d.EraseSection(section); });
  }
  Result<std::vector<std::string>> ProfileSections(const std::string& file) override {
    auto data = ReadWholeFile(file);
    // A missing or unreadable file gives an empty list rather than an error.
    return data.ok() ? base::IniDocument::ParseAnsi(*data).Sections() : std::vector<std::string>();
  }
  Result<std::vector<std::string>> ProfileKeys(const std::string& file, const std::string& section) override {
    auto data = ReadWholeFile(file);
    return data.ok() ? base::IniDocument::ParseAnsi(*data).Keys(section) : std::vector<std::string>();
  }

  Result<std::string> SystemDirectory() override { return NotSupported("SystemDirectory"); }
  Result<std::string> WindowsDirectory() override { return NotSupported("WindowsDirectory"); }
  std::string ModulePath() override {
    std::error_code ec;
    // This reads the Linux /proc link to the running executable. With the error_code overload, a
    // failure returns an empty path, so the result is "".
    return fs::read_symlink("/proc/self/exe", ec).string();
  }
  std::string CommandLine() override { return std::string(); }
  OsVersion GetOsVersion() override { return OsVersion{0, 0, 0, false}; }

  uint32_t TickCount() override {
    // Milliseconds since steady_clock's epoch, which is unaffected by wall-clock changes.
    // Truncating to 32 bits wraps after about 49.7 days, so only differences between two calls are
    // meaningful.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  LocalTime Now() override { return ToLocal(std::time(nullptr)); }
  // There is no message queue to pump, so waiting is a plain sleep.
  void WaitPumping(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void PumpMessages() override {}
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void DebugOutput(const std::string&) override {}
  uint32_t LastError() override { return 0; }
  // The text is "Fehler " followed by the decimal code: 5 gives "Fehler 5".
  std::string ErrorText(uint32_t code) override { return "Fehler " + std::to_string(code); }

  Result<std::unique_ptr<Process>> StartProcess(const std::string&, const std::string&, int) override {
    return NotSupported("StartProcess");
  }
  int ShellOpen(const std::string&, const std::string&, const std::string&, const std::string&, int) override {
    // Unlike the other stubs this returns a bare int code, because ShellOpen has no Status in its
    // signature.
    return kErrNotSupported;
  }
  uintptr_t FindTopWindow(const std::string&, const std::string&) override { return 0; }
  intptr_t SendWindowMessage(uintptr_t, uint32_t, uintptr_t, intptr_t) override { return 0; }
  bool PostWindowMessage(uintptr_t, uint32_t, uintptr_t, intptr_t) override { return false; }
  bool BringToForeground(uintptr_t) override { return false; }
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t) override {
    // Prints "caption: text" to stderr and reports kIdOk at once, whatever buttons the third
    // argument asks for.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return kIdOk;
  }
  // True only when the effective user id is root.
  Result<bool> IsAdminMember() override { return geteuid() == 0; }
  Status LogonAndImpersonate(const std::string&, const std::string&) override { return NotSupported("logon"); }
  // Nothing is ever impersonated here, so reverting always succeeds.
  Status RevertImpersonation() override { return Status::Ok(); }
  Result<Sid> LookupAccount(const std::string&) override { return NotSupported("LookupAccountName Error="); }
  Result<Sid> EveryoneSid() override { return NotSupported("EveryoneSid"); }
  Result<Dacl> GetFileDacl(const std::string&) override { return NotSupported("GetFileSecurity Error="); }
  Status SetFileDacl(const std::string&, const Dacl&) override { return NotSupported("SetFileSecurity "); }

  // ---- what the installation work needs besides ----
  Status WriteWholeFileDurable(const std::string& path, const std::string& bytes) override {
    // Read-only files are refused before opening. The write then truncates and uses a full fsync,
    // so the file's data and metadata are on disk when Ok is returned.
    auto a = GetAttributes(path);
    if (a.ok() && (*a & kAttrReadOnly)) return WindowsError(kErrAccessDenied, "read-only");
    return WriteSynced(path, bytes, O_WRONLY | O_CREAT | O_TRUNC);
  }
  Status AppendDurable(const std::string& path, const std::string& bytes) override {
    // O_CREAT makes a missing file be created, unlike AppendToFile. fdatasync is enough here
    // because it covers the data and the grown size.
    return WriteSynced(path, bytes, O_WRONLY | O_CREAT | O_APPEND, true);
  }
  Result<RawRegValue> RegReadRaw(RegRoot, const std::string&, const std::string&) override {
    return WindowsError(kErrFileNotFound, "registry: not present");
  }
  Status RegWriteRaw(RegRoot, const std::string&, const std::string&, const RawRegValue&) override {
    return NotSupported("registry");
  }
  Result<std::string> CommonAppDataFolder() override { return NotSupported("CommonAppDataFolder"); }
  Status MakeSecuredFolder(const std::string& path, const Sid&, const Dacl&) override {
    // The stand-in for an access list of administrators only: only the owner may enter and write.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FromErrno("mkdir");
    // mkdir's mode is reduced by umask, and a folder that already exists keeps its old mode, so
    // chmod sets 0700 either way. The owner and dacl arguments are not used.
    return chmod(path.c_str(), 0700) == 0 ? Status::Ok() : FromErrno("chmod");
  }
  Status WriteShellLink(const std::string& path, const ShellLink& link) override {
    // The text from ShellLinkText is written with a full fsync, replacing any existing file.
    return WriteSynced(path, ShellLinkText(link), O_WRONLY | O_CREAT | O_TRUNC);
  }
  Result<uint64_t> FreeDiskSpace(const std::string& folder) override {
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0) return FromErrno("statvfs");
    // f_bavail counts the blocks free to unprivileged users, and f_frsize is the size of one
    // block: 1000 blocks of 4096 bytes is 4,096,000 bytes.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }
  bool IsKeyDown(int) override { return false; }
  Result<std::string> EnvironmentVariable(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    // An unset variable is kErrFileNotFound, while a variable set to an empty value returns "".
    if (!v) return WindowsError(kErrFileNotFound, "getenv " + name);
    return std::string(v);
  }
  Status AddFirewallRule(const FirewallRule& rule) override {
    // The firewall calls use Status::Error with kUnsupported instead of a Windows error code.
    return Status::Error(kUnsupported, "no Windows firewall here: " + rule.name);
  }
  Status RemoveFirewallRule(const std::string& name) override {
    return Status::Error(kUnsupported, "no Windows firewall here: " + name);
  }

 private:
  // `data_only`: fdatasync (the data and the size, as an append needs), else fsync.
  static Status WriteSynced(const std::string& path, const std::string& bytes, int flags, bool data_only = false) {
    // The 0644 mode applies only when O_CREAT creates the file, and umask reduces it.
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return FromErrno("open");
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop carries on from done until every byte is
    // written.
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      // A write interrupted by a signal is simply retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The status is built before close so that close cannot change errno before FromErrno
        // reads it.
        Status s = FromErrno("write");
        close(fd);
        return s;
      }
      done += static_cast<size_t>(n);
    }
    // The sync runs before close, so an Ok result means the bytes reached the disk. A failure of
    // either sync is labelled "fsync".
    if ((data_only ? fdatasync(fd) : fsync(fd)) != 0) {
      Status s = FromErrno("fsync");
      close(fd);
      return s;
    }
    // An error from close is reported as well, since it can be the first sign of a failed write.
    return close(fd) == 0 ? Status::Ok() : FromErrno("close");
  }
  Status Write(const std::string& path, const std::string& bytes, const char* mode) {
    // Both WriteWholeFile and AppendToFile refuse read-only files here, before fopen can truncate
    // or extend them.
    auto a = GetAttributes(path);
    if (a.ok() && (*a & kAttrReadOnly)) return WindowsError(kErrAccessDenied, "read-only");
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return FromErrno("open");
    size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Success needs the full byte count and a clean fclose, which flushes the stdio buffer and can
    // itself report the disk error.
    bool ok = n == bytes.size() && std::fclose(f) == 0;
    return ok ? Status::Ok() : FromErrno("write");
  }
  template <class F>
  Status Edit(const std::string& file, F change) {
    auto data = ReadWholeFile(file);
    base::IniDocument doc = base::IniDocument::ParseAnsi(data.ok() ? *data : std::string());
    change(doc);
    return Write(file, doc.SerializeAnsi(), "wb");
  }
};

}  // namespace

Platform& DefaultPlatform() {
  // A function-local static is built once, on the first call, and C++11 makes that initialisation
  // thread-safe. Every caller shares this single instance.
  static PosixPlatform platform;
  return platform;
}

}  // namespace qv::platform
