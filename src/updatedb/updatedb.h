// The update database on the database server (alias "UpdateDB"): the tables workstations take their
// program files from, the version rule that decides whether the installation package must be copied into
// it, the copy itself, and TDBManager, which creates and restructures maintained tables.
//
//   UpdateDB upd(link, ui, TablePasswordSetting());
//   auto old = upd.UpdateDBveraltet(check);                  // true: fill it
//   if (old.ok() && *old && upd.CopyNetFiles(fill) == FillResult::kDone && fill.verein_number != 0)
//     upd.CopyNetFilesVerein(fill);
//
// Texts are UTF-8. Nothing here throws; results carry a Status (qv::Status / qv::Result) or a FillResult
// after the failure has been shown through FillUi. Not thread-safe: one thread (the wizard's GUI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "remote/remote.h"
#include "tablestore/tablestore.h"

namespace qv::updatedb {

// Codes of this library (besides the table store's).
enum UpdateDbCode : int {
  kDatabaseNewer = 30301,  // "Version der Updatedatenbank ist neuer als erwartet! ..."
  kTableNewer = 30302,     // "Version der Tabelle "…" ist neuer als erwartet!"
  kNoServer = 30303,       // "Server konnte nicht angesprochen werden! Ist er beendet?"
  kConvertFailed = 30304,  // a restructure failed; the messages were shown (abort silently)
};

inline constexpr char kAlias[] = "UpdateDB";
inline constexpr char kUpdFiles[] = "UpdFiles";
inline constexpr char kKomponents[] = "Komponents";
inline constexpr char kDBVersion[] = "DBVersion";
inline constexpr char kDBinstMerker[] = "DBinstMerker";
inline constexpr int kUpdFilesVersion = 104;
inline constexpr int kKomponentsVersion = 104;

// Layouts. UpdFiles is the installation medium's FileRecord layout. The builders leave the encryption
// engine empty; ConvertTable puts in "nx1xDefault".
ts::Dictionary UpdFilesDictionary();
ts::Dictionary KomponentsDictionary();
ts::Dictionary DBVersionDictionary();
ts::Dictionary DBinstMerkerDictionary();

// What the update database shows and asks on the screen. Every member has a silent default.
class FillUi {
 public:
  virtual ~FillUi() = default;
  virtual void ShowStatus(const std::string& /*text*/) {}  // the status line
  virtual void ShowItem(const std::string& /*text*/) {}    // the item line (file being copied)
  virtual void ShowProgress(int64_t /*pos*/, int64_t /*max*/) {}
  virtual void Busy(bool /*on*/) {}                   // hourglass cursor on/off
  virtual void Pump() {}                              // let the message queue run
  virtual void Trace(const std::string& /*line*/) {}  // trace log line
  virtual void ShowError(const std::string& /*text*/) {}
  virtual void ShowInfo(const std::string& /*text*/) {}
  // A Yes/No question; the default answer is No.
  virtual bool Ask(const std::string& /*question*/) { return false; }
};

// How the update database reaches its server: the wizard's connection settings and server search.
// search_again: run the server search first (after "Erneut suchen?" was answered with Yes). Errors:
// kServerNotFound when no server answers, kServerOutdated for a server that is too old.
using ServerLink = std::function<Result<ts::RemoteSession>(bool search_again)>;

// A table maintained by TDBManager.
struct TableSpec {
  std::string display_name;  // for messages ("Updatedateien")
  // Structure version: >= 0 is kept in the database's "DBVersion"; -1 creates the table when missing;
  // -2 converts it on every call.
  int version = 0;
  std::function<void(std::string* table, ts::Dictionary* dict)> builder;
};

// Creates and restructures tables; works on local (ts::Database) and remote (ts::RemoteDatabase)
// databases alike, through the interface both engines share (tablestore/engine.h).
class TDBManager {
 public:
  // program_folder: where "Restructure.INF" and the service-pack starter's INI live (written only when
  // not silent); starter_exe: the service-pack starter's file name ("KVPStart.exe").
  TDBManager(std::string password, FillUi* ui, std::string program_folder = "",
             std::string starter_exe = "KVPStart.exe");

  // Brings one table to wanted.version (see TableSpec). A newer stored version is kTableNewer; a failed
  // conversion leaves the old table and its "DBVersion" row as they were (kConvertFailed).
  Status EnsureTableVersion(ts::AnyDatabase& db, const TableSpec& wanted, bool silent);
  // Creates (missing) or restructures (different) the table; nothing when it already matches. An empty
  // encryption engine in dict becomes "nx1xDefault".
  Status ConvertTable(ts::AnyDatabase& db, const std::string& table, bool silent, ts::Dictionary dict,
                      const std::string& password);
  // 0 the same, 1 missing, 2 different dictionary or encryption engine.
  Result<int> CompareTableStructure(ts::AnyDatabase& db, const std::string& table, const ts::Dictionary& dict,
                                    const std::string& password);

