#include "wizard/model/wizard.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/encoding.h"
#include "base/scramble.h"
#include "base/text.h"

namespace qv::wizard {

namespace {

// True for an argument that can be the installation source: not a switch and not a "Key=value" setting.
bool IsSourceArgument(const std::string& arg) {
  return !arg.empty() && arg[0] != '/' && arg[0] != '-' && arg.find('=') == std::string::npos;
}

const char* JaNein(bool b) { return b ? "Ja" : "Nein"; }

bool In(int n, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), n) != set.end(); }

std::string DefText(const std::string& name) {
  for (const ControlDef& d : ControlDefs())
    if (name == d.name) return d.text;
  return "";
}

std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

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

const char kHashLine[] = "######################################################";
const char kStillRunning[] = " ist noch gestartet!\nBitte zuerst beenden";

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Messages

bool Wizard::TracingView::AskYesNo(const std::string& text) {
  bool yes = inner_.AskYesNo(text);
  env_.Trace("Frage: " + text + " -> " + JaNein(yes));
  return yes;
}
void Wizard::TracingView::Message(const std::string& text) {
  env_.Trace("Meldung: " + text);
  inner_.Message(text);
}
void Wizard::TracingView::ShowError(const std::string& text) {
  env_.Trace("Fehler: " + text);
  inner_.ShowError(text);
}

Wizard::Wizard(Env& env, View& view, WorkSteps& work) : env_(env), view_(view), tracing_view_(view, env), work_(work) {}

std::string Wizard::ResolveFolder(const std::string& text, const std::string& base) {
  return qv::wizard::ResolveFolder(text, base, [this](int kind) { return env_.SpecialFolder(kind); });
}

std::string Wizard::ResolveFile(const std::string& base, const std::string& text) {
  return qv::wizard::ResolveFile(base, text, [this](int kind) { return env_.SpecialFolder(kind); });
}

bool Wizard::Exists(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return false;
  return env_.FileExists(folder + name);
}

std::string Wizard::ReadRegPath(const std::string& key, const std::string& name) {
  return base::PathWithBackslash(env_.ReadRegString(RegRoot::kLocalMachine, key, name, ""));
}

void Wizard::Decision(int number, const std::string& name, bool answer) {
  Trace("{" + std::to_string(number) + "} " + name + "=" + JaNein(answer));
}

void Wizard::CloseWith(int code) {
  if (closed_) return;
  closed_ = true;
  exit_code_ = code;
  view_.Close();
}

// ---------------------------------------------------------------------------------------------------
// Start-up

void Wizard::FatalMissingFiles() {
  tracing_view_.ShowError("Installationsdateien nicht gefunden!");
  if (env_.TraceOn()) return;  // with a trace file the start goes on, for diagnosis
  throw StartAborted{};
}

bool Wizard::FormCreate(const StartupInfo& info) {
  tag_ = 99;
  Form& f = state_.form;
  unscramble_ = info.Unscramble;
  state_.Args = info.Args;
  state_.Switch = ParseSwitches(info.Args);
  std::string verein;
  if (FindParam(info.Args, "Verein", &verein)) state_.VereinNr = std::atoi(verein.c_str());
  try {
    state_.SourceFolder = base::PathWithBackslash(info.ExeFolder);
    bool nt4 = info.WindowsMajor >= 4;
    f.SetEnabled("RBDBServerService", nt4);
    f.SetVisible("RBAllUsers", nt4);
    f.SetVisible("RBOnlyI", nt4);
    f.SetVisible("Label120", nt4);
    std::string user = info.UserName;
    while (!user.empty() && user.back() == '\0') user.pop_back();
    f.SetText("RBOnlyI", FormatWithName(DefText("RBOnlyI"), user));
    f.SetVisible("LabelStepp", env_.TraceOn());
    view_.ShowPage(0);
    Trace(kHashLine);
    Trace("INSTALL - Start");
    if (env_.FileExists(state_.SourceFolder + "Install\\Install.ins")) state_.SourceFolder += "Install\\";
    if (env_.FileExists(state_.SourceFolder + "Lizenz.rtf")) {
      license_file_ = state_.SourceFolder + "Lizenz.rtf";
    } else {
      f.SetText("RichEditLizenz", "*** Die Datei Lizenz.rtf wurde nicht gefunden! ***");
    }
    if (!env_.FileExists(state_.SourceFolder + "Install.ins")) FatalMissingFiles();
    // The installation source is the first argument that names a place, not a switch ("/Silent") or a
    // setting ("ServerName=..."): it is stored as the uninstall value "InstallSource".
    state_.SourceText = info.ExePath;
    if (!info.Args.empty() && IsSourceArgument(info.Args[0])) state_.SourceText = info.Args[0];
    state_.ScriptFile = info.ScriptFile;
    std::string install_client = env_.SystemDatReadString("Database", "InstallClient", "");
    if (base::EqualsIgnoreCase(install_client, "Ja")) f.SetChecked("RBClientJa", true);
    if (base::EqualsIgnoreCase(install_client, "Nein")) f.SetChecked("RBClientNein", true);
    if (state_.Switch.OnlyClient) f.SetChecked("RBClientJa", true);
    if (state_.Switch.OnlyServer) f.SetChecked("RBClientNein", true);
    LoadInstallScript();
    if (state_.Switch.Help) {
      tracing_view_.Message(HelpText(state_.Program.Enduser > 0));
      exit_code_ = kExitOk;
      return false;
    }
    work_.OnStart(*this);
    button_pics_ = state_.Program.WithOutButtonPics <= 0;
    GotoStep(1);
    if (info.WindowsMajor <= 4) {
      want_warnung_timer_ = true;
      f.SetEnabled("ButtonNext", false);
    }
    state_.AcceptDrops = true;
    tag_ = 0;
    want_auto_timer_ = state_.Switch.Silent;
    Sync();
    return true;
  } catch (const StartAborted&) {
    exit_code_ = kExitStartFailed;
    return false;
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
    exit_code_ = kExitStartFailed;
    return false;
  }
}

