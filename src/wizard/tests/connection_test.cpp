// The wizard's connection: address syntax, DATABASE.INI, parameters, and FindServer/ConnectServer against
// real servers on loopback (discovery on 127.255.255.255) plus injected remote-engine errors.
#include "wizard/net/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <set>

#include "base/scramble.h"
#include "dbserver/testing/test_server.h"
#include "tablestore/errors.h"

namespace qv::wizard::net {
namespace {

using dbserver::test::FreeUdpPort;
using dbserver::test::TestServer;

// Stands in for the wizard around the connection: `files` is the disk, keyed by full path, and
// each dialog or callback is counted or recorded so a test can check what the connection asked of
// its host.
class FakeHost : public ConnectionHost {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  bool shift_ctrl = false;
  std::string starter = "Netlauf.exe";
  std::string password_answer;
  std::string choose;  // empty: the first entry
  // `busy` adds 1 for on and subtracts 1 for off, so 0 after a run means every hourglass that was
  // switched on was switched off again. `password_prompts` counts the password boxes shown.
  int password_prompts = 0, pumps = 0, busy = 0;
  // `choices` keeps the list last offered to ChooseServer. `fatal` and `trace` collect every
  // error-box text and trace line in call order.
  std::vector<std::string> choices, fatal, trace;

  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  bool ReadFile(const std::string& path, std::string* content) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    *content = it->second;
    return true;
  }
  bool ShiftCtrlDown() override { return shift_ctrl; }
  std::vector<std::string> Args() override { return args; }
  // Returns `starter` whatever folder is passed. Installed puts a file of this name beside
  // DATABASE.INI, and a test changes the name so that this file no longer counts as the starter.
  std::string WorkstationStarterExe(const std::string&) override { return starter; }
  void Busy(bool on) override { busy += on ? 1 : -1; }
  void Pump() override { ++pumps; }
  // Only the password box is expected. Any other caption or prompt fails the running test. The
  // prefilled value is ignored, so every prompt answers `password_answer`, which may be empty.
  std::string InputBox(const std::string& caption, const std::string& prompt, const std::string&) override {
    EXPECT_EQ(caption, kPasswordCaption);
    EXPECT_EQ(prompt, kPasswordPrompt);
    ++password_prompts;
    return password_answer;
  }
  std::string ChooseServer(const std::vector<std::string>& servers) override {
    choices = servers;
    // Returns `choose` as it stands, without checking that it is among the offered servers.
    return choose.empty() ? servers[0] : choose;
  }
  void FatalError(const std::string& text) override { fatal.push_back(text); }
  void Trace(const std::string& line) override { trace.push_back(line); }
};

// Carries the trailing backslash ProgramDir requires, so a file's path in `files` is this prefix
// followed directly by the file name.
constexpr char kDir[] = "C:\\Prog\\";

// Each typed address against all six settings it must produce, starting from the reset values
// 16000/17000. For example, "QrvDB@srv:16010" has no second ":", so TcpIp is set but Port stays
// 16000.
TEST(Address, Syntax) {
  struct Case {
    const char* text;
    const char* server;
    bool tcp, secured;
    int32_t port, secured_port;
    const char* key;
  } cases[] = {
      {"QrvDB@127.0.0.5", "QrvDB@127.0.0.5", false, false, 16000, 17000, ""},
      {"QrvDB@srv:16010:pw", "QrvDB@srv", true, false, 16010, 17000, "pw"},
      {"QrvDB@srv:!17001:Ge:heim", "QrvDB@srv", false, true, 16000, 17001, "Ge:heim"},
      {"QrvDB@srv:!:pw", "QrvDB@srv", false, true, 16000, 17000, "pw"},    // no port: default
      {"QrvDB@srv:abc:pw", "QrvDB@srv", true, false, 16000, 17000, "pw"},  // not a number
      {"QrvDB@srv:16010", "QrvDB@srv", true, false, 16000, 17000, ""},     // lone port: transport only
      {"QrvDB@srv:!", "QrvDB@srv", false, true, 16000, 17000, ""},
      {"localhost", "localhost", false, false, 16000, 17000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings s = ParseAddress(c.text);
    EXPECT_EQ(s.ServerName, c.server);
    EXPECT_EQ(s.TcpIp, c.tcp);
    EXPECT_EQ(s.Secured, c.secured);
    // In no case are TcpIp and Secured both set, so IsSecured must equal Secured throughout.
    EXPECT_EQ(s.IsSecured(), c.secured);
    EXPECT_EQ(s.Port, c.port);
    EXPECT_EQ(s.SecuredPort, c.secured_port);
    EXPECT_EQ(s.SecureKey, c.key);
  }
}

TEST(DatabaseIni, RoundTripWithScrambledKeyAndForeignKeysKept) {
  Settings s;
  s.ServerName = "QrvDB@Büro-PC";
  s.Secured = true;
  s.SecuredPort = 17005;
  s.SecureKey = "Pässwort mit Blank";
  // Before the settings are written, the file already holds a comment line before any section, a
  // foreign key inside QrvDBServer and a second section. All of them must be there afterwards.
  std::string file = WriteDatabaseIni("; Kommentar\r\n[QrvDBServer]\r\nAlt=1\r\n[Andere]\r\nX=y\r\n", s);
  EXPECT_EQ(file.find("Pässwort"), std::string::npos);
  // A fragment of the key is checked as well as the whole key, so that no readable part of it
  // reaches the file in any encoding.
  EXPECT_EQ(file.find("sswort"), std::string::npos);
  EXPECT_NE(file.find("; Kommentar"), std::string::npos);
  EXPECT_NE(file.find("Alt=1"), std::string::npos);
  EXPECT_NE(file.find("[Andere]\r\nX=y"), std::string::npos);
  EXPECT_NE(file.find("Protocol=4"), std::string::npos);
  EXPECT_NE(file.find("Port=17005"), std::string::npos);
  // The stored form is the scrambler over the ANSI bytes with the shared key.
  EXPECT_NE(file.find("SecureKey=" + base::ScrambleText("P\xE4sswort mit Blank", kSecureKeyScramble)),
            std::string::npos);

  // Reading back must restore all six fields: the key from its scrambled form and the non-ASCII
  // server name through the Windows-1252 content.
  Settings back;
  ASSERT_TRUE(ReadDatabaseIni(file, &back).ok());
  EXPECT_EQ(back, s);

  // Switching to plain rewrites protocol and port; the old key line stays and is ignored.
  Settings plain = s;
  plain.Secured = false;
  plain.TcpIp = true;
  plain.Port = 16002;
  // Writes over the previous output rather than an empty file, so the existing QrvDBServer lines
  // are replaced rather than duplicated.
  std::string file2 = WriteDatabaseIni(file, plain);
  EXPECT_NE(file2.find("Protocol=0"), std::string::npos);
  EXPECT_NE(file2.find("Port=16002"), std::string::npos);
  EXPECT_NE(file2.find("SecureKey="), std::string::npos);
  Settings back2;
  ASSERT_TRUE(ReadDatabaseIni(file2, &back2).ok());
  EXPECT_TRUE(back2.TcpIp);
  EXPECT_EQ(back2.Port, 16002);
  // The plain transport does not apply the stored key, so the key stays at its empty default even
  // though the file still has the line.
  EXPECT_EQ(back2.SecureKey, "");
}

// 95 × 95 = 9025 keys of the form first + "mitte" + last, covering every printable ASCII character
// at both ends.
TEST(DatabaseIni, EveryPrintableFirstAndLastCharacterOfTheKeySurvives) {
  // The scrambled key may start or end with a blank or a quote, which the INI reader drops unless quoted.
  Settings s;
  s.Secured = true;
  for (int first = 0x20; first < 0x7F; ++first) {
    for (int last = 0x20; last < 0x7F; ++last) {
      s.SecureKey = std::string(1, static_cast<char>(first)) + "mitte" + static_cast<char>(last);
      Settings back;
      ASSERT_TRUE(ReadDatabaseIni(WriteDatabaseIni("", s), &back).ok());
      // ASSERT stops at the first broken pair, which the message names by its two character codes.
      ASSERT_EQ(back.SecureKey, s.SecureKey) << first << " " << last;
    }
  }
  // Short keys too, and a rewrite of the file keeps the key.
  for (const char* key : {" ", "\"", "'", "  ", "\"\"", "a", "\" a '"}) {
    s.SecureKey = key;
    Settings back;
    // Written twice, so the second write replaces the stored key line inside an existing file.
    // Quoting must survive a rewrite as well as a first write.
    ASSERT_TRUE(ReadDatabaseIni(WriteDatabaseIni(WriteDatabaseIni("", s), s), &back).ok());
    EXPECT_EQ(back.SecureKey, s.SecureKey) << key;
  }
}

TEST(DatabaseIni, DefaultsAndRefusedProtocol) {
  // Port 1 and SecuredPort 2 are markers. With no Port key the selected transport's port is reset
  // to its default, e.g. Protocol=4 alone gives SecuredPort 17000, not 2.
  Settings s;
  s.Port = 1;
  s.SecuredPort = 2;
  ASSERT_TRUE(ReadDatabaseIni("[QrvDBServer]\r\nProtocol=4\r\n", &s).ok());
  EXPECT_TRUE(s.IsSecured());
  EXPECT_EQ(s.SecuredPort, 17000);
  // Without a Protocol key the file selects the plain transport: TcpIp on, Secured off and Port
  // reset to 16000, although `s` came in secured.
  ASSERT_TRUE(ReadDatabaseIni("[QrvDBServer]\r\nServerName=A@b\r\n", &s).ok());
  EXPECT_TRUE(s.TcpIp);
  EXPECT_FALSE(s.Secured);
  EXPECT_EQ(s.Port, 16000);
  EXPECT_EQ(s.ServerName, "A@b");
  Settings before = s;
  // Protocol=2 is neither 0 nor 4. The read fails, and the comparison of all six fields shows that
  // nothing was applied.
  EXPECT_FALSE(ReadDatabaseIni("[QrvDBServer]\r\nProtocol=2\r\n", &s).ok());
  EXPECT_EQ(s, before);
}

// FindServer's settings without a network: a connection attempt is recorded and answered "not found".
struct Offline {
  FakeHost host;
  // `host` is declared before `dm`, so it already exists when `dm` takes its reference to it,
  // because members are built in declaration order.
  DataModuleInst dm{host};
  std::vector<ts::RemoteAddress> attempts;
  int changes = 0;
  Offline() {
    dm.ProgramDir = kDir;
    dm.on_settings_change = [this] { ++changes; };
    // Every address FindServer tries is recorded and answered "not found", so a test sees exactly
    // what would have been dialled.
    dm.connect = [this](const ts::RemoteAddress& a) -> Result<ts::RemoteSession> {
      attempts.push_back(a);
      return Status(ts::kServerNotFound, "nicht erreichbar");
    };
    // Discovery answers with no servers, so FindServer goes on with the name taken from the file,
    // the parameters or localhost.
    dm.discover = [](int) -> Result<std::vector<ts::DiscoveredServer>> { return std::vector<ts::DiscoveredServer>{}; };
  }
  // The starter and DATABASE.INI go into the same folder. The "starter missing" case shows that
  // the file is read only beside the starter.
  void Installed(const std::string& ini) {
    host.files[std::string(kDir) + "Netlauf.exe"] = "";
    host.files[std::string(kDir) + "DATABASE.INI"] = ini;
  }
};

TEST(FindServer, SettingsFromFileAndParameters) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: not installed
    std::vector<std::string> args;
    bool localhost;
    const char* server;
    bool secured;
    int port;
    const char* key;
    // How many password boxes the case expects; a prompt's answer shows up as the key
    // "eingegeben".
    int prompts;
  } cases[] = {
      {"file plain", "[QrvDBServer]\r\nServerName=Q@s\r\nPort=16004\r\n", {}, false, "Q@s", false, 16004, "", 0},
      {"stored port 0", "[QrvDBServer]\r\nServerName=Q@s\r\nPort=0\r\n", {}, false, "Q@s", false, 16000, "", 0},
      {"file secured",
       "[QrvDBServer]\r\nServerName=Q@s\r\nProtocol=4\r\nSecureKey=",
       {},
       false,
       "Q@s",
       true,
       17000,
       "eingegeben",
       1},
      {"localhost wins over the file",
       "[QrvDBServer]\r\nServerName=Q@s\r\n",
       {},
       true,
       "localhost",
       false,
       16000,
       "",
       0},
      {"parameter name only when the file has none",
       "[QrvDBServer]\r\nServerName=Q@s\r\n",
       {"ServerName=P@x"},
       true,
       "localhost",
       false,
       16000,
       "",
       0},
      {"parameters",
       nullptr,
       {"-doSECURED", "SecureKey=abc", "ServerPort=17009", "ServerName=P@x"},
       true,
       "P@x",
       true,
       17009,
       "abc",
       0},
      {"key without /DoSecured has no effect",
       nullptr,
       {"SecureKey=abc", "ServerName=P@x", "ServerPort=x"},
       false,
       "P@x",
       false,
       16000,
       "",
       0},
      {"/DoSecured without key prompts once",
       nullptr,
       {"/DoSecured", "ServerName=P@x"},
       false,
       "P@x",
       true,
       17000,
       "eingegeben",
       1},
      {"starter missing: file ignored", nullptr, {"ServerName=P@x"}, false, "P@x", false, 16000, "", 0},
  };
  // Each case gets a fresh Offline, so attempts, counters and changes start from zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offline r;
    if (c.ini) r.Installed(c.ini);
    r.host.args = c.args;
    r.host.password_answer = "eingegeben";
    ASSERT_TRUE(r.dm.FindServer(c.localhost, false).ok());
    EXPECT_FALSE(r.dm.ServerFound);  // 10036 with one entry: quietly not found
    // The name that was tried is listed even though it was not reached.
    EXPECT_EQ(r.dm.FoundServers, std::vector<std::string>{c.server});
    ASSERT_EQ(r.attempts.size(), 1u);
    EXPECT_EQ(r.attempts[0].server, c.server);
    EXPECT_EQ(r.attempts[0].secured, c.secured);
    EXPECT_EQ(r.attempts[0].port, c.port);
    EXPECT_EQ(r.attempts[0].key, c.key);
    EXPECT_EQ(r.host.password_prompts, c.prompts);
    EXPECT_EQ(r.host.busy, 0);
    // Working out the settings fires at least one change notification in every case.
    EXPECT_GT(r.changes, 0);
  }
}

