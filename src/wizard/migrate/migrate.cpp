// Data migration from the previous product generation (see migrate.h).

#include "wizard/migrate/migrate.h"

#include <algorithm>
#include <cstdio>

#include "base/encoding.h"
#include "base/text.h"
#include "ff2/table.h"
#include "platform/platform.h"
#include "runtime/registry.h"
#include "runtime/util.h"
#include "tablestore/tablestore.h"
#include "updatedb/updatedb.h"
#include "wizard/model/steps.h"

namespace qv::wizard::migrate {

namespace {

using platform::RegRoot;

// Compared ignoring case by IsSkippedAlias. Because the main alias is in this list, an alias entry
// named like the main database is never added a second time as an extra database.
constexpr const char* kSkipped[] = {"UpdateDB", "QrvDB", "LocalDB", "FrmsDB", "ElsterDB", "QrvFilesRoot"};
// Key text of the marker row. MarkConvertedFromFF2 looks the row up by this key, so a repeated run
// updates the same row instead of adding another one.
constexpr char kMarker[] = "vonFF2Uebernommen";
constexpr char kRunText[] = "Datenbank auf neue Version migrieren";
constexpr char kNoClientDb[] = "Es wurde keine Mandantendatenbank auf dem alten Datenbankserver gefunden!";
constexpr char kCopyFailed[] = "Das Konvertierungstool KONVIDO.EXE konnte nicht kopiert werden!";
// Files the converter leaves in its folder; recorded so that the removal of the installation takes them.
constexpr const char* kConverterFiles[] = {"KONVIDO.EXE", "FFSALIAS.FF2",       "FFSINFO.FF2",
                                           "FFSTRAN.CFG", "ImporterEvents.nx1", "nxTrans.cfg"};

// Every file, registry, INI, window and process call below goes through the platform that
// platform::Current() returns at the moment of the call.
platform::Platform& P() { return platform::Current(); }

std::string JaNein(bool b) { return b ? "Ja" : "Nein"; }

// An empty folder counts as not holding the file, and the platform is not asked at all.
bool HasFile(const std::string& folder, const std::string& name) {
  return !folder.empty() && P().FileExists(base::PathWithBackslash(folder) + name);
}

// "C:\a\b.ff2" -> "C:\a\b.ffx" (the extension of the name is replaced).
std::string HiddenName(const std::string& name) {
  // Only the last dot counts: "old_a.ff2" becomes "old_a.ffx", and a name without any dot gets
  // ".ffx" appended ("abc" becomes "abc.ffx").
  size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".ffx";
}

// Strips every trailing slash or backslash but keeps at least one character: "C:\a\\" becomes
// "C:\a", "C:\" becomes "C:", and a lone "\" stays as it is.
std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// One spelling of a folder for comparisons: backslashes, one trailing backslash, upper case.
std::string FolderKey(const std::string& folder) {
  // Slashes are turned into backslashes after trimming, so "c:/Data" and " C:\DATA\" both give the
  // key "C:\DATA\".
  std::string f = folder;
  for (char& c : f)
    if (c == '/') c = '\\';
  return base::ToUpperText(base::PathWithBackslash(base::Trim(f)));
}

// Sum of the sizes of the files directly in `folder` (the tables of a FlashFiler database).
uint64_t FolderBytes(const std::string& folder) {
  uint64_t total = 0;
  // Only files directly in the folder are counted; subfolders are neither added nor searched. If
  // the search fails the total is 0, and the space check then asks only for the fixed 64 MB.
  auto found = P().FindFiles(base::PathWithBackslash(folder) + "*");
  if (found.ok())
    for (const auto& e : *found)
      if (!(e.attributes & platform::kAttrDirectory)) total += e.size;
  return total;
}

// The folder itself or its nearest existing parent (the drive whose free space counts).
std::string ExistingFolderOf(const std::string& folder) {
  std::string f = WithoutTrailingSeparator(folder);
  while (!f.empty() && !P().DirectoryExists(f)) {
    size_t cut = f.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) break;
    f.erase(cut);
    // Stops at a bare drive without asking the platform whether "D:" exists.
    if (f.size() == 2 && f[1] == ':') break;
  }
  return base::PathWithBackslash(f);
}

// Rounds up to whole MiB: 0 gives "0", 1 byte gives "1", and 1048577 bytes give "2".
std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

}  // namespace