void Wizard::LoadInstallScript() {
  InstallState& s = state_;
  Form& f = s.form;
  // 1. The script, unscrambled line by line.
  std::string raw;
  if (!env_.ReadFile(s.SourceFolder + "Install.ins", &raw)) raw.clear();
  std::string text = UnscrambleScript(
      raw, unscramble_ ? unscramble_ : [](const std::string& line, int i) {
        return qv::base::ScrambleText(line, qv::base::ScriptLineKey(i));
      });
  if (!s.ScriptFile.empty()) env_.WriteFile(s.ScriptFile, text);
  s.Script.Parse(text);
  const ScriptReader& sc = s.Script;

  // 2. Archives.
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
  s.VereinCount = static_cast<int>(sc.ReadInteger("Verein", "Count", 0));
  bool missing = false;
  for (const Arc& a : arcs) {
    bool verein = std::string(a.section) == "Verein";
    *a.size = (verein && s.VereinCount < 1) ? 0 : sc.ReadInteger(a.section, a.key, 0);
    if (*a.size > 0 && !env_.FileExists(s.SourceFolder + a.file)) {
      Trace(std::string("Archiv fehlt: ") + a.file);
      missing = true;
    }
  }
  if (missing) FatalMissingFiles();

  // 3. [Program] keys in order.
  ProgramKeys& p = s.Program;
  auto str = [&](const char* key, const std::string& def) { return sc.ReadString("Program", key, def); };
  p.AppName = str("AppName", "");
  if (p.AppName.empty()) FatalMissingFiles();
  p.AppNameQV = str("AppNameQV", p.AppName + " QV");
  p.AppNameNet = str("AppNameNet", p.AppName + " Net");
  p.ProductID = str("ProductID", "QuarvelNx");
  p.ProductIDQV = str("ProductIDQV", p.ProductID + " QV");
  p.ProductIDNet = str("ProductIDNet", p.ProductID + " Net");
  p.Company = str("Company", "Morvane");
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
  s.FullVersion = p.MajorProductVersion * 100000 + p.MinorProductVersion * 10000 + p.BuildProductVersion;
  s.VersionText = std::to_string(p.MajorProductVersion) + "." + std::to_string(p.MinorProductVersion);

  // 4.-7. Registry keys and folders.
  if (!p.AppRegPathKey.empty() && p.AppRegPathKey.back() == '\\') p.AppRegPathKey.pop_back();
  if (!p.AppRegPathKeyDBSrv.empty() && p.AppRegPathKeyDBSrv.back() == '\\') p.AppRegPathKeyDBSrv.pop_back();
  if (!p.AppRegPathKey.empty() && !p.AppRegPathEntry.empty())
    f.SetText("DirectoryEditClient", ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry));
  else
    FatalMissingFiles();
  if (!p.AppRegPathKeyDBSrv.empty() && !p.AppRegPathEntryDBSrv.empty())
    f.SetText("DirectoryEditDBServer", ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv));
  else
    FatalMissingFiles();
  p.AppNormalPath = base::PathWithBackslash(ResolveFolder(p.AppNormalPath, ""));
  p.AppNormalPathDBSrv = base::PathWithBackslash(ResolveFolder(p.AppNormalPathDBSrv, ""));
  if (f.Text("DirectoryEditClient").empty()) f.SetText("DirectoryEditClient", p.AppNormalPath);
  if (f.Text("DirectoryEditDBServer").empty()) f.SetText("DirectoryEditDBServer", p.AppNormalPathDBSrv);
  std::string server = f.Text("DirectoryEditDBServer");
  std::string db = env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "DBPath", "");
  std::string updb = env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "UpdatePath", "");
  f.SetText("DirectoryEditDB", db.empty() ? server + p.NxDataDBsrv + "\\" : db);
  f.SetText("DirectoryEditUpdateDB", updb.empty() ? server + p.NxUpdateDBsrv + "\\" : updb);

  // 8. Moving tax files in and out.
  if (env_.SystemDatReadString("Database", "EinAuslagern", "") == "Ja")
    f.SetChecked("RBEinAuslagern", true);
  else
    f.SetChecked("RBOnlyNet", true);

  // 9.-10. Components.
  s.Komps.clear();
  int setup_typ = std::atoi(env_.SystemDatReadString("Komponents", "SetupTyp", "0").c_str());
  for (const std::string& section : sc.SectionKeys("Komponents")) {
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
    k.Checked = recorded == "1" || (k.Default && recorded.empty());
    s.Komps.push_back(k);
  }
  f["KompCheckListBox"].lines.clear();
  for (const KompItem& k : s.Komps) f["KompCheckListBox"].lines.push_back(k.Name);
  if (s.Komps.empty()) setup_typ = 0;

  // 11. Files the product creates itself.
  s.ExtraCreatedFiles.clear();
  int64_t n = sc.ReadInteger("Uninstall", "DeleteFiles", 0);
  for (int64_t i = 1; i <= n && i <= 100000; ++i)
    s.ExtraCreatedFiles.push_back(sc.ReadString("Uninstall", "DeleteFile" + std::to_string(i), ""));

  // 12. Setup type.
  for (const char* rb : {"RBVollstaendig", "RBMinimal", "RBAngepasst"}) f.SetChecked(rb, false);
  if (setup_typ == 0) f.SetChecked("RBVollstaendig", true);
  if (setup_typ == 1) f.SetChecked("RBMinimal", true);
  if (setup_typ == 2) f.SetChecked("RBAngepasst", true);

  // 13.-14. Texts.
  f.SetText("Caption", FormatWithName("%s - Installationsassistent", p.AppName));
  for (const char* name : kNameCaptions) f.SetText(name, FormatWithName(DefText(name), p.AppName));
  f.SetText("Label15", sc.ReadString("Info", "Text", ""));
  f.SetVisible("CBStartAppMainExe", sc.ReadBool("StartExe", "StartAppMainExe", false));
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
    std::string hint = "Version " + s.VersionText + " (Build " + std::to_string(p.BuildProductVersion) + ")";
    f["Label1"].hint = hint;
    f["Label2"].hint = hint;
  }
  // 15.
  if (s.Switch.Repair) f.SetChecked("RBReparieren", true);
}

