/*
 * Manages the connection settings of the database server and the connection itself. The free
 * functions parse address texts such as "name:!port:key", read and write DATABASE.INI, and read
 * the command-line switches. DataModuleInst holds the settings; each setter calls
 * on_settings_change only when the value really changes. FindServer collects the settings in
 * order: DATABASE.INI from ProgramDir, then the switches, then default ports, then the server name
 * or a broadcast search. It then calls ConnectServer, which calls ConnectClassified. All dialogs,
 * file access, the busy cursor and trace lines go through the ConnectionHost.
 */
#include "wizard/net/connection.h"

#include <limits>
#include <utility>

#include "base/encoding.h"
#include "base/ini.h"
#include "base/scramble.h"
#include "base/text.h"
#include "tablestore/errors.h"

namespace qv::wizard::net {
namespace {

// StrToIntDef: a 32-bit integer, or def when the text is none.
int32_t ToInt(std::string_view text, int32_t def) {
  // Unparsable text or a value outside int32 gives def: "9999999999" returns def, "-5" returns -5.
  std::optional<int64_t> v = base::ParseInteger(text);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return def;
  return static_cast<int32_t>(*v);
}

// The length test makes only the bare switch match: "/DoSecured" and "-dosecured" do,
// "/DoSecured=1" does not.
bool IsSwitch(const std::string& arg, std::string_view name) {
  return arg.size() == name.size() + 1 && (arg[0] == '/' || arg[0] == '-') &&
         base::EqualsIgnoreCase(std::string_view(arg).substr(1), name);
}

// The key is scrambled as the ANSI bytes the file holds (positions count bytes).
std::string ScrambleKey(const std::string& utf8_key) {
  return base::Cp1252ToUtf8(base::ScrambleText(base::Utf8ToCp1252(utf8_key), kSecureKeyScramble));
}

// Switches the host's busy state back off on every return path of FindServer, including the fatal
// ones.
struct BusyCursor {
  explicit BusyCursor(ConnectionHost& h) : host(h) { host.Busy(true); }
  ~BusyCursor() { host.Busy(false); }
  ConnectionHost& host;
};

}  // namespace

// Example "srv:!17001:pw" gives ServerName "srv", Secured, SecuredPort 17001 and SecureKey "pw".
// "srv:16001" only sets TcpIp and returns at the missing second colon, so the port keeps the
// Settings default.
Settings ParseAddress(std::string_view address) {
  Settings s;
  s.ServerName = std::string(address);
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return s;
  s.ServerName = std::string(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 1);
  if (!rest.empty() && rest[0] == '!') {
    s.Secured = true;
    rest.remove_prefix(1);
  } else {
    s.TcpIp = true;
  }
  size_t second = rest.find(':');
  if (second == std::string_view::npos) return s;
  s.SecureKey = std::string(rest.substr(second + 1));
  // An unreadable port keeps the value already in s instead of becoming 0.
  std::string port = base::Trim(rest.substr(0, second));
  if (s.IsSecured())
    s.SecuredPort = ToInt(port, s.SecuredPort);
  else
    s.Port = ToInt(port, s.Port);
  return s;
}

// "srv:!17001:pw" becomes "srv:!17001:***". Without a second colon, or with nothing after it, the
// text is returned unchanged.
std::string AddressForDisplay(std::string_view address) {
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::string(address);
  size_t second = address.find(':', colon + 1);
  if (second == std::string_view::npos || second + 1 == address.size()) return std::string(address);
  return std::string(address.substr(0, second + 1)) + "***";
}

// A missing Protocol key reads as 0 (TCP/IP). Any value other than 0 or 4 returns an error and
// leaves *settings untouched.
Status ReadDatabaseIni(std::string_view ansi, Settings* settings) {
  base::IniDocument ini = base::IniDocument::ParseAnsi(ansi);
  int64_t protocol = ini.ReadInteger(kIniSection, "Protocol", 0);
  if (protocol != 0 && protocol != 4)
    return Status(kInvalidArgument, "DATABASE.INI: Protokoll " + std::to_string(protocol) + " wird nicht unterstützt");
  // Working on a copy keeps the port of the other transport, and the key when not secured, as they
  // were.
  Settings s = *settings;
  s.TcpIp = protocol == 0;
  s.Secured = protocol == 4;
  std::string port = ini.ReadString(kIniSection, "Port", "");
  if (s.TcpIp)
    s.Port = ToInt(port, kDefaultPort);
  else
    s.SecuredPort = ToInt(port, kDefaultSecuredPort);
  s.ServerName = ini.ReadString(kIniSection, "ServerName", "");
  if (s.IsSecured()) s.SecureKey = ScrambleKey(ini.ReadString(kIniSection, "SecureKey", ""));
  *settings = s;
  return Status::Ok();
}

// Starts from the existing file, so its other keys stay. Only the port of the selected transport
// is written, and an old SecureKey is not removed when the transport is plain.
std::string WriteDatabaseIni(std::string_view existing_ansi, const Settings& s) {
  base::IniDocument ini = base::IniDocument::ParseAnsi(existing_ansi);
  ini.WriteString(kIniSection, "ServerName", s.ServerName);
  ini.WriteInteger(kIniSection, "Protocol", s.IsSecured() ? 4 : 0);
  ini.WriteInteger(kIniSection, "Port", s.IsSecured() ? s.SecuredPort : s.Port);
  // The scrambled text may start or end with a blank or a quote, which a reader would drop.
  if (s.IsSecured()) ini.WriteString(kIniSection, "SecureKey", base::IniQuoted(ScrambleKey(s.SecureKey)));
  return ini.SerializeAnsi();
}

Params ReadParams(const std::vector<std::string>& args) {
  Params p;
  for (const std::string& a : args)
    if (IsSwitch(a, "DoSecured")) p.do_secured = true;
  std::string v;
  if (base::FindParamValue(args, "SecureKey", &v)) p.secure_key = v;
  if (base::FindParamValue(args, "ServerPort", &v)) p.server_port = v;
  if (base::FindParamValue(args, "ServerName", &v)) p.server_name = v;
  return p;
}

// ---------------------------------------------------------------------------------------------------

DataModuleInst::DataModuleInst(ConnectionHost& host) : host_(host) {
  // The replaceable connect and discover functions default to the ts library. discover reads
  // discovery.broadcast_ip and port each time it is called, not at construction.
  connect = [](const ts::RemoteAddress& a) { return ts::RemoteSession::Connect(a); };
  discover = [this](int timeout_ms) { return ts::DiscoverServers(discovery.broadcast_ip, discovery.port, timeout_ms); };
}

void DataModuleInst::Change(bool changed) {
  if (changed && on_settings_change) on_settings_change();
}

// Each generated setter stores the value and then notifies only if it differed under ==, so
// setting the same value twice raises one change at most.
#define QV_SETTER(Name, Type)              \
  void DataModuleInst::Set##Name(Type v) { \
    bool changed = !(settings_.Name == v); \
    settings_.Name = v;                    \
    Change(changed);                       \
  }
