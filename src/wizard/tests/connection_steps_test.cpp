// The wizard's side of the server connection: the typed address of page 4, the protocol page 25 and
// DATABASE.INI of the installed workstation, with a real server on loopback.
#include <gtest/gtest.h>

#include "base/scramble.h"
#include "dbserver/testing/test_server.h"
#include "wizard/net/connection.h"
#include "wizard/tests/wizard_fixture.h"

namespace qv::wizard::testing {
namespace {

TEST(ServerConnection, TypedAddressFoundOrNot) {
  dbserver::test::TestServer srv;
  Harness h;
  ASSERT_TRUE(h.Start());
  h.f().SetText("EditServeradresse", "QrvDB@127.0.0.1:" + std::to_string(srv.server()->plain_port()) + ":");
  EXPECT_TRUE(h.wizard->FindServeradresse());
  EXPECT_TRUE(h.env.Traced("{7} FindServeradresse=Ja"));
  EXPECT_TRUE(h.wizard->connection().ServerFound);
  EXPECT_TRUE(h.view.messages.empty());

  // Nobody listens there: the message, and the road for "no server".
  srv.Stop();
  h.f().SetText("EditServeradresse", "QrvDB@127.0.0.1:1:");
  EXPECT_FALSE(h.wizard->FindServeradresse());
  EXPECT_TRUE(h.env.Traced("{7} FindServeradresse=Nein"));
  EXPECT_EQ(h.view.messages, std::vector<std::string>{"Datenbankserver QrvDB@127.0.0.1:1: nicht gefunden!"});
  EXPECT_FALSE(h.wizard->connection().ServerFound);

  // A password in the address is neither shown nor traced.
  h.view.messages.clear();
  h.f().SetText("EditServeradresse", "QrvDB@127.0.0.1:!1:Geheim1");
  EXPECT_FALSE(h.wizard->FindServeradresse());
  EXPECT_EQ(h.view.messages, std::vector<std::string>{"Datenbankserver QrvDB@127.0.0.1:!1:*** nicht gefunden!"});
  for (const std::string& line : h.env.trace) EXPECT_EQ(line.find("Geheim1"), std::string::npos) << line;
}

TEST(ServerConnection, PortQueryTakesOnlyPortNumbers) {
  Harness h;
  ASSERT_TRUE(h.Start());
  net::DataModuleInst& dm = h.wizard->connection();
  // Every answer that is no port is asked again, with what was typed; OK with a port takes it.
  h.view.inputs = {"", "abc", "-1", "0", "70000", "65536", "0x50", "1600O", " 17001 "};
  h.wizard->HotBitBtnPortClick(2);
  EXPECT_EQ(dm.settings().SecuredPort, 17001);
  EXPECT_EQ(h.f().Text("HotBitBtnPort2"), "Port 17001");
  EXPECT_EQ(h.view.messages.size(), 8u);
  EXPECT_EQ(h.view.messages[0], "Der Port muss eine Zahl von 1 bis 65535 sein!");
  EXPECT_EQ(h.view.questions[1], "Port für TCP/IPv4 (verschlüsselt) einstellen: ");
  EXPECT_EQ(h.view.questions[2], "Port für TCP/IPv4 (verschlüsselt) einstellen: abc");
  // The bounds are ports; Cancel after a wrong answer keeps the old port.
  h.view.messages.clear();
  h.view.inputs = {"1"};
  h.wizard->HotBitBtnPortClick(1);
  EXPECT_EQ(dm.settings().Port, 1);
  h.view.inputs = {"65535"};
  h.wizard->HotBitBtnPortClick(1);
  EXPECT_EQ(dm.settings().Port, 65535);
  h.view.inputs = {"99999"};
  h.wizard->HotBitBtnPortClick(1);
  EXPECT_EQ(dm.settings().Port, 65535);
  EXPECT_EQ(h.f().Text("HotBitBtnPort1"), "Port 65535");
  EXPECT_EQ(h.view.messages.size(), 1u);
}

TEST(ServerConnection, ProtocolPageTakesOverAndChecksThePassword) {
  Harness h;
  ASSERT_TRUE(h.Start());
  net::DataModuleInst& dm = h.wizard->connection();
  // Every settings change shows on the page.
  dm.SetSecured(true);
  dm.SetSecureKey("alt");
  EXPECT_TRUE(h.f().Checked("CBSecured"));
  EXPECT_FALSE(h.f().Checked("CBTcpIp"));
  EXPECT_EQ(h.f().Text("EditPwd1"), "alt");
  EXPECT_EQ(h.f().Text("EditPwd2"), "alt");

  h.f().SetChecked("CBTcpIp", true);
  h.f().SetChecked("CBSecured", true);
  h.f().SetText("EditPwd1", "neu");
  h.f().SetText("EditPwd2", "anders");
  EXPECT_FALSE(h.wizard->ApplyProtocolPage());
  EXPECT_EQ(h.view.messages,
            std::vector<std::string>{"Das Kennwort stimmt mit der Kennwortbestätigung nicht überein!"});
  EXPECT_EQ(h.f().Text("EditPwd2"), "anders");  // the user's typing stays
  EXPECT_TRUE(dm.settings().TcpIp);
  EXPECT_EQ(dm.settings().SecureKey, "neu");

  h.f().SetText("EditPwd2", "neu");
  EXPECT_TRUE(h.wizard->ApplyProtocolPage());
  EXPECT_FALSE(dm.IsSecured());  // both boxes: the workstations use the plain transport
}

TEST(ServerConnection, DatabaseIniOfTheWorkstation) {
  dbserver::test::TestServer srv(
      "[nxWinsockTransport1]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
      "[nxBlowfishRC4SecuredTransport1]\r\nKey_Value=Kennwort\r\n");
  Harness h;
  ASSERT_TRUE(h.Start());
  h.f().SetText("DirectoryEditClient", "C:\\Arbeitsplatz\\");
  std::string ini = "C:\\Arbeitsplatz\\DATABASE.INI";
  h.wizard->SetServerValues();  // nothing found yet: nothing written
  EXPECT_EQ(h.env.files.count(ini), 0u);

  h.env.files[ini] = "[Eigen]\r\nA=1\r\n";
  h.f().SetText("EditServeradresse", "QrvDB@127.0.0.1:!" + std::to_string(srv.server()->secured_port()) + ":Kennwort");
  ASSERT_TRUE(h.wizard->FindServeradresse());
  h.wizard->SetServerValues();
  EXPECT_TRUE(h.env.Traced("-SetServerValues(QrvDB@127.0.0.1)"));
  const std::string& text = h.env.files[ini];
  EXPECT_NE(text.find("[Eigen]\r\nA=1"), std::string::npos);
  EXPECT_NE(text.find("Protocol=4"), std::string::npos);
  EXPECT_NE(text.find("Port=" + std::to_string(srv.server()->secured_port())), std::string::npos);
  EXPECT_EQ(text.find("Kennwort"), std::string::npos);
  for (const std::string& t : h.env.trace) EXPECT_EQ(t.find("Kennwort"), std::string::npos) << t;
  net::Settings back;
  ASSERT_TRUE(net::ReadDatabaseIni(text, &back).ok());
  EXPECT_EQ(back.SecureKey, "Kennwort");
}

}  // namespace
}  // namespace qv::wizard::testing
