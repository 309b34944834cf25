// Taking over the previous generation's data under Wine: the real install.exe (silent) and KONVIDO.EXE on
// the demo medium, over an old installation made by the test (registry values of the old generation,
// client databases of FlashFiler tables, a stand-in old server program and service). Every converted
// table is compared record by record with its source.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ff2/table.h"
#include "ff2/writer.h"
#include "medium/medium.h"
#include "platform/win32/registry_view.h"
#include "tablestore/tablestore.h"
#include "../common/e2e_ff2.h"
#include "../common/e2e_files.h"
#include "../common/e2e_windows.h"

namespace {

using namespace qv::e2e;

// ---------------------------------------------------------------------------------------------------
// Win32 helpers

const std::string kBin = HostPath(Q_BIN_DIR) + "\\";
const std::string kDemo = HostPath(Q_SOURCE_DIR) + "\\demo\\medium\\";
const std::string kSamples = HostPath(Q_SOURCE_DIR) + "\\src\\ff2\\tests\\data\\";
const std::string kWork = HostPath(Q_TEST_BIN_DIR) + "\\";
const std::string kOldServerExe = HostPath(Q_OLD_SERVER);
const std::string kOldServiceExe = HostPath(Q_OLD_SERVICE);
const std::string kOld = kWork + "alt\\";  // everything of the previous generation lives below

const std::string kProgramFiles = MachineFolder32(L"ProgramFilesDir");
const std::string kCommonFiles = MachineFolder32(L"CommonFilesDir");
const std::string kClient = kProgramFiles + "\\Morvane\\Quarvel Demo\\";
const std::string kNewData = kClient + "NxDataDB\\";
const std::string kProgramIni = kClient + "DemoApp.INI";
const std::string kAppKey = "Software\\Morvane\\Quarvel Demo";
const std::string kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelDemo";
const char* const kOldKeys[] = {"Software\\Morvane\\Morvane Quarvel", "Software\\Morvane\\DB-Server",
                                "Software\\Morvane\\DB-Service"};

// Names of the files of a folder (not below), sorted.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W(folder + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(U(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}
// Every file below `folder` with its content, to show that the old data stays as it was.
void Snapshot(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W(folder + rel + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string n = U(fd.cFileName);
    if (n == "." || n == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Snapshot(folder, rel + n + "\\", out);
    else
      (*out)[rel + n] = ReadAll(folder + rel + n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
std::string IniValue(const std::string& file, const std::string& section, const std::string& key) {
  wchar_t buf[1024] = L"";
  GetPrivateProfileStringW(W(section).c_str(), W(key).c_str(), L"<absent>", buf, 1024, W(file).c_str());
  return U(buf);
}

// ---------------------------------------------------------------------------------------------------
// Old data

// The client master table: one field of the kinds a client record has, umlauts and NULLs included.
void WriteMasterTable(const std::string& folder, const std::string& office) {
  using qv::ff2::FieldType;
  qv::ff2::Dictionary d;
  auto field = [&](const char* name, FieldType type, int units = 0, int decimals = 0) {
    qv::ff2::FieldDef f;
    f.name = name;
    f.type = type;
    f.units = units;
    f.decimals = decimals;
    d.fields.push_back(f);
  };
  field("MandNr", FieldType::kInt32);
  field("Name", FieldType::kShortString, 60);
  field("Geburtstag", FieldType::kStDate);
  field("Erfasst", FieldType::kDateTime);
  field("Honorar", FieldType::kCurrency);
  field("Steuersatz", FieldType::kDouble);
  field("Aktiv", FieldType::kBoolean);
  field("Notiz", FieldType::kBlobMemo);
  auto w = qv::ff2::TableWriter::Create(folder + "MANDSTAMM.FF2", d);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  using V = qv::ff2::Value;
  for (int i = 1; i <= 25; ++i) {
    std::vector<V> row = {V::Int(1000 + i),
                          V::String(office + u8" Mandant Müller-Lüdenscheid " + std::to_string(i)),
                          V::Date(1950 + i, 1 + i % 12, 1 + i % 28),
                          V::DateTime(2005, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 7),
                          V::Currency(123456 * i),
                          V::Double(0.19 + i / 100.0),
                          V::Bool(i % 2 == 0),
                          V::String(std::string(50 * i, 'x') + u8" Bemerkung Größe")};
    if (i % 7 == 0) row[2] = row[4] = row[7] = V::Null();
    ASSERT_TRUE((*w)->AddRecord(row).ok()) << i;
  }
  ASSERT_TRUE((*w)->Finish().ok());
}

// A client database: the master table and two real sample tables.
void MakeClientDb(const std::string& folder, const std::string& office) {
  MakeDirs(folder);
  WriteMasterTable(folder, office);
  CopyFileW(W(kSamples + "test1.FF2").c_str(), W(folder + "test1.FF2").c_str(), FALSE);
  CopyFileW(W(kSamples + "test4.FF2").c_str(), W(folder + "Akten.FF2").c_str(), FALSE);
}

// Whether a source value (ff2::ValueToText, or a BLOB's bytes) and the converted one (the table store's
// text) are the same: NULL and "" alike, numbers by value (the two texts differ in trailing zeros),
// Booleans ignoring case.
bool SameValue(const std::string& a, const std::string& b) {
  auto number = [](const std::string& t, double* v) {
    char* end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    return !t.empty() && end && *end == '\0';
  };
  double x = 0, y = 0;
  if (number(a, &x) && number(b, &y)) return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])) ||
        (a[i] != b[i] && a != "true" && a != "false"))
      return false;
  return true;
}

// Every record of the FlashFiler table equals the converted one, field by field, in record order.
void ExpectSameRecords(const std::string& ff2_file, const std::string& nx_folder, const std::string& table) {
  SCOPED_TRACE(ff2_file + " -> " + nx_folder + table);
  auto src = qv::ff2::Table::Open(ff2_file);
  ASSERT_TRUE(src.ok()) << src.status().ToString();
  auto db = qv::ts::Database::OpenFolder(nx_folder.substr(0, nx_folder.size() - 1), "nx1");
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto dst = db->OpenTable(table, {"", "", true});
  ASSERT_TRUE(dst.ok()) << dst.status().ToString();
  qv::ts::Table& t = **dst;
  ASSERT_TRUE(t.SetIndex("").ok());
  const auto& fields = (*src)->dictionary().fields;
  auto cursor = (*src)->OpenCursor();
  ASSERT_TRUE(cursor.ok());
  int64_t n = 0;
  ASSERT_TRUE(t.First().ok());
  while ((*cursor)->Next()) {
    ASSERT_FALSE(t.eof()) << "record " << n << " missing";
    for (size_t f = 0; f < fields.size(); ++f) {
      qv::ff2::Value v = (*cursor)->Get(static_cast<int>(f));
      std::string want;
      if (v.kind == qv::ff2::ValueKind::kBlob) {
        auto blob = (*src)->ReadBlob(static_cast<uint64_t>(v.i));
        ASSERT_TRUE(blob.ok());
        want = *blob;
      } else {
        want = qv::ff2::ValueToText(v);
      }
      std::string got;
      if (fields[f].IsBlob()) {
        auto b = t.GetBlob(fields[f].name);
        ASSERT_TRUE(b.ok()) << fields[f].name;
        got = *b;
      } else {
        auto g = t.GetText(fields[f].name);
        ASSERT_TRUE(g.ok()) << fields[f].name << ": " << g.status().ToString();
        got = *g;
      }
      EXPECT_TRUE(SameValue(want, got)) << "record " << n << " field " << fields[f].name << ": " << want
                                        << " != " << got;
    }
    ++n;
    ASSERT_TRUE(t.Next().ok());
  }
  ASSERT_TRUE((*cursor)->status().ok());
  EXPECT_TRUE(t.eof()) << "more records than the source's " << n;
  EXPECT_GT(n, 0);
}

void ExpectDatabaseConverted(const std::string& old_folder, const std::string& new_folder) {
  for (const char* table : {"MANDSTAMM", "test1", "Akten"})
    ExpectSameRecords(old_folder + table + ".FF2", new_folder, table);
}

// The marker row of a database taken over.
bool HasMarker(const std::string& folder) {
  auto db = qv::ts::Database::OpenFolder(folder.substr(0, folder.size() - 1), "nx1");
  if (!db.ok() || !db->TableExists("DBinstMerker")) return false;
  auto t = db->OpenTable("DBinstMerker", {qv::medium::TablePasswordSetting(), "", true});
  if (!t.ok()) return false;
  auto found = (*t)->FindKey({qv::ts::Value::Text("vonFF2Uebernommen")});
  return found.ok() && *found;
}

// ---------------------------------------------------------------------------------------------------

class MigrationE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    medium_ = kWork + "medium\\";
    RemoveTree(medium_.substr(0, medium_.size() - 1));
    ASSERT_EQ(MakeMedium(kBin, kDemo + "medium.ini", medium_), 0) << "mkmedia failed";
    ASSERT_TRUE(Exists(medium_ + "KONVIDO.EXE"));
  }
  void SetUp() override { Clean(); }
  void TearDown() override {
    if (HasFailure()) std::printf("%s\n", ReadAll(medium_ + "Installer.LOG").c_str());
    Clean();
  }
  static void Clean() {
    StopProcessesOf(kClient + "DemoApp.exe");
    StopProcessesOf(kOld + "Server\\dbserver.exe");
    StopProcessesOf(kClient + "KONVIDO.EXE");
    RemoveTree(kClient.substr(0, kClient.size() - 1));
    RemoveTree(kCommonFiles + "\\Morvane\\Quarvel Demo");
    RemoveTree(kCommonFiles + "\\Morvane\\QuarvelDemo");
    RemoveTree(kOld.substr(0, kOld.size() - 1));
    DeleteFileW(W(medium_ + "Installer.LOG").c_str());
    qv::platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(kAppKey));
    qv::platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(kUninstallKey));
    for (const char* k : kOldKeys) qv::platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(k));
  }
  // The old single-user program folder with DataDB and the INI file listing further databases.
  static void OldSingleUser(const std::string& aliases) {
    MakeClientDb(kOld + "Quarvel\\DataDB\\", "Haupt");
    WriteAll(kOld + "Quarvel\\KVPStart.INI", "[DBAliasList]\r\n" + aliases);
    ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kOldKeys[0], "InstallPath", kOld + "Quarvel"));
  }
  // Runs the wizard silently with its trace on and returns its exit code. The converter started by the
  // wizard (-nowait) must not ask whether to show its error log; should it ask, the question is counted
  // and answered No, so that the run does not hang.
  int Install() {
    WriteAll(medium_ + "Installer.LOG", "");
    converter_questions_ = 0;
    long code = -1;
    {
      Process wizard(medium_ + "install.exe", "/Silent");
      if (!wizard.ok()) return -1;
      for (DWORD waited = 0; wizard.Running() && waited < 300000; waited += 200) {
        wizard.Wait(200);
        HWND box = FindMessageBox(0, "Fehlerprotokoll anzeigen?");
        if (!box) continue;
        ++converter_questions_;
        Press(GetDlgItem(box, IDNO));
        for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
      }
      code = wizard.Wait(0);  // -1 when it did not end in time (the destructor ends it)
    }
    StopProcessesOf(kClient + "DemoApp.exe");
    StopProcessesOf(kClient + "KONVIDO.EXE");
    trace_ = Lines(ReadAll(medium_ + "Installer.LOG"));
    return static_cast<int>(code);
  }
  int converter_questions_ = 0;
  std::vector<std::string> trace_;
  static std::string medium_;
};
std::string MigrationE2E::medium_;