TEST(FindServer, SkippedRefusedProtocolAndNoAnswer) {
  {
    Offline r;
    // With Shift+Ctrl held, nothing is dialled even when a ServerName parameter is given.
    // skip_search does the same on the second call.
    r.host.shift_ctrl = true;
    r.host.args = {"ServerName=P@x"};
    EXPECT_TRUE(r.dm.FindServer(false, false).ok());
    EXPECT_TRUE(r.attempts.empty());
    r.host.shift_ctrl = false;
    EXPECT_TRUE(r.dm.FindServer(false, true).ok());
    EXPECT_TRUE(r.attempts.empty());
  }
  {
    Offline r;
    // Protocol=1 ends the run with the protocol error box before any connection is attempted.
    r.Installed("[QrvDBServer]\r\nProtocol=1\r\n");
    EXPECT_EQ(r.dm.FindServer(false, false).code(), kFatal);
    EXPECT_EQ(r.host.fatal, std::vector<std::string>{kProtocolErrorText});
    EXPECT_TRUE(r.attempts.empty());
  }
  {
    // The identity names another starter: the file counts only beside it.
    Offline r;
    r.Installed("[QrvDBServer]\r\nServerName=Q@s\r\n");
    // COMPANY.DAT makes the host name Start.exe as the starter. Netlauf.exe then no longer counts,
    // so the ServerName parameter is used instead of the file.
    r.host.files[std::string(kDir) + "COMPANY.DAT"] = "";
    r.host.starter = "Start.exe";
    r.host.args = {"ServerName=P@x"};
    EXPECT_TRUE(r.dm.FindServer(false, false).ok());
    EXPECT_EQ(r.attempts.at(0).server, "P@x");
  }
  {
    // Nobody answers: 3000 ms, the queue runs once, 1000 ms; no connection attempt.
    Offline r;
    std::vector<int> timeouts;
    // Records each timeout asked for, to check the two rounds of the broadcast search.
    r.dm.discover = [&](int ms) -> Result<std::vector<ts::DiscoveredServer>> {
      timeouts.push_back(ms);
      return std::vector<ts::DiscoveredServer>{};
    };
    EXPECT_TRUE(r.dm.FindServer(false, false).ok());
    EXPECT_EQ(timeouts, (std::vector<int>{3000, 1000}));
    EXPECT_EQ(r.host.pumps, 1);
    EXPECT_TRUE(r.attempts.empty());
    EXPECT_TRUE(r.dm.FoundServers.empty());
  }
}

