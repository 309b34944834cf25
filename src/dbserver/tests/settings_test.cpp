// The server's settings file, read from text.
#include <gtest/gtest.h>

#include "dbserver/settings.h"

namespace qv {
namespace {

TEST(Settings, ReadsTheWizardsValuesAndKeepsUnknownKeys) {
  std::string text =
      "[ServerEngine_AliasHandler]\r\nSettings=1\r\nAliases_Value=QrvDB=C:\\Daten\\;UpdateDB=C:\\Upd\\;X=D:\\x;\r\n"
      "[TCPIPv4Transport]\r\nActive_Value=FALSE\r\nPort_Value=16001\r\nListenThreadPriority_Value=3\r\n"
      "[nxWinsockTransport1]\r\nActive_Value=TRUE\r\nPort_Value=17001\r\nRespondToBroadcasts_Value=False\r\n"
      "[nxBlowfishRC4SecuredTransport1]\r\nKey_Value=Geheim\r\n"
      "[ServerInfoPlugin]\r\nActive_Value=False\r\n"
      "[Unknown]\r\nX_Value=1\r\n";
  // The folder "C:\Srv" is joined with a backslash for the expected event log, giving
  // "C:\Srv\EventLog.log".
  auto f = dbserver::SettingsFile::FromText("C:\\Srv", text);
  const auto& s = f.settings();
  EXPECT_EQ(s.server_name, "QrvDB");
  // The alias list "QrvDB=…;UpdateDB=…;X=D:\x;" ends in a semicolon, and exactly three pairs are
  // expected, so the trailing separator must not add an empty fourth pair.
  ASSERT_EQ(s.aliases.size(), 3u);
  EXPECT_EQ(s.aliases[1], (std::pair<std::string, std::string>("UpdateDB", "C:\\Upd\\")));
  // The test writes the booleans as FALSE, TRUE and False across sections, so the reader is
  // expected to accept them in any letter case.
  EXPECT_FALSE(s.plain.active);
  EXPECT_EQ(s.plain.port, 16001);
  EXPECT_TRUE(s.secured.active);
  EXPECT_EQ(s.secured.port, 17001);
  EXPECT_FALSE(s.secured.respond_to_broadcasts);
  EXPECT_FALSE(s.server_info_active);
  EXPECT_EQ(s.event_log, "C:\\Srv\\EventLog.log");
  EXPECT_EQ(s.key_value, "Geheim");

  // Replacing the key must drop the old text "Geheim" from the serialized document. Unknown
  // sections and keys that are not mapped to settings (such as Settings and
  // ListenThreadPriority_Value) must still be written back.
  f.SetKeyValue("$qvkdf$x");
  std::string out = f.document().Serialize();
  EXPECT_EQ(out.find("Geheim"), std::string::npos);
  for (const char* kept : {"[Unknown]", "X_Value=1", "ListenThreadPriority_Value=3", "Settings=1"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
}

TEST(Settings, DefaultsWithoutFile) {
  // With empty text every value is a default: plain transport on at 16000 and secured transport
  // off at 17000.
  auto f = dbserver::SettingsFile::FromText("/srv", "");
  EXPECT_EQ(f.settings().server_name, "QrvDB");
  EXPECT_TRUE(f.settings().plain.active);
  EXPECT_EQ(f.settings().plain.port, 16000);
  EXPECT_FALSE(f.settings().secured.active);
  EXPECT_EQ(f.settings().secured.port, 17000);
  EXPECT_GE(f.settings().reported_version, 20600u);
}

}  // namespace
}  // namespace qv