TEST_F(MigrationE2E, SingleUserUpdateTakesOverDataDBAndAnExtraAlias) {
  MakeClientDb(kOld + "Kanzlei2\\", "Zweit");
  MakeDirs(kOld + "OhneMandanten\\");
  OldSingleUser("LocalDB=" + kOld + "Quarvel\\DataDB\r\nKanzlei2=" + kOld + "Kanzlei2\r\nLeer=" + kOld +
                "OhneMandanten\r\n");
  std::map<std::string, std::string> before;
  Snapshot(kOld, "", &before);

  ASSERT_EQ(Install(), 0);
  EXPECT_TRUE(Contains(trace_, "{24} LocalDataVor11_0_vorhanden=Ja"));
  EXPECT_TRUE(Contains(trace_, "{27} NxClientDataDBIstLeer=Ja"));
  ExpectDatabaseConverted(kOld + "Quarvel\\DataDB\\", kNewData);
  ExpectDatabaseConverted(kOld + "Kanzlei2\\", kNewData + "DB_2\\");
  EXPECT_TRUE(HasMarker(kNewData));
  EXPECT_TRUE(HasMarker(kNewData + "DB_2\\"));
  EXPECT_FALSE(Exists(kNewData + "DB_3"));
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "QrvDB"), kNewData);
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "Kanzlei2"), kNewData + "DB_2\\");
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "Leer"), "<absent>");
  // The converter stays in the program folder and goes with the installation.
  EXPECT_TRUE(Exists(kClient + "KONVIDO.EXE"));
  auto log = Lines(ReadAll(kClient + "install.log"));
  for (const char* f :
       {"KONVIDO.EXE", "FFSALIAS.FF2", "FFSINFO.FF2", "FFSTRAN.CFG", "ImporterEvents.nx1", "nxTrans.cfg"})
    EXPECT_TRUE(Contains(log, std::string("File Create: @") + f)) << f;
  // The old data is exactly as it was.
  std::map<std::string, std::string> after;
  Snapshot(kOld, "", &after);
  EXPECT_TRUE(before == after);
}

