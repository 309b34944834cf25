// The database server's installation work over a scratch folder: [10] and [11] with the settings file,
// registry values and log lines they leave, a kept settings file, the product check, failures and their
// rollback, the renewal of an outdated server and TerminateDBServer. The server program itself is a
// stand-in here: starting it and its messaging window are simulated by the host (the real program runs
// in the Wine scenarios, tests/e2e/network).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/ini.h"
#include "installlog/install_log.h"
#include "setupwork/test_support.h"
#include "wizard/model/wizard.h"
#include "wizard/tests/wizard_fixture.h"
#include "wizard/work/server_install.h"
#include "wizard/work/work_steps.h"

namespace qv::wizard {
namespace {

using setupwork::DirEntry;
using setupwork::Host;
using setupwork::LinkData;
using setupwork::RegValue;
using setupwork::testing::Scratch;
using testing::BaseScript;
using testing::FakeEnv;
using testing::FakeView;
using testing::kMedium;
using testing::ScrambleScript;

// The scratch host with a simulated server program: starts are recorded (and can fail), the messaging
// window exists while `running` and reports `connections`.
class ServerHost : public Host {
 public:
  explicit ServerHost(Host& inner) : in_(inner) {}
  std::vector<std::string> started;  // "params" of every start, in order
  bool start_fails = false;
  bool running = false;
  int connections = 0;
  bool shutdown_requested = false;
  std::map<std::string, std::string> firewall;  // rule name -> program
  bool firewall_refuses = false;

  Status AddFirewallRule(const platform::FirewallRule& rule) override {
    if (firewall_refuses) return Status::Error(kAccessDenied, "INetFwRules::Add", 5);
    firewall[rule.name] = rule.program;
    return Status::Ok();
  }
  Status RemoveFirewallRule(const std::string& name) override {
    if (firewall_refuses) return Status::Error(kAccessDenied, "INetFwRules::Remove", 5);
    firewall.erase(name);
    return Status::Ok();
  }

  Status StartProgram(const std::string& exe, const std::string& params, const std::string& dir) override {
    if (start_fails || exe.empty() || dir.empty()) return Status::Error(kIoError, "nicht startbar");
    started.push_back(params);
    if (params.empty() || params.rfind("/INSTALL", 0) == 0) running = true;
    if (params.rfind("/UNINSTALL", 0) == 0) running = false;
    return Status::Ok();
  }
  bool ServerWindowExists() override { return running; }
  int ServerConnectionCount() override { return connections; }
  void RequestServerShutdown() override {
    shutdown_requested = true;
    running = false;
  }

  std::string NativePath(const std::string& p) override { return in_.NativePath(p); }
  bool FileExists(const std::string& p) override { return in_.FileExists(p); }
  bool DirExists(const std::string& p) override { return in_.DirExists(p); }
  Status MakeDir(const std::string& d) override { return in_.MakeDir(d); }
  bool RemoveDir(const std::string& d) override { return in_.RemoveDir(d); }
  bool DeleteFileForced(const std::string& p) override { return in_.DeleteFileForced(p); }
  Status MoveFileTo(const std::string& a, const std::string& b) override { return in_.MoveFileTo(a, b); }
  Status CopyFileTo(const std::string& a, const std::string& b) override { return in_.CopyFileTo(a, b); }
  Result<uint32_t> GetAttributes(const std::string& p) override { return in_.GetAttributes(p); }
  Status SetAttributes(const std::string& p, uint32_t a) override { return in_.SetAttributes(p, a); }
  Status SetDosTime(const std::string& p, uint32_t t) override { return in_.SetDosTime(p, t); }
  Result<uint32_t> GetDosTime(const std::string& p) override { return in_.GetDosTime(p); }
  Result<uint64_t> FileSize(const std::string& p) override { return in_.FileSize(p); }
  std::string FileVersionStamp(const std::string& p) override { return in_.FileVersionStamp(p); }
  Result<std::vector<DirEntry>> ListDir(const std::string& d) override { return in_.ListDir(d); }
  Result<std::string> ReadFile(const std::string& p) override { return in_.ReadFile(p); }
  Status WriteFile(const std::string& p, const std::string& b) override { return in_.WriteFile(p, b); }
  Status AppendDurable(const std::string& p, const std::string& b) override { return in_.AppendDurable(p, b); }
  std::string TempFolder() override { return in_.TempFolder(); }
  Result<std::string> NewTempFile(const std::string& p) override { return in_.NewTempFile(p); }
  Result<std::string> RecordFolder() override { return in_.RecordFolder(); }
  bool IsLink(const std::string& p) override { return in_.IsLink(p); }
  Status ProtectFile(const std::string& p) override { return in_.ProtectFile(p); }
  Result<RegValue> RegRead(RegRoot r, const std::string& k, const std::string& n) override {
    return in_.RegRead(r, k, n);
  }
  Status RegWrite(RegRoot r, const std::string& k, const std::string& n, const RegValue& v) override {
    return in_.RegWrite(r, k, n, v);
  }
  Status RegRemoveValue(RegRoot r, const std::string& k, const std::string& n) override {
    return in_.RegRemoveValue(r, k, n);
  }
  bool RegKeyExists(RegRoot r, const std::string& k) override { return in_.RegKeyExists(r, k); }
  std::vector<std::string> RegValueNames(RegRoot r, const std::string& k) override { return in_.RegValueNames(r, k); }
  bool RegDeleteKeyIfEmpty(RegRoot r, const std::string& k) override { return in_.RegDeleteKeyIfEmpty(r, k); }
  void SleepMs(int) override {}
  std::string NowText() override { return in_.NowText(); }
  Status WriteShellLink(const std::string& l, const LinkData& d) override { return in_.WriteShellLink(l, d); }

