// The step machine: roads through the wizard, button rules, decisions, silent mode and debug stepping.
#include <gtest/gtest.h>

#include <set>

#include "wizard/tests/wizard_fixture.h"

namespace qv::wizard::testing {
namespace {

using Steps = std::vector<int>;

// Setting the radio button alone is not enough: every test follows it with the click handler,
// which re-reads both licence buttons and so decides whether Next is enabled on step 51.
void AcceptLicence(Harness& h) {
  h.f().SetChecked("RadioButtonLizOK", true);
  h.wizard->RadioButtonLizClick();
}

// The interactive first installation needs Lizenz.rtf on the medium so that step 51 has a licence
// text. The road traced here is 1, 51, 3, 18, 22, 23, 30, where the click on 22 runs the copy step
// 23 and lands on 30 in one go.
TEST(Roads, FirstSingleUserInstallationInteractive) {
  Harness h;
  h.env.files[std::string(kMedium) + "Lizenz.rtf"] = "{\\rtf1 x}";
  ASSERT_TRUE(h.Start());
  // Step and page numbers differ: step 1 shows page 0, and step 18 below shows page 12.
  EXPECT_EQ(h.view.pages.back(), 0);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 51);
  EXPECT_EQ(h.view.focused, "RichEditLizenz");  // the text can be scrolled with the keyboard at once
  EXPECT_FALSE(h.f().Enabled("ButtonNext"));    // until the agreement is accepted
  EXPECT_FALSE(h.f().Enabled("ButtonAbort"));
  // Declining the licence only frees Abort, while Next stays off. Accepting it afterwards is what
  // enables Next.
  h.f().SetChecked("RadioButtonLizNO", true);
  h.wizard->RadioButtonLizClick();
  EXPECT_TRUE(h.f().Enabled("ButtonAbort"));
  EXPECT_FALSE(h.f().Enabled("ButtonNext"));
  AcceptLicence(h);
  EXPECT_TRUE(h.f().Enabled("ButtonNext"));
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 3);
  EXPECT_TRUE(h.env.Traced("{2} ErstinstallationV11x=Ja"));
  EXPECT_TRUE(h.env.Traced("{1} AlteVersion=Nein"));
  // With no radio button changed, step 3 leads to 18, the road of a local installation.
  h.wizard->ButtonNextClick();  // RBLocal
  EXPECT_EQ(h.step(), 18);
  EXPECT_EQ(h.view.pages.back(), 12);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 22);
  // One Next on 22 walks through 23 into 30. Steps() lists every step entered since the start,
  // including the working step 23.
  h.wizard->ButtonNextClick();  // complete setup
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 3, 18, 22, 23, 30}));
  EXPECT_EQ(h.work.calls, std::vector<std::string>{"CopyFiles"});
  EXPECT_EQ(h.work.phase, "kopiere");
  EXPECT_TRUE(h.env.Traced("{2} ErstinstallationV11x=Ja (bereits geprüft)"));
  EXPECT_TRUE(h.f().Visible("Label13"));
  EXPECT_EQ(h.f().Text("ButtonNext"), "&Fertigstellen");
  EXPECT_FALSE(h.view.closed);
  // The finish opens the main program from the client folder C:\Programme\Demo, and then the
  // window closes with kExitOk.
  h.wizard->ButtonNextClick();  // box hidden but checked: the main program starts
  EXPECT_EQ(h.env.shell_opened, std::vector<std::string>{"C:\\Programme\\Demo\\Demo.exe"});
  EXPECT_TRUE(h.view.closed);
  EXPECT_EQ(h.wizard->exit_code(), kExitOk);
}

// The appended [StartExe] section names one program relative to the medium (OnCD) and one relative
// to the install folder (InInstfolder). The expected order in env.ran is medium first, install
// folder second.
TEST(Roads, SilentFirstInstallationRunsToTheEnd) {
  Harness h(BaseScript() + "[StartExe]\nOnCD=Tools\\setup2.exe\nInInstfolder=nach.exe\n");
  // With /Silent the wizard asks for the auto timer, and a single AutoTimerTimer call drives the
  // whole road to the closed window.
  ASSERT_TRUE(h.Start({"/Silent"}));
  EXPECT_TRUE(h.wizard->want_auto_timer());
  EXPECT_EQ(h.step(), 1);
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 3, 18, 22, 23, 30}));
  EXPECT_TRUE(h.view.closed);
  EXPECT_EQ(h.wizard->exit_code(), kExitOk);
  EXPECT_TRUE(h.env.shell_opened.empty());  // the box is hidden: a silent run does not start the product
  EXPECT_EQ(h.env.ran,
            (std::vector<std::string>{std::string(kMedium) + "Tools\\setup2.exe", "C:\\Programme\\Demo\\nach.exe"}));
  EXPECT_TRUE(h.view.questions.empty());
}

// StartAppMainExe=1 makes the start box visible, so even the silent run opens the product exactly
// once. The switch is also accepted in the "-SILENT" form.
TEST(Roads, SilentRunStartsProductWhenOffered) {
  Harness h(BaseScript() + "[StartExe]\nStartAppMainExe=1\n");
  ASSERT_TRUE(h.Start({"-SILENT"}));
  EXPECT_TRUE(h.f().Visible("CBStartAppMainExe"));
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.env.shell_opened.size(), 1u);
  EXPECT_EQ(h.wizard->exit_code(), kExitOk);
}

