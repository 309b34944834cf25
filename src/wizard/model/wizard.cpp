/*
 * Runs a setup wizard. At start-up, FormCreate unscrambles the install script and reads the
 * archive sizes, program keys, folders and components into the shared InstallState and its form.
 * GotoStep then moves through numbered steps; each step gets button rules, page texts and a page,
 * and working steps hand their work to the WorkSteps object. The Next, Back and Abort handlers
 * branch on the current step, and decision methods check the registry, the settings file and files
 * on disk, tracing each answer. TracingView wraps the View so dialogs reach the trace, and it
 * counts errors shown during work for the exit code. CloseWith fixes that exit code once, and
 * FormDestroy writes answers, the summary and the result file.
 */
#include "wizard/model/wizard.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/encoding.h"
#include "base/scramble.h"
#include "base/text.h"
#include "tablestore/errors.h"

namespace qv::wizard {

namespace {

// True for an argument that can be the installation source: not a switch and not a "Key=value" setting.
bool IsSourceArgument(const std::string& arg) {
  // Examples: "/Silent" and "-x" start with a switch sign and "ServerName=srv" holds '=', so all
  // three are rejected, while "D:\Setup" is accepted. An empty argument is never taken as the
  // source.
  return !arg.empty() && arg[0] != '/' && arg[0] != '-' && arg.find('=') == std::string::npos;
}

// The German yes/no words used in every decision and question line of the trace.
const char* JaNein(bool b) { return b ? "Ja" : "Nein"; }

// Linear search through a brace list of steps; the button, page and routing rules use it to test
// whether a step belongs to a group.
bool In(Step n, std::initializer_list<Step> set) { return std::find(set.begin(), set.end(), n) != set.end(); }

// Looks up the default caption of a control by its name in ControlDefs. A name that is not listed
// yields an empty text.
std::string DefText(const std::string& name) {
  for (const ControlDef& d : ControlDefs())
    if (name == d.name) return d.text;
  return "";
}

// Returns the extension with its dot, or empty when the last dot lies inside a folder name. For
// example, "a\b.KVP" gives ".KVP", while "C:\dir.x\file" gives "" because the dot comes before the
// last slash.
std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// Formats bytes as mebibytes with one decimal and a decimal comma. For example, 1572864 bytes is
// 1.5 MiB, so the result is "1,5 MB".
std::string MegaBytes(long long bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::string s = buf;
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Captions formatted once with the product name (the end-user edition leaves out Label14).
const char* const kNameCaptions[] = {"Label1",
                                     "Label4",
                                     "Label6",
                                     "Label13",
                                     "Label14",
                                     "Label17",
                                     "Label29",
                                     "Label31",
                                     "Label34",
                                     "Label37",
                                     "Label44",
                                     "Label48",
                                     "Label60",
                                     "Label61",
                                     "Label74",
                                     "Label91",
                                     "Label109",
                                     "Label110",
                                     "Label111",
                                     "Label122",
                                     "LabelOhneClient",
                                     "LabelNoClientAenderung",
                                     "LabelOldClient",
                                     "LabelOldNoAutoUpdate",
                                     "LabelDeinstOK",
                                     "LabelDeinstErr",
                                     "CBStartAppMainExe",
                                     "Title8"};

// Separator written to the trace at the start and at the end of a run, so that runs can be told
// apart in a shared trace file.
const char kHashLine[] = "######################################################";
// Appended to the product name when the product's window is still open; Next then stays on the
// current step.
const char kStillRunning[] = " ist noch gestartet!\nBitte zuerst beenden";

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Messages

bool Wizard::TracingView::AskYesNo(const std::string& text) {
  // The view answers first; the trace then records the question together with the chosen Ja or
  // Nein.
  bool yes = inner_.AskYesNo(text);
  env_.Trace("Frage: " + text + " -> " + JaNein(yes));
  return yes;
}
void Wizard::TracingView::Message(const std::string& text) {
  env_.Trace("Meldung: " + text);
  inner_.Message(text);
}
void Wizard::TracingView::ShowError(const std::string& text) {
  // The counter is a reference to the wizard's errors_shown_, and only errors raised while
  // working_ is set are counted. CloseWith turns a non-zero count on a successful end into
  // kExitWarnings.
  if (working_) ++errors_;
  env_.Trace("Fehler: " + text);
  inner_.ShowError(text);
}
bool Wizard::TracingView::InputQuery(const std::string& caption, const std::string& prompt, std::string* value,
                                     bool masked) {
  // The answer is traced after the dialog closes. A cancelled dialog is traced as "Abbruch"
  // whatever the value holds.
  bool ok = inner_.InputQuery(caption, prompt, value, masked);
  // A masked answer (a password) never reaches the trace.
  env_.Trace("Eingabe: " + caption + " -> " + (ok ? (masked ? std::string("(verdeckt)") : *value) : "Abbruch"));
  return ok;
}
int Wizard::TracingView::ChooseServer(const std::vector<std::string>& servers) {
  // The caller must pass a non-empty list, since the fallback below indexes its first entry.
  int i = inner_.ChooseServer(servers);
  // An index the view returns outside the list, such as a negative one, falls back to the first
  // server, so callers always get a valid position.
  if (i < 0 || i >= static_cast<int>(servers.size())) i = 0;
  env_.Trace("Serverwahl: " + servers[i]);
  return i;
}
void Wizard::TracingView::ErrorAbort(const std::string& text) {
  // Counted and traced like ShowError, so an aborting error during a working step also lowers a
  // successful exit to warnings.
  if (working_) ++errors_;
  env_.Trace("Fehler: " + text);
  inner_.ErrorAbort(text);
}

// Callback used by the network layer to ask for the secured transport's password; the prompt is
// masked when typed.
std::string Wizard::NetHost::InputBox(const std::string& caption, const std::string& prompt, const std::string& value) {
  // The only question is the secured transport's password: an unattended run takes it from its secrets.
  if (w_.secrets_.has_secure_key) {
    w_.env_.Trace("Eingabe: " + caption + " -> (verdeckt, aus der Kennwortdatei)");
    // The stored key is returned without showing any dialog, so an unattended run never stops at
    // this prompt.
    return w_.secrets_.secure_key;
  }
  std::string answer = value;
  // If the dialog is cancelled, the caller gets back the value it passed in, not an empty string.
  return w_.tracing_view_.InputQuery(caption, prompt, &answer, true) ? answer : value;
}
std::string Wizard::NetHost::ChooseServer(const std::vector<std::string>& servers) {
  // TracingView::ChooseServer has already clamped the index into the list, and it traces the
  // chosen server.
  return servers[w_.tracing_view_.ChooseServer(servers)];
}

Wizard::Wizard(Env& env, View& view, WorkSteps& work)
    : env_(env), view_(view), tracing_view_(view, env, errors_shown_, working_), work_(work) {
  dm_.on_settings_change = [this] { ShowProtocolSettings(); };
}

std::string Wizard::ResolveFolder(const std::string& text, const std::string& base) {
  // Expands the folder text with the environment's special folders; the kind codes inside the text
  // are resolved by env_.
  return qv::wizard::ResolveFolder(text, base, [this](int kind) { return env_.SpecialFolder(kind); });
}

std::string Wizard::ResolveFile(const std::string& base, const std::string& text) {
  // Same lookup as ResolveFolder, for a file path relative to base.
  return qv::wizard::ResolveFile(base, text, [this](int kind) { return env_.SpecialFolder(kind); });
}

bool Wizard::Exists(const std::string& folder, const std::string& name) {
  // An empty folder or name answers false without touching the disk. The folder is joined directly
  // to the name, so it must already end in a separator, as ReadRegPath's results do.
  if (folder.empty() || name.empty()) return false;
  return env_.FileExists(folder + name);
}

std::string Wizard::ReadRegPath(const std::string& key, const std::string& name) {
  // Reads a string value under the local-machine root and appends a trailing backslash. A missing
  // value is read as empty text before the backslash is added.
  return base::PathWithBackslash(env_.ReadRegString(RegRoot::kLocalMachine, key, name, ""));
}

// Writes one trace line such as "Label=Ja" for a routing decision.
void Wizard::Decision(DecisionId id, bool answer) { Trace(DecisionLabel(id) + "=" + JaNein(answer)); }

void Wizard::CloseWith(int code) {
  // Only the first call sets the exit code and closes the view. Later calls, for example
  // SilentNext after DoEnde, change nothing.
  if (closed_) return;
  closed_ = true;
  // A run that finished but whose working steps showed an error message ends with warnings.
  if (code == kExitOk && (errors_shown_ > 0 || leftovers_)) code = kExitWarnings;
  exit_code_ = code;
  view_.Close();
}

// ---------------------------------------------------------------------------------------------------
// Start-up

void Wizard::FatalMissingFiles() {
  // The message is shown in every case. Only the continuation depends on whether tracing is on.
  tracing_view_.ShowError("Installationsdateien nicht gefunden!");
  if (env_.TraceOn()) return;  // with a trace file the start goes on, for diagnosis
  // Caught in FormCreate, which sets kExitStartFailed, or in DropFiles after a service pack
  // reloads the script.
  throw StartAborted{};
}

// Returns true when the form should be shown. On false, exit_code_ holds the outcome: kExitOk for
// help, kExitStartFailed on an aborted start, or whatever PrepareAnswers or RunVerify left.
bool Wizard::FormCreate(const StartupInfo& info) {
  // A tag of 99 marks the start-up as still running; it is reset to 0 once the first step is
  // entered.
  tag_ = 99;
  Form& f = state_.form;
  unscramble_ = info.Unscramble;
  state_.Args = info.Args;
  // The discovery target has the form "host:port". The text before the last colon becomes the
  // broadcast address and the rest the port. Without a colon, the defaults of dm_.discovery stay.
  std::string target = env_.DiscoveryTarget();
  size_t colon = target.rfind(':');
  if (colon != std::string::npos) {
    dm_.discovery.broadcast_ip = target.substr(0, colon);
    dm_.discovery.port = static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1));
  }
  // Switches are parsed before anything else reads them: the run log, Help, Silent, OnlyClient and
  // OnlyServer all depend on them.
  state_.Switch = ParseSwitches(info.Args);
  start_tick_ = env_.TickCount();
  if (!StartRunLog()) return false;
  std::string verein;
  // A non-numeric Verein parameter gives 0, which MustCopyVereinFiles later reads as "no Verein
  // files".
  if (FindParam(info.Args, "Verein", &verein)) state_.VereinNr = std::atoi(verein.c_str());
  try {
    state_.SourceFolder = base::PathWithBackslash(info.ExeFolder);
    // A Windows major version of 4 or higher enables the service choice for the database server
    // and shows the per-user and all-users choice.
    bool nt4 = info.WindowsMajor >= 4;
    f.SetEnabled("RBDBServerService", nt4);
    f.SetVisible("RBAllUsers", nt4);
    f.SetVisible("RBOnlyI", nt4);
    f.SetVisible("Label120", nt4);
    std::string user = info.UserName;
    while (!user.empty() && user.back() == '\0') user.pop_back();
    f.SetText("RBOnlyI", FormatWithName(DefText("RBOnlyI"), user));
    // The step-number label, whose double-click jumps between steps, is visible only when tracing
    // is on.
    f.SetVisible("LabelStepp", env_.TraceOn());
    view_.ShowPage(0);
    Trace(kHashLine);
    Trace("INSTALL - Start");
    // A medium that keeps its files in an "Install" subfolder is redirected there. This happens
    // before the licence file, the script and the archives are looked up in SourceFolder.
    if (env_.FileExists(state_.SourceFolder + "Install\\Install.ins")) state_.SourceFolder += "Install\\";
    if (env_.FileExists(state_.SourceFolder + "Lizenz.rtf")) {
      license_file_ = state_.SourceFolder + "Lizenz.rtf";
    } else {
      f.SetText("RichEditLizenz", "*** Die Datei Lizenz.rtf wurde nicht gefunden! ***");
    }
    // The script file is required. Without it the start ends, unless tracing is on, in which case
    // the start goes on with an empty script.
    if (!env_.FileExists(state_.SourceFolder + "Install.ins")) FatalMissingFiles();
    // The installation source is the first argument that names a place, not a switch ("/Silent") or a
    // setting ("ServerName=..."): it is stored as the uninstall value "InstallSource".
    state_.SourceText = info.ExePath;
    if (!info.Args.empty() && IsSourceArgument(info.Args[0])) state_.SourceText = info.Args[0];
    state_.ScriptFile = info.ScriptFile;
    // The answer recorded in the settings file comes first. The OnlyClient and OnlyServer switches
    // then override it, and if both are given, OnlyServer is applied last and wins.
    std::string install_client = env_.SystemDatReadString("Database", "InstallClient", "");
    if (base::EqualsIgnoreCase(install_client, "Ja")) f.SetChecked("RBClientJa", true);
    if (base::EqualsIgnoreCase(install_client, "Nein")) f.SetChecked("RBClientNein", true);
    if (state_.Switch.OnlyClient) f.SetChecked("RBClientJa", true);
    if (state_.Switch.OnlyServer) f.SetChecked("RBClientNein", true);
    // Runs before the script is read, so the script and archives are read from the medium as this
    // step leaves it.
    work_.RecoverMedium(*this);
    LoadInstallScript();
    // Help is handled after the script is loaded because its text depends on the Enduser key. The
    // run then ends with kExitOk without showing the wizard.
    if (state_.Switch.Help) {
      tracing_view_.Message(HelpText(state_.Program.Enduser > 0));
      exit_code_ = kExitOk;
      return false;
    }
    // Nothing is changed (not even an interrupted run rolled back) before the answers are accepted.
    if (!PrepareAnswers()) return false;
    if (state_.Switch.Verify && !RunVerify()) return false;
    // Errors shown during start-up, for example missing files when tracing is on, do not count
    // toward the warning exit.
    errors_shown_ = 0;
    work_.OnStart(*this);
    // A positive WithOutButtonPics key removes the button glyphs; SetNextCaption and
    // ApplyButtonRules read button_pics_.
    button_pics_ = state_.Program.WithOutButtonPics <= 0;
    GotoStep(Step::Welcome);
    // For major versions up to 4, Next stays disabled until WarnungTimerTimer has asked whether to
    // go on.
    if (info.WindowsMajor <= 4) {
      want_warnung_timer_ = true;
      f.SetEnabled("ButtonNext", false);
    }
    state_.AcceptDrops = true;
    tag_ = 0;
    // A silent run asks for the auto timer, whose handler calls SilentNext to press Next without
    // the user.
    want_auto_timer_ = state_.Switch.Silent;
    Sync();
    return true;
  } catch (const StartAborted&) {
    // StartAborted comes from FatalMissingFiles, which has already shown its message.
    exit_code_ = kExitStartFailed;
    return false;
  } catch (const std::exception& e) {
    // Any other start-up failure is shown with its own text and ends the start the same way.
    tracing_view_.ShowError(e.what());
    exit_code_ = kExitStartFailed;
    return false;
  }
}

void Wizard::LoadInstallScript() {
  // The order matters. ReadProgramKeys sets the registry keys that ReadFolders reads,
  // ReadComponents returns the type that SelectSetupType checks, and SetScriptTexts needs AppName.
  // DropFiles calls this again after each service pack.
  ReadScript();
  ReadArchiveSizes();
  ReadProgramKeys();
  ReadFolders();
  int setup_typ = ReadComponents();
  ReadExtraCreatedFiles();
  SelectSetupType(setup_typ);
  SetScriptTexts();
  // A Repair switch preselects the repair option on the maintenance page.
  if (state_.Switch.Repair) state_.form.SetChecked("RBReparieren", true);
}

// The script, unscrambled line by line; kept in ScriptFile when the start-up asked for one.
void Wizard::ReadScript() {
  InstallState& s = state_;
  std::string raw;
  // An unreadable file is treated as empty, so the parse yields no keys and ReadProgramKeys then
  // stops at the empty AppName.
  if (!env_.ReadFile(s.SourceFolder + "Install.ins", &raw)) raw.clear();
  // Each line is unscrambled with its index. An unscramble function supplied at start-up takes
  // precedence over the built-in one.
  std::string text = UnscrambleScript(
      raw, unscramble_ ? unscramble_ : [](const std::string& line, int i) {
        return qv::base::ScrambleText(line, qv::base::ScriptLineKey(i));
      });
  // The unscrambled copy written here is deleted again in FormDestroy.
  if (!s.ScriptFile.empty()) env_.WriteFile(s.ScriptFile, text);
  s.Script.Parse(text);
}

// The sizes of the archives; one that has files but is not on the medium ends the start.
void Wizard::ReadArchiveSizes() {
  InstallState& s = state_;
  const ScriptReader& sc = s.Script;
  struct Arc {
    int64_t* size;
    const char* section;
    const char* key;
    const char* file;
  };
  const Arc arcs[] = {
      {&s.Sizes.Main, "Program", "FilesSizeMain", "Install.dat"},
      {&s.Sizes.W98, "Program", "FilesSizeW98", "Instw98.dat"},
      {&s.Sizes.Win, "Program", "FilesSizeWin", "Instwin.dat"},
      {&s.Sizes.Com, "Program", "FilesSizeCom", "Instcom.dat"},
      {&s.Sizes.Net, "Program", "FilesSizeNet", "Instnet.dat"},
      {&s.Sizes.Cli, "Program", "FilesSizeCli", "InstCli.dat"},
      {&s.Sizes.IO, "Program", "FilesSizeIO", "Instio.dat"},
      {&s.Sizes.Srv, "Program", "FilesSizeSrv", "Instsrv.dat"},
      {&s.Sizes.Verein01, "Verein", "FilesSize01", "Instvv.dat"},
  };
  // Read before the loop, because the Verein archive's size depends on it.
  s.VereinCount = static_cast<int>(sc.ReadInteger("Verein", "Count", 0));
  bool missing = false;
  for (const Arc& a : arcs) {
    bool verein = std::string(a.section) == "Verein";
    *a.size = (verein && s.VereinCount < 1) ? 0 : sc.ReadInteger(a.section, a.key, 0);
    // Only an archive with a positive size must exist on the medium. A size of 0 or a missing key
    // means it is not needed.
    if (*a.size > 0 && !env_.FileExists(s.SourceFolder + a.file)) {
      Trace(std::string("Archiv fehlt: ") + a.file);
      missing = true;
    }
  }
  // Every missing archive is traced first; then one fatal message ends the start.
  if (missing) FatalMissingFiles();
}

// The [Program] keys in order; the product's identity goes to the environment as soon as it is known.
void Wizard::ReadProgramKeys() {
  InstallState& s = state_;
  const ScriptReader& sc = s.Script;
  ProgramKeys& p = s.Program;
  // Every string key is read from the [Program] section; the second argument is the default when
  // the key is absent.
  auto str = [&](const char* key, const std::string& def) { return sc.ReadString("Program", key, def); };
  p.AppName = str("AppName", "");
  // AppName is the one key without a usable default: without it the medium counts as incomplete.
  if (p.AppName.empty()) FatalMissingFiles();
  // Several defaults derive from keys read earlier, so the order of these reads matters. For
  // example, AppName "Kasse" with no AppNameQV gives "Kasse QV".
  p.AppNameQV = str("AppNameQV", p.AppName + " QV");
  p.AppNameNet = str("AppNameNet", p.AppName + " Net");
  p.ProductID = str("ProductID", "QuarvelNx");
  p.ProductIDQV = str("ProductIDQV", p.ProductID + " QV");
  p.ProductIDNet = str("ProductIDNet", p.ProductID + " Net");
  p.Company = str("Company", "Morvane");
  // The environment gets the identity before the remaining keys are read, as soon as AppName,
  // Company and ProductID are known.
  env_.SetIdentity(p.AppName, p.Company, p.ProductID);
  p.ProductIDDBServer = str("ProductIDDBServer", "DORer2UDIrudiv");
  p.ProductIDDBService = str("ProductIDDBService", "VORov2EROdeduvo");
  p.MajorProductVersion = static_cast<int>(sc.ReadInteger("Program", "MajorProductVersion", 1));
  p.MinorProductVersion = static_cast<int>(sc.ReadInteger("Program", "MinorProductVersion", 0));
  p.BuildProductVersion = static_cast<int>(sc.ReadInteger("Program", "BuildProductVersion", 0));
  p.UpdatePack = sc.ReadBool("Program", "UpdatePack", false);
  p.Enduser = static_cast<int>(sc.ReadInteger("Program", "Enduser", 0));
  p.WithOutButtonPics = static_cast<int>(sc.ReadInteger("Program", "WithOutButtonPics", 0));
  p.NxDataDB = str("NxDataDB", "NxDataDB");
  p.NxLocaldb = str("NxLocaldb", "NxLocaldb");
  p.NxFrmsdb = str("NxFrmsdb", "NxFrmsdb");
  p.NxDataDBsrv = str("NxDataDBsrv", "NxDataDB");
  p.NxUpdateDBsrv = str("NxUpdateDBsrv", "NxUpdateDB");
  p.ProductVersionNet = str("ProductVersionNet", "1.0");
  p.AppRegPathKey = str("AppRegPathKey", "");
  p.AppRegPathEntry = str("AppRegPathEntry", "InstallPath");
  p.AppRegPathKeyDBSrv = str("AppRegPathKeyDBSrv", "");
  p.AppRegPathEntryDBSrv = str("AppRegPathEntryDBSrv", "");
  p.AppNormalPath = str("AppNormalPath", "");
  p.AppNormalPathDBSrv = str("AppNormalPathDBSrv", "");
  p.AppMainExe = str("AppMainExe", "");
  p.AppMainExeNet = str("AppMainExeNet", "");
  p.AppMainExeDBSrv = str("AppMainExeDBSrv", "");
  p.AppMainWindowName = str("AppMainWindowName", "");
  p.FileNotExist = str("FileNotExist", "");
  // Example: version 2.1, build 345 gives 2*100000 + 1*10000 + 345 = 210345.
  // GetQVFullProductVersion builds the installed version the same way for comparison.
  s.FullVersion = p.MajorProductVersion * 100000 + p.MinorProductVersion * 10000 + p.BuildProductVersion;
  // Only major and minor go into the display text, so the example gives "2.1".
  s.VersionText = std::to_string(p.MajorProductVersion) + "." + std::to_string(p.MinorProductVersion);
}

// The registry keys without a trailing backslash and the four folder edits, from the registry or the
// script's defaults; then the moving option recorded in the settings file.
void Wizard::ReadFolders() {
  InstallState& s = state_;
  Form& f = s.form;
  ProgramKeys& p = s.Program;
  // A single trailing backslash is removed, so the keys are used in the same form in every later
  // registry read.
  if (!p.AppRegPathKey.empty() && p.AppRegPathKey.back() == '\\') p.AppRegPathKey.pop_back();
  if (!p.AppRegPathKeyDBSrv.empty() && p.AppRegPathKeyDBSrv.back() == '\\') p.AppRegPathKeyDBSrv.pop_back();
  // Both the client's and the server's registry key and entry are required. If either pair is
  // missing, the start ends via FatalMissingFiles.
  if (!p.AppRegPathKey.empty() && !p.AppRegPathEntry.empty())
    f.SetText("DirectoryEditClient", ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry));
  else
    FatalMissingFiles();
  if (!p.AppRegPathKeyDBSrv.empty() && !p.AppRegPathEntryDBSrv.empty())
    f.SetText("DirectoryEditDBServer", ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv));
  else
    FatalMissingFiles();
  // The script's default folders are resolved and given a trailing backslash. They fill the edits
  // only where the registry held no path.
  p.AppNormalPath = base::PathWithBackslash(ResolveFolder(p.AppNormalPath, ""));
  p.AppNormalPathDBSrv = base::PathWithBackslash(ResolveFolder(p.AppNormalPathDBSrv, ""));
  if (f.Text("DirectoryEditClient").empty()) f.SetText("DirectoryEditClient", p.AppNormalPath);
  if (f.Text("DirectoryEditDBServer").empty()) f.SetText("DirectoryEditDBServer", p.AppNormalPathDBSrv);
  std::string server = f.Text("DirectoryEditDBServer");
  std::string db = env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "DBPath", "");
  std::string updb = env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "UpdatePath", "");
  // Without a recorded DBPath, the database folder defaults to the server folder plus the data
  // database name and a backslash, for example "C:\Srv\" + "NxDataDB" + "\".
  f.SetText("DirectoryEditDB", db.empty() ? server + p.NxDataDBsrv + "\\" : db);
  f.SetText("DirectoryEditUpdateDB", updb.empty() ? server + p.NxUpdateDBsrv + "\\" : updb);

  // 8. Moving tax files in and out.
  if (env_.SystemDatReadString("Database", "EinAuslagern", "") == "Ja")
    f.SetChecked("RBEinAuslagern", true);
  else
    f.SetChecked("RBOnlyNet", true);
}

