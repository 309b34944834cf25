// Data migration from the previous product generation (see migrate.h).

#include "wizard/migrate/migrate.h"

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

constexpr const char* kSkipped[] = {"UpdateDB", "QrvDB", "LocalDB", "FrmsDB", "ElsterDB", "QrvFilesRoot"};
constexpr char kMarker[] = "vonFF2Uebernommen";
constexpr char kRunText[] = "Datenbank auf neue Version migrieren";
constexpr char kNoClientDb[] = "Es wurde keine Mandantendatenbank auf dem alten Datenbankserver gefunden!";
constexpr char kCopyFailed[] = "Das Konvertierungstool KONVIDO.EXE konnte nicht kopiert werden!";
// Files the converter leaves in its folder; recorded so that the removal of the installation takes them.
constexpr const char* kConverterFiles[] = {"KONVIDO.EXE", "FFSALIAS.FF2",       "FFSINFO.FF2",
                                           "FFSTRAN.CFG", "ImporterEvents.nx1", "nxTrans.cfg"};

platform::Platform& P() { return platform::Current(); }

std::string JaNein(bool b) { return b ? "Ja" : "Nein"; }

bool HasFile(const std::string& folder, const std::string& name) {
  return !folder.empty() && P().FileExists(base::PathWithBackslash(folder) + name);
}

// "C:\a\b.ff2" -> "C:\a\b.ffx" (the extension of the name is replaced).
std::string HiddenName(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".ffx";
}

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

}  // namespace

bool IsSkippedAlias(const std::string& alias) {
  if (base::Trim(alias).empty()) return true;
  for (const char* s : kSkipped)
    if (base::EqualsIgnoreCase(alias, s)) return true;
  return false;
}

std::string ConverterParameters(const std::string& source_folder, const std::string& target_folder) {
  return "\"-fd=" + source_folder + "\" \"-nd=" + target_folder + "\" -auto -nowait -noserver -noabort";
}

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

std::vector<std::pair<std::string, std::string>> ReadFF2Aliases(const std::string& folder) {
  // Read-only: the reader opens the alias table for reading only and never writes to the folder.
  return ff2::ReadFF2Aliases(WithoutTrailingSeparator(folder));
}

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
  Status s = *found ? tab.Edit() : tab.Insert();
  if (!s.ok()) return s;
  if (!*found) s = tab.SetText("Merker", kMarker);
  const base::LocalTime now = P().Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  if (s.ok()) s = tab.SetText("Datum", stamp);
  if (s.ok()) s = tab.Post();
  if (!s.ok()) tab.Cancel();
  return s;
}

Migration::Migration(MigrationUi& ui, Settings settings) : ui_(ui), settings_(std::move(settings)) {
  if (!settings_.read_aliases) settings_.read_aliases = [](const std::string& f) { return ReadFF2Aliases(f); };
  if (!settings_.mark_converted) {
    std::string pw = settings_.table_password;
    settings_.mark_converted = [pw](const std::string& f) { return MarkConvertedFromFF2(f, pw); };
  }
}

std::vector<OldData> Migration::ExtraEntries(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<OldData> out;
  for (const auto& [alias, path] : pairs) {
    if (IsSkippedAlias(alias)) continue;
    std::string folder = base::PathWithBackslash(base::Trim(path));
    if (base::Trim(path).empty() || !HasFile(folder, kMasterTable)) continue;
    out.push_back({alias, folder});
  }
  return out;
}

void Migration::TraceList(DecisionId decision, const OldDataList& list) {
  const std::string prefix = "{" + std::to_string(static_cast<int>(decision)) + "} ";
  for (size_t i = 0; i < list.size(); ++i)
    ui_.Trace(prefix + std::to_string(i) + ": " + list[i].alias + "=" + list[i].folder);
}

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
    if (main.empty() || !HasFile(main, kMasterTable)) {
      ui_.Message(kNoClientDb);
      ui_.Trace(DecisionLabel(DecisionId::FF2ServerLokalVorhanden) + "=Nein keine Mandantendatenbank gefunden!");
      return false;
    }
    list->push_back({kMainAlias, main});
    for (auto& e : ExtraEntries(aliases)) list->push_back(e);
    result = true;
  }
  ui_.Trace(DecisionLabel(DecisionId::FF2ServerLokalVorhanden) + "=" + JaNein(result));
  TraceList(DecisionId::FF2ServerLokalVorhanden, *list);
  return result;
}

bool Migration::LocalDataVor11_0_vorhanden(OldDataList* list) {
  list->clear();
  bool result = false;
  if (settings_.app_reg_path_key.find("Morvane") != std::string::npos) {
    std::string old = runtime::ReadRegPath(kOldProgramKey, "InstallPath", RegRoot::kLocalMachine);
    if (!old.empty()) {
      std::string data = old + "DataDB\\";
      result = HasFile(data, kMasterTable);
      if (result) {
        list->push_back({kMainAlias, data});
        std::string ini = old + "KVPStart.INI";
        std::vector<std::pair<std::string, std::string>> pairs;
        auto keys = P().ProfileKeys(ini, "DBAliasList");
        if (keys.ok())
          for (const std::string& k : *keys) {
            auto v = P().ProfileRead(ini, "DBAliasList", k);
            pairs.emplace_back(k, v.ok() ? *v : std::string());
          }
        for (auto& e : ExtraEntries(pairs)) list->push_back(e);
      }
    }
  }
  ui_.Trace(DecisionLabel(DecisionId::LocalDataVor11_0_vorhanden) + "=" + JaNein(result));
  TraceList(DecisionId::LocalDataVor11_0_vorhanden, *list);
  return result;
}

