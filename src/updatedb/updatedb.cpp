// The update database: layouts, TDBManager, the version rule and the fill. See updatedb.h.
#include "updatedb/updatedb.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/encoding.h"
#include "base/ini.h"
#include "medium/medium.h"

namespace qv::updatedb {

namespace fs = std::filesystem;
using ts::FieldType;
using ts::Value;
namespace mf = medium::field;

namespace {

// Locale id given to every index built in this file; each AddIndex call here passes it.
constexpr int kSystemDefaultLocale = 0x0400;
// Name of the primary index in every layout here. The DBVersion, UpdFiles and Komponents tables
// are opened on it, so FindKey searches the unique key column.
constexpr char kPrimary[] = "FF$PRIMARY";
constexpr char kTableName[] = "TableName";
constexpr char kVersionNr[] = "VersionNr";
// A "DBVersion" row present from the start of a fill until its end: an interrupted fill is repeated.
constexpr char kFillMark[] = "FillInProgress";
// Size of the buffer CopyBlob reuses: one Read/Write pair moves at most 256 KiB of a BLOB.
constexpr size_t kChunk = 256 * 1024;
// Rows of one transaction while copying (a disk flush per block instead of per row).
constexpr int kBlockRows = 64;
// A copy transaction commits after kBlockRows rows or once its BLOB bytes reach 32 MiB, whichever
// comes first. For example, rows of 8 MiB each reach 8, 16, 24 and then 32 MiB, so the commit
// comes after the fourth row.
constexpr int64_t kBlockBytes = 32 << 20;

// Status text when no ServerLink is set, and the error shown when a repeated server search also
// fails.
constexpr char kNotFound[] = "Datenbankserver nicht gefunden!";
constexpr char kSearchAgain[] = "Datenbankserver nicht gefunden! Erneut suchen?";

// Returns local time as "dd.mm.yyyy hh:mm:ss" for Restructure.INF lines and the INI's ConvertTime.
// The Windows and POSIX calls take their arguments in opposite order.
std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
  return buf;
}

// u8path makes UTF-8 folder and file names come out as the right native path on every platform.
fs::path PathOf(const std::string& folder, const std::string& name) { return fs::u8path(folder) / fs::u8path(name); }

// Long error text that ConvertTable shows after a failed restructure and returns as the
// kConvertFailed message.
std::string LongConvertMessage(const std::string& table) {
  return "Die Konvertierung der Tabelle \"" + table + "\" war nicht erfolgreich! \n" +
         "Sie müssen die Datenbank mit dem Datenprüfungsassistent prüfen, \n" +
         "oder eine Datensicherung zurückspielen!\n" + "\n" +
         "(Hinweis: Haben sich die vorangegangenen Fehlermeldungen auf einen\n" +
         " \"BLOB-Fehler\" bezogen, dann liegt die Fehlerursache wahrscheinlich\n" +
         " schon länger zurück. Die laufende Arbeit wird dabei selten beeinflusst,\n" +
         " aber eine Konvertierung ist nicht möglich. Diese Fehler können\n" +
         " von dem Datenprüfungsassistent i.d.R. behoben werden.)";
}

// The "VersionNr" of a "DBVersion" row; nullopt when the row is missing.
Result<std::optional<int64_t>> ReadVersion(ts::AnyTable& t, const std::string& name) {
  // The table must be open on kPrimary so FindKey matches the TableName column. A missing row
  // gives an empty optional, kept apart from a stored 0.
  auto found = t.FindKey({Value::Text(name)});
  if (!found.ok()) return found.status();
  if (!*found) return std::optional<int64_t>();
  // Reads from the row that FindKey positioned on.
  auto v = t.GetInt(kVersionNr);
  if (!v.ok()) return v.status();
  return std::optional<int64_t>(*v);
}

// Writes a "DBVersion" row (edit or insert).
Status WriteVersion(ts::AnyTable& t, const std::string& name, int64_t value) {
  auto found = t.FindKey({Value::Text(name)});
  if (!found.ok()) return found.status();
  // The primary index is unique, so each name has at most one row: the found row is edited,
  // otherwise one is inserted.
  Status s = *found ? t.Edit() : t.Insert();
  if (s.ok()) s = t.SetText(kTableName, name);
  if (s.ok()) s = t.SetInt(kVersionNr, value);
  if (s.ok()) s = t.Post();
  // Any failed step cancels the pending edit or insert, so the table is not left in that state for
  // the next call.
  if (!s.ok()) t.Cancel();
  return s;
}

}  // namespace

