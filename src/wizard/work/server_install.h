// The pieces of the database server's installation that do not depend on the step machine: the server
// settings file the wizard generates (format: server_settings.md), the service switches of the server
// program, and stopping a running server program through its messaging window.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setupwork/host.h"
#include "wizard/model/form.h"

namespace qv::wizard {

inline constexpr char kServerSettingsFile[] = "nxServer.nxdbworksettings";
inline constexpr char kFactorySettingsFile[] = "FactorySettings.nxdbworksettings";

// What the settings file takes from the wizard's pages. Folders end with a backslash.
struct ServerSettingsInput {
  std::string server_dir;    // ServerDir (page 6)
  std::string database_dir;  // DatabaseDir (page 7)
  std::string update_dir;    // UpdateDBDir (page 20)
  bool tcp_ip = true;        // CBTcpIp (the plain transport is active also when neither box is checked)
  bool secured = false;      // CBSecured
  int port = 16000;          // Port
  int secured_port = 17000;  // SecuredPort
  std::string secure_key;    // password of page 25
  // Databases converted for this server, in the order of conversion (alias, folder).
  std::vector<std::pair<std::string, std::string>> extra_aliases;
};

// The template: every section of the server's components with its setting descriptors and values
// (UTF-8 text, CR LF line ends).
std::string ServerSettingsTemplate();

// "QrvDB=" database ";UpdateDB=" update ";" followed by every extra pair, each ended by ";".
std::string ServerAliasList(const ServerSettingsInput& in);

// The settings file as written by WriteServerSettings: the template with the transports, the key of the
// secured transport, the event log and the alias list set (UTF-8; the file on disk is Windows-1252).
std::string ServerSettingsText(const ServerSettingsInput& in);

// The switches that register and start the service, from page 24: "/INSTALL /START /SILENT", then
// " /INTERACTIVE" for the local system account with desktop interaction, or " /USERNAME:" account
// " /PASSWORD:" password for an account (both exactly as typed).
std::string ServiceInstallParameters(const Form& form);
// The same with the password replaced by "***", for trace lines.
std::string ServiceInstallParametersForTrace(const Form& form);

inline constexpr char kServiceUninstallParameters[] = "/UNINSTALL /SILENT";

// Stops a running server program: without its messaging window the result is true at once; with
// connected workstations `ask_yes` gets "Es sind n Verbindungen mit dem Datenbankserver aktiv! ..." and
// anything but Yes gives false (nothing is sent). Otherwise the terminate request is sent and the wait
// goes on in steps of 1000 ms (the window responsive) until the window is gone; a server that never
// goes gives false after `timeout_ms`.
bool TerminateDBServer(setupwork::Host& host, const std::function<bool(const std::string&)>& ask_yes,
                       int timeout_ms = 120000);

}  // namespace qv::wizard
