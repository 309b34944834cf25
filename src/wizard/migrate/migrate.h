// Taking over the previous product generation's FlashFiler data during setup: detection of the old
// single-user data and of an old database server with its client databases, the choice of what to
// convert and where, the converter run (KONVIDO.EXE behind the wait dialog), the marker row in every
// converted database and the new alias of each extra database.
//
//   Migration m(ui, settings);
//   OldDataList list;
//   if (m.LocalDataVor11_0_vorhanden(&list) && m.NxClientDataDBIstLeer(program_folder))
//     m.FF2ToNx(list, target, /*into_local=*/true, program_folder);
//
// Portable: files, registry, INI files, windows and processes go through the platform the runtime uses
// (platform::Current()); the screen, the wait dialog and the installation log through MigrationUi.
// The old data is never written to apart from the temporary renaming of "old_*"/"new_*" tables around
// a converter run. Single thread (the wizard's GUI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "wizard/model/steps.h"

namespace qv::wizard::migrate {

// One database to take over: its alias and its folder (with trailing backslash). The first entry of a
// list is always the main client database "QrvDB".
struct OldData {
  std::string alias;
  std::string folder;
};
using OldDataList = std::vector<OldData>;

inline constexpr char kMainAlias[] = "QrvDB";
inline constexpr char kMasterTable[] = "MANDSTAMM.FF2";
inline constexpr char kConverterExe[] = "KONVIDO.EXE";
inline constexpr char kOldServerKey[] = "\\Software\\Morvane\\DB-Server";
inline constexpr char kOldServiceKey[] = "\\Software\\Morvane\\DB-Service";
inline constexpr char kOldProgramKey[] = "\\Software\\Morvane\\Morvane Quarvel";

// The converter writes each database into StagingFolderOf(target) ("<target>.~Uebernahme\\", beside the
// target on the same volume); only after exit code 0 and the marker are its files moved into the target,
// "MANDSTAMM.NX1" last. A staging folder left behind by a run that ended early is discarded by the next
// NxDataDBIstLeer, and the database, still without "MANDSTAMM.NX1", is offered again.
inline constexpr char kStagingSuffix[] = ".~Uebernahme";
std::string StagingFolderOf(const std::string& target);
// Free space the conversion of `source_bytes` of old tables needs on the target drive (the new tables,
// their indexes and the converter's own files): one and a half times the old size plus 64 MB.
uint64_t RequiredBytes(uint64_t source_bytes);

// The old server program gets this long to close its window; after it the migration leaves everything as
// it was and says kServerStillRunning.
inline constexpr int kCloseWaitSeconds = 60;
inline constexpr char kServerStillRunning[] =
    "Der Datenbankserver der Vorgängerversion konnte nicht beendet werden.\nDie Daten wurden nicht übernommen; "
    "bitte beenden Sie ihn und starten Sie die Installation erneut.";
// A file in the old service's folder while a migration has it unregistered ("/u").
inline constexpr char kServiceStoppedMark[] = "~QvMigration.abgemeldet";

// Aliases never taken as extra databases (ignoring case); an empty alias is skipped too.
bool IsSkippedAlias(const std::string& alias);

// The converter's parameters for one database: "-fd=<source>" and "-nd=<target>" each in double quotes,
// then " -auto -nowait -noserver -noabort".
std::string ConverterParameters(const std::string& source_folder, const std::string& target_folder);

// What the converter's exit code means for the database (the converter's automatic-mode codes). Only 0
// (every table converted and verified) counts as taken over; "converted with losses" (2), failed tables
// (3), cancel (4), an unreachable database (5) and anything else are failures: the database gets neither
// marker nor alias, so a partly converted database is never presented as complete.
bool ConverterSucceeded(uint32_t exit_code);
// A short German explanation of an exit code for the trace log.
std::string ConverterExitText(uint32_t exit_code);

enum class Answer { kYes, kNo, kAbort };

// The window, the wait dialog and the installation log as the migration sees them.
class MigrationUi {
 public:
  virtual ~MigrationUi() = default;
  virtual void Trace(const std::string& line) = 0;
  virtual void Message(const std::string& text) = 0;
  // A confirmation with the buttons Yes, No and Abort.
  virtual Answer AskYesNoAbort(const std::string& text) = 0;
  // Runs `program` in `folder` with `params` behind the wait dialog showing `text`; the exit code, or an
  // error when it could not be started (the reason has been shown or traced).
  virtual Result<uint32_t> RunAndWait(const std::string& text, const std::string& program, const std::string& params,
                                      const std::string& folder) = 0;
  // Gives everybody write access to the folder (shows its own failure).
  virtual void GrantEveryoneWrite(const std::string& folder) = 0;
  // Appends a line to the installation log of the running installation.
  virtual void LogLine(const std::string& line) = 0;
  // Closes every database connection the wizard holds, so that no table file stays open.
  virtual void CloseEngines() {}
  // Lets the window process its messages while the migration waits.
  virtual void Pump() {}
};

struct Settings {
  std::string source_folder;     // installation source (with trailing backslash): KONVIDO.EXE
  std::string app_reg_path_key;  // the script's "AppRegPathKey"
  std::string program_ini;       // program folder + "AppMainExe" with ".INI" (used when into_local)
  std::string table_password;    // password of the marker table
  // The old server's aliases as (alias, path); the default reads "FFSALIAS.FF2" of the folder read-only.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& folder)> read_aliases;
  // Writes the marker row into the database folder; the default uses the table store.
  std::function<Status(const std::string& folder)> mark_converted;
};

// The result of one database of FF2ToNx (in list order), for the caller's trace and for tests.
struct Converted {
  OldData source;
  std::string target;  // with trailing backslash
  bool ok = false;
};

class Migration {
 public:
  Migration(MigrationUi& ui, Settings settings);