// The staging folder sits beside the target, not inside it: "C:\Db\" gives "C:\Db.~Uebernahme\".
std::string StagingFolderOf(const std::string& dest) { return WithoutTrailingSeparator(dest) + kStagingSuffix + "\\"; }

// Integer halving rounds down. Example: 100 MB of old tables need 100 + 50 + 64 = 214 MB.
uint64_t RequiredBytes(uint64_t source_bytes) { return source_bytes + source_bytes / 2 + (64ull << 20); }

// Trimming decides only whether the alias is empty; the list comparison uses the alias exactly as
// given.
bool IsSkippedAlias(const std::string& alias) {
  if (base::Trim(alias).empty()) return true;
  for (const char* s : kSkipped)
    if (base::EqualsIgnoreCase(alias, s)) return true;
  return false;
}

std::string ConverterParameters(const std::string& source_folder, const std::string& target_folder) {
  return "\"-fd=" + source_folder + "\" \"-nd=" + target_folder + "\" -auto -nowait -noserver -noabort";
}

// Only 0 counts; ConverterExitText is used for the trace alone and never decides success.
bool ConverterSucceeded(uint32_t exit_code) { return exit_code == 0; }

std::string ConverterExitText(uint32_t exit_code) {
  switch (exit_code) {
    case 0:
      return "alle Tabellen übernommen und geprüft";
    case 1:
      return "unerwarteter Fehler im Konvertierungstool";
    case 2:
      return "Tabellen mit Datenverlust übernommen";
    case 3:
      return "Tabellen nicht übernommen oder nicht bestätigt";
    case 4:
      return "Konvertierung abgebrochen";
    case 5:
      return "Datenbank nicht erreichbar, nichts übernommen";
    default:
      return "unbekannter Exitcode";
  }
}

// The reader gets the folder without its trailing separator.
std::vector<std::pair<std::string, std::string>> ReadFF2Aliases(const std::string& folder) {
  // Read-only: the reader opens the alias table for reading only and never writes to the folder.
  return ff2::ReadFF2Aliases(WithoutTrailingSeparator(folder));
}

// Opens the folder as a table-store database, creates the marker table when it is missing, then
// adds or updates the single kMarker row with the current local time. Returns the first failing
// status.
Status MarkConvertedFromFF2(const std::string& folder, const std::string& table_password) {
  auto db = ts::Database::OpenFolder(WithoutTrailingSeparator(folder), "nx1");
  if (!db.ok()) return db.status();
  if (!db->TableExists(updatedb::kDBinstMerker)) {
    ts::Dictionary d = updatedb::DBinstMerkerDictionary();
    d.encryption_engine = ts::kDefaultEncryptionEngine;  // as the update database keeps its tables
    Status s = db->CreateTable(updatedb::kDBinstMerker, d, table_password, false);
    if (!s.ok()) return s;
  }
  auto t = db->OpenTable(updatedb::kDBinstMerker, {table_password, "", false});
  if (!t.ok()) return t.status();
  ts::Table& tab = **t;
  auto found = tab.FindKey({ts::Value::Text(kMarker)});
  if (!found.ok()) return found.status();
  // An existing marker row is edited; otherwise a new row is inserted. The key field is set only
  // on insert, since an edited row already holds it.
  Status s = *found ? tab.Edit() : tab.Insert();
  if (!s.ok()) return s;
  if (!*found) s = tab.SetText("Merker", kMarker);
  const base::LocalTime now = P().Now();
  // The 19-character stamp, for example "2024-01-02 03:04:05", fits into 32 bytes; snprintf would
  // cut any longer text.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  if (s.ok()) s = tab.SetText("Datum", stamp);
  if (s.ok()) s = tab.Post();
  // Discards the pending edit or insert, so a failure does not leave a half-written row behind.
  if (!s.ok()) tab.Cancel();
  return s;
}

// Defaults are filled in only where the caller left a function empty. The password is copied into
// the lambda here, at construction time.
Migration::Migration(MigrationUi& ui, Settings settings) : ui_(ui), settings_(std::move(settings)) {
  if (!settings_.read_aliases) settings_.read_aliases = [](const std::string& f) { return ReadFF2Aliases(f); };
  if (!settings_.mark_converted) {
    std::string pw = settings_.table_password;
    settings_.mark_converted = [pw](const std::string& f) { return MarkConvertedFromFF2(f, pw); };
  }
}

