// The one host of the installation work: every operation goes to a platform::Platform (the Win32 one
// in install.exe, the rooted native one in tests and tools). The host reports platform failures with a
// German message that names the file or key and shows the Windows error code (kept as os_error()).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/platform.h"
#include "setupwork/host.h"
#include "setupwork/util.h"

#ifndef _WIN32
#include "platform/posix/rooted_platform.h"
#endif

namespace qv::setupwork {
namespace {

using platform::LocalTime;

// Sorts a platform failure into the three codes the installation tells apart: not found stays
// kNotFound, denied and busy both become kAccessDenied, and anything else becomes kIoError.
int HostCode(const Status& s) {
  if (s.IsNotFound()) return kNotFound;
  if (s.IsAccessDenied() || s.IsBusy()) return kAccessDenied;
  return kIoError;
}
// "what (Fehler n)" as the messages of the installation show it, n the Windows error code.
Status Failed(const Status& s, const std::string& what) {
  // The Windows code goes both into the text and into the new status, so callers can still test
  // os_error(). For example, a platform not-found with code 2 becomes kNotFound with "nicht
  // gefunden: C:\x.dat (Fehler 2)".
  return Status::Error(HostCode(s), what + " (Fehler " + std::to_string(s.os_error()) + ")", s.os_error());
}
// Without trailing backslashes (a drive root "C:\" keeps its own).
std::string NoSlash(std::string p) {
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  // Trailing separators are trimmed down to no fewer than three characters. So "C:\Data\\" becomes
  // "C:\Data", while "C:\" is left as it is.
  return p;
}

// Access rights as the access lists of the installation use them.
constexpr uint32_t kFileAllAccess = 0x1F01FF;
constexpr uint32_t kFileReadExecute = 0x1200A9;
// Only the record folder's entries carry this flag, so files and folders later made inside it get
// the same entries. The entries of a program file carry no flags.
constexpr uint8_t kObjectAndContainerInherit = 0x03;

// Builds one entry of type 0 for a well-known account, with the given rights and inheritance
// flags. Each access list in this file is assembled from these entries.
platform::Ace Allow(platform::WellKnownSid who, uint32_t mask, uint8_t flags = 0) {
  platform::Ace a;
  a.type = 0;
  a.flags = flags;
  a.mask = mask;
  a.sid = platform::MakeWellKnownSid(who);
  return a;
}

// Every Host operation forwards to p_. Platform failures are rewrapped by Failed, or by a fixed
// code for the registry calls, so messages name the file or value concerned.
class PlatformHost : public Host {
 public:
  // owned_ is declared before p_ and so is initialised first. When MakePosixHost passes both, p_
  // refers into the platform that owned_ keeps alive.
  PlatformHost(platform::Platform& p, std::unique_ptr<platform::Platform> owned = nullptr)
      : owned_(std::move(owned)), p_(p) {}

