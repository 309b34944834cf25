// The wizard's connection to the database server: the connection settings (TDataModuleInst), the client
// settings file "DATABASE.INI", the command-line parameters that override it, discovery of servers by
// broadcast, the typed address syntax and the classification of a reached server (usable, outdated,
// without update database). Portable: the dialogs it needs (password box, server choice, fatal error box)
// come through ConnectionHost, the network through the table store's remote engine.
//
//   DataModuleInst dm(host);
//   dm.on_settings_change = [&] { ShowProtocolSettings(); };
//   dm.ProgramDir = installed_folder;
//   Status s = dm.FindServer(local_server_installed, medium_without_net_files);
//   if (s.code() == kFatal) end the program (the message was shown);
//   if (dm.ServerFound && !dm.ServerOutdated) ... dm.session(), dm.database() ...
//
// Not thread-safe: the wizard's GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "remote/remote.h"

namespace qv::wizard::net {

inline constexpr int32_t kDefaultPort = 16000;
inline constexpr int32_t kDefaultSecuredPort = 17000;
// Lowest server version the wizard works with (2.06).
inline constexpr uint32_t kMinServerVersion = 20600;
inline constexpr char kIniFile[] = "DATABASE.INI";
inline constexpr char kIniSection[] = "QrvDBServer";
// The scrambler key of "SecureKey" in DATABASE.INI; every reader and writer of the file uses it.
inline constexpr int64_t kSecureKeyScramble = 4711;
inline constexpr char kUpdateDbAlias[] = "UpdateDB";
inline constexpr char kUpdFilesTable[] = "UpdFiles";

// Codes of this library (besides the table store's kServerNotFound, kConnectionRefused, ...).
enum NetCode : int {
  // The user was shown an error box with the single button Abort; the program must end now.
  kFatal = 30401,
};

// The exact texts the user sees.
inline constexpr char kProtocolErrorText[] =
    "Das Datenbankserver-Protokoll dieses Rechners ist nicht auf TCP/IPv4 eingestellt!\nDie Installation kann "
    "nicht ausgeführt werden, da der Installationsassistent nur auf TCP/IPv4 lauffähig ist.";
inline constexpr char kPluginOffText[] =
    "Das Plugin \"Server-Information\" ist am Datenbankserver deaktiviert!\nAktivieren Sie dieses Plugin, da der "
    "Installationsassistent sonst nicht lauffähig ist.";
inline constexpr char kPasswordCaption[] = "Kennwort für verschlüsseltes Protokoll";
inline constexpr char kPasswordPrompt[] = "Kennwort:";

// The connection settings.
struct Settings {
  std::string ServerName;  // "name@host", "host" or "localhost"
  bool TcpIp = false;
  bool Secured = false;
  int32_t Port = kDefaultPort;
  int32_t SecuredPort = kDefaultSecuredPort;
  std::string SecureKey;  // clear text, in memory only
  // The secured transport is used exactly when Secured is set and TcpIp is not.
  bool IsSecured() const { return Secured && !TcpIp; }
  bool operator==(const Settings& o) const {
    return ServerName == o.ServerName && TcpIp == o.TcpIp && Secured == o.Secured && Port == o.Port &&
           SecuredPort == o.SecuredPort && SecureKey == o.SecureKey;
  }
};

// A typed address: "name@host" [ ":" port ":" password | ":!" port ":" password ]. Starts from the reset
// settings (plain, 16000/17000, no key). A port that is no number keeps the transport's default; a lone
// ":port" (no second ":") selects the transport but keeps the default port.
Settings ParseAddress(std::string_view address);
// A typed address as it may be shown or traced: a password (the text after the second ":") becomes "***".
std::string AddressForDisplay(std::string_view address);

// DATABASE.INI. ReadDatabaseIni applies the file to `settings` (TcpIp/Secured, the selected transport's
// port, ServerName, the unscrambled SecureKey when secured); kInvalidArgument when "Protocol" is neither
// 0 nor 4 (settings unchanged then). `ansi` is the file's Windows-1252 content.
Status ReadDatabaseIni(std::string_view ansi, Settings* settings);
// The file content after writing `settings` into `existing_ansi` (other keys and lines kept; "SecureKey"
// written scrambled and only for the secured transport).
std::string WriteDatabaseIni(std::string_view existing_ansi, const Settings& settings);

// The parameters FindServer reads: "/DoSecured" (or "-DoSecured", any case), "SecureKey=", "ServerPort=",
// "ServerName=".
struct Params {
  bool do_secured = false;
  std::optional<std::string> secure_key, server_port, server_name;
};
Params ReadParams(const std::vector<std::string>& args);

// What the connection needs from the program around it.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool ReadFile(const std::string& path, std::string* content) = 0;
  // Both Shift and Ctrl are held down.
  virtual bool ShiftCtrlDown() = 0;
  // The program's command-line arguments.
  virtual std::vector<std::string> Args() = 0;
  // The workstation starter's file name after loading the product identity from program_dir +
  // "COMPANY.DAT" (called only when that file exists).
  virtual std::string WorkstationStarterExe(const std::string& program_dir) = 0;
  virtual void Busy(bool on) = 0;  // hourglass cursor
  virtual void Pump() = 0;         // let the message queue run once
  // Input box (masked or not); the answer, or the prefilled value when cancelled.
  virtual std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& value) = 0;
  // The modal choice dialog over the servers (at least two), the first one selected; the chosen entry.
  virtual std::string ChooseServer(const std::vector<std::string>& servers) = 0;
  // Error box with the single button Abort.
  virtual void FatalError(const std::string& text) = 0;
  virtual void Trace(const std::string& line) = 0;
};