// The seen list starts with the main folder, so an alias that points at the main database is
// skipped. Entries whose path is empty, or whose folder lacks the old master table, are dropped
// without a trace.
std::vector<OldData> Migration::ExtraEntries(const std::vector<std::pair<std::string, std::string>>& pairs,
                                             const std::string& main_folder) {
  std::vector<OldData> out;
  std::vector<std::string> seen{FolderKey(main_folder)};
  for (const auto& [alias, path] : pairs) {
    if (IsSkippedAlias(alias)) continue;
    std::string folder = base::PathWithBackslash(base::Trim(path));
    if (base::Trim(path).empty() || !HasFile(folder, kMasterTable)) continue;
    // A second alias of a folder already listed (the main database's or another alias's) would convert
    // the same data twice into two databases.
    const std::string key = FolderKey(folder);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      ui_.Trace("Alias " + alias + " = " + folder + " zeigt auf eine schon aufgeführte Datenbank; nicht doppelt");
      continue;
    }
    seen.push_back(key);
    out.push_back({alias, folder});
  }
  return out;
}

void Migration::TraceList(DecisionId decision, const OldDataList& list) {
  // Each entry is traced as "{n} i: alias=folder", where n is the decision's number and i the
  // entry's index in the list.
  const std::string prefix = "{" + std::to_string(static_cast<int>(decision)) + "} ";
  for (size_t i = 0; i < list.size(); ++i)
    ui_.Trace(prefix + std::to_string(i) + ": " + list[i].alias + "=" + list[i].folder);
}

// The list is cleared first, so every false result leaves it empty. True only when the old server
// folder holds dbserver.exe and the first alias matching kMainAlias, ignoring case, names a folder
// that holds the master table.
bool Migration::FF2ServerLokalVorhanden(OldDataList* list) {
  list->clear();
  std::string old_server = runtime::ReadRegPath(kOldServerKey, "InstallPath", RegRoot::kLocalMachine);
  bool result = false;
  if (HasFile(old_server, "dbserver.exe")) {
    auto aliases = settings_.read_aliases(old_server);
    std::string main;
    for (const auto& [alias, path] : aliases)
      if (base::EqualsIgnoreCase(alias, kMainAlias)) {
        main = base::Trim(path).empty() ? std::string() : base::PathWithBackslash(base::Trim(path));
        break;
      }
    // This early return shows the message and traces its own line instead of the usual result and
    // list traces.
    if (main.empty() || !HasFile(main, kMasterTable)) {
      ui_.Message(kNoClientDb);
      ui_.Trace(DecisionLabel(DecisionId::FF2ServerLokalVorhanden) + "=Nein keine Mandantendatenbank gefunden!");
      return false;
    }
    list->push_back({kMainAlias, main});
    for (auto& e : ExtraEntries(aliases, main)) list->push_back(e);
    result = true;
  }
  ui_.Trace(DecisionLabel(DecisionId::FF2ServerLokalVorhanden) + "=" + JaNein(result));
  TraceList(DecisionId::FF2ServerLokalVorhanden, *list);
  return result;
}

bool Migration::LocalDataVor11_0_vorhanden(OldDataList* list) {
  list->clear();
  bool result = false;
  // Case-sensitive substring test on the script's registry key; any other key gives false without
  // reading the registry.
  if (settings_.app_reg_path_key.find("Morvane") != std::string::npos) {
    std::string old = runtime::ReadRegPath(kOldProgramKey, "InstallPath", RegRoot::kLocalMachine);
    if (!old.empty()) {
      // The registry path is joined to "DataDB\" directly, without adding a separator.
      std::string data = old + "DataDB\\";
      result = HasFile(data, kMasterTable);
      if (result) {
        list->push_back({kMainAlias, data});
        std::string ini = old + "KVPStart.INI";
        std::vector<std::pair<std::string, std::string>> pairs;
        // If the keys cannot be listed, the main database is the only entry. A key whose value
        // cannot be read gets an empty path, which ExtraEntries then drops.
        auto keys = P().ProfileKeys(ini, "DBAliasList");
        if (keys.ok())
          for (const std::string& k : *keys) {
            auto v = P().ProfileRead(ini, "DBAliasList", k);
            pairs.emplace_back(k, v.ok() ? *v : std::string());
          }
        for (auto& e : ExtraEntries(pairs, data)) list->push_back(e);
      }
    }
  }
  ui_.Trace(DecisionLabel(DecisionId::LocalDataVor11_0_vorhanden) + "=" + JaNein(result));
  TraceList(DecisionId::LocalDataVor11_0_vorhanden, *list);
  return result;
}

