// The server installation's place of the migration under Wine, with the real KONVIDO.EXE, the real
// registry and real FlashFiler files: an old server with the aliases QrvDB, UpdateDB and Kanzlei2 gives
// the new server's database folder the client database and DB_2 the second one; UpdateDB is never
// looked at, and the new server's alias list names both.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "medium/medium.h"
#include "platform/win32/registry_view.h"
#include "platform/win32/wide.h"
#include "tablestore/tablestore.h"
#include "wizard/migrate/migrate.h"
#include "wizard/migrate/wizard_migration.h"
#include "wizard/tests/fake_env.h"
#include "wizard/work/server_install.h"
#include "../../../tests/e2e/common/e2e_ff2.h"
#include "../../../tests/e2e/common/e2e_files.h"
#include "../../../tests/e2e/common/e2e_windows.h"

namespace qv::wizard {
namespace {

using e2e::HostPath;
using e2e::MakeDirs;
using e2e::RemoveTree;
using platform::win32::U;
using platform::win32::W;

struct Context : WizardContext {
  InstallState st;
  testing::FakeView fake_view;
  testing::FakeEnv fake_env;
  std::vector<std::string> traces;
  InstallState& state() override { return st; }
  Form& form() override { return st.form; }
  View& view() override { return fake_view; }
  Env& env() override { return fake_env; }
  bool ErstinstallationV11x() override { return true; }
  std::string ResolveFolder(const std::string& text, const std::string&) override { return text; }
  std::string ResolveFile(const std::string&, const std::string& text) override { return text; }
  void Trace(const std::string& line) override { traces.push_back(line); }
};

// Opens the folder as a database with the "nx1" extension and counts the table's records. Any
// failure to open the database, open the table or count returns -1, so a missing table fails the
// expectation instead of stopping the test.
int64_t Records(const std::string& folder, const std::string& table, const std::string& password = "") {
  auto db = ts::Database::OpenFolder(folder, "nx1");
  if (!db.ok()) return -1;
  auto t = db->OpenTable(table, {password, "", true});
  if (!t.ok()) return -1;
  auto n = (*t)->RecordCount();
  return n.ok() ? *n : -1;
}

TEST(MigrateWine, ServerInstallationTakesOverQrvDBAndKanzlei2) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The whole scratch tree is removed first, so leftovers from an earlier run cannot make the new
  // database folder look filled before the first pass.
  const std::string root = U(tmp) + "qv_migrate_server";
  RemoveTree(root);
  const std::string old = root + "\\FFServer\\";
  MakeDirs(old);
  // An empty dbserver.exe is created in the old server folder, and its handle is closed at once
  // because only the file's presence is needed.
  CloseHandle(CreateFileW(W(old + "dbserver.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  // Each of the three old databases gets a MANDSTAMM table with two records, the first naming its
  // own folder, so every copied database must show exactly 2 records.
  for (const char* db : {"Daten", "Upd", "Kanzlei2"}) {
    MakeDirs(root + "\\" + db);
    e2e::WriteTwoFieldTable(root + "\\" + db + "\\MANDSTAMM.FF2", "MandNr", "Name", {{"1", db}, {"2", "Zweiter"}});
  }
  e2e::WriteOldAliasTable(
      old, {{"QrvDB", root + "\\Daten"}, {"UpdateDB", root + "\\Upd"}, {"Kanzlei2", root + "\\Kanzlei2"}});
  MakeDirs(root + "\\Quelle");
  // The real KONVIDO.EXE is copied into the source folder. The check below expects it to end up in
  // the new server folder.
  ASSERT_TRUE(CopyFileW(W(HostPath(KONVIDO_EXE)).c_str(), W(root + "\\Quelle\\KONVIDO.EXE").c_str(), FALSE));
  const std::string key = "Software\\Morvane\\DB-Server";
  // The old server's InstallPath points at the FFServer folder with its alias table. The key is
  // deleted right after the first pass, so the second pass runs without it.
  ASSERT_TRUE(e2e::RegSetString(HKEY_LOCAL_MACHINE, key, "InstallPath", old));

  Context ctx;
  ctx.st.Switch.Silent = true;
  ctx.st.SourceFolder = root + "\\Quelle\\";
  ctx.st.Program.AppRegPathKey = "\\Software\\Morvane\\Quarvel";
  ctx.st.form.SetText("DirectoryEditDB", root + "\\Neu\\DB\\");
  ctx.st.form.SetText("DirectoryEditDBServer", root + "\\Neu\\Srv\\");
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> aliases;
  // This is the first pass: log lines go to the vector, and aliases taken over from the old server
  // are returned through the pointer.
  EXPECT_TRUE(MigrateBeforeServerInstallation(
      ctx, [&](const std::string& l) { log.push_back(l); }, &aliases));
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(key));

  const std::string db = root + "\\Neu\\DB\\";
  // Only Kanzlei2 comes back as an extra alias, pointing at DB_2. QrvDB was converted into the
  // database folder itself, and UpdateDB was skipped.
  EXPECT_EQ(aliases, (std::vector<std::pair<std::string, std::string>>{{"Kanzlei2", db + "DB_2\\"}}));
  EXPECT_EQ(Records(db, "MANDSTAMM"), 2);
  EXPECT_EQ(Records(db + "DB_2", "MANDSTAMM"), 2);
  // Each converted database also gets one DBinstMerker record, readable only with the medium's
  // table password.
  EXPECT_EQ(Records(db, "DBinstMerker", medium::TablePasswordSetting()), 1);
  EXPECT_EQ(Records(db + "DB_2", "DBinstMerker", medium::TablePasswordSetting()), 1);
  // No DB_3 exists, because the skipped UpdateDB database takes no numbered folder.
  EXPECT_EQ(GetFileAttributesW(W(db + "DB_3").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(W(root + "\\Neu\\Srv\\KONVIDO.EXE").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(log.size(), 6u);
  // The new server's alias list: its own two databases, then the one taken over.
  ServerSettingsInput in;
  in.database_dir = db;
  in.update_dir = root + "\\Neu\\Upd\\";
  in.extra_aliases = aliases;
  // The alias list puts the database and update folders first, then the extra aliases, each as
  // name=folder followed by ';'. Kanzlei2 therefore comes third.
  EXPECT_EQ(ServerAliasList(in), "QrvDB=" + db + ";UpdateDB=" + root + "\\Neu\\Upd\\;Kanzlei2=" + db + "DB_2\\;");
  // The {28} trace line records that the first pass found the new database empty.
  EXPECT_TRUE(std::find(ctx.traces.begin(), ctx.traces.end(), "{28} NxServerDataDBIstLeer=Ja") != ctx.traces.end());
  // A second pass finds the new database filled and converts nothing.
  aliases.clear();
  // A null log callback is accepted. Because the database folder now holds data, nothing is
  // converted and no alias is returned.
  EXPECT_TRUE(MigrateBeforeServerInstallation(ctx, nullptr, &aliases));
  EXPECT_TRUE(aliases.empty());
  EXPECT_EQ(ctx.traces.back(), "{28} NxServerDataDBIstLeer=Nein");
  RemoveTree(root);
}

}  // namespace
}  // namespace qv::wizard