// Where the broadcast goes. The product broadcasts to 255.255.255.255; tests use 127.255.255.255.
struct DiscoveryTarget {
  std::string broadcast_ip = "255.255.255.255";
  uint16_t port = 16000;
};

// TDataModuleInst: the settings, the state of the last search and the open remote session.
class DataModuleInst {
 public:
  explicit DataModuleInst(ConnectionHost& host);

  // Settings. Each setter fires on_settings_change only when the value differs.
  const Settings& settings() const { return settings_; }
  void SetServerName(const std::string& v);
  void SetTcpIp(bool v);
  void SetSecured(bool v);
  void SetPort(int32_t v);
  void SetSecuredPort(int32_t v);
  void SetSecureKey(const std::string& v);
  bool IsSecured() const { return settings_.IsSecured(); }
  std::function<void()> on_settings_change;

  // State of the run.
  bool ServerFound = false;
  bool ServerOutdated = false;
  std::vector<std::string> FoundServers;
  std::string ProgramDir;  // with trailing backslash
  DiscoveryTarget discovery;

  // Determines the settings (DATABASE.INI in ProgramDir, parameters), discovers and connects. Ok also
  // when nothing was found (ServerFound false). kFatal: an error box was shown, the program must end.
  // Any other error: a connection error to show with its own text.
  Status FindServer(bool use_localhost, bool skip_search);
  // Opens the session with the current settings and classifies the server: true = reached (outdated
  // or not, see ServerOutdated), false = refused (11278). kFatal for a switched-off information plug-in;
  // other errors (10036 among them) are passed on.
  Result<bool> ConnectServer();
  // Parses the typed address into the settings and connects (ServerFound := the result).
  Result<bool> ConnectToAddress(const std::string& address);
  // Closes the update database and the session.
  void CloseConnections();

  // The open session and the "UpdateDB" database (valid after a ConnectServer that cleared
  // ServerOutdated).
  ts::RemoteSession& session() { return session_; }
  ts::RemoteDatabase& database() { return database_; }
  // The address the remote engine is given for the current settings.
  ts::RemoteAddress Address() const;

  // Test seams: how sessions are opened and servers discovered (defaults: the remote engine).
  std::function<Result<ts::RemoteSession>(const ts::RemoteAddress&)> connect;
  std::function<Result<std::vector<ts::DiscoveredServer>>(int timeout_ms)> discover;

 private:
  void Change(bool changed);
  Result<bool> ConnectClassified();
  ConnectionHost& host_;
  Settings settings_;
  // Ports the servers answered the broadcast with, per address (plain, secured; 0 = no answer).
  std::vector<std::pair<std::string, std::pair<uint16_t, uint16_t>>> answered_ports_;
  ts::RemoteSession session_;
  ts::RemoteDatabase database_;
};

}  // namespace qv::wizard::net