  std::string NativePath(const std::string& path) override { return p_.NativePath(path); }
  bool FileExists(const std::string& path) override { return p_.FileExists(NoSlash(path)); }
  bool DirExists(const std::string& path) override { return p_.DirectoryExists(NoSlash(path)); }
  // A folder that already exists is Ok, even when it appears between the check and MakeFolder:
  // that case comes back as IsExists and is treated as success.
  Status MakeDir(const std::string& dir) override {
    std::string d = NoSlash(dir);
    if (p_.DirectoryExists(d)) return Status::Ok();
    Status s = p_.MakeFolder(d);
    if (!s.ok() && !s.IsExists()) return Failed(s, "Ordner nicht erstellbar: " + dir);
    return Status::Ok();
  }
  bool RemoveDir(const std::string& dir) override { return p_.RemoveFolder(NoSlash(dir)).ok(); }
  // Full access for administrators and the system, read and execute for everyone; nothing inherited.
  static platform::Dacl ProgramFileDacl() {
    // The protected flag stops entries of the parent folder from being inherited, so exactly these
    // three entries apply.
    platform::Dacl dacl;
    dacl.present = true;
    dacl.control = platform::kSeDaclProtected;
    dacl.aces = {Allow(platform::WellKnownSid::kAdministrators, kFileAllAccess),
                 Allow(platform::WellKnownSid::kLocalSystem, kFileAllAccess),
                 Allow(platform::WellKnownSid::kEveryone, kFileReadExecute)};
    return dacl;
  }
  Status ProtectFile(const std::string& path) override {
    Status s = p_.SetFileDacl(path, ProgramFileDacl());
    return s.ok() ? s : Failed(s, "Zugriffsrechte nicht setzbar: " + path);
  }
  // The access list a protected file has, as this file system reports it back: ProtectFile on a probe
  // file in the record folder, read again (a file system may store the entries in another form, or
  // derive them from its own permissions). Taken once.
  const platform::Dacl& ProtectedReference() {
    // The result is cached in reference_ for the life of the host. The first call may create and
    // secure the record folders as a side effect.
    if (reference_) return *reference_;
    reference_ = ProgramFileDacl();
    auto folder = RecordFolder();
    if (folder.ok()) {
      std::string probe = *folder + "protect.probe";
      // The probe starts as the list built in code. If the folder, the write, the protection or
      // the read-back fails, that built list remains the reference.
      if (p_.WriteWholeFile(probe, "").ok() && p_.SetFileDacl(probe, ProgramFileDacl()).ok()) {
        auto back = p_.GetFileDacl(probe);
        if (back.ok()) reference_ = *back;
      }
      (void)p_.RemoveFile(probe);
    }
    return *reference_;
  }
  // Compares the file's current list with the reference as an unordered set of entries, ignoring
  // only the inherited bit. An extra, missing or changed entry, or a different present flag, gives
  // false.
  Result<bool> IsProtected(const std::string& path) override {
    auto now = p_.GetFileDacl(path);
    if (!now.ok()) return now.status();
    const platform::Dacl& want = ProtectedReference();
    // Each entry is reduced to a text key. Sorting both key lists then makes the comparison
    // independent of entry order.
    auto key = [](const platform::Ace& a) {
      return std::to_string(a.type) + "|" + std::to_string(a.flags & ~platform::kAceInherited) + "|" +
             std::to_string(a.mask) + "|" + a.sid + "|" + a.raw;
    };
    std::vector<std::string> have, need;
    for (const platform::Ace& a : now->aces) have.push_back(key(a));
    for (const platform::Ace& a : want.aces) need.push_back(key(a));
    std::sort(have.begin(), have.end());
    std::sort(need.begin(), need.end());
    return now->present == want.present && have == need;
  }
  // A failed attribute read counts as not a link.
  bool IsLink(const std::string& path) override {
    auto a = p_.GetAttributes(NoSlash(path));
    return a.ok() && (*a & platform::kAttrReparsePoint) != 0;
  }
  // Returns false for a folder or for a path whose attributes cannot be read, which includes a
  // missing file.
  bool DeleteFileForced(const std::string& path) override {
    auto a = p_.GetAttributes(path);
    if (!a.ok() || (*a & platform::kAttrDirectory)) return false;
    const uint32_t in_the_way = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem;
    // Read-only, hidden or system would block removal, so they are cleared first.
    if (*a & in_the_way) p_.SetAttributes(path, platform::kAttrNormal);
    if (p_.RemoveFile(path).ok()) return true;
    // When removal still fails, the original attributes are put back, so a file that stays keeps
    // its read-only or hidden state.
    if (*a & in_the_way) p_.SetAttributes(path, *a);
    return false;
  }
  Status MoveFileTo(const std::string& from, const std::string& to) override {
    Status s = p_.ReplaceFile(from, to);
    // Only the not-same-device error falls back to copying. Any other failure of ReplaceFile is
    // reported as it is.
    if (s.os_error() == platform::kErrNotSameDevice) s = MoveAcrossVolumes(from, to);
    return s.ok() ? s : Failed(s, "Verschieben fehlgeschlagen: " + from);
  }
  Status CopyFileTo(const std::string& from, const std::string& to) override {
    auto a = p_.GetAttributes(to);
    // A read-only target is made writable before copying over it. If the copy then fails, the
    // target stays writable.
    if (a.ok() && (*a & platform::kAttrReadOnly)) p_.SetAttributes(to, *a & ~uint32_t{platform::kAttrReadOnly});
    Status s = p_.CopyFileTo(from, to, true);
    return s.ok() ? s : Failed(s, "Kopieren fehlgeschlagen: " + from);
  }
  Result<uint32_t> GetAttributes(const std::string& path) override {
    auto a = p_.GetAttributes(NoSlash(path));
    if (!a.ok()) return Failed(a.status(), "nicht gefunden: " + path);
    return *a;
  }
  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    Status s = p_.SetAttributes(path, attributes);
    return s.ok() ? s : Failed(s, "Attribute nicht setzbar: " + path);
  }
  // Checks the packed value with FromDos first. An invalid-argument answer from the platform, such
  // as a day past the month's end, gets the same message.
  Status SetDosTime(const std::string& path, uint32_t dos) override {
    LocalTime t;
    if (!FromDos(dos, &t)) return Status::Error(kInvalidArgument, "ungültiges Dateidatum: " + path);
    Status s = p_.SetModifiedTime(path, t);
    if (s.ok()) return s;
    if (s.IsInvalidArgument()) return Status::Error(kInvalidArgument, "ungültiges Dateidatum: " + path);
    return Failed(s, "Dateidatum nicht setzbar: " + path);
  }
  Result<uint32_t> GetDosTime(const std::string& path) override {
    auto t = p_.GetModifiedTime(path);
    if (!t.ok()) return Failed(t.status(), "nicht gefunden: " + path);
    return base::PackDosDateTime(*t);
  }
  Result<uint64_t> FileSize(const std::string& path) override {
    auto found = p_.FindFiles(path);
    // Looks the path up through FindFiles and uses the first match. A folder, an empty result or a
    // failure all give kNotFound.
    if (!found.ok() || found->empty() || ((*found)[0].attributes & platform::kAttrDirectory)) {
      return Status::Error(kNotFound, "nicht gefunden: " + path);
    }
    return (*found)[0].size;
  }
  std::string FileVersionStamp(const std::string& path) override {
    auto a = p_.GetAttributes(path);
    if (!a.ok() || (*a & platform::kAttrDirectory)) return "";
    auto v = p_.GetFileVersion(path);
    if (v.ok() && v->present && (v->file_version_ms != 0 || v->file_version_ls != 0)) {
      char out[64];
      std::snprintf(out, sizeof out, "%03u.%03u.%03u.%03u", static_cast<unsigned>(v->file_version_ms >> 16),
                    static_cast<unsigned>(v->file_version_ms & 0xFFFF), static_cast<unsigned>(v->file_version_ls >> 16),
                    static_cast<unsigned>(v->file_version_ls & 0xFFFF));
      return out;
    }
    // A missing or all-zero version resource falls back to the modification-time stamp. A file
    // whose time cannot be read gives an empty stamp.
    auto t = p_.GetModifiedTime(path);
    return t.ok() ? base::DateStamp(*t) : std::string();
  }
  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    // Lists with the pattern "dir\*". Any failure, not only a missing folder, is reported as
    // kNotFound.
    auto found = p_.FindFiles(base::PathWithBackslash(dir) + "*");
    if (!found.ok()) return Status::Error(kNotFound, "Ordner nicht gefunden: " + dir);
    std::vector<DirEntry> out;
    for (const platform::FindEntry& e : *found) {
      out.push_back(
          {e.name, (e.attributes & platform::kAttrDirectory) != 0, (e.attributes & platform::kAttrReparsePoint) != 0});
    }
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) override {
    auto r = p_.ReadWholeFile(path);
    if (!r.ok()) return Failed(r.status(), "Datei nicht lesbar: " + path);
    return r;
  }
  Status WriteFile(const std::string& path, const std::string& bytes) override {
    Status s = p_.WriteWholeFileDurable(path, bytes);
    return s.ok() ? s : Failed(s, "Datei nicht schreibbar: " + path);
  }
  Status AppendDurable(const std::string& path, const std::string& bytes) override {
    Status s = p_.AppendDurable(path, bytes);
    return s.ok() ? s : Failed(s, "Journal nicht schreibbar: " + path);
  }
  std::string TempFolder() override {
    auto t = p_.TempPath();
    return t.ok() ? base::PathWithBackslash(*t) : std::string();
  }
  Result<std::string> RecordFolder() override {
    auto base_dir = p_.CommonAppDataFolder();
    if (!base_dir.ok()) return Status::Error(kNotFound, "Ordner für Anwendungsdaten nicht gefunden");
    // Administrators and the system only, not inherited from the common folder (where every user may
    // create folders); owner Administrators. Applied to every level of our own tree each time, so a
    // folder someone else created first is taken over.
    platform::Dacl dacl;
    dacl.present = true;
    dacl.control = platform::kSeDaclProtected;
    dacl.aces = {Allow(platform::WellKnownSid::kAdministrators, kFileAllAccess, kObjectAndContainerInherit),
                 Allow(platform::WellKnownSid::kLocalSystem, kFileAllAccess, kObjectAndContainerInherit)};
    const platform::Sid owner = platform::MakeWellKnownSid(platform::WellKnownSid::kAdministrators);
    std::string dir = base::PathWithBackslash(*base_dir);
    // Secures the outer folder first, then the inner one inside it. A failure at either level ends
    // with an error naming that level.
    for (const char* part : {"Morvane\\", "Setup\\"}) {
      dir += part;
      Status s = p_.MakeSecuredFolder(dir, owner, dacl);
      if (!s.ok()) return Failed(s, "Ordner nicht erstellbar oder nicht zu sichern: " + dir);
    }
    return dir;
  }
  Result<std::string> NewTempFile(const std::string& prefix) override {
    // When TempFolder could not be found it is empty, and that empty folder is passed on as it is.
    auto r = p_.CreateTempFile(TempFolder(), prefix);
    if (!r.ok()) return Failed(r.status(), "GetTempFileName");
    return r;
  }

