#include "setupwork/journal.h"

#include <algorithm>
#include <cstdio>

#include "base/sha256.h"
#include "installlog/install_log.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

constexpr const char* kMagic = "QVJOURNAL 1";

// Fields are separated by TAB; '%', TAB, CR and LF inside a field are written as %25, %09, %0D, %0A.
std::string Esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '%')
      o += "%25";
    else if (c == '\t')
      o += "%09";
    else if (c == '\r')
      o += "%0D";
    else if (c == '\n')
      o += "%0A";
    else
      o += c;
  }
  return o;
}
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
std::string Unesc(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      o += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else {
      o += s[i];
    }
  }
  return o;
}
std::string Hex(const std::string& b) {
  static const char* d = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : b) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}
std::string Unhex(const std::string& h) {
  std::string o;
  for (size_t i = 0; i + 1 < h.size(); i += 2) o += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return o;
}
std::string RootName(RegRoot r) { return r == RegRoot::kLocalMachine ? "HKLM" : "HKCU"; }
RegRoot ParseRoot(const std::string& s) { return s == "HKLM" ? RegRoot::kLocalMachine : RegRoot::kCurrentUser; }

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> f;
  size_t p = 0;
  for (;;) {
    size_t t = line.find('\t', p);
    f.push_back(Unesc(line.substr(p, t == std::string::npos ? std::string::npos : t - p)));
    if (t == std::string::npos) break;
    p = t + 1;
  }
  return f;
}

