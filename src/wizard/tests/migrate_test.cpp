// The migration's decisions over the in-memory platform: which old databases are found, where each one
// goes, what a failing converter leaves behind, and the old server's stop and restart around the run.
// The alias table and the marker are read and written for real at the end.
#include "wizard/migrate/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>

#include "ff2/writer.h"
#include "platform/fake/fake_platform.h"
#include "tablestore/tablestore.h"

namespace qv::wizard::migrate {
namespace {

using platform::FakePlatform;
using platform::RegRoot;

// Records every call the migration makes on its UI and plays the converter against the fake
// platform, so each test can inspect what was asked, shown, run and logged.
struct RecordingUi : MigrationUi {
  FakePlatform* fake = nullptr;
  std::vector<std::string> traces, messages, log, granted;
  struct Run {
    std::string program, params, folder;
    std::vector<std::string> source_files;  // the source folder's files while the converter ran
  };
  std::vector<Run> runs;
  // Each converter run takes the front value. Once the queue is empty, every further run returns
  // 0.
  std::deque<uint32_t> exit_codes;  // one per run; empty: 0
  Answer answer = Answer::kYes;
  std::vector<std::string> questions;

  void Trace(const std::string& line) override { traces.push_back(line); }
  void Message(const std::string& text) override { messages.push_back(text); }
  Answer AskYesNoAbort(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  // Reads the source folder from the "-fd=" argument up to its closing quote and snapshots the
  // fake paths under that prefix as relative names. It then pops an exit code and writes two
  // tables into the "-nd=" folder whatever the code is.
  Result<uint32_t> RunAndWait(const std::string&, const std::string& program, const std::string& params,
                              const std::string& folder) override {
    Run r{program, params, folder, {}};
    size_t a = params.find("-fd=") + 4, b = params.find('"', a);
    std::string src = params.substr(a, b - a);
    for (const auto& p : fake->AllPaths())
      if (p.size() > src.size() && p.compare(0, src.size(), src) == 0) r.source_files.push_back(p.substr(src.size()));
    runs.push_back(r);
    uint32_t code = 0;
    if (!exit_codes.empty()) {
      code = exit_codes.front();
      exit_codes.pop_front();
    }
    // As the converter does: the master table first, then the others; a failure leaves what was written.
    size_t c = params.find("-nd=") + 4, d = params.find('"', c);
    std::string dest = params.substr(c, d - c);
    fake->AddFile(dest + "MANDSTAMM.NX1", "nx1 " + src);
    fake->AddFile(dest + "Akten.nx1", "nx1 " + src);
    return code;
  }
  void GrantEveryoneWrite(const std::string& folder) override { granted.push_back(folder); }
  void LogLine(const std::string& line) override { log.push_back(line); }
  bool Traced(const std::string& line) const { return std::find(traces.begin(), traces.end(), line) != traces.end(); }
};

// Each test builds its own harness, so every case starts with an empty fake platform plus a source
// folder holding a read-only KONVIDO.EXE, which the migration copies.
struct Harness {
  FakePlatform fake;
  // Must follow fake: members are built in declaration order, so fake exists when its address is
  // installed, and it is torn down only after the scope ends.
  platform::ScopedPlatform scoped{&fake};
  RecordingUi ui;
  // Looked up with operator[], so a folder without an entry reads as an empty alias table, which
  // is how the "unreadable alias table" case is made.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> alias_tables;  // by server folder
  std::vector<std::string> marked;
  std::vector<std::string> mark_failures;  // folders whose marker cannot be written