// Removes the staging folder beside `folder` and every subfolder inside it whose name ends in the
// suffix. For "C:\Db\" these are "C:\Db.~Uebernahme\" and, for example, "C:\Db\DB_2.~Uebernahme\".
void Migration::DiscardStaging(const std::string& folder_in) {
  const std::string folder = base::PathWithBackslash(folder_in);
  std::vector<std::string> left{StagingFolderOf(folder)};
  auto inside = P().FindFiles(folder + "*" + kStagingSuffix);
  if (inside.ok())
    for (const auto& e : *inside)
      if (e.attributes & platform::kAttrDirectory) left.push_back(folder + e.name + "\\");
  for (const std::string& f : left) {
    if (!P().DirectoryExists(WithoutTrailingSeparator(f))) continue;
    ui_.Trace("Reste einer nicht beendeten Übernahme verworfen: " + f);
    runtime::DeleteFolder(f);
  }
}

bool Migration::NxDataDBIstLeer(const std::string& folder, DecisionId decision) {
  // A conversion that did not end leaves only its staging folder: the database is still empty and the
  // migration is offered again.
  if (!folder.empty()) DiscardStaging(folder);
  // An empty folder string skips the clean-up and counts as empty, because HasFile returns false
  // for it.
  bool empty = !HasFile(folder, "MANDSTAMM.NX1");
  ui_.Trace(DecisionLabel(decision) + "=" + JaNein(empty));
  return empty;
}

bool Migration::CloseOldDBServer() {
  // Reset on every call, so the flag only describes the latest attempt. When no window is found it
  // stays false.
  close_timed_out_ = false;
  uintptr_t w = P().FindTopWindow("TApplication", "MRV-DBServer");
  if (!w) return false;
  constexpr uint32_t kWmSysCommand = 0x0112, kScClose = 0xF060;
  P().SendWindowMessage(w, kWmSysCommand, kScClose, 0);
  // The old server may ask its own questions before it ends; wait for its window to go, but not forever.
  for (int waited = 0; P().FindTopWindow("TApplication", "MRV-DBServer"); ++waited) {
    if (waited >= kCloseWaitSeconds) {
      close_timed_out_ = true;
      break;
    }
    runtime::WaitMs(1000);
  }
  return true;
}

void Migration::RecoverInterruptedRun(const OldDataList& list) {
  // An old service that a run unregistered ("/u") and did not register again before it ended.
  std::string service = runtime::ReadRegPath(kOldServiceKey, "InstallPath", RegRoot::kLocalMachine);
  std::string server = runtime::ReadRegPath(kOldServerKey, "InstallPath", RegRoot::kLocalMachine);
  // When both keys give the same folder, a successful first pass removes the mark, so the service
  // is registered again only once.
  for (const std::string& folder : {service, server}) {
    if (!HasFile(folder, kServiceStoppedMark)) continue;
    ui_.Trace("Alter DB-Service war noch abgemeldet; wird wieder angemeldet: " + folder);
    constexpr int kShowNormal = 1;
    // A ShellOpen result of 32 or less counts as failure here; the mark is then kept, so the next
    // start tries again.
    if (P().ShellOpen("open", folder + "dbsrvice.exe", "/i", folder, kShowNormal) <= 32)
      ui_.Message("DB-Service konnte nicht gestartet werden!");
    else
      (void)P().RemoveFile(folder + kServiceStoppedMark);
  }
  // "old_"/"new_" tables that a run renamed to ".ffx" and did not rename back.
  for (const OldData& d : list) {
    const std::string folder = base::PathWithBackslash(d.folder);
    for (const char* pattern : {"old_*.ffx", "new_*.ffx"}) {
      auto found = P().FindFiles(folder + pattern);
      if (!found.ok()) continue;
      for (const auto& e : *found) {
        if (e.attributes & platform::kAttrDirectory) continue;
        // Drops the 4-character ".ffx" and adds ".ff2". A file is never renamed over an existing
        // ".ff2" table.
        const std::string original = e.name.substr(0, e.name.size() - 4) + ".ff2";
        if (P().FileExists(folder + original)) continue;
        if (runtime::MoveFileForced(folder + e.name, folder + original))
          ui_.Trace("RestoreOldTables: " + e.name + " aus einem abgebrochenen Lauf zurückbenannt");
      }
    }
  }
}

