// The workstation side of a network installation under Wine: the real install.exe on a demo medium with
// network files, the real database server nxServer.exe in folders of its own on loopback (two servers
// stand for two computers). The wizard finds a server by broadcast (one: no question; two: the choice
// dialog), reaches a typed address on the secured transport, fills the update database, installs the
// workstation and writes DATABASE.INI. The update database is read back: every "Data" archive unpacks to
// the medium's file byte for byte.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/ini.h"
#include "base/scramble.h"
#include "medium/medium.h"
#include "platform/win32/registry_view.h"
#include "remote/remote.h"
#include "tablestore/tablestore.h"
#include "wizard/net/connection.h"
#include "wizard/tests/gui_driver.h"
#include "zip/zip.h"
#include "../common/e2e_files.h"
#include "../common/e2e_windows.h"

namespace qv::wizard::gui {
namespace {

using e2e::CopyTree;
using e2e::Exists;
using e2e::MachineFolder32;
using e2e::MakeMedium;
using e2e::ReadAll;
using e2e::RemoveTree;
using e2e::RunProgram;
using e2e::WaitUntil;

const std::string kBin = HostPath(Q_BIN_DIR) + "\\";
const std::string kDemo = HostPath(Q_DEMO_DIR) + "\\";
const std::string kWork = HostPath(Q_TEST_BIN_DIR) + "\\";
const char kTitle[] = "Quarvel Demo - Installationsassistent";

// nxServer.exe as a program in a folder of its own with the aliases "QrvDB" and "UpdateDB", its transports
// on free loopback ports and its discovery responder on the test's UDP port. Ended by the test.
class DbServer {
 public:
  DbServer(const std::string& name, uint16_t discovery_port, const std::string& key = "") : dir_(kWork + name + "\\") {
    RemoveTree(dir_.substr(0, dir_.size() - 1));
    CreateDirectoryW(W(dir_).c_str(), nullptr);
    EXPECT_TRUE(CopyFileW(W(kBin + "nxServer.exe").c_str(), W(dir_ + "nxServer.exe").c_str(), FALSE));
    std::string settings =
        "[ServerEngine]\r\nServerName_Value=" + name +
        "\r\n[ServerEngine_AliasHandler]\r\nAliases_Value=QrvDB=" + dir_ + "Daten\\;UpdateDB=" + dir_ +
        "UpdateDB\\;\r\n" +
        "[TCPIPv4Transport]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
        "RespondToBroadcasts_Value=TRUE\r\n"
        "[nxWinsockTransport1]\r\nActive_Value=" +
        std::string(key.empty() ? "FALSE" : "TRUE") +
        "\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\nRespondToBroadcasts_Value=FALSE\r\n"
        "[nxBlowfishRC4SecuredTransport1]\r\nKey_Value=" +
        key + "\r\n[QvServer]\r\nDiscoveryPort_Value=" + std::to_string(discovery_port) +
        "\r\n[EventLog]\r\nFileName_Value=" + dir_ + "EventLog.log\r\n";
    WriteAll(dir_ + "nxServer.nxdbworksettings", settings);
    process_ = std::make_unique<e2e::Process>(dir_ + "nxServer.exe", "", e2e::Process::Options{dir_, {}});
    EXPECT_TRUE(process_->ok());
    EXPECT_TRUE(WaitUntil([&] { return port() != 0; }, 20000)) << ReadAll(dir_ + "EventLog.log");
  }
  ~DbServer() {
    process_.reset();
    RemoveTree(dir_.substr(0, dir_.size() - 1));
  }
  uint16_t port() const { return PortAfter("bereit: TCP/IPv4 Port "); }
  uint16_t secured_port() const { return PortAfter("selt Port "); }  // "verschlüsselt Port n"
  ts::RemoteAddress Address(bool secured = false, const std::string& key = "") const {
    ts::RemoteAddress a;
    a.server = "QrvDB@127.0.0.1";
    a.port = secured ? secured_port() : port();
    a.secured = secured;
    a.key = key;
    return a;
  }

