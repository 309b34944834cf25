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

namespace {

// Windows opens a device, not a file, for these names, whatever extension follows ("COM1.nx1" is the
// serial port; opening it can block for good). Compared without letter case on the part before the first
// dot, trailing blanks dropped.
bool IsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up = AsciiUpper(stem);
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
    if (up == d) return true;
  if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
  std::string_view digit = std::string_view(up).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // COM¹, LPT² ... (superscript one, two and three in UTF-8) are devices too.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The characters a part of a file name may not hold on Windows (and "/" everywhere).
bool HasForbiddenChar(std::string_view part) {
  for (unsigned char c : part)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      return true;
  return false;
}

// Windows drops trailing dots and blanks from a file name, so "T." and "T " would name another file.
bool EndsInDotOrBlank(std::string_view part) { return !part.empty() && (part.back() == '.' || part.back() == ' '); }

}  // namespace

Status CheckTableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200 || !IsValidUtf8(name) ||
      HasForbiddenChar(name) || EndsInDotOrBlank(name) || IsDeviceName(name))
    return Err(kInvalidArgument, "Ungültiger Tabellenname " + Q(name));
  return Status::Ok();
}

Status CheckExtension(const std::string& extension) {
  std::string_view e = extension;
  if (!e.empty() && e[0] == '.') e.remove_prefix(1);
  if (e.empty() || e.size() > kMaxExtension || !IsValidUtf8(e) || HasForbiddenChar(e) || EndsInDotOrBlank(e))
    return Err(kInvalidArgument, "Ungültige Dateiendung " + Q(extension));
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
