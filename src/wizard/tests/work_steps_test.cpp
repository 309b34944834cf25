// The working steps behind the wizard's step machine: the wizard's handlers and the work together ask
// each question and write each trace line once. Native only: the steps recover interrupted runs that
// are listed in the machine's registry, which on Windows would include those of other tests.
#include "wizard/work/work_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "setupwork/setupwork.h"
#include "setupwork/test_support.h"
#include "tablestore/tablestore.h"
#include "wizard/model/wizard.h"
#include "wizard/tests/wizard_fixture.h"

namespace qv::setupwork {
namespace {

using testing::Scratch;
using wizard::testing::BaseScript;
using wizard::testing::FakeEnv;
using wizard::testing::FakeView;
using wizard::testing::kMedium;
using wizard::testing::ScrambleScript;

// Runs the real WorkSteps on a scratch host while the wizard side uses the fakes. Member order
// matters: steps and app are built from s, and wizard, declared after env, view and steps, is
// destroyed before them.
struct StepsHarness {
  Scratch s;
  FakeEnv env;
  FakeView view;
  std::unique_ptr<wizard::WorkSteps> steps = wizard::CreateWorkSteps(s.host());
  std::unique_ptr<wizard::Wizard> wizard;
  std::string app = s.root() + "App\\";

  // Pointing the registry InstallPath at the scratch App folder makes every working step act on
  // scratch files. FormCreate must succeed for any test to mean anything.
  StepsHarness() {
    env.files[std::string(kMedium) + "Install.ins"] = ScrambleScript(BaseScript());
    env.files[std::string(kMedium) + "Install.dat"] = "x";
    env.SetReg("\\Software\\Morvane\\Demo", "InstallPath", app);
    wizard = std::make_unique<wizard::Wizard>(env, view, *steps);
    wizard::StartupInfo info;
    info.ExePath = std::string(kMedium) + "install.exe";
    info.ExeFolder = kMedium;
    info.UserName = "anna";
    EXPECT_TRUE(wizard->FormCreate(info));
  }
  // Counts trace lines that equal line exactly, so a test can prove a line was written once and
  // not twice.
  size_t Traced(const std::string& line) const { return std::count(env.trace.begin(), env.trace.end(), line); }
};

// Two keys with three values are created. Starting from step 7, one click must ask exactly one
// question, return to step 1 and remove both keys.
TEST(WorkSteps, ClearRegistryAsksOnce) {
  StepsHarness h;
  const std::string server = "\\Software\\Morvane\\DB-Server", service = "\\Software\\Morvane\\DB-Service";
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, server, "InstallPath", {1, "C:\\Alt\\"}).ok());
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, server, "IsService", {1, "Nein"}).ok());
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, service, "InstallPath", {1, "C:\\Alt\\"}).ok());
  h.wizard->GotoStep(7);
  // Clears questions raised while reaching the step, so only the click's own questions are
  // counted.
  h.view.questions.clear();
  h.wizard->ButtonClearRegClick();
  ASSERT_EQ(h.view.questions.size(), 1u);
  // rfind with position 0 is a starts-with check on the question text.
  EXPECT_EQ(h.view.questions[0].rfind("Die Registrierungseinträge der Vorgängerversion löschen", 0), 0u);
  EXPECT_EQ(h.wizard->state().CurrentStep, 1);
  EXPECT_FALSE(h.s.host().RegKeyExists(RegRoot::kLocalMachine, server));
  EXPECT_FALSE(h.s.host().RegKeyExists(RegRoot::kLocalMachine, service));
}

TEST(WorkSteps, RepairTracesOnceAndDeletesAnsiListedFiles) {
  StepsHarness h;
  // The file on disk carries the UTF-8 spelling of the name.
  const std::string file = h.app +
                           "Gr\xc3\xbc"
                           "n.dat";  // Grün.dat
  h.s.Write(file, "x");
  // files.log lists the same file in its ANSI spelling, so the repair has to match the two forms
  // to delete it.
  h.s.Write(h.app + "files.log", h.app +
                                     "Gr\xfc"
                                     "n.dat\r\n");
  // Choosing repair at step 31 and pressing Next runs the whole repair, which ends at step 40.
  h.wizard->GotoStep(31);
  h.wizard->state().form.SetChecked("RBReparieren", true);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.wizard->state().CurrentStep, 40);
  // The wizard and the work both take part in the repair, yet the list deletion must be traced
  // only once.
  EXPECT_EQ(h.Traced("-DelFileList"), 1u);
  EXPECT_FALSE(h.s.host().FileExists(file));
  EXPECT_FALSE(h.s.host().FileExists(h.app + "files.log"));
  // After the repair the recorded build version in System.dat must read "0".
  EXPECT_EQ(h.env.system_dat["Version|AktBuildProductVersion"], "0");
}