void Wizard::FormDestroy() {
  state_.Komps.clear();
  if (!state_.ScriptFile.empty()) env_.DeleteFileForced(state_.ScriptFile);
  Trace("INSTALL - Ende");
  Trace(kHashLine);
}

void Wizard::WarnungTimerTimer() {
  std::string q = FormatWithName(
      "Die von Ihnen eingesetzte WINDOWS-Version wird von MICROSOFT und von der Finanzverwaltung (ELSTER) "
      "nicht mehr unterstützt. Sie ist für Programme dieser Größenordnung nicht mehr geeignet. Die "
      "Installation kann unerwartet abbrechen oder %0:s kann im Betrieb unerwartete Fehler produzieren. "
      "Soll %0:s dennoch installiert werden? ",
      state_.Program.AppName);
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
  if (!env_.EnsureAdminRights("Zur Installation benötigt das Programm administrative Rechte. Geben Sie im "
                              "folgenden Dialog Benutzername und Kennwort eines Administrators an.")) {
    Trace("{1} AlteVersion: keine administrativen Rechte");
    throw SilentAbort{};
  }
  env_.AllowThroughFirewall();
  state_.OldVersionFolder.clear();
  bool answer = false;
  if (state_.Program.AppRegPathKey.find("Morvane") != std::string::npos) {
    state_.OldVersionFolder = ReadRegPath("\\Software\\Morvane\\Morvane Quarvel", "InstallPath");
    answer = Exists(state_.OldVersionFolder, "Hostiface5.bpl");
  }
  Decision(1, "AlteVersion", answer);
  return answer;
}

bool Wizard::ErstinstallationV11x(bool from_decide) {
  InstallState& s = state_;
  Form& f = s.form;
  if (s.FirstInstallChecked) {
    Trace(std::string("{2} ErstinstallationV11x=") + JaNein(s.FirstInstallAnswer == 1) + " (bereits geprüft)");
    return s.FirstInstallAnswer == 1;
  }
  if (s.Switch.OnlyClient) {
    s.FirstInstall = false;
    s.FirstInstallChecked = true;
    s.FirstInstallAnswer = 2;
    Decision(2, "ErstinstallationV11x", false);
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
  s.FirstInstall =
      !(Exists(client, p.AppMainExe) && Exists(client, "Hostiface10.bpl")) && !Exists(server, p.AppMainExeDBSrv);
  // Server search: this build has no network access; a medium without network files searches nothing.
  bool local_server = NxDBServerLokalInstalliert();
  server_found_ = false;
  if (s.Sizes.Net > 0) Trace("FindServer: " + NotAvailableText("Datenbankserver suchen"));
  s.FirstInstallChecked = true;
  if (s.FirstInstallAnswer == 0) s.FirstInstallAnswer = s.FirstInstall ? 1 : 2;
  (void)local_server;
  if (from_decide && !s.FirstInstall && p.Enduser <= 0) {
    bool netz = s.Switch.OnlyClient || server_found_ || Exists(client, p.AppMainExeNet) ||
                Exists(server, p.AppMainExeDBSrv) ||
                base::EqualsIgnoreCase(env_.SystemDatReadString("Database", "NetAP", ""), "Ja");
    f.SetChecked(netz ? "RBNetz" : "RBLocal", true);
    Trace(std::string("    ErstinstallationV11x - Local=") + JaNein(f.Checked("RBLocal")));
  }
  if (!s.FirstInstall) env_.SystemDatEnsureExists();
  Decision(2, "ErstinstallationV11x", s.FirstInstall);
  return s.FirstInstall;
}

bool Wizard::ClientBereitsInstalliert() {
  const ProgramKeys& p = state_.Program;
  bool answer = false;
  if (!env_.SystemDatReadString("Database", "NetAP", "").empty()) {
    std::string client = ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry);
    answer = Exists(client, p.AppMainExe) || Exists(client, p.AppMainExeNet);
  }
  state_.form.SetVisible("Label_IO_Update", answer);
  Decision(9, "ClientBereitsInstalliert", answer);
  return answer;
}

bool Wizard::ServerBereitsInstalliert() {
  const ProgramKeys& p = state_.Program;
  bool answer = Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), p.AppMainExeDBSrv);
  Decision(10, "ServerBereitsInstalliert", answer);
  return answer;
}

bool Wizard::MustCopyVereinFiles() {
  bool answer = state_.VereinNr != 0;
  Decision(13, "MustCopyVereinFiles", answer);
  return answer;
}

bool Wizard::CanDeinstallVorgaengerversion() {
  const ProgramKeys& p = state_.Program;
  bool answer = Exists(ReadRegPath(p.AppRegPathKey, p.AppRegPathEntry), "install.log");
  Decision(15, "CanDeinstallVorgaengerversion", answer);
  return answer;
}

bool Wizard::SetuptypAngepasst() {
  bool answer = state_.form.Checked("RBAngepasst");
  Decision(20, "SetuptypAngepasst", answer);
  return answer;
}

bool Wizard::ProgrammNichtGestartet() {
  const std::string& title = state_.Program.AppMainWindowName;
  bool running =
      (!title.empty() && env_.AppWindowExists(title)) || (title != "Quarvel" && env_.AppWindowExists("Quarvel"));
  Decision(26, "ProgrammNichtGestartet", !running);
  return !running;
}