// ---- layouts

ts::Dictionary UpdFilesDictionary() {
  // Same layout as the medium's file records, but with the engine cleared. ConvertTable then fills
  // in the default engine before it compares with the stored table.
  ts::Dictionary d = medium::FileRecordDictionary();
  d.encryption_engine.clear();
  return d;
}

// CompareTableStructure compares whole dictionaries, so any change to a field, width or index here
// makes ConvertTable restructure. EnsureTableVersion only reaches that when the stored version is
// below kKomponentsVersion.
ts::Dictionary KomponentsDictionary() {
  // The widths are the medium's (mkmedia and mkkvp refuse a script whose values do not fit).
  constexpr int kShort = medium::kKomponentsWidth, kLong = medium::kKomponentsLongWidth;
  ts::Dictionary d;
  for (const char* f : {"KompSection", "Name", "KompFile", "KompName"}) d.AddField(f, FieldType::kNullString, kShort);
  d.AddField("Description", FieldType::kNullString, kLong);
  for (const char* f : {"OnlyForNet", "FilesShared", "Default", "Minimal"}) d.AddField(f, FieldType::kBoolean);
  d.AddField("FilesSize", FieldType::kInt32);
  for (const char* f : {"BaseDir", "LinkRelDir", "LinkTarget", "LinkName"})
    d.AddField(f, FieldType::kNullString, kShort);
  d.AddField("LinkDescrip", FieldType::kNullString, kLong);
  for (const char* f : {"ParamString", "Subfolder", "ShellFolder"}) d.AddField(f, FieldType::kNullString, kShort);
  d.AddIndex(kPrimary, {"KompSection"}, true, true, kSystemDefaultLocale);
  d.AddIndex("IdxKomponente", {"Name"}, false, true, kSystemDefaultLocale);
  // Selects IdxKomponente, the second index added; DBVersion uses 0 for its only index.
  d.default_index = 1;
  return d;
}

ts::Dictionary DBVersionDictionary() {
  ts::Dictionary d;
  // TableName width 20 bounds every key stored here. "BuildProductVersion" (19 characters) and
  // "FillInProgress" (14) fit.
  d.AddField(kTableName, FieldType::kNullString, 20);
  d.AddField(kVersionNr, FieldType::kInt32);
  d.AddIndex(kPrimary, {kTableName}, true, true, kSystemDefaultLocale);
  d.default_index = 0;
  return d;
}

ts::Dictionary DBinstMerkerDictionary() {
  ts::Dictionary d;
  d.AddField("Merker", FieldType::kNullString, 20);
  d.AddField("Datum", FieldType::kDateTime);
  d.AddIndex(kPrimary, {"Merker"}, true, true, kSystemDefaultLocale);
  d.default_index = 0;
  return d;
}

// ---- TDBManager

TDBManager::TDBManager(std::string password, FillUi* ui, std::string program_folder, std::string starter_exe)
    : password_(std::move(password)),
      ui_(ui),
      program_folder_(std::move(program_folder)),
      starter_exe_(std::move(starter_exe)) {}

// Appends one CP1252 line with CRLF to the program folder's log, creating the file when missing.
// Nothing happens when silent or when no program folder was given.
void TDBManager::AppendRestructureInf(const std::string& line, bool silent) {
  if (silent || program_folder_.empty()) return;
  std::ofstream f(PathOf(program_folder_, "Restructure.INF"), std::ios::binary | std::ios::app);
  f << base::Utf8ToCp1252(line) << "\r\n";
}

// Returns 1 when the table is missing, without reading anything. Otherwise it reads the stored
// dictionary with the password and returns 0 when it equals dict (engine included), else 2.
Result<int> TDBManager::CompareTableStructure(ts::AnyDatabase& db, const std::string& table, const ts::Dictionary& dict,
                                              const std::string& password) {
  if (!db.TableExists(table)) return 1;
  auto current = db.GetDictionary(table, password);
  if (!current.ok()) return current.status();
  return *current == dict ? 0 : 2;
}

