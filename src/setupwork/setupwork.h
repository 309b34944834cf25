// The installation work of the setup wizard: files from the installation archives, shortcuts, the
// uninstall registration, server registration and the maintenance functions (repair, removal).
//
// Everything takes its inputs as explicit parameters (a WorkContext plus the values of one call); the
// wizard's step machine owns the state and calls these functions from its working steps. Nothing here
// throws: results are Status / bool, messages go to the View. German texts are the wizard's own.
//
// Paths are Windows paths in UTF-8; folders end with a backslash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "installlog/install_log.h"
#include "setupwork/host.h"
#include "setupwork/journal.h"

namespace qv::setupwork {

// ---------------------------------------------------------------------------------------------------
// Callbacks into the wizard. Every member may be empty (then nothing is shown / asked answers "No").
struct View {
  std::function<void(const std::string&)> trace;           // trace log line ("-CopyFilesToFolder: ...")
  std::function<void(const std::string&)> status;          // LabelStatus
  std::function<void(const std::string&)> item;            // LabelItem: the full target path; shorten it
                                                           // with MinimizeName to the label's width
  std::function<void(int64_t pos, int64_t max)> progress;  // ProgressBar
  std::function<void()> pump;                              // repaint + process pending window messages
  std::function<void(const std::string&)> show_error;      // the application's standard error message
  std::function<void(const std::string&)> show_message;    // an information message box
  std::function<bool(const std::string&)> ask_yes_no;      // Yes/No question; true = Yes
};

// Shortens a path the way the VCL's MinimizeName does: keeps the drive and the file name, replaces
// folders from the left by "..." until `fits` accepts the text. `fits` measures (pixels in the view,
// characters in tests). Returns the file name alone (or its end) when nothing else fits.
std::string MinimizeName(const std::string& path, const std::function<bool(const std::string&)>& fits);

// ---------------------------------------------------------------------------------------------------
// Installation archives (FileRecord rows). The table store adapter implements this; tests use fakes.
struct FileRow {
  std::string rel_path_file;
  std::string komponente;
  std::string version;  // "zzz - deleted" marks a file to delete
  std::string crc;      // unsigned decimal CRC-32 as text
  bool shared_file = false;
  bool nx_crypt = false;
  int32_t file_date = 0;  // packed DOS date/time
  int32_t file_attrib = 0;
  int32_t file_size = 0;
  int32_t file_size_zip = 0;
};

class ArchiveCursor {
 public:
  virtual ~ArchiveCursor() = default;
  virtual int64_t Count() = 0;                  // records in the (restricted) range
  virtual Result<bool> Next(FileRow* row) = 0;  // false at the end, in "IdxKomponente" order
  // Streams the "Data" BLOB of the current row into `path` (replacing it), without holding it in memory.
  virtual Status SaveData(const std::string& path) = 0;
};

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // Opens the archive table `table` (file table + ".dat" in the source folder), restricted to the rows
  // whose "Komponente" equals `group` when it is not empty.
  virtual Result<std::unique_ptr<ArchiveCursor>> Open(const std::string& table, const std::string& group) = 0;
};

// Archive tables in `source_folder` read through the table store with the table password.
// (Implemented in archive_tablestore.cpp; see README.)
std::unique_ptr<ArchiveSource> MakeTableStoreArchives(Host& host, const std::string& source_folder,
                                                      const std::string& table_password);

// Product database tables (".nx1" to encrypt, ".nxd" difference tables). Table store adapter.
class TableInstaller {
 public:
  virtual ~TableInstaller() = default;
  // Gives the table file the encryption engine "nx1xDefault" (restructure when its dictionary names
  // none) and the table password. `pump` is called while the restructure runs.
  virtual Status EncryptTable(const std::string& table_file, const std::function<void()>& pump) = 0;
  // Applies the difference table `diff_file` to `table_file` (key lookup per row; "$SYS$Delete").
  virtual Status ApplyDiff(const std::string& table_file, const std::string& diff_file) = 0;
};
std::unique_ptr<TableInstaller> MakeTableStoreInstaller(const std::string& table_password);

// ---------------------------------------------------------------------------------------------------
// Reads a key of a section of an INI-like source (the installation script, "LINK.DAT").
using KeyReader = std::function<std::string(const std::string& section, const std::string& key)>;
// ResolveFile(Base, Text) / ResolveFolder(Text, Base) of the wizard (placeholders like "{WinSys}").
using ResolveFn = std::function<std::string(const std::string& a, const std::string& b)>;

// Shortcut options of the run (page 12 and the identity handling).
struct LinkOptions {
  bool all_users_selected = true;  // RBAllUsers
  bool nt4_or_later = true;
  bool impersonating = false;  // the wizard works under an administrator's identity
  std::function<void()> end_impersonation;
  std::function<void()> resume_impersonation;
};

// Everything one piece of work needs. Pointers are borrowed; `journal` and `tables` may be null.
struct WorkContext {
  Host* host = nullptr;
  View view;
  Journal* journal = nullptr;             // the run's journal (rollback); null: no journaling
  installlog::InstallLog* log = nullptr;  // the block being written (lines appended with AddLine)
  ResolveFn resolve_file;                 // ResolveFile(base, text)
  ResolveFn resolve_folder;               // ResolveFolder(text, base)
  ArchiveSource* archives = nullptr;
  TableInstaller* tables = nullptr;  // null: ".nx1"/".nxd" files are only unpacked
  std::string client_folder;         // base of "LINK.DAT" links
  LinkOptions links;
};

// ---------------------------------------------------------------------------------------------------
// File installation.