// Order: ask, check the space, stop the old service or program, convert, restart. Abort returns
// false; No returns true without touching anything.
bool Migration::CopyOldServerDatabase(const OldDataList& list, const std::string& target, bool into_local,
                                      const std::string& converter_dir) {
  ui_.Trace("-CopyOldServerDatabase");
  std::string q = std::string("Es wurde ein Datenbankserver der Vorgängerversion gefunden.\r\r") +
                  "Soll dessen Datenbank in " + (into_local ? "die neue Datenbank" : "den neuen Datenbankserver") +
                  " kopiert werden?\r\r" + "Hinweis: Der alte Datenbankserver wird hierzu beendet. und " +
                  "nach der Kopieraktion wieder gestartet.";
  Answer a = ui_.AskYesNoAbort(q);
  if (a == Answer::kAbort) return false;
  if (a == Answer::kNo) return true;
  // Before the old server is stopped: a conversion that cannot fit is not begun.
  if (!EnoughSpace(list, target)) return true;

  std::string old_server = runtime::ReadRegPath(kOldServerKey, "InstallPath", RegRoot::kLocalMachine);
  std::string old_service = runtime::ReadRegPath(kOldServiceKey, "InstallPath", RegRoot::kLocalMachine);
  // A service executable in the server's own folder wins over the folder stored under the service
  // key.
  if (HasFile(old_server, "dbsrvice.exe")) old_service = old_server;
  const bool service = HasFile(old_service, "dbsrvice.exe");
  const bool program = HasFile(old_server, "dbserver.exe");
  constexpr int kShowNormal = 1;
  bool was_running = false;
  // A service takes precedence; the server program's window is closed only when no service was
  // found.
  if (service) {
    // Recorded before the service goes: a run that ends early registers it again at the next start.
    (void)P().WriteWholeFileDurable(old_service + kServiceStoppedMark, "/u\r\n");
    if (P().ShellOpen("open", old_service + "dbsrvice.exe", "/u", old_service, kShowNormal) <= 32) {
      (void)P().RemoveFile(old_service + kServiceStoppedMark);
      ui_.Message("DB-Service konnte nicht beendet werden!");
      return false;
    }
    // Fixed three-second pause; the code does not check that the service has actually ended.
    runtime::WaitMs(3000);
  } else if (program) {
    was_running = CloseOldDBServer();
    if (close_timed_out_) {
      // The old server still runs (it may be waiting for its own user): nothing is touched.
      ui_.Message(kServerStillRunning);
      return true;
    }
  }

  // FF2ToNx checks the free space once more before it converts anything.
  FF2ToNx(list, target, into_local, converter_dir);

  if (service) {
    if (P().ShellOpen("open", old_service + "dbsrvice.exe", "/i", old_service, kShowNormal) <= 32)
      ui_.Message("DB-Service konnte nicht gestartet werden!");
    else
      (void)P().RemoveFile(old_service + kServiceStoppedMark);
    runtime::WaitMs(3000);
  } else if (program && was_running) {
    if (P().ShellOpen("open", old_server + "dbserver.exe", "", old_server, kShowNormal) <= 32)
      ui_.Message("DB-Server konnte nicht gestartet werden!");
  }
  return true;
}

bool Migration::CopyConverter(const std::string& converter_dir) {
  const std::string from = settings_.source_folder + kConverterExe;
  const std::string to = converter_dir + kConverterExe;
  // Returns true without copying when the source has no converter or the target folder already has
  // one, so an existing copy is kept as it is.
  if (!P().FileExists(from) || P().FileExists(to)) return true;
  // A copy from a CD keeps its read-only flag; the tool must stay replaceable by later updates.
  Status s = P().CopyFileTo(from, to, true);
  if (s.ok()) {
    auto attrs = P().GetAttributes(to);
    if (attrs.ok() && (*attrs & platform::kAttrReadOnly)) s = P().SetAttributes(to, *attrs & ~platform::kAttrReadOnly);
  }
  if (!s.ok()) {
    ui_.Trace("CopyFile(" + from + ") - " + s.message());
    ui_.Message(kCopyFailed);
    return false;
  }
  // Each file the converter leaves behind gets a "File Create: @name" line in the installation
  // log, even though only the executable is copied here.
  for (const char* f : kConverterFiles) ui_.LogLine(std::string("File Create: @") + f);
  return true;
}