QV_SETTER(ServerName, const std::string&)
QV_SETTER(TcpIp, bool)
QV_SETTER(Secured, bool)
QV_SETTER(Port, int32_t)
QV_SETTER(SecuredPort, int32_t)
QV_SETTER(SecureKey, const std::string&)
#undef QV_SETTER

ts::RemoteAddress DataModuleInst::Address() const {
  ts::RemoteAddress a;
  a.server = settings_.ServerName;
  a.secured = settings_.IsSecured();
  int32_t port = a.secured ? settings_.SecuredPort : settings_.Port;
  // A port outside 1..65535 becomes 0. The key is passed only for the secured transport.
  a.port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
  a.key = a.secured ? settings_.SecureKey : std::string();
  return a;
}

void DataModuleInst::CloseConnections() {
  // The database is dropped before its session is closed.
  database_ = ts::RemoteDatabase();
  session_.Close();
  session_ = ts::RemoteSession();
}

Status DataModuleInst::FindServer(bool use_localhost, bool skip_search) {
  BusyCursor busy(host_);
  ServerFound = false;
  ServerOutdated = false;
  // Holding Shift and Ctrl, or skip_search, returns Ok with both flags false and nothing searched.
  if (host_.ShiftCtrlDown() || skip_search) return Status::Ok();

  std::string starter = "Netlauf.exe";
  // With COMPANY.DAT present the host names the starter program; an empty answer falls back to
  // Netlauf.exe. DATABASE.INI is read only when both the starter and the INI exist.
  if (host_.FileExists(ProgramDir + "COMPANY.DAT")) {
    starter = host_.WorkstationStarterExe(ProgramDir);
    if (starter.empty()) starter = "Netlauf.exe";
  }
  if (host_.FileExists(ProgramDir + starter) && host_.FileExists(ProgramDir + kIniFile)) {
    std::string content;
    Settings s = settings_;
    if (!host_.ReadFile(ProgramDir + kIniFile, &content)) content.clear();  // unreadable: as if empty
    // An unsupported protocol is reported through FatalError and returned as kFatal.
    if (!ReadDatabaseIni(content, &s).ok()) {
      host_.FatalError(kProtocolErrorText);
      return Status(kFatal, kProtocolErrorText);
    }
    SetTcpIp(s.TcpIp);
    SetSecured(s.Secured);
    SetPort(s.Port);
    SetSecuredPort(s.SecuredPort);
    SetServerName(s.ServerName);
    SetSecureKey(s.SecureKey);
  }

  Params params = ReadParams(host_.Args());
  if (params.do_secured) {
    SetTcpIp(false);
    SetSecured(true);
    if (params.secure_key) SetSecureKey(*params.secure_key);
  }
  // "/ServerPort=" applies to the transport chosen after "/DoSecured"; an unreadable value gives
  // that transport's default port.
  if (params.server_port) {
    if (settings_.Secured)
      SetSecuredPort(ToInt(*params.server_port, kDefaultSecuredPort));
    else
      SetPort(ToInt(*params.server_port, kDefaultPort));
  }
  if (settings_.SecuredPort == 0) SetSecuredPort(kDefaultSecuredPort);
  if (settings_.Port == 0) SetPort(kDefaultPort);
  // A name from DATABASE.INI beats "/ServerName=", but use_localhost replaces even a name read
  // from the INI.
  if (settings_.ServerName.empty() && params.server_name)
    SetServerName(*params.server_name);
  else if (use_localhost)
    SetServerName("localhost");

  FoundServers.clear();
  answered_ports_.clear();
  // A known name skips the broadcast; the list then holds only that name.
  if (!settings_.ServerName.empty()) {
    FoundServers.push_back(settings_.ServerName);
  } else {
    // Two broadcast tries, 3000 ms then 1000 ms, with messages pumped in between; the loop stops
    // after the first try that found a server. A server answering on both transports is listed
    // once: answers (A, plain, 16000) and (A, secured, 17000) give FoundServers [A] with ports
    // {16000, 17000}.
    for (int timeout : {3000, 1000}) {
      auto found = discover(timeout);
      if (found.ok()) {
        for (const ts::DiscoveredServer& d : *found) {
          auto it = answered_ports_.begin();
          while (it != answered_ports_.end() && it->first != d.address) ++it;
          if (it == answered_ports_.end()) {
            FoundServers.push_back(d.address);
            it = answered_ports_.insert(answered_ports_.end(), {d.address, {0, 0}});
          }
          (d.secured ? it->second.second : it->second.first) = d.port;
        }
      } else {
        host_.Trace("FindServer: " + found.status().ToString());
      }
      if (!FoundServers.empty()) break;
      if (timeout == 3000) host_.Pump();
    }
  }
  // Nothing found is not an error; ServerFound stays false.
  if (FoundServers.empty()) return Status::Ok();

  // The host is asked to choose only when more than one server was found.
  std::string chosen = FoundServers.size() == 1 ? FoundServers[0] : host_.ChooseServer(FoundServers);
  SetServerName(chosen);
  // A server found by the broadcast is reached on the port it answered with for the selected transport.
  for (const auto& [address, ports] : answered_ports_) {
    if (address != chosen) continue;
    if (IsSecured() && ports.second != 0) SetSecuredPort(ports.second);
    if (!IsSecured() && ports.first != 0) SetPort(ports.first);
  }
  Result<bool> r = ConnectServer();
  if (!r.ok()) {
    // With a single candidate, kServerNotFound counts as no server found; after a choice among
    // several servers, the error is passed on.
    if (FoundServers.size() == 1 && r.status().code() == ts::kServerNotFound) return Status::Ok();
    return r.status();
  }
  ServerFound = *r;
  return Status::Ok();
}