bool Wizard::OhneSetuptyp() {
  bool answer = state_.OhneSetuptyp();
  Decision(29, "OhneSetuptyp", answer);
  return answer;
}

int Wizard::GetQVFullProductVersion() {
  auto num = [&](const char* key) { return std::atoi(env_.SystemDatReadString("Version", key, "0").c_str()); };
  int v =
      num("AktMajorProductVersion") * 100000 + num("AktMinorProductVersion") * 10000 + num("AktBuildProductVersion");
  Trace("-GetQVFullProductVersion=" + std::to_string(v));
  return v;
}

bool Wizard::NxDBServerLokalInstalliert() {
  const ProgramKeys& p = state_.Program;
  bool answer = Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), p.AppMainExeDBSrv);
  Decision(14, "NxDBServerLokalInstalliert", answer);
  return answer;
}

bool Wizard::CanDeinstallVorgaengerNxServer() {
  const ProgramKeys& p = state_.Program;
  bool answer = Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), "install.log");
  Decision(18, "CanDeinstallVorgaengerNxServer", answer);
  return answer;
}

bool Wizard::ServerFehltWarDa() {
  const ProgramKeys& p = state_.Program;
  bool answer = !env_.ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "DBPath", "").empty() &&
                !Exists(ReadRegPath(p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv), p.AppMainExeDBSrv);
  Decision(30, "ServerFehltWarDa", answer);
  return answer;
}

bool Wizard::Netzversion() {
  bool answer = state_.form.Checked("RBNetz");
  if (env_.KeyDown('C') && env_.KeyDown('S')) answer = false;
  if (state_.Switch.OnlyClient) answer = true;
  if (answer && !state_.Switch.OnlyClient && !server_found_ && ServerBereitsInstalliert()) {
    Decision(3, "Netzversion", answer);
    throw WizardError(NotAvailableText("Datenbankserver starten"));
  }
  Decision(3, "Netzversion", answer);
  return answer;
}

bool Wizard::DBServerVeraltet() {
  bool answer = false;  // no server is reached in this build, so none is outdated
  Decision(5, "DBServerVeraltet", answer);
  return answer;
}

bool Wizard::UpdateDBveraltet() {
  if (state_.Switch.OnlyClient) {
    Decision(6, "UpdateDBveraltet", false);
    return false;
  }
  throw WizardError(NotAvailableText("Update-Datenbank prüfen"));
}

bool Wizard::FindServeradresse() {
  tracing_view_.ShowError(NotAvailableText("Datenbankserver unter einer Adresse suchen") + "\n\nDatenbankserver " +
                          state_.form.Text("EditServeradresse") + " nicht gefunden!");
  Decision(7, "FindServeradresse", false);
  return false;
}