// When copy_ok is false, step 23 leads to the error page 45 instead of 30, and the run ends with
// kExitFailed. The reason appears in the trace prefixed "Fehler: ".
TEST(Roads, SilentFailureEndsNonZeroWithReasonInTrace) {
  Harness h;
  h.work.copy_ok = false;
  ASSERT_TRUE(h.Start({"/Silent"}));
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 3, 18, 22, 23, 45}));
  EXPECT_TRUE(h.view.closed);
  EXPECT_EQ(h.wizard->exit_code(), kExitFailed);
  EXPECT_TRUE(h.env.Traced("Fehler: Kopieren fehlgeschlagen"));
}

// A silent run that cannot pass step 51 still records the message it would have shown, closes, and
// reports kExitRefused rather than kExitFailed.
TEST(Roads, SilentStallClosesAsRefused) {
  Harness h;
  h.env.window_titles = {"Demo Steuer"};  // the product runs: step 51 cannot go on
  ASSERT_TRUE(h.Start({"/Silent"}));
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.Steps(), (Steps{1, 51}));
  EXPECT_EQ(h.view.messages, std::vector<std::string>{"Demo Steuer ist noch gestartet!\nBitte zuerst beenden"});
  EXPECT_TRUE(h.view.closed);
  EXPECT_EQ(h.wizard->exit_code(), kExitRefused);  // nothing was changed
}

// An InstallPath in the older registry key plus Hostiface5.bpl in that folder turns the decision
// after 51 into step 2 instead of 3. The folder is stored with a trailing backslash, so "C:\Alt"
// becomes "C:\Alt\".
TEST(Roads, PreviousGenerationFound) {
  Harness h;
  h.env.SetReg("\\Software\\Morvane\\Morvane Quarvel", "InstallPath", "C:\\Alt");
  h.env.files["C:\\Alt\\Hostiface5.bpl"] = "x";
  ASSERT_TRUE(h.Start());
  h.wizard->ButtonNextClick();
  AcceptLicence(h);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 2);
  EXPECT_EQ(h.s().OldVersionFolder, "C:\\Alt\\");
  EXPECT_TRUE(h.f().Visible("LabelOldClient"));
  EXPECT_TRUE(h.f().Visible("CBCopyOldVersionData"));
  EXPECT_TRUE(h.f().Visible("LabelAutoUpdate"));
  EXPECT_FALSE(h.f().Visible("ButtonClearReg"));
  // Back from 2 returns to 51. Two further Nexts pass page 2 again and reach 3.
  h.wizard->ButtonBakClick();
  EXPECT_EQ(h.step(), 51);
  h.wizard->ButtonNextClick();
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 3);
}

// Without admin rights the Next on 51 ends quietly: the wizard stays on 51 and records no error
// and no message.
TEST(Roads, AdminRightsRefusedEndsClickSilently) {
  Harness h;
  h.env.admin = false;
  ASSERT_TRUE(h.Start());
  h.wizard->ButtonNextClick();
  AcceptLicence(h);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 51);
  EXPECT_TRUE(h.view.errors.empty());
  EXPECT_TRUE(h.view.messages.empty());
}

// One maintenance row holds the radio button to pick on step 41 and whether the script keeps its
// [Komponents] section. It also holds the answers queued for questions, plus the expected steps
// and work calls.
struct Maint {
  const char* option;
  bool with_components;
  std::deque<bool> answers;
  Steps steps;
  std::vector<std::string> calls;
};

TEST(Roads, SingleUserMaintenance) {
  std::string no_komps = BaseScript();
  // The erase removes everything from the "[Komponents]" header up to, but not including,
  // "[Uninstall]". Without components, RBAendern skips page 42.
  no_komps.erase(no_komps.find("[Komponents]"), no_komps.find("[Uninstall]") - no_komps.find("[Komponents]"));
  // Repair and removal each ask one question first. A false answer leaves the wizard on 41 with no
  // work done.
  const Maint cases[] = {
      {"RBAendern", true, {}, {1, 51, 41, 42, 23, 30}, {"CopyFiles"}},
      {"RBAendern", false, {}, {1, 51, 41, 23, 30}, {"CopyFiles"}},
      {"RBReparieren", true, {true}, {1, 51, 41, 23, 30}, {"DelFileList", "CopyFiles"}},
      {"RBReparieren", true, {false}, {1, 51, 41}, {}},
      {"RBEntfernen", true, {true}, {1, 51, 41, 36, 33}, {"DoDeinstall"}},
      {"RBEntfernen", true, {false}, {1, 51, 41}, {}},
  };
  for (const Maint& c : cases) {
    Harness h(c.with_components ? BaseScript() : no_komps);
    // Marking a single-user installation makes the Next after the licence lead to the maintenance
    // page 41 instead of 3.
    h.MarkInstalledSingleUser();
    ASSERT_TRUE(h.Start());
    h.wizard->ButtonNextClick();
    AcceptLicence(h);
    h.wizard->ButtonNextClick();
    ASSERT_EQ(h.step(), 41) << c.option;
    // On maintenance the local kind is preselected.
    EXPECT_TRUE(h.f().Checked("RBLocal"));
    h.f().SetChecked(c.option, true);
    // The answers are queued before the click, because the question is asked inside that Next.
    h.view.answers = c.answers;
    h.wizard->ButtonNextClick();
    // Only the change road with components stops on page 42, which needs one more Next to reach 23
    // and 30.
    if (h.step() == 42) h.wizard->ButtonNextClick();
    EXPECT_EQ(h.Steps(), c.steps) << c.option;
    EXPECT_EQ(h.work.calls, c.calls) << c.option;
    // A maintenance copy reports the phase "überprüfe", whereas the first installation above
    // reports "kopiere".
    if (c.steps.back() == 30) {
      EXPECT_EQ(h.work.phase, "überprüfe") << c.option;
    }
    // A declined question must leave both Next and Abort usable, so the user can pick another
    // option.
    if (c.steps.back() == 41) {
      EXPECT_TRUE(h.f().Enabled("ButtonNext"));
      EXPECT_TRUE(h.f().Enabled("ButtonAbort"));
    }
  }
}