 private:
  uint16_t PortAfter(const std::string& text) const {
    const std::string log = ReadAll(dir_ + "EventLog.log");
    size_t at = log.rfind(text);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(log.c_str() + at + text.size()));
  }
  std::string dir_;
  std::unique_ptr<e2e::Process> process_;
};

// A free UDP port on loopback for the discovery responders.
uint16_t FreeUdpPort() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return 0;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

const std::string kClient = MachineFolder32(L"ProgramFilesDir") + "\\Morvane\\Quarvel Demo\\";
const std::string kCommon = MachineFolder32(L"CommonFilesDir") + "\\Morvane\\";

// Every trace of an earlier demo installation goes (also the installer scenarios' single-user one).
void RemoveDemoInstallation() {
  RemoveTree(kClient.substr(0, kClient.size() - 1));
  RemoveTree(kCommon + "Quarvel Demo");
  RemoveTree(kCommon + "QuarvelDemo");
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, L"Software\\Morvane\\Quarvel Demo");
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE,
                                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelDemo");
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE,
                                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelDemoNet");
}

class WorkstationE2E : public ::testing::Test {
 protected:
  // The demo medium with network-access files ("instnet"), built by mkmedia.
  static void SetUpTestSuite() {
    std::string src = kWork + "wsmedium-src";
    RemoveTree(src);
    CopyTree(kDemo.substr(0, kDemo.size() - 1), src);
    CreateDirectoryW(W(src + "\\files\\instnet").c_str(), nullptr);
    WriteAll(src + "\\files\\instnet\\Netzhilfe.txt", "Hinweise zum Netzbetrieb.\r\n");
    medium_ = kWork + "wsmedium\\";
    RemoveTree(medium_.substr(0, medium_.size() - 1));
    ASSERT_EQ(MakeMedium(kBin, src + "\\medium.ini", medium_), 0) << "mkmedia failed";
  }
  void SetUp() override {
    ASSERT_TRUE(Exists(medium_ + "install.exe"));
    RemoveDemoInstallation();
    // Tracing on: the trace file beside install.exe.
    DeleteFileW(W(medium_ + "Installer.LOG").c_str());
    WriteAll(medium_ + "Installer.LOG", "");
    discovery_port_ = FreeUdpPort();
    SetEnvironmentVariableW(L"QV_DISCOVERY", W("127.255.255.255:" + std::to_string(discovery_port_)).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"QV_DISCOVERY", nullptr);
    RemoveDemoInstallation();
  }
  std::string Trace() const { return ReadAll(medium_ + "Installer.LOG"); }
  static std::string medium_;
  uint16_t discovery_port_ = 0;
};
std::string WorkstationE2E::medium_;