// The component list with the check marks recorded in the settings file. Returns the recorded setup
// type, 0 when there are no components.
int Wizard::ReadComponents() {
  // Fills the component list from the script; each entry's check mark comes from the settings file
  // or from the script's default.
  InstallState& s = state_;
  Form& f = s.form;
  const ScriptReader& sc = s.Script;
  s.Komps.clear();
  // A missing or non-numeric recorded setup type gives 0, which selects the complete setup.
  int setup_typ = std::atoi(env_.SystemDatReadString("Komponents", "SetupTyp", "0").c_str());
  for (const std::string& section : sc.SectionKeys("Komponents")) {
    // Empty section names and sections without a KompName are skipped, so the list holds only
    // named components.
    if (section.empty()) continue;
    KompItem k;
    k.Section = section;
    k.KompName = base::Trim(sc.ReadString(section, "KompName", ""));
    if (k.KompName.empty()) continue;
    k.OnlyForNet = sc.ReadBool(section, "OnlyForNet", false);
    k.Default = sc.ReadBool(section, "Default", false);
    k.Minimal = sc.ReadBool(section, "Minimal", false);
    k.Name = sc.ReadString(section, "Name", "");
    std::string recorded = env_.SystemDatReadString("Komponents", k.KompName, "");
    // A recorded "1" checks the component. A recorded "0" unchecks even a default component. Only
    // when nothing is recorded does the script's Default decide.
    k.Checked = recorded == "1" || (k.Default && recorded.empty());
    s.Komps.push_back(k);
  }
  // The list box lines follow the order of Komps, so a list index is also an index into Komps, as
  // KompCheckListBoxClick assumes.
  f["KompCheckListBox"].lines.clear();
  for (const KompItem& k : s.Komps) f["KompCheckListBox"].lines.push_back(k.Name);
  // Without components there is nothing to choose, so the recorded type is replaced by the
  // complete setup.
  if (s.Komps.empty()) setup_typ = 0;
  return setup_typ;
}