// When the deinstall reports kLeftovers, step 36 stops with Next enabled instead of running
// straight on to 33. The run ends with kExitWarnings.
TEST(Roads, RemovalWithLeftoversWaitsForNext) {
  Harness h;
  h.MarkInstalledSingleUser();
  h.work.deinstall = DeinstallResult::kLeftovers;
  ASSERT_TRUE(h.Start());
  h.wizard->ButtonNextClick();
  AcceptLicence(h);
  h.wizard->ButtonNextClick();
  h.f().SetChecked("RBEntfernen", true);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 36);
  EXPECT_TRUE(h.f().Enabled("ButtonNext"));
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.step(), 33);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.wizard->exit_code(), kExitWarnings);  // finished, but items were left behind
}

// /Repair together with /Silent picks repair on 41 without the confirming question, and it runs 23
// and 30 like the interactive repair.
TEST(Roads, SilentRepair) {
  Harness h;
  h.MarkInstalledSingleUser();
  ASSERT_TRUE(h.Start({"/Silent", "/Repair"}));
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 41, 23, 30}));
  EXPECT_TRUE(h.view.questions.empty());  // no "Alle Programmfeatures erneut installieren?" when silent
  EXPECT_EQ(h.wizard->exit_code(), kExitOk);
}

// The server pages lead to [10] for the program and through page 24 to [11] for the service; a server
// that was installed goes on to the update database [14], a failed one to the error page. The old
// server's data is taken over before [10]/[11]; an abort there keeps the protocol page.
TEST(ServerRoads, ProgramAndServiceInstallation) {
  // migrate_ok defaults to true. The row with false aborts the data takeover, so no copy work
  // (nullptr) follows it.
  struct Case {
    const char* button;
    bool ok;
    Steps steps;
    const char* work;
    bool migrate_ok = true;
  };
  const Case cases[] = {
      {"RBDBServerExe", true, {1, 51, 3, 5, 8, 9, 44, 52, 10, 14}, "CopyServer"},
      {"RBDBServerService", true, {1, 51, 3, 5, 43, 8, 9, 44, 52, 11, 14}, "CopyService"},
      {"RBDBServerExe", false, {1, 51, 3, 5, 8, 9, 44, 52, 10, 45}, "CopyServer"},
      {"RBDBServerExe", true, {1, 51, 3, 5, 8, 9, 44, 52}, nullptr, false},
  };
  for (const Case& c : cases) {
    // The trace text names the button, the outcome and an aborted migration, so a failure points
    // to its row.
    SCOPED_TRACE(std::string(c.button) + (c.ok ? " ok" : " failed") + (c.migrate_ok ? "" : " migration aborted"));
    Harness h;
    h.work.server_ok = c.ok;
    h.work.migrate_ok = c.migrate_ok;
    ASSERT_TRUE(h.Start());
    h.wizard->ButtonNextClick();
    AcceptLicence(h);
    h.wizard->ButtonNextClick();
    h.f().SetChecked("RBNetz", true);
    h.wizard->ButtonNextClick();  // page 4
    // RBDBServerExe is cleared before the wanted button is set, so in the service row only
    // RBDBServerService stays checked.
    h.f().SetChecked("RBDBServerExe", false);
    h.f().SetChecked(c.button, true);
    // The loop stops on a target or error page, after 20 steps, or as soon as any work was
    // recorded. The click that records work has already run its road, and the 20-step bound ends a
    // road that never reaches those pages.
    while (h.step() != 10 && h.step() != 11 && h.step() != 14 && h.step() != 45 && h.Steps().size() < 20 &&
           h.work.calls.empty())
      h.wizard->ButtonNextClick();
    Steps steps = h.Steps();
    // Only as many visited steps as the row expects are compared, so steps after the expected road
    // are allowed. A shorter road still fails, because all of it is compared against the longer
    // list.
    EXPECT_EQ(Steps(steps.begin(), steps.begin() + std::min(steps.size(), c.steps.size())), c.steps);
    // The takeover of the old server's data is expected in every row, even the aborted one, and
    // always before the copy work.
    std::vector<std::string> work{"MigrateOldServerData"};
    if (c.work) work.push_back(c.work);
    EXPECT_EQ(h.work.calls, work);
    if (!c.migrate_ok) {
      EXPECT_EQ(h.step(), 52);
    }
    // Only the program installation shows the autostart box. Label24 names the target folder as
    // program or service.
    bool program = std::string(c.button) == "RBDBServerExe";
    EXPECT_EQ(h.f().Visible("CBAutoStart"), program);
    EXPECT_EQ(h.f().Text("Label24"), program ? "Zielordner DB-Server (Programm)" : "Zielordner DB-Server (Dienst)");
  }
}

