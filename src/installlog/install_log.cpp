/*
 * Implements the install.log text format and the writer that builds one installation block of it.
 * ToLogPath and FromLogPath map absolute paths to "@"-relative form and back. NormalizePath and
 * IsPathInside decide which paths a removal may touch. LogIntegrityValue hashes the file block by
 * block. ParseLogFile and SerializeLogFile convert between Windows-1252 bytes and UTF-8 lines.
 * InstallLog keeps the log lines and a journal of absolute paths side by side; Begin must come
 * first, then the entry methods, Serialize, and Finish or Abandon.
 */
#include "installlog/install_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "base/encoding.h"
#include "base/sha256.h"
#include "base/text.h"

namespace qv::installlog {

// The size check comes first so a line shorter than the prefix never matches; payload is written
// only on a match and is left untouched otherwise.
bool HasPrefix(std::string_view line, std::string_view prefix, std::string* payload) {
  if (line.size() < prefix.size() || line.compare(0, prefix.size(), prefix) != 0) return false;
  if (payload) payload->assign(line.substr(prefix.size()));
  return true;
}

// Example: destination "C:\App\" and path "c:\app\Data\x.dat" give "@Data\x.dat". The remainder
// keeps the case of `path`.
std::string ToLogPath(std::string_view path, std::string_view destination) {
  if (!destination.empty() && path.size() >= destination.size() &&
      base::EqualsIgnoreCase(path.substr(0, destination.size()), destination)) {
    return "@" + std::string(path.substr(destination.size()));
  }
  return std::string(path);
}

// Only a leading "@" is expanded, so "@Data\x.dat" with "C:\App\" gives "C:\App\Data\x.dat"; an
// "@" anywhere else is kept.
std::string FromLogPath(std::string_view text, std::string_view destination) {
  if (!text.empty() && text[0] == '@') return std::string(destination) + std::string(text.substr(1));
  return std::string(text);
}

namespace {
constexpr std::string_view kRuleNameStart = "Quarvel Datenbankserver (";
}  // namespace

std::string ServerFirewallRuleName(const std::string& program) { return std::string(kRuleNameStart) + program + ")"; }

std::string ServerFirewallRuleProgram(const std::string& rule_name) {
  std::string_view n(rule_name);
  // The name must be longer than the prefix plus ")", so a name with nothing between the
  // parentheses gives an empty result.
  if (n.size() <= kRuleNameStart.size() + 1 || n.substr(0, kRuleNameStart.size()) != kRuleNameStart || n.back() != ')')
    return std::string();
  // Strips the prefix and only the final ')', so parentheses inside the program path survive.
  return std::string(n.substr(kRuleNameStart.size(), n.size() - kRuleNameStart.size() - 1));
}

std::string NormalizePath(std::string_view path, bool allow_star) {
  std::string p(path);
  for (char& c : p) {
    // One control character anywhere rejects the whole path.
    if (static_cast<unsigned char>(c) < 0x20) return std::string();
    if (c == '/') c = '\\';
  }
  std::string root;
  size_t pos;
  // A drive root such as "x:\" is kept exactly as written, including the letter's case.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\') {
    root = p.substr(0, 3);
    pos = 3;
  } else if (p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\' && p[2] != '?' && p[2] != '.') {
    // "\\server\share\": both parts belong to the root.
    size_t server_end = p.find('\\', 2);
    // A server name with no backslash after it has no share, so the path is rejected.
    if (server_end == std::string::npos || server_end == 2) return std::string();
    size_t share_end = p.find('\\', server_end + 1);
    // The share may end the string: "\\srv\share" gets the root "\\srv\share\" and no parts.
    if (share_end == std::string::npos) share_end = p.size();
    if (share_end == server_end + 1) return std::string();  // no share name
    root = p.substr(0, share_end) + "\\";
    // Clamped so "\\srv\share" (share_end == size) starts the part loop at the end and adds
    // nothing.
    pos = std::min(share_end + 1, p.size());
    // Spans "srv\share" without the leading backslashes, so wildcards or ':' in either name reject
    // the path.
    std::string_view server_share(p.data() + 2, share_end - 2);
    if (server_share.find_first_of("*?\"<>|:") != std::string_view::npos) return std::string();
  } else {
    return std::string();
  }
  // Decided before parsing, and only beyond the root, so "C:\" never gets a second backslash.
  const bool trailing = p.size() > root.size() && p.back() == '\\';
  std::vector<std::string> parts;
  while (pos < p.size()) {
    size_t end = p.find('\\', pos);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(pos, end - pos);
    pos = end + 1;
    // Doubled backslashes and "." parts vanish.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to take back fails instead of stopping at the root: "C:\..\x"
      // gives empty.
      if (parts.empty()) return std::string();
      parts.pop_back();
      continue;
    }
    // A ':' after the root would name a stream; '*' is judged separately below.
    if (part.find_first_of("?\"<>|:") != std::string::npos) return std::string();
    // Windows drops trailing points and blanks of a name ("..." or ".. " would reach elsewhere).
    if (part.back() == '.' || part.back() == ' ') return std::string();
    // end == p.size() means the part ends the string: with allow_star, "C:\a\*" passes, while
    // "C:\a\*\", "C:\a\*\b" and "C:\a\x*" fail.
    if (part.find('*') != std::string::npos && !(allow_star && part == "*" && end == p.size())) return std::string();
    parts.push_back(part);
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  // "C:\a\..\" collapses to "C:\" here, not "C:\\".
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

// Both sides get a trailing backslash, so the folder itself counts as inside and "C:\AppX" is not
// inside "C:\App".
bool IsPathInside(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.empty()) return false;
  std::string f(folder);
  if (f.back() != '\\') f += '\\';
  std::string p(path);
  if (p.back() != '\\') p += '\\';
  return p.size() >= f.size() && base::EqualsIgnoreCase(p.substr(0, f.size()), f);
}

