// The server's settings file "nxServer.nxdbworksettings" (INI, Windows-1252; SETTINGS.md lists the keys we
// read). The document is kept whole: keys we do not use survive, and Save writes the file only when a value
// was changed here (the server changes only "Key_Value", see ServerSettings::SecureKey).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/ini.h"
#include "base/status.h"

namespace qv::dbserver {

constexpr char kSettingsFileName[] = "nxServer.nxdbworksettings";
constexpr char kDefaultServerName[] = "QrvDB";
// The version number the server reports (2.06.22 as major * 10000 + minor * 100 + build).
constexpr uint32_t kServerVersion = 20622;

struct TransportSettings {
  std::string section;  // "TCPIPv4Transport" or "nxWinsockTransport1"
  bool active = false;
  uint16_t port = 0;  // 0 = any free port (tests)
  bool respond_to_broadcasts = false;
  uint32_t listen_ip = 0;  // "ListenAddresses_Value": the first address; 0 = every interface
};

struct ServerSettings {
  std::string folder;  // folder of the settings file
  std::string server_name = kDefaultServerName;
  std::vector<std::pair<std::string, std::string>> aliases;  // name -> folder, in file order
  TransportSettings plain;
  TransportSettings secured;
  std::string key_value;  // "Key_Value" of "nxBlowfishRC4SecuredTransport1" as the file holds it
  std::string event_log;  // full path of the event log
  bool server_info_active = true;
  bool minimize_on_start = true;
  // Our own section "QvServer" (none of these keys is needed; defaults apply).
  uint32_t reported_version = kServerVersion;  // "ReportedVersion_Value" (tests make it report less)
  uint16_t discovery_port = 16000;             // "DiscoveryPort_Value": UDP port of the broadcast query
  int idle_timeout_s = 3600;                   // "IdleTimeout_Value": a silent client is dropped after this
  uint32_t max_frame = 1u << 20;               // "MaxFrame_Value": largest message in bytes
  int max_connections = 256;                   // "MaxConnections_Value"
  // Open databases and tables: one connection's at most, and all connections' together (each open table
  // costs the 32-bit process a few hundred KB; see OpenBudget).
  int max_open_per_connection = 512;  // "MaxOpenPerConnection_Value"
  int max_open_total = 2048;          // "MaxOpenTotal_Value"
};

// Parses "alias=folder;alias=folder;" (blank entries and entries without "=" are skipped).
std::vector<std::pair<std::string, std::string>> ParseAliases(std::string_view text);

class SettingsFile {
 public:
  // Reads <folder>/nxServer.nxdbworksettings; a missing file gives the defaults (and is not created).
  static Result<SettingsFile> Load(const std::string& folder);
  static SettingsFile FromText(const std::string& folder, std::string_view ansi_text);

  const ServerSettings& settings() const { return settings_; }
  // Replaces "Key_Value" (marks the document changed).
  void SetKeyValue(const std::string& value);
  bool dirty() const { return dirty_; }
  // Writes the document back when something changed (beside the old file, then swapped in).
  Status Save();
  std::string path() const;
  const base::IniDocument& document() const { return doc_; }

 private:
  void Read();
  std::string folder_;
  base::IniDocument doc_;
  ServerSettings settings_;
  bool dirty_ = false;
};

// folder + separator + name (the separator the folder already uses).
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace qv::dbserver