// Netzversion with a server installed here that did not answer: the program or the service is started
// as the registry says, then searched again; each failure raises its own message and keeps the page.
TEST(ServerRoads, NetzversionStartsTheLocalServer) {
  // An empty is_service means no IsService value is written. An empty started means no start call
  // is expected.
  struct Case {
    const char* is_service;
    bool start_ok;
    const char* started;  // "" = nothing started
    const char* error;
  };
  const Case cases[] = {
      {"Nein", false, "StartServer", "DB-Server konnte nicht gestartet werden!"},
      {"Ja", false, "StartService", "DB-Service konnte nicht gestartet werden!"},
      // Started, but this build reaches no server.
      {"Nein", true, "StartServer", "Der Datenbankserver konnte nicht angesprochen werden! Ist er aktiviert?"},
      {"", true, "", "Der Datenbankserver konnte nicht angesprochen werden! Ist er aktiviert?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.is_service) + (c.start_ok ? " started" : " not started"));
    Harness h;
    h.work.start_ok = c.start_ok;
    h.env.SetReg("\\Software\\Morvane\\DemoDB", "ServerPath", "C:\\Srv\\");
    // Writing nothing leaves IsService absent. That row still reaches no server and starts
    // nothing.
    if (*c.is_service) h.env.SetReg("\\Software\\Morvane\\DemoDB", "IsService", c.is_service);
    h.env.files["C:\\Srv\\nxServer.exe"] = "x";
    ASSERT_TRUE(h.Start());
    h.wizard->ButtonNextClick();
    AcceptLicence(h);
    h.wizard->ButtonNextClick();
    EXPECT_EQ(h.step(), 51);
    // The single expected call is StartServer or StartService according to the registry value, or
    // none at all.
    EXPECT_EQ(h.work.calls, *c.started ? std::vector<std::string>{c.started} : std::vector<std::string>{});
    ASSERT_EQ(h.view.errors.size(), 1u);
    EXPECT_EQ(h.view.errors[0], c.error);
    EXPECT_TRUE(h.env.Traced("{3} Netzversion=Ja"));
  }
}

// With /OnlyClient the road is still a Netzversion, but the outdated-server decision is never
// traced as Ja and no work runs.
TEST(ServerRoads, OnlyClientNeverCallsTheServerOutdated) {
  Harness h;
  ASSERT_TRUE(h.Start({"/OnlyClient"}));
  h.wizard->ButtonNextClick();
  AcceptLicence(h);
  h.wizard->ButtonNextClick();
  EXPECT_TRUE(h.env.Traced("{3} Netzversion=Ja"));
  EXPECT_FALSE(h.env.Traced("{5} DBServerVeraltet=Ja"));
  EXPECT_TRUE(h.work.calls.empty());  // the server is not started for a workstation-only run
}

// "Weiter" on page 1 with an outdated server of this computer: without its install.log the page stays;
// otherwise step 46 removes it and the installation kind is decided again (the old server is gone, so
// this is a first installation now); a service that cannot be stopped or kept connections end on 45.
TEST(ServerRoads, RenewalOfAnOutdatedServer) {
  // log says whether install.log is still present at the time of the click. removal is what the
  // removal work reports, and steps are the steps entered by that click.
  struct Case {
    bool log;
    ServerRemoval removal;
    Steps steps;
  };
  const Case cases[] = {
      {false, ServerRemoval::kRemoved, {}},
      {true, ServerRemoval::kRemoved, {46, 3}},
      {true, ServerRemoval::kDeclined, {46, 45}},
  };
  for (const Case& c : cases) {
    // The enum is cast to int so the trace message can print it.
    SCOPED_TRACE(::testing::Message() << "log " << c.log << " removal " << static_cast<int>(c.removal));
    Harness h;
    h.env.SetReg("\\Software\\Morvane\\DemoDB", "ServerPath", "C:\\Srv\\");
    h.env.SetReg("\\Software\\Morvane\\DemoDB", "DBPath", "C:\\Srv\\NxDataDB\\");
    h.env.files["C:\\Srv\\nxServer.exe"] = "x";
    h.env.files["C:\\Srv\\install.log"] = "x";
    h.work.removal = c.removal;
    // Only a successful removal deletes the server program and its log. Then the decision made
    // again finds no old server and treats this as a first installation.
    h.work.on_removal = [&] {
      if (c.removal != ServerRemoval::kRemoved) return;
      h.env.files.erase("C:\\Srv\\nxServer.exe");
      h.env.files.erase("C:\\Srv\\install.log");
    };
    ASSERT_TRUE(h.Start());
    // Step 7 is prepared while install.log still exists, so CanAutoUpdateOld is true. In the first
    // row the log is deleted only afterwards, so the missing file is noticed by the Next handler
    // itself.
    h.wizard->GotoStep(7);
    ASSERT_TRUE(h.s().CanAutoUpdateOld);
    if (!c.log) h.env.files.erase("C:\\Srv\\install.log");
    // Clearing the trace makes the Traced checks below see only what this click wrote.
    h.env.trace.clear();
    h.wizard->ButtonNextClick();
    EXPECT_EQ(h.Steps(), c.steps);
    if (c.steps.empty()) {
      EXPECT_EQ(h.step(), 7);
    }
    EXPECT_TRUE(h.env.Traced("-DoEndeDeinstall Server"));
    if (!c.log) {
      EXPECT_EQ(h.view.errors, std::vector<std::string>{"Datei install.log nicht gefunden!"});
      EXPECT_TRUE(h.work.calls.empty());
    } else {
      EXPECT_EQ(h.work.calls, std::vector<std::string>{"RemoveOutdatedServer"});
    }
    // After the removal the Netzversion road reaches page 4 (step 5) with the old server folder
    // filled in as the new target.
    if (c.removal == ServerRemoval::kRemoved && c.log) {
      EXPECT_TRUE(h.env.Traced("{2} ErstinstallationV11x=Ja"));
      h.f().SetChecked("RBNetz", true);
      h.wizard->ButtonNextClick();
      EXPECT_EQ(h.step(), 5);  // page 4: the new server into the same folder
      EXPECT_EQ(h.f().Text("DirectoryEditDBServer"), "C:\\Srv\\");
    }
  }
}

// Back retraces the road but does not stop on step 3: from 18 it returns straight to 51, and on
// step 1 the Back button is disabled.
TEST(Roads, BackNavigation) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.wizard->ButtonNextClick();
  AcceptLicence(h);
  h.wizard->ButtonNextClick();  // 3
  h.wizard->ButtonNextClick();  // 18
  // A custom setup type makes 22 lead to the component page 48 instead of the copy step 23.
  h.f().SetChecked("RBAngepasst", true);
  h.wizard->ButtonNextClick();  // 22
  h.wizard->ButtonNextClick();  // 48
  EXPECT_EQ(h.step(), 48);
  h.wizard->ButtonBakClick();
  EXPECT_EQ(h.step(), 22);
  h.wizard->ButtonBakClick();
  EXPECT_EQ(h.step(), 18);
  h.wizard->ButtonBakClick();
  EXPECT_EQ(h.step(), 51);
  h.wizard->ButtonBakClick();
  EXPECT_EQ(h.step(), 1);
  EXPECT_FALSE(h.f().Enabled("ButtonBak"));
  EXPECT_TRUE(h.env.Traced("-ButtonBakClick"));
}

