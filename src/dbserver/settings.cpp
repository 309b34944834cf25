/*
 * Turns the text of the INI settings file into a ServerSettings value, and writes the document
 * back only when its key was changed here. Load reads the file through the platform layer, or uses
 * empty text when there is no file. FromText parses the text and Read fills every field, using the
 * default for any value that is missing, unparsable or out of range. SetKeyValue changes both the
 * document and the settings and sets dirty_, and Save writes only while dirty_ is set, first to a
 * temporary file that then replaces the target.
 */
#include "dbserver/settings.h"

#include "remote/socket.h"
#include "platform/platform.h"

namespace qv::dbserver {
namespace {

// Lowercases ASCII only; other bytes, including Windows-1252 letters, stay unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Accepts true/1/yes and false/0/no in any ASCII case; any other text, such as "on", keeps the
// default instead of counting as false.
bool ReadFlag(const base::IniDocument& doc, const std::string& section, const std::string& key, bool def) {
  auto v = doc.Get(section, key);
  if (!v) return def;
  std::string s = Lower(*v);
  if (s == "true" || s == "1" || s == "yes") return true;
  if (s == "false" || s == "0" || s == "no") return false;
  return def;
}

// An out-of-range value falls back to the default, not the nearest bound: MaxFrame_Value=100 with
// the range 4096..64 MiB gives 1 MiB.
int64_t ReadNumber(const base::IniDocument& doc, const std::string& section, const std::string& key, int64_t def,
                   int64_t lo, int64_t hi) {
  int64_t v = doc.ReadInteger(section, key, def);
  return v < lo || v > hi ? def : v;
}

TransportSettings ReadTransport(const base::IniDocument& doc, const std::string& section, uint16_t port,
                                bool active_default) {
  TransportSettings t;
  t.section = section;
  t.active = ReadFlag(doc, section, "Active_Value", active_default);
  // Port 0 passes the range check here (any free port), unlike DiscoveryPort_Value, whose lower
  // bound is 1.
  t.port = static_cast<uint16_t>(ReadNumber(doc, section, "Port_Value", port, 0, 65535));
  t.respond_to_broadcasts = ReadFlag(doc, section, "RespondToBroadcasts_Value", true);
  std::string listen = doc.ReadString(section, "ListenAddresses_Value", "");
  size_t cut = listen.find_first_of(",; ");
  if (cut != std::string::npos) listen.resize(cut);
  if (!listen.empty()) {
    // A name that does not resolve leaves listen_ip at 0, meaning every interface, and raises no
    // error.
    auto ip = net::ResolveHost(listen);
    if (ip.ok()) t.listen_ip = *ip;
  }
  return t;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // The separator is a backslash when the folder contains one anywhere, else a slash: "C:\data" +
  // "x" gives "C:\data\x", and "/srv/" + "x" gives "/srv/x" with no second slash.
  char sep = folder.find('\\') != std::string::npos ? '\\' : '/';
  char last = folder.back();
  if (last == '\\' || last == '/') return folder + name;
  return folder + sep + name;
}

std::vector<std::pair<std::string, std::string>> ParseAliases(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // The <= lets an item after the last ';' be read: for "A=x;B=y;" the third pass sees an empty
  // item and adds nothing. "=x" is skipped by eq > 0, while "A=" yields an empty folder.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && eq > 0)
      out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    pos = end + 1;
  }
  return out;
}

Result<SettingsFile> SettingsFile::Load(const std::string& folder) {
  auto& p = platform::Current();
  std::string path = JoinPath(folder, kSettingsFileName);
  // A missing file gives defaults from empty text; nothing is created and dirty_ stays false.
  if (!p.FileExists(path)) return FromText(folder, "");
  auto text = p.ReadWholeFile(path);
  // Keeps the status code and puts the file path in front of the message.
  if (!text.ok()) return text.status().WithMessage("Einstellungen " + path + ": " + text.status().message());
  return FromText(folder, *text);
}

SettingsFile SettingsFile::FromText(const std::string& folder, std::string_view ansi_text) {
  SettingsFile f;
  f.folder_ = folder;
  f.doc_ = base::IniDocument::ParseAnsi(ansi_text);
  f.Read();
  return f;
}

void SettingsFile::Read() {
  ServerSettings s;
  s.folder = folder_;
  s.server_name = doc_.ReadString("ServerEngine", "ServerName_Value", kDefaultServerName);
  // An empty name is handled as if the key were missing.
  if (s.server_name.empty()) s.server_name = kDefaultServerName;
  s.aliases = ParseAliases(doc_.ReadString("ServerEngine_AliasHandler", "Aliases_Value", ""));
  s.plain = ReadTransport(doc_, "TCPIPv4Transport", 16000, true);
  s.secured = ReadTransport(doc_, "nxWinsockTransport1", 17000, false);
  s.key_value = doc_.ReadString("nxBlowfishRC4SecuredTransport1", "Key_Value", "");
  s.event_log = doc_.ReadString("EventLog", "FileName_Value", "");
  // Without a configured log, the log goes beside the settings file.
  if (s.event_log.empty()) s.event_log = JoinPath(folder_, "EventLog.log");
  s.server_info_active = ReadFlag(doc_, "ServerInfoPlugin", "Active_Value", true);
  s.minimize_on_start = ReadFlag(doc_, "ServerEngine_ServerSettings", "MinimizeOnStart_Value", true);
  s.reported_version =
      static_cast<uint32_t>(ReadNumber(doc_, "QvServer", "ReportedVersion_Value", kServerVersion, 0, 999999));
  s.discovery_port = static_cast<uint16_t>(ReadNumber(doc_, "QvServer", "DiscoveryPort_Value", 16000, 1, 65535));
  s.idle_timeout_s = static_cast<int>(ReadNumber(doc_, "QvServer", "IdleTimeout_Value", 3600, 1, 86400 * 7));
  s.max_frame = static_cast<uint32_t>(ReadNumber(doc_, "QvServer", "MaxFrame_Value", 1 << 20, 4096, 64 << 20));
  s.max_connections = static_cast<int>(ReadNumber(doc_, "QvServer", "MaxConnections_Value", 256, 1, 4096));
  s.max_open_per_connection =
      static_cast<int>(ReadNumber(doc_, "QvServer", "MaxOpenPerConnection_Value", 512, 1, 1 << 16));
  s.max_open_total = static_cast<int>(ReadNumber(doc_, "QvServer", "MaxOpenTotal_Value", 2048, 1, 1 << 20));
  // The settings are built from scratch and assigned at the end, so no value from an earlier read
  // survives.
  settings_ = std::move(s);
}

void SettingsFile::SetKeyValue(const std::string& value) {
  // The document is changed so Save writes the key, and settings_ is changed so settings() shows
  // it without a re-read.
  doc_.WriteString("nxBlowfishRC4SecuredTransport1", "Key_Value", value);
  settings_.key_value = value;
  dirty_ = true;
}

std::string SettingsFile::path() const { return JoinPath(folder_, kSettingsFileName); }

Status SettingsFile::Save() {
  // With nothing changed, no file is written, even when none exists yet.
  if (!dirty_) return Status::Ok();
  auto& p = platform::Current();
  std::string target = path();
  // Writing beside the target leaves the old file whole when the write fails; the temporary file
  // is then removed and dirty_ stays set, so a later Save tries again.
  std::string temp = target + ".new";
  Status s = p.WriteWholeFile(temp, doc_.SerializeAnsi());
  if (s.ok()) s = p.ReplaceFile(temp, target);
  if (!s.ok()) {
    p.RemoveFile(temp);
    return s;
  }
  dirty_ = false;
  return Status::Ok();
}

}  // namespace qv::dbserver