// Unpacks the entry named like the file name of `target` from `zip_file` to `target`. The entry must
// exist and must not lead outside the target's folder; nothing else is written. Error otherwise.
Status UnzipEntry(Host& host, const std::string& zip_file, const std::string& target);
Status UnzipEntry(const std::string& zip_file, const std::string& target);  // DefaultHost()

// Places a product database table (see README): ".nx1" unpacked to a work folder, encrypted through
// `tables`, copied over the target; ".nxd" beside an installed ".nx1" applied as a difference table.
// Returns false when unpacking failed; a failed copy over the target is an error too.
Status InstallTableFile(WorkContext& ctx, const std::string& zip_file, const std::string& target);

// Installs the records of one archive table. size 0: nothing to do (true). log_base: folder the log
// paths are relative to; base_folder: folder "RelPathFile" is relative to; group: "" = all records.
// Appends "File Copy: "/"Shared File: "/"File Delete: " lines to ctx.log; every change is journaled.
// Returns false when an extraction failed or an error occurred (shown through view.show_error).
bool CopyFilesToFolder(WorkContext& ctx, int64_t size, const std::string& table, const std::string& log_base,
                       const std::string& base_folder, const std::string& group, const std::string& status_text);

// Deletes the installed files of one archive table (a deselected component). Errors are shown.
void DeleteFilesFromFolder(WorkContext& ctx, const std::string& table, const std::string& group,
                           const std::string& log_base, const std::string& base_folder);

// Takes over user files of the previous product generation from old_folder into client (see README).
// Error on the first failing copy (the caller only traces it).
Status CopyLocalFiles(WorkContext& ctx, const std::string& old_folder, const std::string& client);

// Increments the shared-file counter (platform/shared_files.h), journaled through ctx.journal when set.
bool AddSharedFileRef(WorkContext& ctx, const std::string& file);

// ---------------------------------------------------------------------------------------------------
// Shortcuts.

enum class ShellFolder { kDesktop, kStartMenu, kProgramsMenu, kStartup, kMyDocuments, kMyPictures, kQuickLaunch };
// "sfDesktop" ... "sfQuickLaunch" (exact case); false for any other name.
bool ParseShellFolder(const std::string& name, ShellFolder* out);

// The link component. Fields as the wizard sets them; GetLinkFolder reads the "Shell Folders" values.
class FastShellLink {
 public:
  enum class RunAs { kNormal, kMinimized, kMaximized };
  explicit FastShellLink(Host& host) : host_(host) {}

  bool create_path = true;
  ShellFolder shell_folder = ShellFolder::kDesktop;
  std::string link_name = "My New ShellLink";
  std::string link_target, param_string, description, working_directory;
  RunAs run_as = RunAs::kNormal;
  bool all_users = false;

  // "\" empties it; any other non-empty value gets a trailing backslash.
  void SetSubfolder(const std::string& s);
  const std::string& subfolder() const { return subfolder_; }

  std::string GetLinkFolder() const;
  std::string GetLinkFileName() const { return GetLinkFolder() + link_name + ".lnk"; }
  // Creates the ".lnk" file (through `journal` when given). Error: COM or save failure.
  Status CreateLink(Journal* journal = nullptr) const;
  // Deletes GetLinkFileName(); true when a file was deleted.
  bool DeleteLink(Journal* journal = nullptr) const;

 private:
  Host& host_;
  std::string subfolder_;
};

// Creates the links of a script section. index -1: unnumbered keys; 0: 1..count; n > 0: only n.
// Appends "Shell Link: " lines. Error "ShellFolder \"x\" nicht bekannt!" for an unknown folder name,
// or the failure of CreateLink.
Status GenerateShellLinks(WorkContext& ctx, const KeyReader& script, const std::string& section,
                          const std::string& base_folder, bool no_exist_check, int index);
// Processes a "LINK.DAT" file ([Links] and [LinksToDelete]).
Status GenerateShellLinksFromFile(WorkContext& ctx, const std::string& file_name);
// Deletes the links of a section (unknown folder name ends the section silently); "Delete Link: ".
void DeleteShellLinks(WorkContext& ctx, const KeyReader& script, const std::string& section, int index);

// ---------------------------------------------------------------------------------------------------
// Uninstall registration and servers.

struct UninstallEntry {
  std::string section;  // "Uninstall" or "UninstallDBServer"
  std::string folder;   // installation folder (with trailing backslash)
  std::string version_text;
  std::string product_id;
  std::string source_text;    // SourceText of the wizard
  std::string source_folder;  // where "Uninstall.dat" lies
};
// Copies "Uninstall.dat" to folder + "Uninstall.exe", writes the uninstall key and appends the
// uninstall-entry block. Nothing at all when "Uninstall.dat" is missing. Error: the copy failed.
Status MakeUninstallEntries(WorkContext& ctx, const KeyReader& script, const UninstallEntry& entry);

// Registers the servers of [section] ("Server"+n). index 0: 1..count; n > 0: only n; -1: "Server".
// Appends "Reg Server: " + absolute path for each existing file.
void RegisterServers(WorkContext& ctx, const KeyReader& script, const std::string& section,
                     const std::string& base_folder, int index);

// Repair: deletes the files listed in client + "files.log" (stops at the first failure, then keeps
// files.log and shows the message). `reset_versions` sets [Version] AktBuildProductVersion and
// AktUpdatePackVersion to 0 in the settings file. Returns true when all were deleted.
bool DelFileList(WorkContext& ctx, const std::string& client, const std::function<void()>& reset_versions);

}  // namespace qv::setupwork