// The during_copy hook fires the close box while step 23 works. The refusal shows one message and
// writes a trace line, the step still ends on 30, and a later close box ends the run with
// kExitAborted.
TEST(Roads, CloseBoxDuringAWorkingStepIsRefused) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.wizard->GotoStep(22);
  h.work.during_copy = [&] { h.wizard->CloseBox(); };  // the window's close box while files are copied
  h.wizard->ButtonNextClick();
  EXPECT_FALSE(h.view.closed);
  EXPECT_EQ(h.view.messages.size(), 1u);
  EXPECT_TRUE(h.env.Traced("-FormClose: abgelehnt, ein Arbeitsschritt läuft"));
  EXPECT_EQ(h.step(), 30);  // the step ended by itself and shows its outcome
  h.wizard->CloseBox();     // afterwards the close box ends the run as before
  EXPECT_TRUE(h.view.closed);
  EXPECT_EQ(h.wizard->exit_code(), kExitAborted);
}

// A decision that raises shows its text; the user stays on the page with usable buttons, an unattended
// run ends as failed with the reason in the trace.
TEST(Roads, DecisionThatRaisesStaysOnItsPage) {
  // The same setup runs once interactively and once silently.
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    Harness h;
    h.env.SetReg("\\Software\\Morvane\\Demo", "InstallPath", "C:\\Demo\\");
    // The chained assignment creates both files with content "x", so an installed product is found
    // in C:\Demo\.
    h.env.files["C:\\Demo\\Demo.exe"] = h.env.files["C:\\Demo\\Hostiface10.bpl"] = "x";
    h.env.SetReg("\\Software\\Morvane\\DemoDB", "ServerPath", "C:\\Srv\\");
    h.env.files["C:\\Srv\\nxServer.exe"] = "x";  // a local server: Netzversion must start it, which raises
    ASSERT_TRUE(h.Start(silent ? std::vector<std::string>{"/Silent"} : std::vector<std::string>{}));
    // Silently the decision on 51 cannot go on. The run ends with kExitRefused, and the trace
    // names step 51.
    if (silent) {
      h.wizard->AutoTimerTimer();
      EXPECT_EQ(h.wizard->exit_code(), kExitRefused);
      EXPECT_TRUE(h.env.Traced("Silent: Programmschritt 51 kann ohne Benutzereingabe nicht fortgesetzt werden"));
      continue;
    }
    h.wizard->ButtonNextClick();
    AcceptLicence(h);
    h.wizard->ButtonNextClick();
    EXPECT_EQ(h.step(), 51);
    ASSERT_EQ(h.view.errors.size(), 1u);
    EXPECT_EQ(h.view.errors[0], "Der Datenbankserver konnte nicht angesprochen werden! Ist er aktiviert?");
    // The error text shown to the user also appears in the trace, prefixed "Fehler: ".
    EXPECT_TRUE(h.env.Traced("Fehler: " + h.view.errors[0]));
    EXPECT_TRUE(h.f().Enabled("ButtonNext"));
    EXPECT_TRUE(h.f().Enabled("ButtonAbort"));
    EXPECT_FALSE(h.view.closed);
  }
}