bool Migration::EnoughSpace(const OldDataList& list, const std::string& target) {
  uint64_t source = 0;
  for (const OldData& d : list) source += FolderBytes(d.folder);
  const uint64_t needed = RequiredBytes(source);
  // The free space is measured on the nearest existing folder of the target, because the target
  // itself may not exist yet.
  const std::string drive = ExistingFolderOf(target);
  auto free = P().FreeDiskSpace(drive);
  if (!free.ok()) {
    ui_.Trace("FreeDiskSpace(" + drive + ") - " + free.status().message());
    return true;  // unknown: the conversion itself reports a full disk
  }
  ui_.Trace("Übernahme: " + Megabytes(source) + " MB alte Daten, " + Megabytes(*free) + " MB frei auf " + drive);
  if (*free >= needed) return true;
  ui_.Message("Auf dem Laufwerk von \"" + base::PathWithBackslash(target) + "\" sind nur " + Megabytes(*free) +
              " MB frei.\nFür die Übernahme der Daten der Vorgängerversion (" + Megabytes(source) +
              " MB) werden etwa " + Megabytes(needed) + " MB benötigt.\n\n" +
              "Die Daten wurden nicht übernommen. Bitte schaffen Sie Platz; die Übernahme wird beim nächsten " +
              "Start der Installation erneut angeboten.");
  return false;
}

// Moves only files, never subfolders. Without the new master table nothing moves. A failure
// part-way leaves the moved files in dest but no master table, so NxDataDBIstLeer still reports
// the database as empty.
Status Migration::MoveIn(const std::string& staging, const std::string& dest) {
  auto found = P().FindFiles(staging + "*");
  if (!found.ok()) return found.status();
  std::vector<std::string> names;
  bool master = false;
  for (const auto& e : *found) {
    if (e.attributes & platform::kAttrDirectory) continue;
    if (base::EqualsIgnoreCase(e.name, "MANDSTAMM.NX1"))
      master = true;
    else
      names.push_back(e.name);
  }
  if (!master) return Status(kNotFound, "MANDSTAMM.NX1 fehlt in " + staging);
  // The master table goes last: its presence says that the database is complete.
  names.push_back("MANDSTAMM.NX1");
  for (const std::string& n : names) {
    Status s = P().ReplaceFile(staging + n, dest + n);
    if (!s.ok()) return s.WithMessage(n + " nach " + dest + ": " + s.message());
  }
  return Status::Ok();
}