// Missing folders from the outermost to `dir` itself (dir with trailing backslash).
std::vector<std::string> MissingDirs(Host& host, const std::string& dir) {
  std::vector<std::string> missing;
  std::string d = base::PathWithBackslash(dir);
  while (!d.empty()) {
    std::string no_slash = d.substr(0, d.size() - 1);
    if (no_slash.empty() || (no_slash.size() == 2 && no_slash[1] == ':') || host.DirExists(d)) break;
    missing.push_back(d);
    auto p = no_slash.find_last_of('\\');
    if (p == std::string::npos) break;
    d = no_slash.substr(0, p + 1);
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

// The only backup names the journal gives: six digits and ".bak".
bool IsBackupName(const std::string& name) {
  if (name.size() != 10 || name.compare(6, 4, ".bak") != 0) return false;
  for (size_t i = 0; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool IsRegistered(Host& host, const std::string& journal_path) {
  return host.RegRead(RegRoot::kLocalMachine, kPendingKey, journal_path).ok();
}

// A journal found where a run is about to begin: rolled back when registered, else set aside.
void SettleFoundJournal(Host& host, const std::string& journal_path) {
  if (!host.FileExists(journal_path)) return;
  if (IsRegistered(host, journal_path))
    RollbackJournalFile(host, journal_path);
  else
    SetJournalAside(host, journal_path);
}

}  // namespace

std::string JournalFolder(Host& host, const std::string& folder) {
  auto records = host.RecordFolder();
  if (!records.ok()) return std::string();
  const std::string key = base::ToLowerText(base::PathWithBackslash(folder));
  return *records + "Runs\\" + base::Sha256Hex(key).substr(0, 16) + "\\";
}

void SetJournalAside(Host& host, const std::string& journal_path) {
  const std::string aside = journal_path + ".ignored";
  if (host.FileExists(aside)) host.DeleteFileForced(aside);
  if (!host.MoveFileTo(journal_path, aside).ok()) host.DeleteFileForced(journal_path);
}

Status Journal::Append(const std::string& record) { return host_.AppendDurable(journal_path_, record + "\n"); }

std::string Journal::NextBackupName() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%06d.bak", ++backup_seq_);
  return buf;
}

Status Journal::Begin(const std::string& folder) {
  folder_ = base::PathWithBackslash(folder);
  backup_seq_ = 0;
  backed_up_in_place_.clear();
  record_dir_ = JournalFolder(host_, folder_);
  if (record_dir_.empty()) return Status::Error(kAccessDenied, "Ordner für das Rollback-Journal nicht verfügbar");
  journal_path_ = record_dir_ + kJournalName;
  // A run never recovered: only a journal this program registered is obeyed, anything else is set aside.
  SettleFoundJournal(host_, folder_ + kJournalName);  // where older versions kept it
  SettleFoundJournal(host_, journal_path_);
  for (auto& d : MissingDirs(host_, record_dir_)) {
    Status s = host_.MakeDir(d);
    if (!s.ok()) return s.WithMessage("Rollback-Journal nicht schreibbar: " + s.message());
  }
  // Backups of a set-aside journal are not ours to restore.
  RemoveTree(host_, record_dir_ + kBackupFolderName + "\\");
  (void)host_.RegWrite(RegRoot::kLocalMachine, kPendingKey, journal_path_, RegValue{1, folder_});  // best effort
  Status s = host_.AppendDurable(journal_path_, std::string(kMagic) + "\n");
  // Each installation folder is recorded before it is made, so that a rollback (also one after a crash)
  // removes it again.
  Status made;
  for (auto& d : MissingDirs(host_, folder_)) {
    if (s.ok()) s = Append("DIR\t" + Esc(d));
    if (!s.ok()) break;
    made = host_.MakeDir(d);
    if (!made.ok()) break;
  }
  if (s.ok() && made.ok()) s = host_.MakeDir(record_dir_ + kBackupFolderName + "\\");
  if (!s.ok() || !made.ok()) {
    RollbackJournalFile(host_, journal_path_);
    if (!made.ok()) return made;
    return s.WithMessage("Rollback-Journal nicht schreibbar: " + s.message());
  }
  active_ = true;
  return Status::Ok();
}

Status Journal::MakeDirs(const std::string& dir) {
  for (auto& d : MissingDirs(host_, dir)) {
    if (active_) {
      Status s = Append("DIR\t" + Esc(d));
      if (!s.ok()) return s;
    }
    Status s = host_.MakeDir(d);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status Journal::PrepareWrite(const std::string& path) {
  bool exists = host_.FileExists(path);
  if (!active_) {
    if (exists && !host_.DeleteFileForced(path)) return Status::Error(kAccessDenied, "Datei nicht löschbar: " + path);
    return Status::Ok();
  }
  if (!exists) return Append("NEW\t" + Esc(path));
  std::string b = NextBackupName();
  Status s = Append("BAK\t" + Esc(path) + "\t" + b);
  if (!s.ok()) return s;
  return host_.MoveFileTo(path, record_dir_ + kBackupFolderName + "\\" + b);
}

bool Journal::RemoveFile(const std::string& path) {
  if (!host_.FileExists(path)) return false;
  if (!active_) return host_.DeleteFileForced(path);
  std::string b = NextBackupName();
  if (!Append("BAK\t" + Esc(path) + "\t" + b).ok()) return false;
  return host_.MoveFileTo(path, record_dir_ + kBackupFolderName + "\\" + b).ok();
}

Status Journal::BackupInPlace(const std::string& path) {
  if (!active_) return Status::Ok();
  std::string key = base::ToLowerText(path);
  if (std::find(backed_up_in_place_.begin(), backed_up_in_place_.end(), key) != backed_up_in_place_.end())
    return Status::Ok();
  backed_up_in_place_.push_back(key);
  if (!host_.FileExists(path)) return Append("NEW\t" + Esc(path));
  std::string b = NextBackupName();
  Status s = Append("KEEP\t" + Esc(path) + "\t" + b);
  if (!s.ok()) return s;
  // The copy gets its name only when it is complete: a copy cut short by a crash is never restored
  // over the intact original (the recovery skips a record whose backup does not exist).
  const std::string backup = record_dir_ + kBackupFolderName + "\\" + b;
  s = host_.CopyFileTo(path, backup + ".part");
  if (!s.ok()) return s;
  return host_.MoveFileTo(backup + ".part", backup);
}

Status Journal::RecordRegValue(RegRoot root, const std::string& key, const std::string& name) {
  if (!active_) return Status::Ok();
  // Keys that do not exist yet, outermost first, so the rollback removes them again when empty.
  std::vector<std::string> missing;
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  while (!k.empty() && !host_.RegKeyExists(root, k)) {
    missing.push_back(k);
    auto p = k.find_last_of('\\');
    if (p == std::string::npos || p == 0) break;
    k = k.substr(0, p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Status s = Append("KEY\t" + RootName(root) + "\t" + Esc(*it));
    if (!s.ok()) return s;
  }
  auto old = host_.RegRead(root, key, name);
  std::string state = old.ok() ? std::to_string(old->type) + ":" + Hex(old->data) : "-";
  return Append("REG\t" + RootName(root) + "\t" + Esc(key) + "\t" + Esc(name) + "\t" + state);
}

Status Journal::RegWrite(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
  Status s = RecordRegValue(root, key, name);
  if (!s.ok()) return s;
  return host_.RegWrite(root, key, name, value);
}

Status Journal::RegDelete(RegRoot root, const std::string& key, const std::string& name) {
  Status s = RecordRegValue(root, key, name);
  if (!s.ok()) return s;
  return host_.RegRemoveValue(root, key, name);
}

Status Journal::Commit() {
  if (!active_) return Status::Ok();
  // The commit record is the point of no return: until it is on the disk the run stays active, so the
  // caller's rollback (or the recovery after a crash) restores the previous state.
  Status s = Append("COMMIT");
  if (!s.ok()) return s;
  active_ = false;
  RemoveTree(host_, record_dir_ + kBackupFolderName + "\\");
  host_.DeleteFileForced(journal_path_);
  (void)host_.RegRemoveValue(RegRoot::kLocalMachine, kPendingKey, journal_path_);
  host_.RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kPendingKey);
  return s;
}

std::vector<std::string> Journal::Rollback() {
  if (!active_) return {};
  active_ = false;
  return RollbackJournalFile(host_, journal_path_);
}

std::vector<std::string> RollbackJournalFile(Host& host, const std::string& journal_path) {
  std::vector<std::string> failed;
  std::string folder = base::FolderOf(journal_path);
  std::string backups = folder + kBackupFolderName + "\\";
  auto text = host.ReadFile(journal_path);
  std::vector<std::vector<std::string>> records;
  bool committed = false;
  if (text.ok()) {
    size_t p = 0;
    const std::string& t = *text;
    while (p < t.size()) {
      size_t e = t.find('\n', p);
      if (e == std::string::npos) break;  // a torn last record: its change was never made
      std::string line = t.substr(p, e - p);
      p = e + 1;
      if (line == kMagic || line.empty()) continue;
      if (line == "COMMIT") {
        committed = true;
        continue;
      }
      records.push_back(Split(line));
    }
  }
  std::vector<std::string> dirs;
  if (!committed) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      const auto& r = *it;
      const std::string& kind = r[0];
      // Only plain absolute paths and the journal's own backup names are acted on.
      if ((kind == "DIR" || kind == "NEW" || kind == "BAK" || kind == "KEEP") &&
          (r.size() < 2 || installlog::NormalizePath(r[1]).empty()))
        continue;
      if ((kind == "BAK" || kind == "KEEP") && (r.size() < 3 || !IsBackupName(r[2]))) continue;
      if ((kind == "REG" || kind == "KEY") && (r.size() < 3 || (r[1] != "HKLM" && r[1] != "HKCU"))) continue;
      try {
        if (kind == "DIR" && r.size() >= 2) {
          dirs.push_back(r[1]);
        } else if (kind == "NEW" && r.size() >= 2) {
          if (host.FileExists(r[1]) && !host.DeleteFileForced(r[1])) failed.push_back(r[1]);
        } else if (kind == "BAK" && r.size() >= 3) {
          std::string b = backups + r[2];
          if (!host.FileExists(b)) continue;  // the move never happened or was undone already
          if (host.FileExists(r[1])) host.DeleteFileForced(r[1]);
          if (!host.MoveFileTo(b, r[1]).ok()) failed.push_back(r[1]);
        } else if (kind == "KEEP" && r.size() >= 3) {
          std::string b = backups + r[2];
          if (!host.FileExists(b)) continue;
          if (!host.CopyFileTo(b, r[1]).ok()) failed.push_back(r[1]);
        } else if (kind == "REG" && r.size() >= 5) {
          RegRoot root = ParseRoot(r[1]);
          if (r[4] == "-") {
            (void)host.RegRemoveValue(root, r[2], r[3]);
          } else {
            auto c = r[4].find(':');
            RegValue v{static_cast<uint32_t>(std::stoul(r[4].substr(0, c))), Unhex(r[4].substr(c + 1))};
            if (!host.RegWrite(root, r[2], r[3], v).ok()) failed.push_back(r[2] + "\\" + r[3]);
          }
        } else if (kind == "KEY" && r.size() >= 3) {
          host.RegDeleteKeyIfEmpty(ParseRoot(r[1]), r[2]);
        }
      } catch (const std::exception&) {
        // a damaged record (hand-edited journal) is skipped; the others still run
      }
    }
  }
  RemoveTree(host, backups);
  host.DeleteFileForced(journal_path);
  (void)host.RegRemoveValue(RegRoot::kLocalMachine, kPendingKey, journal_path);
  host.RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kPendingKey);
  for (auto& d : dirs) host.RemoveDir(d);  // innermost first (reverse order of creation)
  return failed;
}

bool RecoverInterruptedRun(Host& host, const std::string& folder) {
  // Only journals this program registered are trusted: the pending list in HKLM is writable for
  // administrators only. The journal an older version kept in the installation folder (writable for
  // every user) counts only when registered too; anything else is set aside, never obeyed.
  bool rolled_back = false;
  for (const std::string& path :
       {base::PathWithBackslash(folder) + kJournalName, JournalFolder(host, folder) + kJournalName}) {
    if (path == kJournalName || !host.FileExists(path)) continue;
    if (IsRegistered(host, path)) {
      RollbackJournalFile(host, path);
      rolled_back = true;
    } else {
      SetJournalAside(host, path);
    }
  }
  return rolled_back;
}

int RecoverAllInterruptedRuns(Host& host) {
  int n = 0;
  for (const auto& path : host.RegValueNames(RegRoot::kLocalMachine, kPendingKey)) {
    if (host.FileExists(path)) {
      RollbackJournalFile(host, path);
      ++n;
    } else {
      (void)host.RegRemoveValue(RegRoot::kLocalMachine, kPendingKey, path);
    }
  }
  host.RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kPendingKey);
  return n;
}

}  // namespace qv::setupwork