  Harness() {
    ui.fake = &fake;
    fake.AddFolder("C:\\Quelle");
    fake.AddFile("C:\\Quelle\\KONVIDO.EXE", "exe", platform::kAttrReadOnly);
  }
  // Both callbacks capture this, so the returned Settings must not outlive the harness.
  Settings MakeSettings(const std::string& reg_key = "\\Software\\Morvane\\Quarvel") {
    Settings s;
    s.source_folder = "C:\\Quelle\\";
    s.app_reg_path_key = reg_key;
    s.program_ini = "C:\\Neu\\Quarvel.INI";
    s.read_aliases = [this](const std::string& folder) { return alias_tables[folder]; };
    // Returns a status with code 5 for folders listed in mark_failures. Otherwise it records the
    // folder and succeeds.
    s.mark_converted = [this](const std::string& folder) {
      if (std::find(mark_failures.begin(), mark_failures.end(), folder) != mark_failures.end())
        return Status(5, "Zugriff verweigert");
      marked.push_back(folder);
      return Status::Ok();
    };
    return s;
  }
  // A folder counts as an old client database when it holds MANDSTAMM.FF2, which the tests below
  // treat as the master table.
  void ClientDb(const std::string& folder) { fake.AddFile(folder + "MANDSTAMM.FF2", "ff2"); }
  // Places dbserver.exe in the folder and registers the folder as InstallPath under kOldServerKey.
  // The migration's read_aliases then returns the given pairs for exactly this folder string.
  void OldServer(const std::string& folder, std::vector<std::pair<std::string, std::string>> aliases) {
    fake.AddFile(folder + "dbserver.exe", "exe");
    ASSERT_TRUE(fake.RegWriteString(RegRoot::kLocalMachine, kOldServerKey, "InstallPath", folder).ok());
    alias_tables[folder] = std::move(aliases);
  }
};

// Turns the list into "alias=folder" strings so a failed EXPECT_EQ prints a readable difference.
std::vector<std::string> Pairs(const OldDataList& l) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back(e.alias + "=" + e.folder);
  return out;
}

TEST(Migrate, SkippedAliasesIgnoreCase) {
  for (const char* a : {"UpdateDB", "qrvdb", "LOCALDB", "FrmsDB", "ElsterDB", "QrvFilesRoot", "", "  "})
    EXPECT_TRUE(IsSkippedAlias(a)) << a;
  for (const char* a : {"Kanzlei2", "QrvDB2", "Update"}) EXPECT_FALSE(IsSkippedAlias(a)) << a;
}

TEST(Migrate, ConverterCallAndExitCodes) {
  EXPECT_EQ(ConverterParameters("C:\\Alt\\DataDB\\", "D:\\Neu\\DB_2\\"),
            "\"-fd=C:\\Alt\\DataDB\\\" \"-nd=D:\\Neu\\DB_2\\\" -auto -nowait -noserver -noabort");
  EXPECT_TRUE(ConverterSucceeded(0));
  for (uint32_t code : {1u, 2u, 3u, 4u, 5u, 0xC0000005u}) EXPECT_FALSE(ConverterSucceeded(code)) << code;
}

// QrvDB is expected first although it is fifth in the table. UpdateDB is a skipped name, Leer has
// no master table and the empty alias is dropped. Haupt and Kanzlei2b differ from earlier folders
// only in case or trailing backslash, and each result folder ends in a backslash.
TEST(Migrate, OldServerListsTheClientDatabaseFirstAndOnlyExtraDatabasesWithAMasterTable) {
  Harness h;
  h.ClientDb("C:\\FF\\Daten\\");
  h.ClientDb("C:\\FF\\Kanzlei2\\");
  h.ClientDb("C:\\FF\\Update\\");
  h.ClientDb("C:\\FF\\Dritte\\");
  h.fake.AddFolder("C:\\FF\\Leer");
  h.OldServer("C:\\FFServer\\", {{"Kanzlei2", "C:\\FF\\Kanzlei2"},
                                 {"UpdateDB", "C:\\FF\\Update"},
                                 {"Leer", "C:\\FF\\Leer"},
                                 {"", "C:\\FF\\Dritte"},
                                 {"QrvDB", "C:\\FF\\Daten"},
                                 {"Dritte", "C:\\FF\\Dritte\\"},
                                 // second names of folders already listed: converted once, not twice
                                 {"Haupt", "c:\\ff\\daten\\"},
                                 {"Kanzlei2b", "C:\\FF\\KANZLEI2"}});
  Migration m(h.ui, h.MakeSettings());
  OldDataList list;
  ASSERT_TRUE(m.FF2ServerLokalVorhanden(&list));
  EXPECT_EQ(Pairs(list), (std::vector<std::string>{"QrvDB=C:\\FF\\Daten\\", "Kanzlei2=C:\\FF\\Kanzlei2\\",
                                                   "Dritte=C:\\FF\\Dritte\\"}));
  // The trace numbers entries from 0, so Kanzlei2 as second entry is "1:".
  EXPECT_TRUE(h.ui.Traced("{21} FF2ServerLokalVorhanden=Ja"));
  EXPECT_TRUE(h.ui.Traced("{21} 1: Kanzlei2=C:\\FF\\Kanzlei2\\"));
  EXPECT_TRUE(h.ui.messages.empty());
}

TEST(Migrate, OldServerDetectionFailures) {
  struct Case {
    const char* name;
    bool server_exe;
    std::vector<std::pair<std::string, std::string>> aliases;
    bool message;
  };
  const Case cases[] = {
      {"no server program", false, {{"QrvDB", "C:\\FF\\Daten"}}, false},
      {"no QrvDB alias", true, {{"Kanzlei2", "C:\\FF\\Daten"}}, true},
      {"QrvDB without master table", true, {{"QrvDB", "C:\\FF\\Leer"}}, true},
      {"unreadable alias table", true, {}, true},
  };
  // Each case gets a fresh harness. The list is pre-filled with {"x","y"} to show that a failed
  // detection empties it.
  for (const Case& c : cases) {
    Harness h;
    h.ClientDb("C:\\FF\\Daten\\");
    h.fake.AddFolder("C:\\FF\\Leer");
    h.OldServer("C:\\FFServer\\", c.aliases);
    // The registry still points at the folder after this, so only the missing program tells this
    // case apart, and that case gives no message.
    if (!c.server_exe) h.fake.RemoveFile("C:\\FFServer\\dbserver.exe");
    Migration m(h.ui, h.MakeSettings());
    OldDataList list{{"x", "y"}};
    EXPECT_FALSE(m.FF2ServerLokalVorhanden(&list)) << c.name;
    EXPECT_TRUE(list.empty()) << c.name;
    EXPECT_EQ(h.ui.messages.size(), c.message ? 1u : 0u) << c.name;
    if (c.message) {
      EXPECT_EQ(h.ui.messages[0], "Es wurde keine Mandantendatenbank auf dem alten Datenbankserver gefunden!");
      EXPECT_TRUE(h.ui.Traced("{21} FF2ServerLokalVorhanden=Nein keine Mandantendatenbank gefunden!")) << c.name;
    }
  }
}

// Among the INI aliases, LocalDB and qrvdb are skipped names and Ohne has no master table. Daten
// and Zwei2 repeat folders already listed. The DataDB folder under the install path comes first as
// QrvDB.
TEST(Migrate, OldSingleUserDataWithTheAliasesOfItsIniFile) {
  Harness h;
  ASSERT_TRUE(h.fake.RegWriteString(RegRoot::kLocalMachine, kOldProgramKey, "InstallPath", "C:\\Alt").ok());
  h.ClientDb("C:\\Alt\\DataDB\\");
  h.ClientDb("C:\\Kanzlei\\Zwei\\");
  h.ClientDb("C:\\Lokal\\");
  h.fake.AddFolder("C:\\Ohne");
  h.fake.AddFile("C:\\Alt\\KVPStart.INI",
                 "[Programm]\r\nX=1\r\n[DBAliasList]\r\nLocalDB=C:\\Lokal\r\nOhne=C:\\Ohne\r\n"
                 "Zweite=C:\\Kanzlei\\Zwei\r\nqrvdb=C:\\Lokal\r\nDaten=C:\\Alt\\DataDB\\\r\n"
                 "Zwei2=C:\\Kanzlei\\Zwei\\\r\n");
  {
    Migration m(h.ui, h.MakeSettings());
    OldDataList list;
    ASSERT_TRUE(m.LocalDataVor11_0_vorhanden(&list));
    EXPECT_EQ(Pairs(list), (std::vector<std::string>{"QrvDB=C:\\Alt\\DataDB\\", "Zweite=C:\\Kanzlei\\Zwei\\"}));
    EXPECT_TRUE(h.ui.Traced("{24} LocalDataVor11_0_vorhanden=Ja"));
    EXPECT_TRUE(h.ui.Traced("{24} 0: QrvDB=C:\\Alt\\DataDB\\"));
  }
  // Another maker's product never looks at this maker's old key.
  Migration other(h.ui, h.MakeSettings("\\Software\\Andere\\Quarvel"));
  OldDataList list;
  EXPECT_FALSE(other.LocalDataVor11_0_vorhanden(&list));
  EXPECT_TRUE(list.empty());
  // Without the master table in DataDB nothing is found.
  ASSERT_TRUE(h.fake.RemoveFile("C:\\Alt\\DataDB\\MANDSTAMM.FF2").ok());
  Migration m(h.ui, h.MakeSettings());
  EXPECT_FALSE(m.LocalDataVor11_0_vorhanden(&list));
}

// Emptiness depends only on MANDSTAMM.NX1 in the folder. Each check traces its answer under its
// own tag, 27 for the client check and 28 for the server check.
TEST(Migrate, NewDatabaseIsEmptyUntilItHoldsTheMasterTable) {
  Harness h;
  Migration m(h.ui, h.MakeSettings());
  EXPECT_TRUE(m.NxClientDataDBIstLeer("C:\\Neu\\NxDataDB\\"));
  h.fake.AddFile("C:\\Neu\\NxDataDB\\MANDSTAMM.NX1", "nx1");
  EXPECT_FALSE(m.NxClientDataDBIstLeer("C:\\Neu\\NxDataDB\\"));
  EXPECT_FALSE(m.NxServerDataDBIstLeer("C:\\Neu\\NxDataDB\\"));
  EXPECT_TRUE(h.ui.Traced("{27} NxClientDataDBIstLeer=Ja"));
  EXPECT_TRUE(h.ui.Traced("{27} NxClientDataDBIstLeer=Nein"));
  EXPECT_TRUE(h.ui.Traced("{28} NxServerDataDBIstLeer=Nein"));
}

// Three databases; the second one fails in the converter. Its old_/new_ tables are hidden during the run
// and back afterwards, it gets neither marker nor alias, and the third still goes into DB_3.
TEST(Migrate, FailedDatabaseIsReportedAndTheNextOneStillConverted) {
  // The exit codes {0, 3, 0} make only the second of three converter runs fail.
  Harness h;
  for (const char* f : {"C:\\A\\", "C:\\B\\", "C:\\C\\"}) h.ClientDb(f);
  // A read-only old_ table, used later to show that its attribute survives being hidden and
  // restored.
  h.fake.AddFile("C:\\B\\old_Akten.ff2", "old", platform::kAttrReadOnly);
  h.fake.AddFile("C:\\B\\new_Akten.FF2", "new");
  h.fake.AddFile("C:\\B\\Akten.ff2", "data");
  h.ui.exit_codes = {0, 3, 0};
  Migration m(h.ui, h.MakeSettings());
  // Passing true writes the aliases into the INI file. The server case further down passes false
  // and writes none.
  m.FF2ToNx({{"QrvDB", "C:\\A\\"}, {"Kanzlei2", "C:\\B\\"}, {"Kanzlei3", "C:\\C\\"}}, "C:\\Neu\\NxDataDB", true,
            "C:\\Neu");

  ASSERT_EQ(h.ui.runs.size(), 3u);
  EXPECT_EQ(h.ui.runs[0].program, "C:\\Neu\\KONVIDO.EXE");
  EXPECT_EQ(h.ui.runs[0].folder, "C:\\Neu\\");
  // Each database is converted into its staging folder beside the target.
  EXPECT_EQ(h.ui.runs[0].params, ConverterParameters("C:\\A\\", "C:\\Neu\\NxDataDB.~Uebernahme\\"));
  EXPECT_EQ(h.ui.runs[1].params, ConverterParameters("C:\\B\\", "C:\\Neu\\NxDataDB\\DB_2.~Uebernahme\\"));
  EXPECT_EQ(h.ui.runs[2].params, ConverterParameters("C:\\C\\", "C:\\Neu\\NxDataDB\\DB_3.~Uebernahme\\"));
  // During the run the old_ and new_ tables appeared as .ffx files. Akten.ff2 and MANDSTAMM.FF2
  // stayed untouched.
  auto during = h.ui.runs[1].source_files;
  std::sort(during.begin(), during.end());
  EXPECT_EQ(during, (std::vector<std::string>{"Akten.ff2", "MANDSTAMM.FF2", "new_Akten.ffx", "old_Akten.ffx"}));
  // After the run the hidden tables are back under their original names, with their content and
  // the read-only attribute.
  EXPECT_EQ(h.fake.FileData("C:\\B\\old_Akten.ff2"), "old");
  EXPECT_EQ(h.fake.FileData("C:\\B\\new_Akten.FF2"), "new");
  EXPECT_FALSE(h.fake.FileExists("C:\\B\\old_Akten.ffx"));
  EXPECT_EQ(*h.fake.GetAttributes("C:\\B\\old_Akten.ff2") & platform::kAttrReadOnly, platform::kAttrReadOnly);
  // Every source folder gets write access for everyone, including the one that then failed.
  EXPECT_EQ(h.ui.granted, (std::vector<std::string>{"C:\\A\\", "C:\\B\\", "C:\\C\\"}));

  // Only successful staging folders are marked. The first database stages beside the target, and
  // the n-th, counted from 1, stages in DB_n.~Uebernahme inside it.
  EXPECT_EQ(h.marked,
            (std::vector<std::string>{"C:\\Neu\\NxDataDB.~Uebernahme\\", "C:\\Neu\\NxDataDB\\DB_3.~Uebernahme\\"}));
  // The converted databases moved in; the failed one left no table behind, and no staging folder stays.
  EXPECT_EQ(h.fake.FileData("C:\\Neu\\NxDataDB\\MANDSTAMM.NX1"), "nx1 C:\\A\\");
  EXPECT_EQ(h.fake.FileData("C:\\Neu\\NxDataDB\\DB_3\\Akten.nx1"), "nx1 C:\\C\\");
  EXPECT_FALSE(h.fake.FileExists("C:\\Neu\\NxDataDB\\DB_2\\MANDSTAMM.NX1"));
  EXPECT_FALSE(h.fake.FileExists("C:\\Neu\\NxDataDB\\DB_2\\Akten.nx1"));
  // No path containing a staging folder remains anywhere on the fake platform after the run.
  for (const auto& p : h.fake.AllPaths()) EXPECT_EQ(p.find(".~Uebernahme"), std::string::npos) << p;
  ASSERT_EQ(h.ui.messages.size(), 1u);
  EXPECT_EQ(h.ui.messages[0],
            "Die Datenbank in \"C:\\B\\\" konnte nicht auf die neue Version migriert werden!\n"
            "Sie müssen Ihre Daten mit dem Konvertierungstool KONVIDO.EXE von der CD konvertieren.");
  // Only databases taken over get an INI alias, in list order. Kanzlei3 points at its final DB_3
  // folder, not at its staging folder.
  EXPECT_EQ(*h.fake.ProfileKeys("C:\\Neu\\Quarvel.INI", "DBAliasList"),
            (std::vector<std::string>{"QrvDB", "Kanzlei3"}));
  EXPECT_EQ(*h.fake.ProfileRead("C:\\Neu\\Quarvel.INI", "DBAliasList", "Kanzlei3"), "C:\\Neu\\NxDataDB\\DB_3\\");
  // With the INI variant nothing is left over for ExtraAliases.
  EXPECT_TRUE(m.ExtraAliases().empty());
  // The converter was copied once, writable, and its files recorded for the removal.
  EXPECT_EQ(*h.fake.GetAttributes("C:\\Neu\\KONVIDO.EXE") & platform::kAttrReadOnly, 0u);
  // Six entries, each naming a file the copied converter brings along, in this order.
  EXPECT_EQ(h.ui.log, (std::vector<std::string>{"File Create: @KONVIDO.EXE", "File Create: @FFSALIAS.FF2",
                                                "File Create: @FFSINFO.FF2", "File Create: @FFSTRAN.CFG",
                                                "File Create: @ImporterEvents.nx1", "File Create: @nxTrans.cfg"}));
  // The trace names the final DB_2 folder even for the database that failed.
  EXPECT_TRUE(h.ui.Traced("FF2ToNx(C:\\Neu\\) C:\\B\\ -> C:\\Neu\\NxDataDB\\DB_2\\"));
}

// Every outcome but "converted and verified" keeps the database from being presented as taken over.
TEST(Migrate, OnlyAFullyVerifiedConversionIsMarkedAndAnnounced) {
  struct Case {
    const char* name;
    std::deque<uint32_t> codes;
    bool mark_fails;
    bool ok;
  };
  const Case cases[] = {
      {"verified", {0}, false, true},           {"with losses", {2}, false, false},
      {"tables failed", {3}, false, false},     {"crashed", {0xC0000005u}, false, false},
      {"marker not written", {0}, true, false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.ui.exit_codes = {0};  // QrvDB converts; the case's code belongs to Kanzlei2
    h.ui.exit_codes.insert(h.ui.exit_codes.end(), c.codes.begin(), c.codes.end());
    // The marker failure is set on the staging folder, so the marker is written before the
    // database moves into DB_2.
    if (c.mark_fails) h.mark_failures.push_back("D:\\Srv\\DB\\DB_2.~Uebernahme\\");
    Migration m(h.ui, h.MakeSettings());
    // Passing false writes no INI aliases; the taken-over aliases are collected for ExtraAliases
    // instead.
    m.FF2ToNx({{"QrvDB", "C:\\Q\\"}, {"Kanzlei2", "C:\\K\\"}}, "D:\\Srv\\DB\\", false, "D:\\Srv");
    ASSERT_EQ(m.results().size(), 2u) << c.name;
    EXPECT_TRUE(m.results()[0].ok) << c.name;
    EXPECT_EQ(m.results()[1].ok, c.ok) << c.name;
    std::vector<std::pair<std::string, std::string>> aliases;
    // Only the fully verified case expects Kanzlei2 with its DB_2 folder.
    if (c.ok) aliases.emplace_back("Kanzlei2", "D:\\Srv\\DB\\DB_2\\");
    EXPECT_EQ(m.ExtraAliases(), aliases) << c.name;
    EXPECT_EQ(h.ui.messages.size(), c.ok ? 0u : 1u) << c.name;
    EXPECT_FALSE(h.fake.FileExists("C:\\Neu\\Quarvel.INI")) << c.name;  // a server keeps no INI aliases
    // Only a taken-over database has tables in its folder.
    EXPECT_EQ(h.fake.FileExists("D:\\Srv\\DB\\DB_2\\MANDSTAMM.NX1"), c.ok) << c.name;
    EXPECT_EQ(h.fake.FileExists("D:\\Srv\\DB\\DB_2\\Akten.nx1"), c.ok) << c.name;
  }
}

// A run that ended while the converter wrote (a crash, a power cut) leaves only its staging folder: the
// target holds no "MANDSTAMM.NX1", so the next start discards the rest and offers the migration again.
TEST(Migrate, InterruptedConversionIsDiscardedAndOfferedAgain) {
  // Partial tables sit in both staging folders, and the target holds a file of its own but no
  // MANDSTAMM.NX1.
  Harness h;
  h.ClientDb("C:\\A\\");
  h.fake.AddFolder("C:\\Neu\\NxDataDB");
  h.fake.AddFile("C:\\Neu\\NxDataDB.~Uebernahme\\MANDSTAMM.NX1", "halb");
  h.fake.AddFile("C:\\Neu\\NxDataDB\\DB_2.~Uebernahme\\Akten.nx1", "halb");
  h.fake.AddFile("C:\\Neu\\NxDataDB\\Eigenes.nx1", "bleibt");
  Migration m(h.ui, h.MakeSettings());
  // The emptiness check itself removes the leftover staging folders and keeps the target's own
  // files.
  EXPECT_TRUE(m.NxClientDataDBIstLeer("C:\\Neu\\NxDataDB\\"));
  EXPECT_FALSE(h.fake.DirectoryExists("C:\\Neu\\NxDataDB.~Uebernahme"));
  EXPECT_FALSE(h.fake.DirectoryExists("C:\\Neu\\NxDataDB\\DB_2.~Uebernahme"));
  EXPECT_EQ(h.fake.FileData("C:\\Neu\\NxDataDB\\Eigenes.nx1"), "bleibt");
  // After the cleanup a fresh conversion of the same database succeeds and fills the target.
  m.FF2ToNx({{"QrvDB", "C:\\A\\"}}, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\");
  ASSERT_EQ(m.results().size(), 1u);
  EXPECT_TRUE(m.results()[0].ok);
  EXPECT_FALSE(m.NxClientDataDBIstLeer("C:\\Neu\\NxDataDB\\"));
}

// The free space of the target drive is checked against the old data before anything is stopped or
// converted; too little gives a German message and leaves everything as it was.
TEST(Migrate, TooLittleFreeSpaceStopsNothingAndConvertsNothing) {
  const OldDataList list{{"QrvDB", "C:\\FF\\Daten\\"}, {"Kanzlei2", "C:\\FF\\K2\\"}};
  struct Case {
    uint64_t free_bytes;
    bool converts;
  } cases[] = {{RequiredBytes(30u << 20) - 1, false}, {RequiredBytes(30u << 20), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    h.fake.AddFile("C:\\FF\\Daten\\MANDSTAMM.FF2", std::string(10u << 20, 'm'));
    h.fake.AddFile("C:\\FF\\K2\\MANDSTAMM.FF2", std::string(20u << 20, 'k'));
    h.fake.AddFolder("D:\\Neu");  // the target folder itself does not exist yet
    h.fake.free_bytes = c.free_bytes;
    uintptr_t w = 0;
    bool closed = false;
    // Handles WM_SYSCOMMAND with SC_CLOSE by removing the window, so the migration sees the old
    // program end. w is assigned before any message can arrive.
    w = h.fake.AddWindow("TApplication", "MRV-DBServer", [&](uint32_t msg, uintptr_t wp, intptr_t) {
      if (msg == 0x0112 && wp == 0xF060) {
        closed = true;
        h.fake.RemoveWindow(w);
      }
      return 0;
    });
    Migration m(h.ui, h.MakeSettings());
    // Returns true in both cases, so a refusal for lack of space does not stop the installation.
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "D:\\Neu\\DB\\", false, "D:\\Neu\\"));
    EXPECT_EQ(closed, c.converts);
    EXPECT_EQ(h.ui.runs.size(), c.converts ? 2u : 0u);
    if (!c.converts) {
      ASSERT_EQ(h.ui.messages.size(), 1u);
      EXPECT_EQ(h.ui.messages[0].rfind("Auf dem Laufwerk von \"D:\\Neu\\DB\\\" sind nur ", 0), 0u) << h.ui.messages[0];
      EXPECT_NE(h.ui.messages[0].find("(30 MB) werden etwa 109 MB benötigt"), std::string::npos) << h.ui.messages[0];
      // When refused, no table was hidden as .ffx.
      EXPECT_FALSE(h.fake.FileExists("C:\\FF\\Daten\\MANDSTAMM.ffx"));
    }
  }
}

TEST(Migrate, ConverterThatCannotBeCopiedStopsBeforeAnyConversion) {
  Harness h;
  // Every CopyFileTo on the fake fails with access denied until ClearFailures.
  h.fake.FailOperation("CopyFileTo", platform::kErrAccessDenied);
  Migration m(h.ui, h.MakeSettings());
  m.FF2ToNx({{"QrvDB", "C:\\A\\"}}, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\");
  EXPECT_TRUE(h.ui.runs.empty());
  EXPECT_EQ(h.ui.messages,
            (std::vector<std::string>{"Das Konvertierungstool KONVIDO.EXE konnte nicht kopiert werden!"}));
  // A failed copy records nothing for the removal.
  EXPECT_TRUE(h.ui.log.empty());
  // A converter already in the folder is used as it is, and nothing is recorded twice.
  h.fake.ClearFailures();
  // An existing converter is neither replaced nor logged; its older content stays.
  h.fake.AddFile("C:\\Neu\\KONVIDO.EXE", "older");
  Migration again(h.ui, h.MakeSettings());
  again.FF2ToNx({{"QrvDB", "C:\\A\\"}}, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\");
  EXPECT_EQ(h.ui.runs.size(), 1u);
  EXPECT_EQ(h.fake.FileData("C:\\Neu\\KONVIDO.EXE"), "older");
  EXPECT_TRUE(h.ui.log.empty());
}

// The old server around the conversion: answers, service switches, the program's window.
TEST(Migrate, OldServerIsStoppedAndRestartedAroundTheConversion) {
  const OldDataList list{{"QrvDB", "C:\\FF\\Daten\\"}};
  {  // No: nothing is stopped or converted; the installation goes on.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    bool closed = false;
    // Any message at all counts as a close attempt here.
    h.fake.AddWindow("TApplication", "MRV-DBServer", [&](uint32_t, uintptr_t, intptr_t) {
      closed = true;
      return 0;
    });
    // On kNo the step asks once, returns true and leaves the server running.
    h.ui.answer = Answer::kNo;
    Migration m(h.ui, h.MakeSettings());
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\"));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(h.ui.runs.empty());
    ASSERT_EQ(h.ui.questions.size(), 1u);
    EXPECT_EQ(h.ui.questions[0],
              "Es wurde ein Datenbankserver der Vorgängerversion gefunden.\r\rSoll dessen Datenbank in die neue "
              "Datenbank kopiert werden?\r\rHinweis: Der alte Datenbankserver wird hierzu beendet. und nach der "
              "Kopieraktion wieder gestartet.");
    h.ui.answer = Answer::kAbort;  // Abort ends the step silently
    // Passing false gives the question's wording for the new database server.
    EXPECT_FALSE(m.CopyOldServerDatabase(list, "C:\\Neu\\NxDataDB\\", false, "C:\\Neu\\"));
    EXPECT_NE(h.ui.questions[1].find("in den neuen Datenbankserver kopiert"), std::string::npos);
    EXPECT_TRUE(h.ui.runs.empty());
  }
  {  // Program: its window is closed before and the program started again after the run.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    uintptr_t w = 0;
    std::vector<uint32_t> got;
    // Records every message and removes the window on the first SC_CLOSE.
    w = h.fake.AddWindow("TApplication", "MRV-DBServer", [&](uint32_t msg, uintptr_t wp, intptr_t) {
      got.push_back(msg);
      if (msg == 0x0112 && wp == 0xF060) h.fake.RemoveWindow(w);
      return 0;
    });
    Migration m(h.ui, h.MakeSettings());
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\"));
    // Exactly one message, the close, reaches the window.
    EXPECT_EQ(got, std::vector<uint32_t>{0x0112});
    EXPECT_EQ(h.ui.runs.size(), 1u);
    // The restart opens dbserver.exe from the registered folder without parameters. The fake
    // records each call as "verb|file|params".
    EXPECT_EQ(h.fake.shell_calls, (std::vector<std::string>{"open|C:\\FFServer\\dbserver.exe|"}));
  }
  {  // Program not running: not started afterwards.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    // No window is present, so there is nothing to close and nothing to start again.
    Migration m(h.ui, h.MakeSettings());
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\"));
    EXPECT_EQ(h.ui.runs.size(), 1u);
    EXPECT_TRUE(h.fake.shell_calls.empty());
  }
  {  // Service (its own key): "/u" before, "/i" after.
    // The service has its own InstallPath under kOldServiceKey, apart from the server folder.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    h.fake.AddFile("C:\\FFService\\dbsrvice.exe", "exe");
    ASSERT_TRUE(h.fake.RegWriteString(RegRoot::kLocalMachine, kOldServiceKey, "InstallPath", "C:\\FFService").ok());
    Migration m(h.ui, h.MakeSettings());
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "D:\\DB\\", false, "D:\\Srv\\"));
    // "/u" stops the service before the run and "/i" registers it again afterwards.
    EXPECT_EQ(h.fake.shell_calls,
              (std::vector<std::string>{"open|C:\\FFService\\dbsrvice.exe|/u", "open|C:\\FFService\\dbsrvice.exe|/i"}));
    EXPECT_EQ(h.ui.runs.size(), 1u);
  }
  {  // Program that does not close its window (it waits for its own user): bounded wait, a message, and
     // nothing is converted or restarted.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    h.ClientDb("C:\\FF\\Daten\\");
    h.fake.AddFile("C:\\FF\\Daten\\old_Akten.ff2", "old");
    int closes = 0;
    // This window ignores the close, so the migration's wait runs out after a single SC_CLOSE.
    h.fake.AddWindow("TApplication", "MRV-DBServer", [&](uint32_t msg, uintptr_t, intptr_t) {
      if (msg == 0x0112) ++closes;
      return 0;
    });
    Migration m(h.ui, h.MakeSettings());
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "C:\\Neu\\NxDataDB\\", true, "C:\\Neu\\"));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(m.close_timed_out());
    EXPECT_TRUE(h.ui.runs.empty());
    EXPECT_TRUE(h.fake.shell_calls.empty());
    EXPECT_EQ(h.ui.messages, std::vector<std::string>{kServerStillRunning});
    // The old_ table was never renamed, because hiding happens only after the server is gone.
    EXPECT_EQ(h.fake.FileData("C:\\FF\\Daten\\old_Akten.ff2"), "old");
  }
  {  // A run that ended between "/u" and "/i": the next start registers the service again and renames the
     // hidden tables back.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    h.fake.AddFile("C:\\FFService\\dbsrvice.exe", "exe");
    ASSERT_TRUE(h.fake.RegWriteString(RegRoot::kLocalMachine, kOldServiceKey, "InstallPath", "C:\\FFService").ok());
    h.ui.exit_codes = {0};
    h.fake.AddFile("C:\\FF\\Daten\\old_Akten.ff2", "old");
    h.fake.AddFile("C:\\FF\\Daten\\new_Akten.ffx", "new");
    {
      Migration m(h.ui, h.MakeSettings());
      // Killed while the converter ran: as the run leaves it, the service mark and a hidden table.
      h.fake.AddFile("C:\\FFService\\" + std::string(kServiceStoppedMark), "/u");
      m.RecoverInterruptedRun(list);
    }
    // Recovery sends only "/i" and then deletes the mark.
    EXPECT_EQ(h.fake.shell_calls, (std::vector<std::string>{"open|C:\\FFService\\dbsrvice.exe|/i"}));
    EXPECT_FALSE(h.fake.FileExists("C:\\FFService\\" + std::string(kServiceStoppedMark)));
    // The hidden new_ table is renamed back to .ff2, and the old_ table, never renamed, keeps its
    // content.
    EXPECT_EQ(h.fake.FileData("C:\\FF\\Daten\\new_Akten.ff2"), "new");
    EXPECT_FALSE(h.fake.FileExists("C:\\FF\\Daten\\new_Akten.ffx"));
    EXPECT_EQ(h.fake.FileData("C:\\FF\\Daten\\old_Akten.ff2"), "old");
    // A whole run leaves no mark: "/u" writes it, "/i" removes it.
    Migration m(h.ui, h.MakeSettings());
    EXPECT_TRUE(m.CopyOldServerDatabase(list, "D:\\DB\\", false, "D:\\Srv\\"));
    EXPECT_FALSE(h.fake.FileExists("C:\\FFService\\" + std::string(kServiceStoppedMark)));
    EXPECT_EQ(h.ui.runs.size(), 1u);
  }
  {  // Service beside the server program; it cannot be stopped: message, silent abort, nothing converted.
    // A dbsrvice.exe beside the server program is used even without its own registry key.
    Harness h;
    h.OldServer("C:\\FFServer\\", {});
    h.fake.AddFile("C:\\FFServer\\dbsrvice.exe", "exe");
    // A shell result of 2 makes the stop fail, so the step returns false after one message.
    h.fake.shell_result = 2;
    Migration m(h.ui, h.MakeSettings());
    EXPECT_FALSE(m.CopyOldServerDatabase(list, "D:\\DB\\", false, "D:\\Srv\\"));
    EXPECT_EQ(h.ui.messages, (std::vector<std::string>{"DB-Service konnte nicht beendet werden!"}));
    EXPECT_TRUE(h.ui.runs.empty());
  }
}

// ---- the real alias table and marker table

std::string TempFolder(const std::string& name) {
  // A steady-clock count makes the folder name unique per call. Any folder of that name is removed
  // before it is created empty.
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto p = std::filesystem::temp_directory_path() / ("qv_migrate_" + name + "_" + std::to_string(stamp));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

// Builds a real FF2 table with two short-string fields (31 and 219 units). ReadFF2Aliases must
// return its three rows in the order they were written.
TEST(MigrateFiles, AliasTableOfTheOldServerIsReadInFileOrder) {
  std::string dir = TempFolder("alias");
  ff2::Dictionary d;
  d.files.resize(1);
  ff2::FieldDef alias, path;
  alias.name = "Alias";
  alias.type = ff2::FieldType::kShortString;
  alias.units = 31;
  path.name = "Path";
  path.type = ff2::FieldType::kShortString;
  path.units = 219;
  d.fields = {alias, path};
  auto w = ff2::TableWriter::Create(dir + "/FFSALIAS.FF2", d);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  for (auto [a, p] : {std::pair{"QrvDB", "C:\\FF\\Daten"}, {"UpdateDB", "C:\\FF\\Upd"}, {"Kanzlei2", "C:\\K2"}})
    ASSERT_TRUE((*w)->AddRecord({ff2::Value::String(a), ff2::Value::String(p)}).ok());
  ASSERT_TRUE((*w)->Finish().ok());
  auto got = ReadFF2Aliases(dir + "/");
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"QrvDB", "C:\\FF\\Daten"}, {"UpdateDB", "C:\\FF\\Upd"}, {"Kanzlei2", "C:\\K2"}}));
  // A folder without the table yields an empty list rather than an error.
  EXPECT_TRUE(ReadFF2Aliases(dir + "/missing").empty());
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing at the end of the test.
  std::filesystem::remove_all(dir, ec);
}

TEST(MigrateFiles, MarkerRowIsWrittenOnceAndUpdated) {
  std::string dir = TempFolder("mark");
  ASSERT_TRUE(MarkConvertedFromFF2(dir + "/", "geheim").ok());
  // A second call with the same password must update the existing row, not add another one.
  ASSERT_TRUE(MarkConvertedFromFF2(dir + "/", "geheim").ok());
  {
    auto db = ts::Database::OpenFolder(dir, "nx1");
    ASSERT_TRUE(db.ok());
    // The first option is the password given to MarkConvertedFromFF2. Any other password, as
    // below, makes opening fail.
    auto t = db->OpenTable("DBinstMerker", {"geheim", "", true});
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    EXPECT_EQ(*(*t)->RecordCount(), 1);
    ASSERT_TRUE((*t)->First().ok());
    EXPECT_EQ(*(*t)->GetText("Merker"), "vonFF2Uebernommen");
    // The row carries a date as well as the marker text.
    EXPECT_FALSE(*(*t)->IsNull("Datum"));
    EXPECT_FALSE(db->OpenTable("DBinstMerker", {"falsch", "", true}).ok());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace qv::wizard::migrate