// The second database holds a table the converter cannot read: it is reported, gets neither marker nor
// alias, its old_/new_ tables are back under their names, and the third database still goes into DB_3.
TEST_F(MigrationE2E, FailingDatabaseIsReportedAndTheNextOneStillConverted) {
  MakeClientDb(kOld + "Kaputt\\", "Kaputt");
  WriteAll(kOld + "Kaputt\\Belege.FF2", std::string(8192, '\x5a'));  // no FlashFiler table
  CopyFileW(W(kSamples + "test1.FF2").c_str(), W(kOld + "Kaputt\\old_Akten.ff2").c_str(), FALSE);
  CopyFileW(W(kSamples + "test4.FF2").c_str(), W(kOld + "Kaputt\\new_Akten.ff2").c_str(), FALSE);
  MakeClientDb(kOld + "Kanzlei3\\", "Dritt");
  CopyFileW(W(kSamples + "test1.FF2").c_str(), W(kOld + "Kanzlei3\\old_Rest.FF2").c_str(), FALSE);
  OldSingleUser("Kaputt=" + kOld + "Kaputt\r\nKanzlei3=" + kOld + "Kanzlei3\r\n");
  std::map<std::string, std::string> before;
  Snapshot(kOld, "", &before);

  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(converter_questions_, 0) << "a silent installation asked about the converter's error log";
  EXPECT_TRUE(Contains(trace_, "FF2ToNx: Exitcode 3"));
  EXPECT_TRUE(Contains(trace_, "Meldung: Die Datenbank in \"" + kOld + "Kaputt\\\" konnte nicht auf die neue"));
  EXPECT_TRUE(HasMarker(kNewData));
  EXPECT_FALSE(HasMarker(kNewData + "DB_2\\"));
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "Kaputt"), "<absent>");
  ExpectDatabaseConverted(kOld + "Kanzlei3\\", kNewData + "DB_3\\");
  EXPECT_TRUE(HasMarker(kNewData + "DB_3\\"));
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "Kanzlei3"), kNewData + "DB_3\\");
  // Leftover old_/new_ tables took no part and are back.
  EXPECT_EQ(Files(kOld + "Kaputt\\"), (std::vector<std::string>{"Akten.FF2", "Belege.FF2", "MANDSTAMM.FF2",
                                                                "new_Akten.ff2", "old_Akten.ff2", "test1.FF2"}));
  for (const char* db : {"DB_2\\", "DB_3\\"})
    for (const auto& f : Files(kNewData + db)) EXPECT_TRUE(f.rfind("old_", 0) && f.rfind("new_", 0)) << db << f;
  std::map<std::string, std::string> after;
  Snapshot(kOld, "", &after);
  EXPECT_TRUE(before == after);
}