 private:
  Host& in_;
};

const char kKey[] = "\\Software\\Morvane\\DemoDB";

struct ServerHarness {
  Scratch s;
  ServerHost host{s.host()};
  FakeEnv env;
  FakeView view;
  std::unique_ptr<WorkSteps> steps = CreateWorkSteps(host);
  std::unique_ptr<Wizard> wizard;
  std::string srv = s.root() + "Srv\\";
  std::string exe = srv + "nxServer.exe";

  explicit ServerHarness(const std::string& more_script = "") {
    env.files[std::string(kMedium) + "Install.ins"] =
        ScrambleScript(BaseScript() +
                       "[LinksDBServer]\ncount=1\nLinkRelDir1=\nLinkTarget1=nxServer.exe\nLinkName1=DB-Server\n"
                       "Subfolder1=\\\nShellFolder1=sfDesktop\n" +
                       more_script);
    env.files[std::string(kMedium) + "Install.dat"] = "x";
    wizard = std::make_unique<Wizard>(env, view, *steps);
    StartupInfo info;
    info.ExePath = std::string(kMedium) + "install.exe";
    info.ExeFolder = kMedium;
    info.UserName = "anna";
    EXPECT_TRUE(wizard->FormCreate(info));
    Form& f = wizard->form();
    f.SetText("DirectoryEditDBServer", srv);
    f.SetText("DirectoryEditDB", srv + "NxDataDB\\");
    f.SetText("DirectoryEditUpdateDB", s.root() + "Upd\\");
    s.Write(exe, "MZ server");
  }
  std::string Reg(const std::string& name) {
    auto v = s.host().RegRead(RegRoot::kLocalMachine, kKey, name);
    return v.ok() ? v->data : "<absent>";
  }
  std::vector<std::string> Log() {
    auto b = s.host().ReadFile(srv + "install.log");
    return b.ok() ? installlog::ParseLogFile(*b) : std::vector<std::string>{};
  }
  bool Logged(const std::string& line) {
    auto l = Log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  base::IniDocument Settings(const char* file = kServerSettingsFile) {
    auto b = s.host().ReadFile(srv + file);
    return base::IniDocument::ParseAnsi(b.ok() ? *b : "");
  }
};

// First installation as a program, secured transport only, two converted databases.
TEST(CopyServer, FirstInstallationWritesSettingsRegistryAndLog) {
  ServerHarness h;
  h.wizard->connection().SetSecuredPort(17011);  // as the port button of page 25 sets it
  Form& f = h.wizard->form();
  f.SetChecked("CBTcpIp", false);
  f.SetChecked("CBSecured", true);
  f.SetText("EditPwd1", "geheim");
  f.SetText("EditPwd2", "geheim");
  ASSERT_TRUE(h.wizard->ApplyProtocolPage());
  h.wizard->state().ExtraAliases = {{"Alt1", "C:\\Alt\\Eins\\"}, {"Alt2", "C:\\Alt\\Zwei\\"}};
  ASSERT_TRUE(h.steps->CopyServer(*h.wizard)) << (h.view.messages.empty() ? "" : h.view.messages[0]);
  EXPECT_EQ(h.host.started, std::vector<std::string>{""});

  base::IniDocument ini = h.Settings();
  EXPECT_EQ(ini.ReadString("TCPIPv4Transport", "Active_Value", ""), "FALSE");
  EXPECT_EQ(ini.ReadString("nxWinsockTransport1", "Active_Value", ""), "TRUE");
  EXPECT_EQ(ini.ReadString("nxWinsockTransport1", "Port_Value", ""), "17011");
  EXPECT_EQ(ini.ReadString("nxNamedPipeTransport1", "Port_Value", ""), "17011");
  EXPECT_EQ(ini.ReadString("TCPIPv4Transport", "Port_Value", ""), "16000");
  for (const char* t : {"NamedPipeTransport", "SharedMemoryTransport", "nxNamedPipeTransport1"})
    EXPECT_EQ(ini.ReadString(t, "Active_Value", ""), "FALSE") << t;
  EXPECT_EQ(ini.ReadString("nxBlowfishRC4SecuredTransport1", "Key_Value", ""), "geheim");
  EXPECT_EQ(ini.ReadString("EventLog", "FileName_Value", ""), h.srv + "EventLog.log");
  EXPECT_EQ(
      ini.ReadString("ServerEngine_AliasHandler", "Aliases_Value", ""),
      "QrvDB=" + h.srv + "NxDataDB\\;UpdateDB=" + h.s.root() + "Upd\\;Alt1=C:\\Alt\\Eins\\;Alt2=C:\\Alt\\Zwei\\;");
  EXPECT_EQ(ini.ReadString("ServerEngine", "ServerName_Value", ""), "QrvDB");
  // The factory copy never keeps a password in clear text (the stand-in server derives no key).
  EXPECT_EQ(h.Settings(kFactorySettingsFile).ReadString("nxBlowfishRC4SecuredTransport1", "Key_Value", "x"), "");
  EXPECT_TRUE(h.s.host().DirExists(h.srv + "NxDataDB\\"));
  EXPECT_TRUE(h.s.host().DirExists(h.s.root() + "Upd\\"));

  EXPECT_EQ(h.Reg("ServerPath"), h.srv);
  EXPECT_EQ(h.Reg("IsService"), "Nein");
  EXPECT_EQ(h.Reg("DBPath"), h.srv + "NxDataDB\\");
  EXPECT_EQ(h.Reg("UpdatePath"), h.s.root() + "Upd\\");
  for (const std::string& line :
       {std::string("Title: Morvane-Datenbank-Server"), std::string("ProductID: DORer2UDIrudiv"),
        std::string("ProductVersion: 1.0"), std::string("Made Dir: @"),
        std::string("File Create: @nxServer.nxdbworksettings"), std::string("File Create: @nxTrans.cfg"),
        std::string("File Create: @NxDataDB\\$SQL$VIEWS.nx1"), "File Create: " + h.s.root() + "Upd\\DBVersion.NX1",
        std::string("File Create: @$SYSTEM\\$SQL$ASSEMBLIES.nx1"), std::string("RegDB AppRegKeyDBSrv: ") + kKey,
        std::string("RegDB Key: ") + kKey + "\\1.0", std::string("RegDB Name: ServerPath")})
    EXPECT_TRUE(h.Logged(line)) << line;
  EXPECT_FALSE(h.Logged("ProductBuild: 7"));
  bool link = false;
  for (const auto& l : h.Log()) link = link || l.find("DB-Server.lnk") != std::string::npos;
  EXPECT_TRUE(link);
  for (const char* t : {"-CopyServer [10]", "-CopyServer - nxServer.exe gestartet",
                        "-CopyServer - Registry und InstallLog geschrieben"})
    EXPECT_TRUE(h.env.Traced(t)) << t;
}

// A settings file in the folder stays as it is; the program is only started. The registry still gets
// the folders of the pages.
TEST(CopyServer, KeptSettingsFileIsOnlyStarted) {
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "program");
    ServerHarness h;
    h.s.Write(h.srv + kServerSettingsFile, "[EventLog]\r\nFileName_Value=D:\\alt.log\r\n");
    ASSERT_TRUE(service ? h.steps->CopyService(*h.wizard) : h.steps->CopyServer(*h.wizard));
    EXPECT_EQ(h.s.Read(h.srv + kServerSettingsFile), "[EventLog]\r\nFileName_Value=D:\\alt.log\r\n");
    EXPECT_FALSE(h.s.host().FileExists(h.srv + kFactorySettingsFile));
    EXPECT_EQ(h.host.started, std::vector<std::string>{service ? "/INSTALL /START /SILENT" : ""});
    EXPECT_EQ(h.Reg("DBPath"), h.srv + "NxDataDB\\");
    EXPECT_EQ(h.Reg("IsService"), service ? "Ja" : "Nein");
    EXPECT_FALSE(h.Logged("File Create: @nxServer.nxdbworksettings"));
  }
}

// Failures leave the folder as it was: nothing logged or registered, the started server ended.
TEST(CopyServer, FailuresRollBack) {
  struct Case {
    const char* name;
    bool service;
    std::string old_log;  // "" = none
    bool start_fails;
    const char* message;
  };
  const Case cases[] = {
      {"other product", false, "*** THIS FILE MUST NOT BE ALTERED! ***\r\nProductID: Fremd\r\n", false,
       "Im Zielordner wurde ein anderes Produkt (Fremd) gefunden!\nMorvane-Datenbank-Server kann hier nicht "
       "installiert werden!"},
      {"program start", false, "", true, "DB-Server konnte nicht gestartet werden!"},
      {"service start", true, "", true, "DB-Service konnte nicht gestartet werden!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness h;
    if (!c.old_log.empty()) h.s.Write(h.srv + "install.log", c.old_log);
    h.host.start_fails = c.start_fails;
    EXPECT_FALSE(c.service ? h.steps->CopyService(*h.wizard) : h.steps->CopyServer(*h.wizard));
    EXPECT_EQ(h.view.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(h.host.started.empty());
    EXPECT_EQ(h.s.Read(h.srv + "install.log"), c.old_log.empty() ? h.s.Read(h.srv + "nichts") : c.old_log);
    EXPECT_FALSE(h.s.host().FileExists(h.srv + kServerSettingsFile));
    EXPECT_FALSE(h.s.host().DirExists(h.srv + "NxDataDB\\"));
    EXPECT_EQ(h.Reg("ServerPath"), "<absent>");
    EXPECT_TRUE(h.s.host().FileExists(h.exe));
  }
}

// An installed service is unregistered and its program replaced; the account of page 24 goes to the
// new service exactly as typed, but never into the trace.
TEST(CopyService, ReplacesTheOldServiceWithTheChosenAccount) {
  ServerHarness h;
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, kKey, "IsService", {1, "Ja"}).ok());
  Form& f = h.wizard->form();
  f.SetChecked("RBServiceSystem", false);
  f.SetChecked("RBServiceAccount", true);
  f.SetText("EditServiceAccount", "BÜRO\\anna");
  f.SetText("EditServicePwd1", "ge heim");
  ASSERT_TRUE(h.steps->CopyService(*h.wizard));
  EXPECT_EQ(h.host.started,
            (std::vector<std::string>{"/UNINSTALL /SILENT",
                                      "/INSTALL /START /SILENT /USERNAME:BÜRO\\anna /PASSWORD:ge heim"}));
  EXPECT_TRUE(h.env.Traced("-CopyService - alte nxServer.exe beendet"));
  EXPECT_TRUE(h.env.Traced("-CopyService - alte nxServer.exe gelöscht"));
  EXPECT_TRUE(h.env.Traced("-CopyService - Erstinstallation: nxServer.exe ausgepackt"));
  for (const std::string& t : h.env.trace) EXPECT_EQ(t.find("ge heim"), std::string::npos) << t;
  EXPECT_TRUE(h.Logged("ProductID: VORov2EROdeduvo"));
  EXPECT_TRUE(h.Logged("File Create: @NXTRANS.CFG"));
  EXPECT_EQ(h.Reg("IsService"), "Ja");
}

// The transports of the settings file: the secured one as chosen, the plain one also when neither box
// is checked (the workstations use it then); named pipes and shared memory never.
TEST(ServerSettings, Transports) {
  struct Case {
    bool tcp, secured;
    const char *plain, *winsock;
  };
  const Case cases[] = {{true, false, "TRUE", "FALSE"},
                        {false, true, "FALSE", "TRUE"},
                        {true, true, "TRUE", "TRUE"},
                        {false, false, "TRUE", "FALSE"}};
  for (const Case& c : cases) {
    ServerSettingsInput in;
    in.tcp_ip = c.tcp;
    in.secured = c.secured;
    base::IniDocument ini = base::IniDocument::Parse(ServerSettingsText(in));
    EXPECT_EQ(ini.ReadString("TCPIPv4Transport", "Active_Value", ""), c.plain) << c.tcp << c.secured;
    EXPECT_EQ(ini.ReadString("nxWinsockTransport1", "Active_Value", ""), c.winsock) << c.tcp << c.secured;
    for (const char* t : {"NamedPipeTransport", "SharedMemoryTransport", "nxNamedPipeTransport1"})
      EXPECT_EQ(ini.ReadString(t, "Active_Value", ""), "FALSE") << t;
  }
}

// The server's reader drops blanks and one pair of quotes around a value: such a password is written quoted.
TEST(WriteServerSettings, KeyWithBlanksOrQuotesReadsBackUnchanged) {
  for (const char* key : {" geheim", "geheim ", "\"geheim\"", "'geheim", "geheim'", "\"", " ", "ge heim", "geheim"}) {
    ServerSettingsInput in;
    in.secured = true;
    in.secure_key = key;
    base::IniDocument ini = base::IniDocument::Parse(ServerSettingsText(in));
    EXPECT_EQ(ini.ReadString("nxBlowfishRC4SecuredTransport1", "Key_Value", "x"), key);
  }
}

// The service parameters of page 24.
TEST(CopyService, Parameters) {
  ServerHarness h;
  Form& f = h.wizard->form();
  EXPECT_EQ(ServiceInstallParameters(f), "/INSTALL /START /SILENT");
  f.SetChecked("CBServiceDesktop", true);
  EXPECT_EQ(ServiceInstallParameters(f), "/INSTALL /START /SILENT /INTERACTIVE");
  f.SetChecked("RBServiceSystem", false);
  f.SetChecked("RBServiceAccount", true);
  h.wizard->ServiceAccountClick();  // the desktop box is cleared with its account
  f.SetText("EditServiceAccount", "dom\\u");
  f.SetText("EditServicePwd1", "p:w");
  EXPECT_EQ(ServiceInstallParameters(f), "/INSTALL /START /SILENT /USERNAME:dom\\u /PASSWORD:p:w");
  EXPECT_EQ(ServiceInstallParametersForTrace(f), "/INSTALL /START /SILENT /USERNAME:dom\\u /PASSWORD:***");
}

// A service that cannot be installed after the old one was unregistered: the old program comes back
// and the old service runs again.
TEST(CopyService, FailureRestoresTheOldService) {
  // The new service starts, then its links fail: it is removed again, the old one restarted.
  ServerHarness h(
      "[LinksDBService]\ncount=1\nLinkTarget1=nxServer.nxdbworksettings\nLinkName1=D\nShellFolder1=sfNirgends\n");
  ASSERT_TRUE(h.s.host().RegWrite(RegRoot::kLocalMachine, kKey, "IsService", {1, "Ja"}).ok());
  h.s.Write(h.srv + kServerSettingsFile, "[x]\r\n");
  EXPECT_FALSE(h.steps->CopyService(*h.wizard));
  EXPECT_EQ(h.host.started, (std::vector<std::string>{"/UNINSTALL /SILENT", "/INSTALL /START /SILENT",
                                                      "/UNINSTALL /SILENT", "/INSTALL /START /SILENT"}));
  EXPECT_EQ(h.s.Read(h.exe), "MZ server");
  EXPECT_TRUE(h.env.Traced("-CopyService - alter Dienst wieder gestartet"));
}

TEST(TerminateDBServer, AsksOnlyWithConnectionsAndStopsOnlyOnYes) {
  struct Case {
    bool running;
    int connections;
    bool yes;
    bool result;
    size_t questions;
  };
  const Case cases[] = {
      {false, 3, false, true, 0}, {true, 0, false, true, 0}, {true, 2, false, false, 1}, {true, 2, true, true, 1}};
  for (const Case& c : cases) {
    Scratch s;
    ServerHost host(s.host());
    host.running = c.running;
    host.connections = c.connections;
    std::vector<std::string> asked;
    bool result = TerminateDBServer(host, [&](const std::string& q) {
      asked.push_back(q);
      return c.yes;
    });
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(asked.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(asked[0],
                "Es sind 2 Verbindungen mit dem Datenbankserver aktiv! \rSind Sie sicher, daß Sie den Datenbankserver "
                "terminieren wollen?");
    }
    EXPECT_EQ(host.shutdown_requested, c.running && (c.connections == 0 || c.yes));
  }
}

// Removing the workstation together with the server: with connected workstations the question comes
// first, and Abort leaves the server running and removable.
TEST(DoDeinstall, ServerWithConnectionsAndAbortKeepsEverything) {
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "program");
    ServerHarness h;
    ASSERT_TRUE(service ? h.steps->CopyService(*h.wizard) : h.steps->CopyServer(*h.wizard));
    if (service) h.env.SetReg(kKey, "IsService", "Ja");
    h.s.Write(h.srv + "Uninstall.exe", "MZ");
    h.host.started.clear();
    h.host.connections = 2;
    h.view.answers = {false};
    Form& f = h.wizard->form();
    f.SetText("DirectoryEditClient", h.s.root() + "App\\");
    f.SetChecked("RBDeinstDBServerYes", true);
    EXPECT_EQ(h.steps->DoDeinstall(*h.wizard), DeinstallResult::kFailed);
    EXPECT_EQ(h.view.questions.size(), 1u);
    EXPECT_TRUE(h.host.running);
    EXPECT_FALSE(h.host.shutdown_requested);
    EXPECT_TRUE(h.host.started.empty());  // a service is not unregistered either
    for (const char* file : {"install.log", "Uninstall.exe", "nxServer.exe", kServerSettingsFile})
      EXPECT_TRUE(h.s.host().FileExists(h.srv + file)) << file;
  }
}