// Files the product creates itself (removed with it).
void Wizard::ReadExtraCreatedFiles() {
  InstallState& s = state_;
  const ScriptReader& sc = s.Script;
  s.ExtraCreatedFiles.clear();
  // A count of 0 or less adds nothing.
  int64_t n = sc.ReadInteger("Uninstall", "DeleteFiles", 0);
  // The count is capped at 100000 entries, and a missing DeleteFileN entry is added as an empty
  // string.
  for (int64_t i = 1; i <= n && i <= 100000; ++i)
    s.ExtraCreatedFiles.push_back(sc.ReadString("Uninstall", "DeleteFile" + std::to_string(i), ""));
}

void Wizard::SelectSetupType(int setup_typ) {
  Form& f = state_.form;
  // All three choices are cleared first. A recorded type other than 0, 1 or 2 leaves none of them
  // checked.
  for (const char* rb : {"RBVollstaendig", "RBMinimal", "RBAngepasst"}) f.SetChecked(rb, false);
  if (setup_typ == 0) f.SetChecked("RBVollstaendig", true);
  if (setup_typ == 1) f.SetChecked("RBMinimal", true);
  if (setup_typ == 2) f.SetChecked("RBAngepasst", true);
}

// The captions with the product name and the texts of the end-user or the full edition.
void Wizard::SetScriptTexts() {
  InstallState& s = state_;
  Form& f = s.form;
  const ScriptReader& sc = s.Script;
  const ProgramKeys& p = s.Program;
  f.SetText("Caption", FormatWithName("%s - Installationsassistent", p.AppName));
  // Each listed caption is its default text with the product name filled in, so it is formatted
  // from the default and not from the current caption.
  for (const char* name : kNameCaptions) f.SetText(name, FormatWithName(DefText(name), p.AppName));
  f.SetText("Label15", sc.ReadString("Info", "Text", ""));
  // The option to start the product at the end is shown only when the script's [StartExe] section
  // asks for it. The silent run checks this visibility before starting the product.
  f.SetVisible("CBStartAppMainExe", sc.ReadBool("StartExe", "StartAppMainExe", false));
  // The end-user edition gets a shorter welcome text, an empty Label14, and a support phrase in
  // Label91 in place of the one naming a company.
  if (p.Enduser > 0) {
    f.SetText("Label2", FormatWithName("Der Installationsassistent wird %s auf Ihrem Computer installieren. "
                                       "Klicken Sie auf \"Weiter\", um fortzufahren.",
                                       p.AppName));
    f.SetText("Label14", "");
    std::string t = f.Text("Label91");
    const std::string from = "bevor Sie Morvane kontaktieren";
    size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, from.size(), "bevor Sie den Support kontaktieren");
    f.SetText("Label91", t);
  } else {
    f.SetText("Label2", FormatWithName("Der Installationsassistent wird %s auf Ihrem Computer installieren "
                                       "oder eine vorhandene Version auf den aktuellen Stand bringen. "
                                       "Klicken Sie auf \"Weiter\", um fortzufahren.",
                                       p.AppName));
    // The full edition shows the version as a tooltip on the first two labels, for example
    // "Version 2.1 (Build 345)".
    std::string hint = "Version " + s.VersionText + " (Build " + std::to_string(p.BuildProductVersion) + ")";
    f["Label1"].hint = hint;
    f["Label2"].hint = hint;
  }
}

void Wizard::FormDestroy() {
  // The repair check runs before the answers and the summary are written, so that both can reflect
  // its outcome.
  VerifyAfterRepair();
  SaveAnswers();
  // The summary lines go to the trace and to the result file, in that order.
  std::vector<std::string> summary = SummaryLines();
  for (const std::string& line : summary) Trace("Zusammenfassung: " + line);
  WriteResultFile(summary);
  state_.Komps.clear();
  // Removes the unscrambled script copy that ReadScript wrote.
  if (!state_.ScriptFile.empty()) env_.DeleteFileForced(state_.ScriptFile);
  Trace("INSTALL - Ende");
  Trace(kHashLine);
}

void Wizard::WarnungTimerTimer() {
  // The "%0:s" placeholder is indexed, so the one product name fills both places in the question.
  std::string q = FormatWithName(
      "Die von Ihnen eingesetzte WINDOWS-Version wird von MICROSOFT und von der Finanzverwaltung (ELSTER) "
      "nicht mehr unterstützt. Sie ist für Programme dieser Größenordnung nicht mehr geeignet. Die "
      "Installation kann unerwartet abbrechen oder %0:s kann im Betrieb unerwartete Fehler produzieren. "
      "Soll %0:s dennoch installiert werden? ",
      state_.Program.AppName);
  // Yes enables Next, which FormCreate disabled for these Windows versions. No ends the run as
  // aborted.
  if (tracing_view_.AskYesNo(q)) {
    state_.form.SetEnabled("ButtonNext", true);
    Sync();
  } else {
    CloseWith(kExitAborted);
  }
}

// ---------------------------------------------------------------------------------------------------
// Decisions

bool Wizard::AlteVersion() {
  // Without administrative rights nothing can be installed. SilentAbort ends the Next click
  // without another message, because the reason is already traced.
  if (!env_.EnsureAdminRights("Zur Installation benötigt das Programm administrative Rechte. Geben Sie im "
                              "folgenden Dialog Benutzername und Kennwort eines Administrators an.")) {
    Trace(DecisionLabel(DecisionId::AlteVersion) + ": keine administrativen Rechte");
    throw SilentAbort{};
  }
  env_.AllowThroughFirewall();
  state_.OldVersionFolder.clear();
  bool answer = false;
  // An old-generation installation is looked for only when the program's registry key contains a
  // fixed vendor name. Its folder is remembered in OldVersionFolder, and its presence is judged by
  // one library file.
  if (state_.Program.AppRegPathKey.find("Morvane") != std::string::npos) {
    state_.OldVersionFolder = ReadRegPath("\\Software\\Morvane\\Morvane Quarvel", "InstallPath");
    answer = Exists(state_.OldVersionFolder, "Hostiface5.bpl");
  }
  Decision(DecisionId::AlteVersion, answer);
  return answer;
}

bool Wizard::ErstinstallationV11x(bool from_decide) {
  // Returns whether this is a first installation. The answer is worked out once per run and
  // cached; RunWork clears the cache after an outdated server is removed.
  InstallState& s = state_;
  Form& f = s.form;
  // FirstInstallAnswer is 1 for yes and 2 for no, and 0 means not yet decided.
  if (s.FirstInstallChecked) {
    Trace(DecisionLabel(DecisionId::ErstinstallationV11x) + "=" + JaNein(s.FirstInstallAnswer == 1) +
          " (bereits geprüft)");
    return s.FirstInstallAnswer == 1;
  }
  // A client-only run never counts as a first installation, and no server search is made.
  if (s.Switch.OnlyClient) {
    s.FirstInstall = false;
    s.FirstInstallChecked = true;
    s.FirstInstallAnswer = 2;
    Decision(DecisionId::ErstinstallationV11x, false);
    return false;
  }
  // The three buttons are disabled while the check runs and restored afterwards, also on an exception.
  struct Restore {
    Form& f;
    bool bak, next, abort;
    ~Restore() {
      f.SetEnabled("ButtonBak", bak);
      f.SetEnabled("ButtonNext", next);
      f.SetEnabled("ButtonAbort", abort);
    }
  } restore{f, f.Enabled("ButtonBak"), f.Enabled("ButtonNext"), f.Enabled("ButtonAbort")};
  f.SetEnabled("ButtonBak", false);
  f.SetEnabled("ButtonNext", false);
  f.SetEnabled("ButtonAbort", false);
  Sync();
  const ProgramKeys& p = s.Program;
  std::string client = ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry);
  std::string server = ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv);
  // It is a first installation only when neither a complete client (main program plus
  // Hostiface10.bpl) nor a server program is present.
  s.FirstInstall =
      !(Exists(client, p.AppMainExe) && Exists(client, "Hostiface10.bpl")) && !Exists(server, p.AppMainExeDBSrv);
  // Server search; a medium without network files searches nothing.
  SearchServer();
  // A server answering on the network means the product already exists somewhere, so this is not a
  // first installation.
  if (server_found_) s.FirstInstall = false;
  s.FirstInstallChecked = true;
  // An answer preset before this check, for example from the answer file, is kept; only an
  // undecided answer takes the computed result.
  if (s.FirstInstallAnswer == 0) s.FirstInstallAnswer = s.FirstInstall ? 1 : 2;
  // When called from DecideInstallKind for an existing full-edition installation, the local or
  // network choice is preset from what is found. Any sign of a network installation selects the
  // network choice.
  if (from_decide && !s.FirstInstall && p.Enduser <= 0) {
    bool netz = s.Switch.OnlyClient || server_found_ || Exists(client, p.AppMainExeNet) ||
                Exists(server, p.AppMainExeDBSrv) ||
                base::EqualsIgnoreCase(env_.SystemDatReadString("Database", "NetAP", ""), "Ja");
    f.SetChecked(netz ? "RBNetz" : "RBLocal", true);
    Trace(std::string("    ErstinstallationV11x - Local=") + JaNein(f.Checked("RBLocal")));
  }
  // An existing installation is expected to have a settings file; it is created if it is missing.
  if (!s.FirstInstall) env_.SystemDatEnsureExists();
  Decision(DecisionId::ErstinstallationV11x, s.FirstInstall);
  return s.FirstInstall;
}

bool Wizard::ClientBereitsInstalliert() {
  const ProgramKeys& p = state_.Program;
  bool answer = false;
  // The client counts as installed only when the settings file records a NetAP value. Without it,
  // the main programs on disk are not examined.
  if (!env_.SystemDatReadString("Database", "NetAP", "").empty()) {
    std::string client = ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry);
    answer = Exists(client, p.AppMainExe) || Exists(client, p.AppMainExeNet);
  }
  // The maintenance hint about the update is shown exactly when the client counts as installed.
  state_.form.SetVisible("Label_IO_Update", answer);
  Decision(DecisionId::ClientBereitsInstalliert, answer);
  return answer;
}

bool Wizard::ServerBereitsInstalliert() {
  const ProgramKeys& p = state_.Program;
  // Reads the server folder from the registry and checks for the server program there.
  // NxDBServerLokalInstalliert makes the same check under its own decision label.
  bool answer = Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), p.AppMainExeDBSrv);
  Decision(DecisionId::ServerBereitsInstalliert, answer);
  return answer;
}

bool Wizard::MustCopyVereinFiles() {
  // Any non-zero Verein number from the command line means the Verein files must be copied.
  bool answer = state_.VereinNr != 0;
  Decision(DecisionId::MustCopyVereinFiles, answer);
  return answer;
}

