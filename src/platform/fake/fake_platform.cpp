/*
 * Implements the platform's file, registry, process, window, security and system operations
 * entirely in memory. Files and folders are Nodes in files_, keyed by the lower-case normalized
 * path after folder links are followed; registry keys live in keys_, keyed by root name plus
 * lower-case key. Almost every operation calls Enter first, which counts and logs the call and can
 * return an injected failure chosen by call number (FailNthCall) or by operation and subject text
 * (FailOperation). Public fields such as now, tick, accounts, programs and box_answers set the
 * behaviour, and lists such as started, posted, boxes and shell_calls record what was asked. Setup
 * helpers (AddFolder, AddFile, AddFolderLink, SetLocked, AddWindow) bypass Enter, so they are
 * never logged or failed.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdio>

#include "base/encoding.h"
#include "base/ini.h"

namespace qv::platform {
namespace {

// Turns the fake's int error codes into the same WindowsError Status the real platform reports.
Status Err(int code, const std::string& what) { return WindowsError(static_cast<uint32_t>(code), what); }

// Turns '/' into '\', collapses runs of separators and strips trailing ones but keeps the case:
// "C:/Temp//x/" becomes "C:\Temp\x" and "C:\" becomes "C:". A leading "\\" collapses to "\".
std::string Normalize(const std::string& path) {
  std::string p;
  for (char c : path) {
    char d = c == '/' ? '\\' : c;
    if (d == '\\' && !p.empty() && p.back() == '\\') continue;
    p.push_back(d);
  }
  while (p.size() > 3 && p.back() == '\\') p.pop_back();
  if (p.size() == 3 && p[1] == ':' && p[2] == '\\') p.pop_back();  // "C:\" -> "C:"
  return p;
}

// Text before the last backslash: "c:\temp\a.txt" gives "c:\temp", "c:\temp" gives "c:", and a
// name without a backslash gives "".
std::string ParentKey(const std::string& key) {
  size_t p = key.rfind('\\');
  return p == std::string::npos ? std::string() : key.substr(0, p);
}

// Drive roots such as "c:" are never nodes; callers treat them as folders that always exist.
bool IsDrive(const std::string& key) { return key.size() == 2 && key[1] == ':'; }

class FakeReader : public FileReader {
 public:
  // The by-value parameter gives the reader its own copy of the bytes, so later writes to the node
  // do not change an open reader.
  explicit FakeReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(void* buffer, size_t size) override {
    // A position at or past the end reads 0 bytes; Seek never fails, so a reader may be placed
    // past the end.
    size_t n = pos_ >= data_.size() ? 0 : std::min(size, data_.size() - static_cast<size_t>(pos_));
    if (n) std::copy_n(data_.data() + pos_, n, static_cast<char*>(buffer));
    pos_ += n;
    return n;
  }
  Result<uint64_t> Size() override { return static_cast<uint64_t>(data_.size()); }
  uint64_t Position() const override { return pos_; }
  Status Seek(uint64_t position) override {
    pos_ = position;
    return Status::Ok();
  }

 private:
  std::string data_;
  uint64_t pos_ = 0;
};

// Runs the registered program's on_run callback once, at the first Wait or WaitFor, then always
// reports the program's exit code; WaitFor ignores its timeout and always returns true.
class FakeProcess : public Process {
 public:
  FakeProcess(uint32_t id, FakePlatform::Program program) : id_(id), program_(std::move(program)) {}
  uint32_t Id() const override { return id_; }
  Result<uint32_t> Wait() override {
    Run();
    return program_.exit_code;
  }
  bool WaitFor(uint32_t, uint32_t* exit_code) override {
    Run();
    if (exit_code) *exit_code = program_.exit_code;
    return true;
  }

 private:
  void Run() {
    if (!ran_ && program_.on_run) program_.on_run();
    ran_ = true;
  }
  uint32_t id_;
  FakePlatform::Program program_;
  bool ran_ = false;
};

}  // namespace

FakePlatform::FakePlatform() {
  // Seeds three folders, with their parents and without the drive, and one administrator account.
  AddFolder("C:\\Windows\\system32");
  AddFolder("C:\\Temp");
  AddFolder("C:\\Programme\\Quarvel");
  accounts["Administrator"] = Account{"admin-pw", true};
}

// ---- fault injection ----

void FakePlatform::FailNthCall(int nth, int code) {
  // The target is relative to calls made so far: nth = 1 fails the very next call. nth = 0 targets
  // a number already passed, and since calls_ only grows it never fires.
  fail_at_ = calls_ + nth;
  fail_code_ = code;
}

void FakePlatform::FailOperation(const std::string& op, int code, const std::string& part) {
  // Rules stay active until ClearFailures and fire on every matching call; an empty part matches
  // any subject.
  rules_.push_back(Rule{op, code, part});
}

void FakePlatform::ClearFailures() {
  rules_.clear();
  fail_at_ = 0;
}

Status FakePlatform::Enter(const char* op, const std::string& subject) {
  // The call is counted and logged before any failure is injected, so call_log_ also lists failed
  // calls.
  ++calls_;
  call_log_.push_back(std::string(op) + " " + subject);
  if (calls_ == fail_at_) {
    // A call-number failure is one-shot: fail_at_ is reset so only that one call fails.
    fail_at_ = 0;
    return Err(fail_code_, std::string(op) + ": injected failure");
  }
  std::string lower = base::ToLowerText(subject);
  for (const Rule& r : rules_) {
    // op must match exactly; part is found as a substring of the subject without regard to case,
    // and the first matching rule's code wins.
    if (r.op == op && (r.part.empty() || lower.find(base::ToLowerText(r.part)) != std::string::npos)) {
      return Err(r.code, std::string(op) + ": injected failure");
    }
  }
  return Status::Ok();
}

// ---- helpers ----

std::string FakePlatform::FileKey(const std::string& path) const {
  // After normalizing and lower-casing, a path below a folder link is rewritten into the link's
  // target, repeated up to 8 times so chained links resolve while a cycle stops. With link "c:\a"
  // to "c:\b", "C:\A\x.txt" becomes "c:\b\x.txt", but "C:\A" itself stays the link's own node.
  std::string key = base::ToLowerText(Normalize(path));
  // Below a folder link the path continues in the link's target (the link itself stays its own node).
  for (int hops = 0; hops < 8; ++hops) {
    bool moved = false;
    for (const auto& [link, target] : links_) {
      if (key.size() > link.size() && key.compare(0, link.size(), link) == 0 && key[link.size()] == '\\') {
        key = target + key.substr(link.size());
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return key;
}

std::string FakePlatform::RegKey(RegRoot root, const std::string& key) {
  std::string k = Normalize(key);
  if (!k.empty() && k[0] == '\\') k.erase(0, 1);
  // Only the key part is lower-cased; the root name is kept as RegRootName gives it, and an empty
  // key stands for the root alone.
  return std::string(RegRootName(root)) + (k.empty() ? "" : "\\" + base::ToLowerText(k));
}

FakePlatform::Node* FakePlatform::FindNode(const std::string& path) {
  auto it = files_.find(FileKey(path));
  return it == files_.end() ? nullptr : &it->second;
}

bool FakePlatform::ParentExists(const std::string& path) {
  std::string parent = ParentKey(FileKey(path));
  // A file directly below a drive root always has its parent; a path without any backslash has an
  // empty parent, which is never found.
  if (IsDrive(parent)) return true;
  auto it = files_.find(parent);
  return it != files_.end() && it->second.dir;
}

Status FakePlatform::CheckWritableFile(const std::string& path) {
  Node* n = FindNode(path);
  if (n) {
    // Checked in this order: folder, read-only, locked; an absent file is writable when its parent
    // folder exists.
    if (n->dir) return Err(kErrAccessDenied, "is a folder: " + path);
    if (n->attributes & kAttrReadOnly) return Err(kErrAccessDenied, "read-only: " + path);
    if (n->locked) return Err(kErrSharingViolation, "in use: " + path);
    return Status::Ok();
  }
  if (!ParentExists(path)) return Err(kErrPathNotFound, "no folder for " + path);
  return Status::Ok();
}

void FakePlatform::AddFolderLink(const std::string& link, const std::string& target) {
  AddFolder(target);
  AddFolder(link);
  Node* n = FindNode(link);
  // AddFolder creates both folders first; the link node is then marked as a reparse folder and
  // entered in links_, after which paths below it resolve into the target.
  n->attributes = kAttrDirectory | kAttrReparsePoint;
  links_[FileKey(link)] = FileKey(target);
}

void FakePlatform::AddFolder(const std::string& path) {
  std::string norm = Normalize(path);
  std::string key = base::ToLowerText(norm);
  // The recursion ends at an empty path or a drive root, which never become nodes.
  if (key.empty() || IsDrive(key)) return;
  // Parents are created first, so after the call every ancestor up to the drive exists.
  AddFolder(norm.substr(0, norm.rfind('\\') == std::string::npos ? 0 : norm.rfind('\\')));
  Node& n = files_[key];
  // An existing node keeps its path, attributes and time; only a new entry is filled in.
  if (n.path.empty()) {
    n.path = norm;
    n.dir = true;
    n.attributes = kAttrDirectory;
    n.modified = now;
  }
}

// Unlike the checked operations, this skips Enter and link resolution and overwrites any node at
// the key; locked and dacl of an existing node are kept.
void FakePlatform::AddFile(const std::string& path, const std::string& bytes, uint32_t attributes) {
  std::string norm = Normalize(path);
  AddFolder(FolderOf(norm));
  Node& n = files_[base::ToLowerText(norm)];
  n.path = norm;
  n.dir = false;
  n.data = bytes;
  n.attributes = attributes;
  n.modified = now;
}

void FakePlatform::SetLocked(const std::string& path, bool locked) {
  if (Node* n = FindNode(path)) n->locked = locked;
}

std::string FakePlatform::FileData(const std::string& path) const {
  auto it = files_.find(FileKey(path));
  // A missing path reads as empty bytes, with no way to tell it from an empty file.
  return it == files_.end() ? std::string() : it->second.data;
}

std::vector<std::string> FakePlatform::AllPaths() const {
  std::vector<std::string> out;
  // Gives the stored display paths with their original letter case, sorted.
  for (const auto& [k, n] : files_) out.push_back(n.path);
  std::sort(out.begin(), out.end());
  return out;
}

bool FakePlatform::EffectiveAdmin() const {
  // While an account is impersonated its admin flag decides, and an account not in accounts counts
  // as no admin; otherwise process_is_admin does.
  if (impersonated_.empty()) return process_is_admin;
  auto it = accounts.find(impersonated_);
  return it != accounts.end() && it->second.admin;
}

Status FakePlatform::CheckRegWrite(RegRoot root) {
  // Only HKEY_LOCAL_MACHINE writes are gated, and only while hklm_needs_admin is set.
  if (root == RegRoot::kLocalMachine && hklm_needs_admin && !EffectiveAdmin()) {
    return Err(kErrAccessDenied, "HKEY_LOCAL_MACHINE is not writable");
  }
  return Status::Ok();
}

FakePlatform::Key& FakePlatform::EnsureKey(RegRoot root, const std::string& key) {
  std::string k = RegKey(root, key);
  // display keeps the caller's letter case for enumeration while k is lower-cased for lookup.
  std::string display = Normalize(key);
  if (!display.empty() && display[0] == '\\') display.erase(0, 1);
  // Parents exist implicitly as keys too.
  std::string parent_display = display;
  std::string parent = k;
  // Every ancestor gets its own entry, so enumerating "Software" finds "Q" after "Software\Q\V" is
  // written, with each ancestor's display path trimmed one level at a time.
  while (true) {
    size_t p = parent_display.rfind('\\');
    if (p == std::string::npos) break;
    parent_display.resize(p);
    parent = ParentKey(parent);
    Key& pk = keys_[parent];
    if (pk.path.empty()) pk.path = parent_display;
  }
  Key& entry = keys_[k];
  if (entry.path.empty()) entry.path = display;
  return entry;
}

// ---- registry ----

bool FakePlatform::RegKeyExists(RegRoot root, const std::string& key) {
  // An injected failure reads as "does not exist" here, not as an error.
  if (!Enter("RegKeyExists", RegKey(root, key)).ok()) return false;
  return keys_.count(RegKey(root, key)) != 0;
}

Status FakePlatform::RegEnsureKey(RegRoot root, const std::string& key) {
  Status s = Enter("RegEnsureKey", RegKey(root, key));
  if (!s.ok()) return s;
  // The write check applies only when the key has to be created; ensuring an existing key succeeds
  // without admin rights.
  if (!keys_.count(RegKey(root, key))) {
    s = CheckRegWrite(root);
    if (!s.ok()) return s;
  }
  EnsureKey(root, key);
  return Status::Ok();
}

Result<std::string> FakePlatform::RegReadString(RegRoot root, const std::string& key, const std::string& name) {
  Status s = Enter("RegReadString", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  auto it = keys_.find(RegKey(root, key));
  if (it == keys_.end()) return Err(kErrFileNotFound, "no key " + key);
  for (const RegValue& v : it->second.values) {
    // Value names match without regard to case; a value of another type gives kErrInvalidData
    // rather than a conversion.
    if (base::EqualsIgnoreCase(v.name, name)) {
      if (v.type != RegValue::kString && v.type != RegValue::kExpandString) {
        return Err(kErrInvalidData, "not a string: " + name);
      }
      return v.text;
    }
  }
  return Err(kErrFileNotFound, "no value " + name);
}

Result<uint32_t> FakePlatform::RegReadDword(RegRoot root, const std::string& key, const std::string& name) {
  Status s = Enter("RegReadDword", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  auto it = keys_.find(RegKey(root, key));
  if (it == keys_.end()) return Err(kErrFileNotFound, "no key " + key);
  for (const RegValue& v : it->second.values) {
    if (base::EqualsIgnoreCase(v.name, name)) {
      if (v.type != RegValue::kDword) return Err(kErrInvalidData, "not a DWORD: " + name);
      return v.dword;
    }
  }
  return Err(kErrFileNotFound, "no value " + name);
}

Status FakePlatform::RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                                    const std::string& value) {
  Status s = Enter("RegWriteString", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  s = CheckRegWrite(root);
  if (!s.ok()) return s;
  Key& k = EnsureKey(root, key);
  for (RegValue& v : k.values) {
    if (base::EqualsIgnoreCase(v.name, name)) {
      // Overwriting turns any existing value into a string, even if it was a DWORD.
      v.type = RegValue::kString;
      v.text = value;
      v.dword = 0;
      return Status::Ok();
    }
  }
  k.values.push_back(RegValue{name, RegValue::kString, value, 0});
  return Status::Ok();
}

Status FakePlatform::RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) {
  Status s = Enter("RegWriteDword", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  s = CheckRegWrite(root);
  if (!s.ok()) return s;
  Key& k = EnsureKey(root, key);
  for (RegValue& v : k.values) {
    if (base::EqualsIgnoreCase(v.name, name)) {
      v.type = RegValue::kDword;
      v.dword = value;
      // The decimal text is kept alongside the number, e.g. 42 stores text "42".
      v.text = std::to_string(value);
      return Status::Ok();
    }
  }
  k.values.push_back(RegValue{name, RegValue::kDword, std::to_string(value), value});
  return Status::Ok();
}

Status FakePlatform::RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) {
  Status s = Enter("RegRemoveValue", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  auto it = keys_.find(RegKey(root, key));
  if (it == keys_.end()) return Err(kErrFileNotFound, "no key " + key);
  auto& vals = it->second.values;
  for (size_t i = 0; i < vals.size(); ++i) {
    if (base::EqualsIgnoreCase(vals[i].name, name)) {
      // The write check comes only after the value is found, so a missing value reports not found
      // even without admin rights.
      s = CheckRegWrite(root);
      if (!s.ok()) return s;
      vals.erase(vals.begin() + static_cast<std::ptrdiff_t>(i));
      return Status::Ok();
    }
  }
  return Err(kErrFileNotFound, "no value " + name);
}

Status FakePlatform::RegRemoveKey(RegRoot root, const std::string& key) {
  std::string k = RegKey(root, key);
  Status s = Enter("RegRemoveKey", k);
  if (!s.ok()) return s;
  if (!keys_.count(k)) return Err(kErrFileNotFound, "no key " + key);
  s = CheckRegWrite(root);
  if (!s.ok()) return s;
  for (auto it = keys_.begin(); it != keys_.end();) {
    // Matching on k plus a backslash removes the key and its whole subtree, but not a sibling such
    // as "...\ab" when "...\a" is removed.
    if (it->first == k || it->first.compare(0, k.size() + 1, k + "\\") == 0) {
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
  return Status::Ok();
}

Result<std::vector<RegValue>> FakePlatform::RegEnumValues(RegRoot root, const std::string& key) {
  Status s = Enter("RegEnumValues", RegKey(root, key));
  if (!s.ok()) return s;
  auto it = keys_.find(RegKey(root, key));
  if (it == keys_.end()) return Err(kErrFileNotFound, "no key " + key);
  return it->second.values;
}

Result<std::vector<std::string>> FakePlatform::RegEnumSubkeys(RegRoot root, const std::string& key) {
  std::string k = RegKey(root, key);
  Status s = Enter("RegEnumSubkeys", k);
  if (!s.ok()) return s;
  if (!keys_.count(k)) return Err(kErrFileNotFound, "no key " + key);
  std::vector<std::string> out;
  for (const auto& [name, entry] : keys_) {
    // Only direct children are listed, using the display name of each stored path.
    if (ParentKey(name) == k) out.push_back(NameOf(entry.path));
  }
  return out;
}

// ---- files ----

bool FakePlatform::FileExists(const std::string& path) {
  if (!Enter("FileExists", path).ok()) return false;
  Node* n = FindNode(path);
  // Folders do not count as files, and an injected failure reads as false.
  return n && !n->dir;
}

bool FakePlatform::DirectoryExists(const std::string& path) {
  if (!Enter("DirectoryExists", path).ok()) return false;
  // Drive roots always exist as folders.
  if (IsDrive(FileKey(path))) return true;
  Node* n = FindNode(path);
  return n && n->dir;
}

Result<uint32_t> FakePlatform::GetAttributes(const std::string& path) {
  Status s = Enter("GetAttributes", path);
  if (!s.ok()) return s;
  if (IsDrive(FileKey(path))) return static_cast<uint32_t>(kAttrDirectory);
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  return n->attributes;
}

Status FakePlatform::SetAttributes(const std::string& path, uint32_t attributes) {
  Status s = Enter("SetAttributes", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  // Caller's Normal and Directory bits are dropped and the Directory bit is restored from the node
  // kind, so a file cannot become a folder: ReadOnly on a folder gives Directory | ReadOnly. A
  // link loses its reparse bit unless the caller passes it.
  n->attributes = (attributes & ~kAttrNormal & ~kAttrDirectory) | (n->dir ? static_cast<uint32_t>(kAttrDirectory) : 0u);
  return Status::Ok();
}

Status FakePlatform::RemoveFile(const std::string& path) {
  Status s = Enter("RemoveFile", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  // Folders and read-only files are refused before the lock is checked.
  if (n->dir || (n->attributes & kAttrReadOnly)) return Err(kErrAccessDenied, "cannot delete " + path);
  if (n->locked) return Err(kErrSharingViolation, "in use: " + path);
  files_.erase(FileKey(path));
  return Status::Ok();
}

Status FakePlatform::RemoveFolder(const std::string& path) {
  Status s = Enter("RemoveFolder", path);
  if (!s.ok()) return s;
  std::string key = FileKey(path);
  Node* n = FindNode(path);
  if (!n || !n->dir) return Err(kErrFileNotFound, "no folder " + path);
  for (const auto& [k, node] : files_) {
    // Any node whose parent key equals this folder makes it non-empty; children below a link
    // resolve into the target, so they do not count against the link node.
    if (ParentKey(k) == key) return Err(kErrDirNotEmpty, "not empty: " + path);
  }
  files_.erase(key);
  // Removing a link folder also drops its redirection.
  links_.erase(key);
  return Status::Ok();
}

Status FakePlatform::MakeFolder(const std::string& path) {
  Status s = Enter("MakeFolder", path);
  if (!s.ok()) return s;
  // Refuses an existing file or folder and a drive root, and requires the parent, so only one
  // level is created.
  if (FindNode(path) || IsDrive(FileKey(path))) return Err(kErrAlreadyExists, "exists: " + path);
  if (!ParentExists(path)) return Err(kErrPathNotFound, "no parent for " + path);
  AddFolder(path);
  return Status::Ok();
}

Status FakePlatform::MakeFolders(const std::string& path) {
  Status s = Enter("MakeFolders", path);
  if (!s.ok()) return s;
  std::string key = FileKey(path);
  // Walks from the path up to the drive; existing folders are fine, only a file on the way fails.
  for (std::string k = key; !k.empty() && !IsDrive(k); k = ParentKey(k)) {
    auto it = files_.find(k);
    if (it != files_.end() && !it->second.dir) return Err(kErrAlreadyExists, "a file is in the way: " + path);
  }
  AddFolder(path);
  return Status::Ok();
}

Status FakePlatform::RenameFile(const std::string& from, const std::string& to) {
  Status s = Enter("RenameFile", from + "|" + to);
  if (!s.ok()) return s;
  Node* n = FindNode(from);
  if (!n) return Err(kErrFileNotFound, "not found: " + from);
  if (n->locked) return Err(kErrSharingViolation, "in use: " + from);
  // The target must not exist; only the source node's lock is checked, not those of nodes below
  // it.
  if (FindNode(to)) return Err(kErrAlreadyExists, "exists: " + to);
  if (!ParentExists(to)) return Err(kErrPathNotFound, "no folder for " + to);
  std::string from_key = FileKey(from), to_key = FileKey(to);
  std::string to_norm = Normalize(to);
  // Move the node and, for a folder, everything below it.
  std::map<std::string, Node> moved;
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->first == from_key || it->first.compare(0, from_key.size() + 1, from_key + "\\") == 0) {
      Node node = it->second;
      std::string rest = it->first.substr(from_key.size());
      // The display path is rebuilt from the new name plus the old display suffix: renaming "C:\A"
      // to "C:\B" turns "C:\A\x" into key "c:\b\x" and path "C:\B\x".
      node.path = to_norm + node.path.substr(Normalize(from).size());
      moved[to_key + rest] = node;
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  files_.insert(moved.begin(), moved.end());
  return Status::Ok();
}

Status FakePlatform::CopyFileTo(const std::string& from, const std::string& to, bool overwrite) {
  Status s = Enter("CopyFileTo", from + "|" + to);
  if (!s.ok()) return s;
  Node* n = FindNode(from);
  if (!n || n->dir) return Err(kErrFileNotFound, "not found: " + from);
  // Without overwrite an existing target gives kErrFileExists; with it, the target must still pass
  // the folder, read-only and lock checks.
  if (FindNode(to) && !overwrite) return Err(kErrFileExists, "exists: " + to);
  s = CheckWritableFile(to);
  if (!s.ok()) return s;
  // The copy keeps data, attributes, time and dacl, but starts unlocked.
  Node copy = *n;
  copy.path = Normalize(to);
  copy.locked = false;
  files_[FileKey(to)] = copy;
  return Status::Ok();
}

Status FakePlatform::ReplaceFile(const std::string& from, const std::string& to) {
  Status s = Enter("ReplaceFile", from + "|" + to);
  if (!s.ok()) return s;
  Node* n = FindNode(from);
  if (!n || n->dir) return Err(kErrFileNotFound, "not found: " + from);
  if (n->locked) return Err(kErrSharingViolation, "in use: " + from);
  // An existing target must be writable; otherwise only its folder must exist. The source node
  // then moves under the target's key.
  if (FindNode(to)) {
    s = CheckWritableFile(to);
    if (!s.ok()) return s;
  } else if (!ParentExists(to)) {
    return Err(kErrPathNotFound, "no folder for " + to);
  }
  Node moved = *n;
  moved.path = Normalize(to);
  files_.erase(FileKey(from));
  files_[FileKey(to)] = moved;
  return Status::Ok();
}

Result<std::vector<FindEntry>> FakePlatform::FindFiles(const std::string& pattern) {
  Status s = Enter("FindFiles", pattern);
  if (!s.ok()) return s;
  // The folder part is resolved through links; a drive root is accepted without a node.
  std::string folder = FileKey(FolderOf(pattern));
  std::string mask = NameOf(pattern);
  if (!IsDrive(folder)) {
    auto it = files_.find(folder);
    if (it == files_.end() || !it->second.dir) return Err(kErrPathNotFound, "no folder " + pattern);
  }
  std::vector<FindEntry> out;
  for (const auto& [k, n] : files_) {
    // Only direct children are matched, using the mask against each display name; a folder's size
    // is its empty data length.
    if (ParentKey(k) != folder) continue;
    std::string name = NameOf(n.path);
    if (!WildcardMatch(mask, name)) continue;
    out.push_back(FindEntry{name, n.attributes, n.data.size(), n.modified});
  }
  return out;
}

Result<std::unique_ptr<FileReader>> FakePlatform::OpenRead(const std::string& path) {
  Status s = Enter("OpenRead", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n || n->dir) return Err(kErrFileNotFound, "not found: " + path);
  // The reader gets a snapshot of the bytes at open time.
  return std::unique_ptr<FileReader>(new FakeReader(n->data));
}

Result<std::string> FakePlatform::ReadWholeFile(const std::string& path) {
  Status s = Enter("ReadWholeFile", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n || n->dir) return Err(kErrFileNotFound, "not found: " + path);
  return n->data;
}

Status FakePlatform::WriteWholeFile(const std::string& path, const std::string& bytes) {
  Status s = Enter("WriteWholeFile", path);
  if (!s.ok()) return s;
  s = CheckWritableFile(path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (n) {
    n->data = bytes;
    n->modified = now;
  } else {
    // A new file gets AddFile's default attributes and the current now.
    AddFile(path, bytes);
  }
  return Status::Ok();
}

Status FakePlatform::AppendToFile(const std::string& path, const std::string& bytes) {
  Status s = Enter("AppendToFile", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  // Unlike AppendDurable, appending needs an existing file.
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  s = CheckWritableFile(path);
  if (!s.ok()) return s;
  n->data += bytes;
  n->modified = now;
  return Status::Ok();
}

Result<LocalTime> FakePlatform::GetModifiedTime(const std::string& path) {
  Status s = Enter("GetModifiedTime", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  return n->modified;
}

Status FakePlatform::SetModifiedTime(const std::string& path, const LocalTime& local) {
  Status s = Enter("SetModifiedTime", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  n->modified = local;
  return Status::Ok();
}

Result<std::string> FakePlatform::GetLongName(const std::string& path) {
  Status s = Enter("GetLongName", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "not found: " + path);
  return NameOf(n->path);
}

Result<base::FixedFileVersion> FakePlatform::GetFileVersion(const std::string& path) {
  Status s = Enter("GetFileVersion", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n || n->dir) return Err(kErrFileNotFound, "not found: " + path);
  return base::ReadPeVersion(n->data);
}

Result<std::string> FakePlatform::TempPath() {
  Status s = Enter("TempPath", "");
  if (!s.ok()) return s;
  return temp_dir;
}

Result<std::string> FakePlatform::CreateTempFile(const std::string& folder, const std::string& prefix) {
  Status s = Enter("CreateTempFile", folder);
  if (!s.ok()) return s;
  std::string dir = base::PathWithBackslash(folder);
  // DirectoryExists goes through Enter too, so this call logs a second entry and can be hit by its
  // rules.
  if (!DirectoryExists(dir)) return Err(kErrPathNotFound, "no folder " + folder);
  std::string path;
  do {
    char hex[8];
    // The counter is bumped before each try and the loop skips taken names: prefix "install" with
    // counter 26 gives "ins1A.tmp".
    std::snprintf(hex, sizeof hex, "%X", ++temp_counter_);
    path = dir + prefix.substr(0, 3) + hex + ".tmp";
  } while (FindNode(path));
  // The file is created empty, so the name stays taken for later calls.
  AddFile(path, "");
  return path;
}

// ---- profile files ----

Result<std::string> FakePlatform::ProfileRead(const std::string& file, const std::string& section,
                                              const std::string& key) {
  Status s = Enter("ProfileRead", file + "|" + section + "|" + key);
  if (!s.ok()) return s;
  Node* n = FindNode(file);
  if (!n || n->dir) return Err(kErrFileNotFound, "no file " + file);
  // The whole file is parsed on every call; a missing file and a missing key both give
  // kErrFileNotFound.
  std::optional<std::string> v = base::IniDocument::ParseAnsi(n->data).Get(section, key);
  if (!v) return Err(kErrFileNotFound, "no key " + key);
  return *v;
}

Status FakePlatform::ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& value) {
  Status s = Enter("ProfileWrite", file + "|" + section + "|" + key);
  if (!s.ok()) return s;
  s = CheckWritableFile(file);
  if (!s.ok()) return s;
  Node* n = FindNode(file);
  // A missing file is created with just this key, provided its folder exists.
  base::IniDocument doc = base::IniDocument::ParseAnsi(n ? n->data : std::string());
  doc.WriteString(section, key, value);
  if (n) {
    n->data = doc.SerializeAnsi();
  } else {
    AddFile(file, doc.SerializeAnsi());
  }
  return Status::Ok();
}

Status FakePlatform::ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  Status s = Enter("ProfileDeleteKey", file + "|" + section + "|" + key);
  if (!s.ok()) return s;
  s = CheckWritableFile(file);
  if (!s.ok()) return s;
  Node* n = FindNode(file);
  // Deleting from a file that does not exist succeeds without creating it.
  if (!n) return Status::Ok();
  base::IniDocument doc = base::IniDocument::ParseAnsi(n->data);
  doc.DeleteKey(section, key);
  n->data = doc.SerializeAnsi();
  return Status::Ok();
}

Status FakePlatform::ProfileEraseSection(const std::string& file, const std::string& section) {
  Status s = Enter("ProfileEraseSection", file + "|" + section);
  if (!s.ok()) return s;
  s = CheckWritableFile(file);
  if (!s.ok()) return s;
  Node* n = FindNode(file);
  if (!n) return Status::Ok();
  base::IniDocument doc = base::IniDocument::ParseAnsi(n->data);
  doc.EraseSection(section);
  n->data = doc.SerializeAnsi();
  return Status::Ok();
}

Result<std::vector<std::string>> FakePlatform::ProfileSections(const std::string& file) {
  Status s = Enter("ProfileSections", file);
  if (!s.ok()) return s;
  Node* n = FindNode(file);
  // A missing file has no sections rather than an error.
  if (!n) return std::vector<std::string>();
  return base::IniDocument::ParseAnsi(n->data).Sections();
}

Result<std::vector<std::string>> FakePlatform::ProfileKeys(const std::string& file, const std::string& section) {
  Status s = Enter("ProfileKeys", file + "|" + section);
  if (!s.ok()) return s;
  Node* n = FindNode(file);
  if (!n) return std::vector<std::string>();
  return base::IniDocument::ParseAnsi(n->data).Keys(section);
}

// ---- system ----

Result<std::string> FakePlatform::SystemDirectory() {
  Status s = Enter("SystemDirectory", "");
  if (!s.ok()) return s;
  return system_dir;
}

Result<std::string> FakePlatform::WindowsDirectory() {
  Status s = Enter("WindowsDirectory", "");
  if (!s.ok()) return s;
  return windows_dir;
}

uint32_t FakePlatform::TickCount() {
  // Each call advances the clock by tick_step, so timeout loops progress without real waiting.
  tick += tick_step;
  return tick;
}

void FakePlatform::WaitPumping(uint32_t ms) {
  ++pump_count;
  // Waiting costs no real time: the clock jumps by ms and pump_count records the call.
  tick += ms;
}

std::string FakePlatform::ErrorText(uint32_t code) {
  switch (code) {
    case kErrFileNotFound:
      return "Das System kann die angegebene Datei nicht finden.";
    case kErrAccessDenied:
      return "Zugriff verweigert";
    default:
      return "Fehler " + std::to_string(code);
  }
}

// ---- processes ----

Result<std::unique_ptr<Process>> FakePlatform::StartProcess(const std::string& command_line,
                                                            const std::string& directory, int show_command) {
  Status s = Enter("StartProcess", command_line);
  if (!s.ok()) return s;
  // The program is the first parameter of the command line.
  size_t pos = 0;
  std::string program = base::NextParam(command_line, pos);
  // Recorded before the program is looked up, so failed starts appear in started as well.
  started.push_back(Started{command_line, directory, show_command});
  for (const auto& [path, prog] : programs) {
    // Registered programs win over files and match without regard to case; the process id is the
    // count of starts so far.
    if (base::EqualsIgnoreCase(path, program)) {
      if (prog.start_error) return Err(prog.start_error, "CreateProcess");
      return std::unique_ptr<Process>(new FakeProcess(static_cast<uint32_t>(started.size()), prog));
    }
  }
  Node* n = FindNode(program);
  if (!n || n->dir) return Err(kErrFileNotFound, "CreateProcess");
  // An existing file with no registered program runs nothing and reports the default Program's
  // exit code.
  return std::unique_ptr<Process>(new FakeProcess(static_cast<uint32_t>(started.size()), Program()));
}

Status FakePlatform::StartWithShellToken(const std::string& command_line, const std::string& directory,
                                         int show_command) {
  Status s = Enter("StartWithShellToken", command_line);
  if (!s.ok()) return s;
  // A configured shell_token_error fails the start; only successful starts are recorded.
  if (shell_token_error) return Err(shell_token_error, "no shell token");
  started_as_shell_user.push_back(Started{command_line, directory, show_command});
  return Status::Ok();
}

int FakePlatform::ShellOpen(const std::string& verb, const std::string& file, const std::string& parameters,
                            const std::string&, int) {
  // An injected failure returns 2 without recording; otherwise the call is recorded and
  // shell_result returned.
  if (!Enter("ShellOpen", file).ok()) return 2;
  shell_calls.push_back(verb + "|" + file + "|" + parameters);
  return shell_result;
}

// ---- windows ----

uintptr_t FakePlatform::AddWindow(const std::string& class_name, const std::string& title, WindowProc proc) {
  // Handles come from an increasing counter and are not reused after RemoveWindow.
  uintptr_t h = next_window_++;
  windows_[h] = Window{class_name, title, std::move(proc)};
  return h;
}

void FakePlatform::RemoveWindow(uintptr_t window) { windows_.erase(window); }

uintptr_t FakePlatform::FindTopWindow(const std::string& class_name, const std::string& title) {
  if (!Enter("FindTopWindow", class_name + "|" + title).ok()) return 0;
  for (const auto& [h, w] : windows_) {
    // An empty class name or title matches any window; the first match in windows_ order wins.
    if ((class_name.empty() || base::EqualsIgnoreCase(w.class_name, class_name)) &&
        (title.empty() || base::EqualsIgnoreCase(w.title, title))) {
      return h;
    }
  }
  return 0;
}

intptr_t FakePlatform::SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!Enter("SendWindowMessage", std::to_string(message)).ok()) return 0;
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.proc) return 0;
  // The callback is copied before the call so it stays valid if the callback removes its own
  // window.
  WindowProc proc = it->second.proc;
  return proc(message, wparam, lparam);
}

bool FakePlatform::PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!Enter("PostWindowMessage", std::to_string(message)).ok()) return false;
  if (!windows_.count(window)) return false;
  posted.push_back(Posted{window, message, wparam, lparam});
  return true;
}

bool FakePlatform::BringToForeground(uintptr_t window) {
  if (!Enter("BringToForeground", "").ok() || !windows_.count(window)) return false;
  foreground = window;
  return true;
}

int FakePlatform::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // Never goes through Enter; each box is recorded, queued answers are used in order, then a
  // default chosen by the button type in the low four bits.
  boxes.push_back(Box{text, caption, flags});
  if (!box_answers.empty()) {
    int a = box_answers.front();
    box_answers.pop_front();
    return a;
  }
  switch (flags & 0xF) {
    case kMbYesNo:
      return kIdYes;
    case kMbAbortRetryIgnore:
      return kIdAbort;
    default:
      return kIdOk;
  }
}

// ---- security ----

Result<bool> FakePlatform::IsAdminMember() {
  Status s = Enter("IsAdminMember", "");
  if (!s.ok()) return s;
  return process_is_admin;  // the process token, not the impersonated one
}

Status FakePlatform::LogonAndImpersonate(const std::string& user, const std::string& password) {
  Status s = Enter("LogonAndImpersonate", user);  // the password is never logged
  if (!s.ok()) return s;
  auto it = accounts.find(user);
  // The account name is looked up exactly and the password must match exactly; on failure the
  // previous impersonation stays.
  if (it == accounts.end() || it->second.password != password) return Err(kErrLogonFailure, "LogonUser");
  impersonated_ = user;
  return Status::Ok();
}

Status FakePlatform::RevertImpersonation() {
  Status s = Enter("RevertImpersonation", "");
  if (!s.ok()) return s;
  impersonated_.clear();
  return Status::Ok();
}

Result<Sid> FakePlatform::LookupAccount(const std::string& account) {
  Status s = Enter("LookupAccount", account);
  if (!s.ok()) return s;
  // "everyone" in any letter case maps to the world SID; known accounts get a SID built from their
  // lower-case name.
  if (base::EqualsIgnoreCase(account, "everyone")) return Sid("S-1-1-0");
  for (const auto& [name, acc] : accounts) {
    if (base::EqualsIgnoreCase(name, account)) return Sid("S-user-" + base::ToLowerText(name));
  }
  return Err(kErrNoneMapped, "LookupAccountName");
}

Result<Sid> FakePlatform::EveryoneSid() {
  Status s = Enter("EveryoneSid", "");
  if (!s.ok()) return s;
  return Sid("S-1-1-0");
}

Result<Dacl> FakePlatform::GetFileDacl(const std::string& path) {
  Status s = Enter("GetFileDacl", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "GetFileSecurity");
  return n->dacl;
}

Status FakePlatform::SetFileDacl(const std::string& path, const Dacl& dacl) {
  Status s = Enter("SetFileDacl", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  if (!n) return Err(kErrFileNotFound, "SetFileSecurity");
  n->dacl = dacl;
  return Status::Ok();
}

// ---- what the installation work needs besides ----

Status FakePlatform::WriteWholeFileDurable(const std::string& path, const std::string& bytes) {
  Status s = Enter("WriteWholeFileDurable", path);
  if (!s.ok()) return s;
  s = CheckWritableFile(path);
  if (!s.ok()) return s;
  if (Node* n = FindNode(path)) {
    n->data = bytes;
    n->modified = now;
  } else {
    AddFile(path, bytes);
  }
  return Status::Ok();
}

Status FakePlatform::AppendDurable(const std::string& path, const std::string& bytes) {
  Status s = Enter("AppendDurable", path);
  if (!s.ok()) return s;
  s = CheckWritableFile(path);
  if (!s.ok()) return s;
  if (Node* n = FindNode(path)) {
    n->data += bytes;
    n->modified = now;
  } else {
    AddFile(path, bytes);
  }
  return Status::Ok();
}

Result<RawRegValue> FakePlatform::RegReadRaw(RegRoot root, const std::string& key, const std::string& name) {
  Status s = Enter("RegReadRaw", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  auto it = keys_.find(RegKey(root, key));
  if (it == keys_.end()) return Err(kErrFileNotFound, "no key " + key);
  for (const RegValue& v : it->second.values) {
    if (!base::EqualsIgnoreCase(v.name, name)) continue;
    RawRegValue raw;
    // kOther keeps RawRegValue's own default type, since the fake has no number for it.
    raw.type = v.type == RegValue::kOther ? raw.type : static_cast<uint32_t>(v.type);
    if (v.type == RegValue::kString || v.type == RegValue::kExpandString) {
      raw.data = v.text;
    } else if (v.type == RegValue::kDword) {
      // A DWORD becomes four little-endian bytes: 0x12345678 gives 78 56 34 12.
      raw.data = {static_cast<char>(v.dword & 0xFF), static_cast<char>((v.dword >> 8) & 0xFF),
                  static_cast<char>((v.dword >> 16) & 0xFF), static_cast<char>(v.dword >> 24)};
    } else {
      raw.data = v.text;  // the fake keeps the bytes of other types as their text
    }
    return raw;
  }
  return Err(kErrFileNotFound, "no value " + name);
}

Status FakePlatform::RegWriteRaw(RegRoot root, const std::string& key, const std::string& name,
                                 const RawRegValue& value) {
  Status s = Enter("RegWriteRaw", RegKey(root, key) + "|" + name);
  if (!s.ok()) return s;
  s = CheckRegWrite(root);
  if (!s.ok()) return s;
  RegValue v{name, RegValue::kOther, "", 0};
  if (value.type == RegValue::kString || value.type == RegValue::kExpandString) {
    v.type = static_cast<RegValue::Type>(value.type);
    v.text = value.data;
  } else if (value.type == RegValue::kDword && value.data.size() == 4) {
    v.type = RegValue::kDword;
    // Rebuilds the number from byte 3 down to byte 0, the reverse of RegReadRaw; DWORD data of any
    // other length falls through to the last branch and is kept as text.
    for (int i = 3; i >= 0; --i) v.dword = (v.dword << 8) | static_cast<unsigned char>(value.data[i]);
    v.text = std::to_string(v.dword);
  } else {
    // Binary and multi-string keep their type; every other type is stored as kOther with its bytes
    // as text.
    v.type = value.type == RegValue::kBinary || value.type == RegValue::kMultiString
                 ? static_cast<RegValue::Type>(value.type)
                 : RegValue::kOther;
    v.text = value.data;
  }
  Key& k = EnsureKey(root, key);
  for (RegValue& old : k.values) {
    if (base::EqualsIgnoreCase(old.name, name)) {
      old = v;
      return Status::Ok();
    }
  }
  k.values.push_back(v);
  return Status::Ok();
}

Result<std::string> FakePlatform::CommonAppDataFolder() {
  Status s = Enter("CommonAppDataFolder", "");
  if (!s.ok()) return s;
  // The folder is created on first request, so callers can use it at once.
  AddFolder(common_appdata_dir);
  return common_appdata_dir;
}

Status FakePlatform::MakeSecuredFolder(const std::string& path, const Sid& /*owner*/, const Dacl& dacl) {
  Status s = Enter("MakeSecuredFolder", path);
  if (!s.ok()) return s;
  Node* n = FindNode(path);
  // An existing folder just gets the new dacl; the owner is ignored and a missing parent is
  // refused.
  if (n && !n->dir) return Err(kErrAlreadyExists, "a file is in the way: " + path);
  if (!n) {
    if (!ParentExists(path)) return Err(kErrPathNotFound, "no parent for " + path);
    AddFolder(path);
    n = FindNode(path);
  }
  n->dacl = dacl;
  return Status::Ok();
}