// Product tables of a medium with the real table store: an ".nx1" row is installed encrypted under the
// table password, an ".nxd" row beside it changes, adds and deletes its records.
TEST(InstallTableFile, RealTablesEncryptedAndDifferencesApplied) {
  namespace ts = qv::ts;
  // Builds two real tables in a scratch folder and ships them through fake archives, as a medium
  // would.
  Scratch s;
  const std::string made = s.root() + "Tabellen\\", app = s.root() + "App\\";
  ASSERT_TRUE(s.host().MakeDir(made).ok());
  auto db = ts::Database::OpenFolder(s.host().NativePath(made), "nx1");
  ASSERT_TRUE(db.ok());
  // Nr is a unique int32 primary key. A difference table adds the boolean $SYS$Delete to mark rows
  // for removal. An ASSERT inside the lambda returns only from the lambda, not from the test.
  auto fill = [&](const char* name, bool diff, const std::vector<std::tuple<int, const char*, bool>>& rows) {
    ts::Dictionary d;
    d.AddField("Nr", ts::FieldType::kInt32, 0, true);
    d.AddField("Name", ts::FieldType::kShortString, 40);
    if (diff) d.AddField("$SYS$Delete", ts::FieldType::kBoolean);
    d.AddIndex("FF$PRIMARY", {"Nr"}, true);
    ASSERT_TRUE(db->CreateTable(name, d).ok());
    auto t = db->OpenTable(name);
    ASSERT_TRUE(t.ok());
    for (const auto& [nr, text, del] : rows) {
      ASSERT_TRUE((*t)->Insert().ok());
      ASSERT_TRUE((*t)->SetInt("Nr", nr).ok());
      ASSERT_TRUE((*t)->SetText("Name", text).ok());
      if (diff) {
        ASSERT_TRUE((*t)->SetBool("$SYS$Delete", del).ok());
      }
      ASSERT_TRUE((*t)->Post().ok());
    }
  };
  // The base table holds rows 1 and 2.
  fill("stamm", false, {{1, "eins", false}, {2, "zwei", false}});
  // Applying this difference deletes 1, renames 2 to ZWEI and adds 3, which gives the expected
  // rows "2=ZWEI" and "3=drei".
  fill("aenderung", true, {{1, "", true}, {2, "ZWEI", false}, {3, "drei", false}});
  testing::FakeArchives archives(s.host());
  // The base row is flagged for encryption. The difference ships as stamm.nxd but carries the
  // content of the aenderung table.
  auto table = testing::Row("stamm.nx1", s.Read(made + "stamm.nx1"));
  table.row.nx_crypt = true;
  archives.tables["install"] = {table, testing::Row("stamm.nxd", s.Read(made + "aenderung.nx1"))};
  // The installer encrypts with this password, and the checks below open the table with the same
  // one.
  std::unique_ptr<TableInstaller> tables = MakeTableStoreInstaller("geheim");
  installlog::InstallLog log;
  WorkContext ctx;
  ctx.host = &s.host();
  ctx.log = &log;
  ctx.archives = &archives;
  ctx.tables = tables.get();
  std::vector<std::string> errors;
  ctx.view.show_error = [&](const std::string& e) { errors.push_back(e); };
  // On failure the assertion message shows the first reported error, if there is one.
  ASSERT_TRUE(CopyFilesToFolder(ctx, 1, "install", app, app, "", "kopiere")) << (errors.empty() ? "" : errors[0]);
  // Neither the shipped difference nor an intermediate stamm_diff.nx1 may remain after
  // installation.
  EXPECT_FALSE(s.host().FileExists(app + "stamm.nxd"));
  EXPECT_FALSE(s.host().FileExists(app + "stamm_diff.nx1"));
  auto installed = ts::Database::OpenFolder(s.host().NativePath(app), "nx1");
  ASSERT_TRUE(installed.ok());
  EXPECT_FALSE(installed->OpenTable("stamm").ok()) << "the table needs its password now";
  auto dict = installed->GetDictionary("stamm", "geheim");
  ASSERT_TRUE(dict.ok());
  EXPECT_EQ(dict->encryption_engine, ts::kDefaultEncryptionEngine);
  auto t = installed->OpenTable("stamm", {"geheim", "FF$PRIMARY", true});
  ASSERT_TRUE(t.ok());
  std::vector<std::string> rows;
  // Reads rows in FF$PRIMARY order until the end of the table or the first failed move.
  for (Status st = (*t)->First(); st.ok() && !(*t)->eof(); st = (*t)->Next())
    rows.push_back(*(*t)->GetText("Nr") + "=" + *(*t)->GetText("Name"));
  EXPECT_EQ(rows, (std::vector<std::string>{"2=ZWEI", "3=drei"}));
}

}  // namespace
}  // namespace qv::setupwork
