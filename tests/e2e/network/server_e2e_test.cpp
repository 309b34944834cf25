// The database server's side of a network installation under Wine: the real install.exe on a medium
// whose server archive holds the real nxServer.exe (made by mkmedia.exe in the test), driven through its
// window. The installed server is reached over loopback with the table store's remote engine, as a
// workstation would reach it; the wizard's own search stays on loopback too.
//
// Scenarios: the server as a program (pages 4, 6, 7, 20, 25 and step 10, then the update database);
// the same server as an older version found outdated by the next run, its renewal on page 1 with a
// connected client — first Abort, which keeps everything, then Yes — and the new installation into the
// same folder with the settings file kept; an unattended run ("/Silent", parameters) that starts the
// installed server program; the server as a service (page 24, step 11) through Wine's service manager.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "base/ini.h"
#include "ff2/writer.h"
#include "platform/win32/registry_view.h"
#include "remote/remote.h"
#include "tablestore/tablestore.h"
#include "wizard/tests/gui_driver.h"
#include "../common/e2e_ff2.h"
#include "../common/e2e_files.h"
#include "../common/e2e_windows.h"

namespace qv::wizard::gui {
namespace {

using e2e::Exists;
using e2e::MakeMedium;
using e2e::ReadAll;
using e2e::RegString;
using e2e::RemoveTree;
using e2e::RunProgram;
using e2e::StopProcessesOf;
using e2e::WaitUntil;

const std::string kBin = HostPath(Q_BIN_DIR) + "\\";
const std::string kWork = HostPath(Q_TEST_BIN_DIR) + "\\";
const std::string kServerDir = "C:\\QvNetE2E\\Server\\";
const std::string kServerKey = "Software\\Morvane\\QvNetE2E DB-Server";
const std::string kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Dorer2UDIrudiv";
constexpr int kPort = 16431;
constexpr UINT kServerMessage = 0x14F1;

std::string ScriptText() {
  return "[Program]\r\n"
         "AppName=QvNetE2E\r\n"
         "ProductID=QvNetE2E\r\n"
         "MajorProductVersion=3\r\n"
         "AppRegPathKey=\\Software\\Morvane\\QvNetE2E\r\n"
         "AppRegPathKeyDBSrv=\\" +
         kServerKey +
         "\r\n"
         "AppRegPathEntryDBSrv=InstallPath\r\n"
         "AppNormalPath=C:\\QvNetE2E\\Client\r\n"
         "AppNormalPathDBSrv=C:\\QvNetE2E\\Server\r\n"
         "AppMainExe=QvNet.exe\r\n"
         "AppMainExeNet=Netlauf.exe\r\n"
         "AppMainExeDBSrv=nxServer.exe\r\n"
         "ProductVersionNet=2.1\r\n"
         "[Info]\r\nText=Netzwerk-Testmedium\r\n"
         "[LinksDBServer]\r\ncount=1\r\nLinkRelDir1=\r\nLinkTarget1=nxServer.exe\r\nLinkName1=QvNetE2E DB-Server\r\n"
         "Subfolder1=QvNetE2E\r\nShellFolder1=sfProgramsMenu\r\n"
         "[UninstallDBServer]\r\nDisplayName=QvNetE2E DB-Server\r\nPublisher=Morvane\r\n";
}

HWND ServerWindow() { return FindWindowW(L"TnxSrvMessagesDialog", L"nxSrvMessagesDialog"); }

// Ends a server program through its messaging window and an installed service through its switches
// (or, when its program is gone, through the service manager: a registered service with automatic start
// would come back with every start of the prefix).
void StopServer() {
  if (Exists(kServerDir + "nxServer.exe") && RegString(HKEY_LOCAL_MACHINE, kServerKey, "IsService") == "Ja")
    RunProgram(kServerDir + "nxServer.exe", "/UNINSTALL /SILENT");
  if (SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
    if (SC_HANDLE svc = OpenServiceW(scm, L"QrvDBServer", SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)) {
      SERVICE_STATUS st{};
      ControlService(svc, SERVICE_CONTROL_STOP, &st);
      WaitUntil([&] { return QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_STOPPED; }, 20000);
      DeleteService(svc);
      CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
  }
  if (HWND w = ServerWindow()) {
    PostMessageW(w, kServerMessage, 0, 0xFEFE);
    WaitUntil([] { return ServerWindow() == nullptr; }, 20000);
  }
  // A server program the scenario started that is still there (its window not found or not yet gone
  // under load) is ended by its process id, found by the exact path of the installed program.
  StopProcessesOf(kServerDir + "nxServer.exe");
}

void RemoveServerInstallation() {
  StopServer();
  RemoveTree("C:\\QvNetE2E");
  for (const std::string& key : {kServerKey, kUninstallKey, std::string("Software\\Morvane\\QvNetE2E")})
    platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(key));
}

Result<ts::RemoteSession> ConnectServer() {
  ts::RemoteAddress a;
  a.server = "QrvDB@127.0.0.1";
  a.port = kPort;
  a.connect_timeout_ms = 3000;
  return ts::RemoteSession::Connect(a);
}

// Answers a question box of the process (Yes or No); returns its text.
std::string Answer(DWORD pid, bool yes) {
  HWND box = WaitDialog(pid, "Bestätigung", 60000);
  if (!box) return "";
  std::string text = e2e::MessageBoxText(box);
  HWND b = GetDlgItem(box, yes ? IDYES : IDNO);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
  return text;
}

class ServerE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desc_ = kWork + "netmedium-desc\\";
    medium_ = kWork + "netmedium\\";
    RemoveTree(desc_.substr(0, desc_.size() - 1));
    RemoveTree(medium_.substr(0, medium_.size() - 1));
    CreateDirectoryW(W(desc_).c_str(), nullptr);
    CreateDirectoryW(W(desc_ + "files").c_str(), nullptr);
    CreateDirectoryW(W(desc_ + "files\\instsrv").c_str(), nullptr);
    CreateDirectoryW(W(desc_ + "files\\instnet").c_str(), nullptr);
    WriteAll(desc_ + "files\\instnet\\Netz-Hinweis.txt", "Dateien der Arbeitsplätze\r\n");
    WriteAll(desc_ + "files\\instsrv\\Server-Hinweis.txt", "Datenbankserver des Testmediums\r\n");
    // The server search of install.exe broadcasts on the loopback device only, to a port no server uses.
    SetEnvironmentVariableW(L"QV_DISCOVERY", L"127.255.255.255:16433");
    WriteAll(desc_ + "Install.ins.in", ScriptText());
    WriteAll(desc_ + "medium.ini",
             "[Medium]\r\nScript=Install.ins.in\r\nFiles=files\r\n"
             "[Built]\r\ninstsrv/nxServer.exe=nxServer.exe\r\n"
             "[Programs]\r\ninstall.exe=required\r\nUninstall.dat=optional\r\n");
    ASSERT_EQ(MakeMedium(kBin, desc_ + "medium.ini", medium_), 0) << "mkmedia failed";
    WriteAll(medium_ + "Installer.LOG", "");  // trace on: the step label shows the step number
  }
  void SetUp() override {
    ASSERT_TRUE(Exists(medium_ + "Instsrv.dat"));
    RemoveServerInstallation();
  }
  void TearDown() override {
    if (frame_) PostMessageW(frame_, WM_CLOSE, 0, 0);
    if (p_) p_->Wait(15000);
    p_.reset();
    RemoveServerInstallation();
  }