Status FakePlatform::WriteShellLink(const std::string& path, const ShellLink& link) {
  Status s = Enter("WriteShellLink", path);
  if (!s.ok()) return s;
  s = CheckWritableFile(path);
  if (!s.ok()) return s;
  if (Node* n = FindNode(path)) {
    // The shortcut is stored as the text ShellLinkText makes of it, so it can be read back like a
    // file.
    n->data = ShellLinkText(link);
    n->modified = now;
  } else {
    AddFile(path, ShellLinkText(link));
  }
  return Status::Ok();
}

Result<uint64_t> FakePlatform::FreeDiskSpace(const std::string& folder) {
  Status s = Enter("FreeDiskSpace", folder);
  if (!s.ok()) return s;
  // Any existing folder reports the same free_bytes.
  if (!DirectoryExists(folder)) return Err(kErrPathNotFound, "no folder " + folder);
  return free_bytes;
}

bool FakePlatform::IsKeyDown(int virtual_key) {
  // Reads keys_down directly, without Enter.
  return std::find(keys_down.begin(), keys_down.end(), virtual_key) != keys_down.end();
}

Result<std::string> FakePlatform::EnvironmentVariable(const std::string& name) {
  Status s = Enter("EnvironmentVariable", name);
  if (!s.ok()) return s;
  auto it = environment.find(name);
  // Names match exactly; an unset variable gives kErrFileNotFound.
  if (it == environment.end()) return Err(kErrFileNotFound, "not set: " + name);
  return it->second;
}

Status FakePlatform::AddFirewallRule(const FirewallRule& rule) {
  Status s = Enter("AddFirewallRule", rule.name);
  if (!s.ok()) return s;
  // A rule with the same name replaces the old one.
  firewall_rules[rule.name] = rule;
  return Status::Ok();
}

Status FakePlatform::RemoveFirewallRule(const std::string& name) {
  Status s = Enter("RemoveFirewallRule", name);
  if (!s.ok()) return s;
  // Removing a name that is not there still succeeds.
  firewall_rules.erase(name);
  return Status::Ok();
}

}  // namespace qv::platform