void Migration::FF2ToNx(const OldDataList& list, const std::string& target, bool into_local,
                        const std::string& converter_dir_in) {
  const std::string converter_dir = base::PathWithBackslash(converter_dir_in);
  if (!EnoughSpace(list, target)) return;
  ui_.Trace("ForceDirectories(" + converter_dir + ")");
  (void)P().MakeFolders(converter_dir);
  if (!CopyConverter(converter_dir)) return;

  for (size_t i = 0; i < list.size(); ++i) {
    const OldData& src = list[i];
    std::string dest = base::PathWithBackslash(target);
    // The folder number comes from the list index: for [QrvDB, A, B] the targets are target,
    // "target\DB_2\" and "target\DB_3\".
    if (!base::EqualsIgnoreCase(src.alias, kMainAlias)) dest += "DB_" + std::to_string(i + 1) + "\\";
    ui_.Trace("ForceDirectories(" + dest + ")");
    (void)P().MakeFolders(dest);
    // The converter writes into a staging folder beside the target; the tables move in only when it
    // converted everything, so a failed, crashed or cut-off run never leaves a partial database.
    const std::string staging = StagingFolderOf(dest);
    // A staging folder left by an earlier run is deleted first, so no old files can be moved in
    // with the new ones.
    if (P().DirectoryExists(WithoutTrailingSeparator(staging))) runtime::DeleteFolder(staging);
    (void)P().MakeFolders(staging);
    ui_.Trace("FF2ToNx(" + converter_dir + ") " + src.folder + " -> " + dest);
    // Connections are closed before the tables are renamed and converted, so that no table file
    // stays open.
    ui_.CloseEngines();

    // The old_/new_ tables are hidden only for the converter run and are renamed back right after
    // it, whatever the outcome.
    std::vector<std::string> hidden = HideOldTables(src.folder);
    ui_.GrantEveryoneWrite(src.folder);
    auto code = ui_.RunAndWait(kRunText, converter_dir + kConverterExe, ConverterParameters(src.folder, staging),
                               converter_dir);
    RestoreOldTables(src.folder, hidden);

    bool ok = code.ok() && ConverterSucceeded(*code);
    if (code.ok())
      ui_.Trace("FF2ToNx: Exitcode " + std::to_string(*code) + " (" + ConverterExitText(*code) + ")");
    else
      ui_.Trace("FF2ToNx: " + code.status().message());
    if (ok) {
      // The marker is written with the tables, before they move in.
      Status s = settings_.mark_converted(staging);
      if (!s.ok()) {
        // Without its marker a later run could not tell the data apart from a new database; report it
        // like a failed conversion.
        ui_.Trace("MarkConvertedFromFF2(" + staging + ") - " + s.message());
        ok = false;
      }
    }
    if (ok) {
      Status s = MoveIn(staging, dest);
      if (!s.ok()) {
        ui_.Trace("FF2ToNx: Tabellen nicht übernommen - " + s.message());
        ok = false;
      }
    }
    // Deleted in every case; after a successful MoveIn it holds no table files any more.
    runtime::DeleteFolder(staging);
    if (ok) {
      // For a local installation every database, QrvDB included, is written to the program INI.
      // For a server installation only extra databases are recorded for ExtraAliases. A failed INI
      // write is only traced and does not change ok.
      if (into_local) {
        Status s = P().ProfileWrite(settings_.program_ini, "DBAliasList", src.alias, dest);
        if (!s.ok()) ui_.Trace("DBAliasList " + src.alias + " - " + s.message());
      } else if (!base::EqualsIgnoreCase(src.alias, kMainAlias)) {
        extra_aliases_.emplace_back(src.alias, dest);
      }
    } else {
      ui_.Message("Die Datenbank in \"" + src.folder + "\" konnte nicht auf die neue Version migriert werden!\n" +
                  "Sie müssen Ihre Daten mit dem Konvertierungstool KONVIDO.EXE von der CD konvertieren.");
    }
    // One result per listed database, in list order, failures included. An early return for lack
    // of space or a failed converter copy records none.
    results_.push_back({src, dest, ok});
  }
}

std::vector<std::string> Migration::HideOldTables(const std::string& folder_in) {
  const std::string folder = base::PathWithBackslash(folder_in);
  std::vector<std::string> names;
  // All matches are collected before any renaming, so a renamed file cannot show up in a later
  // search.
  for (const char* pattern : {"old_*.ff2", "new_*.ff2"}) {
    auto found = P().FindFiles(folder + pattern);
    if (!found.ok()) continue;
    for (const auto& e : *found)
      if (!(e.attributes & platform::kAttrDirectory)) names.push_back(e.name);
  }
  std::vector<std::string> hidden;
  for (const std::string& n : names) {
    // A name that could not be renamed is traced and left out of the result, so RestoreOldTables
    // never touches it.
    if (runtime::MoveFileForced(folder + n, folder + HiddenName(n)))
      hidden.push_back(n);
    else
      ui_.Trace("HideOldTables: " + n + " nicht umbenannt");
  }
  return hidden;
}

void Migration::RestoreOldTables(const std::string& folder_in, const std::vector<std::string>& names) {
  const std::string folder = base::PathWithBackslash(folder_in);
  // A file that cannot be renamed back stays ".ffx"; RecoverInterruptedRun renames it at the next
  // start unless an ".ff2" of the same name exists by then.
  for (const std::string& n : names)
    if (!runtime::MoveFileForced(folder + HiddenName(n), folder + n))
      ui_.Trace("RestoreOldTables: " + HiddenName(n) + " nicht zurückbenannt");
}

}  // namespace qv::wizard::migrate