// With Yes the server program is ended and goes with everything its log records, its log and its
// uninstall program last.
TEST(DoDeinstall, ServerWithConnectionsAndYesIsRemoved) {
  ServerHarness h;
  ASSERT_TRUE(h.steps->CopyServer(*h.wizard));
  h.s.Write(h.srv + "Uninstall.exe", "MZ");
  h.host.connections = 2;
  h.view.answers = {true};

  Form& f = h.wizard->form();
  f.SetText("DirectoryEditClient", h.s.root() + "App\\");
  f.SetChecked("RBDeinstDBServerYes", true);
  EXPECT_NE(h.steps->DoDeinstall(*h.wizard), DeinstallResult::kFailed);
  EXPECT_EQ(h.view.questions.size(), 1u);  // asked once, not again by the removal
  EXPECT_TRUE(h.host.shutdown_requested);
  // (the program itself came from no archive here, so its log does not name it)
  for (const char* file : {"install.log", "Uninstall.exe", kServerSettingsFile, kFactorySettingsFile})
    EXPECT_FALSE(h.s.host().FileExists(h.srv + file)) << file;
  EXPECT_EQ(h.Reg("ServerPath"), "<absent>");
}

// Program and service get an inbound firewall rule for the server program, recorded in the log; removal
// and renewal take it away again. A firewall that refuses is traced and reported once, and the
// installation still succeeds.
TEST(CopyServer, FirewallRuleIsAddedRecordedAndRemoved) {
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "program");
    ServerHarness h;
    ASSERT_TRUE(service ? h.steps->CopyService(*h.wizard) : h.steps->CopyServer(*h.wizard));
    const std::string rule = "Quarvel Datenbankserver (" + h.exe + ")";
    EXPECT_EQ(h.host.firewall, (std::map<std::string, std::string>{{rule, h.exe}}));
    EXPECT_TRUE(h.Logged("Firewall Rule: " + rule));
    EXPECT_TRUE(h.view.messages.empty());
    h.env.SetReg(kKey, "ServerPath", h.srv);
    h.env.SetReg(kKey, "IsService", service ? "Ja" : "Nein");
    ASSERT_EQ(RemoveOutdatedServer(*h.wizard, h.host), ServerRemoval::kRemoved);
    EXPECT_TRUE(h.host.firewall.empty());
  }
  ServerHarness h;
  h.host.firewall_refuses = true;
  ASSERT_TRUE(h.steps->CopyServer(*h.wizard));
  ASSERT_TRUE(h.steps->CopyService(*h.wizard));  // a second server step in the same run: no second message
  EXPECT_EQ(h.view.messages.size(), 1u);
  EXPECT_NE(h.view.messages[0].find("Windows-Firewall"), std::string::npos);
  EXPECT_NE(h.view.messages[0].find(h.exe), std::string::npos);
  EXPECT_FALSE(h.Logged("Firewall Rule: Quarvel Datenbankserver (" + h.exe + ")"));
  EXPECT_TRUE(h.env.Traced("-CopyServer - Firewall-Regel nicht angelegt: INetFwRules::Add (code 6, Windows error 5)"));
}