bool Wizard::CanDeinstallVorgaengerversion() {
  const ProgramKeys& p = state_.Program;
  // A previous version can be removed automatically only if it left an install.log in its folder.
  bool answer = Exists(ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry), "install.log");
  Decision(DecisionId::CanDeinstallVorgaengerversion, answer);
  return answer;
}

bool Wizard::SetuptypAngepasst() {
  bool answer = state_.form.Checked("RBAngepasst");
  Decision(DecisionId::SetuptypAngepasst, answer);
  return answer;
}

bool Wizard::ProgrammNichtGestartet() {
  const std::string& title = state_.Program.AppMainWindowName;
  // Checks the configured window title and also a fixed product window title. The second check is
  // skipped when both titles are the same, so the same window is not looked up twice.
  bool running =
      (!title.empty() && env_.AppWindowExists(title)) || (title != "Quarvel" && env_.AppWindowExists("Quarvel"));
  Decision(DecisionId::ProgrammNichtGestartet, !running);
  return !running;
}

bool Wizard::OhneSetuptyp() {
  // The answer comes from InstallState, so every step that routes on it reads the same state.
  bool answer = state_.OhneSetuptyp();
  Decision(DecisionId::OhneSetuptyp, answer);
  return answer;
}

int Wizard::GetQVFullProductVersion() {
  // A missing or non-numeric entry counts as 0.
  auto num = [&](const char* key) { return std::atoi(env_.SystemDatReadString("Version", key, "0").c_str()); };
  // Same weighting as FullVersion. PrepareStep shows the update panel when this installed value is
  // lower than the medium's.
  int v =
      num("AktMajorProductVersion") * 100000 + num("AktMinorProductVersion") * 10000 + num("AktBuildProductVersion");
  Trace("-GetQVFullProductVersion=" + std::to_string(v));
  return v;
}

bool Wizard::NxDBServerLokalInstalliert() {
  const ProgramKeys& p = state_.Program;
  bool answer = Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), p.AppMainExeDBSrv);
  Decision(DecisionId::NxDBServerLokalInstalliert, answer);
  return answer;
}

bool Wizard::CanDeinstallVorgaengerNxServer() {
  const ProgramKeys& p = state_.Program;
  bool answer = Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), "install.log");
  Decision(DecisionId::CanDeinstallVorgaengerNxServer, answer);
  return answer;
}

bool Wizard::ServerFehltWarDa() {
  const ProgramKeys& p = state_.Program;
  // The server was there once (a DBPath is recorded) but its program is missing now.
  bool answer = !env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "DBPath", "").empty() &&
                !Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), p.AppMainExeDBSrv);
  Decision(DecisionId::ServerFehltWarDa, answer);
  return answer;
}

bool Wizard::Netzversion() {
  // The network choice on the page is the starting point; the keys and switches below override it.
  bool answer = state_.form.Checked("RBNetz");
  // Holding C and S together forces the local installation, unless the OnlyClient switch follows.
  if (env_.KeyDown('C') && env_.KeyDown('S')) answer = false;
  if (state_.Switch.OnlyClient) answer = true;
  // Only a network installation without a found server, on a machine where the server is installed
  // locally, tries to start it. A client-only run skips this.
  if (answer && !state_.Switch.OnlyClient && !server_found_ && ServerBereitsInstalliert()) {
    // The server is installed here but did not answer: start it and search again.
    const ProgramKeys& p = state_.Program;
    std::string folder = ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv);
    if (Exists(folder, p.AppMainExeDBSrv)) {
      std::string is_service = env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "IsService", "");
      bool service = base::EqualsIgnoreCase(is_service, "Ja");
      // A recorded IsService of Ja starts the service and Nein starts the program. Any other value
      // starts nothing, but the search is still repeated.
      if (service || base::EqualsIgnoreCase(is_service, "Nein")) {
        if (!work_.StartInstalledServer(*this, service)) {
          // The decision is traced before throwing, so the trace shows the answer that led to the
          // error.
          Decision(DecisionId::Netzversion, answer);
          throw WizardError(service ? "DB-Service konnte nicht gestartet werden!"
                                    : "DB-Server konnte nicht gestartet werden!");
        }
      }
      SearchServer();
      if (!server_found_) {
        Decision(DecisionId::Netzversion, answer);
        throw WizardError("Der Datenbankserver konnte nicht angesprochen werden! Ist er aktiviert?");
      }
    }
  }
  Decision(DecisionId::Netzversion, answer);
  return answer;
}

bool Wizard::DBServerVeraltet() {
  // A client-only run never replaces the server, so it never sees an outdated server.
  bool answer = !state_.Switch.OnlyClient && ServerOutdated();
  Decision(DecisionId::DBServerVeraltet, answer);
  return answer;
}

// ---------------------------------------------------------------------------------------------------
// The connection to the database server

void Wizard::SearchServer() {
  // A medium without network files searches nothing.
  RunFindServer(NxDBServerLokalInstalliert(), state_.Sizes.Net == 0);
}

// Both flags are copied from dm_ after each search, so an outdated but missing server does not
// count.
bool Wizard::ServerOutdated() { return server_found_ && server_outdated_; }

// Closes the wizard's own connections to the database server; the service copy and the removal
// call it first.
void Wizard::CloseRemoteSession() { dm_.CloseConnections(); }

ServerProtocolSettings Wizard::ServerProtocol() {
  // Copies the connection settings into the plain structure that callers outside the network layer
  // use.
  const net::Settings& c = dm_.settings();
  ServerProtocolSettings p;
  p.tcp_ip = c.TcpIp;
  p.secured = c.Secured;
  p.port = c.Port;
  p.secured_port = c.SecuredPort;
  p.secure_key = c.SecureKey;
  return p;
}

bool Wizard::UpdateDBveraltet() {
  // A client-only run does not fill the server's update database, so the answer is fixed without
  // asking the working steps.
  if (state_.Switch.OnlyClient) {
    Decision(DecisionId::UpdateDBveraltet, false);
    return false;
  }
  return work_.UpdateDBveraltet(*this);  // writes the decision's trace line
}

bool Wizard::FindServeradresse() {
  std::string address = state_.form.Text("EditServeradresse");
  // Connects to the typed address; the result holds whether a server answered there.
  Result<bool> r = dm_.ConnectToAddress(address);
  // The flags are copied even when the connection failed, so they always match the state of dm_.
  server_found_ = dm_.ServerFound;
  server_outdated_ = dm_.ServerOutdated;
  if (!r.ok()) {
    // A fatal network error ends the run with kExitFailed. SilentAbort then leaves the click
    // handler without a further message.
    if (r.status().code() == net::kFatal) {
      CloseWith(kExitFailed);
      throw SilentAbort{};
    }
    // "Not found" is an answer; any other error is shown with its own text.
    if (r.status().code() != ts::kServerNotFound) throw WizardError(r.status().message());
  }
  // Found only when the call succeeded and reported a server; a not-found status counts as not
  // found.
  bool found = r.ok() && *r;
  // The address may carry the secured transport's password: never shown, never traced.
  if (!found) tracing_view_.Message("Datenbankserver " + net::AddressForDisplay(address) + " nicht gefunden!");
  Decision(DecisionId::FindServeradresse, found);
  return found;
}

bool Wizard::RunFindServer(bool use_localhost, bool skip_search) {
  const ProgramKeys& p = state_.Program;
  // The network layer gets the installed client's folder, with a trailing backslash, before it
  // searches.
  dm_.ProgramDir = base::PathWithBackslash(ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry));
  // With use_localhost set, the search also tries the local machine; skip_search leaves the
  // network unsearched.
  Status s = dm_.FindServer(use_localhost, skip_search);
  server_found_ = dm_.ServerFound;
  server_outdated_ = dm_.ServerOutdated;
  // A fatal error closes the run as failed; any other error is raised with its message for the
  // calling handler to show.
  if (s.code() == net::kFatal) {
    CloseWith(kExitFailed);
    throw SilentAbort{};
  }
  if (!s.ok()) throw WizardError(s.message());
  return dm_.ServerFound;
}

bool Wizard::FindServer() {
  try {
    // Same search as SearchServer, but failures are shown or swallowed and reported as not found,
    // so callers never get an exception.
    return RunFindServer(NxDBServerLokalInstalliert(), state_.Sizes.Net == 0);
  } catch (const SilentAbort&) {
    return false;
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
    return false;
  }
}

void Wizard::SetServerValues() {
  // Without a found server there are no values to write.
  if (!dm_.ServerFound) return;
  const net::Settings& s = dm_.settings();
  Trace("-SetServerValues(" + s.ServerName + ")");
  // The ini file lies in the program's subfolder of the client folder. For example, client
  // "C:\Prog" and main program "bin\app.exe" give "C:\Prog\" + "bin\" + the ini name.
  std::string path =
      base::PathWithBackslash(state_.ClientFolder()) + base::FolderOf(state_.Program.AppMainExe) + net::kIniFile;
  std::string existing;
  // A missing ini file is treated as empty text, so the server values are written into a new file.
  if (!env_.ReadFile(path, &existing)) existing.clear();
  // Other content of an existing ini file is passed through WriteDatabaseIni along with the server
  // values.
  if (!env_.WriteFile(path, net::WriteDatabaseIni(existing, s)))
    tracing_view_.ShowError("Die Datei " + path + " konnte nicht geschrieben werden.");
}

void Wizard::ShowProtocolSettings() {
  Form& f = state_.form;
  const net::Settings& s = dm_.settings();
  // Both password fields show the stored key, so the confirmation matches until the user edits one
  // of them.
  f.SetText("EditPwd1", s.SecureKey);
  f.SetText("EditPwd2", s.SecureKey);
  f.SetChecked("CBTcpIp", s.TcpIp);
  f.SetChecked("CBSecured", s.Secured);
}

void Wizard::HotBitBtnPortClick(int transport) {
  // Transport 2 edits the secured port; any other value edits the plain TCP port.
  bool secured = transport == 2;
  std::string value = std::to_string(secured ? dm_.settings().SecuredPort : dm_.settings().Port);
  int32_t port = 0;
  // Only a port number (1 to 65535) is taken; anything else is asked again, the typed text prefilled.
  for (;;) {
    // Cancelling the dialog leaves the port and the page unchanged.
    if (!tracing_view_.InputQuery(
            secured ? "Port für TCP/IPv4 (verschlüsselt) einstellen" : "Port für TCP/IPv4 einstellen", "Port:", &value,
            false))
      return;
    int64_t n = 0;
    // Examples: "8080" is taken, while "0", "70000" and "abc" are rejected and the dialog opens
    // again with the typed text.
    if (base::ParseInteger(value, &n, 1, 65535)) {
      port = static_cast<int32_t>(n);
      break;
    }
    tracing_view_.Message("Der Port muss eine Zahl von 1 bis 65535 sein!");
  }
  // The new port refreshes the page from the settings: what the user set there so far goes in first.
  TakeOverProtocolPage();
  if (secured)
    dm_.SetSecuredPort(port);
  else
    dm_.SetPort(port);
  // The button caption shows the new port, for example "Port 8080".
  state_.form.SetText(secured ? "HotBitBtnPort2" : "HotBitBtnPort1", "Port " + std::to_string(port));
  Sync();
}

bool Wizard::CheckServiceAccount() {
  const Form& f = state_.form;
  // An account is checked only when the service runs under a named account; the system account
  // needs no name or password.
  if (f.Checked("RBServiceAccount")) {
    if (base::Trim(f.Text("EditServiceAccount")).empty()) {
      tracing_view_.Message("Geben Sie ein Kontonamen an!\n(Format: Domäne\\Benutzer)");
      return false;
    }
    if (f.Text("EditServicePwd1") != f.Text("EditServicePwd2")) {
      tracing_view_.Message("Das Kennwort stimmt mit der Kennwortbestätigung nicht überein!");
      return false;
    }
  }
  return true;
}

// The check boxes and the first password go into the settings; the setters refresh the page from them
// (ShowProtocolSettings), so the page's state is read first and the confirmation field keeps its text.
void Wizard::TakeOverProtocolPage() {
  const Form& f = state_.form;
  // The page's state is read into locals first, because each setter below refreshes the page from
  // the settings and would overwrite it.
  bool tcp = f.Checked("CBTcpIp"), secured = f.Checked("CBSecured");
  std::string pwd1 = f.Text("EditPwd1"), pwd2 = f.Text("EditPwd2");
  dm_.SetTcpIp(tcp);
  dm_.SetSecured(secured);
  dm_.SetSecureKey(pwd1);
  // The values read before the setters are written back, so the confirmation field, which the
  // settings do not hold, keeps what the user typed.
  state_.form.SetChecked("CBTcpIp", tcp);
  state_.form.SetChecked("CBSecured", secured);
  state_.form.SetText("EditPwd1", pwd1);
  state_.form.SetText("EditPwd2", pwd2);
}