// The update database holds every row of the medium's archive tables under the key prefix + RelPathFile,
// and its "Data" unpacks to the file of the demo's source tree.
void ExpectUpdateDatabaseFilled(const ts::RemoteAddress& address, const std::string& medium) {
  auto session = ts::RemoteSession::Connect(address);
  ASSERT_TRUE(session.ok()) << session.status().ToString();
  auto db = session->OpenDatabase("UpdateDB");
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  const std::string password = medium::TablePasswordSetting();
  auto upd = db->OpenTable("UpdFiles", {password, "", true});
  ASSERT_TRUE(upd.ok()) << upd.status().ToString();
  std::map<std::string, std::string> stored;  // lower-case key -> Data
  for (Status s = (*upd)->First(); s.ok() && !(*upd)->eof(); s = (*upd)->Next()) {
    auto rel = (*upd)->GetText("RelPathFile");
    auto data = (*upd)->GetBlob("Data");
    ASSERT_TRUE(rel.ok() && data.ok());
    stored[base::ToLowerText(*rel)] = *data;
  }
  auto archives = ts::Database::OpenFolder(medium.substr(0, medium.size() - 1), "dat");
  ASSERT_TRUE(archives.ok()) << archives.status().ToString();
  struct Table {
    const char* name;
    const char* folder;
    const char* prefix;
  } tables[] = {{"install", "install", ""},
                {"instnet", "instnet", ""},
                {"DemoVorl", "DemoVorl", "Vorlagen"},
                {"DemoHand", "DemoHand", "Handbuch"}};
  size_t compared = 0;
  for (const Table& t : tables) {
    auto src = archives->OpenTable(t.name, {password, "", true});
    ASSERT_TRUE(src.ok()) << t.name << ": " << src.status().ToString();
    for (Status s = (*src)->First(); s.ok() && !(*src)->eof(); s = (*src)->Next()) {
      std::string rel = *(*src)->GetText("RelPathFile");
      std::string key = std::string(t.prefix) + rel;
      auto it = stored.find(base::ToLowerText(key));
      ASSERT_NE(it, stored.end()) << key;
      // The archive's one entry carries the file's name.
      std::string unpacked = kWork + "unpacked\\" + rel.substr(rel.find_last_of('\\') + 1);
      CreateDirectoryW(W(kWork + "unpacked").c_str(), nullptr);
      DeleteFileW(W(unpacked).c_str());
      Status z = zip::UnzipEntryFromBytes(it->second.data(), it->second.size(), unpacked);
      ASSERT_TRUE(z.ok()) << key << ": " << z.ToString();
      std::string original = rel.rfind("{", 0) == 0 ? "" : kDemo + "files\\" + t.folder + "\\" + rel;
      if (t.name == std::string("instnet")) original = kWork + "wsmedium-src\\files\\instnet\\" + rel;
      if (Exists(original)) {
        EXPECT_EQ(ReadAll(unpacked), ReadAll(original)) << key;
        ++compared;
      }
      DeleteFileW(W(unpacked).c_str());
    }
  }
  EXPECT_GE(compared, 5u);
}

// From the welcome page over the licence agreement to the decisions that search the server.
// (Posted: the click runs the search, which may hold a modal dialog.)
void PassLicence(HWND frame) {
  Click(frame, "ButtonNext");
  ASSERT_TRUE(WaitUntil([&] { return Visible(frame, "RadioButtonLizOK"); }, 15000));
  Click(frame, "RadioButtonLizOK");
  PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
}

std::map<std::string, std::string> DatabaseIni() {
  base::IniDocument ini = base::IniDocument::ParseAnsi(ReadAll(kClient + "DATABASE.INI"));
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : ini.Values("QrvDBServer")) out[k] = v;
  return out;
}

TEST_F(WorkstationE2E, OneServerFoundByBroadcastFillsTheUpdateDatabaseAndWritesDatabaseIni) {
  DbServer server("QrvDB", discovery_port_);
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(RunProgram(medium_ + "install.exe", "/Silent", 240000), 0) << Trace();
  std::string trace = Trace();
  EXPECT_EQ(trace.find("Serverwahl:"), std::string::npos);  // one server: no question
  EXPECT_NE(trace.find("{6} UpdateDBveraltet=Ja"), std::string::npos) << trace;
  EXPECT_NE(trace.find("-CopyNetFiles [14]"), std::string::npos);
  EXPECT_NE(trace.find("-SetServerValues(QrvDB@127.0.0.1)"), std::string::npos) << trace;
  ExpectUpdateDatabaseFilled(server.Address(), medium_);

  // The workstation: its starter and the connection file beside it.
  EXPECT_TRUE(Exists(kClient + "DemoNetz.exe")) << Trace();
  auto ini = DatabaseIni();
  EXPECT_EQ(ini["ServerName"], "QrvDB@127.0.0.1");
  EXPECT_EQ(ini["Protocol"], "0");
  EXPECT_EQ(ini["Port"], std::to_string(server.port()));
  EXPECT_EQ(ini.count("SecureKey"), 0u);

  // A second run finds the update database current.
  WriteAll(medium_ + "Installer.LOG", "");
  ASSERT_EQ(RunProgram(medium_ + "install.exe", "/Silent", 240000), 0) << Trace();
  EXPECT_NE(Trace().find("{6} UpdateDBveraltet=Nein"), std::string::npos) << Trace();
}