// Renewal of an outdated server: the running program is asked to end, everything the log records goes
// except the settings file; with connections kept nothing is removed.
TEST(RemoveOutdatedServer, KeepsTheSettingsFile) {
  for (bool keep_connections : {false, true}) {
    SCOPED_TRACE(keep_connections ? "connections kept" : "removed");
    ServerHarness h;
    ASSERT_TRUE(h.steps->CopyServer(*h.wizard));
    h.env.SetReg(kKey, "ServerPath", h.srv);
    h.env.SetReg(kKey, "IsService", "Nein");
    h.host.connections = 1;
    h.view.answers = {!keep_connections};
    std::string settings = h.s.Read(h.srv + kServerSettingsFile);
    ServerRemoval r = RemoveOutdatedServer(*h.wizard, h.host);
    EXPECT_EQ(r, keep_connections ? ServerRemoval::kDeclined : ServerRemoval::kRemoved);
    EXPECT_EQ(h.s.Read(h.srv + kServerSettingsFile), settings);
    EXPECT_EQ(h.s.host().FileExists(h.exe), keep_connections);
    EXPECT_EQ(h.s.host().FileExists(h.srv + "install.log"), keep_connections);
    EXPECT_EQ(h.s.host().FileExists(h.srv + kFactorySettingsFile), keep_connections);
    EXPECT_EQ(h.host.running, keep_connections);
    EXPECT_TRUE(h.wizard->form().Checked("RBDBServerExe"));
  }
}

