#include "dbserver/testing/test_server.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/ini.h"
#include "remote/socket.h"

namespace qv::dbserver::test {

// Binding to port 0 lets the system pick the port, which is then read back; returns 0 when opening
// the socket or reading its endpoint fails.
uint16_t FreeUdpPort() {
  auto s = net::Socket::OpenUdp({0x7F000001, 0}, false, false);
  if (!s.ok()) return 0;
  auto ep = s->LocalEndpoint();
  return ep.ok() ? ep->port : 0;
}

TestServer::TestServer(const std::string& extra_settings, bool start) {
  std::string text =
      "[ServerEngine]\r\nServerName_Value=QrvDB\r\n"
      "[ServerEngine_AliasHandler]\r\nAliases_Value=QrvDB=" +
      alias_folder("QrvDB") + ";UpdateDB=" + alias_folder("UpdateDB") +
      ";\r\n"
      "[TCPIPv4Transport]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
      "RespondToBroadcasts_Value=FALSE\r\n"
      "[EventLog]\r\nFileName_Value=" +
      event_log_path() + "\r\n";
  // The extra settings override single values of the text above.
  base::IniDocument doc = base::IniDocument::Parse(text);
  // Each extra value replaces or adds that one key; sections and keys it does not name stay as
  // written above.
  base::IniDocument extra = base::IniDocument::Parse(extra_settings);
  for (const auto& section : extra.Sections())
    for (const auto& kv : extra.Values(section)) doc.WriteString(section, kv.first, kv.second);
  ts::test::WriteFile(settings_path(), doc.Serialize());
  if (start) {
    // A failed start is recorded as a test failure, but construction goes on and server() stays
    // null.
    Status s = Start();
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
}

TestServer::~TestServer() { Stop(); }

Status TestServer::Start() {
  auto f = SettingsFile::Load(folder());
  if (!f.ok()) return f.status();
  auto s = Server::Start(std::move(*f));
  if (!s.ok()) return s.status();
  server_ = std::move(*s);
  return Status::Ok();
}

void TestServer::Stop() {
  // Resets server_, so a second call, such as the one from the destructor after an explicit Stop,
  // does nothing.
  if (server_) server_->Stop();
  server_.reset();
}

std::string TestServer::settings_path() const { return dir_.File(kSettingsFileName); }
std::string TestServer::event_log_path() const { return dir_.File("EventLog.log"); }
std::string TestServer::ReadEventLog() const { return base::Cp1252ToUtf8(ts::test::ReadFile(event_log_path())); }
std::string TestServer::alias_folder(const std::string& alias) const { return dir_.File(alias); }

ts::RemoteAddress TestServer::Address(bool secured, const std::string& key) const {
  ts::RemoteAddress a;
  a.server = "QrvDB@127.0.0.1";
  // Without a running server the address gets port 1 instead of a real port.
  a.port = server_ ? (secured ? server_->secured_port() : server_->plain_port()) : 1;
  a.secured = secured;
  a.key = key;
  a.connect_timeout_ms = 3000;
  a.answer_timeout_ms = 20000;
  return a;
}

ts::RemoteSession TestServer::Connect() const {
  auto s = ts::RemoteSession::Connect(Address());
  EXPECT_TRUE(s.ok()) << s.status().ToString();
  // After a recorded failure, a default-constructed session is returned so that the test can go
  // on.
  return s.ok() ? *s : ts::RemoteSession();
}

}  // namespace qv::dbserver::test