// The folder edit may hold the client folder without a final backslash: programs are still found in it.
TEST(Roads, StartExeProgramsAndProductInAFolderTypedWithoutBackslash) {
  // The client folder is typed as "C:\Eigen" without a backslash. The program is still looked up
  // as "C:\Eigen\tool.exe" and the product as "C:\Eigen\Demo.exe", while OnCD stays relative to
  // the medium.
  Harness h(BaseScript() + "[StartExe]\nStartAppMainExe=1\nOnCD=cd.exe\nInInstfolder=tool.exe\n");
  ASSERT_TRUE(h.Start());
  h.f().SetText("DirectoryEditClient", "C:\\Eigen");
  // The test jumps straight to the finish page and checks the start box explicitly, so the
  // finishing Next runs both programs and opens the product.
  h.wizard->GotoStep(30);
  h.f().SetChecked("CBStartAppMainExe", true);
  h.wizard->ButtonNextClick();
  EXPECT_EQ(h.env.ran, (std::vector<std::string>{std::string(kMedium) + "cd.exe", "C:\\Eigen\\tool.exe"}));
  EXPECT_EQ(h.env.shell_opened, std::vector<std::string>{"C:\\Eigen\\Demo.exe"});
  EXPECT_EQ(h.wizard->exit_code(), kExitOk);
}

// The first answer (false) keeps the window open after the question. The second Abort is answered
// true, which closes the window and reports kExitAborted.
TEST(Roads, AbortAsksAndClosesOnYes) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.view.answers = {false, true};
  h.wizard->ButtonAbortClick();
  EXPECT_FALSE(h.view.closed);
  ASSERT_EQ(h.view.questions.size(), 1u);
  // rfind with position 0 returning 0 is a prefix test: the question must begin with this text.
  EXPECT_EQ(h.view.questions[0].rfind("Der Installationsassistent ist nicht vollständig abgelaufen. Wenn Sie den "
                                      "Assistenten jetzt beenden wird Demo Steuer nicht installiert.\n\n",
                                      0),
            0u);
  h.wizard->ButtonAbortClick();
  EXPECT_TRUE(h.view.closed);
  EXPECT_TRUE(h.env.Traced("-DoAbort"));
  EXPECT_EQ(h.wizard->exit_code(), kExitAborted);
}

// selected is what the copy work receives per component. record is what SetupTypToRecord returns:
// 0 for full, 1 for minimal and 2 for custom.
TEST(Components, SetupTypeDecidesSelection) {
  struct Case {
    const char* rb;
    bool uncheck_all;
    std::vector<bool> selected;
    int record;
  } cases[] = {
      {"RBVollstaendig", true, {true, true}, 0},
      {"RBMinimal", false, {true, false}, 1},
      {"RBAngepasst", false, {true, false}, 2},
      {"RBAngepasst", true, {false, false}, 2},
  };
  // A full setup selects every component even when all boxes are unchecked, and minimal selects
  // only the first. Custom follows the boxes, so with all of them unchecked nothing is selected.
  for (const Case& c : cases) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.f().SetChecked(c.rb, true);
    if (c.uncheck_all)
      for (KompItem& k : h.s().Komps) k.Checked = false;
    // At most eight Nexts are made, accepting the licence when on 51, until the window closes or
    // the finish page 30 is reached.
    for (int i = 0; i < 8 && !h.view.closed && h.step() != 30; ++i) {
      if (h.step() == 51) AcceptLicence(h);
      h.wizard->ButtonNextClick();
    }
    EXPECT_EQ(h.work.selected, c.selected) << c.rb;
    EXPECT_EQ(h.s().SetupTypToRecord(), c.record) << c.rb;
  }
  // With no setup type checked at all, even component 0 counts as not selected.
  Harness none;
  ASSERT_TRUE(none.Start());
  for (const char* rb : {"RBVollstaendig", "RBMinimal", "RBAngepasst"}) none.f().SetChecked(rb, false);
  EXPECT_FALSE(none.s().IsKompSelected(0));
}

// With only 50 free bytes, the space label reports too little room. Component 1 has no
// description, so clicking it empties the description label.
TEST(Components, DescriptionAndSpace) {
  Harness h;
  h.env.free_bytes = 50;
  ASSERT_TRUE(h.Start());
  h.wizard->KompCheckListBoxClick(0);
  EXPECT_EQ(h.f().Text("LabelCompDesc"), "Die Grundausstattung");
  h.wizard->KompCheckListBoxClick(1);
  EXPECT_EQ(h.f().Text("LabelCompDesc"), "");
  h.wizard->SetupTypeClick();
  EXPECT_NE(h.f().Text("LabelSetupSpace").find("nicht genügend Speicherplatz"), std::string::npos);
}