bool Wizard::ApplyProtocolPage() {
  TakeOverProtocolPage();
  const Form& f = state_.form;
  // The confirmation must match only when the secured transport is chosen; without it the password
  // fields are not compared.
  if (f.Checked("CBSecured") && f.Text("EditPwd1") != f.Text("EditPwd2")) {
    tracing_view_.Message("Das Kennwort stimmt mit der Kennwortbestätigung nicht überein!");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Routing

void Wizard::DecideInstallKind() {
  // The order decides the route: first installation, then local installation, then a server that
  // vanished, and only then the existing-server steps.
  if (ErstinstallationV11x(true)) return GotoStep(Step::ChooseInstallKind);
  if (!Netzversion()) return ChooseLocalStep();
  if (ServerFehltWarDa()) return GotoStep(Step::AskServerHere);
  ChooseServerStep();
}

void Wizard::ChooseLocalStep() {
  // An installed client leads to maintenance; otherwise the folder page starts a new single-user
  // installation.
  GotoStep(ClientBereitsInstalliert() ? Step::SingleUserMaintenance : Step::SingleUserFolder);
}
void Wizard::ChooseNetworkStep() {
  // Same choice for a workstation: maintenance when the client exists, otherwise the question
  // whether to install one.
  GotoStep(ClientBereitsInstalliert() ? Step::WorkstationMaintenance : Step::AskWorkstation);
}
void Wizard::ChooseServerStep() {
  // An outdated server must be replaced first. An outdated update database is filled before the
  // workstation steps.
  if (DBServerVeraltet()) return GotoStep(Step::OldServerFound);
  if (UpdateDBveraltet()) return GotoStep(Step::CopyNetFiles);
  ChooseNetworkStep();
}

int Wizard::PageOfStep(int n) {
  // Maps a step to the page that shows it. Several steps share one page and differ only in the
  // texts PrepareStep sets.
  switch (static_cast<Step>(n)) {
    case Step::Welcome:
      return 0;
    case Step::LicenceAgreement:
      return 23;
    case Step::OldVersionFound:
    case Step::OldServerFound:
      return 1;
    case Step::ChooseInstallKind:
      return 2;
    case Step::AskServerHere:
      return 4;
    case Step::EndNoServer:
      return 5;
    case Step::ServiceAccount:
      return 24;
    case Step::ServerFolder:
      return 6;
    case Step::DatabaseFolder:
      return 7;
    case Step::UpdateDatabaseFolder:
      return 20;
    case Step::ServerProtocol:
      return 25;
    case Step::CopyServer:
    case Step::CopyService:
    case Step::CopyNetFilesVerein:
    case Step::CopyNetFiles:
    case Step::CopyFilesVerein:
    case Step::CopyFiles:
    case Step::CopyClient:
      return 8;
    case Step::AskWorkstation:
      return 10;
    case Step::EndNoWorkstation:
    case Step::EndNoWorkstationFolder:
    case Step::EndNoWorkstationSetupType:
    case Step::EndNoWorkstationKind:
    case Step::EndMaintenanceUnchanged:
    case Step::EndMaintenanceSetupTypeUnchanged:
    case Step::EndMaintenanceKindUnchanged:
      return 11;
    case Step::WorkstationFolder:
    case Step::SingleUserFolder:
      return 12;
    case Step::WorkstationSetupType:
    case Step::SingleUserSetupType:
    case Step::MaintenanceSetupType:
    case Step::SingleUserMaintenanceSetupType:
      return 13;
    case Step::WorkstationKind:
    case Step::MaintenanceWorkstationKind:
      return 14;
    case Step::WorkstationInstalled:
    case Step::SingleUserInstalled:
    case Step::WorkstationRepaired:
      return 15;
    case Step::WorkstationMaintenance:
    case Step::SingleUserMaintenance:
      return 16;
    case Step::AskRemoveServer:
      return 17;
    case Step::DoDeinstall:
    case Step::RemovingOldServer:
      return 18;
    case Step::RemovalFinished:
      return 19;
    case Step::InstallationFailed:
      return 21;
    case Step::WorkstationComponents:
    case Step::SingleUserComponents:
    case Step::MaintenanceComponents:
    case Step::SingleUserMaintenanceComponents:
      return 22;
    default:
      // Steps without a page, such as RemovingOldVersion, give -1, and GotoStep then leaves the
      // current page shown.
      return -1;
  }
}

void Wizard::SetNextCaption(const std::string& caption, int glyph) {
  Form& f = state_.form;
  f.SetText("ButtonNext", caption);
  // Without button pictures, the glyph is removed whatever the caption is.
  f["ButtonNext"].glyph = button_pics_ ? glyph : kGlyphNone;
}

void Wizard::ApplyButtonRules(Step n) {
  Form& f = state_.form;
  // Back is enabled only on the listed steps; working steps and end pages reached after work
  // cannot be left backwards.
  f.SetEnabled("ButtonBak", In(n, {Step::OldVersionFound,
                                   Step::ChooseInstallKind,
                                   Step::AskServerHere,
                                   Step::EndNoServer,
                                   Step::ServerFolder,
                                   Step::DatabaseFolder,
                                   Step::EndNoWorkstation,
                                   Step::WorkstationFolder,
                                   Step::SingleUserFolder,
                                   Step::EndNoWorkstationFolder,
                                   Step::WorkstationSetupType,
                                   Step::SingleUserSetupType,
                                   Step::EndNoWorkstationSetupType,
                                   Step::EndNoWorkstationKind,
                                   Step::WorkstationKind,
                                   Step::AskRemoveServer,
                                   Step::MaintenanceSetupType,
                                   Step::MaintenanceWorkstationKind,
                                   Step::EndMaintenanceUnchanged,
                                   Step::EndMaintenanceSetupTypeUnchanged,
                                   Step::EndMaintenanceKindUnchanged,
                                   Step::SingleUserMaintenance,
                                   Step::SingleUserMaintenanceSetupType,
                                   Step::ServiceAccount,
                                   Step::UpdateDatabaseFolder,
                                   Step::WorkstationComponents,
                                   Step::SingleUserComponents,
                                   Step::MaintenanceComponents,
                                   Step::SingleUserMaintenanceComponents,
                                   Step::LicenceAgreement,
                                   Step::ServerProtocol}));
  // Abort is enabled only where AbortAction has something to do: it either asks to cancel or moves
  // to an end step without a client.
  f.SetEnabled("ButtonAbort", In(n, {Step::Welcome,
                                     Step::OldVersionFound,
                                     Step::ChooseInstallKind,
                                     Step::AskServerHere,
                                     Step::ServerFolder,
                                     Step::DatabaseFolder,
                                     Step::AskWorkstation,
                                     Step::WorkstationFolder,
                                     Step::SingleUserFolder,
                                     Step::WorkstationSetupType,
                                     Step::SingleUserSetupType,
                                     Step::WorkstationKind,
                                     Step::WorkstationMaintenance,
                                     Step::AskRemoveServer,
                                     Step::MaintenanceSetupType,
                                     Step::MaintenanceWorkstationKind,
                                     Step::SingleUserMaintenance,
                                     Step::SingleUserMaintenanceSetupType,
                                     Step::ServiceAccount,
                                     Step::UpdateDatabaseFolder,
                                     Step::ServerProtocol}));
  // Next is disabled while a working step runs; RunWork enters the next step itself when the work
  // ends.
  f.SetEnabled("ButtonNext", !In(n, {Step::CopyServer, Step::CopyService, Step::CopyNetFilesVerein, Step::CopyNetFiles,
                                     Step::CopyFilesVerein, Step::CopyFiles, Step::CopyClient, Step::RemovingOldVersion,
                                     Step::DoDeinstall, Step::RemovingOldServer}));
  // End pages show "Beenden", finished pages "Fertigstellen", and all other steps "Weiter".
  if (In(n, {Step::EndNoServer, Step::OldServerFound, Step::EndNoWorkstation, Step::EndNoWorkstationFolder,
             Step::EndNoWorkstationSetupType, Step::EndNoWorkstationKind, Step::EndMaintenanceUnchanged,
             Step::EndMaintenanceSetupTypeUnchanged, Step::EndMaintenanceKindUnchanged, Step::InstallationFailed}))
    SetNextCaption("&Beenden", kGlyphExit);
  else if (In(n, {Step::WorkstationInstalled, Step::SingleUserInstalled, Step::RemovalFinished,
                  Step::WorkstationRepaired}))
    SetNextCaption("&Fertigstellen", kGlyphTick);
  else
    SetNextCaption("&Weiter", kGlyphRight);
  // On workstation maintenance the abort button ends the wizard, leaving the installation
  // unchanged.
  f.SetText("ButtonAbort", n == Step::WorkstationMaintenance ? "&Beenden" : "&Abbrechen");
  f["ButtonAbort"].glyph = button_pics_ ? (n == Step::WorkstationMaintenance ? kGlyphExit : kGlyphDelete) : kGlyphNone;
  // The Back button never shows a glyph, whatever button_pics_ holds.
  f["ButtonBak"].glyph = kGlyphNone;
}

void Wizard::UpdateSpaceTexts() {
  const InstallState& s = state_;
  // The main, W98, Com and Win archives are always counted. Each selected component adds its own
  // FilesSize.
  long long need = s.Sizes.Main + s.Sizes.W98 + s.Sizes.Com + s.Sizes.Win;
  for (size_t i = 0; i < s.Komps.size(); ++i)
    if (s.IsKompSelected(i)) need += s.Script.ReadInteger(s.Komps[i].Section, "FilesSize", 0);
  std::string text = "Benötigter Speicherplatz: " + MegaBytes(need);
  long long free_bytes = env_.FreeBytes(s.ClientFolder());
  // A negative free size means it is unknown, so only the needed space is shown.
  if (free_bytes >= 0) text += ", verfügbar auf dem Ziellaufwerk: " + MegaBytes(free_bytes);
  // Example: 1,5 MB needed and 1,0 MB free adds the warning to both labels. Nothing here blocks
  // Next.
  if (free_bytes >= 0 && free_bytes < need) text += " - nicht genügend Speicherplatz!";
  state_.form.SetText("LabelSetupSpace", text);
  state_.form.SetText("LabelKompSpace", text);
}

void Wizard::PrepareStep(Step n) {
  Form& f = state_.form;
  // The update panel is shown when the installed version is lower than the version on the medium.
  if (n == Step::SingleUserMaintenance) f.SetVisible("PanelUpdate", GetQVFullProductVersion() < state_.FullVersion);
  if (n == Step::OldVersionFound) {
    f.SetVisible("LabelOldClient", true);
    f.SetVisible("CBCopyOldVersionData", true);
    f.SetVisible("LabelOldServer", false);
    f.SetVisible("LabelOldServerNet", false);
    // For an old client the automatic removal depends on the install.log check; the manual hints
    // stay hidden.
    state_.CanAutoUpdateOld = CanDeinstallVorgaengerversion();
    f.SetVisible("LabelOldNoAutoUpdate", false);
    f.SetVisible("LabelOldNoAutoUpdate2", false);
    f.SetVisible("ButtonClearReg", false);
    f.SetVisible("LabelAutoUpdate", true);
  }
  if (n == Step::OldServerFound) {
    f.SetText("Label109", "Deinstallation der Vorgängerversion des Datenbankservers");
    f.SetText("Label110",
              "Die Vorgängerversion des Datenbankservers und alle dazugehörigen Komponenten werden "
              "entfernt.");
    char version[16];
    std::snprintf(version, sizeof version, "%5.4f", 2.06);
    f.SetText("LabelOldServer", FormatWithName(DefText("LabelOldServer"), version));
    f.SetText("LabelOldServerNet", FormatWithName(DefText("LabelOldServerNet"), version));
    f.SetVisible("LabelOldClient", false);
    f.SetVisible("CBCopyOldVersionData", false);
    // A server installed here can be removed by the wizard. A server on another machine only gets
    // the network hint.
    bool local = NxDBServerLokalInstalliert();
    f.SetVisible("LabelOldServer", local);
    f.SetVisible("LabelOldServerNet", !local);
    state_.CanAutoUpdateOld = local && CanDeinstallVorgaengerNxServer();
    // A local server without install.log must be removed by hand: the hints and the button that
    // clears the registry entries appear.
    bool manual = local && !state_.CanAutoUpdateOld;
    f.SetVisible("LabelOldNoAutoUpdate", manual);
    f.SetVisible("LabelOldNoAutoUpdate2", manual);
    f.SetVisible("ButtonClearReg", manual);
    f.SetVisible("LabelAutoUpdate", state_.CanAutoUpdateOld);
    // This runs after ApplyButtonRules, so for an automatic removal it overrides that rule: Abort
    // is enabled and Next reads "Weiter" instead of "Beenden".
    if (state_.CanAutoUpdateOld) {
      f.SetEnabled("ButtonAbort", true);
      SetNextCaption("&Weiter", kGlyphRight);
    }
  }
  if (n == Step::ServerFolder) {
    f.SetVisible("CBAutoStart", f.Checked("RBDBServerExe"));
    f.SetText("Label24",
              f.Checked("RBDBServerService") ? "Zielordner DB-Server (Dienst)" : "Zielordner DB-Server (Programm)");
  }
  if (In(n, {Step::EndNoWorkstation, Step::EndNoWorkstationFolder, Step::EndNoWorkstationSetupType,
             Step::EndNoWorkstationKind, Step::EndMaintenanceUnchanged, Step::EndMaintenanceSetupTypeUnchanged,
             Step::EndMaintenanceKindUnchanged})) {
    // The maintenance end steps say that nothing changed; the other end steps say that no client
    // was installed.
    bool change = In(
        n, {Step::EndMaintenanceUnchanged, Step::EndMaintenanceSetupTypeUnchanged, Step::EndMaintenanceKindUnchanged});
    f.SetVisible("LabelNoClientAenderung", change);
    f.SetVisible("LabelOhneClient", !change);
  }
  f.SetVisible("Label29", n == Step::WorkstationRepaired);
  f.SetVisible("Label13", n == Step::WorkstationInstalled || n == Step::SingleUserInstalled);
  if (In(n, {Step::RemovingOldVersion, Step::DoDeinstall, Step::RemovingOldServer})) {
    f["ProgressBarU"].pos = 0;
    f.SetVisible("LabelDeinstFail", false);
    for (const char* t : {"LabelH1", "LabelH2", "LabelH3", "LabelHReg", "LabelHFiles", "LabelHFolders"})
      f.SetVisible(t, false);
    // Removing the old version or the old server shows the texts for a previous version;
    // DoDeinstall shows the texts for removing this product.
    bool old = n != Step::DoDeinstall;
    for (const char* t : {"Label109", "Label110", "Label111"}) f.SetVisible(t, old);
    for (const char* t : {"Label34", "Label61", "Label31"}) f.SetVisible(t, !old);
  }
  if (n == Step::LicenceAgreement) {
    // Abort is enabled once either licence choice is made; Next only after acceptance.
    // RadioButtonLizClick applies the same rule.
    f.SetEnabled("ButtonAbort", f.Checked("RadioButtonLizOK") || f.Checked("RadioButtonLizNO"));
    f.SetEnabled("ButtonNext", f.Checked("RadioButtonLizOK"));
  }
  // Entering a folder page checks the folder at once, so Next matches the folder already in the
  // edit.
  if (n == Step::WorkstationFolder || n == Step::SingleUserFolder) DirectoryEditClientChange();
  if (In(n, {Step::WorkstationSetupType, Step::SingleUserSetupType, Step::MaintenanceSetupType,
             Step::SingleUserMaintenanceSetupType, Step::WorkstationComponents, Step::SingleUserComponents,
             Step::MaintenanceComponents, Step::SingleUserMaintenanceComponents}))
    UpdateSpaceTexts();
}

void Wizard::GotoStep(int number) {
  // Steps are ignored once the wizard is closed, and so are numbers outside the step range, such
  // as those from LabelSteppDblClick.
  if (closed_ || number < kFirstStep || number > kLastStep) return;
  const Step n = static_cast<Step>(number);
  InstallState& s = state_;
  // The removal is confirmed first. A No leaves the current step, page and road untouched.
  if (n == Step::DoDeinstall && !s.StepWorkSuppressed) {
    if (!tracing_view_.AskYesNo("Wollen Sie wirklich die ausgewählte Anwendung und alle dazugehörigen "
                                "Komponenten entfernen?"))
      return;
  }
  s.form.SetText("LabelStepp", std::to_string(number));
  Trace("[" + std::to_string(number) + "]  Programmschritt = " + std::to_string(number));
  s.CurrentStep = number;
  // Every entry is kept, including repeated ones, while road_ below holds only the way to the
  // current step.
  steps_entered_.push_back(number);
  // The road of the run: Back returns to a step on it and drops the steps after it.
  auto on_road = std::find(road_.begin(), road_.end(), number);
  // Example: with road 0, 23, 2, 4, going Back to 2 trims the road to 0, 23, 2. A forward entry is
  // appended even if the step is already on the road.
  if (s.MovingBack && on_road != road_.end())
    road_.erase(on_road + 1, road_.end());
  else
    road_.push_back(number);
  ApplyButtonRules(n);
  // The answer file is applied here. A false result ends the entry before the page is prepared or
  // any work runs.
  if (!ApplyAnswers(n)) return;
  PrepareStep(n);
  int page = PageOfStep(number);
  if (page >= 0) view_.ShowPage(page);
  if (n == Step::LicenceAgreement) view_.Focus("RichEditLizenz");
  // Declining the workstation and choosing its folder record opposite InstallClient answers, which
  // FormCreate reads back on the next start.
  if (n == Step::EndNoWorkstation) env_.SystemDatWriteString("Database", "InstallClient", "Ja");
  if (n == Step::WorkstationFolder) env_.SystemDatWriteString("Database", "InstallClient", "Nein");
  Sync();
  // Step jumps from the label run neither the work nor the silent continuation.
  if (s.StepWorkSuppressed) return;
  RunWork(n);
  // In a silent run each entered step presses Next again, so the run moves on through
  // ButtonNextClick until a step closes or stops it.
  if (number > 1 && s.Switch.Silent) SilentNext();
}

void Wizard::RunWork(Step n) {
  // Remembers the log for this step before any of its work runs.
  RememberLog(n);
  try {
    switch (n) {
      case Step::CopyServer:
      case Step::CopyService: {
        bool service = n == Step::CopyService;
        // The service copy replaces a running server, so the wizard's own connection is closed
        // first.
        if (service) CloseRemoteSession();
        bool ok = DuringWork([&] { return service ? work_.CopyService(*this) : work_.CopyServer(*this); });
        // A working step may close the wizard, for example after a fatal error, and then no
        // further step is entered.
        if (closed_) return;
        if (!ok) return GotoStep(Step::InstallationFailed);
        // The new server runs: search it again and fill its update database.
        SearchServer();
        return GotoStep(Step::CopyNetFiles);
      }
      case Step::CopyNetFilesVerein: {
        bool ok = DuringWork([&] { return work_.CopyNetFilesVerein(*this); });
        if (closed_) return;
        if (!ok) return GotoStep(Step::InstallationFailed);
        return ChooseNetworkStep();
      }
      case Step::CopyNetFiles: {
        bool ok = DuringWork([&] { return work_.CopyNetFiles(*this); });
        if (closed_) return;
        if (!ok) return GotoStep(Step::InstallationFailed);
        if (MustCopyVereinFiles()) return GotoStep(Step::CopyNetFilesVerein);
        return ChooseNetworkStep();
      }
      case Step::RemovingOldServer: {
        ServerRemoval r = DuringWork([&] { return work_.RemoveOutdatedServer(*this); });
        if (closed_) return;
        if (r == ServerRemoval::kDeclined) return GotoStep(Step::InstallationFailed);
        // kNotFound returns to OldServerFound, whose page is prepared again with the current
        // state.
        if (r == ServerRemoval::kNotFound) return GotoStep(Step::OldServerFound);
        // The old server is gone: decide the installation kind again (the new server goes into the same
        // folder, where the kept settings file is reused).
        state_.FirstInstallChecked = false;
        state_.FirstInstallAnswer = 0;
        server_found_ = false;
        server_outdated_ = false;
        return DecideInstallKind();
      }
      case Step::CopyFiles: {
        bool ok = DuringWork([&] { return work_.CopyFiles(*this); });
        if (closed_) return;
        if (!ok) return GotoStep(Step::InstallationFailed);
        return GotoStep(MustCopyVereinFiles() ? Step::CopyFilesVerein : Step::SingleUserInstalled);
      }
      case Step::CopyFilesVerein: {
        bool ok = DuringWork([&] { return work_.CopyFilesVerein(*this); });
        if (!closed_) GotoStep(ok ? Step::SingleUserInstalled : Step::InstallationFailed);
        return;
      }
      case Step::CopyClient: {
        bool ok = DuringWork([&] { return work_.CopyClient(*this); });
        if (!closed_) GotoStep(ok ? Step::WorkstationInstalled : Step::InstallationFailed);
        return;
      }
      case Step::DoDeinstall: {
        // The server goes too: the wizard's own connection must not count as a workstation's.
        if (state_.form.Checked("RBDeinstDBServerYes")) CloseRemoteSession();
        DeinstallResult r = DuringWork([&] { return work_.DoDeinstall(*this); });
        if (closed_) return;
        if (r == DeinstallResult::kFailed) return GotoStep(Step::InstallationFailed);
        if (r == DeinstallResult::kDone) return GotoStep(Step::RemovalFinished);
        // A partial removal keeps the wizard on DoDeinstall with Next enabled. NextAction then
        // goes to RemovalFinished, and CloseWith turns the successful end into warnings.
        leftovers_ = true;
        state_.form.SetEnabled("ButtonNext", true);
        Sync();
        return;
      }
      default:
        return;
    }
  } catch (const std::exception& e) {
    // Any exception from a working step is shown and leads to the failure page, whose end gives
    // kExitFailed.
    tracing_view_.ShowError(e.what());
    GotoStep(Step::InstallationFailed);
  }
}

void Wizard::SilentNext() {
  if (closed_) return;
  int before = state_.CurrentStep;
  ButtonNextClick();
  // A closed wizard or a new current step means the click did its work.
  if (closed_ || state_.CurrentStep != before) return;
  // Nothing moved: an unattended run cannot go on from here.
  if (In(static_cast<Step>(before),
         {Step::WorkstationInstalled, Step::SingleUserInstalled, Step::WorkstationRepaired})) {
    // On the finished pages, Next can stay put when the product start is not offered, for example
    // when StartAppMainExeNet returns with its check box hidden. These pages end normally instead.
    DoEnde();
    return;
  }
  Trace("Silent: Programmschritt " + std::to_string(before) + " kann ohne Benutzereingabe nicht fortgesetzt werden");
  // Any other step that does not move needs a user's input, so the unattended run ends with
  // kExitRefused.
  CloseWith(kExitRefused);
}

// ---------------------------------------------------------------------------------------------------
// Buttons

void Wizard::ButtonNextClick() {
  if (closed_) return;
  // Files dropped after the first Next are ignored; service packs can only be added on the first
  // page.
  state_.AcceptDrops = false;
  Trace("-ButtonNextClick");
  try {
    // Answers are recorded before the routing reads the page, so the answer file and the route see
    // the same values.
    RecordAnswers();
    NextAction();
  } catch (const SilentAbort&) {
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
  }
  // SilentAbort is swallowed because its reason is already traced and the run is closed or
  // refused. The form is refreshed unless the wizard closed.
  if (!closed_) Sync();
}

void Wizard::ButtonBakClick() {
  if (closed_) return;
  Trace("-ButtonBakClick");
  // MovingBack tells GotoStep to trim the road. It is cleared after BackAction, also when an error
  // was shown.
  state_.MovingBack = true;
  try {
    BackAction();
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
  }
  state_.MovingBack = false;
  if (!closed_) Sync();
}

void Wizard::ButtonAbortClick() {
  if (closed_) return;
  // Abort either asks to cancel the whole run or, on workstation steps, ends without installing
  // the client.
  Trace("-ButtonAbortClick");
  try {
    AbortAction();
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
  }
  if (!closed_) Sync();
}

void Wizard::NextAction() {
  InstallState& s = state_;
  Form& f = s.form;
  switch (current_step()) {
    case Step::Welcome:
      return GotoStep(Step::LicenceAgreement);
    case Step::LicenceAgreement:
      // The installed product must not be running; the message keeps the wizard on the licence
      // step.
      if (!ProgrammNichtGestartet()) return tracing_view_.Message(s.Program.AppName + kStillRunning);
      // Old-generation files lead to their removal page only when neither the client nor the
      // server of this product is installed.
      if (AlteVersion() && !ClientBereitsInstalliert() && !ServerBereitsInstalliert())
        return GotoStep(Step::OldVersionFound);
      return DecideInstallKind();
    case Step::OldVersionFound:
      return DecideInstallKind();
    case Step::ChooseInstallKind:
      if (Netzversion()) return GotoStep(Step::AskServerHere);
      return ChooseLocalStep();
    case Step::AskServerHere:
      if (f.Checked("RBnoDBServer")) {
        // With no server address, the run ends without a database server.
        if (base::Trim(f.Text("EditServeradresse")).empty()) return GotoStep(Step::EndNoServer);
        if (FindServeradresse()) return ChooseServerStep();
        // An address from the answer file that does not answer refuses the answer file and ends
        // the run, instead of falling through to the end step.
        if (answers_ && answers_->Has("Serveradresse")) {
          RefuseInput("Die Antwortdatei", s.Switch.Answers,
                      AnswerKeyText("Serveradresse") + " nennt den Datenbankserver \"" + f.Text("EditServeradresse") +
                          "\", der nicht antwortet.");
          return CloseWith(kExitAnswersRefused);
        }
        return GotoStep(Step::EndNoServer);
      }
      // Installing the server as a service first asks for its account; as a program it goes
      // straight to the folder.
      if (f.Checked("RBDBServerService")) return GotoStep(Step::ServiceAccount);
      return GotoStep(Step::ServerFolder);
    case Step::EndNoServer:
    case Step::EndNoWorkstation:
    case Step::EndNoWorkstationFolder:
    case Step::EndNoWorkstationSetupType:
    case Step::EndNoWorkstationKind:
    case Step::RemovalFinished:
    case Step::EndMaintenanceUnchanged:
    case Step::EndMaintenanceSetupTypeUnchanged:
    case Step::EndMaintenanceKindUnchanged:
    case Step::InstallationFailed:
      // All these steps end the run; DoEnde chooses the exit code from the step.
      return DoEnde();
    case Step::OldServerFound:
      // Removes the old server when it can be removed automatically; otherwise the run ends as
      // refused.
      return DoEndeDeinstall();
    case Step::ServiceAccount:
      // An incomplete account entry keeps the step, and the message has already been shown.
      if (CheckServiceAccount()) GotoStep(Step::ServerFolder);
      return;
    case Step::ServerFolder:
      return GotoStep(Step::DatabaseFolder);
    case Step::DatabaseFolder:
      return GotoStep(Step::UpdateDatabaseFolder);
    case Step::UpdateDatabaseFolder:
      return GotoStep(Step::ServerProtocol);
    case Step::ServerProtocol:
      if (!ApplyProtocolPage()) return;
      // The protocol page must be valid and the old server's data migrated before any copy starts.
      // A failed migration, or a close during it, stays on the step.
      if (!DuringWork([&] { return work_.MigrateOldServerData(*this); }) || closed_) return;
      GotoStep(f.Checked("RBDBServerExe") ? Step::CopyServer : Step::CopyService);
      return;
    case Step::AskWorkstation:
      return GotoStep(f.Checked("RBClientJa") ? Step::WorkstationFolder : Step::EndNoWorkstation);
    case Step::WorkstationFolder:
      return GotoStep(OhneSetuptyp() ? Step::WorkstationKind : Step::WorkstationSetupType);
    case Step::WorkstationSetupType:
      return GotoStep(SetuptypAngepasst() ? Step::WorkstationComponents : Step::WorkstationKind);
    case Step::WorkstationComponents:
      return GotoStep(Step::WorkstationKind);
    case Step::WorkstationKind:
      return GotoStep(Step::CopyClient);
    case Step::WorkstationInstalled:
    case Step::WorkstationRepaired:
      // The extra programs from the script run before the product itself is started or the run
      // ends.
      RunStartExePrograms();
      if (f.Checked("CBStartAppMainExe")) return StartAppMainExeNet();
      return DoEnde();
    case Step::SingleUserFolder:
      return GotoStep(OhneSetuptyp() ? Step::CopyFiles : Step::SingleUserSetupType);
    case Step::SingleUserSetupType:
      return GotoStep(SetuptypAngepasst() ? Step::SingleUserComponents : Step::CopyFiles);
    case Step::SingleUserComponents:
      return GotoStep(Step::CopyFiles);
    case Step::SingleUserInstalled:
      RunStartExePrograms();
      // An unattended run starts the product only when the script offers it (visible check box).
      if (f.Checked("CBStartAppMainExe") && (!s.Switch.Silent || f.Visible("CBStartAppMainExe")))
        return StartAppMainExe();
      return DoEnde();
    case Step::WorkstationMaintenance:
    case Step::SingleUserMaintenance:
      return Maintenance();
    case Step::MaintenanceSetupType:
      return GotoStep(SetuptypAngepasst() ? Step::MaintenanceComponents : Step::MaintenanceWorkstationKind);
    case Step::MaintenanceComponents:
      return GotoStep(Step::MaintenanceWorkstationKind);
    case Step::MaintenanceWorkstationKind:
      return GotoStep(Step::CopyClient);
    case Step::SingleUserMaintenanceSetupType:
      return GotoStep(SetuptypAngepasst() ? Step::SingleUserMaintenanceComponents : Step::CopyFiles);
    case Step::SingleUserMaintenanceComponents:
      return GotoStep(Step::CopyFiles);
    case Step::AskRemoveServer:
      return GotoStep(Step::DoDeinstall);
    case Step::DoDeinstall:
      // Next is enabled on this step only after a partial removal, so only then does the click
      // move on.
      if (f.Enabled("ButtonNext")) GotoStep(Step::RemovalFinished);
      return;
    case Step::RemovingOldServer:
      return GotoStep(Step::Welcome);
    default:
      // Working steps enter their successor from RunWork, so Next does nothing on them.
      return;  // working steps: their work enters the successor
  }
}

void Wizard::BackAction() {
  const Form& f = state_.form;
  switch (current_step()) {
    // The first choice pages and the single-user entry pages all go back to the licence.
    case Step::OldVersionFound:
    case Step::ChooseInstallKind:
    case Step::SingleUserFolder:
    case Step::SingleUserMaintenance:
      return GotoStep(Step::LicenceAgreement);
    case Step::LicenceAgreement:
      return GotoStep(Step::Welcome);
    case Step::AskServerHere:
      return GotoStep(Step::ChooseInstallKind);
    case Step::EndNoServer:
    case Step::ServiceAccount:
      return GotoStep(Step::AskServerHere);
    case Step::ServerFolder:
      // Back from the server folder returns to the page that came before it: the service account
      // page or the server question.
      return GotoStep(f.Checked("RBDBServerService") ? Step::ServiceAccount : Step::AskServerHere);
    case Step::DatabaseFolder:
      return GotoStep(Step::ServerFolder);
    case Step::UpdateDatabaseFolder:
      return GotoStep(Step::DatabaseFolder);
    case Step::ServerProtocol:
      return GotoStep(Step::UpdateDatabaseFolder);
    case Step::EndNoWorkstation:
    case Step::WorkstationFolder:
      return GotoStep(Step::AskWorkstation);
    case Step::EndNoWorkstationFolder:
    case Step::WorkstationSetupType:
      return GotoStep(Step::WorkstationFolder);
    case Step::EndNoWorkstationSetupType:
      return GotoStep(Step::WorkstationSetupType);
    case Step::WorkstationComponents:
      return GotoStep(OhneSetuptyp() ? Step::WorkstationFolder : Step::WorkstationSetupType);
    case Step::WorkstationKind:
      // Back skips the pages that were skipped forward: components only for a custom setup, and
      // the setup type only when a setup type is offered.
      if (SetuptypAngepasst()) return GotoStep(Step::WorkstationComponents);
      return GotoStep(OhneSetuptyp() ? Step::WorkstationFolder : Step::WorkstationSetupType);
    case Step::EndNoWorkstationKind:
      return GotoStep(Step::WorkstationKind);
    case Step::SingleUserSetupType:
      return GotoStep(Step::SingleUserFolder);
    case Step::SingleUserComponents:
      return GotoStep(OhneSetuptyp() ? Step::SingleUserFolder : Step::SingleUserSetupType);
    case Step::MaintenanceSetupType:
    case Step::EndMaintenanceUnchanged:
    case Step::AskRemoveServer:
      return GotoStep(Step::WorkstationMaintenance);
    case Step::MaintenanceComponents:
      return GotoStep(OhneSetuptyp() ? Step::WorkstationMaintenance : Step::MaintenanceSetupType);
    case Step::MaintenanceWorkstationKind:
      if (SetuptypAngepasst()) return GotoStep(Step::MaintenanceComponents);
      return GotoStep(OhneSetuptyp() ? Step::WorkstationMaintenance : Step::MaintenanceSetupType);
    case Step::EndMaintenanceSetupTypeUnchanged:
      return GotoStep(Step::MaintenanceSetupType);
    case Step::EndMaintenanceKindUnchanged:
      return GotoStep(Step::MaintenanceWorkstationKind);
    case Step::SingleUserMaintenanceSetupType:
      return GotoStep(Step::SingleUserMaintenance);
    case Step::SingleUserMaintenanceComponents:
      return GotoStep(OhneSetuptyp() ? Step::SingleUserMaintenance : Step::SingleUserMaintenanceSetupType);
    default:
      return;
  }
}

void Wizard::AbortAction() {
  // Steps before any workstation choice ask whether to cancel the whole run.
  switch (current_step()) {
    case Step::Welcome:
    case Step::LicenceAgreement:
    case Step::OldVersionFound:
    case Step::ChooseInstallKind:
    case Step::AskServerHere:
    case Step::OldServerFound:
    case Step::ServiceAccount:
    case Step::ServerFolder:
    case Step::DatabaseFolder:
    case Step::UpdateDatabaseFolder:
    case Step::ServerProtocol:
    case Step::SingleUserFolder:
    case Step::SingleUserSetupType:
    case Step::SingleUserMaintenance:
    case Step::SingleUserMaintenanceSetupType:
    case Step::AskRemoveServer:
      DoAbort();
      return;
    // Workstation steps do not cancel; each moves to the matching end step, which closes with
    // kExitOk.
    case Step::AskWorkstation:
      return GotoStep(Step::EndNoWorkstation);
    case Step::WorkstationFolder:
      return GotoStep(Step::EndNoWorkstationFolder);
    case Step::WorkstationSetupType:
      return GotoStep(Step::EndNoWorkstationSetupType);
    case Step::WorkstationKind:
      return GotoStep(Step::EndNoWorkstationKind);
    case Step::WorkstationMaintenance:
      return GotoStep(Step::EndMaintenanceUnchanged);
    case Step::MaintenanceSetupType:
      return GotoStep(Step::EndMaintenanceSetupTypeUnchanged);
    case Step::MaintenanceWorkstationKind:
      return GotoStep(Step::EndMaintenanceKindUnchanged);
    default:
      return;
  }
}

void Wizard::Maintenance() {
  InstallState& s = state_;
  Form& f = s.form;
  const Step step = current_step();
  // Every maintenance choice requires the product to be closed first.
  if (!ProgrammNichtGestartet()) return tracing_view_.Message(s.Program.AppName + kStillRunning);
  if (f.Checked("RBAendern")) {
    if (step == Step::WorkstationMaintenance)
      return GotoStep(OhneSetuptyp() ? Step::MaintenanceWorkstationKind : Step::MaintenanceSetupType);
    return GotoStep(OhneSetuptyp() ? Step::CopyFiles : Step::SingleUserMaintenanceSetupType);
  }
  if (f.Checked("RBReparieren")) {
    // An interactive repair is confirmed first; a silent run repairs without asking.
    if (!s.Switch.Silent && !tracing_view_.AskYesNo("Alle Programmfeatures erneut installieren?")) return;
    // DelFileList writes its own trace line.
    if (step == Step::WorkstationMaintenance) {
      // The workstation repair disables the buttons while the file list is deleted, then goes
      // straight to the repaired page without copying.
      f.SetEnabled("ButtonNext", false);
      f.SetEnabled("ButtonAbort", false);
      Sync();
      DuringWork([&] { work_.DelFileList(*this); });
      return GotoStep(Step::WorkstationRepaired);
    }
    // The single-user repair deletes the file list and then copies all files again.
    DuringWork([&] { work_.DelFileList(*this); });
    return GotoStep(Step::CopyFiles);
  }
  if (f.Checked("RBEntfernen")) {
    if (step == Step::WorkstationMaintenance)
      return GotoStep(NxDBServerLokalInstalliert() ? Step::AskRemoveServer : Step::DoDeinstall);
    return GotoStep(Step::DoDeinstall);
  }
}

bool Wizard::DoAbort() {
  std::string q =
      "Der Installationsassistent ist nicht vollständig abgelaufen. Wenn Sie den Assistenten jetzt "
      "beenden wird " +
      state_.Program.AppName +
      " nicht installiert.\n\nSie können den Installationsassistent zu einem späteren Zeitpunkt "
      "erneut ausführen, um die Operationen zu beenden.\n\nSind Sie sicher, dass Sie den "
      "Installationsassistent abbrechen wollen?";
  // Answering No returns false and leaves the step unchanged.
  if (!tracing_view_.AskYesNo(q)) return false;
  Trace("-DoAbort");
  CloseWith(kExitAborted);
  return true;
}

void Wizard::DoEnde() {
  if (closed_) return;
  Trace("-DoEnde");
  // The end steps after a completed action or a declined client count as success.
  bool ok =
      In(current_step(), {Step::EndNoWorkstation, Step::EndNoWorkstationFolder, Step::EndNoWorkstationSetupType,
                          Step::EndNoWorkstationKind, Step::WorkstationInstalled, Step::SingleUserInstalled,
                          Step::RemovalFinished, Step::EndMaintenanceUnchanged, Step::EndMaintenanceSetupTypeUnchanged,
                          Step::EndMaintenanceKindUnchanged, Step::WorkstationRepaired});
  // The error page follows a rolled-back step; the end without a server changed nothing.
  CloseWith(ok ? kExitOk : current_step() == Step::InstallationFailed ? kExitFailed : kExitRefused);
}

void Wizard::DoEndeDeinstall() {
  // Without an automatic removal, the run ends as refused; the user must remove the old server by
  // hand.
  if (current_step() != Step::OldServerFound || !state_.CanAutoUpdateOld) {
    Trace("-DoEndeDeinstall");
    CloseWith(kExitRefused);  // the old server must be removed by hand first; nothing was changed
    return;
  }
  // The wizard's own connection is closed before the old server is stopped.
  CloseRemoteSession();
  Trace("-DoEndeDeinstall Server");
  const ProgramKeys& p = state_.Program;
  // The removal needs the old server's install.log; without it the click shows this error and
  // stays on the step.
  if (!Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), "install.log"))
    throw WizardError("Datei install.log nicht gefunden!");
  // Step 46 stops the old server and removes it (RunWork), then decides the installation kind again.
  GotoStep(Step::RemovingOldServer);
}

