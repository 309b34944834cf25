// Dropped service packs: each one is handed to the work in ascending name order, the script is read again
// after each, and a refused pack ends the handling.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wizard/tests/wizard_fixture.h"

namespace qv::wizard {
namespace {

using testing::BaseScript;
using testing::FakeEnv;
using testing::FakeView;
using testing::kMedium;
using testing::ScrambleScript;

std::string ScriptOfBuild(int build) {
  std::string s = BaseScript();
  std::size_t at = s.find("BuildProductVersion=7");
  return s.replace(at, 21, "BuildProductVersion=" + std::to_string(build));
}

// Applies a pack by writing the script of the build in its name ("SP<build>..."), refuses "bad" ones.
class PackWork : public WorkSteps {
 public:
  explicit PackWork(FakeEnv& env) : env_(env) {}
  void RecoverMedium(WizardContext&) override { calls.push_back("RecoverMedium"); }
  bool ApplyServicePack(WizardContext& ctx, const std::string& file) override {
    calls.push_back(file + " on build " + std::to_string(ctx.state().Program.BuildProductVersion));
    if (file.find("bad") != std::string::npos) {
      ctx.view().ShowError("abgelehnt: " + file);
      return false;
    }
    int build = std::stoi(file.substr(file.find_first_of("0123456789")));
    env_.files[std::string(kMedium) + "Install.ins"] = ScrambleScript(ScriptOfBuild(build));
    return true;
  }
  std::vector<std::string> calls;

 private:
  FakeEnv& env_;
};

struct DropHarness {
  FakeEnv env;
  FakeView view;
  PackWork work{env};
  std::unique_ptr<Wizard> wizard;
  DropHarness() {
    env.files[std::string(kMedium) + "Install.ins"] = ScrambleScript(BaseScript());
    env.files[std::string(kMedium) + "Install.dat"] = "x";
    wizard = std::make_unique<Wizard>(env, view, work);
    StartupInfo info;
    info.ExePath = std::string(kMedium) + "install.exe";
    info.ExeFolder = kMedium;
    info.UserName = "anna";
    EXPECT_TRUE(wizard->FormCreate(info));
  }
};

TEST(DroppedServicePacks, AppliedInNameOrderWithTheScriptReadAfterEach) {
  DropHarness h;
  ASSERT_EQ(h.work.calls, std::vector<std::string>{"RecoverMedium"});
  h.work.calls.clear();
  h.wizard->DropFiles({"C:\\p\\SP9.kvp", "C:\\p\\sp8.KVP", "C:\\p\\readme.txt", "C:\\p\\SP8.kvp"});
  EXPECT_EQ(h.work.calls, (std::vector<std::string>{"C:\\p\\sp8.KVP on build 7", "C:\\p\\SP9.kvp on build 8"}));
  EXPECT_EQ(h.wizard->state().Program.BuildProductVersion, 9);
  EXPECT_EQ(h.view.messages, std::vector<std::string>{"Keine Service-Pack-Datei:\nC:\\p\\readme.txt"});
}

TEST(DroppedServicePacks, ARefusedPackEndsTheHandling) {
  DropHarness h;
  h.work.calls.clear();
  h.wizard->DropFiles({"C:\\p\\SP12.kvp", "C:\\p\\SP10bad.kvp", "C:\\p\\SP11.kvp"});
  EXPECT_EQ(h.work.calls, (std::vector<std::string>{"C:\\p\\SP10bad.kvp on build 7"}));
  EXPECT_EQ(h.view.errors, std::vector<std::string>{"abgelehnt: C:\\p\\SP10bad.kvp"});
  EXPECT_EQ(h.wizard->state().Program.BuildProductVersion, 7);
  // after the first Next nothing is accepted any more
  h.wizard->ButtonNextClick();
  h.work.calls.clear();
  h.wizard->DropFiles({"C:\\p\\SP11.kvp"});
  EXPECT_TRUE(h.work.calls.empty());
}

}  // namespace
}  // namespace qv::wizard