std::string LogIntegrityValueName(std::string_view log_path) { return base::ToLowerText(log_path); }

// Example: the lines "A", Started, "B", Started, "C" give two hashes: "A" through "B" with their
// line ends, then the second Started line through "C". A file with no Started line gives a single
// hash of the whole file.
std::string LogIntegrityValue(std::string_view file_bytes) {
  std::string out = "sha256:";
  const std::string_view started(kStartedPrefix);
  size_t block = 0;
  bool in_block = false;  // a block's first line was seen (the lines before it belong to it)
  for (size_t line = 0; line < file_bytes.size();) {
    size_t next = file_bytes.find('\n', line);
    next = next == std::string_view::npos ? file_bytes.size() : next + 1;
    // `line` is always the start of a line, so the prefix matches only at line starts; substr
    // clamps at the end of the file.
    if (file_bytes.substr(line, started.size()) == started) {
      // The first Started line closes no block, so the lines before it join the first block.
      if (in_block) {
        out += base::Sha256Hex(file_bytes.substr(block, line - block)) + " ";
        block = line;
      }
      in_block = true;
    }
    line = next;
  }
  // The last block is always hashed, up to the end of the file, even when the file ends without a
  // line break; an empty file gives the hash of nothing.
  return out + base::Sha256Hex(file_bytes.substr(block));
}

LogTrust CheckLogIntegrity(std::string_view file_bytes, const std::string& recorded) {
  if (recorded.empty()) return LogTrust::kUnrecorded;
  // An exact string comparison, so any change in the number of blocks or in their bytes counts as
  // altered.
  return recorded == LogIntegrityValue(file_bytes) ? LogTrust::kVerified : LogTrust::kAltered;
}

std::string AlteredLogText(std::string_view log_path) {
  return "Die Deinstallationslogdatei \"" + std::string(log_path) +
         "\" wurde nach der Installation verändert!\nEs werden nur Einträge innerhalb des Installationsordners "
         "entfernt.\nSoll die Deinstallation trotzdem fortgesetzt werden?";
}

