// The installation log "install.log": its line grammar, the "@"-relative log paths, the writer that the
// installation steps use to build an installation block, and the reader side (file text <-> lines).
// The removal procedure that reads a log is in installlog/uninstall.h.
//
// Text inside is UTF-8; the file itself is Windows-1252 with CR LF line ends (ParseLogFile /
// SerializeLogFile convert). Format description: installlog/install_log_format.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace qv::installlog {

// ---- Line grammar. A line is a prefix followed directly by its payload; prefixes match only at the very
// beginning of a line and with exact case. Lines with other prefixes are ignored by every reader.
inline constexpr char kNewFileLine[] = "*** THIS FILE MUST NOT BE ALTERED! ***";
inline constexpr char kStartedPrefix[] = "*** Installation Started ";
inline constexpr char kStartedSuffix[] = " ***";
inline constexpr char kTitle[] = "Title: ";
inline constexpr char kProductId[] = "ProductID: ";
inline constexpr char kProductVersion[] = "ProductVersion: ";
inline constexpr char kProductBuild[] = "ProductBuild: ";
inline constexpr char kSource[] = "Source: ";
inline constexpr char kDestination[] = "Destination: ";
inline constexpr char kMadeDir[] = "Made Dir: ";
inline constexpr char kFileCopy[] = "File Copy: ";
inline constexpr char kSharedFile[] = "Shared File: ";
inline constexpr char kFileCreate[] = "File Create: ";
inline constexpr char kFileDelete[] = "File Delete: ";
inline constexpr char kShellLink[] = "Shell Link: ";
inline constexpr char kDeleteLink[] = "Delete Link: ";
inline constexpr char kRegServer[] = "Reg Server: ";
inline constexpr char kRegAppRegKey[] = "RegDB AppRegKey: ";
inline constexpr char kRegAppRegKeyDbSrv[] = "RegDB AppRegKeyDBSrv: ";
inline constexpr char kRegRootKey[] = "RegDB RootKey: ";
inline constexpr char kRegKey[] = "RegDB Key: ";
inline constexpr char kRegName[] = "RegDB Name: ";
// The inbound rule of the Windows firewall that the database server's installation added (its name).
inline constexpr char kFirewallRule[] = "Firewall Rule: ";

// Product identities and titles of the database server's own logs.
inline constexpr char kServerProductId[] = "DORer2UDIrudiv";    // server as program
inline constexpr char kServiceProductId[] = "VORov2EROdeduvo";  // server as service
inline constexpr char kServerTitle[] = "Morvane-Datenbank-Server";
inline constexpr char kServiceTitle[] = "Morvane-Datenbank-Service";

inline constexpr char kLogFileName[] = "install.log";

// The name of the firewall rule that lets workstations reach the database server program `program` (its
// full path): "Quarvel Datenbankserver (" + program + ")". One rule per server folder, so that removing
// one server never touches another's rule, and no rule of anyone else has this form.
std::string ServerFirewallRuleName(const std::string& program);
// The program named by a rule name of that form; empty for any other name.
std::string ServerFirewallRuleProgram(const std::string& rule_name);

// True when `line` starts with `prefix` (exact case); then *payload (if given) receives the rest.
bool HasPrefix(std::string_view line, std::string_view prefix, std::string* payload = nullptr);

// ---- Log paths.
// Returns "@" + the rest of `path` when `path` begins with `destination` (compared ignoring case; the
// destination carries its trailing backslash, so the destination folder itself becomes "@"); otherwise
// `path` unchanged. An empty destination never matches.
std::string ToLogPath(std::string_view path, std::string_view destination);
// Returns `destination` + `text` without its "@" when `text` begins with "@"; otherwise `text`.
std::string FromLogPath(std::string_view text, std::string_view destination);