 private:
  void AppendRestructureInf(const std::string& line, bool silent);
  std::string password_;
  FillUi* ui_;
  std::string program_folder_, starter_exe_;
  std::string display_name_;
};

struct PackageVersion {
  int major = 0, minor = 0, build = 0;
  bool update_pack = false;  // script key "UpdatePack"
};

// One component of the script's component list, with the keys of its section.
struct Component {
  std::string section;  // section name ("KompFibu")
  std::string name, komp_file, komp_name, description, base_dir;
  std::string link_rel_dir, link_target, link_name, param_string, subfolder, shell_folder;
  std::optional<std::string> link_description;  // "LinkDescription"; missing: Description is used
  bool files_shared = false, only_for_net = false, is_default = false, minimal = false;
  int64_t files_size = 0;
};

// One link of the sections "LinksNetlauf", "LinksNetlaufEinAus", "LinksToDelete" (keys … + n).
struct Link {
  std::string rel_dir, target, name, param_string, subfolder, shell_folder, description;
};
struct LinkSection {
  std::string name;
  std::vector<Link> links;  // 1 .. "count"
};

// Everything a fill needs from the installation package and its script.
struct FillInput {
  std::string medium_folder;  // the installation source (archive tables "<table>.dat")
  PackageVersion version;
  // Script sizes of the fixed tables "install", "instw98", "instwin", "instcom", "instnet", "instio"
  // (missing = 0: the table is not opened).
  std::vector<std::pair<std::string, int64_t>> table_sizes;
  std::vector<Component> components;  // in list order, selected or not
  std::vector<LinkSection> link_sections;
  int verein_number = 0;    // association number; 0 = none
  int64_t verein_size = 0;  // size of the association files ("instvv")
};

// The wizard's check inputs.
struct CheckInput {
  PackageVersion version;
  bool only_client = false;            // "/OnlyClient"
  bool ctrl_shift = false;             // Ctrl and Shift held: counts as current
  bool workstation_installed = false;  // then "aktuell" is not shown
};

enum class FillResult { kDone, kAbort };

class UpdateDB {
 public:
  UpdateDB(ServerLink link, FillUi* ui, std::string password);

  // Opens "UpdateDB" and creates/upgrades "DBVersion", "UpdFiles" and "Komponents" (silently).
  Status EnsureUpdateDBTables(ts::RemoteDatabase& db);
  // 0 no usable server, 1 must be filled (also after a fill that did not end), 2 current, 3 holds a newer
  // minor or build. kDatabaseNewer when it holds a newer major version.
  Result<int> CheckUpdateDBVersion(int major, int minor, bool update_pack, int build);
  // The wizard's decision: true exactly when the update database must be filled. Shows "Die
  // Update-Datenbank ist aktuell!" (unless the workstation is installed); kNoServer without a server.
  Result<bool> UpdateDBveraltet(const CheckInput& in);
  // Stores the package version and counts "UpdatePackVersion" (1 after a version change, else + 1).
  Status WriteDBVersion(int major, int minor, int build);
  // Copies one archive table into "UpdFiles" (rows whose "Version" is newer than the stored one; the
  // BLOB is streamed). size 0: nothing, true. Failures are shown; false then.
  bool CopyFilesToDB(const std::string& medium_folder, int64_t size, const std::string& table,
                     const std::string& prefix, const std::string& component, const std::string& status_text);
  // Wizard step [14]: the fixed tables, every component, "Komponents" and the version. kDone: go on
  // (to step [13] when in.verein_number != 0); kAbort: the failure was shown, go to the abort page.
  FillResult CopyNetFiles(const FillInput& in);
  // Wizard step [13]: the association files ("VereinAlle", "Verein" + number) of "instvv".
  FillResult CopyNetFilesVerein(const FillInput& in);

 private:
  // A session with "UpdateDB" and its "DBVersion" table open (the tables made or upgraded first).
  struct VersionTable {
    ts::RemoteSession session;
    ts::RemoteDatabase db;
    std::unique_ptr<ts::RemoteTable> table;
  };
  Status OpenVersions(VersionTable* v);
  Result<int> CheckVersions(int major, int minor, bool update_pack, int build);
  Result<ts::RemoteSession> Open(bool search_again);
  Status SetFillMark(bool on);
  Status RewriteKomponents(const FillInput& in);
  ServerLink link_;
  FillUi* ui_;
  FillUi silent_;
  std::string password_;
};

}  // namespace qv::updatedb
