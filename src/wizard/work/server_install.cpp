/*
 * Builds the text of the database server's settings file and the command lines for installing it
 * as a service, and stops a running server. A fixed template of sections and typed settings is
 * rendered as INI text, parsed back into an IniDocument, and then the ports, transport switches,
 * key, event log path and aliases from ServerSettingsInput overwrite the template values before
 * the document is serialized. The service parameters come from the form's service-account choices;
 * a masked copy of them exists for traces.
 */
#include "wizard/work/server_install.h"

#include "base/ini.h"
#include "installlog/uninstall.h"
#include "remote/server_window.h"

namespace qv::wizard {

namespace {

// Holds borrowed C strings; every caller here passes string literals, so they outlive the vectors
// that store them.
struct Setting {
  const char* name;
  const char* type;  // descriptor "_SettingType"
  const char* value;
};

struct Section {
  std::string name;
  std::vector<Setting> settings;
};

// Most sections begin with these two settings, in this order.
const Setting kEventLogOff{"EventLogEnabled", "stBoolean", "False"};
const Setting kActive{"Active", "stBoolean", "True"};

// Every transport gets the same eight settings; a listening one (listen true) adds three more, so
// TCPIPv4Transport has 11 settings and NamedPipeTransport has 8.
std::vector<Setting> Transport(const char* broadcasts, const char* port, bool listen) {
  std::vector<Setting> s = {kEventLogOff,
                            kActive,
                            {"RespondToBroadcasts", "stBoolean", broadcasts},
                            {"CompressLimit", "stInteger", "512"},
                            {"Port", "stInteger", port},
                            {"ConcurrentIOCPThreads", "stInteger", "0"},
                            {"ServerThreadPriority", "stInteger", "3"},
                            {"WatchdogInterval", "stInteger", "10000"}};
  if (listen) {
    s.push_back({"ListenThreadPriority", "stInteger", "3"});
    s.push_back({"BroadcastThreadPriority", "stInteger", "3"});
    s.push_back({"ListenAddresses", "stString", ""});
  }
  return s;
}

// Sections are rendered in this order, plain list first and then the appended ones.
std::vector<Section> TemplateSections() {
  std::vector<Section> out = {
      {"ServerEngine_AliasHandler", {{"Aliases", "stString", ""}}},
      {"nxBlowfishRC4SecuredTransport1",
       {kEventLogOff, kActive, {"RespondToBroadcasts", "stBoolean", "False"}, {"Key", "stString", ""}}},
      {"ServerCommandHandler", {kEventLogOff, kActive}},
      {"nxDirectTCPProtocol",
       {kEventLogOff, kActive, {"RespondToBroadcasts", "stBoolean", "False"}, {"Port", "stInteger", "16080"}}},
      {"EventLog", {{"FileName", "stString", "C:\\EventLog.log"}}},
      {"ServerEngine_ServerSettings",
       {{"BringUpServerOnStart", "stBoolean", "True"},
        {"MinimizeOnStart", "stBoolean", "True"},
        {"ResetsStatsOnActivate", "stBoolean", "False"},
        {"AutoSaveConfig", "stBoolean", "False"},
        {"CloseServerFromTrayOnly", "stBoolean", "True"},
        {"HiddenUIPages", "stString", ""}}},
  };
  // Each of these eight plugin sections holds only the two common settings.
  for (const char* plugin : {"psnxServerMessagingPlugin", "psnxMessagingPluginCmdHandler", "psnxRFSPluginCmdHandler",
                             "nxSecuredCommandHandler1", "ServerInfoPlugin", "ServerInfoPluginCommandHandler",
                             "SqlEngine", "nxSqlTriggerMonitor1"})
    out.push_back({plugin, {kEventLogOff, kActive}});
  out.push_back({"psnxServerRFSPlugin", {kEventLogOff, kActive, {"DefaultDirectory", "stString", ""}}});
  out.push_back({"NamedPipeTransport", Transport("True", "16000", false)});
  out.push_back({"SharedMemoryTransport", Transport("True", "16000", false)});
  out.push_back({"nxNamedPipeTransport1", Transport("True", "17000", false)});
  out.push_back({"TCPIPv4Transport", Transport("True", "16000", true)});
  out.push_back({"nxWinsockTransport1", Transport("True", "17000", true)});
  out.push_back({"ServerEngine",
                 {kEventLogOff,
                  kActive,
                  {"ServerName", "stString", "QrvDB"},
                  {"MaxRAM", "stInteger", "-1"},
                  {"TempStorePath", "stString", ""},
                  {"TempStoreSize", "stInteger", "-1"},
                  {"JournalEngineClass", "stString", "Tnx1xRollbackJournalEngine"},
                  {"OptionsCount", "stInteger", "0"}}});
  out.push_back({"SecurityMonitor", {kEventLogOff, kActive, {"User_Count", "stInteger", "0"}}});
  return out;
}

const char* TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

}  // namespace

// Each section renders its header, its setting count, seven descriptor lines per setting numbered
// from 1, and then every _Value line; lines end in CRLF and a blank line follows each section. For
// ServerCommandHandler: Settings=2, Setting1=EventLogEnabled with its descriptors, Setting2=Active
// with its descriptors, then EventLogEnabled_Value=False and Active_Value=True.
std::string ServerSettingsTemplate() {
  std::string out;
  for (const Section& sec : TemplateSections()) {
    out += "[" + sec.name + "]\r\n";
    out += "Settings=" + std::to_string(sec.settings.size()) + "\r\n";
    int i = 0;
    for (const Setting& s : sec.settings) {
      const std::string n = s.name;
      out += "Setting" + std::to_string(++i) + "=" + n + "\r\n";
      out += n + "_Default=" + s.value + "\r\n";
      out += n + "_ValueList=\r\n";
      out += n + "_PropertyName=" + n + "\r\n";
      out += n + "_Hint=\r\n";
      out += n + "_SettingType=" + s.type + "\r\n";
      out += n + "_EnforceValues=False\r\n";
    }
    // The value lines come after all descriptor blocks of the section, not interleaved with them.
    for (const Setting& s : sec.settings) out += std::string(s.name) + "_Value=" + s.value + "\r\n";
    out += "\r\n";
  }
  return out;
}

std::string ServerAliasList(const ServerSettingsInput& in) {
  // The two fixed aliases come first and every entry ends with ';', the last one too; with no
  // extra aliases the list holds exactly two entries.
  std::string out = "QrvDB=" + in.database_dir + ";UpdateDB=" + in.update_dir + ";";
  for (const auto& [alias, folder] : in.extra_aliases) out += alias + "=" + folder + ";";
  return out;
}

std::string ServerSettingsText(const ServerSettingsInput& in) {
  // Parsing the rendered template lets the edits below address keys by section and name; only
  // _Value keys change, so every _Default keeps its template value.
  base::IniDocument doc = base::IniDocument::Parse(ServerSettingsTemplate());
  const std::string port = std::to_string(in.port), secured_port = std::to_string(in.secured_port);
  doc.WriteString("TCPIPv4Transport", "Port_Value", port);
  // Without either box the workstations use the plain transport (their settings say so), and a server
  // without any transport could not be reached at all: the plain one is active then.
  doc.WriteString("TCPIPv4Transport", "Active_Value", TrueFalse(in.tcp_ip || !in.secured));
  // Named pipe and shared memory transports receive the port but stay inactive.
  doc.WriteString("NamedPipeTransport", "Port_Value", port);
  doc.WriteString("NamedPipeTransport", "Active_Value", "FALSE");
  doc.WriteString("SharedMemoryTransport", "Active_Value", "FALSE");
  doc.WriteString("nxWinsockTransport1", "Port_Value", secured_port);
  doc.WriteString("nxWinsockTransport1", "Active_Value", TrueFalse(in.secured));
  doc.WriteString("nxNamedPipeTransport1", "Port_Value", secured_port);
  doc.WriteString("nxNamedPipeTransport1", "Active_Value", "FALSE");
  // The server replaces a clear password by a derived key when it starts (the file never keeps it). Quoted
  // when the password starts or ends with a blank or a quote, which a reader would drop.
  doc.WriteString("nxBlowfishRC4SecuredTransport1", "Key_Value", base::IniQuoted(in.secure_key));
  // server_dir is joined without a separator, so it needs a trailing one for the log to land
  // inside that folder.
  doc.WriteString("EventLog", "FileName_Value", in.server_dir + "EventLog.log");
  doc.WriteString("ServerEngine_AliasHandler", "Aliases_Value", ServerAliasList(in));
  return doc.Serialize();
}

std::string ServiceInstallParameters(const Form& f) {
  // The three switches are always present; /INTERACTIVE needs both the system-account choice and
  // the desktop box, and only the account choice adds the user name and the first password field.
  std::string p = "/INSTALL /START /SILENT";
  if (f.Checked("RBServiceSystem") && f.Checked("CBServiceDesktop")) p += " /INTERACTIVE";
  if (f.Checked("RBServiceAccount"))
    p += " /USERNAME:" + f.Text("EditServiceAccount") + " /PASSWORD:" + f.Text("EditServicePwd1");
  return p;
}

std::string ServiceInstallParametersForTrace(const Form& f) {
  std::string p = ServiceInstallParameters(f);
  // The password flag is appended last, so cutting from it onward drops only the password and
  // keeps /USERNAME visible.
  size_t at = p.find(" /PASSWORD:");
  if (at != std::string::npos) p = p.substr(0, at) + " /PASSWORD:***";
  return p;
}

bool TerminateDBServer(setupwork::Host& host, const std::function<bool(const std::string&)>& ask_yes, int timeout_ms) {
  // The callback turns the connection count reported by the stop routine into the question shown
  // to the user.
  constexpr int kPollMs = 1000;
  const remote::ServerStop stop = remote::StopServerByWindow(
      host, [&ask_yes](int n) { return ask_yes(installlog::ConnectionQuestionText(n)); }, timeout_ms, kPollMs);
  // Success means no server was running or it stopped; every other outcome reports failure.
  return stop == remote::ServerStop::kNotRunning || stop == remote::ServerStop::kStopped;
}

}  // namespace qv::wizard