// ---- Integrity. The log lies in a folder every user may write to; what the wizard wrote is recorded in
// HKLM (writable for administrators only) when it saves the log, and checked before an elevated removal.
// Key (HKLM), value name = the log's full path in lower case, REG_SZ value = LogIntegrityValue.
inline constexpr char kLogIntegrityKey[] = "\\SOFTWARE\\Morvane\\Setup\\LogIntegrity";
std::string LogIntegrityValueName(std::string_view log_path);
// "sha256:" + the SHA-256 (hex) of each installation block of the file, separated by blanks. A block is
// the lines from one "*** Installation Started " line to the next (the lines before the first one belong
// to the first block), each line with its CR LF as in the file.
std::string LogIntegrityValue(std::string_view file_bytes);
enum class LogTrust {
  kVerified,    // the file is what the wizard saved
  kUnrecorded,  // no value recorded (installed by an older version): the removal's scope still applies
  kAltered,     // the file differs from what the wizard saved: blocks were changed, added or removed
};
// `recorded` empty = no value recorded.
LogTrust CheckLogIntegrity(std::string_view file_bytes, const std::string& recorded);
// The message shown for an altered log before the removal asks whether to continue (only inside the
// installation) or stops.
std::string AlteredLogText(std::string_view log_path);

// ---- Path confinement (what an elevated removal may act on).
// The plain form of an absolute path: '/' becomes '\', "." parts and empty parts are dropped, ".." takes
// back the part before it; a trailing backslash is kept. Empty (= unusable) when the path is not an
// absolute drive ("C:\...") or network ("\\server\share\...") path, when ".." would climb above its
// root, or when it holds control characters, a wildcard ('*' only as the whole last part when
// `allow_star` is set), a stream name (':' after the drive) or a device prefix ("\\?\", "\\.\").
std::string NormalizePath(std::string_view path, bool allow_star = false);
// True when the normalized `path` is `folder` or lies below it (ignoring case). Both must be normalized;
// `folder` may end with a backslash or not. An empty folder contains nothing.
bool IsPathInside(std::string_view path, std::string_view folder);

// ---- File form.
// Splits the file's bytes (Windows-1252) into UTF-8 lines. Accepts CR LF, lone LF and lone CR; a final
// line end does not make an extra empty line. Never fails: any byte string gives some list of lines.
std::vector<std::string> ParseLogFile(std::string_view file_bytes);
// Joins UTF-8 lines into the file's bytes: Windows-1252, every line ended by CR LF. Characters outside
// the code page become '?'.
std::string SerializeLogFile(const std::vector<std::string>& lines);

// ---- Writer.
enum class BlockKind {
  kProduct,        // single-user product (CopyFiles, CopyFilesVerein); header once per wizard run
  kWorkstation,    // network workstation (CopyClient)
  kServerProgram,  // database server as program (CopyServer): own product-check message
  kServerService,  // database server as service (CopyService): no product check
};

struct BlockIdentity {
  BlockKind kind = BlockKind::kProduct;
  std::string title;        // "Title: " (AppNameQV / AppNameNet / kServerTitle / kServiceTitle)
  std::string product_id;   // "ProductID: "
  std::string version;      // "ProductVersion: "
  std::string build;        // "ProductBuild: " (decimal); written for kProduct and kWorkstation only
  std::string source;       // "Source: " (SourceText)
  std::string destination;  // "Destination: " installation folder; REQUIRES: trailing backslash
};

// The product check: every "ProductID: " line must equal id.product_id (exact case). Returns the message
// to show on the first mismatch (the caller shows it and enters its error step), or nothing when the
// folder may take this product. kServerService makes no check.
std::optional<std::string> CheckProduct(const std::vector<std::string>& lines, const BlockIdentity& id);

// Input of the created-files block (file names the product creates at run time).
struct CreatedFiles {
  bool workstation = false;                // adds "@NET.DAT", drops the single-user FlashFiler files
  std::string app_main_exe;                // AppMainExe, e.g. "Quarvel.exe" (extension removed here)
  std::string local_db;                    // NxLocaldb folder name (L)
  std::string forms_db;                    // NxFrmsdb folder name (F)
  std::string data_db;                     // NxDataDB folder name (D)
  std::vector<std::string> extra_created;  // ExtraCreatedFiles; empty entries are skipped
};