TEST(ConnectServer, ErrorCodesAreSorted) {
  struct Case {
    int code;
    bool ok, result, outdated;
  } cases[] = {
      {ts::kServerOutdated, true, true, true},
      {ts::kConnectionRefused, true, false, false},
      {ts::kServerNotFound, false, false, false},
      {kIoError, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Offline r;
    // Every connection attempt fails with the case's code, whatever the address.
    r.dm.connect = [&](const ts::RemoteAddress&) -> Result<ts::RemoteSession> { return Status(c.code, "x"); };
    // Traced per case: outdated gives ok/true with ServerOutdated set, refused gives ok/false, and
    // not-found and I/O errors come back as errors with their own code.
    Result<bool> res = r.dm.ConnectToAddress("Q@s");
    ASSERT_EQ(res.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*res, c.result);
    } else {
      EXPECT_EQ(res.status().code(), c.code);
    }
    EXPECT_EQ(r.dm.ServerOutdated, c.outdated);
    // ServerFound is set only when the call succeeded with true, which includes the outdated
    // server.
    EXPECT_EQ(r.dm.ServerFound, c.ok && c.result);
  }
  // With several servers to choose from, "not found" is passed on (the user chose that server).
  Offline r;
  // Two discovered servers with ports 1 and 2.
  r.dm.discover = [](int) -> Result<std::vector<ts::DiscoveredServer>> {
    return std::vector<ts::DiscoveredServer>{{"A@h", 1, false}, {"B@h", 2, false}};
  };
  r.host.choose = "B@h";
  EXPECT_EQ(r.dm.FindServer(false, false).code(), ts::kServerNotFound);
  EXPECT_EQ(r.attempts.at(0).server, "B@h");
  // The port the chosen server gave in its broadcast answer is the port dialled.
  EXPECT_EQ(r.attempts.at(0).port, 2);
}