  // Starts the wizard and waits for its window. The local server is searched on the test's port.
  void Start() {
    p_ = std::make_unique<Process>(medium_folder_, "ServerPort=" + std::to_string(kPort));
    ASSERT_TRUE(p_->ok());
    frame_ = WaitDialog(p_->pid(), "QvNetE2E - Installationsassistent");
    ASSERT_NE(frame_, nullptr);
  }
  std::string Step() { return CtlText(frame_, "LabelStepp"); }
  // Next without waiting (a message box may come up); then waits for step `to` (0: do not wait).
  void Next(int to = 0) {
    PostMessageW(Ctl(frame_, "ButtonNext"), BM_CLICK, 0, 0);
    if (to) WaitStep(to);
  }
  void WaitStep(int to, DWORD ms = 60000) {
    WaitUntil([&] { return Step() == std::to_string(to); }, ms);
    ASSERT_EQ(Step(), std::to_string(to));
  }
  void Check(const std::string& name) { PostMessageW(Ctl(frame_, name), BM_CLICK, 0, 0); }
  // From the welcome page to page 4 of a first network installation.
  void ToServerPage() {
    Next(51);
    Check("RadioButtonLizOK");
    WaitUntil([&] { return Enabled(frame_, "ButtonNext"); }, 5000);
    Next(3);
    Check("RBNetz");
    Next(5);
  }
  // Page 25: the plain transport on the test's port.
  void SetPortAndInstall(int work_step) {
    PostMessageW(Ctl(frame_, "HotBitBtnPort1"), BM_CLICK, 0, 0);
    HWND query = WaitDialog(p_->pid(), "Port für TCP/IPv4 einstellen");
    ASSERT_NE(query, nullptr);
    SetDlgItemTextW(query, 302, W(std::to_string(kPort)).c_str());
    PostMessageW(query, WM_COMMAND, IDOK, 0);
    WaitUntil([&] { return CtlText(frame_, "HotBitBtnPort1") == "Port " + std::to_string(kPort); }, 5000);
    // The page shows the connection settings again after the port changed, which may clear the box of
    // the plain transport: the user checks it again.
    if (SendMessageW(Ctl(frame_, "CBTcpIp"), BM_GETCHECK, 0, 0) != BST_CHECKED) {
      Check("CBTcpIp");
      WaitUntil([&] { return SendMessageW(Ctl(frame_, "CBTcpIp"), BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5000);
    }
    Screenshot("server-page25");
    // The working step holds the window while it runs, so its number may never be read: the test waits
    // until the wizard has gone past it.
    Next();
    WaitUntil([&] { return Step() != "52"; }, 60000);
    EXPECT_NE(Step(), "45") << "the server step failed";
    // The server step goes on to the update database (step 14); whatever that reports or asks is
    // dismissed (a question with No): the server's part is done either way.
    WaitUntil(
        [&] {
          if (HWND box = WaitOtherDialog(p_->pid(), {frame_}, 100)) {
            std::string caption = WindowText(box);
            if (caption == "Bestätigung")
              Answer(p_->pid(), false);
            else
              DismissMessageBox(p_->pid(), caption);
          }
          return Step() != std::to_string(work_step) && Step() != "14";
        },
        120000);
  }
  // The server answers on the test's port with both aliases.
  void ExpectServerAnswers() {
    Result<ts::RemoteSession> s = Result<ts::RemoteSession>::Error(1, "");
    WaitUntil(
        [&] {
          s = ConnectServer();
          return s.ok();
        },
        20000);
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    EXPECT_TRUE(s->AliasExists("QrvDB"));
    EXPECT_TRUE(s->AliasExists("UpdateDB"));
  }

  // Starts the installed server program (as a user would) and waits for it to answer.
  bool RunServerProgram() {
    server_program_ =
        std::make_unique<e2e::Process>(kServerDir + "nxServer.exe", "", e2e::Process::Options{kServerDir, {}});
    return server_program_->ok() && WaitUntil([] { return ConnectServer().ok(); }, 20000);
  }

  static std::string desc_, medium_;
  std::unique_ptr<e2e::Process> server_program_;
  Medium medium_folder_{"netmedium-run"};
  std::unique_ptr<Process> p_;
  HWND frame_ = nullptr;

 public:
  ServerE2E() {
    // The medium made in SetUpTestSuite, copied into the run folder the Process starts from.
    for (const char* f : {"install.exe", "Install.ins", "Instsrv.dat", "Instnet.dat", "Installer.LOG"})
      CopyFileW(W(medium_ + f).c_str(), W(medium_folder_.folder() + f).c_str(), FALSE);
  }
};
std::string ServerE2E::desc_, ServerE2E::medium_;

TEST_F(ServerE2E, ProgramThenRenewalWithConnectedClient) {
  Start();
  ToServerPage();
  Screenshot("server-page4");
  EXPECT_TRUE(Visible(frame_, "EditServeradresse"));
  Next(8);  // "Ja, als Programm" is preselected
  EXPECT_TRUE(Visible(frame_, "CBAutoStart"));
  EXPECT_EQ(CtlText(frame_, "Label24"), "Zielordner DB-Server (Programm)");
  EXPECT_EQ(CtlText(frame_, "DirectoryEditDBServer"), kServerDir);
  Screenshot("server-page6");
  Next(9);
  EXPECT_EQ(CtlText(frame_, "DirectoryEditDB"), kServerDir + "NxDataDB\\");
  Screenshot("server-page7");
  Next(44);
  EXPECT_EQ(CtlText(frame_, "DirectoryEditUpdateDB"), kServerDir + "NxUpdateDB\\");
  Screenshot("server-page20");
  Next(52);
  SetPortAndInstall(10);
  Screenshot("server-after-step10");

  // The server runs from its folder with the settings the wizard wrote, and is registered (under load its
  // window may come a moment after the step).
  WaitUntil([] { return ServerWindow() != nullptr; }, 20000);
  ASSERT_NE(ServerWindow(), nullptr);
  ExpectServerAnswers();
  base::IniDocument ini = base::IniDocument::ParseAnsi(ReadAll(kServerDir + "nxServer.nxdbworksettings"));
  EXPECT_EQ(ini.ReadString("TCPIPv4Transport", "Port_Value", ""), std::to_string(kPort));
  EXPECT_EQ(ini.ReadString("ServerEngine_AliasHandler", "Aliases_Value", ""),
            "QrvDB=" + kServerDir + "NxDataDB\\;UpdateDB=" + kServerDir + "NxUpdateDB\\;");
  EXPECT_TRUE(Exists(kServerDir + "FactorySettings.nxdbworksettings"));
  EXPECT_TRUE(Exists(kServerDir + "EventLog.log"));
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "InstallPath"), kServerDir);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "IsService"), "Nein");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "DBPath"), kServerDir + "NxDataDB\\");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "UpdatePath"), kServerDir + "NxUpdateDB\\");
  std::string log = ReadAll(kServerDir + "install.log");
  for (const char* line : {"ProductID: DORer2UDIrudiv", "ProductVersion: 2.1", "File Copy: @nxServer.exe",
                           "File Create: @nxServer.nxdbworksettings", "RegDB Name: InstallPath"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  PostMessageW(frame_, WM_CLOSE, 0, 0);
  EXPECT_NE(p_->Wait(15000), -1);

  // The same server as an older version (it reports 2.05.99) is found outdated when the wizard starts
  // again: page 1 offers its renewal. With a client connected, Abort keeps the server running and
  // everything in place.
  StopServer();
  const std::string settings =
      ReadAll(kServerDir + "nxServer.nxdbworksettings") + "[QvServer]\r\nReportedVersion_Value=20599\r\n";
  WriteAll(kServerDir + "nxServer.nxdbworksettings", settings);
  ASSERT_TRUE(RunServerProgram());
  auto client = ConnectServer();
  ASSERT_TRUE(client.ok()) << client.status().ToString();
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "Abort");
    Start();
    Next(51);
    Check("RadioButtonLizOK");
    WaitUntil([&] { return Enabled(frame_, "ButtonNext"); }, 5000);
    Next(7);
    EXPECT_TRUE(Visible(frame_, "LabelAutoUpdate"));  // the local server can be renewed automatically
    Screenshot(yes ? "server-page1-renewal" : "server-page1");
    Next();
    std::string question = Answer(p_->pid(), yes);
    EXPECT_EQ(question.rfind("Es sind 1 Verbindungen mit dem Datenbankserver aktiv!", 0), 0u) << question;
    if (!yes) {
      WaitStep(45);
      EXPECT_NE(ServerWindow(), nullptr);
      for (const char* f : {"install.log", "nxServer.exe", "nxServer.nxdbworksettings"})
        EXPECT_TRUE(Exists(kServerDir + f)) << f;
      EXPECT_TRUE(client->AliasExists("QrvDB"));  // still connected
      PostMessageW(frame_, WM_CLOSE, 0, 0);
      EXPECT_NE(p_->Wait(15000), -1);
      continue;
    }
    // Yes: the server ends, its files go except the settings file, and the wizard starts over.
    WaitStep(3);
    EXPECT_EQ(ServerWindow(), nullptr);
    EXPECT_FALSE(Exists(kServerDir + "nxServer.exe"));
    EXPECT_FALSE(Exists(kServerDir + "install.log"));
    EXPECT_EQ(ReadAll(kServerDir + "nxServer.nxdbworksettings"), settings);
    // The new server into the same folder uses the kept settings file as it is (the test drops the
    // older version it made the old program report).
    const std::string renewed = settings.substr(0, settings.find("[QvServer]"));
    WriteAll(kServerDir + "nxServer.nxdbworksettings", renewed);
    Check("RBNetz");
    Next(5);
    EXPECT_EQ(SendMessageW(Ctl(frame_, "RBDBServerExe"), BM_GETCHECK, 0, 0), BST_CHECKED);
    Next(8);
    EXPECT_EQ(CtlText(frame_, "DirectoryEditDBServer"), kServerDir);
    Next(9);
    Next(44);
    Next(52);
    SetPortAndInstall(10);
    ExpectServerAnswers();
    EXPECT_EQ(ReadAll(kServerDir + "nxServer.nxdbworksettings"), renewed);
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "DBPath"), kServerDir + "NxDataDB\\");
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "IsService"), "Nein");
  }
  PostMessageW(frame_, WM_CLOSE, 0, 0);
  EXPECT_NE(p_->Wait(15000), -1);
  frame_ = nullptr;

  // An unattended run on this computer while the installed server program is not running: the network
  // decision starts it and finds it ("/OnlyServer": no workstation here).
  StopServer();
  ASSERT_EQ(ServerWindow(), nullptr);
  Process silent(medium_folder_, "/Silent /OnlyServer ServerPort=" + std::to_string(kPort));
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent.Wait(120000), 0);
  EXPECT_TRUE(WaitUntil([] { return ServerWindow() != nullptr; }, 20000));
  ExpectServerAnswers();
  std::string trace = ReadAll(medium_folder_.folder() + "Installer.LOG");
  EXPECT_NE(trace.find("{3} Netzversion=Ja"), std::string::npos);
  EXPECT_EQ(trace.find("konnte nicht angesprochen werden"), std::string::npos);
}