bool Wizard::CheckServiceAccount() {
  const Form& f = state_.form;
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

bool Wizard::ApplyProtocolPage() {
  const Form& f = state_.form;
  if (f.Checked("CBSecured") && f.Text("EditPwd1") != f.Text("EditPwd2")) {
    tracing_view_.Message("Das Kennwort stimmt mit der Kennwortbestätigung nicht überein!");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Routing

void Wizard::DecideInstallKind() {
  if (ErstinstallationV11x(true)) return GotoStep(3);
  if (!Netzversion()) return ChooseLocalStep();
  if (ServerFehltWarDa()) return GotoStep(5);
  ChooseServerStep();
}

void Wizard::ChooseLocalStep() { GotoStep(ClientBereitsInstalliert() ? 41 : 18); }
void Wizard::ChooseNetworkStep() { GotoStep(ClientBereitsInstalliert() ? 31 : 15); }
void Wizard::ChooseServerStep() {
  if (DBServerVeraltet()) return GotoStep(7);
  if (UpdateDBveraltet()) return GotoStep(14);
  ChooseNetworkStep();
}

int Wizard::PageOfStep(int n) {
  switch (n) {
    case 1:
      return 0;
    case 51:
      return 23;
    case 2:
    case 7:
      return 1;
    case 3:
      return 2;
    case 5:
      return 4;
    case 6:
      return 5;
    case 43:
      return 24;
    case 8:
      return 6;
    case 9:
      return 7;
    case 44:
      return 20;
    case 52:
      return 25;
    case 10:
    case 11:
    case 13:
    case 14:
    case 19:
    case 23:
    case 27:
      return 8;
    case 15:
      return 10;
    case 16:
    case 20:
    case 24:
    case 25:
    case 37:
    case 38:
    case 39:
      return 11;
    case 17:
    case 18:
      return 12;
    case 21:
    case 22:
    case 34:
    case 42:
      return 13;
    case 26:
    case 35:
      return 14;
    case 28:
    case 30:
    case 40:
      return 15;
    case 31:
    case 41:
      return 16;
    case 32:
      return 17;
    case 36:
    case 46:
      return 18;
    case 33:
      return 19;
    case 45:
      return 21;
    case 47:
    case 48:
    case 49:
    case 50:
      return 22;
    default:
      return -1;
  }
}

void Wizard::SetNextCaption(const std::string& caption, int glyph) {
  Form& f = state_.form;
  f.SetText("ButtonNext", caption);
  f["ButtonNext"].glyph = button_pics_ ? glyph : kGlyphNone;
}

void Wizard::ApplyButtonRules(int n) {
  Form& f = state_.form;
  f.SetEnabled("ButtonBak", In(n, {2,  3,  5,  6,  8,  9,  16, 17, 18, 20, 21, 22, 24, 25, 26, 32,
                                   34, 35, 37, 38, 39, 41, 42, 43, 44, 47, 48, 49, 50, 51, 52}));
  f.SetEnabled("ButtonAbort", In(n, {1, 2, 3, 5, 8, 9, 15, 17, 18, 21, 22, 26, 31, 32, 34, 35, 41, 42, 43, 44, 52}));
  f.SetEnabled("ButtonNext", !In(n, {10, 11, 13, 14, 19, 23, 27, 29, 36, 46}));
  if (In(n, {6, 7, 16, 20, 24, 25, 37, 38, 39, 45}))
    SetNextCaption("&Beenden", kGlyphExit);
  else if (In(n, {28, 30, 33, 40}))
    SetNextCaption("&Fertigstellen", kGlyphTick);
  else
    SetNextCaption("&Weiter", kGlyphRight);
  f.SetText("ButtonAbort", n == 31 ? "&Beenden" : "&Abbrechen");
  f["ButtonAbort"].glyph = button_pics_ ? (n == 31 ? kGlyphExit : kGlyphDelete) : kGlyphNone;
  f["ButtonBak"].glyph = kGlyphNone;
}

void Wizard::UpdateSpaceTexts() {
  const InstallState& s = state_;
  long long need = s.Sizes.Main + s.Sizes.W98 + s.Sizes.Com + s.Sizes.Win;
  for (size_t i = 0; i < s.Komps.size(); ++i)
    if (s.IsKompSelected(i)) need += s.Script.ReadInteger(s.Komps[i].Section, "FilesSize", 0);
  std::string text = "Benötigter Speicherplatz: " + MegaBytes(need);
  long long free_bytes = env_.FreeBytes(s.ClientFolder());
  if (free_bytes >= 0) text += ", verfügbar auf dem Ziellaufwerk: " + MegaBytes(free_bytes);
  if (free_bytes >= 0 && free_bytes < need) text += " - nicht genügend Speicherplatz!";
  state_.form.SetText("LabelSetupSpace", text);
  state_.form.SetText("LabelKompSpace", text);
}

void Wizard::PrepareStep(int n) {
  Form& f = state_.form;
  if (n == 41) f.SetVisible("PanelUpdate", GetQVFullProductVersion() < state_.FullVersion);
  if (n == 2) {
    f.SetVisible("LabelOldClient", true);
    f.SetVisible("CBCopyOldVersionData", true);
    f.SetVisible("LabelOldServer", false);
    f.SetVisible("LabelOldServerNet", false);
    state_.CanAutoUpdateOld = CanDeinstallVorgaengerversion();
    f.SetVisible("LabelOldNoAutoUpdate", false);
    f.SetVisible("LabelOldNoAutoUpdate2", false);
    f.SetVisible("ButtonClearReg", false);
    f.SetVisible("LabelAutoUpdate", true);
  }
  if (n == 7) {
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
    bool local = NxDBServerLokalInstalliert();
    f.SetVisible("LabelOldServer", local);
    f.SetVisible("LabelOldServerNet", !local);
    state_.CanAutoUpdateOld = local && CanDeinstallVorgaengerNxServer();
    bool manual = local && !state_.CanAutoUpdateOld;
    f.SetVisible("LabelOldNoAutoUpdate", manual);
    f.SetVisible("LabelOldNoAutoUpdate2", manual);
    f.SetVisible("ButtonClearReg", manual);
    f.SetVisible("LabelAutoUpdate", state_.CanAutoUpdateOld);
    if (state_.CanAutoUpdateOld) {
      f.SetEnabled("ButtonAbort", true);
      SetNextCaption("&Weiter", kGlyphRight);
    }
  }
  if (n == 8) {
    f.SetVisible("CBAutoStart", f.Checked("RBDBServerExe"));
    f.SetText("Label24",
              f.Checked("RBDBServerService") ? "Zielordner DB-Server (Dienst)" : "Zielordner DB-Server (Programm)");
  }
  if (In(n, {16, 20, 24, 25, 37, 38, 39})) {
    bool change = In(n, {37, 38, 39});
    f.SetVisible("LabelNoClientAenderung", change);
    f.SetVisible("LabelOhneClient", !change);
  }
  f.SetVisible("Label29", n == 40);
  f.SetVisible("Label13", n == 28 || n == 30);
  if (In(n, {29, 36, 46})) {
    f["ProgressBarU"].pos = 0;
    f.SetVisible("LabelDeinstFail", false);
    for (const char* t : {"LabelH1", "LabelH2", "LabelH3", "LabelHReg", "LabelHFiles", "LabelHFolders"})
      f.SetVisible(t, false);
    bool old = n != 36;
    for (const char* t : {"Label109", "Label110", "Label111"}) f.SetVisible(t, old);
    for (const char* t : {"Label34", "Label61", "Label31"}) f.SetVisible(t, !old);
  }
  if (n == 51) {
    f.SetEnabled("ButtonAbort", f.Checked("RadioButtonLizOK") || f.Checked("RadioButtonLizNO"));
    f.SetEnabled("ButtonNext", f.Checked("RadioButtonLizOK"));
  }
  if (n == 17 || n == 18) DirectoryEditClientChange();
  if (In(n, {21, 22, 34, 42, 47, 48, 49, 50})) UpdateSpaceTexts();
}

void Wizard::GotoStep(int n) {
  if (closed_ || n < 1 || n > 52) return;
  InstallState& s = state_;
  if (n == 36 && !s.StepWorkSuppressed) {
    if (!tracing_view_.AskYesNo("Wollen Sie wirklich die ausgewählte Anwendung und alle dazugehörigen "
                                "Komponenten entfernen?"))
      return;
  }
  s.form.SetText("LabelStepp", std::to_string(n));
  Trace("[" + std::to_string(n) + "]  Programmschritt = " + std::to_string(n));
  s.CurrentStep = n;
  ApplyButtonRules(n);
  PrepareStep(n);
  int page = PageOfStep(n);
  if (page >= 0) view_.ShowPage(page);
  if (n == 51) view_.Focus("RichEditLizenz");
  if (n == 16) env_.SystemDatWriteString("Database", "InstallClient", "Ja");
  if (n == 17) env_.SystemDatWriteString("Database", "InstallClient", "Nein");
  Sync();
  if (s.StepWorkSuppressed) return;
  RunWork(n);
  if (n > 1 && s.Switch.Silent) SilentNext();
}

void Wizard::NotAvailableStep(const std::string& function) {
  tracing_view_.ShowError(NotAvailableText(function));
  GotoStep(45);
}

void Wizard::RunWork(int n) {
  try {
    switch (n) {
      case 10:
        Trace("-CopyServer [10]");
        return NotAvailableStep("Datenbankserver als Programm installieren");
      case 11:
        Trace("-CopyService [11]");
        return NotAvailableStep("Datenbankserver als Dienst installieren");
      case 13:
        Trace("-CopyNetFilesVerein [13]");
        return NotAvailableStep("Update-Datenbank füllen");
      case 14:
        Trace("-CopyNetFiles [14]");
        return NotAvailableStep("Update-Datenbank füllen");
      case 46:
        return NotAvailableStep("Vorgängerversion des Datenbankservers entfernen");
      case 23: {
        bool ok = DuringWork([&] { return work_.CopyFiles(*this); });
        if (closed_) return;
        if (!ok) return GotoStep(45);
        return GotoStep(MustCopyVereinFiles() ? 19 : 30);
      }
      case 19: {
        bool ok = DuringWork([&] { return work_.CopyFilesVerein(*this); });
        if (!closed_) GotoStep(ok ? 30 : 45);
        return;
      }
      case 27: {
        bool ok = DuringWork([&] { return work_.CopyClient(*this); });
        if (!closed_) GotoStep(ok ? 28 : 45);
        return;
      }
      case 36: {
        DeinstallResult r = DuringWork([&] { return work_.DoDeinstall(*this); });
        if (closed_) return;
        if (r == DeinstallResult::kFailed) return GotoStep(45);
        if (r == DeinstallResult::kDone) return GotoStep(33);
        state_.form.SetEnabled("ButtonNext", true);
        Sync();
        return;
      }
      default:
        return;
    }
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
    GotoStep(45);
  }
}

void Wizard::SilentNext() {
  if (closed_) return;
  int before = state_.CurrentStep;
  ButtonNextClick();
  if (closed_ || state_.CurrentStep != before) return;
  // Nothing moved: an unattended run cannot go on from here.
  if (In(before, {28, 30, 40})) {
    DoEnde();
    return;
  }
  Trace("Silent: Programmschritt " + std::to_string(before) + " kann ohne Benutzereingabe nicht fortgesetzt werden");
  CloseWith(kExitFailed);
}

// ---------------------------------------------------------------------------------------------------
// Buttons

void Wizard::ButtonNextClick() {
  if (closed_) return;
  state_.AcceptDrops = false;
  Trace("-ButtonNextClick");
  try {
    NextAction();
  } catch (const SilentAbort&) {
  } catch (const std::exception& e) {
    tracing_view_.ShowError(e.what());
  }
  if (!closed_) Sync();
}

void Wizard::ButtonBakClick() {
  if (closed_) return;
  Trace("-ButtonBakClick");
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
  switch (s.CurrentStep) {
    case 1:
      return GotoStep(51);
    case 51:
      if (!ProgrammNichtGestartet()) return tracing_view_.Message(s.Program.AppName + kStillRunning);
      if (AlteVersion() && !ClientBereitsInstalliert() && !ServerBereitsInstalliert()) return GotoStep(2);
      return DecideInstallKind();
    case 2:
      return DecideInstallKind();
    case 3:
      if (Netzversion()) return GotoStep(5);
      return ChooseLocalStep();
    case 5:
      if (f.Checked("RBnoDBServer")) {
        if (base::Trim(f.Text("EditServeradresse")).empty()) return GotoStep(6);
        if (FindServeradresse()) return ChooseServerStep();
        return GotoStep(6);
      }
      if (f.Checked("RBDBServerService")) return GotoStep(43);
      return GotoStep(8);
    case 6:
    case 16:
    case 20:
    case 24:
    case 25:
    case 33:
    case 37:
    case 38:
    case 39:
    case 45:
      return DoEnde();
    case 7:
      return DoEndeDeinstall();
    case 43:
      if (CheckServiceAccount()) GotoStep(8);
      return;
    case 8:
      return GotoStep(9);
    case 9:
      return GotoStep(44);
    case 44:
      return GotoStep(52);
    case 52:
      if (ApplyProtocolPage()) GotoStep(f.Checked("RBDBServerExe") ? 10 : 11);
      return;
    case 15:
      return GotoStep(f.Checked("RBClientJa") ? 17 : 16);
    case 17:
      return GotoStep(OhneSetuptyp() ? 26 : 21);
    case 21:
      return GotoStep(SetuptypAngepasst() ? 47 : 26);
    case 47:
      return GotoStep(26);
    case 26:
      return GotoStep(27);
    case 28:
    case 40:
      RunStartExePrograms();
      if (f.Checked("CBStartAppMainExe")) return StartAppMainExeNet();
      return DoEnde();
    case 18:
      return GotoStep(OhneSetuptyp() ? 23 : 22);
    case 22:
      return GotoStep(SetuptypAngepasst() ? 48 : 23);
    case 48:
      return GotoStep(23);
    case 30:
      RunStartExePrograms();
      // An unattended run starts the product only when the script offers it (visible check box).
      if (f.Checked("CBStartAppMainExe") && (!s.Switch.Silent || f.Visible("CBStartAppMainExe")))
        return StartAppMainExe();
      return DoEnde();
    case 31:
    case 41:
      return Maintenance();
    case 34:
      return GotoStep(SetuptypAngepasst() ? 49 : 35);
    case 49:
      return GotoStep(35);
    case 35:
      return GotoStep(27);
    case 42:
      return GotoStep(SetuptypAngepasst() ? 50 : 23);
    case 50:
      return GotoStep(23);
    case 32:
      return GotoStep(36);
    case 36:
      if (f.Enabled("ButtonNext")) GotoStep(33);
      return;
    case 46:
      return GotoStep(1);
    default:
      return;  // working steps: their work enters the successor
  }
}

void Wizard::BackAction() {
  const Form& f = state_.form;
  switch (state_.CurrentStep) {
    case 2:
    case 3:
    case 18:
    case 41:
      return GotoStep(51);
    case 51:
      return GotoStep(1);
    case 5:
      return GotoStep(3);
    case 6:
    case 43:
      return GotoStep(5);
    case 8:
      return GotoStep(f.Checked("RBDBServerService") ? 43 : 5);
    case 9:
      return GotoStep(8);
    case 44:
      return GotoStep(9);
    case 52:
      return GotoStep(44);
    case 16:
    case 17:
      return GotoStep(15);
    case 20:
    case 21:
      return GotoStep(17);
    case 24:
      return GotoStep(21);
    case 47:
      return GotoStep(OhneSetuptyp() ? 17 : 21);
    case 26:
      if (SetuptypAngepasst()) return GotoStep(47);
      return GotoStep(OhneSetuptyp() ? 17 : 21);
    case 25:
      return GotoStep(26);
    case 22:
      return GotoStep(18);
    case 48:
      return GotoStep(OhneSetuptyp() ? 18 : 22);
    case 34:
    case 37:
    case 32:
      return GotoStep(31);
    case 49:
      return GotoStep(OhneSetuptyp() ? 31 : 34);
    case 35:
      if (SetuptypAngepasst()) return GotoStep(49);
      return GotoStep(OhneSetuptyp() ? 31 : 34);
    case 38:
      return GotoStep(34);
    case 39:
      return GotoStep(35);
    case 42:
      return GotoStep(41);
    case 50:
      return GotoStep(OhneSetuptyp() ? 41 : 42);
    default:
      return;
  }
}

void Wizard::AbortAction() {
  switch (state_.CurrentStep) {
    case 1:
    case 51:
    case 2:
    case 3:
    case 5:
    case 7:
    case 43:
    case 8:
    case 9:
    case 44:
    case 52:
    case 18:
    case 22:
    case 41:
    case 42:
    case 32:
      DoAbort();
      return;
    case 15:
      return GotoStep(16);
    case 17:
      return GotoStep(20);
    case 21:
      return GotoStep(24);
    case 26:
      return GotoStep(25);
    case 31:
      return GotoStep(37);
    case 34:
      return GotoStep(38);
    case 35:
      return GotoStep(39);
    default:
      return;
  }
}

void Wizard::Maintenance() {
  InstallState& s = state_;
  Form& f = s.form;
  int step = s.CurrentStep;
  if (!ProgrammNichtGestartet()) return tracing_view_.Message(s.Program.AppName + kStillRunning);
  if (f.Checked("RBAendern")) {
    if (step == 31) return GotoStep(OhneSetuptyp() ? 35 : 34);
    return GotoStep(OhneSetuptyp() ? 23 : 42);
  }
  if (f.Checked("RBReparieren")) {
    if (!s.Switch.Silent && !tracing_view_.AskYesNo("Alle Programmfeatures erneut installieren?")) return;
    // DelFileList writes its own trace line.
    if (step == 31) {
      f.SetEnabled("ButtonNext", false);
      f.SetEnabled("ButtonAbort", false);
      Sync();
      DuringWork([&] { work_.DelFileList(*this); });
      return GotoStep(40);
    }
    DuringWork([&] { work_.DelFileList(*this); });
    return GotoStep(23);
  }
  if (f.Checked("RBEntfernen")) {
    if (step == 31) return GotoStep(NxDBServerLokalInstalliert() ? 32 : 36);
    return GotoStep(36);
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
  if (!tracing_view_.AskYesNo(q)) return false;
  Trace("-DoAbort");
  CloseWith(kExitAborted);
  return true;
}

void Wizard::DoEnde() {
  if (closed_) return;
  Trace("-DoEnde");
  bool ok = In(state_.CurrentStep, {16, 20, 24, 25, 28, 30, 33, 37, 38, 39, 40});
  CloseWith(ok ? kExitOk : kExitFailed);
}

void Wizard::DoEndeDeinstall() {
  if (state_.CurrentStep != 7 || !state_.CanAutoUpdateOld) {
    Trace("-DoEndeDeinstall");
    CloseWith(kExitFailed);
    return;
  }
  Trace("-DoEndeDeinstall Server");
  NotAvailableStep("Vorgängerversion des Datenbankservers entfernen");
}

void Wizard::ButtonClearRegClick() {
  Trace("-ButtonClearRegClick");
  if (!tracing_view_.AskYesNo("Die Registrierungseinträge der Vorgängerversion löschen, \rso dass die Installation "
                              "fortgeführt werden kann?\r\rHinweis: Es werden keine Dateien, keine Startverweise "
                              "und\rkeine Deinstallationseinträge (Systemsteuerung-Software) entfernt!") ||
      state_.CurrentStep != 7)
    return;
  if (DuringWork([&] { return work_.ClearOldRegistry(*this); })) GotoStep(1);
}

// ---------------------------------------------------------------------------------------------------
// Start of the installed product

void Wizard::RunStartExePrograms() {
  const ScriptReader& sc = state_.Script;
  std::string client = base::PathWithBackslash(state_.ClientFolder());  // the edit may hold it without one
  std::string info = sc.ReadString("StartExe", "Info", "");
  std::string on_cd = sc.ReadString("StartExe", "OnCD", "");
  std::string in_inst = sc.ReadString("StartExe", "InInstfolder", "");
  if (!on_cd.empty()) {
    std::string prog = state_.SourceFolder + on_cd;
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
  CloseWith(kExitOk);
}

void Wizard::StartAppMainExeNet() {
  Trace("-StartAppMainExeNet");
  if (!state_.form.Visible("CBStartAppMainExe")) return;
  std::string client = base::PathWithBackslash(state_.ClientFolder());  // the edit may hold it without one
  if (!env_.ShellOpen(client + state_.Program.AppMainExeNet, client))
    tracing_view_.Message("Kann " + state_.Program.AppName + " nicht starten!");
  CloseWith(kExitOk);
}

void Wizard::CBStartAppMainExeClick() {
  const Control& c = state_.form.Get("CBStartAppMainExe");
  if (c.tag == 1 || c.checked) return;
  tracing_view_.Message(
      "WICHTIG: Erst wenn das Programm das erste Mal gestartet wurde, sind die "
      "Initialisierungen abgeschlossen.");
}

// ---------------------------------------------------------------------------------------------------
// Other handlers

void Wizard::AutoTimerTimer() {
  Trace("-AutoTimerTimer");
  want_auto_timer_ = false;
  SilentNext();
}

void Wizard::LabelSteppDblClick(bool ctrl, bool shift) {
  state_.StepWorkSuppressed = true;
  if (ctrl)
    DoAbort();
  else if (shift)
    GotoStep(state_.CurrentStep - 1);
  else
    GotoStep(state_.CurrentStep + 1);
  state_.StepWorkSuppressed = false;
}

void Wizard::DropFiles(const std::vector<std::string>& files) {
  if (!state_.AcceptDrops || closed_) return;
  Trace("-WMDropFiles: begin");
  std::vector<std::string> packs;
  std::string others;
  for (const std::string& file : files) {
    if (base::EqualsIgnoreCase(Extension(file), ".KVP")) {
      bool dup = false;
      for (const std::string& p : packs) dup = dup || base::EqualsIgnoreCase(p, file);
      if (!dup) packs.push_back(file);
    } else {
      others += (others.empty() ? "" : ";") + file;
    }
  }
  std::sort(packs.begin(), packs.end(),
            [](const std::string& a, const std::string& b) { return base::ToUpperText(a) < base::ToUpperText(b); });
  if (!others.empty()) tracing_view_.Message("Keine Service-Pack-Datei:\n" + others);
  if (!packs.empty()) {
    // Applying a service pack needs the update-database part, which this build does not contain: the
    // first pack fails and ends the handling, as any failing pack does.
    Trace("ApplyServicePack: " + packs.front());
    tracing_view_.ShowError(NotAvailableText("Service-Pack einspielen"));
  }
  Trace("-WMDropFiles: end");
}

void Wizard::DirectoryEditClientChange() {
  std::string folder = base::PathWithBackslash(state_.form.Text("DirectoryEditClient"));
  const std::string& forbidden = state_.Program.FileNotExist;
  bool ok = folder.size() >= 6 && (forbidden.empty() || !env_.FileExists(folder + forbidden));
  state_.form.SetEnabled("ButtonNext", ok);
  Sync();
}

void Wizard::DirectoryEditDBServerChange() {
  const std::string& t = state_.form.Text("DirectoryEditDBServer");
  if (!t.empty() && t.back() != '\\') state_.form.SetText("DirectoryEditDBServer", t + "\\");
  Sync();
}

void Wizard::RadioButtonLizClick() {
  Form& f = state_.form;
  f.SetEnabled("ButtonAbort", f.Checked("RadioButtonLizOK") || f.Checked("RadioButtonLizNO"));
  f.SetEnabled("ButtonNext", f.Checked("RadioButtonLizOK"));
  Sync();
}

void Wizard::KompCheckListBoxClick(int index) {
  if (index < 0 || static_cast<size_t>(index) >= state_.Komps.size()) return;
  state_.form.SetText("LabelCompDesc", state_.Script.ReadString(state_.Komps[index].Section, "Description", ""));
  Sync();
}

void Wizard::KompCheckListBoxClickCheck() {
  UpdateSpaceTexts();
  Sync();
}

void Wizard::SetupTypeClick() {
  UpdateSpaceTexts();
  Sync();
}

void Wizard::ServiceAccountClick() {
  Form& f = state_.form;
  bool system = f.Checked("RBServiceSystem");
  f.SetEnabled("CBServiceDesktop", system);
  if (!system) f.SetChecked("CBServiceDesktop", false);
  for (const char* c :
       {"EditServiceAccount", "LabelServicePwd1", "EditServicePwd1", "LabelServicePwd2", "EditServicePwd2"}) {
    f.SetEnabled(c, !system);
    if (system && std::string(c).rfind("Edit", 0) == 0) f.SetText(c, "");
  }
  Sync();
}

void Wizard::ProtocolClick() {
  Form& f = state_.form;
  f.SetEnabled("HotBitBtnPort1", f.Checked("CBTcpIp"));
  bool secured = f.Checked("CBSecured");
  for (const char* c : {"HotBitBtnPort2", "EditPwd1", "EditPwd2"}) f.SetEnabled(c, secured);
  Sync();
}

void Wizard::CloseBox() {
  if (closed_) return;
  if (working_) {
    // Closing now would end the process while files are copied or removed, with no outcome shown.
    Trace("-FormClose: abgelehnt, ein Arbeitsschritt läuft");
    tracing_view_.Message(
        "Der Installationsassistent kann erst beendet werden, wenn der laufende Arbeitsschritt "
        "abgeschlossen ist.");
    return;
  }
  Trace("-FormClose");
  CloseWith(kExitAborted);
}

}  // namespace qv::wizard