// Each set lists the steps where the control is in that state. Step 51 never enables Abort, which
// the extra n != 51 check encodes, and its Next stays off until the licence is accepted.
TEST(ButtonRules, EveryStep) {
  const std::set<int> back = {2,  3,  5,  6,  8,  9,  16, 17, 18, 20, 21, 22, 24, 25, 26, 32,
                              34, 35, 37, 38, 39, 41, 42, 43, 44, 47, 48, 49, 50, 51, 52};
  const std::set<int> abort = {1, 2, 3, 5, 8, 9, 15, 17, 18, 21, 22, 26, 31, 32, 34, 35, 41, 42, 43, 44, 52};
  const std::set<int> next_off = {10, 11, 13, 14, 19, 23, 27, 29, 36, 46, 51};  // 51: until accepted
  const std::set<int> beenden = {6, 7, 16, 20, 24, 25, 37, 38, 39, 45};
  const std::set<int> fertig = {28, 30, 33, 40};
  Harness h;
  ASSERT_TRUE(h.Start());
  // With step work suppressed, GotoStep only prepares the pages. The empty call and question lists
  // at the end confirm that no step did work.
  h.s().StepWorkSuppressed = true;
  for (int n = 1; n <= 52; ++n) {
    h.wizard->GotoStep(n);
    ASSERT_EQ(h.step(), n);
    EXPECT_EQ(h.f().Enabled("ButtonBak"), back.count(n) != 0) << n;
    EXPECT_EQ(h.f().Enabled("ButtonAbort"), abort.count(n) != 0 && n != 51) << n;
    EXPECT_EQ(h.f().Enabled("ButtonNext"), next_off.count(n) == 0) << n;
    std::string caption = beenden.count(n) ? "&Beenden" : fertig.count(n) ? "&Fertigstellen" : "&Weiter";
    EXPECT_EQ(h.f().Text("ButtonNext"), caption) << n;
    // The glyph follows the caption: the exit glyph for "&Beenden", the tick for "&Fertigstellen"
    // and the right arrow otherwise.
    EXPECT_EQ(h.f().Get("ButtonNext").glyph, beenden.count(n)  ? kGlyphExit
                                             : fertig.count(n) ? kGlyphTick
                                                               : kGlyphRight)
        << n;
    EXPECT_EQ(h.f().Text("ButtonAbort"), n == 31 ? "&Beenden" : "&Abbrechen") << n;
    EXPECT_EQ(h.f().Visible("Label29"), n == 40) << n;
    EXPECT_EQ(h.f().Visible("Label13"), n == 28 || n == 30) << n;
  }
  EXPECT_TRUE(h.work.calls.empty());
  EXPECT_TRUE(h.view.questions.empty());  // step 36 without work asks nothing
}

// Inserting WithOutButtonPics=1 just ahead of the [Info] header turns the button pictures off, so
// the Next button carries kGlyphNone.
TEST(ButtonRules, WithoutButtonPicsNoGlyphs) {
  std::string script = BaseScript();
  script.insert(script.find("[Info]"), "WithOutButtonPics=1\n");
  Harness p(script);
  ASSERT_TRUE(p.Start());
  EXPECT_FALSE(p.wizard->button_pics());
  EXPECT_EQ(p.f().Get("ButtonNext").glyph, kGlyphNone);
}

// With the default setup the old server cannot be updated automatically. The page shows the
// network text with its version, disables Abort, and its Next reads "&Beenden" and closes the
// wizard.
TEST(StepPreparation, OldServerPage) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.s().StepWorkSuppressed = true;
  h.wizard->GotoStep(7);
  EXPECT_EQ(h.f().Text("Label109"), "Deinstallation der Vorgängerversion des Datenbankservers");
  EXPECT_TRUE(h.f().Visible("LabelOldServerNet"));
  EXPECT_FALSE(h.f().Visible("LabelOldServer"));
  EXPECT_NE(h.f().Text("LabelOldServerNet").find("2.0600"), std::string::npos);
  EXPECT_FALSE(h.s().CanAutoUpdateOld);
  EXPECT_FALSE(h.f().Enabled("ButtonAbort"));
  EXPECT_EQ(h.f().Text("ButtonNext"), "&Beenden");
  h.s().StepWorkSuppressed = false;
  h.wizard->ButtonNextClick();  // cannot be removed automatically: the wizard closes
  EXPECT_TRUE(h.view.closed);
  EXPECT_TRUE(h.env.Traced("-DoEndeDeinstall"));
}

// Preparing step 16 writes InstallClient=Ja into system_dat and step 17 writes Nein. Steps 36 and
// 46 share the page and differ only in which of Label34 and Label109 is visible.
TEST(StepPreparation, InstallClientRecordAndUpdatePanel) {
  Harness h;
  h.env.system_dat["Version|AktMajorProductVersion"] = "12";
  ASSERT_TRUE(h.Start());
  h.s().StepWorkSuppressed = true;
  h.wizard->GotoStep(16);
  EXPECT_EQ(h.env.system_dat["Database|InstallClient"], "Ja");
  EXPECT_TRUE(h.f().Visible("LabelOhneClient"));
  h.wizard->GotoStep(17);
  EXPECT_EQ(h.env.system_dat["Database|InstallClient"], "Nein");
  h.wizard->GotoStep(38);
  EXPECT_TRUE(h.f().Visible("LabelNoClientAenderung"));
  EXPECT_FALSE(h.f().Visible("LabelOhneClient"));
  h.wizard->GotoStep(41);
  EXPECT_TRUE(h.f().Visible("PanelUpdate"));  // 1200000 < 1210007
  EXPECT_TRUE(h.env.Traced("-GetQVFullProductVersion=1200000"));
  h.wizard->GotoStep(36);
  EXPECT_TRUE(h.f().Visible("Label34"));
  EXPECT_FALSE(h.f().Visible("Label109"));
  h.wizard->GotoStep(46);
  EXPECT_FALSE(h.f().Visible("Label34"));
  EXPECT_TRUE(h.f().Visible("Label109"));
}