// Renewal of an outdated service: it is unregistered through its switches (no question), then removed
// with its settings file kept; a service that cannot be stopped keeps everything.
TEST(RemoveOutdatedServer, ServiceIsUnregisteredFirst) {
  for (bool start_fails : {false, true}) {
    SCOPED_TRACE(start_fails ? "not stoppable" : "removed");
    ServerHarness h;
    ASSERT_TRUE(h.steps->CopyService(*h.wizard));
    h.env.SetReg(kKey, "ServerPath", h.srv);
    h.env.SetReg(kKey, "IsService", "Ja");
    h.host.started.clear();
    h.host.start_fails = start_fails;
    std::string settings = h.s.Read(h.srv + kServerSettingsFile);
    ServerRemoval r = RemoveOutdatedServer(*h.wizard, h.host);
    EXPECT_EQ(r, start_fails ? ServerRemoval::kDeclined : ServerRemoval::kRemoved);
    EXPECT_TRUE(h.view.questions.empty());
    if (start_fails) {
      EXPECT_EQ(h.view.messages, std::vector<std::string>{"DB-Service konnte nicht beendet werden!"});
    } else {
      EXPECT_EQ(h.host.started, std::vector<std::string>{"/UNINSTALL /SILENT"});
    }
    EXPECT_EQ(h.s.Read(h.srv + kServerSettingsFile), settings);
    EXPECT_EQ(h.s.host().FileExists(h.srv + "install.log"), start_fails);
    EXPECT_TRUE(h.wizard->form().Checked("RBDBServerService"));
  }
}

}  // namespace
}  // namespace qv::wizard