  Result<RegValue> RegRead(RegRoot root, const std::string& key, const std::string& name) override {
    auto v = p_.RegReadRaw(root, key, name);
    // Any read failure is reported as a missing value named only by its value name. The Windows
    // code is not kept.
    if (!v.ok()) return Status::Error(kNotFound, "Wert fehlt: " + name);
    return *v;
  }
  Status RegWrite(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) override {
    Status s = p_.RegWriteRaw(root, key, name, value);
    // Every write failure is reported as kAccessDenied, whatever the platform's reason was.
    return s.ok() ? s : Status::Error(kAccessDenied, "Wert nicht schreibbar: " + name);
  }
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override {
    Status s = p_.RegRemoveValue(root, key, name);
    return s.ok() ? s : Status::Error(kNotFound, "Wert fehlt: " + name);
  }
  bool RegKeyExists(RegRoot root, const std::string& key) override { return p_.RegKeyExists(root, key); }
  // When the key cannot be enumerated the result is an empty list, the same as for a key without
  // values.
  std::vector<std::string> RegValueNames(RegRoot root, const std::string& key) override {
    std::vector<std::string> out;
    auto values = p_.RegEnumValues(root, key);
    if (values.ok()) {
      for (const platform::RegValue& v : *values) out.push_back(v.name);
    }
    return out;
  }
  // A key counts as not empty when either enumeration fails, so a doubtful key is left in place.
  bool RegDeleteKeyIfEmpty(RegRoot root, const std::string& key) override {
    auto values = p_.RegEnumValues(root, key);
    if (!values.ok() || !values->empty()) return false;
    auto subkeys = p_.RegEnumSubkeys(root, key);
    if (!subkeys.ok() || !subkeys->empty()) return false;
    return p_.RegRemoveKey(root, key).ok();
  }