// The in-memory log of one installation folder (`InstallLogLines`) and the run's `RollbackJournal`.
// Typical use by a working step:
//   InstallLog& log = ...;                              // lives as long as the wizard run
//   if (auto msg = log.Begin(id, existing_bytes_or_nullopt, FormatLogTimestamp(...))) { show; step 45 }
//   if (log.NeedDestinationFolder(folder_existed)) create the folder (GrantEveryoneWrite)
//   log.FileCopy(path) / log.SharedFile(path) / ... while working
//   write log.Serialize() to destination + "install.log"; log.Finish();
// An installation block that fails before it is saved is simply not saved (call Abandon()); the journal
// tells the rollback what the run did.
class InstallLog {
 public:
  // Steps 1, 2 and 4 of writing a block: clears lines and journal; loads `existing_file` (the bytes of the
  // folder's install.log, or nothing when it does not exist -> the single line kNewFileLine); runs the
  // product check (returns its message and leaves the lines empty); appends the block header with
  // `timestamp` (any readable local date and time). kProduct appends the header only once per object
  // (`LogHeaderWritten`): a later kProduct block (CopyFilesVerein) continues the first.
  // REQUIRES: id.destination ends with a backslash.
  std::optional<std::string> Begin(const BlockIdentity& id, std::optional<std::string_view> existing_file,
                                   const std::string& timestamp);

  // Step 5, the destination folder. `folder_existed`: whether the folder existed before this block.
  // kProduct: appends "Made Dir: @" (and the absolute folder to the journal) only when it did not exist.
  // Other kinds: always append "Made Dir: @" (journal only when it did not exist).
  // Returns whether the caller must create the folder (GrantEveryoneWrite): kProduct only when it did not
  // exist, other kinds always.
  bool NeedDestinationFolder(bool folder_existed);

  // Entries. Paths are absolute; the log gets them relative to the destination ("@...") where they lie
  // below it, the journal gets them absolute.
  void MadeDir(const std::string& folder);                 // log + journal
  void FileCopy(const std::string& file);                  // log + journal
  void SharedFile(const std::string& file);                // log + journal
  void FileCreate(const std::string& file);                // log only; "…\*" = whole folder
  void FileDelete(const std::string& file, bool deleted);  // log when `deleted`; journal always
  void ShellLink(const std::string& link);                 // log only, always absolute
  void DeleteLink(const std::string& link);                // log only, always absolute
  void RegServer(const std::string& file);                 // log only, always absolute
  void AddLine(const std::string& line);                   // any other line, verbatim

  // The created-files block (product and workstation blocks).
  void AddCreatedFilesBlock(const CreatedFiles& files);
  // "RegDB AppRegKey: " K, "RegDB RootKey: HKEY_LOCAL_MACHINE", "RegDB Key: " K,
  // "RegDB Key: " K + "\" + version_text, "RegDB Name: " entry.
  void AddRegistryBlock(const std::string& app_reg_path_key, const std::string& version_text,
                        const std::string& app_reg_path_entry);
  // The uninstall-entry block for "\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + product_id.
  void AddUninstallEntryBlock(const std::string& product_id);

  // Step 7: the file's bytes to save as destination + "install.log" (replacing the file).
  std::string Serialize() const { return SerializeLogFile(lines_); }
  // After saving (or after a failure): clears lines and journal. Keeps `header_written()`.
  void Finish();
  void Abandon() { Finish(); }

  const std::vector<std::string>& lines() const { return lines_; }      // InstallLogLines
  const std::vector<std::string>& journal() const { return journal_; }  // RollbackJournal
  const std::string& destination() const { return destination_; }
  bool header_written() const { return header_written_; }  // LogHeaderWritten
  // Start of a new wizard run (a new object does the same).
  void ResetRun() { header_written_ = false; }

 private:
  void Log(const char* prefix, const std::string& payload) { lines_.push_back(prefix + payload); }
  void Journal(const char* prefix, const std::string& path) { journal_.push_back(prefix + path); }

  std::vector<std::string> lines_;
  std::vector<std::string> journal_;
  std::string destination_;
  BlockKind kind_ = BlockKind::kProduct;
  bool header_written_ = false;
};

// "dd.mm.yyyy hh:mm:ss" — the German short date and long time form.
std::string FormatLogTimestamp(int year, int month, int day, int hour, int minute, int second);
// The same for the current local time.
std::string CurrentLogTimestamp();

}  // namespace qv::installlog