std::vector<std::string> ParseLogFile(std::string_view file_bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = file_bytes.size();
  while (start < n) {
    size_t end = start;
    while (end < n && file_bytes[end] != '\r' && file_bytes[end] != '\n') ++end;
    lines.push_back(base::Cp1252ToUtf8(file_bytes.substr(start, end - start)));
    // Only CR directly followed by LF forms a single line end, so "a\n\rb" gives "a", "", "b". A
    // line end at the very end sets start to n and adds no empty line.
    if (end < n && file_bytes[end] == '\r' && end + 1 < n && file_bytes[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// Every line, the last included, gets CR LF, so ParseLogFile returns the same lines when none
// holds CR or LF and every character fits the code page.
std::string SerializeLogFile(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += base::Utf8ToCp1252(line);
    out += "\r\n";
  }
  return out;
}

// Lines whose ProductID equals id.product_id are skipped; the first differing one decides. Only
// the server-program message names the ID that was found.
std::optional<std::string> CheckProduct(const std::vector<std::string>& lines, const BlockIdentity& id) {
  if (id.kind == BlockKind::kServerService) return std::nullopt;
  std::string found;
  for (const std::string& line : lines) {
    if (!HasPrefix(line, kProductId, &found) || found == id.product_id) continue;
    if (id.kind == BlockKind::kServerProgram) {
      return "Im Zielordner wurde ein anderes Produkt (" + found + ") gefunden!\n" +
             "Morvane-Datenbank-Server kann hier nicht installiert werden!";
    }
    return "Im Zielordner wurde ein anderes Produkt gefunden!\n" + id.title + " kann hier nicht installiert werden!";
  }
  return std::nullopt;
}

std::optional<std::string> InstallLog::Begin(const BlockIdentity& id, std::optional<std::string_view> existing_file,
                                             const std::string& timestamp) {
  // Cleared first so nothing from an earlier block, even a failed one, stays in the lines or the
  // journal.
  lines_.clear();
  journal_.clear();
  if (existing_file) {
    lines_ = ParseLogFile(*existing_file);
  } else {
    // The warning line becomes part of the first block for LogIntegrityValue.
    lines_.push_back(kNewFileLine);
  }
  if (auto message = CheckProduct(lines_, id)) {
    // On a mismatch, kind_ and destination_ still hold the previous block's values.
    lines_.clear();
    return message;
  }
  kind_ = id.kind;
  destination_ = id.destination;
  // A kProduct block after the first adds no Started line, so its entries join the last block
  // already in the file.
  const bool header = id.kind != BlockKind::kProduct || !header_written_;
  if (header) {
    // Its prefix is what LogIntegrityValue uses to split blocks.
    lines_.push_back(kStartedPrefix + timestamp + kStartedSuffix);
    Log(kTitle, id.title);
    Log(kProductId, id.product_id);
    Log(kProductVersion, id.version);
    if (id.kind == BlockKind::kProduct || id.kind == BlockKind::kWorkstation) Log(kProductBuild, id.build);
    Log(kSource, id.source);
    Log(kDestination, id.destination);
    // Set only after the header is in lines_.
    if (id.kind == BlockKind::kProduct) header_written_ = true;
  }
  return std::nullopt;
}

// kProduct with an existing folder logs nothing and returns false. In every other case it logs "@"
// and returns true; the journal gets the folder only when it is new, so a rollback removes only
// folders this run made.
bool InstallLog::NeedDestinationFolder(bool folder_existed) {
  if (kind_ == BlockKind::kProduct && folder_existed) return false;
  Log(kMadeDir, "@");
  if (!folder_existed) Journal(kMadeDir, destination_);
  return true;
}

void InstallLog::MadeDir(const std::string& folder) {
  // A folder outside the destination stays absolute in the log.
  Log(kMadeDir, ToLogPath(folder, destination_));
  Journal(kMadeDir, folder);
}

void InstallLog::FileCopy(const std::string& file) {
  Log(kFileCopy, ToLogPath(file, destination_));
  Journal(kFileCopy, file);
}

void InstallLog::SharedFile(const std::string& file) {
  Log(kSharedFile, ToLogPath(file, destination_));
  Journal(kSharedFile, file);
}

// Not journaled: these files appear only when the product runs.
void InstallLog::FileCreate(const std::string& file) { Log(kFileCreate, ToLogPath(file, destination_)); }

void InstallLog::FileDelete(const std::string& file, bool deleted) {
  // The journal records the file whether or not it was deleted; the log records it only when it
  // was.
  if (deleted) Log(kFileDelete, ToLogPath(file, destination_));
  Journal(kFileDelete, file);
}

// These payloads are written unchanged, with no "@" mapping.
void InstallLog::ShellLink(const std::string& link) { Log(kShellLink, link); }
void InstallLog::DeleteLink(const std::string& link) { Log(kDeleteLink, link); }
void InstallLog::RegServer(const std::string& file) { Log(kRegServer, file); }
void InstallLog::AddLine(const std::string& line) { lines_.push_back(line); }

void InstallLog::AddCreatedFilesBlock(const CreatedFiles& files) {
  // Every entry is written "@"-relative without checking that it lies below the destination.
  auto create = [this](const std::string& rel) { Log(kFileCreate, "@" + rel); };
  std::string stem = files.app_main_exe;
  const size_t dot = stem.find_last_of('.');
  const size_t slash = stem.find_last_of("\\/");
  // The extension is removed only when the last dot follows the last separator: "App.exe" gives
  // "App.ERR" and "App.ini".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  create(stem + ".ERR");
  create(stem + ".ini");
  for (const char* f : {"DATABASE.INI", "files.log", "ImGr.dat", "ImKl.dat", "ImDeGr.dat", "ImDeKl.dat", "Theme.skn",
                        "Restructure.INF"}) {
    create(f);
  }
  if (files.workstation) create("NET.DAT");
  for (const char* f : {"Printer_Anlagen.dat", "Printer_Blanko.dat", "Printer_BlankoA3.dat", "Printer_BlankoDup.dat",
                        "Printer_Formular.dat", "Printer_Standard.dat"}) {
    create(f);
  }
  for (const char* f : {"\\NavCol.dat", "\\NXTRANS.CFG", "\\$SQL$FUNCTIONS.nx1", "\\$SQL$PROCEDURES.nx1",
                        "\\$SQL$TRIGGERS.nx1", "\\$SQL$VIEWS.nx1"}) {
    create(files.local_db + f);
  }
  create(files.forms_db + "\\NXTRANS.CFG");
  create(files.data_db + "\\NXTRANS.CFG");
  create("NXTRANS.CFG");
  // A trailing "\*" stands for the whole folder.
  for (const char* f : {"ELSTER\\TM.DAT", "SKINS\\*", "SKINS\\Temp\\*", "Exports\\*"}) create(f);
  if (!files.workstation) {
    for (const char* f : {"FFSALIAS.FF2", "FFSINFO.FF2", "FFSTRAN.CFG", "ImporterEvents.nx1"}) create(f);
  }
  for (const std::string& extra : files.extra_created) {
    if (!extra.empty()) create(extra);
  }
  // Subfolders are listed before their parents, for example "Dialoge\Eingabe\Vorlage\" before
  // "Dialoge\Eingabe\" before "Dialoge\".
  for (const char* d : {"@Themes\\", "@Dialoge\\Eingabe\\Vorlage\\", "@Dialoge\\Eingabe\\User\\", "@Dialoge\\Eingabe\\",
                        "@Dialoge\\"}) {
    Log(kMadeDir, d);
  }
}

void InstallLog::AddRegistryBlock(const std::string& app_reg_path_key, const std::string& version_text,
                                  const std::string& app_reg_path_entry) {
  // Example: key "\SOFTWARE\X" and version "5.1" log the keys "\SOFTWARE\X" and "\SOFTWARE\X\5.1",
  // after the RootKey line.
  Log(kRegAppRegKey, app_reg_path_key);
  Log(kRegRootKey, "HKEY_LOCAL_MACHINE");
  Log(kRegKey, app_reg_path_key);
  Log(kRegKey, app_reg_path_key + "\\" + version_text);
  Log(kRegName, app_reg_path_entry);
}

void InstallLog::AddUninstallEntryBlock(const std::string& product_id) {
  // The RootKey line precedes the key and its names, as in AddRegistryBlock.
  Log(kRegRootKey, "HKEY_LOCAL_MACHINE");
  Log(kRegKey, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_id);
  for (const char* name : {"UninstallString", "DisplayName", "InstallSource", "InstallLocation", "UninstallPath",
                           "Publisher", "URLInfoAbout", "DisplayVersion", "Contact", "HelpLink", "HelpTelephone",
                           "Readme", "URLUpdateInfo", "ProductID", "RegCompany", "RegOwner", "Comments"}) {
    Log(kRegName, name);
  }
}

void InstallLog::Finish() {
  // kind_, destination_ and header_written_ are kept; only the next Begin replaces the first two.
  lines_.clear();
  journal_.clear();
}

std::string FormatLogTimestamp(int year, int month, int day, int hour, int minute, int second) {
  char buf[64];
  // Day first, then month and year; day, month and time fields are zero-padded to two digits and
  // the year to four.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", day, month, year, hour, minute, second);
  return buf;
}

std::string CurrentLogTimestamp() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = *std::localtime(&now);
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  return FormatLogTimestamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace qv::installlog