// The server as a service under the local system account: Wine's service manager registers and starts
// it, the server answers, and the registry says "IsService" = "Ja".
TEST_F(ServerE2E, Service) {
  Start();
  ToServerPage();
  Check("RBDBServerService");
  Next(43);
  Screenshot("server-page24");
  EXPECT_FALSE(Enabled(frame_, "EditServiceAccount"));
  Next(8);
  EXPECT_FALSE(Visible(frame_, "CBAutoStart"));
  EXPECT_EQ(CtlText(frame_, "Label24"), "Zielordner DB-Server (Dienst)");
  Next(9);
  Next(44);
  Next(52);
  SetPortAndInstall(11);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kServerKey, "IsService"), "Ja");
  ExpectServerAnswers();
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE svc = OpenServiceW(scm, L"QrvDBServer", SERVICE_QUERY_STATUS);
  ASSERT_NE(svc, nullptr);
  SERVICE_STATUS st{};
  EXPECT_TRUE(QueryServiceStatus(svc, &st));
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  std::string log = ReadAll(kServerDir + "install.log");
  EXPECT_NE(log.find("ProductID: VORov2EROdeduvo"), std::string::npos);
}

// A server installation over the previous generation's server with the aliases QrvDB, UpdateDB and
// Kanzlei2: after the protocol page the question is answered with Yes, KONVIDO.EXE converts QrvDB into
// the new database folder and Kanzlei2 into its subfolder DB_2 (UpdateDB is never looked at), and the new
// server serves Kanzlei2 from there.
TEST_F(ServerE2E, ServerInstallationTakesOverTheOldServersDatabases) {
  const std::string old = kWork + "altserver\\";
  RemoveTree(old.substr(0, old.size() - 1));
  for (const char* db : {"", "Daten", "Upd", "Kanzlei2"}) CreateDirectoryW(W(old + db).c_str(), nullptr);
  WriteAll(old + "dbserver.exe", "");  // installed, not running
  e2e::WriteOldAliasTable(old, {{"QrvDB", old + "Daten"}, {"UpdateDB", old + "Upd"}, {"Kanzlei2", old + "Kanzlei2"}});
  for (const char* db : {"Daten", "Upd", "Kanzlei2"})
    e2e::WriteTwoFieldTable(old + db + "\\MANDSTAMM.FF2", "MandNr", "Name",
                            {{"1", db}, {"2", "Zweiter"}, {"3", "Dritter"}});
  const std::string old_key = "Software\\Morvane\\DB-Server";
  struct KeyGuard {
    std::string key;
    ~KeyGuard() { platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(key)); }
  } guard{old_key};
  ASSERT_TRUE(e2e::RegSetString(HKEY_LOCAL_MACHINE, old_key, "InstallPath", old));
  ASSERT_TRUE(CopyFileW(W(kBin + "KONVIDO.exe").c_str(), W(medium_folder_.folder() + "KONVIDO.EXE").c_str(), FALSE));

  Start();
  ToServerPage();
  Next(8);
  Next(9);
  Next(44);
  Next(52);
  PostMessageW(Ctl(frame_, "HotBitBtnPort1"), BM_CLICK, 0, 0);
  HWND query = WaitDialog(p_->pid(), "Port für TCP/IPv4 einstellen");
  ASSERT_NE(query, nullptr);
  SetDlgItemTextW(query, 302, W(std::to_string(kPort)).c_str());
  PostMessageW(query, WM_COMMAND, IDOK, 0);
  WaitUntil([&] { return CtlText(frame_, "HotBitBtnPort1") == "Port " + std::to_string(kPort); }, 5000);
  if (SendMessageW(Ctl(frame_, "CBTcpIp"), BM_GETCHECK, 0, 0) != BST_CHECKED) {
    Check("CBTcpIp");
    WaitUntil([&] { return SendMessageW(Ctl(frame_, "CBTcpIp"), BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5000);
  }
  Next();
  HWND box = WaitOtherDialog(p_->pid(), {frame_}, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(e2e::MessageBoxText(box).find("in den neuen Datenbankserver kopiert werden?"), std::string::npos);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
  // The converter runs behind the wait dialog, then the server is installed and goes on to step 14,
  // whose questions are dismissed as in the other scenarios.
  WaitUntil(
      [&] {
        if (HWND b = WaitOtherDialog(p_->pid(), {frame_}, 100)) {
          std::string caption = WindowText(b);
          if (caption == "Bestätigung")
            Answer(p_->pid(), false);
          else if (caption != "Warte...")
            DismissMessageBox(p_->pid(), caption);
        }
        return Step() != "52" && Step() != "10" && Step() != "14";
      },
      180000);
  const std::string db = kServerDir + "NxDataDB\\";
  for (const std::string& folder : {db, db + "DB_2\\"}) {
    auto d = ts::Database::OpenFolder(folder.substr(0, folder.size() - 1), "nx1");
    ASSERT_TRUE(d.ok()) << folder;
    auto t = d->OpenTable("MANDSTAMM", {"", "", true});
    ASSERT_TRUE(t.ok()) << folder << t.status().ToString();
    EXPECT_EQ(*(*t)->RecordCount(), 3) << folder;
    EXPECT_TRUE(d->TableExists("DBinstMerker")) << folder;
  }
  EXPECT_FALSE(Exists(db + "DB_3"));
  base::IniDocument ini = base::IniDocument::ParseAnsi(ReadAll(kServerDir + "nxServer.nxdbworksettings"));
  EXPECT_EQ(ini.ReadString("ServerEngine_AliasHandler", "Aliases_Value", ""),
            "QrvDB=" + db + ";UpdateDB=" + kServerDir + "NxUpdateDB\\;Kanzlei2=" + db + "DB_2\\;");
  EXPECT_NE(ReadAll(kServerDir + "install.log").find("File Create: @KONVIDO.EXE"), std::string::npos);
  ExpectServerAnswers();
  auto s = ConnectServer();
  ASSERT_TRUE(s.ok()) << s.status().ToString();
  EXPECT_TRUE(s->AliasExists("Kanzlei2"));
  PostMessageW(frame_, WM_CLOSE, 0, 0);
  p_->Wait(15000);
  RemoveTree(old.substr(0, old.size() - 1));
}

}  // namespace
}  // namespace qv::wizard::gui