// Real servers.

TEST(ConnectServer, ClassifiesRealServers) {
  // The "no UpdateDB" case lists only the QrvDB alias, pointing at this separate temporary folder.
  ts::test::TempDir other;
  struct Case {
    const char* name;
    std::string settings;
    bool outdated;
  } cases[] = {
      {"current", "", false},
      {"version 20600", "[QvServer]\r\nReportedVersion_Value=20600\r\n", false},
      {"version 20599", "[QvServer]\r\nReportedVersion_Value=20599\r\n", true},
      {"no UpdateDB", "[ServerEngine_AliasHandler]\r\nAliases_Value=QrvDB=" + other.path() + ";\r\n", true},
  };
  // Each case starts its own server from its settings text and is closed before the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv(c.settings);
    FakeHost host;
    DataModuleInst dm(host);
    // The trailing ":" selects the plain transport with the server's port and an empty password.
    Result<bool> r = dm.ConnectToAddress("QrvDB@127.0.0.1:" + std::to_string(srv.server()->plain_port()) + ":");
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(dm.ServerFound);
    EXPECT_EQ(dm.ServerOutdated, c.outdated);
    // The update database is opened only for a current server. An outdated one leaves the alias
    // empty.
    EXPECT_EQ(dm.database().alias(), c.outdated ? "" : "UpdateDB");
    if (!c.outdated) {
      // Listing the tables shows the opened update database can be used.
      EXPECT_TRUE(dm.database().TableNames().ok());
    }
    dm.CloseConnections();
    EXPECT_FALSE(dm.session().connected());
  }
  // The information plug-in switched off: the error box, then the program ends.
  TestServer off("[ServerInfoPlugin]\r\nActive_Value=False\r\n");
  FakeHost host;
  DataModuleInst dm(host);
  Result<bool> r = dm.ConnectToAddress("QrvDB@127.0.0.1:" + std::to_string(off.server()->plain_port()) + ":");
  EXPECT_EQ(r.status().code(), kFatal);
  EXPECT_EQ(host.fatal, std::vector<std::string>{kPluginOffText});
  // The fatal case leaves ServerFound false.
  EXPECT_FALSE(dm.ServerFound);
}