bool Migration::NxDataDBIstLeer(const std::string& folder, DecisionId decision) {
  bool empty = !HasFile(folder, "MANDSTAMM.NX1");
  ui_.Trace(DecisionLabel(decision) + "=" + JaNein(empty));
  return empty;
}

bool Migration::CloseOldDBServer() {
  uintptr_t w = P().FindTopWindow("TApplication", "MRV-DBServer");
  if (!w) return false;
  constexpr uint32_t kWmSysCommand = 0x0112, kScClose = 0xF060;
  P().SendWindowMessage(w, kWmSysCommand, kScClose, 0);
  // The old server may ask its own questions before it ends; wait for its window to go.
  while (P().FindTopWindow("TApplication", "MRV-DBServer")) runtime::WaitMs(1000);
  return true;
}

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

  std::string old_server = runtime::ReadRegPath(kOldServerKey, "InstallPath", RegRoot::kLocalMachine);
  std::string old_service = runtime::ReadRegPath(kOldServiceKey, "InstallPath", RegRoot::kLocalMachine);
  if (HasFile(old_server, "dbsrvice.exe")) old_service = old_server;
  const bool service = HasFile(old_service, "dbsrvice.exe");
  const bool program = HasFile(old_server, "dbserver.exe");
  constexpr int kShowNormal = 1;
  bool was_running = false;
  if (service) {
    if (P().ShellOpen("open", old_service + "dbsrvice.exe", "/u", old_service, kShowNormal) <= 32) {
      ui_.Message("DB-Service konnte nicht beendet werden!");
      return false;
    }
    runtime::WaitMs(3000);
  } else if (program) {
    was_running = CloseOldDBServer();
  }

  FF2ToNx(list, target, into_local, converter_dir);

  if (service) {
    if (P().ShellOpen("open", old_service + "dbsrvice.exe", "/i", old_service, kShowNormal) <= 32)
      ui_.Message("DB-Service konnte nicht gestartet werden!");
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
  for (const char* f : kConverterFiles) ui_.LogLine(std::string("File Create: @") + f);
  return true;
}

void Migration::FF2ToNx(const OldDataList& list, const std::string& target, bool into_local,
                        const std::string& converter_dir_in) {
  const std::string converter_dir = base::PathWithBackslash(converter_dir_in);
  ui_.Trace("ForceDirectories(" + converter_dir + ")");
  (void)P().MakeFolders(converter_dir);
  if (!CopyConverter(converter_dir)) return;

  for (size_t i = 0; i < list.size(); ++i) {
    const OldData& src = list[i];
    std::string dest = base::PathWithBackslash(target);
    if (!base::EqualsIgnoreCase(src.alias, kMainAlias)) dest += "DB_" + std::to_string(i + 1) + "\\";
    ui_.Trace("ForceDirectories(" + dest + ")");
    (void)P().MakeFolders(dest);
    ui_.Trace("FF2ToNx(" + converter_dir + ") " + src.folder + " -> " + dest);
    ui_.CloseEngines();

    std::vector<std::string> hidden = HideOldTables(src.folder);
    ui_.GrantEveryoneWrite(src.folder);
    auto code =
        ui_.RunAndWait(kRunText, converter_dir + kConverterExe, ConverterParameters(src.folder, dest), converter_dir);
    RestoreOldTables(src.folder, hidden);

    bool ok = code.ok() && ConverterSucceeded(*code);
    if (code.ok())
      ui_.Trace("FF2ToNx: Exitcode " + std::to_string(*code) + " (" + ConverterExitText(*code) + ")");
    else
      ui_.Trace("FF2ToNx: " + code.status().message());
    if (ok) {
      Status s = settings_.mark_converted(dest);
      if (!s.ok()) {
        // The data is there, but without its marker a later run could not tell it apart from a new
        // database; report it like a failed conversion.
        ui_.Trace("MarkConvertedFromFF2(" + dest + ") - " + s.message());
        ok = false;
      }
    }
    if (ok) {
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
    results_.push_back({src, dest, ok});
  }
}

std::vector<std::string> Migration::HideOldTables(const std::string& folder_in) {
  const std::string folder = base::PathWithBackslash(folder_in);
  std::vector<std::string> names;
  for (const char* pattern : {"old_*.ff2", "new_*.ff2"}) {
    auto found = P().FindFiles(folder + pattern);
    if (!found.ok()) continue;
    for (const auto& e : *found)
      if (!(e.attributes & platform::kAttrDirectory)) names.push_back(e.name);
  }
  std::vector<std::string> hidden;
  for (const std::string& n : names) {
    if (runtime::MoveFileForced(folder + n, folder + HiddenName(n)))
      hidden.push_back(n);
    else
      ui_.Trace("HideOldTables: " + n + " nicht umbenannt");
  }
  return hidden;
}

void Migration::RestoreOldTables(const std::string& folder_in, const std::vector<std::string>& names) {
  const std::string folder = base::PathWithBackslash(folder_in);
  for (const std::string& n : names)
    if (!runtime::MoveFileForced(folder + HiddenName(n), folder + n))
      ui_.Trace("RestoreOldTables: " + HiddenName(n) + " nicht zurückbenannt");
}

}  // namespace qv::wizard::migrate