  Status StartProgram(const std::string& exe, const std::string& params, const std::string& dir) override {
    // The program path is quoted so a path with spaces stays one argument. Parameters follow after
    // one space, and only when there are any.
    auto started = p_.StartProcess("\"" + exe + "\"" + (params.empty() ? "" : " " + params), dir, kShowNormal);
    if (!started.ok()) return Failed(started.status(), "Programm nicht startbar: " + exe);
    return Status::Ok();
  }
  void SleepMs(int ms) override { p_.Sleep(static_cast<uint32_t>(ms)); }
  std::string NowText() override {
    LocalTime t = p_.Now();
    char buf[64];
    // Zero-padded day.month.year hour:minute:second, from the platform's local time.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    return buf;
  }

  Status WriteShellLink(const std::string& lnk_path, const LinkData& data) override {
    Status s = p_.WriteShellLink(lnk_path, data);
    return s.ok() ? s : Failed(s, "Verknüpfung nicht speicherbar: " + lnk_path);
  }

  // The window is searched by class and caption on every call. A zero handle means no server
  // window.
  bool ServerWindowExists() override { return ServerWindow() != 0; }
  int ServerConnectionCount() override {
    uintptr_t w = ServerWindow();
    // The connection count is whatever the server answers to the query message. Without a window
    // it is 0.
    return w ? static_cast<int>(p_.SendWindowMessage(w, remote::kServerMessage, 0, remote::kServerQueryConnections))
             : 0;
  }
  void RequestServerShutdown() override {
    uintptr_t w = ServerWindow();
    if (w) p_.SendWindowMessage(w, remote::kServerMessage, 0, remote::kServerTerminate);
  }
  // Waits through the platform's pumping wait instead of the plain SleepMs the base class uses.
  void WaitResponsive(int ms) override { p_.WaitPumping(static_cast<uint32_t>(ms)); }
  Status AddFirewallRule(const platform::FirewallRule& rule) override { return p_.AddFirewallRule(rule); }
  Status RemoveFirewallRule(const std::string& name) override { return p_.RemoveFirewallRule(name); }