Status TDBManager::ConvertTable(ts::AnyDatabase& db, const std::string& table, bool silent, ts::Dictionary dict,
                                const std::string& password) {
  // Done before the comparison, so a builder's empty engine matches a stored table that carries
  // the default engine.
  if (dict.encryption_engine.empty()) dict.encryption_engine = ts::kDefaultEncryptionEngine;
  auto cmp = CompareTableStructure(db, table, dict, password);
  if (!cmp.ok()) return cmp.status();
  if (*cmp == 0) return Status::Ok();
  // Logged for both creation and restructure, but not when the table already matches.
  AppendRestructureInf("Konvertierungsversuch am " + Now() + " - " + table, silent);
  // A missing table is created (replace false) instead of restructured.
  if (*cmp == 1) return db.CreateTable(table, dict, password, /*replace=*/false);

  ts::RestructureOptions o;
  o.password = password;
  // The progress text uses display_name_, which only EnsureTableVersion sets. A direct
  // ConvertTable call shows the previous name, or an empty one.
  o.progress = [&](int percent) {
    if (ui_) {
      ui_->ShowStatus("konvertiere Tabelle " + display_name_ + " " + std::to_string(percent) + "%");
      ui_->Pump();
    }
    return true;
  };
  Status s = db.Restructure(table, dict, o);
  if (s.ok()) {
    if (ui_) ui_->ShowStatus("konvertiere Tabelle " + display_name_ + " OK");
    return s;
  }
  // The table store left the old table as it was.
  AppendRestructureInf("Konvertierung fehlgeschlagen. Fehlermeldung: " + s.message(), silent);
  if (ui_) ui_->ShowError(s.message());
  // Records the failure in the starter's INI for later runs. With starter "KVPStart.exe" the file
  // is "KVPStart.ini" in the program folder.
  if (!silent && !program_folder_.empty()) {
    fs::path ini_path = PathOf(program_folder_, fs::u8path(starter_exe_).replace_extension(".ini").u8string());
    std::string text;
    {
      // A missing INI reads as empty text, so a new INI holding only the DBGen keys is written.
      std::ifstream in(ini_path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    base::IniDocument ini = base::IniDocument::ParseAnsi(text);
    ini.WriteBool("DBGen", "ConvertError", true);
    ini.WriteString("DBGen", "ConvertTable", table);
    ini.WriteString("DBGen", "ConvertTime", Now());
    ini.WriteString("DBGen", "ConvertMessage", s.message());
    std::ofstream out(ini_path, std::ios::binary | std::ios::trunc);
    out << ini.SerializeAnsi();
  }
  // The long text is shown after the store's own message. kConvertFailed tells callers the
  // messages were already shown.
  std::string text = LongConvertMessage(table);
  if (ui_) ui_->ShowError(text);
  return Status(kConvertFailed, text);
}

// Sets display_name_ first so ConvertTable's progress and status lines name this table.
Status TDBManager::EnsureTableVersion(ts::AnyDatabase& db, const TableSpec& wanted, bool silent) {
  display_name_ = wanted.display_name;
  std::string table;
  ts::Dictionary dict;
  wanted.builder(&table, &dict);
  // Without version bookkeeping (negative version, or no DBVersion table): -2 always converts,
  // anything else only creates a missing table, and no version row is written.
  if (wanted.version < 0 || !db.TableExists(kDBVersion)) {
    if (wanted.version == -2 || !db.TableExists(table)) return ConvertTable(db, table, silent, dict, password_);
    return Status::Ok();
  }
  {
    // The block closes this DBVersion handle before ConvertTable runs; a fresh one is opened
    // afterwards for the write.
    auto versions = db.OpenAnyTable(kDBVersion, {password_, kPrimary, false});
    if (!versions.ok()) return versions.status();
    auto stored = ReadVersion(**versions, table);
    if (!stored.ok()) return stored.status();
    // Skipped only when the stored version is at least the wanted one and the table exists. Stored
    // 105 against wanted 104 gives kTableNewer. Stored 103, or 104 with the table gone, converts
    // and writes 104.
    if (*stored && **stored >= wanted.version && db.TableExists(table)) {
      if (**stored > wanted.version)
        return Status(kTableNewer, "Version der Tabelle \"" + wanted.display_name + "\" ist neuer als erwartet!");
      return Status::Ok();
    }
  }
  Status s = ConvertTable(db, table, silent, dict, password_);
  if (!s.ok()) return s;
  auto versions = db.OpenAnyTable(kDBVersion, {password_, kPrimary, false});
  if (!versions.ok()) return versions.status();
  // The row is written only after a successful conversion, so a failure leaves the old version row
  // in place.
  return WriteVersion(**versions, table, wanted.version);
}

// ---- UpdateDB

UpdateDB::UpdateDB(ServerLink link, FillUi* ui, std::string password)
    : link_(std::move(link)), ui_(ui ? ui : &silent_), password_(std::move(password)) {}

Result<ts::RemoteSession> UpdateDB::Open(bool search_again) {
  // Without a link every open fails like an unanswered search.
  if (!link_) return Status(ts::kServerNotFound, kNotFound);
  return link_(search_again);
}

// DBVersion comes first because EnsureTableVersion keeps versions only when that table exists.
// kTableExists is accepted since the table may have appeared after the check.
Status UpdateDB::EnsureUpdateDBTables(ts::RemoteDatabase& db) {
  if (!db.TableExists(kDBVersion)) {
    ts::Dictionary d = DBVersionDictionary();
    d.encryption_engine = ts::kDefaultEncryptionEngine;
    Status s = db.CreateTable(kDBVersion, d, password_, /*replace=*/false);
    if (!s.ok() && s.code() != ts::kTableExists) return s;
  }
  // No program folder is given, so neither Restructure.INF nor the starter INI is touched; the
  // calls below are silent as well.
  TDBManager mgr(password_, ui_);
  TableSpec files{"Updatedateien", kUpdFilesVersion, [](std::string* t, ts::Dictionary* d) {
                    *t = kUpdFiles;
                    *d = UpdFilesDictionary();
                  }};
  TableSpec komps{"Komponenten", kKomponentsVersion, [](std::string* t, ts::Dictionary* d) {
                    *t = kKomponents;
                    *d = KomponentsDictionary();
                  }};
  // UpdFiles, then Komponents; the first failure stops.
  Status s = mgr.EnsureTableVersion(db, files, /*silent=*/true);
  if (s.ok()) s = mgr.EnsureTableVersion(db, komps, /*silent=*/true);
  return s;
}

// Fills v step by step. On a later failure v->session may already hold the session, which
// CheckVersions uses to tell "no server" from other errors.
Status UpdateDB::OpenVersions(VersionTable* v) {
  auto session = Open(false);
  if (!session.ok()) return session.status();
  v->session = *session;
  auto db = session->OpenDatabase(kAlias);
  if (!db.ok()) return db.status();
  v->db = *db;
  Status s = EnsureUpdateDBTables(v->db);
  if (!s.ok()) return s;
  auto t = v->db.OpenTable(kDBVersion, {password_, kPrimary, false});
  if (!t.ok()) return t.status();
  v->table = std::move(*t);
  return Status::Ok();
}

Result<int> UpdateDB::CheckUpdateDBVersion(int major, int minor, bool update_pack, int build) {
  ui_->Busy(true);
  Result<int> r = CheckVersions(major, minor, update_pack, build);
  ui_->Busy(false);
  return r;
}

Result<int> UpdateDB::CheckVersions(int major, int minor, bool update_pack, int build) {
  VersionTable v;
  Status s = OpenVersions(&v);
  // A session that never connected means no usable server and yields 0 instead of an error; errors
  // after connecting are returned.
  if (!s.ok()) return v.session.connected() ? Result<int>(s) : Result<int>(0);
  auto* t = &v.table;
  // Starts as current (2). Major, then minor, then build are compared, and a missing row counts as
  // older. For example, stored minor 2 against package minor 3 gives 1, and the build is not read.
  int result = 2;
  auto stored = ReadVersion(**t, "MajorProductVersion");
  if (!stored.ok()) return stored.status();
  if (!*stored || **stored < major)
    result = 1;
  else if (**stored > major)
    return Status(kDatabaseNewer,
                  "Version der Updatedatenbank ist neuer als erwartet!\nIst die Installations-CD veraltet?");
  if (result != 1) {
    stored = ReadVersion(**t, "MinorProductVersion");
    if (!stored.ok()) return stored.status();
    if (!*stored || **stored < minor)
      result = 1;
    else if (**stored > minor)
      result = 3;
  }
  // With an equal version, an update pack still forces a fill (1).
  if (result != 1) {
    stored = ReadVersion(**t, "BuildProductVersion");
    if (!stored.ok()) return stored.status();
    if (!*stored || **stored < build)
      result = 1;
    else if (**stored > build)
      result = 3;
    else if (update_pack)
      result = 1;
  }
  if (result == 2) {
    // A fill that did not end leaves its mark: the database may lack files its version promises. The mark
    // only turns "current" into "fill"; a database that holds a newer minor or build (3) stays untouched,
    // whatever fill of that newer package was interrupted.
    stored = ReadVersion(**t, kFillMark);
    if (!stored.ok()) return stored.status();
    if (*stored) result = 1;
  }
  return result;
}

Result<bool> UpdateDB::UpdateDBveraltet(const CheckInput& in) {
  bool result = false;
  // only_client skips the check and returns false without contacting the server.
  if (!in.only_client) {
    int check = 2;
    // With Ctrl and Shift held the database counts as current (2) without any server access.
    if (!in.ctrl_shift) {
      auto r = CheckUpdateDBVersion(in.version.major, in.version.minor, in.version.update_pack, in.version.build);
      if (!r.ok()) return r.status();
      check = *r;
    }
    if (check == 2 && !in.workstation_installed) ui_->ShowInfo("Die Update-Datenbank ist aktuell!");
    if (check == 0) return Status(kNoServer, "Server konnte nicht angesprochen werden! Ist er beendet?");
    // Only 1 means fill; 3 (newer minor or build) leaves the database as it is.
    result = check == 1;
  }
  ui_->Trace(std::string("{6} UpdateDBveraltet=") + (result ? "Ja" : "Nein"));
  return result;
}

Status UpdateDB::WriteDBVersion(int major, int minor, int build) {
  VersionTable v;
  Status s = OpenVersions(&v);
  if (!s.ok()) return s;
  auto* t = &v.table;
  bool changed = false;
  const std::pair<const char*, int> rows[] = {
      {"MajorProductVersion", major}, {"MinorProductVersion", minor}, {"BuildProductVersion", build}};
  for (const auto& [name, value] : rows) {
    auto stored = ReadVersion(**t, name);
    if (!stored.ok()) return stored.status();
    if (*stored && **stored == value) continue;
    // Only a rise counts as a change. A missing row counts as 0, so any positive value written
    // into an empty table sets changed.
    if (stored->value_or(0) < value) changed = true;
    s = WriteVersion(**t, name, value);
    if (!s.ok()) return s;
  }
  auto pack = ReadVersion(**t, "UpdatePackVersion");
  if (!pack.ok()) return pack.status();
  int64_t next = (!*pack || changed) ? 1 : **pack + 1;
  // Avoids rewriting a pack row that already holds 1 after a version change.
  if (*pack && **pack == next) return Status::Ok();
  return WriteVersion(**t, "UpdatePackVersion", next);
}

// Opens its own session on each call. Turning it on inserts the row with value 1 only when absent;
// turning it off deletes the row FindKey positioned on.
Status UpdateDB::SetFillMark(bool on) {
  VersionTable v;
  Status s = OpenVersions(&v);
  if (!s.ok()) return s;
  auto* t = &v.table;
  auto found = (*t)->FindKey({Value::Text(kFillMark)});
  if (!found.ok()) return found.status();
  if (on) return *found ? Status::Ok() : WriteVersion(**t, kFillMark, 1);
  return *found ? (*t)->Delete() : Status::Ok();
}

namespace {

// Copies the "Data" BLOB of the source row into the row being edited, chunk by chunk.
Status CopyBlob(ts::Table& src, ts::RemoteTable& dst, std::string& buf, int64_t* bytes) {
  // A null BLOB stays null in the target instead of being written as an empty one.
  auto null = src.IsNull(mf::kData);
  if (!null.ok()) return null.status();
  if (*null) return dst.SetNull(mf::kData);
  auto r = src.OpenBlobReader(mf::kData);
  if (!r.ok()) return r.status();
  auto w = dst.OpenBlobWriter(mf::kData);
  if (!w.ok()) return w.status();
  // Reads until a read returns 0 bytes. Every byte read is added to *bytes, which drives the 32
  // MiB commit limit.
  for (;;) {
    auto n = (*r)->Read(&buf[0], buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    *bytes += static_cast<int64_t>(*n);
    Status s = (*w)->Write(buf.data(), *n);
    if (!s.ok()) return s;
  }
  // The status of Close decides success, since that call ends the BLOB write.
  return (*w)->Close();
}

Status CopyRows(const std::string& medium_folder, const std::string& password, ts::RemoteDatabase& db,
                const std::string& table, const std::string& prefix, const std::string& component, FillUi& ui) {
  auto src_db = ts::Database::OpenFolder(medium_folder, medium::kArchiveExtension);
  if (!src_db.ok()) return src_db.status();
  // Opened on the medium's component index, so SetRange below can restrict rows to one component.
  auto src = src_db->OpenTable(table, {password, medium::kKomponenteIndex, true});
  if (!src.ok()) return src.status();
  ts::Table& in = **src;
  if (!component.empty()) {
    // A range from component to component keeps only that component's rows; an empty component
    // copies the whole table.
    Status s = in.SetRange({{Value::Text(component)}, {Value::Text(component)}});
    if (!s.ok()) return s;
  }
  auto dst = db.OpenTable(kUpdFiles, {password, kPrimary, false});
  if (!dst.ok()) return dst.status();
  ts::RemoteTable& out = **dst;
  // Counted after SetRange, so the progress maximum is the number of rows in range.
  auto max = in.RecordCount();
  if (!max.ok()) return max.status();
  ui.ShowProgress(0, *max);
  // kRelPathFile is missing from this list because it is the target key, set only on insert as
  // prefix plus path.
  const char* copied[] = {mf::kKomponente, mf::kVersion,  mf::kSharedFile,  mf::kNxCrypt, mf::kFileDate,
                          mf::kFileAttrib, mf::kFileSize, mf::kFileSizeZip, mf::kCrc};
  std::string buf(kChunk, '\0');
  int64_t pos = 0, block_bytes = 0;
  int block_rows = 0;
  Status s = in.First();
  for (; s.ok() && !in.eof(); s = in.Next()) {
    auto rel = in.GetText(mf::kRelPathFile);
    auto version = in.GetText(mf::kVersion);
    if (!rel.ok()) return rel.status();
    if (!version.ok()) return version.status();
    // Workstations install the row below the folder its key names; a path leading elsewhere never goes in.
    QV_RETURN_IF_ERROR(medium::CheckRelPathFile(*rel));
    // The prefix places rows in a target folder. For example "{WinSys}" and "x.dll" give the key
    // "{WinSys}x.dll".
    std::string key = prefix + *rel;
    auto found = out.FindKey({Value::Text(key)});
    if (!found.ok()) return found.status();
    bool copy = true;
    if (*found) {
      auto stored = out.GetText(mf::kVersion);
      if (!stored.ok()) return stored.status();
      // Byte-wise: "10" is not newer than "9"; "zzz - deleted" is newer than any digit-led version.
      copy = *version > *stored;
    }
    if (copy) {
      // The transaction starts with the first row actually copied. Rows skipped as not newer open
      // none.
      if (!db.InTransaction()) {
        s = db.StartTransaction();
        if (!s.ok()) return s;
      }
      s = *found ? out.Edit() : out.Insert();
      if (s.ok() && !*found) s = out.SetText(mf::kRelPathFile, key);
      for (const char* f : copied) {
        if (!s.ok()) break;
        auto v = in.Get(f);
        s = v.ok() ? out.Set(f, *v) : v.status();
      }
      if (s.ok()) s = CopyBlob(in, out, buf, &block_bytes);
      if (s.ok()) s = out.Post();
      if (!s.ok()) {
        out.Cancel();
        // The rows posted before the error stay.
        if (db.InTransaction()) db.Commit();
        return s;
      }
      // Commits per block instead of per row. The counters reset only after a successful commit.
      if (++block_rows >= kBlockRows || block_bytes >= kBlockBytes) {
        s = db.Commit();
        if (!s.ok()) return s;
        block_rows = 0;
        block_bytes = 0;
      }
    }
    // Item and progress advance for every row, copied or skipped, so the bar reaches RecordCount.
    ui.ShowItem(*rel);
    ui.ShowProgress(++pos, *max);
    ui.Pump();
  }
  if (!s.ok()) return s;
  // Commits the last partial block; nothing when no row was copied since the last commit.
  return db.InTransaction() ? db.Commit() : Status::Ok();
}

}  // namespace

bool UpdateDB::CopyFilesToDB(const std::string& medium_folder, int64_t size, const std::string& table,
                             const std::string& prefix, const std::string& component, const std::string& status_text) {
  ui_->Trace("-CopyFilesToDB: " + status_text + "  Komponente: " + table + "[" + component + "]");
  // A size of 0 means the script lists nothing for this table, so no server is contacted.
  if (size == 0) return true;
  ui_->ShowStatus(status_text);
  ui_->ShowProgress(0, 0);
  ui_->ShowItem("");
  auto session = Open(false);
  if (!session.ok()) {
    // Answering No (the default) returns false without showing an error.
    if (!ui_->Ask(kSearchAgain)) return false;
    session = Open(true);
    if (!session.ok()) {
      ui_->ShowError(kNotFound);
      return false;
    }
  }
  auto db = session->OpenDatabase(kAlias);
  // The fill mark is set before any row is copied, so a fill that is interrupted from here on
  // reads as "must fill" at the next check.
  Status s = db.ok() ? SetFillMark(true) : db.status();
  if (s.ok()) s = CopyRows(medium_folder, password_, *db, table, prefix, component, *ui_);
  // Closed on every path after the session opened, success or failure.
  session->Close();
  if (!s.ok()) {
    ui_->ShowError(s.message());
    return false;
  }
  return true;
}

Status UpdateDB::RewriteKomponents(const FillInput& in) {
  auto session = Open(false);
  if (!session.ok()) return session.status();
  auto db = session->OpenDatabase(kAlias);
  if (!db.ok()) return db.status();
  auto opened = db->OpenTable(kKomponents, {password_, kPrimary, false});
  if (!opened.ok()) return opened.status();
  ts::RemoteTable& t = **opened;
  // All or nothing: the old rows go and the new ones come in one transaction, so a row that cannot be
  // written (a value longer than its field) leaves the previous list as it was. The rows go to the server
  // in few requests (queued appends); each one's outcome is taken before the commit.
  Status s = db->StartTransaction();
  if (s.ok()) s = t.EmptyTable();
  // Every call shares s, so once one row fails the remaining calls do nothing and the commit below
  // is skipped.
  auto row = [&](std::initializer_list<std::pair<const char*, Value>> values) {
    if (!s.ok()) return;
    s = t.Insert();
    // Every call passes KompSection first; its value names the row in a failing field's message.
    const std::string section = values.begin()->second.as_string();
    for (const auto& [f, v] : values) {
      if (!s.ok()) break;
      s = t.Set(f, v);
      if (!s.ok()) s = s.WithMessage(std::string(kKomponents) + " [" + section + "] " + f + ": " + s.message());
    }
    if (s.ok()) {
      auto queued = t.PostQueued();
      // PostQueued returns true when the row went into the queue; otherwise the row is posted at
      // once.
      s = !queued.ok() ? queued.status() : *queued ? Status::Ok() : t.Post();
    }
    if (!s.ok()) t.Cancel();
  };
  auto T = [](const std::string& text) { return Value::Text(text); };
  for (const Component& c : in.components) {
    row({{"KompSection", T(c.section)},
         {"Name", T(c.name)},
         {"KompFile", T(c.komp_file)},
         {"KompName", T(c.komp_name)},
         {"Description", T(c.description)},
         {"OnlyForNet", Value::Bool(c.only_for_net)},
         {"FilesShared", Value::Bool(c.files_shared)},
         {"Default", Value::Bool(c.is_default)},
         {"Minimal", Value::Bool(c.minimal)},
         {"FilesSize", Value::Int(c.files_size)},
         {"BaseDir", T(c.base_dir)},
         {"LinkRelDir", T(c.link_rel_dir)},
         {"LinkTarget", T(c.link_target)},
         {"LinkName", T(c.link_name)},
         {"LinkDescrip", T(c.link_description.value_or(c.description))},
         {"ParamString", T(c.param_string)},
         {"Subfolder", T(c.subfolder)},
         {"ShellFolder", T(c.shell_folder)}});
  }
  // Fields not listed keep whatever Insert gives them. For version 5.2 the Name is "5.2".
  row({{"KompSection", T("ProductVersion")},
       {"Name", T(std::to_string(in.version.major) + "." + std::to_string(in.version.minor))},
       {"KompName", T("")},
       {"Description", T("Aktuelle Versionsnummer - nur interne Verwendung!")}});
  for (const LinkSection& sec : in.link_sections) {
    for (size_t n = 0; n < sec.links.size(); ++n) {
      const Link& l = sec.links[n];
      // Section names are numbered from 1, for example "LinksNetlauf_1", "LinksNetlauf_2". A name
      // too long for KompSection fails Set and rolls back the whole rewrite.
      row({{"KompSection", T(sec.name + "_" + std::to_string(n + 1))},
           {"Name", T("**LINK**")},
           {"KompName", T("")},
           {"Description", T(sec.name)},
           {"LinkRelDir", T(l.rel_dir)},
           {"LinkTarget", T(l.target)},
           {"LinkName", T(l.name)},
           {"ParamString", T(l.param_string)},
           {"Subfolder", T(l.subfolder)},
           {"ShellFolder", T(l.shell_folder)},
           {"LinkDescrip", T(l.description)}});
    }
  }
  std::vector<Status> outcomes;
  // Sends the queued rows and collects each one's outcome. The first error, in call order, becomes
  // the result.
  const Status end = t.FlushQueue(&outcomes);
  if (s.ok()) s = end;
  for (const Status& outcome : outcomes)
    if (s.ok() && !outcome.ok()) s = outcome;
  if (s.ok()) s = db->Commit();
  // Any failure, including a failed commit, discards the emptied table and the new rows together.
  if (!s.ok() && db->InTransaction()) db->Rollback();
  return s;
}

FillResult UpdateDB::CopyNetFiles(const FillInput& in) {
  ui_->Trace("-CopyNetFiles [14]");
  struct Fixed {
    const char* table;
    const char* prefix;
    const char* status;
  };
  // Only instwin and instcom get a prefix; their files are keyed below "{WinSys}" and
  // "{CommonFiles}".
  const Fixed fixed[] = {
      {"install", "", "kopiere Programmdateien..."},       {"instw98", "", "kopiere Programmdateien..."},
      {"instwin", "{WinSys}", "kopiere Systemdateien..."}, {"instcom", "{CommonFiles}", "kopiere Programmdateien..."},
      {"instnet", "", "kopiere Netzzugriffsdateien..."},   {"instio", "", "kopiere Ein/Auslagerungsdateien..."},
  };
  for (const Fixed& f : fixed) {
    int64_t size = 0;
    // Matches names ignoring case, and the last match wins. A table missing from the list keeps
    // size 0 and is skipped.
    for (const auto& [name, n] : in.table_sizes)
      if (base::EqualsIgnoreCase(name, f.table)) size = n;
    if (!CopyFilesToDB(in.medium_folder, size, f.table, f.prefix, "", f.status)) return FillResult::kAbort;
  }
  for (const Component& c : in.components) {
    // Each component is copied from its own archive table below its base_dir, whether selected or
    // not.
    if (!CopyFilesToDB(in.medium_folder, c.files_size, c.komp_file, c.base_dir, "",
                       "kopiere Komponente " + c.name + "..."))
      return FillResult::kAbort;
  }
  // The components and then the version: "DBVersion" describes the package only when all of it is in.
  Status s = RewriteKomponents(in);
  if (s.ok()) s = WriteDBVersion(in.version.major, in.version.minor, in.version.build);
  // When an association step follows, its end clears the mark instead, so an interrupted
  // association copy still reads as "must fill".
  if (s.ok() && in.verein_number == 0) s = SetFillMark(false);
  if (!s.ok()) {
    ui_->ShowError(s.message());
    return FillResult::kAbort;
  }
  return FillResult::kDone;
}

FillResult UpdateDB::CopyNetFilesVerein(const FillInput& in) {
  ui_->Trace("-CopyNetFilesVerein [13]");
  // Both passes read "instvv" with the same size. The first takes the rows of "VereinAlle", the
  // second those of, for example, "Verein7".
  if (!CopyFilesToDB(in.medium_folder, in.verein_size, "instvv", "", "VereinAlle", "kopiere Vereinsdateien..."))
    return FillResult::kAbort;
  if (!CopyFilesToDB(in.medium_folder, in.verein_size, "instvv", "", "Verein" + std::to_string(in.verein_number),
                     "kopiere Vereinsdateien..."))
    return FillResult::kAbort;
  // Cleared only after both passes succeed.
  Status s = SetFillMark(false);
  if (!s.ok()) {
    ui_->ShowError(s.message());
    return FillResult::kAbort;
  }
  return FillResult::kDone;
}

}  // namespace qv::updatedb
