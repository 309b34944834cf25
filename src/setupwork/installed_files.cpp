/*
 * Keeps a map from lower-cased path to SHA-256 hex, loaded from a record file in the host's record
 * folder. Unchanged and Compare query it, Record updates it, and Save writes it back only after a
 * Record. Save first has the journal, when given, back up the record file so a rollback restores
 * it.
 */
#include "setupwork/installed_files.h"

#include "base/sha256.h"
#include "base/encoding.h"
#include "setupwork/journal.h"

namespace qv::setupwork {
namespace {

constexpr char kRecordName[] = "installed-files.sha256";

std::string Key(const std::string& path) { return base::ToLowerText(path); }

}  // namespace

InstalledFiles::InstalledFiles(Host& host) : host_(host) {
  auto folder = host.RecordFolder();
  if (!folder.ok()) return;
  file_ = *folder + kRecordName;
  auto text = host.ReadFile(file_);
  if (!text.ok()) return;
  size_t p = 0;
  while (p < text->size()) {
    size_t e = text->find('\n', p);
    if (e == std::string::npos) break;  // a torn last line
    std::string line = text->substr(p, e - p);
    p = e + 1;
    size_t tab = line.find('\t');
    // Only lines with the tab right after 64 characters count. The path part is kept as stored, so
    // lookups through Key match only lower-case entries.
    if (tab == 64) hashes_[line.substr(tab + 1)] = line.substr(0, tab);
  }
}

bool InstalledFiles::Unchanged(const std::string& path, uint32_t crc32) {
  auto it = hashes_.find(Key(path));
  if (it == hashes_.end()) return false;
  auto now = base::DigestsOfFile(host_.NativePath(path));
  return now.ok() && now->crc32 == crc32 && now->sha256 == it->second;
}

InstalledFiles::Comparison InstalledFiles::Compare(const std::string& path) {
  auto it = hashes_.find(Key(path));
  if (it == hashes_.end()) return kNotRecorded;
  auto now = base::Sha256OfFile(host_.NativePath(path));
  return now.ok() && *now == it->second ? kSame : kDifferent;
}

void InstalledFiles::Record(const std::string& path) {
  auto now = base::Sha256OfFile(host_.NativePath(path));
  // A file that cannot be hashed loses its entry, so it never counts as unchanged later.
  if (now.ok())
    hashes_[Key(path)] = *now;
  else
    hashes_.erase(Key(path));
  changed_ = true;
}

Status InstalledFiles::Save(Journal* journal) {
  if (!changed_ || file_.empty()) return Status::Ok();
  std::string text;
  for (const auto& [path, hash] : hashes_) text += hash + "\t" + path + "\n";
  if (journal) {
    Status s = journal->BackupInPlace(file_);
    if (!s.ok()) return s;
  }
  Status s = host_.WriteFile(file_, text);
  // changed_ stays set after a failed write, so a later Save tries again.
  if (s.ok()) changed_ = false;
  return s;
}

}  // namespace qv::setupwork
