// The working steps behind the wizard's step machine: the wizard's handlers and the work together ask
// each question and write each trace line once. Native only: the steps recover interrupted runs that
// are listed in the machine's registry, which on Windows would include those of other tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "setupwork/setupwork.h"
#include "setupwork/test_support.h"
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

// Wires one wizard to a scratch host: the Scratch's host backs the work steps, while the fake env
// and view stand in for the wizard's surroundings. The declaration order matters: steps and app
// read s, and wizard, declared last, is destroyed first while env, view and steps still exist.
struct StepsHarness {
  Scratch s;
  FakeEnv env;
  FakeView view;
  std::unique_ptr<wizard::WorkSteps> steps = CreateWorkSteps(s.host());
  std::unique_ptr<wizard::Wizard> wizard;
  std::string app = s.root() + "App\\";

  StepsHarness() {
    // FormCreate needs a scrambled script and a data file on the medium. The InstallPath value
    // points the previous installation at app.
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
  // Counts exact matches only, so a test can demand that a line appears once.
  size_t Traced(const std::string& line) const { return std::count(env.trace.begin(), env.trace.end(), line); }
};

TEST(WorkSteps, ClearRegistryAsksOnce) {
  StepsHarness h;
  const std::string server = "\\Software\\Morvane\\DB-Server", service = "\\Software\\Morvane\\DB-Service";
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, server, "InstallPath", {1, "C:\\Alt\\"}).ok());
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, server, "IsService", {1, "Nein"}).ok());
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, service, "InstallPath", {1, "C:\\Alt\\"}).ok());
  // Jumps straight to step 7, and the next line drops any questions FormCreate already asked.
  h.wizard->GotoStep(7);
  h.view.questions.clear();
  h.wizard->ButtonClearRegClick();
  ASSERT_EQ(h.view.questions.size(), 1u);
  // rfind at position 0 works as a prefix test.
  EXPECT_EQ(h.view.questions[0].rfind("Die Registrierungseinträge der Vorgängerversion löschen", 0), 0u);
  EXPECT_EQ(h.wizard->state().CurrentStep, 1);
  EXPECT_FALSE(h.s.host().RegKeyExists(RegRoot::kLocalMachine, server));
  EXPECT_FALSE(h.s.host().RegKeyExists(RegRoot::kLocalMachine, service));
}

TEST(WorkSteps, RepairTracesOnceAndDeletesAnsiListedFiles) {
  StepsHarness h;
  // The file is created with a UTF-8 name, while files.log lists it with the single-byte ANSI
  // 0xFC. The repair finds and deletes it only if it converts the list's ANSI text.
  const std::string file = h.app + "Gr\xc3\xbc" "n.dat";  // Grün.dat
  h.s.Write(file, "x");
  h.s.Write(h.app + "files.log", h.app + "Gr\xfc" "n.dat\r\n");
  h.wizard->GotoStep(31);
  // Choosing repair before Next must lead from step 31 to step 40.
  h.wizard->state().form.SetChecked("RBReparieren", true);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.wizard->state().CurrentStep, 40);
  // The handler and the work step could both trace -DelFileList; exactly one such line is allowed.
  EXPECT_EQ(h.Traced("-DelFileList"), 1u);
  EXPECT_FALSE(h.s.host().FileExists(file));
  EXPECT_FALSE(h.s.host().FileExists(h.app + "files.log"));
  // Repair is expected to reset the stored build version to "0".
  EXPECT_EQ(h.env.system_dat["Version|AktBuildProductVersion"], "0");
}

}  // namespace
}  // namespace qv::setupwork