TEST_F(WorkstationE2E, ParametersSelectTheSecuredTransport) {
  const std::string key = "Geheim 42";
  DbServer server("QrvDB", discovery_port_, key);
  ASSERT_NE(server.secured_port(), 0);
  SetEnvironmentVariableW(L"QV_DISCOVERY", nullptr);  // named by parameter: no broadcast
  std::string args = "/Silent ServerName=QrvDB@127.0.0.1 /DoSecured \"SecureKey=" + key +
                     "\" ServerPort=" + std::to_string(server.secured_port());
  ASSERT_EQ(RunProgram(medium_ + "install.exe", args, 240000), 0) << Trace();
  std::string trace = Trace();
  EXPECT_NE(trace.find("{6} UpdateDBveraltet=Ja"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Geheim"), std::string::npos) << "the password reached the trace";
  ExpectUpdateDatabaseFilled(server.Address(true, key), medium_);

  auto ini = DatabaseIni();
  EXPECT_EQ(ini["Protocol"], "4");
  EXPECT_EQ(ini["Port"], std::to_string(server.secured_port()));
  EXPECT_EQ(ReadAll(kClient + "DATABASE.INI").find("Geheim"), std::string::npos);
  net::Settings back;
  ASSERT_TRUE(net::ReadDatabaseIni(ReadAll(kClient + "DATABASE.INI"), &back).ok());
  EXPECT_EQ(back.SecureKey, key);
}

TEST_F(WorkstationE2E, TwoServersShowTheChoiceDialog) {
  DbServer first("QrvDB", discovery_port_);
  DbServer second("Zweiter", discovery_port_);
  e2e::Process p(medium_ + "install.exe");
  ASSERT_TRUE(p.ok());
  HWND frame = WaitDialog(p.pid(), kTitle);
  ASSERT_NE(frame, nullptr);
  PassLicence(frame);  // the search runs when the installation kind is decided
  HWND dlg = WaitDialog(p.pid(), "DB-Server wählen:", 20000);
  ASSERT_NE(dlg, nullptr) << Trace();
  HWND list = GetDlgItem(dlg, 311);
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  Screenshot("workstation-server-choice");
  // Choose "Zweiter" and close with Enter.
  int zweiter =
      static_cast<int>(SendMessageW(list, LB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>(L"Zweiter@127.0.0.1")));
  ASSERT_GE(zweiter, 0);
  SendMessageW(list, LB_SETCURSEL, zweiter, 0);
  PostMessageW(dlg, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitUntil([&] { return Trace().find("Serverwahl: Zweiter@127.0.0.1") != std::string::npos; }, 15000))
      << Trace();
  EXPECT_TRUE(WaitUntil([&] { return Trace().find("{6} UpdateDBveraltet=") != std::string::npos; }, 30000));
  Screenshot("workstation-after-choice");
}

TEST_F(WorkstationE2E, TypedAddressOnTheSecuredTransport) {
  const std::string key = "Kennwort 7";
  DbServer server("QrvDB", discovery_port_, key);
  SetEnvironmentVariableW(L"QV_DISCOVERY", W("127.255.255.255:" + std::to_string(FreeUdpPort())).c_str());
  e2e::Process p(medium_ + "install.exe");
  ASSERT_TRUE(p.ok());
  HWND frame = WaitDialog(p.pid(), kTitle);
  ASSERT_NE(frame, nullptr);
  // Nobody answers the broadcast: a first installation; choose the network installation.
  PassLicence(frame);
  ASSERT_TRUE(WaitUntil([&] { return Visible(frame, "RBNetz"); }, 30000)) << Trace();
  Click(frame, "RBNetz");
  PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return Visible(frame, "EditServeradresse"); }, 15000)) << Trace();
  Click(frame, "RBnoDBServer");
  std::string address = "QrvDB@127.0.0.1:!" + std::to_string(server.secured_port()) + ":" + key;
  SetWindowTextW(Ctl(frame, "EditServeradresse"), W(address).c_str());
  Screenshot("workstation-page04-typed-address");
  PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return Trace().find("{7} FindServeradresse=") != std::string::npos; }, 30000));
  EXPECT_NE(Trace().find("{7} FindServeradresse=Ja"), std::string::npos) << Trace();
  EXPECT_TRUE(WaitUntil([&] { return Trace().find("{6} UpdateDBveraltet=Ja") != std::string::npos; }, 30000))
      << Trace();
  EXPECT_EQ(Trace().find("Kennwort 7"), std::string::npos);
}