// A new database that already holds clients is never converted into.
TEST_F(MigrationE2E, ExistingNewMasterTableLeavesEverythingAlone) {
  OldSingleUser("");
  MakeDirs(kNewData);
  WriteAll(kNewData + "MANDSTAMM.NX1", "schon da");

  ASSERT_EQ(Install(), 0);
  EXPECT_TRUE(Contains(trace_, "{27} NxClientDataDBIstLeer=Nein"));
  EXPECT_EQ(ReadAll(kNewData + "MANDSTAMM.NX1"), "schon da");
  EXPECT_FALSE(Exists(kClient + "KONVIDO.EXE"));
  EXPECT_FALSE(Contains(trace_, "FF2ToNx("));
}

// No old single-user data, but an old server program serving QrvDB, Kanzlei2 and UpdateDB: the server is
// closed by its window, both client databases are converted (UpdateDB never looked at), and the server is
// started again afterwards. The silent run answers the question with Yes.
TEST_F(MigrationE2E, OldServerProgramIsStoppedAndItsDatabasesTakenOver) {
  const std::string server = kOld + "Server\\";
  MakeDirs(server);
  ASSERT_TRUE(CopyFileW(W(kOldServerExe).c_str(), W(server + "dbserver.exe").c_str(), FALSE));
  MakeClientDb(kOld + "QrvDaten\\", "Server");
  MakeClientDb(kOld + "Kanzlei2\\", "Zweit");
  MakeClientDb(kOld + "Update\\", "Update");
  WriteOldAliasTable(server,
                     {{"QrvDB", kOld + "QrvDaten"}, {"UpdateDB", kOld + "Update"}, {"Kanzlei2", kOld + "Kanzlei2"}});
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kOldKeys[1], "InstallPath", server));
  Process old_server(server + "dbserver.exe");
  ASSERT_TRUE(old_server.ok());
  for (int i = 0; i < 100 && !FindWindowW(L"TApplication", L"MRV-DBServer"); ++i) Sleep(100);
  ASSERT_TRUE(FindWindowW(L"TApplication", L"MRV-DBServer"));

  ASSERT_EQ(Install(), 0);
  old_server.Wait(10000);
  EXPECT_FALSE(old_server.Running()) << "the old server was not closed";
  EXPECT_TRUE(Contains(trace_, "{21} FF2ServerLokalVorhanden=Ja"));
  EXPECT_TRUE(Contains(trace_, "Frage: Es wurde ein Datenbankserver der Vorg"));
  ExpectDatabaseConverted(kOld + "QrvDaten\\", kNewData);
  ExpectDatabaseConverted(kOld + "Kanzlei2\\", kNewData + "DB_2\\");
  EXPECT_FALSE(Exists(kNewData + "DB_3"));
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "Kanzlei2"), kNewData + "DB_2\\");
  EXPECT_EQ(IniValue(kProgramIni, "DBAliasList", "UpdateDB"), "<absent>");
  // Stopped before the conversion and started again after it.
  for (int i = 0; i < 100 && Lines(ReadAll(server + "calls.txt")).size() < 3; ++i) Sleep(100);
  EXPECT_EQ(Lines(ReadAll(server + "calls.txt")), (std::vector<std::string>{"start", "close", "start"}));
  StopProcessesOf(server + "dbserver.exe");
}

// The old server runs as a service: its program is called with "/u" before and "/i" after the conversion.
TEST_F(MigrationE2E, OldServiceIsUnregisteredAndRegisteredAgain) {
  const std::string server = kOld + "Server\\", service = kOld + "Dienst\\";
  MakeDirs(server);
  MakeDirs(service);
  ASSERT_TRUE(CopyFileW(W(kOldServerExe).c_str(), W(server + "dbserver.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(W(kOldServiceExe).c_str(), W(service + "dbsrvice.exe").c_str(), FALSE));
  MakeClientDb(kOld + "QrvDaten\\", "Dienst");
  WriteOldAliasTable(server, {{"QrvDB", kOld + "QrvDaten"}});
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kOldKeys[1], "InstallPath", server));
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kOldKeys[2], "InstallPath", service));

  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(Lines(ReadAll(service + "calls.txt")), (std::vector<std::string>{"/u", "/i"}));
  EXPECT_FALSE(Exists(server + "calls.txt"));  // the program was neither closed nor started
  ExpectDatabaseConverted(kOld + "QrvDaten\\", kNewData);
  EXPECT_TRUE(HasMarker(kNewData));
}

}  // namespace