TEST(ConnectServer, TypedAddressOnTheSecuredTransport) {
  // Opens a secured transport on loopback with the key "Sehr geheim".
  TestServer srv(
      "[nxWinsockTransport1]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
      "[nxBlowfishRC4SecuredTransport1]\r\nKey_Value=Sehr geheim\r\n");
  std::string port = std::to_string(srv.server()->secured_port());
  FakeHost host;
  DataModuleInst dm(host);
  // "!" selects the secured transport, and the text after the second ":", spaces included, is the
  // key.
  Result<bool> r = dm.ConnectToAddress("QrvDB@127.0.0.1:!" + port + ":Sehr geheim");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(dm.IsSecured());
  EXPECT_FALSE(dm.ServerOutdated);
  // A wrong password is refused (11278): not found, no exception.
  r = dm.ConnectToAddress("QrvDB@127.0.0.1:!" + port + ":falsch");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(dm.ServerFound);
  // No password typed: asked once (after the wait the server imposes on an address after a wrong key).
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The answer is set before the third attempt. The first two carried a password in the address
  // and must not have prompted.
  host.password_answer = "Sehr geheim";
  r = dm.ConnectToAddress("QrvDB@127.0.0.1:!" + port + ":");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(host.password_prompts, 1);
}

TEST(FindServer, DiscoveryWithNoneOneAndTwoServers) {
  // A free UDP port keeps this test's broadcasts apart from any other listener.
  uint16_t dport = FreeUdpPort();
  ASSERT_NE(dport, 0);
  // Makes each server answer broadcasts on that port.
  std::string answer = "[TCPIPv4Transport]\r\nRespondToBroadcasts_Value=TRUE\r\n[QvServer]\r\nDiscoveryPort_Value=" +
                       std::to_string(dport) + "\r\n";
  auto find = [&](FakeHost& host, DataModuleInst& dm) {
    dm.discovery = {"127.255.255.255", dport};
    // Asks for a real broadcast search with 300 ms, whatever timeout FindServer requests.
    dm.discover = [&dm](int) { return ts::DiscoverServers(dm.discovery.broadcast_ip, dm.discovery.port, 300); };
    Status s = dm.FindServer(false, false);
    EXPECT_TRUE(s.ok()) << s.ToString();
    (void)host;
  };
  {
    FakeHost host;
    DataModuleInst dm(host);
    find(host, dm);
    EXPECT_FALSE(dm.ServerFound);
    EXPECT_TRUE(dm.FoundServers.empty());
  }
  // Declared outside the block, so this server keeps running while the two-server case is tested.
  TestServer one(answer);
  {
    FakeHost host;
    DataModuleInst dm(host);
    find(host, dm);
    EXPECT_TRUE(dm.ServerFound);
    EXPECT_FALSE(dm.ServerOutdated);
    // A single answering server is taken without the choice dialog.
    EXPECT_TRUE(host.choices.empty());  // no question
    EXPECT_EQ(dm.settings().ServerName, "QrvDB@127.0.0.1");
    // The port comes from the broadcast answer, not from the default 16000.
    EXPECT_EQ(dm.settings().Port, one.server()->plain_port());
  }
  // The second server reports version 20500, below 20600, under the name "Zweiter".
  TestServer two(answer + "ReportedVersion_Value=20500\r\n[ServerEngine]\r\nServerName_Value=Zweiter\r\n");
  {
    FakeHost host;
    host.choose = "Zweiter@127.0.0.1";
    DataModuleInst dm(host);
    find(host, dm);
    // Compared as sets because the servers may answer in either order.
    EXPECT_EQ(std::set<std::string>(host.choices.begin(), host.choices.end()),
              (std::set<std::string>{"QrvDB@127.0.0.1", "Zweiter@127.0.0.1"}));
    EXPECT_TRUE(dm.ServerFound);
    EXPECT_TRUE(dm.ServerOutdated);  // the chosen one is the old one
    EXPECT_EQ(dm.settings().Port, two.server()->plain_port());
  }
}

}  // namespace
}  // namespace qv::wizard::net
