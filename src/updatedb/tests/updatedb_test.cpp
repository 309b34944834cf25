// The update database against a real server core on loopback: the version rule, the per-file copy rule,
// whole fills from archive tables with real ZIP archives, and TDBManager's table maintenance.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "medium/medium.h"
#include "tablestore/tests/test_util.h"
#include "updatedb/tests/fill_fixture.h"
#include "zip/zip.h"

namespace qv::updatedb {
namespace {

namespace fs = std::filesystem;
using dbserver::test::TestServer;
using test::kPassword;
using test::LinkTo;
using test::MakeArchive;
using test::SourceFile;
using ts::Value;

// Records what the update database shows and answers the questions.
struct RecordingUi : FillUi {
  std::vector<std::string> statuses, errors, infos, questions, traces;
  bool answer = false;
  void ShowStatus(const std::string& t) override { statuses.push_back(t); }
  void ShowError(const std::string& t) override { errors.push_back(t); }
  void ShowInfo(const std::string& t) override { infos.push_back(t); }
  void Trace(const std::string& t) override { traces.push_back(t); }
  bool Ask(const std::string& q) override {
    questions.push_back(q);
    return answer;
  }
};

ts::RemoteDatabase OpenUpdateDb(TestServer& srv) {
  auto db = srv.Connect().OpenDatabase(kAlias);
  EXPECT_TRUE(db.ok());
  return db.ok() ? *db : ts::RemoteDatabase();
}

std::map<std::string, int64_t> VersionRows(TestServer& srv) {
  auto db = OpenUpdateDb(srv);
  std::map<std::string, int64_t> rows;
  auto t = db.OpenTable(kDBVersion, {kPassword, "FF$PRIMARY"});
  if (!t.ok()) return rows;
  for (Status s = (*t)->First(); s.ok() && !(*t)->eof(); s = (*t)->Next())
    rows[*(*t)->GetText("TableName")] = *(*t)->GetInt("VersionNr");
  return rows;
}

struct Stored {
  std::string version;
  std::string data;  // the unpacked file
  bool has_data = false;
};

// Every "UpdFiles" row: key -> version and the file its "Data" archive unpacks to.
std::map<std::string, Stored> UpdFilesRows(TestServer& srv, const std::string& work) {
  auto db = OpenUpdateDb(srv);
  std::map<std::string, Stored> rows;
  auto t = db.OpenTable(kUpdFiles, {kPassword, "FF$PRIMARY"});
  EXPECT_TRUE(t.ok());
  if (!t.ok()) return rows;
  for (Status s = (*t)->First(); s.ok() && !(*t)->eof(); s = (*t)->Next()) {
    Stored st;
    std::string key = *(*t)->GetText("RelPathFile");
    st.version = *(*t)->GetText("Version");
    if (!*(*t)->IsNull("Data")) {
      std::string zip_path = work + "/row.zip";
      EXPECT_TRUE((*t)->ReadBlobToFile("Data", zip_path).ok());
      std::string name = key.substr(key.find_last_of("}/\\") + 1);  // without the base placeholder
      std::string out = work + "/" + name;
      Status u = zip::UnzipEntry(zip_path, out);
      EXPECT_TRUE(u.ok()) << key << ": " << u.ToString();
      st.data = ts::test::ReadFile(out);
      st.has_data = true;
      fs::remove(out);
    }
    rows[key] = st;
  }
  return rows;
}

// ---- the version rule

TEST(UpdateDbVersion, CheckAgainstStoredVersions) {
  TestServer srv;
  struct Case {
    std::optional<std::array<int, 3>> stored;  // written by WriteDBVersion; none: empty database
    std::array<int, 3> package;
    bool update_pack;
    int expected;         // -1: kDatabaseNewer
    bool marked = false;  // a fill of the stored version did not end ("FillInProgress")
  } cases[] = {
      {std::nullopt, {11, 2, 30}, false, 1},
      {{{11, 2, 30}}, {11, 2, 30}, false, 2},
      {{{11, 2, 30}}, {11, 2, 30}, true, 1},  // an update pack of the same version fills again
      {{{11, 3, 5}}, {11, 2, 40}, false, 1},  // minor newer (3), then the lower build gives 1
      {{{11, 3, 50}}, {11, 2, 40}, false, 3},
      {{{11, 2, 31}}, {11, 2, 30}, false, 3},
      {{{11, 1, 90}}, {11, 2, 30}, false, 1},
      {{{11, 2, 29}}, {11, 2, 30}, false, 1},
      {{{12, 0, 1}}, {11, 2, 30}, false, -1},
      {{{10, 9, 99}}, {11, 0, 1}, false, 1},
      // An interrupted fill makes a current database "fill again", but never lets an older package
      // overwrite a newer minor or build (3), nor hides a newer major.
      {{{11, 2, 30}}, {11, 2, 30}, false, 1, true},
      {{{11, 2, 31}}, {11, 2, 30}, false, 3, true},
      {{{11, 3, 50}}, {11, 2, 40}, false, 3, true},
      {{{11, 2, 29}}, {11, 2, 30}, false, 1, true},
      {{{12, 0, 1}}, {11, 2, 30}, false, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "package " << c.package[0] << "." << c.package[1] << "/" << c.package[2]
                                    << (c.marked ? " marked" : ""));
    auto db = OpenUpdateDb(srv);
    if (db.TableExists(kDBVersion)) {
      ASSERT_TRUE(db.DeleteTable(kDBVersion).ok());
    }
    UpdateDB upd(LinkTo(&srv), nullptr, kPassword);
    if (c.stored) {
      ASSERT_TRUE(upd.WriteDBVersion((*c.stored)[0], (*c.stored)[1], (*c.stored)[2]).ok());
    }
    if (c.marked) {
      auto t = db.OpenTable(kDBVersion, {kPassword, "FF$PRIMARY", false});
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE((*t)->Insert().ok());
      ASSERT_TRUE((*t)->SetText("TableName", "FillInProgress").ok());
      ASSERT_TRUE((*t)->SetInt("VersionNr", 1).ok());
      ASSERT_TRUE((*t)->Post().ok());
    }
    auto r = upd.CheckUpdateDBVersion(c.package[0], c.package[1], c.update_pack, c.package[2]);
    if (c.expected < 0) {
      EXPECT_EQ(r.status().code(), kDatabaseNewer);
      EXPECT_EQ(r.status().message(),
                "Version der Updatedatenbank ist neuer als erwartet!\nIst die Installations-CD veraltet?");
    } else {
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(UpdateDbVersion, DecisionMessagesAndPackCounter) {
  TestServer srv;
  RecordingUi ui;
  UpdateDB upd(LinkTo(&srv), &ui, kPassword);
  ASSERT_TRUE(upd.WriteDBVersion(11, 2, 30).ok());
  ASSERT_TRUE(upd.WriteDBVersion(11, 2, 30).ok());
  EXPECT_EQ(VersionRows(srv)["UpdatePackVersion"], 2);  // two fills of one version
  ASSERT_TRUE(upd.WriteDBVersion(11, 2, 31).ok());
  auto rows = VersionRows(srv);
  EXPECT_EQ(rows["UpdatePackVersion"], 1);  // a higher build starts again
  EXPECT_EQ(rows["BuildProductVersion"], 31);
  EXPECT_EQ(rows["UpdFiles"], 104);
  EXPECT_EQ(rows["Komponents"], 104);

  CheckInput in;
  in.version = {11, 2, 31, false};
  EXPECT_EQ(*upd.UpdateDBveraltet(in), false);
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Die Update-Datenbank ist aktuell!"});
  in.workstation_installed = true;
  EXPECT_EQ(*upd.UpdateDBveraltet(in), false);
  EXPECT_EQ(ui.infos.size(), 1u);
  in.version.update_pack = true;
  EXPECT_EQ(*upd.UpdateDBveraltet(in), true);
  EXPECT_EQ(ui.traces.back(), "{6} UpdateDBveraltet=Ja");
  in.ctrl_shift = true;  // counts as current
  EXPECT_EQ(*upd.UpdateDBveraltet(in), false);

  // Without a server: 0, and the wizard's error; "/OnlyClient" asks nobody.
  int calls = 0;
  UpdateDB none(LinkTo(nullptr, &calls), &ui, kPassword);
  EXPECT_EQ(*none.CheckUpdateDBVersion(11, 2, false, 31), 0);
  in.ctrl_shift = false;
  auto r = none.UpdateDBveraltet(in);
  EXPECT_EQ(r.status().code(), kNoServer);
  EXPECT_EQ(r.status().message(), "Server konnte nicht angesprochen werden! Ist er beendet?");
  calls = 0;
  in.only_client = true;
  EXPECT_EQ(*none.UpdateDBveraltet(in), false);
  EXPECT_EQ(calls, 0);
}

// ---- copying files

class UpdateDbFill : public testing::Test {
 protected:
  void SetUp() override {
    medium_ = dir_.File("medium");
    work_ = dir_.File("work");
    fs::create_directories(medium_);
    fs::create_directories(work_);
  }
  // Copies one archive table with the fill's rule.
  bool Copy(const std::string& table, const std::string& prefix = "", const std::string& component = "",
            int64_t size = 1) {
    UpdateDB upd(LinkTo(&srv_), &ui_, kPassword);
    auto db = OpenUpdateDb(srv_);
    EXPECT_TRUE(upd.EnsureUpdateDBTables(db).ok());
    return upd.CopyFilesToDB(medium_, size, table, prefix, component, "kopiere Programmdateien...");
  }
  ts::test::TempDir dir_;
  std::string medium_, work_;
  TestServer srv_;
  RecordingUi ui_;
};

TEST_F(UpdateDbFill, VersionRuleDecidesWhichRowsAreReplaced) {
  struct Case {
    const char* file;
    const char* stored;  // version in the update database
    const char* source;  // version in the package
    bool replaced;
  } cases[] = {
      {"gleich.dll", "11.2.0.30", "11.2.0.30", false},
      {"zehn.dll", "9", "10", false},  // "1" sorts before "9"
      {"neun.dll", "10", "9", true},
      {"praefix.dll", "1.0", "1.0.1", true},  // a proper prefix is smaller
      {"kuerzer.dll", "1.0.1", "1.0", false},
      {"geloescht.dll", "9.9.9", "zzz - deleted", true},
      {"wieder.dll", "zzz - deleted", "12.0", false},
  };
  std::vector<SourceFile> old_rows, new_rows;
  for (const Case& c : cases) {
    old_rows.push_back({c.file, "Std", c.stored, std::string("alt:") + c.file});
    new_rows.push_back({c.file, "Std", c.source,
                        std::string(c.source) == medium::kDeletedVersion ? "" : std::string("neu:") + c.file});
  }
  new_rows.push_back({"neu.exe", "Std", "1.0", "ganz neu"});
  ASSERT_TRUE(MakeArchive(medium_, work_, "install", old_rows).ok());
  ASSERT_TRUE(Copy("install"));
  ASSERT_TRUE(MakeArchive(medium_, work_, "install", new_rows).ok());
  ASSERT_TRUE(Copy("install"));
  auto rows = UpdFilesRows(srv_, work_);
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Stored& st = rows[c.file];
    EXPECT_EQ(st.version, c.replaced ? c.source : c.stored);
    if (std::string(c.replaced ? c.source : c.stored) == medium::kDeletedVersion)
      EXPECT_FALSE(st.has_data);
    else
      EXPECT_EQ(st.data, std::string(c.replaced ? "neu:" : "alt:") + c.file);
  }
  EXPECT_EQ(rows["neu.exe"].data, "ganz neu");
  EXPECT_EQ(ui_.traces.back(), "-CopyFilesToDB: kopiere Programmdateien...  Komponente: install[]");
}

TEST_F(UpdateDbFill, PrefixComponentFilterSizeZeroAndLostServer) {
  ASSERT_TRUE(MakeArchive(medium_, work_, "instvv",
                          {{"v.dat", "VereinAlle", "1", "alle"},
                           {"v7.dat", "Verein7", "1", "sieben"},
                           {"v8.dat", "Verein8", "1", "acht"}})
                  .ok());
  ASSERT_TRUE(Copy("instvv", "{WinSys}", "Verein7"));
  auto rows = UpdFilesRows(srv_, work_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows["{WinSys}v7.dat"].data, "sieben");
  EXPECT_TRUE(Copy("fehlt", "", "", /*size=*/0));  // not even opened
  EXPECT_FALSE(Copy("fehlt"));                     // a missing table with a size is an error
  ASSERT_EQ(ui_.errors.size(), 1u);

  // The server is gone: the question; No ends quietly, Yes searches once more.
  srv_.Stop();
  int calls = 0;
  UpdateDB upd(LinkTo(&srv_, &calls), &ui_, kPassword);
  EXPECT_FALSE(upd.CopyFilesToDB(medium_, 1, "instvv", "", "", "x"));
  EXPECT_EQ(ui_.questions, std::vector<std::string>{"Datenbankserver nicht gefunden! Erneut suchen?"});
  EXPECT_EQ(ui_.errors.size(), 1u);
  ui_.answer = true;
  EXPECT_FALSE(upd.CopyFilesToDB(medium_, 1, "instvv", "", "", "x"));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(ui_.errors.back(), "Datenbankserver nicht gefunden!");
}

// Workstations install every row below the folder its key names: a row whose path leads elsewhere stops
// the copy with a clear error and never reaches "UpdFiles".
TEST_F(UpdateDbFill, PathsLeavingTheBaseFolderNeverGoIn) {
  for (const char* path : {"..\\x.dll", "sub\\..\\..\\x.dll", "C:\\x.dll", "\\\\?\\C:\\x.dll", "x.dll:s", "NUL"}) {
    SCOPED_TRACE(path);
    ui_.errors.clear();
    ASSERT_TRUE(MakeArchive(medium_, work_, "install",
                            {{"gut.dll", "Std", "1", "gut"}, {path, "Std", medium::kDeletedVersion, ""}})
                    .ok());
    EXPECT_FALSE(Copy("install"));
    ASSERT_EQ(ui_.errors.size(), 1u);
    EXPECT_NE(ui_.errors[0].find("Ungültiger Dateipfad"), std::string::npos) << ui_.errors[0];
    EXPECT_EQ(UpdFilesRows(srv_, work_).count(path), 0u);
  }
}

// A whole fill from a package: every "Data" archive unpacks to the package's file byte for byte, the
// components and links are listed, the version describes the package; a second fill counts the pack.
TEST_F(UpdateDbFill, NetworkFillOfAPackage) {
  std::map<std::string, std::string> expected;
  auto files = [&](const std::string& prefix, const std::string& komp, int n, uint32_t seed) {
    std::vector<SourceFile> out;
    for (int i = 0; i < n; ++i) {
      std::string name = komp + std::to_string(i) + ".bin";
      std::string content = test::NoiseBytes(1000 + 7919 * i, seed + i);
      expected[prefix + name] = content;
      out.push_back({name, komp, "11.2.0." + std::to_string(i), content});
    }
    return out;
  };
  ASSERT_TRUE(MakeArchive(medium_, work_, "install", files("", "Std", 5, 1)).ok());
  ASSERT_TRUE(MakeArchive(medium_, work_, "instwin", files("{WinSys}", "WinSys", 3, 2)).ok());
  ASSERT_TRUE(MakeArchive(medium_, work_, "instcom", files("{CommonFiles}", "Common", 2, 3)).ok());
  ASSERT_TRUE(MakeArchive(medium_, work_, "KompFibu", files("{Fibu}", "Fibu", 4, 4)).ok());
  ASSERT_TRUE(MakeArchive(medium_, work_, "instvv",
                          [&] {
                            auto v = files("", "VereinAlle", 1, 5);
                            auto seven = files("", "Verein7", 2, 6);
                            v.insert(v.end(), seven.begin(), seven.end());
                            v.push_back({"fremd.bin", "Verein8", "1", "nicht kopieren"});
                            return v;
                          }())
                  .ok());

  FillInput in;
  in.medium_folder = medium_;
  in.version = {11, 2, 30, false};
  in.table_sizes = {{"install", 100}, {"instwin", 100}, {"instcom", 100}, {"instw98", 100}};  // no instw98.dat
  in.table_sizes.back().second = 0;
  Component fibu;
  fibu.section = "KompFibu";
  fibu.name = "Finanzbuchhaltung";
  fibu.komp_file = "KompFibu";
  fibu.komp_name = "Fibu";
  fibu.description = "Buchhaltung";
  fibu.base_dir = "{Fibu}";
  fibu.files_size = 500;
  fibu.is_default = true;
  Component empty = fibu;
  empty.section = "KompLeer";
  empty.name = "Leer";
  empty.komp_file = "KompLeer";  // no table: FilesSize 0
  empty.files_size = 0;
  empty.link_description = "Verknüpfung";
  in.components = {fibu, empty};
  in.link_sections = {{"LinksNetlauf", {{"", "prog.exe", "Programm", "/net", "", "Programs", "Start"}}},
                      {"LinksNetlaufEinAus", {}},
                      {"LinksToDelete", {{"", "alt.exe", "Alt", "", "", "Desktop", "weg"}}}};
  in.verein_number = 7;
  in.verein_size = 10;

  UpdateDB upd(LinkTo(&srv_), &ui_, kPassword);
  ASSERT_EQ(*upd.CheckUpdateDBVersion(11, 2, false, 30), 1);
  ASSERT_EQ(upd.CopyNetFiles(in), FillResult::kDone) << (ui_.errors.empty() ? "" : ui_.errors.back());
  // Step [13] has not run yet: the fill is not complete.
  EXPECT_EQ(*upd.CheckUpdateDBVersion(11, 2, false, 30), 1);
  ASSERT_EQ(upd.CopyNetFilesVerein(in), FillResult::kDone);
  EXPECT_EQ(*upd.CheckUpdateDBVersion(11, 2, false, 30), 2);

  auto rows = UpdFilesRows(srv_, work_);
  ASSERT_EQ(rows.size(), expected.size());
  for (const auto& [key, content] : expected) {
    ASSERT_TRUE(rows.count(key)) << key;
    EXPECT_TRUE(rows[key].data == content) << key;
  }
  auto versions = VersionRows(srv_);
  EXPECT_EQ(versions["MajorProductVersion"], 11);
  EXPECT_EQ(versions["MinorProductVersion"], 2);
  EXPECT_EQ(versions["BuildProductVersion"], 30);
  EXPECT_EQ(versions["UpdatePackVersion"], 1);
  EXPECT_EQ(versions.size(), 6u);  // no fill mark left

  auto db = OpenUpdateDb(srv_);
  auto k = db.OpenTable(kKomponents, {kPassword, "FF$PRIMARY"});
  ASSERT_TRUE(k.ok());
  std::map<std::string, std::map<std::string, std::string>> komps;
  for (Status s = (*k)->First(); s.ok() && !(*k)->eof(); s = (*k)->Next())
    for (const char* f : {"Name", "KompName", "Description", "LinkDescrip", "LinkTarget", "Default", "FilesSize"})
      komps[*(*k)->GetText("KompSection")][f] = *(*k)->GetText(f);
  ASSERT_EQ(komps.size(), 5u);
  EXPECT_EQ(komps["KompFibu"]["KompName"], "Fibu");
  EXPECT_EQ(komps["KompFibu"]["LinkDescrip"], "Buchhaltung");  // no LinkDescription: the Description
  EXPECT_EQ(komps["KompLeer"]["LinkDescrip"], "Verknüpfung");
  EXPECT_EQ(komps["ProductVersion"]["Name"], "11.2");
  EXPECT_EQ(komps["ProductVersion"]["Description"], "Aktuelle Versionsnummer - nur interne Verwendung!");
  EXPECT_EQ(komps["LinksNetlauf_1"]["Name"], "**LINK**");
  EXPECT_EQ(komps["LinksNetlauf_1"]["Description"], "LinksNetlauf");
  EXPECT_EQ(komps["LinksNetlauf_1"]["LinkDescrip"], "Start");
  EXPECT_EQ(komps["LinksToDelete_1"]["LinkTarget"], "alt.exe");

  // The same package again: nothing newer to copy, the pack counter goes up.
  in.verein_number = 0;
  ASSERT_EQ(upd.CopyNetFiles(in), FillResult::kDone);
  EXPECT_EQ(VersionRows(srv_)["UpdatePackVersion"], 2);
  EXPECT_EQ(*upd.CheckUpdateDBVersion(11, 2, false, 30), 2);

  // A fill of the next build that fails half-way (a component's table is missing) leaves the database
  // marked: the next check asks for a complete fill even though it held this version before.
  in.version.build = 31;
  ASSERT_EQ(upd.CopyNetFiles(in), FillResult::kDone);
  in.components[1].files_size = 1;
  ASSERT_EQ(upd.CopyNetFiles(in), FillResult::kAbort);
  EXPECT_EQ(*upd.CheckUpdateDBVersion(11, 2, false, 31), 1);
}

// The component list is replaced as a whole: a value longer than its field fails the step and leaves the
// previous list (and version) as they were, instead of an emptied or half-written table.
TEST_F(UpdateDbFill, KomponentsRewriteIsAllOrNothing) {
  auto komps = [&] {
    std::map<std::string, std::string> out;  // KompSection -> ParamString
    auto db = OpenUpdateDb(srv_);
    auto k = db.OpenTable(kKomponents, {kPassword, "FF$PRIMARY"});
    EXPECT_TRUE(k.ok());
    if (!k.ok()) return out;
    for (Status s = (*k)->First(); s.ok() && !(*k)->eof(); s = (*k)->Next())
      out[*(*k)->GetText("KompSection")] = *(*k)->GetText("ParamString");
    return out;
  };
  FillInput in;
  in.medium_folder = medium_;
  in.version = {11, 2, 30, false};
  for (const char* name : {"KompA", "KompB", "KompC"}) {
    Component c;
    c.section = c.name = c.komp_name = c.komp_file = name;
    c.param_string = std::string("/") + name;
    in.components.push_back(c);  // FilesSize 0: no table needed
  }
  in.link_sections = {{"LinksNetlauf", {{"", "prog.exe", "Programm", "/net", "", "Programs", "Start"}}}};
  UpdateDB upd(LinkTo(&srv_), &ui_, kPassword);
  ASSERT_EQ(*upd.CheckUpdateDBVersion(11, 2, false, 30), 1);  // as the wizard's decision does first
  ASSERT_EQ(upd.CopyNetFiles(in), FillResult::kDone) << (ui_.errors.empty() ? "" : ui_.errors.back());
  const auto before = komps();
  ASSERT_EQ(before.size(), 5u);

  struct Case {
    int component;
    size_t length;
    bool fits;
  } cases[] = {{1, 51, false}, {0, 50, true}, {2, 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "component " << c.component << ", " << c.length << " characters");
    FillInput next = in;
    next.version.build = 31;
    next.components[static_cast<size_t>(c.component)].param_string = std::string(c.length, 'p');
    ui_.errors.clear();
    if (c.fits) {
      ASSERT_EQ(upd.CopyNetFiles(next), FillResult::kDone);
      EXPECT_EQ(komps()["KompA"], std::string(c.length, 'p'));
      // back to the first state for the next case
      ASSERT_TRUE(upd.WriteDBVersion(11, 2, 30).ok());
      ASSERT_EQ(upd.CopyNetFiles(in), FillResult::kDone);
      continue;
    }
    EXPECT_EQ(upd.CopyNetFiles(next), FillResult::kAbort);
    ASSERT_EQ(ui_.errors.size(), 1u);
    EXPECT_NE(ui_.errors[0].find("ParamString"), std::string::npos) << ui_.errors[0];
    EXPECT_EQ(komps(), before);
    EXPECT_EQ(VersionRows(srv_)["BuildProductVersion"], 30);
  }
}

// ---- TDBManager

ts::Dictionary Layout(int text_size, bool extra_field) {
  ts::Dictionary d;
  d.AddField("Name", ts::FieldType::kNullString, text_size);
  d.AddField("Nr", ts::FieldType::kInt32);
  if (extra_field) d.AddField("Neu", ts::FieldType::kInt32);
  d.AddIndex("FF$PRIMARY", {"Nr"}, true);
  return d;
}

TEST(TDBManagerTest, EnsureTableVersionNewerEqualOlderMissingAndFailing) {
  TestServer srv;
  ts::test::TempDir program;
  auto db = OpenUpdateDb(srv);
  ASSERT_TRUE(db.CreateTable(kDBVersion, DBVersionDictionary(), kPassword).ok());
  RecordingUi ui;
  TDBManager mgr(kPassword, &ui, program.path());
  auto wanted = [](int version, int size, bool extra) {
    return TableSpec{"Mandanten", version, [=](std::string* t, ts::Dictionary* d) {
                       *t = "Mandant";
                       *d = Layout(size, extra);
                     }};
  };
  auto stored = [&]() {
    auto t = db.OpenTable(kDBVersion, {kPassword, "FF$PRIMARY"});
    return *(*t)->FindKey({Value::Text("Mandant")}) ? *(*t)->GetInt("VersionNr") : -1;
  };
  auto dict = [&]() { return *db.GetDictionary("Mandant", kPassword); };

  // Missing: created with the suite's encryption engine, version stored.
  ASSERT_TRUE(mgr.EnsureTableVersion(db, wanted(1, 30, false), true).ok());
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(dict().encryption_engine, "nx1xDefault");
  {
    auto t = std::move(*db.OpenTable("Mandant", {kPassword, ""}));
    ASSERT_TRUE(t->Insert().ok());
    ASSERT_TRUE(t->SetText("Name", "Muster GmbH & Co. KG").ok());
    ASSERT_TRUE(t->SetInt("Nr", 1).ok());
    ASSERT_TRUE(t->Post().ok());
  }
  // Equal: left alone even though the layout would differ.
  ASSERT_TRUE(mgr.EnsureTableVersion(db, wanted(1, 30, true), true).ok());
  EXPECT_EQ(dict().fields.size(), 2u);
  // Older: restructured with progress, rows kept.
  ASSERT_TRUE(mgr.EnsureTableVersion(db, wanted(2, 30, true), true).ok());
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(dict().fields.size(), 3u);
  EXPECT_EQ(ui.statuses.back(), "konvertiere Tabelle Mandanten OK");
  EXPECT_NE(ui.statuses.front().find("konvertiere Tabelle Mandanten "), std::string::npos);
  // Newer than the program knows.
  Status s = mgr.EnsureTableVersion(db, wanted(1, 30, true), true);
  EXPECT_EQ(s.code(), kTableNewer);
  EXPECT_EQ(s.message(), "Version der Tabelle \"Mandanten\" ist neuer als erwartet!");
  EXPECT_FALSE(fs::exists(fs::u8path(program.File("Restructure.INF"))));  // silent so far

  // A restructure that cannot keep the data (the name no longer fits): the old table, its rows and its
  // version stay; not silent, the attempt and the failure are recorded beside the program.
  s = mgr.EnsureTableVersion(db, wanted(3, 5, true), false);
  EXPECT_EQ(s.code(), kConvertFailed);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(dict().fields[0].units, 30);
  {
    auto t = std::move(*db.OpenTable("Mandant", {kPassword, ""}));
    EXPECT_EQ(*t->GetText("Name"), "Muster GmbH & Co. KG");
  }
  ASSERT_EQ(ui.errors.size(), 2u);
  EXPECT_EQ(ui.errors[1].rfind("Die Konvertierung der Tabelle \"Mandant\" war nicht erfolgreich! \n", 0), 0u);
  std::string inf = ts::test::ReadFile(program.File("Restructure.INF"));
  EXPECT_NE(inf.find("Konvertierungsversuch am "), std::string::npos);
  EXPECT_NE(inf.find(" - Mandant\r\n"), std::string::npos);
  EXPECT_NE(inf.find("Konvertierung fehlgeschlagen. Fehlermeldung: "), std::string::npos);
  std::string ini = ts::test::ReadFile(program.File("KVPStart.ini"));
  EXPECT_NE(ini.find("[DBGen]"), std::string::npos);
  EXPECT_NE(ini.find("ConvertError=1"), std::string::npos);
  EXPECT_NE(ini.find("ConvertTable=Mandant"), std::string::npos);

  // Without "DBVersion": -1 creates a missing table only, -2 converts every time.
  auto local = ts::Database::OpenFolder(program.path(), "nx1");
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE(mgr.EnsureTableVersion(*local, wanted(-1, 30, false), true).ok());
  ASSERT_TRUE(mgr.EnsureTableVersion(*local, wanted(-1, 30, true), true).ok());
  EXPECT_EQ(local->GetDictionary("Mandant", kPassword)->fields.size(), 2u);
  ASSERT_TRUE(mgr.EnsureTableVersion(*local, wanted(-2, 30, true), true).ok());
  EXPECT_EQ(local->GetDictionary("Mandant", kPassword)->fields.size(), 3u);
}

}  // namespace
}  // namespace qv::updatedb