// kServerOutdated counts as reached but outdated, kConnectionRefused as not reached, and any other
// error is returned unchanged.
Result<bool> DataModuleInst::ConnectServer() {
  Result<bool> r = ConnectClassified();
  if (r.ok()) return r;
  switch (r.status().code()) {
    case ts::kServerOutdated:
      ServerOutdated = true;
      return true;
    case ts::kConnectionRefused:
      return false;
    default:
      return r;
  }
}

Result<bool> DataModuleInst::ConnectClassified() {
  CloseConnections();
  // A secured transport without a key asks the user for the password before connecting.
  if (IsSecured() && settings_.SecureKey.empty()) SetSecureKey(host_.InputBox(kPasswordCaption, kPasswordPrompt, ""));
  auto session = connect(Address());
  if (!session.ok()) return session.status();
  session_ = std::move(*session);

  auto version = session_.ServerVersion();
  // A version below kMinServerVersion, or one that cannot be read, marks the server outdated but
  // reached. A disabled plugin is the exception and ends as kFatal.
  if (!version.ok() || *version < kMinServerVersion) {
    if (!version.ok() && version.status().code() == ts::kPluginOff) {
      host_.FatalError(kPluginOffText);
      return Status(kFatal, kPluginOffText);
    }
    if (!version.ok()) host_.Trace("ConnectServer: " + version.status().ToString());
    ServerOutdated = true;
    return true;
  }
  auto aliases = session_.AliasNames();
  if (!aliases.ok()) return aliases.status();
  // A server without the update database alias is also treated as outdated.
  if (!session_.AliasExists(kUpdateDbAlias)) {
    ServerOutdated = true;
    return true;
  }
  database_ = ts::RemoteDatabase();
  auto db = session_.OpenDatabase(kUpdateDbAlias);
  if (!db.ok()) return db.status();
  database_ = std::move(*db);
  ServerOutdated = false;
  return true;
}

Result<bool> DataModuleInst::ConnectToAddress(const std::string& address) {
  // All fields come from the parsed text, so settings it does not name fall back to the Settings
  // defaults. Each setter may notify separately.
  Settings s = ParseAddress(address);
  SetTcpIp(s.TcpIp);
  SetSecured(s.Secured);
  SetPort(s.Port);
  SetSecuredPort(s.SecuredPort);
  SetSecureKey(s.SecureKey);
  SetServerName(s.ServerName);
  ServerFound = false;
  Result<bool> r = ConnectServer();
  if (r.ok()) ServerFound = *r;
  return r;
}

}  // namespace qv::wizard::net
