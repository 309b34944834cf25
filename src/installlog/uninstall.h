// DoUninstall: removes what one or more installation logs (or a rollback journal) record. One
// implementation serves the setup wizard (removal, rollback, server renewal) and the uninstaller; what
// differs between them is chosen through UninstallOptions, and everything the procedure does to the
// machine or shows to the user goes through the two interfaces below, so the procedure runs in unit tests
// against fakes and in the programs against the real system (installlog/uninstall_system.h).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "remote/server_window.h"

namespace qv::installlog {

// The registry roots of the one OS interface (platform/platform.h).
using RegRoot = platform::RegRoot;

// What DoUninstall does to the machine. Paths are UTF-8, absolute; folders end with a backslash.
class UninstallSystem : public remote::ServerWindowAccess {
 public:
  virtual ~UninstallSystem() = default;
  // True when `path` names an existing file (not a folder).
  virtual bool FileExists(const std::string& path) = 0;
  // DeleteFileForced: false when the file does not exist or cannot be deleted.
  virtual bool DeleteFileForced(const std::string& path) = 0;
  // DeleteFolder: the folder with everything below it; failures are silent.
  virtual void DeleteFolder(const std::string& folder) = 0;
  // Removes the folder only when it exists and is empty.
  virtual bool RemoveEmptyFolder(const std::string& folder) = 0;
  // ReleaseSharedFileRef: true when no installation uses the file any more.
  virtual bool ReleaseSharedFileRef(const std::string& path) = 0;
  // Opens `key` (leading backslash) under `root` without creating it and deletes value `name`.
  virtual void DeleteRegistryValue(RegRoot root, const std::string& key, const std::string& name) = 0;
  // Opens `key` without creating it; deletes it when it has neither subkeys nor values.
  virtual void DeleteRegistryKeyIfEmpty(RegRoot root, const std::string& key) = 0;
  // Starts `program` asynchronously ("open", normal window) with `params` in `folder`; false when the
  // start failed.
  virtual bool StartProgram(const std::string& program, const std::string& params, const std::string& folder) = 0;
  // A plain sleep (the window does not respond meanwhile).
  virtual void Sleep(int milliseconds) = 0;
  // The database server's messaging window and a wait that keeps the window responsive: the members of
  // remote::ServerWindowAccess (remote/server_window.h).
  // True when the shared-file counter of `path` exists (the file was registered as shared). Only asked
  // for shared files outside the scope's folders; the safe answer is false.
  virtual bool SharedFileRegistered(const std::string& /*path*/) { return false; }
  // Removes every rule of the Windows firewall named `name`; false when the firewall refused.
  virtual bool RemoveFirewallRule(const std::string& name) = 0;
};

// The six progress stages, in the order they run.
enum class UninstallStage {
  kSharedFiles = 0,  // "Freigegebene Programmdateien..."
  kProgramDirs,      // "Programmverzeichnisse..."
  kProgramGroups,    // "Programmgruppen..."
  kRegistry,         // "Programmregistrierungseinträge..."
  kStandardFiles,    // "Standard-Programmdateien..."
  kFolderObjects,    // "Ordnerobjekte..."
};
inline constexpr int kUninstallStageCount = 6;

// What DoUninstall shows. Every call has a harmless default except the two questions.
class UninstallUi {
 public:
  virtual ~UninstallUi() = default;
  virtual void Trace(const std::string& /*line*/) {}
  virtual void StageStarted(UninstallStage /*stage*/) {}   // make the stage's text bold
  virtual void StageFinished(UninstallStage /*stage*/) {}  // show the stage's tick mark
  virtual void ProgressRange(int /*maximum*/) {}
  virtual void ProgressPosition(int /*position*/) {}
  // The folder question (Yes/No). Returns true for Yes = abort the removal.
  virtual bool AskAbortForFolder(const std::string& text) = 0;
  // The connection warning (Yes/Abort). Returns true for Yes = terminate the server.
  virtual bool ConfirmServerTermination(const std::string& text) = 0;
  // A plain message (unregistration or service failures).
  virtual void ShowMessage(const std::string& text) = 0;
};

enum class FolderQuestionWording {
  kWizard,       // "...dem \nder Deinstallationslogdatei! ... der Installationsassistent \nbeendet werden?"
  kUninstaller,  // "...dem \r\ndes Deinstallationsassistenten! ... der Deinstallationsassistent \r\nbeendet werden?"
};

// What an elevated removal may act on. The log lies in a folder every user may write to, so with an
// active scope (non-empty `folders`) every entry is normalised (installlog::NormalizePath) and acted on
// only when it lies inside this scope; other entries are skipped with a trace line:
// - files, "*" folders and made folders: below one of `folders` (the folders themselves are never
//   removed with their content);
// - shell links: ".lnk" files below `folders` or `link_folders`;
// - shared files: below `folders`, or with a registered shared-file counter;
// - servers to unregister: below `folders` and installed by the log itself ("File Copy: " or
//   "Shared File: " of the same path);
// - registry keys: HKLM or HKCU keys at or below one of `keys` (leading backslash, ignoring case);
// - the database service program: only from a destination inside `folders`.
struct RemovalScope {
  std::vector<std::string> folders;
  std::vector<std::string> link_folders;
  std::vector<std::string> keys;
  bool active() const { return !folders.empty(); }
};
// The product's own registry keys: the maker's tree and the uninstall entries.
std::vector<std::string> ProductRegistryKeys();

struct UninstallOptions {
  // Inactive by default (only the wizard's own fixed entry lists run without one).
  RemovalScope scope;
  // Folder the log is expected to describe (with trailing backslash), or empty for no folder question.
  // The wizard passes the registered server folder when renewing a server, the uninstaller its own folder.
  std::string expected_folder;
  FolderQuestionWording wording = FolderQuestionWording::kWizard;
  // Uninstaller: when a "ProductID: " line names the database service and Destination + "nxServer.exe"
  // exists, start it with "/UNINSTALL /SILENT" and wait `service_wait_ms` (the wizard removes its service
  // itself before calling DoUninstall).
  bool remove_service = false;
  int service_wait_ms = 3000;
  int server_unregister_wait_ms = 5000;  // pause after each "Reg Server: " entry
  int server_shutdown_poll_ms = 1000;    // poll step while the server shuts down
  // Upper bound of that wait; a server that never closes its window must not hang the removal (its
  // files then end up among the leftovers).
  int server_shutdown_timeout_ms = 120000;
};

enum class UninstallOutcome {
  kCompleted,       // ran to the end; the leftovers are in `lines`
  kFolderDeclined,  // the user chose to abort at the folder question; nothing was changed
  kServerDeclined,  // the user kept the server's connections; nothing was changed
};

// Removes what `lines` record (one or more install.log files concatenated, or the rollback journal).
// On kCompleted `lines` holds the files that could not be removed (the leftovers); otherwise `lines` is
// unchanged and nothing on the machine was changed (shared-file counters included).
UninstallOutcome DoUninstall(std::vector<std::string>& lines, const UninstallOptions& options, UninstallSystem& system,
                             UninstallUi& ui);

// The texts of the two questions (exposed for the programs' tests).
std::string FolderQuestionText(FolderQuestionWording wording, const std::string& destination);
std::string ConnectionQuestionText(int connections);

}  // namespace qv::installlog