// With no click modifier the double click advances from 35 to 36 without work or question. The
// second flag goes back to 35 without suppressing work, and the first flag asks a question whose
// false answer keeps 35.
TEST(DebugStepping, ShiftCtrlAndPlain) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.wizard->GotoStep(35);  // debug jump target; no work for 35
  h.wizard->LabelSteppDblClick(false, false);
  EXPECT_EQ(h.step(), 36);
  EXPECT_TRUE(h.view.questions.empty());
  EXPECT_TRUE(h.work.calls.empty());
  h.wizard->LabelSteppDblClick(false, true);
  EXPECT_EQ(h.step(), 35);
  EXPECT_FALSE(h.s().StepWorkSuppressed);
  h.view.answers = {false};
  h.wizard->LabelSteppDblClick(true, false);
  EXPECT_EQ(h.step(), 35);
  EXPECT_EQ(h.view.questions.size(), 1u);
}

// "C:\ab" passes, while "C:\a" is refused with or without a backslash. A folder holding the
// FileNotExist file Sperre.txt is refused too, and the server folder edit gets a final backslash
// added.
TEST(Handlers, ClientFolderRule) {
  std::string script = BaseScript();
  script.insert(script.find("[Info]"), "FileNotExist=Sperre.txt\n");
  Harness h(script);
  h.env.files["C:\\Gesperrt\\Sperre.txt"] = "x";
  ASSERT_TRUE(h.Start());
  struct Case {
    const char* folder;
    bool next;
  } cases[] = {
      {"C:\\ab", true}, {"C:\\a", false}, {"C:\\a\\", false}, {"C:\\Gesperrt", false}, {"C:\\Programme\\X", true}};
  for (const Case& c : cases) {
    h.f().SetText("DirectoryEditClient", c.folder);
    h.wizard->DirectoryEditClientChange();
    EXPECT_EQ(h.f().Enabled("ButtonNext"), c.next) << c.folder;
  }
  h.f().SetText("DirectoryEditDBServer", "C:\\Srv");
  h.wizard->DirectoryEditDBServerChange();
  EXPECT_EQ(h.f().Text("DirectoryEditDBServer"), "C:\\Srv\\");
}

// Non-pack files are reported together in one message, joined by ';'. A .kvp file is recognised in
// either letter case, and after the first Next neither packs nor other files get any response.
TEST(Handlers, DroppedFiles) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.wizard->DropFiles({"C:\\a.txt", "C:\\b.doc"});
  EXPECT_EQ(h.view.messages, std::vector<std::string>{"Keine Service-Pack-Datei:\nC:\\a.txt;C:\\b.doc"});
  h.wizard->DropFiles({"C:\\sp1.kvp"});
  ASSERT_EQ(h.view.errors.size(), 1u);  // recognised as a service pack; applying it is not in this build
  EXPECT_TRUE(h.env.Traced("ApplyServicePack: C:\\sp1.kvp"));
  h.wizard->ButtonNextClick();
  h.wizard->DropFiles({"C:\\sp2.KVP", "C:\\c.txt"});
  EXPECT_EQ(h.view.errors.size(), 1u);  // no longer accepted
  EXPECT_EQ(h.view.messages.size(), 1u);
}

// Unchecking the box by hand shows the "WICHTIG" reminder. With the box's tag set to 1, the same
// click shows no second message.
TEST(Handlers, StartCheckboxReminderOnlyForUser) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.f().SetChecked("CBStartAppMainExe", false);
  h.wizard->CBStartAppMainExeClick();
  ASSERT_EQ(h.view.messages.size(), 1u);
  EXPECT_EQ(h.view.messages[0].rfind("WICHTIG: Erst wenn", 0), 0u);
  h.f()["CBStartAppMainExe"].tag = 1;
  h.wizard->CBStartAppMainExeClick();
  EXPECT_EQ(h.view.messages.size(), 1u);
}

// On step 40 a hidden but checked start box makes Next do nothing: the wizard neither closes nor
// leaves the page.
TEST(Handlers, WorkstationRepairWithHiddenBoxStays) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.s().StepWorkSuppressed = true;
  h.wizard->GotoStep(40);
  h.s().StepWorkSuppressed = false;
  h.wizard->ButtonNextClick();  // box hidden but checked: nothing happens
  EXPECT_FALSE(h.view.closed);
  EXPECT_EQ(h.step(), 40);
}

// Choosing a service account enables its edit and disables the desktop box. An empty account name
// fails with a message, and differing passwords fail too. A secured protocol with only the first
// password filled in is refused by ApplyProtocolPage.
TEST(Handlers, ServicePagesChecks) {
  Harness h;
  ASSERT_TRUE(h.Start());
  h.f().SetChecked("RBServiceAccount", true);
  h.wizard->ServiceAccountClick();
  EXPECT_TRUE(h.f().Enabled("EditServiceAccount"));
  EXPECT_FALSE(h.f().Enabled("CBServiceDesktop"));
  EXPECT_FALSE(h.wizard->CheckServiceAccount());
  EXPECT_EQ(h.view.messages.back(), "Geben Sie ein Kontonamen an!\n(Format: Domäne\\Benutzer)");
  h.f().SetText("EditServiceAccount", "dom\\x");
  h.f().SetText("EditServicePwd1", "a");
  EXPECT_FALSE(h.wizard->CheckServiceAccount());
  h.f().SetText("EditServicePwd2", "a");
  EXPECT_TRUE(h.wizard->CheckServiceAccount());
  h.f().SetChecked("CBSecured", true);
  h.wizard->ProtocolClick();
  EXPECT_TRUE(h.f().Enabled("EditPwd1"));
  h.f().SetText("EditPwd1", "k");
  EXPECT_FALSE(h.wizard->ApplyProtocolPage());
}

}  // namespace
}  // namespace qv::wizard::testing
