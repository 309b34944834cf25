// Unattended runs: the run log, the exit codes, recording and replaying answer files, refused answer
// files, secrets and the result file, over the step machine with the in-memory system.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "wizard/tests/json_check.h"
#include "wizard/tests/wizard_fixture.h"

namespace qv::wizard::testing {
namespace {

using Steps = std::vector<int>;
// Default client folder, with its trailing backslash, that the harness starts with; tests append
// "install.log" to it and compare the folder edit against it before any answer has touched that
// field.
const char kClient[] = "C:\\Programme\\Demo\\";

// Sets the check first and then fires the click handler, the order a real click gives, so the
// handler reads the accepted state.
void AcceptLicence(Harness& h) {
  h.f().SetChecked("RadioButtonLizOK", true);
  h.wizard->RadioButtonLizClick();
}

// A working step that writes an install.log block, as the real one does.
void WriteLogDuringCopy(Harness& h) {
  // The lambda holds h by reference, so it may only run while this harness lives. In the log block
  // "@" stands for the client folder. Its lines give the counts the RunLog summary expects: two
  // "File Copy" lines give 2 files, one "Made Dir" gives 1 folder, and one each of "Shell Link",
  // "RegDB Name" and "File Delete" give 1 link, 1 value and 1 removal.
  h.work.during_copy = [&h] {
    h.env.files[std::string(kClient) + "install.log"] =
        "*** THIS FILE MUST NOT BE ALTERED! ***\r\n*** Installation Started 01.02.2024 10:00 ***\r\n"
        "Made Dir: @\r\nFile Copy: @Demo.exe\r\nFile Copy: @Hilfe.chm\r\nShell Link: C:\\Start\\Demo.lnk\r\n"
        "RegDB Name: InstallPath\r\nFile Delete: @Alt.dll\r\n";
  };
}

std::string Answers(const std::string& body) { return base::Utf8ToCp1252("[Antworten]\r\nVersion=1\r\n" + body); }

TEST(RunLog, WholeTraceAndSummaryAlsoWithoutTraceSwitches) {
  Harness h;
  WriteLogDuringCopy(h);
  // Only "/Log" is given and no trace switch, yet the whole trace must still reach the log file.
  ASSERT_TRUE(h.Start({"/Silent", "/Log=D:\\Logs\\lauf.log"}));
  // In a silent run, one timer tick drives the whole road through to the end.
  h.wizard->AutoTimerTimer();
  // Moving the fake clock by 4200 ms before FormDestroy gives the "Dauer: 4,2 s" summary line: the
  // duration is measured up to destruction and printed in seconds with a decimal comma.
  h.env.tick += 4200;
  h.wizard->FormDestroy();
  const std::string& log = h.env.files["D:\\Logs\\lauf.log"];
  // Position 0 proves the marker opens the file, so the log holds the run from its first line.
  EXPECT_EQ(0u, log.find("######")) << log;  // from the first line of the run
  // Each expected line must end in CRLF. The step list 1 51 3 18 22 23 30 is the default silent
  // single-user road.
  for (const char* line : {"INSTALL - Start", "[23]  Programmschritt = 23", "-DoEnde",
                           "Zusammenfassung: Programmschritte: 1 51 3 18 22 23 30",
                           "Zusammenfassung: C:\\Programme\\Demo\\install.log: 2 Dateien installiert, 0 gemeinsame "
                           "Dateien, 1 Ordner angelegt, 1 Verknüpfungen, 1 Registrierungswerte, 0 Server registriert, "
                           "1 Dateien und Verknüpfungen entfernt",
                           "Zusammenfassung: Dauer: 4,2 s",
                           "Zusammenfassung: Ergebnis: Erfolgreich abgeschlossen (Exitcode 0)", "INSTALL - Ende"})
    EXPECT_NE(std::string::npos, log.find(std::string(line) + "\r\n")) << line;
  EXPECT_FALSE(h.env.trace_on);  // the trace switches stay as they were
}

// A log folder that cannot be created stops the run inside Start. It shares the exit code of a
// refused answer file, the step stays at 0, and exactly one error is shown.
TEST(RunLog, FileThatCannotBeMadeRefusesTheStart) {
  Harness h;
  EXPECT_FALSE(h.Start({"/Silent", "/Log=Q:\\fehlt\\lauf.log"}));
  EXPECT_EQ(h.wizard->exit_code(), kExitAnswersRefused);
  EXPECT_EQ(h.step(), 0);
  ASSERT_EQ(h.view.errors.size(), 1u);
  EXPECT_NE(std::string::npos, h.view.errors[0].find("Die Protokolldatei \"Q:\\fehlt\\lauf.log\""));
}

// One scenario per exit code the step machine reaches (7 and 8 belong to "/Verify").
TEST(ExitCodes, EachCodeReached) {
  // arrange runs before Start and act only after a successful Start; either may be null.
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    std::vector<std::string> args;
    std::function<void(Harness&)> act;
    int code;
  };
  auto silent = [](Harness& h) { h.wizard->AutoTimerTimer(); };
  // How each case reaches its code: a failed copy rolls back; aborting with no arguments cancels;
  // removing the install data from the medium fails the start; a missing answer file is refused;
  // no admin rights refuses the run; an error shown during the copy turns success into warnings.
  std::vector<Case> cases = {
      {"success", nullptr, {"/Silent"}, silent, kExitOk},
      {"rolled back", [](Harness& h) { h.work.copy_ok = false; }, {"/Silent"}, silent, kExitFailed},
      {"cancelled", nullptr, {}, [](Harness& h) { h.wizard->ButtonAbortClick(); }, kExitAborted},
      {"start failed",
       [](Harness& h) { h.env.files.erase(std::string(kMedium) + "Install.dat"); },
       {"/Silent"},
       nullptr,
       kExitStartFailed},
      {"answers refused", nullptr, {"/Silent", "/Answers=D:\\fehlt.ini"}, nullptr, kExitAnswersRefused},
      {"refused", [](Harness& h) { h.env.admin = false; }, {"/Silent"}, silent, kExitRefused},
      {"warnings",
       [](Harness& h) { h.work.during_copy = [&h] { h.wizard->view().ShowError("Datei gesperrt"); }; },
       {"/Silent"},
       silent,
       kExitWarnings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.arrange) c.arrange(h);
    // When Start fails, act is skipped, so start-time failures are judged on the code Start left
    // behind.
    if (h.Start(c.args) && c.act) c.act(h);
    EXPECT_EQ(h.wizard->exit_code(), c.code);
    // Every code the machine reaches must have its own word, not the "unknown" fallback.
    EXPECT_STRNE(ExitCodeWord(c.code), "unknown");
  }
}

// An interactive run with a custom setup: the answer file holds the pages of the road it took (the
// network page the user left again with Back is not in it), never a password.
TEST(SaveAnswers, InteractiveRunRecordsItsChoices) {
  Harness h;
  ASSERT_TRUE(h.Start({"/SaveAnswers=D:\\antworten.ini"}));
  h.wizard->ButtonNextClick();
  AcceptLicence(h);
  h.wizard->ButtonNextClick();
  // After the licence page, the install kind page is step 3.
  ASSERT_EQ(h.step(), 3);
  h.f().SetChecked("RBNetz", true);
  // Choosing network leads to page 5. Going Back and then choosing local must leave no network key
  // in the file, because the file records only the road finally taken.
  h.wizard->ButtonNextClick();
  ASSERT_EQ(h.step(), 5);
  h.wizard->ButtonBakClick();
  h.f().SetChecked("RBLocal", true);
  h.wizard->ButtonNextClick();
  ASSERT_EQ(h.step(), 18);
  // The folder is typed without a trailing backslash; the expected file shows it stored with one.
  h.f().SetText("DirectoryEditClient", "D:\\Steuer\\Demo");
  h.f().SetChecked("RBOnlyI", true);
  h.wizard->ButtonNextClick();
  h.f().SetChecked("RBAngepasst", true);
  h.wizard->ButtonNextClick();
  // A custom setup opens the component page, step 48.
  ASSERT_EQ(h.step(), 48);
  // Clearing the first component and ticking the second gives "Komponenten=Extras".
  h.s().Komps[0].Checked = false;
  h.s().Komps[1].Checked = true;
  h.wizard->ButtonNextClick();
  ASSERT_EQ(h.step(), 30);
  h.wizard->ButtonNextClick();
  // The answer file is written at FormDestroy; the next test shows it is skipped when the run
  // fails.
  h.wizard->FormDestroy();
  // Comparing the whole file exactly also pins down the two leading comment lines and the key
  // order.
  EXPECT_EQ(h.env.files["D:\\antworten.ini"],
            "; Antwortdatei des Installationsassistenten (install.exe /Answers=Datei).\r\n"
            "; Kennw\xF6rter stehen nie hier: /Secrets=Datei oder /SecretsEnv.\r\n"
            "[Antworten]\r\nVersion=1\r\nProdukt=Demo Steuer\r\nInstallationsart=Einzelplatz\r\n"
            "Zielordner=D:\\Steuer\\Demo\\\r\nStartsymbole=NurIch\r\nSetuptyp=Angepasst\r\nKomponenten=Extras\r\n");
}

TEST(SaveAnswers, FailedRunWritesNothing) {
  Harness h;
  h.work.copy_ok = false;
  ASSERT_TRUE(h.Start({"/Silent", "/SaveAnswers=D:\\antworten.ini"}));
  h.wizard->AutoTimerTimer();
  h.wizard->FormDestroy();
  EXPECT_EQ(h.env.files.count("D:\\antworten.ini"), 0u);
  // Instead of writing the file, the trace names the exit code of the failed run.
  EXPECT_TRUE(h.env.Traced("Antwortdatei nicht geschrieben: der Lauf endete mit dem Exitcode 1"));
}

// Recorded once, replayed silently on another machine: the same road and the same choices.
TEST(Answers, RecordedFileReplaysTheSameRun) {
  Harness rec;
  ASSERT_TRUE(rec.Start({"/SaveAnswers=D:\\a.ini"}));
  rec.wizard->ButtonNextClick();
  AcceptLicence(rec);
  rec.wizard->ButtonNextClick();
  // Next on the kind page keeps the default, single-user.
  rec.wizard->ButtonNextClick();  // single-user
  rec.f().SetText("DirectoryEditClient", "E:\\Demo\\");
  rec.wizard->ButtonNextClick();
  rec.f().SetChecked("RBMinimal", true);
  rec.wizard->ButtonNextClick();
  rec.wizard->ButtonNextClick();
  rec.wizard->FormDestroy();
  Harness play;
  // A fresh harness with only the recorded file stands for the other machine.
  play.env.files["D:\\a.ini"] = rec.env.files["D:\\a.ini"];
  ASSERT_TRUE(play.Start({"/Silent", "/Answers=D:\\a.ini"}));
  // Answers are applied when their page comes, not at Start, so the folder still holds the default
  // right after Start.
  EXPECT_EQ(play.f().Text("DirectoryEditClient"), kClient);  // nothing set before its page
  play.wizard->AutoTimerTimer();
  EXPECT_EQ(play.wizard->exit_code(), kExitOk);
  EXPECT_EQ(play.Steps(), rec.Steps());
  EXPECT_EQ(play.f().Text("DirectoryEditClient"), "E:\\Demo\\");
  EXPECT_EQ(play.work.selected, rec.work.selected);
  // A minimal setup selects only the first of the two components.
  EXPECT_EQ(play.work.selected, (std::vector<bool>{true, false}));
}

// Every refused file: a German message naming the key, its own exit code, and nothing done — no step
// after the welcome page, no working step, nothing written to the settings file.
TEST(Answers, BadFilesAreRefusedBeforeAnythingHappens) {
  struct Case {
    std::string file;  // body after "Version=1"; "-" = the file is missing
    // A part of the one error message the test expects. Messages are UTF-8, while file bodies are
    // written as Cp1252 literals.
    const char* expect;
  } cases[] = {
      {"-", "Die Antwortdatei \"D:\\a.ini\" kann nicht verwendet werden:\nSie l\xC3\xA4sst sich nicht lesen."},
      {"Zielpfad=C:\\x\r\n", "Der Schl\xC3\xBCssel \"Zielpfad\" ist unbekannt"},
      {"Setuptyp=Voll\r\n",
       "Der Schl\xC3\xBCssel \"Setuptyp\" hat den Wert \"Voll\"; erlaubt sind: Vollstaendig, "
       "Minimal, Angepasst."},
      {"Zielordner=Demo\r\n", "Der Schl\xC3\xBCssel \"Zielordner\" hat den Wert \"Demo\""},
      {"Setuptyp=Angepasst\r\nKomponenten=Basis,Grafik\r\n",
       "Der Schl\xC3\xBCssel \"Komponenten\" nennt die Komponente \"Grafik\", die das Installationsskript nicht "
       "kennt."},
      {"Setuptyp=Angepasst\r\n", "Der Schl\xC3\xBCssel \"Komponenten\" fehlt"},
      {"Setuptyp=Minimal\r\nKomponenten=Basis\r\n", "Der Schl\xC3\xBCssel \"Komponenten\" widerspricht"},
      {"Installationsart=Einzelplatz\r\nDBServer=Programm\r\n",
       "Der Schl\xC3\xBCssel \"DBServer\" widerspricht \"Installationsart=Einzelplatz\"."},
      {"Installationsart=Netz\r\nDBServer=Programm\r\nArbeitsplatz=Ja\r\n",
       "Der Schl\xC3\xBCssel \"Zielordner\" fehlt; \"Arbeitsplatz=Ja\" braucht ihn."},
      {"Zielordner=Z:\\Demo\\\r\n",
       "Der Schl\xC3\xBCssel \"Zielordner\" nennt den Ordner \"Z:\\Demo\\\", der sich "
       "nicht anlegen l\xC3\xA4sst."},
      {"Produkt=Anderes\r\n", "Der Schl\xC3\xBCssel \"Produkt\" nennt \"Anderes\""},
      {"Setuptyp=Minimal\r\nsetuptyp=Minimal\r\n", "Zeile 4: Der Schl\xC3\xBCssel \"Setuptyp\" steht doppelt."},
      {"DBServer=Dienst\r\nDienstkonto=Konto\r\nDienstkontoname=BUERO\\dienst\r\nArbeitsplatz=Nein\r\n",
       "Das Kennwort des Dienstkontos fehlt"},
      {"Serveradresse=QrvDB@srv:!17000:geheim\r\n",
       "Der Schl\xC3\xBCssel \"Serveradresse\" enth\xC3\xA4lt ein Kennwort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Harness h;
    // Marks drive Z: as one where no folder can be made; only the "Zielordner=Z:" case relies on
    // it.
    h.env.unmakeable = {"Z:"};
    // The body is converted to UTF-8 so that Answers can convert the whole file back to Cp1252 in
    // one pass. The "-" case writes no file at all.
    if (c.file != "-") h.env.files["D:\\a.ini"] = Answers(base::Cp1252ToUtf8(c.file));
    EXPECT_FALSE(h.Start({"/Silent", "/Answers=D:\\a.ini"}));
    EXPECT_EQ(h.wizard->exit_code(), kExitAnswersRefused);
    ASSERT_EQ(h.view.errors.size(), 1u);
    EXPECT_NE(std::string::npos, h.view.errors[0].find(c.expect)) << h.view.errors[0];
    // Every refusal ends with the same closing sentence, whatever its cause.
    EXPECT_NE(std::string::npos, h.view.errors[0].find("Es wurde nichts ver\xC3\xA4ndert."));
    // The shown error is also traced word for word, with a prefix in front.
    EXPECT_TRUE(h.env.Traced("Fehler: " + h.view.errors[0]));
    // These checks prove refusal happens before anything changes: no step past the welcome page,
    // no working call, and an empty settings store.
    EXPECT_EQ(h.step(), 0);
    EXPECT_TRUE(h.work.calls.empty());
    EXPECT_TRUE(h.env.system_dat.empty());
  }
}

// A key the road needs only on this machine (the maintenance choice of an installed product) is asked
// for when its page comes, still before any work.
TEST(Answers, KeyMissingForThisMachinesRoadEndsBeforeWork) {
  Harness h;
  // With the product already installed, the road passes the maintenance page, which needs a key
  // that this file lacks.
  h.MarkInstalledSingleUser();
  h.env.files["D:\\a.ini"] = Answers("Installationsart=Einzelplatz\r\nZielordner=C:\\Programme\\Demo\\\r\n");
  // Start succeeds because the missing key is only found when page 41 comes during the timer run.
  // Even so, no working step has been called.
  ASSERT_TRUE(h.Start({"/Silent", "/Answers=D:\\a.ini"}));
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 41}));
  EXPECT_EQ(h.wizard->exit_code(), kExitAnswersRefused);
  EXPECT_TRUE(h.work.calls.empty());
  ASSERT_EQ(h.view.errors.size(), 1u);
  EXPECT_NE(std::string::npos, h.view.errors[0].find("Der Schl\xC3\xBCssel \"Wartung\" fehlt"));
}