 private:
  static constexpr int kShowNormal = 1;

  uintptr_t ServerWindow() { return p_.FindTopWindow(remote::kServerWindowClass, remote::kServerWindowCaption); }

  // What MoveFileEx does with MOVEFILE_COPY_ALLOWED between volumes: copy (attributes and the
  // modification time travel along), then delete the original. The copy is made beside the target and
  // takes its place in one step, so a crash never leaves a partly written file under the target's name.
  Status MoveAcrossVolumes(const std::string& from, const std::string& to) {
    // Attributes and modification time are read before anything is copied, so they can be put on
    // the copy.
    auto attributes = p_.GetAttributes(from);
    if (!attributes.ok()) return attributes.status();
    auto modified = p_.GetModifiedTime(from);
    if (!modified.ok()) return modified.status();
    // The copy goes under the target's name plus ".part" and takes the target's place in one
    // ReplaceFile step.
    const std::string part = to + ".part";
    Status s = p_.CopyFileTo(from, part, true);
    if (s.ok()) s = p_.SetModifiedTime(part, *modified);
    // A read-only copy is made normal so ReplaceFile can move it. The original attributes return
    // on the target in the next step but one.
    if (s.ok() && (*attributes & platform::kAttrReadOnly)) p_.SetAttributes(part, platform::kAttrNormal);
    if (s.ok()) s = p_.ReplaceFile(part, to);
    if (s.ok()) s = p_.SetAttributes(to, *attributes);
    // On any failure the partial copy is removed and the source is left untouched.
    if (!s.ok()) {
      p_.RemoveFile(part);
      return s;
    }
    // The source is removed only once the target is in place. If that removal fails, both files
    // remain and the failure is returned.
    if (*attributes & platform::kAttrReadOnly) p_.SetAttributes(from, platform::kAttrNormal);
    return p_.RemoveFile(from);
  }

  // A packed DOS date and time (date in the high word) as local time; false when a field is out of range,
  // as Windows refuses it.
  static bool FromDos(uint32_t dos, LocalTime* t) {
    *t = base::UnpackDosDateTime(dos);
    // The day is only checked to be at least 1, not against the month's length, and the year is
    // not checked. The platform may still refuse such a value, which SetDosTime reports as an
    // invalid date.
    return t->month >= 1 && t->month <= 12 && t->day >= 1 && t->hour <= 23 && t->minute <= 59 && t->second <= 59;
  }

  // Null for hosts from MakePlatformHost. It owns the rooted platform for hosts from
  // MakePosixHost.
  std::unique_ptr<platform::Platform> owned_;
  platform::Platform& p_;
  // Empty until ProtectedReference is first called.
  std::optional<platform::Dacl> reference_;
};

}  // namespace

std::unique_ptr<Host> MakePlatformHost(platform::Platform& platform) {
  return std::make_unique<PlatformHost>(platform);
}

#ifdef _WIN32
Host& DefaultHost() {
  // Built on the first call and shared by every later caller.
  static PlatformHost host(platform::DefaultPlatform());
  return host;
}
#else
std::unique_ptr<Host> MakePosixHost(const std::string& root) {
  auto rooted = std::make_unique<platform::RootedPlatform>(root);
  // The reference is taken before the pointer is moved. The object itself does not move, so p
  // stays valid inside the host.
  platform::Platform& p = *rooted;
  return std::make_unique<PlatformHost>(p, std::move(rooted));
}

Host& DefaultHost() {
  static std::unique_ptr<Host> host = MakePosixHost("/");
  return *host;
}
#endif

}  // namespace qv::setupwork
