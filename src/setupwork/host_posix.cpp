// Native host: Windows paths map below a root folder ("C:\a\b" -> root/C/a/b), the registry is kept in
// memory, attributes other than read-only are kept in memory, shell links are written as small text files.
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <utime.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "setupwork/host.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace fs = std::filesystem;
namespace {

// Lowercases byte by byte in the C locale sense of std::tolower, so only single-byte letters
// change; it builds the case-insensitive keys used by locked_, keys_ and names_.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class PosixHost : public Host {
 public:
  // An empty root becomes "/", and "/tmp/x" becomes "/tmp/x/", so Map can always append a relative
  // path directly.
  explicit PosixHost(std::string root) : root_(std::move(root)) {
    if (root_.empty() || root_.back() != '/') root_ += '/';
  }

  // Turns a Windows path into a path below root_. Backslashes become slashes, a drive prefix
  // collapses to its uppercased letter, and leading and trailing slashes are dropped. With root
  // "/r/", "c:\a\b\" becomes "c:/a/b/", then "C/a/b/", then "C/a/b", giving "/r/C/a/b". Only the
  // drive letter changes case.
  std::string Map(const std::string& win) const {
    std::string p = win;
    for (auto& c : p)
      if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':') p = std::string(1, static_cast<char>(std::toupper(p[0]))) + p.substr(2);
    while (!p.empty() && p[0] == '/') p.erase(0, 1);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return root_ + p;
  }

  std::string NativePath(const std::string& path) override { return Map(path); }
  bool FileExists(const std::string& path) override {
    std::error_code ec;
    return fs::is_regular_file(Map(path), ec);
  }
  bool DirExists(const std::string& path) override {
    std::error_code ec;
    return fs::is_directory(Map(path), ec);
  }
  // Creates one level only: create_directory fails when the parent is missing, and that failure is
  // reported as an I/O error.
  Status MakeDir(const std::string& dir) override {
    std::error_code ec;
    if (fs::is_directory(Map(dir), ec)) return Status::Ok();
    if (!fs::create_directory(Map(dir), ec)) return Status::Error(kIoError, "Ordner nicht erstellbar: " + dir);
    return Status::Ok();
  }
  // A symlink is unlinked rather than rmdir'ed, so a linked folder is detached without touching
  // its target. A non-empty directory makes rmdir fail and returns false.
  bool RemoveDir(const std::string& dir) override {
    if (IsLink(dir)) return ::unlink(Map(dir).c_str()) == 0;
    return ::rmdir(Map(dir).c_str()) == 0;
  }
  Status ProtectFile(const std::string& path) override {
    // The native stand-in: read and execute for everybody, writable by the owner only.
    std::error_code ec;
    // The replace option sets the mode to exactly 0755, dropping any bits set before.
    fs::permissions(Map(path),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    return ec ? Status::Error(kIoError, "Zugriffsrechte nicht setzbar: " + path) : Status::Ok();
  }
  bool IsLink(const std::string& path) override {
    std::error_code ec;
    return fs::is_symlink(Map(path), ec);
  }
  // Refuses paths that a test has marked as locked. It drops the in-memory attributes before
  // unlinking, so a later file at the same path starts without them.
  bool DeleteFileForced(const std::string& path) override {
    std::string p = Map(path);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    if (locked_.count(Lower(p))) return false;
    attrs_.erase(p);
    return ::unlink(p.c_str()) == 0;
  }
  Status MoveFileTo(const std::string& from, const std::string& to) override {
    std::string f = Map(from), t = Map(to);
    if (locked_.count(Lower(f))) return Status::Error(kAccessDenied, "Datei in Benutzung: " + from);
    // rename fails across file systems, so the fallback copies and then unlinks the source; a
    // failure in either step is reported as one error.
    if (::rename(f.c_str(), t.c_str()) != 0) {
      std::error_code ec;
      fs::copy_file(f, t, fs::copy_options::overwrite_existing, ec);
      if (ec || ::unlink(f.c_str()) != 0) return Status::Error(kIoError, "Verschieben fehlgeschlagen: " + from);
    }
    // The in-memory attributes follow the file to its new mapped path. If the source had none,
    // stale attributes at the target are erased, so the moved file never inherits them.
    auto it = attrs_.find(f);
    if (it != attrs_.end()) {
      attrs_[t] = it->second;
      attrs_.erase(it);
    } else {
      attrs_.erase(t);
    }
    return Status::Ok();
  }
  Status CopyFileTo(const std::string& from, const std::string& to) override {
    std::string t = Map(to);
    if (locked_.count(Lower(t))) return Status::Error(kAccessDenied, "Datei in Benutzung: " + to);
    std::error_code ec;
    // An existing target is made writable first (0644), so a file set read-only through
    // SetAttributes (0444) can still be overwritten. Its stored attributes are dropped along with
    // it.
    if (fs::exists(t, ec)) {
      ::chmod(t.c_str(), 0644);
      attrs_.erase(t);
    }
    fs::copy_file(Map(from), t, fs::copy_options::overwrite_existing, ec);
    if (ec) return Status::Error(kIoError, "Kopieren fehlgeschlagen: " + from + " -> " + to);
    return Status::Ok();
  }
  // Directories report 0x10 alone. Files start from the stored attributes, or 0x20 when none are
  // stored. Bit 0 is then always recomputed from the owner write bit, so a chmod done outside this
  // class is still seen.
  Result<uint32_t> GetAttributes(const std::string& path) override {
    std::string p = Map(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Status::Error(kNotFound, "nicht gefunden: " + path);
    if (S_ISDIR(st.st_mode)) return uint32_t{0x10};
    uint32_t a = attrs_.count(p) ? attrs_[p] : 0x20u;
    a &= ~1u;
    if (!(st.st_mode & S_IWUSR)) a |= 1u;
    return a;
  }
  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    std::string p = Map(path);
    // Only bit 0 reaches the file system, as mode 0444 or 0644. The full value is kept in attrs_
    // so GetAttributes can return the other bits.
    if (::chmod(p.c_str(), (attributes & 1u) ? 0444 : 0644) != 0) return Status::Error(kIoError, "Attribute: " + path);
    attrs_[p] = attributes;
    return Status::Ok();
  }
  Status SetDosTime(const std::string& path, uint32_t dos) override {
    // Fields out of range are refused, as Windows refuses them (DosDateTimeToFileTime).
    uint32_t month = (dos >> 21) & 0x0F, day = (dos >> 16) & 0x1F;
    if (month < 1 || month > 12 || day < 1 || ((dos >> 11) & 0x1F) > 23 || ((dos >> 5) & 0x3F) > 59 ||
        (dos & 0x1F) > 29)
      return Status::Error(kInvalidArgument, "ungültiges Dateidatum: " + path);
    // Unpacks the DOS fields: bits 25..31 hold years since 1980 (tm_year counts from 1900, hence
    // +80), 21..24 the month, 16..20 the day, 11..15 the hour, 5..10 the minute, and 0..4 the
    // seconds halved. A seconds field of 29 gives 58 s.
    std::tm tm{};
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
    // With -1, mktime decides from the local rules whether daylight saving applies, so the stored
    // value is read as local wall-clock time. Access and modification times are both set to it.
    tm.tm_isdst = -1;
    struct utimbuf ub;
    ub.actime = ub.modtime = std::mktime(&tm);
    if (::utime(Map(path).c_str(), &ub) != 0) return Status::Error(kIoError, "Dateidatum: " + path);
    return Status::Ok();
  }
  Result<uint32_t> GetDosTime(const std::string& path) override {
    struct stat st;
    if (::stat(Map(path).c_str(), &st) != 0) return Status::Error(kNotFound, "nicht gefunden: " + path);
    std::tm tm{};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    // Packs the local modification time back into the DOS layout. Odd seconds are lost: 59 s packs
    // as 29 and reads back as 58 s.
    return static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                 (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  }
  Result<uint64_t> FileSize(const std::string& path) override {
    std::error_code ec;
    auto n = fs::file_size(Map(path), ec);
    if (ec) return Status::Error(kNotFound, "nicht gefunden: " + path);
    return static_cast<uint64_t>(n);
  }
  // Always a time stamp "DDMMYYYY.HHMMSS" of the local modification time; there is no version
  // resource here. A missing path or non-regular file gives "".
  std::string FileVersionStamp(const std::string& path) override {
    struct stat st;
    if (::stat(Map(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::tm tm{};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d.%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
  }
  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    std::vector<DirEntry> out;
    std::error_code ec;
    fs::directory_iterator it(Map(dir), ec), end;
    if (ec) return Status::Error(kNotFound, "Ordner nicht gefunden: " + dir);
    // An error while advancing ends the listing and returns the entries collected so far.
    // is_directory follows symlinks, so a link to a folder is flagged both as a directory and as a
    // link.
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code link_ec;
      out.push_back({it->path().filename().string(), it->is_directory(ec), it->is_symlink(link_ec)});
    }
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) override {
    std::ifstream in(Map(path), std::ios::binary);
    if (!in) return Status::Error(kNotFound, "Datei nicht lesbar: " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Truncates or creates the file, then fsyncs. fsync runs even after a short write, and either
  // failure fails the call.
  Status WriteFile(const std::string& path, const std::string& bytes) override {
    std::string p = Map(path);
    if (locked_.count(Lower(p))) return Status::Error(kAccessDenied, "Datei in Benutzung: " + path);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return Status::Error(kIoError, "Datei nicht schreibbar: " + path);
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok ? Status::Ok() : Status::Error(kIoError, "Schreibfehler: " + path);
  }
  // O_APPEND puts each write at the current end. fdatasync pushes the data to disk before success
  // is reported.
  Status AppendDurable(const std::string& path, const std::string& bytes) override {
    int fd = ::open(Map(path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return Status::Error(kIoError, "Datei nicht schreibbar: " + path);
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fdatasync(fd) == 0 && ok;
    ::close(fd);
    return ok ? Status::Ok() : Status::Error(kIoError, "Schreibfehler: " + path);
  }
  // Creates the whole mapped chain of folders, then narrows only the last level to mode 0700. The
  // returned value is the Windows-style path, not the mapped one.
  Result<std::string> RecordFolder() override {
    const std::string dir = "P:\\ProgramData\\Morvane\\Setup\\";
    MakeDirs(dir);
    std::error_code ec;
    // Only the owner may write (the native stand-in for the administrators-only access list).
    fs::permissions(Map(dir), fs::perms::owner_all, fs::perm_options::replace, ec);
    return dir;
  }
  std::string TempFolder() override {
    MakeDirs("T:\\Temp\\");
    return "T:\\Temp\\";
  }
  // Tries names prefix+hex counter+".tmp"; O_EXCL makes each attempt fail if the name already
  // exists. temp_seq_ keeps counting across calls, so the names do not repeat within one host.
  // After 100000 taken names the call gives up.
  Result<std::string> NewTempFile(const std::string& prefix) override {
    std::string dir = TempFolder();
    for (int i = 0; i < 100000; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%X", ++temp_seq_);
      std::string win = dir + prefix + buf + ".tmp";
      int fd = ::open(Map(win).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        ::close(fd);
        return win;
      }
    }
    return Status::Error(kIoError, "keine temporäre Datei");
  }

  // Keys and value names both match case-insensitively, because KeyId and Lower fold them.
  Result<RegValue> RegRead(RegRoot root, const std::string& key, const std::string& name) override {
    auto k = keys_.find(KeyId(root, key));
    if (k == keys_.end()) return Status::Error(kNotFound, "Schlüssel fehlt");
    auto v = k->second.find(Lower(name));
    if (v == k->second.end()) return Status::Error(kNotFound, "Wert fehlt");
    return v->second;
  }
  // Missing parent keys are created first, as on Windows. names_ remembers the last spelling used
  // for each lowercased name, and it is shared across all keys.
  Status RegWrite(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) override {
    if (fail_reg_writes_) return Status::Error(kAccessDenied, "Registry schreibgeschützt");
    CreateKeyPath(root, key);
    keys_[KeyId(root, key)][Lower(name)] = value;
    names_[Lower(name)] = name;
    return Status::Ok();
  }
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override {
    auto k = keys_.find(KeyId(root, key));
    if (k == keys_.end() || !k->second.erase(Lower(name))) return Status::Error(kNotFound, "Wert fehlt");
    return Status::Ok();
  }
  bool RegKeyExists(RegRoot root, const std::string& key) override { return keys_.count(KeyId(root, key)) > 0; }
  std::vector<std::string> RegValueNames(RegRoot root, const std::string& key) override {
    std::vector<std::string> out;
    auto k = keys_.find(KeyId(root, key));
    if (k != keys_.end())
      for (auto& v : k->second) out.push_back(names_[v.first].empty() ? v.first : names_[v.first]);
    return out;
  }
  // Fails when the key holds values or when any key lies below it. The prefix includes the
  // trailing backslash, so a sibling like "\app2" does not count as a child of "\app".
  bool RegDeleteKeyIfEmpty(RegRoot root, const std::string& key) override {
    std::string id = KeyId(root, key);
    auto k = keys_.find(id);
    if (k == keys_.end() || !k->second.empty()) return false;
    std::string prefix = id + "\\";
    for (auto& kv : keys_)
      if (kv.first.compare(0, prefix.size(), prefix) == 0) return false;
    keys_.erase(k);
    return true;
  }

  // Nothing is started; the call is only recorded as "exe|params|dir" for tests to read through
  // the hooks.
  Status StartProgram(const std::string& exe, const std::string& params, const std::string& dir) override {
    started_.push_back(exe + "|" + params + "|" + dir);
    return Status::Ok();
  }
  // Sleeping is a no-op, so waits in callers do not slow tests.
  void SleepMs(int) override {}
  std::string NowText() override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return buf;
  }
  // The link is a text file: a "LNK" line, then target, arguments, working folder, description and
  // show command, each on its own line.
  Status WriteShellLink(const std::string& lnk_path, const LinkData& d) override {
    return WriteFile(lnk_path, "LNK\n" + d.target + "\n" + d.arguments + "\n" + d.working_dir + "\n" + d.description +
                                   "\n" + std::to_string(d.show_cmd) + "\n");
  }

  // Test hooks (reached through PosixHostHooks).
  std::map<std::string, std::map<std::string, RegValue>> keys_;
  // Stored attributes, keyed by mapped path with its case kept. locked_ below, by contrast, uses
  // lowercased mapped paths.
  std::map<std::string, uint32_t> attrs_;
  std::map<std::string, std::string> names_;
  // Lowercased mapped paths that a test has marked in use. Writes, moves, copies and forced
  // deletes refuse them.
  std::map<std::string, int> locked_;
  std::vector<std::string> started_;
  bool fail_reg_writes_ = false;

 private:
  // Builds a canonical id such as "HKCU\software\x" from "Software\X\": trailing backslashes are
  // trimmed, one leading backslash is ensured, and everything after the root name is lowercased.
  static std::string KeyId(RegRoot root, std::string key) {
    while (!key.empty() && key.back() == '\\') key.pop_back();
    if (key.empty() || key[0] != '\\') key = "\\" + key;
    return (root == RegRoot::kLocalMachine ? "HKLM" : "HKCU") + Lower(key);
  }
  void CreateKeyPath(RegRoot root, const std::string& key) {
    std::string id = KeyId(root, key);
    // Searching from index 5 skips the backslash right after the four-letter root.
    // "HKLM\software\a\b" thus registers "HKLM\software", "HKLM\software\a" and finally the full
    // id: substr with npos takes the whole string before the loop ends. The bare root never
    // becomes a key.
    for (size_t p = id.find('\\', 5);; p = id.find('\\', p + 1)) {
      keys_[id.substr(0, p)];
      if (p == std::string::npos) break;
    }
  }
  void MakeDirs(const std::string& win) {
    std::error_code ec;
    fs::create_directories(Map(win), ec);
  }

  std::string root_;
  // Per-host counter for NewTempFile names.
  unsigned temp_seq_ = 0;
};

}  // namespace

std::unique_ptr<Host> MakePosixHost(const std::string& root) { return std::make_unique<PosixHost>(root); }

// The hooks object is one per thread and is rebound on every call. Its lambdas hold a raw pointer
// to the host, so they are usable only while that host lives, and only until the next call on the
// same thread.
PosixHostHooks* AsPosixHooks(Host& host) {
  auto* p = dynamic_cast<PosixHost*>(&host);
  if (!p) return nullptr;
  static thread_local PosixHostHooks hooks;
  // Locks are keyed the same way as locked_ is checked: the lowercased mapped path.
  hooks.lock = [p](const std::string& win, bool on) {
    std::string m = Lower(p->Map(win));
    if (on)
      p->locked_[m] = 1;
    else
      p->locked_.erase(m);
  };
  hooks.started = [p]() { return p->started_; };
  hooks.map = [p](const std::string& win) { return p->Map(win); };
  hooks.fail_reg_writes = [p](bool on) { p->fail_reg_writes_ = on; };
  return &hooks;
}

#ifndef _WIN32
// Outside Windows the default host maps below "/", so "C:\x" becomes "/C/x". It is created on
// first use.
Host& DefaultHost() {
  static std::unique_ptr<Host> host = MakePosixHost("/");
  return *host;
}
#endif

}  // namespace qv::setupwork