TEST_F(WorkstationE2E, ProtocolPageBeforeTheServerIsInstalled) {
  SetEnvironmentVariableW(L"QV_DISCOVERY", W("127.255.255.255:" + std::to_string(FreeUdpPort())).c_str());
  e2e::Process p(medium_ + "install.exe");
  ASSERT_TRUE(p.ok());
  HWND frame = WaitDialog(p.pid(), kTitle);
  ASSERT_NE(frame, nullptr);
  auto step = [&] { return CtlText(frame, "LabelStepp"); };
  auto next_to = [&](int to) {
    PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
    return WaitUntil([&] { return step() == std::to_string(to); }, 30000);
  };
  PassLicence(frame);
  ASSERT_TRUE(WaitUntil([&] { return Visible(frame, "RBNetz"); }, 30000)) << Trace();
  Click(frame, "RBNetz");
  ASSERT_TRUE(next_to(5)) << Trace();
  ASSERT_TRUE(next_to(8)) << Trace();  // the server here, as a program
  ASSERT_TRUE(next_to(9)) << Trace();
  ASSERT_TRUE(next_to(44)) << Trace();
  ASSERT_TRUE(next_to(52)) << Trace();
  EXPECT_EQ(CtlText(frame, "HotBitBtnPort1"), "Port 16000");
  EXPECT_TRUE(Enabled(frame, "HotBitBtnPort1"));
  EXPECT_FALSE(Enabled(frame, "EditPwd1"));

  // The port of the plain transport through its input query.
  PostMessageW(Ctl(frame, "HotBitBtnPort1"), BM_CLICK, 0, 0);
  HWND query = WaitDialog(p.pid(), "Port für TCP/IPv4 einstellen");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(WindowText(GetDlgItem(query, 302)), "16000");
  SetWindowTextW(GetDlgItem(query, 302), L"16010");
  PostMessageW(query, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitUntil([&] { return CtlText(frame, "HotBitBtnPort1") == "Port 16010"; }, 10000));
  // The new port does not take back what the page shows.
  EXPECT_EQ(SendMessageW(Ctl(frame, "CBTcpIp"), BM_GETCHECK, 0, 0), BST_CHECKED);

  // The secured transport with two different passwords: the message, and the page stays.
  Click(frame, "CBSecured");
  EXPECT_TRUE(Enabled(frame, "EditPwd1"));
  EXPECT_TRUE(Enabled(frame, "HotBitBtnPort2"));
  SetWindowTextW(Ctl(frame, "EditPwd1"), L"Xq7eins");
  SetWindowTextW(Ctl(frame, "EditPwd2"), L"Xq7zwei");
  Screenshot("workstation-page25-protocol");
  PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
  EXPECT_EQ(DismissMessageBox(p.pid(), "Information"),
            "Das Kennwort stimmt mit der Kennwortbestätigung nicht überein!");
  EXPECT_EQ(step(), "52");
  EXPECT_EQ(Trace().find("Xq7"), std::string::npos);
}

}  // namespace
}  // namespace qv::wizard::gui