void Wizard::ButtonClearRegClick() {
  Trace("-ButtonClearRegClick");
  // The question is asked first. The step is checked only after the answer, so a Yes on any other
  // step does nothing.
  if (!tracing_view_.AskYesNo("Die Registrierungseinträge der Vorgängerversion löschen, \rso dass die Installation "
                              "fortgeführt werden kann?\r\rHinweis: Es werden keine Dateien, keine Startverweise "
                              "und\rkeine Deinstallationseinträge (Systemsteuerung-Software) entfernt!") ||
      current_step() != Step::OldServerFound)
    return;
  // After the old registry entries are cleared, the wizard starts again at the welcome step.
  if (DuringWork([&] { return work_.ClearOldRegistry(*this); })) GotoStep(Step::Welcome);
}

// ---------------------------------------------------------------------------------------------------
// Start of the installed product

void Wizard::RunStartExePrograms() {
  const ScriptReader& sc = state_.Script;
  std::string client = base::PathWithBackslash(state_.ClientFolder());  // the edit may hold it without one
  std::string info = sc.ReadString("StartExe", "Info", "");
  std::string on_cd = sc.ReadString("StartExe", "OnCD", "");
  std::string in_inst = sc.ReadString("StartExe", "InInstfolder", "");
  // A program on the medium runs from the source folder, a program in the installation from the
  // client folder. Both run when both are listed, that one first, each waited for.
  if (!on_cd.empty()) {
    std::string prog = state_.SourceFolder + on_cd;
    // Each program is started with the client folder as its argument and its own folder as the
    // working folder.
    env_.RunAndWait(info, prog, client, base::FolderOf(prog));
  }
  if (!in_inst.empty()) {
    std::string prog = client + in_inst;
    env_.RunAndWait(info, prog, client, base::FolderOf(prog));
  }
}

