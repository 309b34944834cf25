#include "tablestore/files.h"

#include <filesystem>
#include <system_error>

#include "tablestore/internal.h"

namespace fs = std::filesystem;

namespace qv::ts::internal {

namespace {
fs::path P(const std::string& s) { return fs::u8path(s); }
}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(P(path), ec);
}

bool FolderExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(P(path), ec);
}

Status RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(P(path), ec);
  if (ec) return Err(kIoError, "Datei " + Q(path) + " kann nicht gelöscht werden: " + ec.message());
  return Status::Ok();
}

Status RenameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(P(from), P(to), ec);
  if (ec)
    return Err(kTableInUse, "Datei " + Q(from) + " kann nicht in " + Q(to) + " umbenannt werden: " + ec.message());
  return Status::Ok();
}

Result<std::vector<std::string>> ListFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(P(folder), ec), end;
  if (ec)
    return Result<std::vector<std::string>>::Error(
        kIoError, "Ordner " + Q(folder) + " kann nicht gelesen werden: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    if (it->is_regular_file(ec2)) out.push_back(it->path().filename().u8string());
  }
  return out;
}

Status CheckTableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200 || !IsValidUtf8(name))
    return Err(kInvalidArgument, "Ungültiger Tabellenname " + Q(name));
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      return Err(kInvalidArgument, "Ungültiger Tabellenname " + Q(name));
  return Status::Ok();
}

const char kOldSuffix[] = ".qvold";

// A replace interrupted between its two renames leaves only the old file under its backup name.
void RecoverInterrupted(const std::string& path) {
  if (!FileExists(path) && FileExists(path + kOldSuffix)) (void)RenameFile(path + kOldSuffix, path);
}

// Moves a complete new file over the target; the target stays intact when anything fails.
Status ReplaceTableFile(const std::string& fresh, const std::string& target, const std::string& table) {
  const std::string backup = target + kOldSuffix;
  (void)RemoveFile(backup);
  bool had_old = FileExists(target);
  if (had_old) {
    Status s = RenameFile(target, backup);
    if (!s.ok()) {
      (void)RemoveFile(fresh);
      return Err(kTableInUse,
                 "Tabelle " + Q(table) + " ist in Gebrauch und kann nicht ersetzt werden (" + s.message() + ")");
    }
  }
  (void)RemoveFile(target + "-journal");
  Status s = RenameFile(fresh, target);
  if (!s.ok()) {
    if (had_old) (void)RenameFile(backup, target);
    (void)RemoveFile(fresh);
    return Err(kIoError, "Tabelle " + Q(table) + " kann nicht ersetzt werden (" + s.message() + ")");
  }
  if (had_old) (void)RemoveFile(backup);
  return Status::Ok();
}

}  // namespace qv::ts::internal