  // An old database server is installed here and serves a client database; fills `list` (QrvDB first,
  // then the server's other aliases whose folder holds MANDSTAMM.FF2). Shows a message when the server
  // has no client database.
  bool FF2ServerLokalVorhanden(OldDataList* list);
  // Old single-user data ("DataDB\" of the old program folder) is present; fills `list` (QrvDB first,
  // then "KVPStart.INI" [DBAliasList] entries whose folder holds MANDSTAMM.FF2). Only when the product's
  // registry key lies under the maker's name.
  bool LocalDataVor11_0_vorhanden(OldDataList* list);
  // The new database (folder with trailing backslash) holds no "MANDSTAMM.NX1" yet; traced as {27} for
  // the local and {28} for the server's database.
  bool NxDataDBIstLeer(const std::string& folder, DecisionId decision);
  bool NxClientDataDBIstLeer(const std::string& folder) {
    return NxDataDBIstLeer(folder, DecisionId::NxClientDataDBIstLeer);
  }
  bool NxServerDataDBIstLeer(const std::string& folder) {
    return NxDataDBIstLeer(folder, DecisionId::NxServerDataDBIstLeer);
  }

  // Asks, stops the old server (service "/u" or the program's window), converts with the converter in
  // `converter_dir`, restarts the old server. False only when the step must abort silently (Abort
  // answered, or the old service could not be stopped).
  // Before anything is stopped: when the target drive lacks the free space of RequiredBytes (all listed
  // databases), a German message says so and nothing is stopped or converted (true: the installation goes
  // on; the migration is offered again at the next start).
  bool CopyOldServerDatabase(const OldDataList& list, const std::string& target, bool into_local,
                             const std::string& converter_dir);
  // Converts every listed database: QrvDB into `target`, the i-th entry (from 1) into "DB_<i>\", each
  // through its staging folder (see kStagingSuffix). A failed database is reported, leaves no table in its
  // target, and the run goes on with the next one. Nothing happens when the free space does not suffice
  // (message as CopyOldServerDatabase).
  void FF2ToNx(const OldDataList& list, const std::string& target, bool into_local, const std::string& converter_dir);

  // Renames "old_*.ff2" then "new_*.ff2" of the folder to ".ffx"; returns the original names.
  std::vector<std::string> HideOldTables(const std::string& folder);
  // Renames the hidden files of `names` back.
  void RestoreOldTables(const std::string& folder, const std::vector<std::string>& names);
  // Closes a running old server program by its window; true when one was running. Waits at most
  // kCloseWaitSeconds for the window to go; closed_timed_out() tells whether it was still there then.
  bool CloseOldDBServer();
  bool close_timed_out() const { return close_timed_out_; }
  // What a run that ended early (killed, power cut) left behind: registers an old service again that it
  // had unregistered (the mark kServiceStoppedMark in the service's folder) and renames "old_*.ffx" /
  // "new_*.ffx" of the listed folders back to ".ff2". Call it before the decisions of every place.
  void RecoverInterruptedRun(const OldDataList& list);

  // (alias, folder) of every extra database converted for a server installation, for the new server's
  // alias list (the main database "QrvDB" is the server's own database folder and is not repeated).
  const std::vector<std::pair<std::string, std::string>>& ExtraAliases() const { return extra_aliases_; }
  const std::vector<Converted>& results() const { return results_; }

 private:
  // The listed extra databases; a folder already listed (main_folder or an earlier alias) is skipped.
  std::vector<OldData> ExtraEntries(const std::vector<std::pair<std::string, std::string>>& pairs,
                                    const std::string& main_folder);
  bool EnoughSpace(const OldDataList& list, const std::string& target);
  void DiscardStaging(const std::string& folder);
  Status MoveIn(const std::string& staging, const std::string& dest);
  void TraceList(DecisionId decision, const OldDataList& list);
  bool CopyConverter(const std::string& converter_dir);

  MigrationUi& ui_;
  Settings settings_;
  std::vector<std::pair<std::string, std::string>> extra_aliases_;
  std::vector<Converted> results_;
  bool close_timed_out_ = false;
};

// The default alias reader and marker writer (FlashFiler reader, table store).
std::vector<std::pair<std::string, std::string>> ReadFF2Aliases(const std::string& folder);
Status MarkConvertedFromFF2(const std::string& folder, const std::string& table_password);

}  // namespace qv::wizard::migrate