void Wizard::StartAppMainExe() {
  Trace("-StartAppMainExe");
  std::string client = base::PathWithBackslash(state_.ClientFolder());  // the edit may hold it without one
  if (!env_.ShellOpen(client + state_.Program.AppMainExe, client))
    tracing_view_.Message("Kann " + state_.Program.AppName + " nicht starten!");
  // The run ends successfully even when the product could not be started; the message is shown
  // first.
  CloseWith(kExitOk);
}

void Wizard::StartAppMainExeNet() {
  Trace("-StartAppMainExeNet");
  // A hidden start option leaves the step without closing; SilentNext then ends the finished step.
  if (!state_.form.Visible("CBStartAppMainExe")) return;
  std::string client = base::PathWithBackslash(state_.ClientFolder());  // the edit may hold it without one
  if (!env_.ShellOpen(client + state_.Program.AppMainExeNet, client))
    tracing_view_.Message("Kann " + state_.Program.AppName + " nicht starten!");
  CloseWith(kExitOk);
}

void Wizard::CBStartAppMainExeClick() {
  const Control& c = state_.form.Get("CBStartAppMainExe");
  // A tag of 1 suppresses the hint, and it is given only when the box is not checked.
  if (c.tag == 1 || c.checked) return;
  tracing_view_.Message(
      "WICHTIG: Erst wenn das Programm das erste Mal gestartet wurde, sind die "
      "Initialisierungen abgeschlossen.");
}