// A workstation pointed at a server that does not answer: refused on page 4, naming the key.
TEST(Answers, ServerThatDoesNotAnswerIsRefused) {
  Harness h;
  // Port 1 on the loopback address gets no answer, so the road stops on page 5 with the exit code
  // for refused answers.
  h.env.files["D:\\a.ini"] = Answers("Installationsart=Netz\r\nDBServer=Nein\r\nServeradresse=QrvDB@127.0.0.1:1:\r\n");
  ASSERT_TRUE(h.Start({"/Silent", "/Answers=D:\\a.ini"}));
  h.wizard->AutoTimerTimer();
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 3, 5}));
  EXPECT_EQ(h.wizard->exit_code(), kExitAnswersRefused);
  EXPECT_TRUE(h.work.calls.empty());
  // The last error is checked, because only the presence of some error is asserted before it, not
  // how many.
  ASSERT_FALSE(h.view.errors.empty());
  EXPECT_NE(std::string::npos,
            h.view.errors.back().find("Der Schl\xC3\xBCssel \"Serveradresse\" nennt den "
                                      "Datenbankserver \"QrvDB@127.0.0.1:1:\", der nicht antwortet."));
}

// A server as a service under an account, and a workstation beside it: the passwords come from the
// secrets file, reach the pages, and appear neither in the trace nor in a recorded answer file.
TEST(Answers, ServiceAccountAndSecuredTransportWithSecrets) {
  Harness h;
  h.env.files["D:\\geheim.ini"] = "[Kennwoerter]\r\nDienstkennwort=Dienst#1\r\nSchluessel=Blowfish#2\r\n";
  h.env.files["D:\\a.ini"] = Answers(
      "Installationsart=Netz\r\nDBServer=Dienst\r\nDienstkonto=Konto\r\nDienstkontoname=BUERO\\qv\r\n"
      "ServerOrdner=C:\\QvServer\\\r\nDatenbankOrdner=C:\\QvServer\\Daten\\\r\nUpdateDBOrdner=C:\\QvServer\\Upd\\\r\n"
      "TcpIp=Nein\r\nVerschluesselt=Ja\r\nPortVerschluesselt=17100\r\nArbeitsplatz=Nein\r\n");
  std::string pwd, key;
  h.work.fill_update_db = true;
  // The hook runs at the server working step and captures what the form and server protocol hold
  // at that moment: the service password, the key and the transport settings taken from the
  // answers.
  h.work.on_server = [&](WizardContext& ctx) {
    pwd = ctx.form().Text("EditServicePwd1");
    key = ctx.ServerProtocol().secure_key;
    EXPECT_EQ(ctx.ServerProtocol().secured_port, 17100);
    EXPECT_FALSE(ctx.ServerProtocol().tcp_ip);
    EXPECT_EQ(ctx.form().Text("DirectoryEditDBServer"), "C:\\QvServer\\");
    EXPECT_EQ(ctx.form().Text("EditServiceAccount"), "BUERO\\qv");
  };
  ASSERT_TRUE(h.Start({"/Silent", "/Answers=D:\\a.ini", "/Secrets=D:\\geheim.ini", "/SaveAnswers=D:\\neu.ini"}));
  h.wizard->AutoTimerTimer();
  // The road for a service server with secured transport and no workstation, replayed without any
  // user input.
  EXPECT_EQ(h.Steps(), (Steps{1, 51, 3, 5, 43, 8, 9, 44, 52, 11, 14, 15, 16}));
  EXPECT_EQ(pwd, "Dienst#1");
  EXPECT_EQ(key, "Blowfish#2");
  h.wizard->FormDestroy();
  for (const std::string& line : h.env.trace) {
    EXPECT_EQ(line.find("Dienst#1"), std::string::npos) << line;
    EXPECT_EQ(line.find("Blowfish#2"), std::string::npos) << line;
  }
  const std::string& saved = h.env.files["D:\\neu.ini"];
  // Both secrets contain '#', so finding no '#' anywhere shows that neither was saved. The account
  // name, which is not secret, is saved.
  EXPECT_EQ(saved.find("#"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Dienstkontoname=BUERO\\qv\r\n"), std::string::npos) << saved;
  // The same with the environment instead of the file.
  Harness e;
  e.env.files["D:\\a.ini"] = h.env.files["D:\\a.ini"];
  // The same two secrets, now read from these environment variables when "/SecretsEnv" is given.
  e.env.environment = {{"QV_SERVICE_PASSWORD", "Umgebung#3"}, {"QV_SECURE_KEY", "k"}};
  e.work.fill_update_db = true;
  // This reads the second password field, showing that the environment value fills it as well.
  e.work.on_server = [&](WizardContext& ctx) { pwd = ctx.form().Text("EditServicePwd2"); };
  ASSERT_TRUE(e.Start({"/Silent", "/Answers=D:\\a.ini", "/SecretsEnv"}));
  e.wizard->AutoTimerTimer();
  EXPECT_EQ(pwd, "Umgebung#3");
}

// "/Verify" asks nothing and shows no page; "/Verify /Repair" mends the access lists itself and, when
// files differ, runs the repair road silently and checks again.
TEST(Verify, ExitCodesAndTheRepairRoad) {
  VerifyReport clean{true, "", {}};
  VerifyReport differs{true, "", {"Datei fehlt: C:\\Programme\\Demo\\Demo.exe"}};
  VerifyReport nothing{false, "Demo Steuer ist auf diesem Computer nicht installiert.", {}};
  struct Case {
    const char* name;
    std::vector<VerifyReport> reports;
    bool repair;
    int code;
    std::vector<std::string> calls;
  } cases[] = {
      {"as installed", {clean}, false, kExitOk, {"Verify"}},
      {"differs", {differs}, false, kExitVerifyDiffers, {"Verify"}},
      {"nothing installed", {nothing}, false, kExitVerifyFailed, {"Verify"}},
      {"rights mended", {clean}, true, kExitOk, {"Verify+Rechte"}},
      {"repaired", {differs, clean}, true, kExitOk, {"Verify+Rechte", "DelFileList", "CopyFiles", "Verify"}},
      {"repair incomplete",
       {differs, differs},
       true,
       kExitVerifyFailed,
       {"Verify+Rechte", "DelFileList", "CopyFiles", "Verify"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.MarkInstalledSingleUser();
    // The reports are handed out in order, one per verify call; a repair run uses a second report
    // for its check after the repair.
    h.work.verify.assign(c.reports.begin(), c.reports.end());
    std::vector<std::string> args = {"/Verify"};
    if (c.repair) args.push_back("/Repair");
    bool runs = h.Start(args);
    // Start returns true only when a repair road has to run. A clean report under "/Repair" mends
    // the rights inside Start itself.
    EXPECT_EQ(runs, c.repair && c.reports.size() > 1);
    if (runs) h.wizard->AutoTimerTimer();
    h.wizard->FormDestroy();
    EXPECT_EQ(h.wizard->exit_code(), c.code);
    // With "/Repair", the first call is the verify that also mends the rights. A repair then
    // removes the file list and copies again before verifying once more.
    EXPECT_EQ(h.work.calls, c.calls);
    EXPECT_TRUE(h.view.questions.empty());
    // Differences from the first report are traced with their own prefix.
    if (!c.reports[0].differences.empty()) {
      EXPECT_TRUE(h.env.Traced("Prüfung: Datei fehlt: C:\\Programme\\Demo\\Demo.exe"));
    }
  }
}

TEST(ResultFile, NamesTheOutcomeAndParses) {
  for (bool fail : {false, true}) {
    Harness h;
    h.work.copy_ok = !fail;
    WriteLogDuringCopy(h);
    ASSERT_TRUE(h.Start({"/Silent", "/Result=D:\\ergebnis.json", "/Log=D:\\lauf.log"}));
    h.wizard->AutoTimerTimer();
    h.wizard->FormDestroy();
    const std::string& json = h.env.files["D:\\ergebnis.json"];
    EXPECT_TRUE(JsonIsValid(json)) << json;
    // durationMs is 0 because the fake clock never moves in this test.
    for (const char* part : {"\"product\": \"Demo Steuer\"", "\"version\": \"12.1.7\"", "\"kind\": \"single-user\"",
                             "\"log\": \"D:\\\\lauf.log\"", "\"durationMs\": 0"})
      EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    if (fail) {
      EXPECT_NE(json.find("\"outcome\": \"rolled-back\""), std::string::npos) << json;
      EXPECT_NE(json.find("\"exitCode\": 1"), std::string::npos);
    } else {
      EXPECT_NE(json.find("\"outcome\": \"success\""), std::string::npos) << json;
      // Backslashes in the folder appear escaped in the JSON.
      EXPECT_NE(json.find("\"folder\": \"C:\\\\Programme\\\\Demo\\\\\""), std::string::npos);
      EXPECT_NE(json.find("\"components\": [\"Basis\", \"Extras\"]"), std::string::npos);
      EXPECT_NE(json.find("\"work\": [\"single-user\"]"), std::string::npos);
    }
  }
  // Also a start that was refused leaves its result.
  Harness h;
  // A start refused for a missing answer file still leaves its result file, written at
  // FormDestroy.
  EXPECT_FALSE(h.Start({"/Silent", "/Answers=D:\\fehlt.ini", "/Result=D:\\ergebnis.json"}));
  h.wizard->FormDestroy();
  EXPECT_NE(h.env.files["D:\\ergebnis.json"].find("\"outcome\": \"answers-refused\""), std::string::npos);
}

}  // namespace
}  // namespace qv::wizard::testing