// ---------------------------------------------------------------------------------------------------
// Other handlers

void Wizard::AutoTimerTimer() {
  Trace("-AutoTimerTimer");
  // The timer fires once: the flag is cleared before the silent run presses Next.
  want_auto_timer_ = false;
  SilentNext();
}

void Wizard::LabelSteppDblClick(bool ctrl, bool shift) {
  // Jumps made from the step label skip each step's work and the silent continuation, and the flag
  // is cleared after the jump.
  state_.StepWorkSuppressed = true;
  // Ctrl asks to cancel, Shift moves one step back and a plain double-click one step forward;
  // GotoStep ignores numbers outside the step range.
  if (ctrl)
    DoAbort();
  else if (shift)
    GotoStep(state_.CurrentStep - 1);
  else
    GotoStep(state_.CurrentStep + 1);
  state_.StepWorkSuppressed = false;
}

void Wizard::DropFiles(const std::vector<std::string>& files) {
  // Drops are taken only before the first Next and while the wizard is open.
  if (!state_.AcceptDrops || closed_) return;
  Trace("-WMDropFiles: begin");
  std::vector<std::string> packs;
  std::string others;
  for (const std::string& file : files) {
    // Only .KVP files count as service packs, with the extension compared case-insensitively. The
    // same path dropped twice, in any case, is taken once.
    if (base::EqualsIgnoreCase(Extension(file), ".KVP")) {
      bool dup = false;
      for (const std::string& p : packs) dup = dup || base::EqualsIgnoreCase(p, file);
      if (!dup) packs.push_back(file);
    } else {
      others += (others.empty() ? "" : ";") + file;
    }
  }
  // Sorted by upper-case path, so the order ignores case before the working steps order the packs
  // again.
  std::sort(packs.begin(), packs.end(),
            [](const std::string& a, const std::string& b) { return base::ToUpperText(a) < base::ToUpperText(b); });
  // Every other file is named in one message, separated by semicolons.
  if (!others.empty()) tracing_view_.Message("Keine Service-Pack-Datei:\n" + others);
  packs = work_.OrderServicePacks(*this, std::move(packs));
  // Each pack checks its build against the script the previous one left; a refused pack ends the handling.
  for (const std::string& pack : packs) {
    Trace("ApplyServicePack: " + pack);
    // A refused pack stops the handling; packs after it are not applied.
    if (!work_.ApplyServicePack(*this, pack)) break;
    try {
      // Each pack may change the script, so it is read again before the next pack checks its
      // build.
      LoadInstallScript();
    } catch (const StartAborted&) {  // the new script names files the medium lacks: as at start-up
      CloseWith(kExitStartFailed);
      break;
    }
  }
  Trace("-WMDropFiles: end");
}

void Wizard::DirectoryEditClientChange() {
  std::string folder = base::PathWithBackslash(state_.form.Text("DirectoryEditClient"));
  const std::string& forbidden = state_.Program.FileNotExist;
  // The folder, with its trailing backslash, needs at least 6 characters, and the script's
  // forbidden file must not exist in it. Example: "C:\" is rejected as too short, while "D:\Prog\"
  // is accepted if the forbidden file is absent.
  bool ok = folder.size() >= 6 && (forbidden.empty() || !env_.FileExists(folder + forbidden));
  state_.form.SetEnabled("ButtonNext", ok);
  Sync();
}

void Wizard::DirectoryEditDBServerChange() {
  const std::string& t = state_.form.Text("DirectoryEditDBServer");
  // A trailing backslash is added as soon as the text lacks one; the edit then shows the changed
  // text.
  if (!t.empty() && t.back() != '\\') state_.form.SetText("DirectoryEditDBServer", t + "\\");
  Sync();
}

void Wizard::RadioButtonLizClick() {
  Form& f = state_.form;
  // Same rule as PrepareStep applies when entering the licence step: Abort after any choice, Next
  // only after acceptance.
  f.SetEnabled("ButtonAbort", f.Checked("RadioButtonLizOK") || f.Checked("RadioButtonLizNO"));
  f.SetEnabled("ButtonNext", f.Checked("RadioButtonLizOK"));
  Sync();
}

void Wizard::KompCheckListBoxClick(int index) {
  // Clicks outside the list, such as index -1, are ignored; the list's order matches Komps.
  if (index < 0 || static_cast<size_t>(index) >= state_.Komps.size()) return;
  // Shows the component's Description from its script section.
  state_.form.SetText("LabelCompDesc", state_.Script.ReadString(state_.Komps[index].Section, "Description", ""));
  Sync();
}

void Wizard::KompCheckListBoxClickCheck() {
  // A changed check mark changes the needed space, so both space labels are recomputed.
  UpdateSpaceTexts();
  Sync();
}

void Wizard::SetupTypeClick() {
  UpdateSpaceTexts();
  Sync();
}

void Wizard::ServiceAccountClick() {
  Form& f = state_.form;
  // The system account may show the service on the desktop; a named account needs its name and two
  // password fields instead.
  bool system = f.Checked("RBServiceSystem");
  f.SetEnabled("CBServiceDesktop", system);
  // Leaving the system account unchecks the desktop option, so it is not kept for a named account.
  if (!system) f.SetChecked("CBServiceDesktop", false);
  for (const char* c :
       {"EditServiceAccount", "LabelServicePwd1", "EditServicePwd1", "LabelServicePwd2", "EditServicePwd2"}) {
    f.SetEnabled(c, !system);
    // With the system account, the three edit fields are emptied while the labels keep their text,
    // so no stale account or password stays on the page.
    if (system && std::string(c).rfind("Edit", 0) == 0) f.SetText(c, "");
  }
  Sync();
}

void Wizard::ProtocolClick() {
  Form& f = state_.form;
  // The plain port button follows the TCP/IP choice; the secured port and both password fields
  // follow the secured choice.
  f.SetEnabled("HotBitBtnPort1", f.Checked("CBTcpIp"));
  bool secured = f.Checked("CBSecured");
  for (const char* c : {"HotBitBtnPort2", "EditPwd1", "EditPwd2"}) f.SetEnabled(c, secured);
  Sync();
}

void Wizard::CloseBox() {
  if (closed_) return;
  // While working_ is set, the close box is refused and the wizard stays open.
  if (working_) {
    // Closing now would end the process while files are copied or removed, with no outcome shown.
    Trace("-FormClose: abgelehnt, ein Arbeitsschritt läuft");
    tracing_view_.Message(
        "Der Installationsassistent kann erst beendet werden, wenn der laufende Arbeitsschritt "
        "abgeschlossen ist.");
    return;
  }
  Trace("-FormClose");
  // Closing outside a working step ends the run as aborted.
  CloseWith(kExitAborted);
}

}  // namespace qv::wizard
