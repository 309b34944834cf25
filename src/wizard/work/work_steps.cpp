// The wizard's working steps on top of the installation work: CopyFiles [23], CopyFilesVerein [19],
// CopyClient [27], DoDeinstall [36], DelFileList, ClearOldRegistry, the start-up recovery, and the update
// database: the decision {6}, CopyNetFiles [14] and CopyNetFilesVerein [13].

#include "wizard/work/work_steps.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/encoding.h"
#include "base/ini.h"
#include "installlog/install_log.h"
#include "installlog/uninstall.h"
#include "medium/medium.h"
#include "runtime/gauge.h"
#include "runtime/rights.h"
#include "runtime/util.h"
#include "servicepack/servicepack.h"
#include "setupwork/removal.h"
#include "setupwork/setupwork.h"
#include "setupwork/util.h"
#include "setupwork/verify.h"
#include "tablestore/errors.h"
#include "updatedb/updatedb.h"
#include "wizard/migrate/wizard_migration.h"
#include "wizard/model/wizard_context.h"
#include "wizard/work/server_install.h"
#include "wizard/net/connection.h"

namespace qv::wizard {

using namespace qv::setupwork;

namespace {

// The item line is shortened by MinimizeName until the predicate holds, and the predicate counts
// the bytes of the UTF-8 string, so a character outside ASCII uses up more than one of the 70.
constexpr int kItemChars = 70;  // LabelItem width in characters (the window shortens by pixels again)

// The password is read from the medium anew on each call; the archives, the table installer, the
// update database and the service packs all take it from here.
std::string TablePassword() { return medium::TablePasswordSetting(); }

// The update database's view of the wizard: the copy page's status line, item line and progress bar.
class FormFillUi : public updatedb::FillUi {
 public:
  // Only a reference to the context is held: each instance lives on the stack of the step that
  // creates it and must not outlive that step.
  explicit FormFillUi(WizardContext& ctx) : ctx_(ctx) {}
  // The status line is synced at once, so it is on screen before the long operation that follows;
  // ShowItem and ShowProgress only change the form and appear at the next Sync or Pump.
  void ShowStatus(const std::string& text) override {
    ctx_.form().SetText("LabelStatus", text);
    ctx_.view().Sync(ctx_.form());
  }
  void ShowItem(const std::string& text) override {
    ctx_.form().SetText("LabelItem", MinimizeName(text, [](const std::string& s) { return s.size() <= kItemChars; }));
  }
  // The 64-bit position and maximum are narrowed to int for the form's bar.
  void ShowProgress(int64_t pos, int64_t max) override {
    auto& bar = ctx_.form()["ProgressBar"];
    bar.pos = static_cast<int>(pos);
    bar.max = static_cast<int>(max);
    ctx_.form().SetText("ProgressBar", "");
  }
  void Busy(bool on) override { ctx_.view().Busy(on); }
  // Sync comes before Pump, so the window repaints with the form's latest state while messages are
  // processed during a long fill.
  void Pump() override {
    ctx_.view().Sync(ctx_.form());
    ctx_.view().Pump();
  }
  void Trace(const std::string& line) override { ctx_.Trace(line); }
  void ShowError(const std::string& text) override { ctx_.view().ShowError(text); }
  void ShowInfo(const std::string& text) override { ctx_.view().Message(text); }
  bool Ask(const std::string& question) override { return ctx_.view().AskYesNo(question); }

 private:
  WizardContext& ctx_;
};

// The update database reaches the server through the wizard's connection: the session of the last
// search (opened again when a fill closed it), or a new search when asked.
updatedb::ServerLink ConnectionLink(WizardContext& ctx) {
  // The link captures the context by reference and must not be called after the context is gone.
  // The checks run in order: no data module, then (optionally) a new search, then "not found", a
  // connect attempt only for a server that is not outdated and not connected, and last the
  // outdated check. A connect that reports false is turned into "not found", and a connect error
  // passes its own status through.
  return [&ctx](bool search_again) -> Result<ts::RemoteSession> {
    const char* not_found = "Datenbankserver nicht gefunden!";
    net::DataModuleInst* dm = ctx.data_module();
    if (!dm) return Status(ts::kServerNotFound, not_found);
    if (search_again) ctx.FindServer();
    if (!dm->ServerFound) return Status(ts::kServerNotFound, not_found);
    // An outdated server is never connected; it still gets the outdated status at the check below,
    // not "not found".
    if (!dm->ServerOutdated && !dm->session().connected()) {
      Result<bool> r = dm->ConnectServer();
      if (!r.ok()) return r.status();
      if (!*r) return Status(ts::kServerNotFound, not_found);
    }
    if (dm->ServerOutdated) return Status(ts::kServerOutdated, "Der Datenbankserver ist veraltet.");
    return dm->session();
  };
}

// A text of the script as UTF-8: the medium's script is Windows-1252; text that already is valid UTF-8
// stays as it is.
std::string ScriptText(const std::string& text) {
  // A text is kept as it is when it comes back unchanged from a UTF-8 → UTF-16 → UTF-8 round trip.
  // Plain ASCII always does, so only text with bytes above 0x7F can reach the Windows-1252
  // conversion.
  if (base::Utf16ToUtf8(base::Utf8ToUtf16(text)) == text) return text;
  return base::Cp1252ToUtf8(text);
}

// What a fill takes from the script and the state.
updatedb::FillInput MakeFillInput(WizardContext& ctx) {
  // Builds the whole input for one fill: the medium folder, the four version numbers, the sizes of
  // the six archives by archive name, every component of the script, three link sections and the
  // association number with its archive size.
  const InstallState& st = ctx.state();
  const ScriptReader& script = st.Script;
  updatedb::FillInput in;
  in.medium_folder = st.SourceFolder;
  in.version = {st.Program.MajorProductVersion, st.Program.MinorProductVersion, st.Program.BuildProductVersion,
                st.Program.UpdatePack};
  // The names are the archive names that CopyFiles also uses ("install", "instw98", "instwin",
  // "instcom"), plus the network and IO archives, each paired with its size from the state.
  in.table_sizes = {{"install", st.Sizes.Main}, {"instw98", st.Sizes.W98}, {"instwin", st.Sizes.Win},
                    {"instcom", st.Sizes.Com},  {"instnet", st.Sizes.Net}, {"instio", st.Sizes.IO}};
  for (const KompItem& k : st.Komps) {
    updatedb::Component c;
    // Each value is read from the component's own script section, with "" as the default, and
    // passed through ScriptText.
    auto key = [&](const char* name) { return ScriptText(script.ReadString(k.Section, name, "")); };
    c.section = ScriptText(k.Section);
    c.name = ScriptText(k.Name);
    c.komp_name = ScriptText(k.KompName);
    c.komp_file = key("KompFile");
    c.description = key("Description");
    c.base_dir = key("BaseDir");
    c.link_rel_dir = key("LinkRelDir");
    c.link_target = key("LinkTarget");
    c.link_name = key("LinkName");
    c.param_string = key("ParamString");
    c.subfolder = key("Subfolder");
    c.shell_folder = key("ShellFolder");
    // LinkDescription is set only when the section really has that key (compared ignoring case).
    // Without the key, the field keeps the Component default rather than being set from an empty
    // read.
    for (const std::string& name : script.SectionKeys(k.Section))
      if (base::EqualsIgnoreCase(name, "LinkDescription")) c.link_description = key("LinkDescription");
    c.files_shared = script.ReadBool(k.Section, "FilesShared", false);
    c.files_size = script.ReadInteger(k.Section, "FilesSize", 0);
    c.only_for_net = k.OnlyForNet;
    c.is_default = k.Default;
    c.minimal = k.Minimal;
    in.components.push_back(c);
  }
  // All three sections are pushed even when empty. Their keys are numbered from 1: with count=2,
  // LinkRelDir1 and LinkRelDir2 are read.
  for (const char* section : {"LinksNetlauf", "LinksNetlaufEinAus", "LinksToDelete"}) {
    updatedb::LinkSection ls;
    ls.name = section;
    int64_t count = script.ReadInteger(section, "count", 0);
    // A count of zero or less gives no links; the cap of 10000 bounds the loop when a script holds
    // a huge count.
    for (int64_t n = 1; n <= count && n <= 10000; ++n) {
      std::string i = std::to_string(n);
      auto key = [&](const std::string& name) { return ScriptText(script.ReadString(section, name + i, "")); };
      ls.links.push_back({key("LinkRelDir"), key("LinkTarget"), key("LinkName"), key("ParamString"), key("Subfolder"),
                          key("ShellFolder"), key("Description")});
    }
    in.link_sections.push_back(ls);
  }
  in.verein_number = st.VereinNr;
  in.verein_size = st.Sizes.Verein01;
  return in;
}

// The path is the folder of SpecialFolder(3) (the same folder CopyFiles copies "instcom" to), then
// Company\ProductID\System.dat. RunBlock keeps it in sysdat_, so that the journal can back the
// file up before any settings write.
std::string SystemDatPath(WizardContext& ctx) {
  const auto& p = ctx.state().Program;
  return base::PathWithBackslash(ctx.env().SpecialFolder(3)) + p.Company + "\\" + p.ProductID + "\\System.dat";
}

class Steps : public WorkSteps {
 public:
  // journal_ is built from host_, which works only because host_ is declared before journal_ among
  // the fields; swapping their declarations would hand the journal an uninitialised reference.
  explicit Steps(Host& host) : host_(host), journal_(host_) {}

  // Interrupted runs are rolled back first in general, then once for the client folder and once
  // for the server folder; an empty folder is skipped. The sum is traced only when at least one
  // run was taken back.
  void OnStart(WizardContext& ctx) override {
    int n = RecoverAllInterruptedRuns(host_);
    for (const std::string& folder : {ctx.state().ClientFolder(), ctx.state().ServerFolder()})
      if (!folder.empty() && RecoverInterruptedRun(host_, base::PathWithBackslash(folder))) ++n;
    if (n > 0) ctx.Trace("Unterbrochene Installation zurückgenommen: " + std::to_string(n));
    // The association number: the "Verein=" parameter, else the number recorded by an earlier run.
    if (ctx.state().VereinNr == 0) {
      // The default "0" and the catch give 0 for an absent or non-numeric entry. std::stoi reads a
      // leading number, so " 12 " gives 12 after Trim, and "12x" also gives 12.
      std::string v = ctx.env().SystemDatReadString("Verein", "VereinNr", "0");
      try {
        ctx.state().VereinNr = std::stoi(base::Trim(v));
      } catch (const std::exception&) {
        ctx.state().VereinNr = 0;
      }
    }
  }

  // All work runs inside RunBlock: every file and settings change goes through the journal, and a
  // false result or an exception rolls the whole block back.
  bool CopyFiles(WizardContext& ctx) override {
    ctx.Trace("-CopyFiles [23]");
    auto& st = ctx.state();
    const auto& p = st.Program;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    return RunBlock(ctx, installlog::BlockKind::kProduct, p.AppNameQV, p.ProductIDQV, c, [&](WorkContext& w) {
      // "kopiere" is used on a first installation and "überprüfe" otherwise; the word only changes
      // the status texts.
      std::string phase = ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe";
      RunCopyLocalFiles(ctx, w, c);
      std::string common = base::PathWithBackslash(ctx.env().SpecialFolder(3));
      std::string system = base::PathWithBackslash(ctx.env().SpecialFolder(0));
      // The four base archives go to three targets: "install" and "instw98" to the client folder,
      // "instcom" to SpecialFolder(3) and "instwin" to SpecialFolder(0). The first archive that
      // fails ends the block.
      if (!CopyFilesToFolder(w, st.Sizes.Main, "install", c, c, "", phase + " Programmdateien...")) return false;
      if (!CopyFilesToFolder(w, st.Sizes.W98, "instw98", c, c, "", phase + " Programmdateien...")) return false;
      if (!CopyFilesToFolder(w, st.Sizes.Com, "instcom", c, common, "", phase + " Programmdateien...")) return false;
      if (!CopyFilesToFolder(w, st.Sizes.Win, "instwin", c, system, "", phase + " Systemdateien...")) return false;
      for (size_t i = 0; i < st.Komps.size(); ++i) {
        const auto& k = st.Komps[i];
        std::string file = st.Script.ReadString(k.Section, "KompFile", "");
        // A component without a KompFile has no archive of its own and is skipped; its links are
        // still handled in the loop below.
        if (file.empty()) continue;
        // The component's rows are relative to its BaseDir: deleting a deselected component looks there
        // too (below the client folder alone its files would never be found).
        std::string base = ctx.ResolveFolder(st.Script.ReadString(k.Section, "BaseDir", ""), c);
        // A selected component is copied with the size from its FilesSize key, while a deselected
        // one has its files deleted, so a second run with a changed selection brings the folder in
        // line.
        if (st.IsKompSelected(i)) {
          int64_t size = st.Script.ReadInteger(k.Section, "FilesSize", 0);
          if (!CopyFilesToFolder(w, size, file, c, base, "", phase + " Komponente " + k.Name + "...")) return false;
        } else {
          DeleteFilesFromFolder(w, file, "", c, base);
        }
      }
      // CreatedFilesAndRegistry erases and rewrites [Komponents], so SetupTyp has to be written
      // after it; a SetupTyp written before this call would be erased.
      CreatedFilesAndRegistry(ctx, w, c, false);
      SettingsWrite(ctx, "Komponents", "SetupTyp", std::to_string(st.SetupTypToRecord()));
      // A failing uninstall registration is thrown as runtime_error; RunBlock catches it, shows
      // the message and rolls the block back.
      Status s = MakeUninstallEntries(w, Script(ctx),
                                      {"Uninstall", c, st.VersionText, p.ProductID, st.SourceText, st.SourceFolder});
      if (!s.ok()) throw std::runtime_error(s.message());
      for (size_t i = 0; i < st.Komps.size(); ++i) {
        const auto& k = st.Komps[i];
        // Only components with a LinkName have shortcuts to make or take away.
        if (st.Script.ReadString(k.Section, "LinkName", "").empty()) continue;
        if (st.IsKompSelected(i))
          Check(GenerateShellLinks(w, Script(ctx), k.Section, c, false, -1));
        else
          DeleteShellLinks(w, Script(ctx), k.Section, -1);
      }
      Check(GenerateShellLinks(w, Script(ctx), "Links", c, false, 0));
      DeleteShellLinks(w, Script(ctx), "LinksToDelete", 0);
      RegisterServers(w, Script(ctx), "RegServer", c, 0);
      VersionSettings(ctx);
      // A migration that returns false ends the block through Declined, which RunBlock rolls back
      // without an error box.
      if (!MigrateAfterFileInstallation(ctx, false, LogLine())) throw Declined{};
      return true;
    });
  }

  // The association's files come from the "instvv" archive, read twice: first the subset for this
  // association (VereinNr 7 gives "Verein7"), then "VereinAlle". Both copies use the Verein01
  // size.
  bool CopyFilesVerein(WizardContext& ctx) override {
    ctx.Trace("-CopyFilesVerein [19]");
    auto& st = ctx.state();
    const auto& p = st.Program;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    return RunBlock(ctx, installlog::BlockKind::kProduct, p.AppNameQV, p.ProductIDQV, c, [&](WorkContext& w) {
      std::string text = (ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe") + std::string(" Vereinsdateien...");
      if (!CopyFilesToFolder(w, st.Sizes.Verein01, "instvv", c, c, "Verein" + std::to_string(st.VereinNr), text))
        return false;
      if (!CopyFilesToFolder(w, st.Sizes.Verein01, "instvv", c, c, "VereinAlle", text)) return false;
      // The number written here is the one OnStart reads back from System.dat on a later run when
      // no number was given.
      SettingsWrite(ctx, "Verein", "VereinNr", std::to_string(st.VereinNr));
      return true;
    });
  }

  // The workstation block copies only the program starter. It writes the version entries, resets
  // the update pack version to 0, makes the network start links and runs the migration for a
  // workstation.
  bool CopyClient(WizardContext& ctx) override {
    ctx.Trace("-CopyClient [27]");
    auto& st = ctx.state();
    const auto& p = st.Program;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    return RunBlock(
        ctx, installlog::BlockKind::kWorkstation, p.AppNameNet, p.ProductIDNet, c,
        [&](WorkContext& w) {
          std::string phase = ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe";
          if (!CopyFilesToFolder(w, st.Sizes.Cli, "instcli", c, c, "", phase + " Programmstarter...")) return false;
          CreatedFilesAndRegistry(ctx, w, c, true);
          // The workstation records ProductVersion itself; SetupTyp was already written by
          // CreatedFilesAndRegistry with workstation=true.
          SettingsWrite(ctx, "Komponents", "ProductVersion", st.VersionText);
          Status s = MakeUninstallEntries(
              w, Script(ctx), {"Uninstall", c, st.VersionText, p.ProductID, st.SourceText, st.SourceFolder});
          if (!s.ok()) throw std::runtime_error(s.message());
          VersionSettings(ctx);
          SettingsWrite(ctx, "Version", "AktUpdatePackVersion", "0");
          Check(GenerateShellLinks(w, Script(ctx), "LinksNetlauf", c, true, 0));
          // The extra shortcut section is made only when RBEinAuslagern is checked, matching the
          // EinAuslagern setting written in CreatedFilesAndRegistry.
          if (st.form.Checked("RBEinAuslagern"))
            Check(GenerateShellLinks(w, Script(ctx), "LinksNetlaufEinAus", c, true, 0));
          DeleteShellLinks(w, Script(ctx), "LinksToDelete", 0);
          if (!MigrateAfterFileInstallation(ctx, true, LogLine())) throw Declined{};
          return true;
        },
        [&] {
          // This callback runs only after the block has committed, so the form changes only for a
          // finished workstation installation.
          ctx.SetServerValues();
          st.form.SetVisible("CBStartAppMainExe", false);
          st.form.SetChecked("CBStartAppMainExe", false);
          st.form.SetVisible("Label122", true);
          ctx.view().Sync(st.form);
        });
  }

  DeinstallResult DoDeinstall(WizardContext& ctx) override {
    ctx.Trace("-DoDeinstall [36]");
    auto& st = ctx.state();
    auto& f = st.form;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    // An unreadable or missing client log gives an empty list (see ReadLog), and removal then goes
    // on with whatever the server log adds.
    std::vector<std::string> lines = ReadLog(c + installlog::kLogFileName);
    std::string srv;  // the server folder when the server goes too
    if (f.Checked("RBDeinstDBServerYes")) {
      std::string folder = base::PathWithBackslash(st.ServerFolder());
      // The server folder is taken only when the server radio is checked and its log exists; srv
      // stays empty otherwise, and every later server step is skipped.
      if (!folder.empty() && host_.FileExists(folder + installlog::kLogFileName)) srv = folder;
    }
    // The logs lie in folders every user can write: an altered one is removed only when confirmed.
    for (const std::string& folder : {c, srv}) {
      if (!folder.empty() && !ConfirmLogTrust(host_, folder + installlog::kLogFileName,
                                              [&ctx](const std::string& q) { return ctx.view().AskYesNo(q); }))
        return DeinstallResult::kFailed;
    }
    if (!srv.empty()) {
      // The question about connected workstations comes before anything is stopped or removed: with
      // Abort the server keeps running and stays removable.
      std::string exe = srv + st.Program.AppMainExeDBSrv;
      std::string is_service =
          ctx.env().ReadRegString(RegRoot::kLocalMachine, st.Program.AppRegPathKeyDBSrv, "IsService", "");
      // The service path needs both the program file and IsService "Ja" (any case). A registered
      // service whose program is gone falls through to TerminateDBServer.
      bool service = host_.FileExists(exe) && base::EqualsIgnoreCase(is_service, "Ja");
      auto ask = [&ctx](const std::string& q) { return ctx.view().AskYesNo(q); };
      if (service) {
        // Connections are counted only when the server's window exists; without it the count is 0
        // and no question is asked.
        int connections = host_.ServerWindowExists() ? host_.ServerConnectionCount() : 0;
        if (connections > 0 && !ask(installlog::ConnectionQuestionText(connections))) return DeinstallResult::kFailed;
        if (!host_.StartProgram(exe, kServiceUninstallParameters, srv).ok()) {
          ctx.view().Message("DB-Service konnte nicht beendet werden!");
          return DeinstallResult::kFailed;
        }
        // A fixed 5000 ms pause follows the uninstall switches; the code does not check that the
        // service really ended.
        host_.SleepMs(5000);
      } else if (!TerminateDBServer(host_, ask)) {
        ctx.Trace("-TerminateDBServer: Datenbankserver nicht beendet");
        return DeinstallResult::kFailed;
      }
      // The server's lines are appended after the client's, so a single DoUninstall call handles
      // both installations.
      for (auto& l : ReadLog(srv + installlog::kLogFileName)) lines.push_back(l);
    }
    installlog::UninstallOptions options;
    // The logs lie in folders every user can write: act only inside the installation.
    options.scope.folders = {c};
    if (f.Checked("RBDeinstDBServerYes") && !st.ServerFolder().empty())
      options.scope.folders.push_back(base::PathWithBackslash(st.ServerFolder()));
    options.scope.link_folders = runtime::StandardLinkFolders();
    options.scope.keys = installlog::ProductRegistryKeys();
    HostUninstallSystem system(host_);
    FormRemovalUi ui(ctx);
    // When the removal does not complete, the logs, Uninstall.exe and the folders stay in place,
    // and the result is kFailed.
    if (installlog::DoUninstall(lines, options, system, ui) != installlog::UninstallOutcome::kCompleted)
      return DeinstallResult::kFailed;
    if (!srv.empty()) {
      host_.DeleteFileForced(srv + installlog::kLogFileName);
      host_.DeleteFileForced(srv + "Uninstall.exe");
      host_.RemoveDir(srv);
    }
    host_.DeleteFileForced(c + installlog::kLogFileName);
    host_.DeleteFileForced(c + "Uninstall.exe");
    host_.RemoveDir(c);
    // The integrity records are dropped only after the logs themselves are deleted; the empty srv
    // entry is skipped.
    for (const std::string& folder : {c, srv})
      if (!folder.empty()) ForgetLogIntegrity(host_, folder + installlog::kLogFileName);
    // Every non-empty line left in the list counts as a leftover. With none, only LabelDeinstOK is
    // shown and the result is kDone; otherwise the three failure controls are shown, the memo
    // lists the lines joined by CR LF, and the result is kLeftovers.
    std::vector<std::string> leftovers;
    for (auto& l : lines)
      if (!l.empty()) leftovers.push_back(l);
    bool clean = leftovers.empty();
    f.SetVisible("LabelDeinstFail", !clean);
    f.SetVisible("LabelDeinstOK", clean);
    f.SetVisible("LabelDeinstErr", !clean);
    f.SetVisible("MemoFiles", !clean);
    f["MemoFiles"].lines = leftovers;
    f.SetText("MemoFiles", JoinCrLf(leftovers));
    ctx.view().Sync(f);
    return clean ? DeinstallResult::kDone : DeinstallResult::kLeftovers;
  }

  void DelFileList(WizardContext& ctx) override {
    // The context has no journal, so this deletion cannot be rolled back. The callback resets the
    // recorded build and update pack versions to 0.
    WorkContext w = Context(ctx, nullptr);
    setupwork::DelFileList(w, base::PathWithBackslash(ctx.state().ClientFolder()), [&] {
      ctx.env().SystemDatWriteString("Version", "AktBuildProductVersion", "0");
      ctx.env().SystemDatWriteString("Version", "AktUpdatePackVersion", "0");
    });
  }

  bool MigrateOldServerData(WizardContext& ctx) override {
    // The lines are collected anew on each migration and appended to the server's log later, in
    // InstallServer. The migration also fills ExtraAliases, which SettingsInput passes on to the
    // settings file.
    pending_server_log_.clear();
    return MigrateBeforeServerInstallation(
        ctx, [this](const std::string& line) { pending_server_log_.push_back(line); }, &ctx.state().ExtraAliases);
  }
  bool CopyServer(WizardContext& ctx) override { return InstallServer(ctx, false); }
  bool CopyService(WizardContext& ctx) override { return InstallServer(ctx, true); }

  // The folder comes from the server's registry entry, not from the form. Without a service, the
  // program starts with no switches. After a successful start there is a fixed 3000 ms pause; the
  // result does not say whether the server is up.
  bool StartInstalledServer(WizardContext& ctx, bool as_service) override {
    const auto& p = ctx.state().Program;
    std::string folder = base::PathWithBackslash(
        ctx.env().ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv, ""));
    std::string params = as_service ? ServiceInstallParameters(ctx.state().form) : "";
    if (as_service) ctx.Trace("-Netzversion - Dienst: " + ServiceInstallParametersForTrace(ctx.state().form));
    if (!host_.StartProgram(folder + p.AppMainExeDBSrv, params, folder).ok()) return false;
    host_.SleepMs(3000);
    return true;
  }

  ServerRemoval RemoveOutdatedServer(WizardContext& ctx) override { return wizard::RemoveOutdatedServer(ctx, host_); }

  // The handler (ButtonClearRegClick) has asked already and checked the step.
  bool UpdateDBveraltet(WizardContext& ctx) override {
    FormFillUi ui(ctx);
    updatedb::UpdateDB upd(ConnectionLink(ctx), &ui, TablePassword());
    const InstallState& st = ctx.state();
    updatedb::CheckInput in;
    in.version = {st.Program.MajorProductVersion, st.Program.MinorProductVersion, st.Program.BuildProductVersion,
                  st.Program.UpdatePack};
    in.only_client = st.Switch.OnlyClient;
    // Only true when both the C and S keys are held down while the step runs.
    in.ctrl_shift = ctx.env().KeyDown('C') && ctx.env().KeyDown('S');
    std::string client = base::PathWithBackslash(st.ClientFolder());
    // An installed workstation is detected by either the main program or the network program in
    // the client folder; an empty client folder counts as none.
    in.workstation_installed = !client.empty() && (host_.FileExists(client + st.Program.AppMainExe) ||
                                                   host_.FileExists(client + st.Program.AppMainExeNet));
    Result<bool> r = upd.UpdateDBveraltet(in);
    // An error status is turned into an exception here; this step has no catch of its own.
    if (!r.ok()) throw std::runtime_error(r.status().message());
    return *r;
  }

  bool CopyNetFiles(WizardContext& ctx) override {
    FormFillUi ui(ctx);
    updatedb::UpdateDB upd(ConnectionLink(ctx), &ui, TablePassword());
    // Only kDone counts as success; every other fill result gives false.
    return upd.CopyNetFiles(MakeFillInput(ctx)) == updatedb::FillResult::kDone;
  }

  bool CopyNetFilesVerein(WizardContext& ctx) override {
    FormFillUi ui(ctx);
    updatedb::UpdateDB upd(ConnectionLink(ctx), &ui, TablePassword());
    return upd.CopyNetFilesVerein(MakeFillInput(ctx)) == updatedb::FillResult::kDone;
  }

  bool ClearOldRegistry(WizardContext& ctx) override {
    // The lines use the install log's own format, so DoUninstall removes these registry keys and
    // values as if an old log had listed them. The outcome is ignored, and the step returns true
    // in any case.
    std::vector<std::string> lines = {"RegDB RootKey: HKEY_LOCAL_MACHINE",
                                      "RegDB Key: \\Software\\Morvane\\nxDB-Server",
                                      "RegDB Key: \\Software\\Morvane\\DB-Server",
                                      "RegDB Name: InstallPath",
                                      "RegDB Name: IsService",
                                      "RegDB Key: \\Software\\Morvane\\DB-Service",
                                      "RegDB Name: InstallPath"};
    HostUninstallSystem system(host_);
    FormRemovalUi ui(ctx);
    installlog::DoUninstall(lines, {}, system, ui);
    return true;
  }

  // Without the product's registry entry, the report keeps installed=false and only carries the
  // message. An error from VerifyInstallation is returned the same way.
  VerifyReport Verify(WizardContext& ctx, bool mend_rights) override {
    const ProgramKeys& p = ctx.state().Program;
    VerifyReport report;
    std::string folder = ctx.env().ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKey, p.AppRegPathEntry, "");
    if (folder.empty()) {
      report.message = p.AppName + " ist auf diesem Computer nicht installiert; es gibt nichts zu prüfen.";
      return report;
    }
    auto findings = VerifyInstallation(host_, folder);
    if (!findings.ok()) {
      report.message = findings.status().message();
      return report;
    }
    report.installed = true;
    // MendRights returns the findings it could not mend, and the difference is traced: 5 findings
    // with 2 left gives "3".
    std::vector<VerifyFinding> left = mend_rights ? MendRights(host_, *findings) : *findings;
    if (left.size() < findings->size())
      ctx.Trace("Prüfung: Zugriffsrechte wiederhergestellt: " + std::to_string(findings->size() - left.size()));
    for (const VerifyFinding& f : left) report.differences.push_back(FindingText(f));
    return report;
  }

  void RecoverMedium(WizardContext& ctx) override {
    // A failed recovery is only traced; the wizard goes on.
    Status s = servicepack::RecoverServicePack(ctx.state().SourceFolder);
    if (!s.ok()) ctx.Trace("RecoverServicePack: " + s.message());
  }

  std::vector<std::string> OrderServicePacks(WizardContext& ctx, std::vector<std::string> packs) override {
    packs = servicepack::OrderServicePacks(std::move(packs), TablePassword());
    // The order is traced with one line per pack, so the trace shows the sequence in which they
    // will be applied.
    for (const std::string& p : packs) ctx.Trace("Servicepack-Reihenfolge: " + p);
    return packs;
  }

  bool ApplyServicePack(WizardContext& ctx, const std::string& file) override {
    // The shared gauge dialog shows the progress of the rows.
    class Gauge : public servicepack::Progress {
     public:
      void Begin(const std::string& caption, int steps) override { dlg_.Show(caption, steps); }
      void Step() override { dlg_.StepIt(); }
      void End() override { dlg_.Close(); }

     private:
      runtime::TGaugeDlg dlg_;
    } gauge;
    servicepack::ApplyOptions o;
    o.source_folder = ctx.state().SourceFolder;
    o.table_password = TablePassword();
    o.progress = &gauge;
    Status s = servicepack::ApplyServicePack(file, o);
    if (s.ok()) {
      ctx.Trace("ApplyServicePack: eingespielt");
      return true;
    }
    // A failure is both traced and shown to the user, and the step reports false.
    ctx.Trace("ApplyServicePack: " + s.message());
    ctx.view().ShowError(s.message());
    return false;
  }

  // The removal page: six lines (bold while running, tick when done), ProgressBarU, questions.
  class FormRemovalUi : public installlog::UninstallUi {
   public:
    // Drives the removal page. Each stage has a label that turns bold when it starts and a second
    // label that is shown when it finishes, and each update syncs and pumps so the window stays
    // responsive.
    explicit FormRemovalUi(WizardContext& ctx) : ctx_(ctx) {}
    void Trace(const std::string& line) override { ctx_.Trace(line); }
    void StageStarted(installlog::UninstallStage s) override {
      // The stage value indexes kLines directly, so UninstallStage must run from 0 to 5 in the
      // order of the rows; column 0 is the stage's label.
      ctx_.form()[kLines[static_cast<int>(s)][0]].bold = true;
      ctx_.form().SetText(kLines[static_cast<int>(s)][0], ctx_.form().Text(kLines[static_cast<int>(s)][0]));
      Sync();
    }
    void StageFinished(installlog::UninstallStage s) override {
      // Column 1 is the tick label; it is only made visible, never hidden again here.
      ctx_.form().SetVisible(kLines[static_cast<int>(s)][1], true);
      Sync();
    }
    void ProgressRange(int maximum) override {
      ctx_.form()["ProgressBarU"].max = maximum;
      ctx_.form().SetText("ProgressBarU", "");
      Sync();
    }
    void ProgressPosition(int position) override {
      ctx_.form()["ProgressBarU"].pos = position;
      ctx_.form().SetText("ProgressBarU", "");
      Sync();
    }
    bool AskAbortForFolder(const std::string& text) override { return ctx_.view().AskYesNo(text); }
    bool ConfirmServerTermination(const std::string& text) override { return ctx_.view().AskYesNo(text); }
    void ShowMessage(const std::string& text) override { ctx_.view().Message(text); }

   private:
    void Sync() {
      ctx_.view().Sync(ctx_.form());
      ctx_.view().Pump();
    }
    // Row n belongs to stage n: for example, row 3 pairs LabelBReg (made bold) with LabelHReg
    // (shown when the stage is done).
    static constexpr const char* kLines[6][2] = {{"LabelB1", "LabelH1"},         {"LabelB2", "LabelH2"},
                                                 {"LabelB3", "LabelH3"},         {"LabelBReg", "LabelHReg"},
                                                 {"LabelBFiles", "LabelHFiles"}, {"LabelBFolders", "LabelHFolders"}};
    WizardContext& ctx_;
  };

  Host& host() { return host_; }

 private:
  // Turns a failed Status into runtime_error. Inside RunBlock this is caught, the message is shown
  // and the block is rolled back.
  static void Check(const Status& s) {
    if (!s.ok()) throw std::runtime_error(s.message());
  }
  // Joins with CR LF between items and none at the end: {"a","b"} gives "a\r\nb", and an empty
  // list gives "".
  static std::string JoinCrLf(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "\r\n" : "") + v[i];
    return out;
  }
  // Every line goes into log_, the log of the block that is running, which RunBlock serialises on
  // success and abandons on failure.
  LogLineFn LogLine() {
    return [this](const std::string& line) { log_.AddLine(line); };
  }
  // The reader captures the context by reference and reads from the wizard's script with "" as the
  // default.
  static KeyReader Script(WizardContext& ctx) {
    return [&ctx](const std::string& s, const std::string& k) { return ctx.state().Script.ReadString(s, k, ""); };
  }
  // An unreadable file gives an empty list, so a missing log acts as a log with nothing to remove.
  std::vector<std::string> ReadLog(const std::string& path) {
    auto bytes = host_.ReadFile(path);
    if (!bytes.ok()) return {};
    return installlog::ParseLogFile(*bytes);
  }

  // A null journal gives a context whose changes are not journaled. The archives and the table
  // installer are created once, on first use, and reused; the source folder and password of that
  // first call stay with them.
  WorkContext Context(WizardContext& ctx, Journal* journal) {
    WorkContext w;
    w.host = &host_;
    w.journal = journal;
    w.log = &log_;
    w.client_folder = base::PathWithBackslash(ctx.state().ClientFolder());
    w.resolve_file = [&ctx](const std::string& base, const std::string& text) { return ctx.ResolveFile(base, text); };
    w.resolve_folder = [&ctx](const std::string& text, const std::string& base) {
      return ctx.ResolveFolder(text, base);
    };
    if (!archives_) archives_ = MakeTableStoreArchives(host_, ctx.state().SourceFolder, TablePassword());
    if (!tables_) tables_ = MakeTableStoreInstaller(TablePassword());
    w.archives = archives_.get();
    w.tables = tables_.get();
    auto& f = ctx.form();
    w.links.all_users_selected = f.Checked("RBAllUsers");
    // Treated as NT 4 or later when either of the two user-scope radios is visible on the form.
    w.links.nt4_or_later = f.Visible("RBAllUsers") || f.Visible("RBOnlyI");
    // Links for the current user must be made as that user, not as the administrator the wizard
    // impersonates; the shortcut code ends and resumes the impersonation around them.
    w.links.impersonating = qv::runtime::Impersonating();
    w.links.end_impersonation = [] { qv::runtime::EndImpersonation(); };
    w.links.resume_impersonation = [] { qv::runtime::ResumeImpersonation(); };
    w.view.trace = [&ctx](const std::string& t) { ctx.Trace(t); };
    // The status and item lines sync at once; progress only changes the form, and appears at the
    // next pump.
    w.view.status = [&ctx](const std::string& t) {
      ctx.form().SetText("LabelStatus", t);
      ctx.view().Sync(ctx.form());
    };
    w.view.item = [&ctx](const std::string& t) {
      ctx.form().SetText("LabelItem", MinimizeName(t, [](const std::string& s) { return s.size() <= kItemChars; }));
      ctx.view().Sync(ctx.form());
    };
    w.view.progress = [&ctx](int64_t pos, int64_t max) {
      auto& bar = ctx.form()["ProgressBar"];
      bar.pos = static_cast<int>(pos);
      bar.max = static_cast<int>(max);
      ctx.form().SetText("ProgressBar", "");
    };
    w.view.pump = [&ctx] {
      ctx.view().Sync(ctx.form());
      ctx.view().Pump();
    };
    w.view.show_error = [&ctx](const std::string& t) { ctx.view().ShowError(t); };
    w.view.show_message = [&ctx](const std::string& t) { ctx.view().Message(t); };
    w.view.ask_yes_no = [&ctx](const std::string& t) { return ctx.view().AskYesNo(t); };
    return w;
  }

  // System.dat is backed up through the journal before every single write, so a rollback restores
  // it. sysdat_ is the path that RunBlock set for its block.
  void SettingsWrite(WizardContext& ctx, const std::string& section, const std::string& key, const std::string& value) {
    Check(journal_.BackupInPlace(sysdat_));
    ctx.env().SystemDatWriteString(section, key, value);
  }

  // Only the three version numbers are written here; the update pack version is written by
  // CopyClient alone.
  void VersionSettings(WizardContext& ctx) {
    const auto& p = ctx.state().Program;
    SettingsWrite(ctx, "Version", "AktMajorProductVersion", std::to_string(p.MajorProductVersion));
    SettingsWrite(ctx, "Version", "AktMinorProductVersion", std::to_string(p.MinorProductVersion));
    SettingsWrite(ctx, "Version", "AktBuildProductVersion", std::to_string(p.BuildProductVersion));
  }

  void RunCopyLocalFiles(WizardContext& ctx, WorkContext& w, const std::string& c) {
    auto& st = ctx.state();
    // Old data is copied only when the first-install answer is 1, the checkbox is checked and an
    // old folder is known. A copy error is only traced, and the block goes on.
    if (st.FirstInstallAnswer == 1 && st.form.Checked("CBCopyOldVersionData") && !st.OldVersionFolder.empty()) {
      Status s = CopyLocalFiles(w, st.OldVersionFolder, c);
      if (!s.ok()) ctx.Trace("CopyLocalFiles - " + s.message());
    } else {
      ctx.Trace("CopyLocalFiles - NO");
    }
  }

  // Created-files block, the product's registry entry and the settings of the installation kind.
  void CreatedFilesAndRegistry(WizardContext& ctx, WorkContext& w, const std::string& c, bool workstation) {
    auto& st = ctx.state();
    const auto& p = st.Program;
    installlog::CreatedFiles cf;
    cf.workstation = workstation;
    cf.app_main_exe = p.AppMainExe;
    cf.local_db = p.NxLocaldb;
    cf.forms_db = p.NxFrmsdb;
    cf.data_db = p.NxDataDB;
    cf.extra_created = st.ExtraCreatedFiles;
    // Only the workstation copies local files here; CopyFiles calls RunCopyLocalFiles itself, so
    // each block copies them once.
    if (workstation) RunCopyLocalFiles(ctx, w, c);
    log_.AddCreatedFilesBlock(cf);
    // The registry value is written through the journal only when it is unreadable or differs from
    // the folder, so an unchanged value adds nothing to the journal.
    auto old = host_.RegRead(RegRoot::kLocalMachine, p.AppRegPathKey, p.AppRegPathEntry);
    if (!old.ok() || old->data != c)
      Check(journal_.RegWrite(RegRoot::kLocalMachine, p.AppRegPathKey, p.AppRegPathEntry, {1, c}));
    SettingsWrite(ctx, "Program", "InstallPath", c);
    SettingsWrite(ctx, "Database", "NetAP", workstation ? "Ja" : "Nein");
    SettingsWrite(ctx, "Database", "EinAuslagern", workstation && st.form.Checked("RBEinAuslagern") ? "Ja" : "Nein");
    log_.AddRegistryBlock(p.AppRegPathKey, st.VersionText, p.AppRegPathEntry);
    // [Komponents]: the section is rewritten from scratch.
    auto text = host_.ReadFile(sysdat_);
    if (text.ok()) Check(host_.WriteFile(sysdat_, EraseIniSection(*text, "Komponents")));
    // Each component gets "1" or "0" under its KompName, in the order of the script's components.
    for (size_t i = 0; i < st.Komps.size(); ++i)
      SettingsWrite(ctx, "Komponents", st.Komps[i].KompName, st.IsKompSelected(i) ? "1" : "0");
    if (workstation) SettingsWrite(ctx, "Komponents", "SetupTyp", std::to_string(st.SetupTypToRecord()));
  }

  // One installation block: journal, log header, the work, then save and commit; on any failure the
  // journal restores the previous state and nothing of the block is saved.
  template <class Work>
  bool RunBlock(WizardContext& ctx, installlog::BlockKind kind, const std::string& title, const std::string& pid,
                const std::string& c, Work work, std::function<void()> after = nullptr) {
    auto& st = ctx.state();
    // The folder's existence is read before journal_.Begin, which may create it; this lets
    // NeedDestinationFolder tell whether the folder is new.
    bool existed = host_.DirExists(c);
    Status s = journal_.Begin(c);
    // When the journal cannot start, only the error is shown: nothing has changed yet, so neither
    // a rollback nor on_failure_ runs.
    if (!s.ok()) {
      ctx.view().ShowError(s.message());
      return false;
    }
    WorkContext w = Context(ctx, &journal_);
    bool ok = false;
    try {
      // Both server block kinds record ProductVersionNet in the log header, and every other kind
      // records VersionText.
      const bool server =
          kind == installlog::BlockKind::kServerProgram || kind == installlog::BlockKind::kServerService;
      installlog::BlockIdentity id{kind,
                                   title,
                                   pid,
                                   server ? st.Program.ProductVersionNet : st.VersionText,
                                   std::to_string(st.Program.BuildProductVersion),
                                   st.SourceText,
                                   c};
      std::optional<std::string> existing;
      auto bytes = host_.ReadFile(c + installlog::kLogFileName);
      if (bytes.ok()) existing = *bytes;
      // The existing log, if any, is handed to log_.Begin. A returned message is shown and ends
      // the block through Declined, which rolls it back.
      if (auto msg = log_.Begin(id, existing, installlog::CurrentLogTimestamp())) {
        ctx.view().Message(*msg);
        throw Declined{};
      }
      sysdat_ = SystemDatPath(ctx);
      Check(journal_.BackupInPlace(sysdat_));
      ctx.env().SystemDatEnsureExists();
      // The journal created it already; every user may create and change data there, not programs.
      if (log_.NeedDestinationFolder(existed)) GrantEveryone(c);
      ok = work(w);
      if (ok) {
        // PrepareWrite comes before the write, so a rollback can restore the previous log. Then
        // the integrity record is taken of exactly the text written; ProtectFile's result is
        // ignored.
        Check(journal_.PrepareWrite(c + installlog::kLogFileName));
        const std::string saved = log_.Serialize();
        Check(host_.WriteFile(c + installlog::kLogFileName, saved));
        Check(RecordLogIntegrity(journal_, c + installlog::kLogFileName, saved));
        (void)host_.ProtectFile(c + installlog::kLogFileName);  // the wizard's own record: not for users
      }
    } catch (const Declined&) {
      ok = false;
    } catch (const std::exception& e) {
      ctx.view().ShowError(e.what());
      ok = false;
    }
    if (ok) {
      // The commit record is the point of no return; a run whose commit cannot be recorded is rolled
      // back like any failed run (the recovery at the next start would roll it back otherwise).
      s = journal_.Commit();
      if (!s.ok()) {
        ctx.Trace("Journal: " + s.message());
        ok = false;
      }
    }
    // Order on failure: on_failure_ runs before the rollback (to stop a started server and remove
    // its firewall rule), and pending_restart_ runs after it, once the old program file is back.
    // Both are cleared so they cannot reach the next block.
    if (!ok) {
      if (on_failure_) on_failure_();
      on_failure_ = nullptr;
      ctx.Trace("-Rollback");
      for (auto& f : journal_.Rollback()) ctx.Trace("Rollback: nicht wiederhergestellt: " + f);
      log_.Abandon();
      if (pending_restart_) pending_restart_();
      pending_restart_ = nullptr;
      return false;
    }
    on_failure_ = nullptr;
    pending_restart_ = nullptr;
    log_.Finish();
    // The after callback runs only after the commit succeeded and the log is finished.
    if (after) after();
    return true;
  }

  // Thrown inside a block to end it with a rollback but no error box.
  struct Declined {};

  // ---- the database server

  // [10] and [11] (see WorkSteps::CopyServer). The folders are those of pages 6, 7 and 20.
  bool InstallServer(WizardContext& ctx, bool service) {
    auto& st = ctx.state();
    const auto& p = st.Program;
    const char* name = service ? "-CopyService" : "-CopyServer";
    ctx.Trace(service ? "-CopyService [11]" : "-CopyServer [10]");
    const std::string srv = base::PathWithBackslash(st.ServerFolder());
    const std::string exe = srv + p.AppMainExeDBSrv;
    const std::string start_failed =
        service ? "DB-Service konnte nicht gestartet werden!" : "DB-Server konnte nicht gestartet werden!";
    // The settings input is built before the block, from the server folder and the wizard's
    // protocol page.
    ServerSettingsInput in = SettingsInput(ctx, srv);
    // Shows the message and returns false from the work, which makes RunBlock roll the block back.
    auto fail = [&](const std::string& message) {
      ctx.view().Message(message);
      return false;
    };
    return RunBlock(
        ctx, service ? installlog::BlockKind::kServerService : installlog::BlockKind::kServerProgram,
        service ? installlog::kServiceTitle : installlog::kServerTitle,
        service ? installlog::kServiceProductId : installlog::kServerProductId, srv,
        [&](WorkContext& w) {
          // The old service is removed only when installing as a service, its program exists and
          // the registry marks it as a service.
          if (service && host_.FileExists(exe) && IsServiceRegistered(ctx)) {
            // The old service goes first: its program file is in use while it runs.
            if (!host_.StartProgram(exe, kServiceUninstallParameters, srv).ok())
              return fail("DB-Service konnte nicht beendet werden!");
            ctx.Trace("-CopyService - alte " + p.AppMainExeDBSrv + " beendet");
            host_.SleepMs(5000);
            // Should this step fail, the old service is registered and started again.
            RestartOldService(ctx, exe, srv);
            // The program file is removed through the journal, so a rollback puts it back before
            // pending_restart_ tries to start it.
            if (!journal_.RemoveFile(exe)) return fail("DB-Service konnte nicht ersetzt werden!");
            ctx.Trace("-CopyService - alte " + p.AppMainExeDBSrv + " gelöscht");
          }
          if (!CopyFilesToFolder(w, st.Sizes.Srv, "instsrv", srv, srv, "",
                                 service ? "kopiere Servicedateien..." : "kopiere Serverdateien..."))
            return false;
          // An existing settings file marks an earlier installation. The file is then kept, and
          // the data folders, the factory copy and the file-create lines for the first start are
          // all skipped.
          const bool kept = host_.FileExists(srv + kServerSettingsFile);
          const std::string params = service ? ServiceInstallParameters(st.form) : "";
          if (!kept) {
            if (service) {
              // For a service, these created-file lines are logged before the start; for the
              // program, a different list (with nxServer.ini) is logged after it.
              for (const char* f : {"nxServer.nxdbworksettings", "FactorySettings.nxdbworksettings", "EventLog.log",
                                    "NXTRANS.CFG", "FFSALIAS.FF2", "FFSINFO.FF2", "FFSTRAN.CFG", "ImporterEvents.nx1"})
                log_.AddLine(std::string(installlog::kFileCreate) + "@" + f);
              ctx.Trace("-CopyService - Erstinstallation: " + p.AppMainExeDBSrv + " ausgepackt");
            }
            // Both database folders are created through the journal and opened for every user to
            // write.
            for (const std::string& dir : {in.update_dir, in.database_dir}) {
              Check(journal_.MakeDirs(dir));
              GrantEveryone(dir);
            }
            if (service) DataFolderLines(srv, in);
            Check(journal_.PrepareWrite(srv + kServerSettingsFile));
            // The settings text is built as UTF-8 and written as Windows-1252; PrepareWrite lets a
            // rollback remove it again.
            Check(host_.WriteFile(srv + kServerSettingsFile, base::Utf8ToCp1252(ServerSettingsText(in))));
            // Prepared before the start, so a rollback also takes away the factory copy that
            // CopyFactorySettings makes after the start.
            Check(journal_.PrepareWrite(srv + kFactorySettingsFile));
          }
          if (service) ctx.Trace("-CopyService - Dienst: " + ServiceInstallParametersForTrace(st.form));
          if (!host_.StartProgram(exe, params, srv).ok()) return fail(start_failed);
          // on_failure_ is set only after a successful start, so a step that fails earlier never
          // tries to stop a server.
          on_failure_ = [this, exe, srv, service] { StopStartedServer(exe, srv, service); };
          host_.SleepMs(3000);
          if (!kept) {
            // The wait for the derived key applies only when a secured-transport password was
            // given.
            CopyFactorySettings(srv, !in.secure_key.empty());
            if (!service) {
              for (const char* f :
                   {"nxServer.nxdbworksettings", "FactorySettings.nxdbworksettings", "nxServer.ini", "EventLog.log",
                    "FFSALIAS.FF2", "FFSINFO.FF2", "FFSTRAN.CFG", "ImporterEvents.nx1", "nxTrans.cfg"})
                log_.AddLine(std::string(installlog::kFileCreate) + "@" + f);
              DataFolderLines(srv, in);
              log_.AddLine(std::string(installlog::kFileCreate) + "@$SYSTEM\\NXTRANS.CFG");
              log_.AddLine(std::string(installlog::kFileCreate) + "@$SYSTEM\\$SQL$ASSEMBLIES.nx1");
            }
          }
          ctx.Trace(std::string(name) + " - " + p.AppMainExeDBSrv + " gestartet");
          RegisterServerFolders(ctx, w, srv, in, service);
          if (service) {
            Check(GenerateShellLinks(w, Script(ctx), "LinksDBService", srv, false, 0));
          } else {
            Check(GenerateShellLinks(w, Script(ctx), "LinksDBServer", srv, false, 0));
            if (st.form.Visible("CBAutoStart") && st.form.Checked("CBAutoStart"))
              Check(GenerateShellLinks(w, Script(ctx), "LinksDBServerAuto", srv, false, 0));
          }
          // The converter that took over the old server's data stays in the server folder.
          for (const std::string& line : pending_server_log_)
            if (std::find(log_.lines().begin(), log_.lines().end(), line) == log_.lines().end()) log_.AddLine(line);
          // The rule comes last in the work; on success it wraps on_failure_, so a later failure
          // also removes it.
          AddServerFirewallRule(ctx, name, exe);
          return true;
        },
        [&] { ctx.Trace(std::string(name) + " - Registry und InstallLog geschrieben"); });
  }

  // Workstations reach the server only through an inbound rule of the Windows firewall (the list of
  // authorised applications that AllowThroughFirewall writes is not read by today's firewall). The rule is
  // recorded in the server's log, so that its removal and the server's renewal take it away; a firewall
  // that refuses is traced and reported once, and the installation goes on.
  void AddServerFirewallRule(WizardContext& ctx, const char* step, const std::string& exe) {
    platform::FirewallRule rule;
    // The rule's name is derived from the program path by ServerFirewallRuleName; the same name is
    // logged, and is used for removal on rollback.
    rule.name = installlog::ServerFirewallRuleName(exe);
    rule.description = "Verbindungen der Arbeitsplätze zum Datenbankserver";
    rule.program = exe;
    rule.grouping = "Quarvel";
    const Status s = host_.AddFirewallRule(rule);
    if (s.ok()) {
      log_.AddLine(std::string(installlog::kFirewallRule) + rule.name);
      ctx.Trace(std::string(step) + " - Firewall-Regel angelegt: " + rule.name);
      // Should the block still fail, the rule goes with the rest of it.
      on_failure_ = [this, stop = std::move(on_failure_), name = rule.name] {
        if (stop) stop();
        (void)host_.RemoveFirewallRule(name);  // best effort: the rollback goes on either way
      };
      return;
    }
    ctx.Trace(std::string(step) + " - Firewall-Regel nicht angelegt: " + s.ToString());
    // A refusal is shown to the user only on the first time per Steps object; later refusals are
    // traced only.
    if (firewall_reported_) return;
    firewall_reported_ = true;
    ctx.view().Message(
        "Der Datenbankserver konnte nicht in der Windows-Firewall freigegeben werden. Arbeitsplätze erreichen "
        "ihn erst, wenn eine eingehende Regel für\n" +
        exe + "\nin der Windows-Firewall eingerichtet ist.");
  }

  // Folders are given a trailing backslash, as ServerSettingsInput expects; the ports, key and
  // transport flags come unchanged from the protocol page.
  ServerSettingsInput SettingsInput(WizardContext& ctx, const std::string& srv) {
    auto& st = ctx.state();
    ServerProtocolSettings proto = ctx.ServerProtocol();
    ServerSettingsInput in;
    in.server_dir = srv;
    in.database_dir = base::PathWithBackslash(st.DBFolder());
    in.update_dir = base::PathWithBackslash(st.UpdateDBFolder());
    in.tcp_ip = proto.tcp_ip;
    in.secured = proto.secured;
    in.port = proto.port;
    in.secured_port = proto.secured_port;
    in.secure_key = proto.secure_key;
    in.extra_aliases = st.ExtraAliases;
    return in;
  }

  bool IsServiceRegistered(WizardContext& ctx) {
    const auto& p = ctx.state().Program;
    // An unreadable value counts as not registered; "Ja" is compared ignoring case.
    auto v = host_.RegRead(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "IsService");
    return v.ok() && base::EqualsIgnoreCase(v->data, "Ja");
  }

  // The files the server creates in its two database folders, and the settings file's folder files.
  void DataFolderLines(const std::string& srv, const ServerSettingsInput& in) {
    // Each path is logged relative to the server folder through ToLogPath. Eight files are logged
    // for the update folder and five for the database folder.
    auto line = [&](const std::string& path) {
      log_.AddLine(std::string(installlog::kFileCreate) + installlog::ToLogPath(path, srv));
    };
    for (const char* f : {"DBVersion.NX1", "UpdFiles.NX1", "Komponents.NX1", "NXTRANS.CFG", "$SQL$FUNCTIONS.nx1",
                          "$SQL$PROCEDURES.nx1", "$SQL$TRIGGERS.nx1", "$SQL$VIEWS.nx1"})
      line(in.update_dir + f);
    for (const char* f :
         {"NXTRANS.CFG", "$SQL$FUNCTIONS.nx1", "$SQL$PROCEDURES.nx1", "$SQL$TRIGGERS.nx1", "$SQL$VIEWS.nx1"})
      line(in.database_dir + f);
  }

  // "FactorySettings.nxdbworksettings": the settings right after the first start. The server replaces a
  // clear password by its derived key at start; the copy waits for that (up to 10 s) and never keeps a
  // clear password.
  void CopyFactorySettings(const std::string& srv, bool has_key) {
    // The copy made here waits for the server to rewrite a clear key, then copies the settings
    // file. Even if the copy still holds a clear key after that, the key is blanked in the copy
    // only; the server's own file is not changed.
    const std::string from = srv + kServerSettingsFile, to = srv + kFactorySettingsFile;
    auto key_of = [&]() {
      auto text = host_.ReadFile(from);
      return text.ok()
                 ? base::IniDocument::ParseAnsi(*text).ReadString("nxBlowfishRC4SecuredTransport1", "Key_Value", "")
                 : std::string();
    };
    // The file is polled every 250 ms while the key lacks the "$qvkdf$" prefix, for at most 40
    // sleeps; without a key, the loop does not run at all.
    for (int waited = 0; has_key && key_of().rfind("$qvkdf$", 0) != 0 && waited < 10000; waited += 250)
      host_.SleepMs(250);
    Check(host_.CopyFileTo(from, to));
    auto copy = host_.ReadFile(to);
    // An unreadable copy ends here, before the key check below.
    if (!copy.ok()) return;
    base::IniDocument doc = base::IniDocument::ParseAnsi(*copy);
    std::string key = doc.ReadString("nxBlowfishRC4SecuredTransport1", "Key_Value", "");
    // An empty key, or one that already has the prefix, leaves the copy as it is.
    if (!key.empty() && key.rfind("$qvkdf$", 0) != 0) {
      doc.WriteString("nxBlowfishRC4SecuredTransport1", "Key_Value", "");
      Check(host_.WriteFile(to, doc.SerializeAnsi()));
    }
  }

  // Registry values, log lines and the removal registration of the installed server.
  void RegisterServerFolders(WizardContext& ctx, WorkContext& w, const std::string& srv, const ServerSettingsInput& in,
                             bool service) {
    auto& st = ctx.state();
    const auto& p = st.Program;
    const std::string& key = p.AppRegPathKeyDBSrv;
    // A value is written through the journal only when it is unreadable or differs, so a rollback
    // restores only what this block changed.
    auto reg = [&](const std::string& value_name, const std::string& value) {
      auto old = host_.RegRead(RegRoot::kLocalMachine, key, value_name);
      if (!old.ok() || old->data != value)
        Check(journal_.RegWrite(RegRoot::kLocalMachine, key, value_name, {1, value}));
    };
    reg(p.AppRegPathEntryDBSrv, srv);
    reg("IsService", service ? "Ja" : "Nein");
    reg("DBPath", in.database_dir);
    reg("UpdatePath", in.update_dir);
    // These lines record the server's registry entries in its log, so that the removal of the
    // server finds and deletes them.
    log_.AddLine(std::string(installlog::kRegAppRegKeyDbSrv) + key);
    log_.AddLine(std::string(installlog::kRegRootKey) + "HKEY_LOCAL_MACHINE");
    log_.AddLine(std::string(installlog::kRegKey) + key + "\\" + p.ProductVersionNet);
    log_.AddLine(std::string(installlog::kRegKey) + key);
    log_.AddLine(std::string(installlog::kRegName) + p.AppRegPathEntryDBSrv);
    // One product key for program and service.
    Status s = MakeUninstallEntries(
        w, Script(ctx),
        {"UninstallDBServer", srv, p.ProductVersionNet, "Dorer2UDIrudiv", st.SourceText, st.SourceFolder});
    if (!s.ok()) throw std::runtime_error(s.message());
  }

  // A failing step ends the server it started before its files are rolled back.
  void StopStartedServer(const std::string& exe, const std::string& srv, bool service) {
    // A service is stopped with the uninstall switches followed by a 5000 ms pause. A program is
    // stopped by TerminateDBServer, which answers any question about connections with Yes and
    // waits at most 30000 ms; its result is ignored.
    if (service) {
      if (host_.StartProgram(exe, kServiceUninstallParameters, srv).ok()) host_.SleepMs(5000);
      return;
    }
    TerminateDBServer(
        host_, [](const std::string&) { return true; }, 30000);
  }

  // The old service was unregistered but the new one could not be installed: once the rollback has
  // put its program back, the old service runs again.
  void RestartOldService(WizardContext& ctx, const std::string& exe, const std::string& srv) {
    // The closure captures the context by reference, and it runs only after a rollback. It
    // restarts the old service only when the rollback restored its program file; the start result
    // is ignored.
    pending_restart_ = [this, &ctx, exe, srv] {
      if (!host_.FileExists(exe)) return;
      ctx.Trace("-CopyService - alter Dienst wieder gestartet");
      host_.StartProgram(exe, ServiceInstallParameters(ctx.state().form), srv);
    };
  }

  // The folder is opened for every user to write on Windows only; on other platforms this does
  // nothing.
  static void GrantEveryone(const std::string& dir) {
#ifdef _WIN32
    qv::runtime::GrantEveryoneWrite(dir);
#else
    (void)dir;
#endif
  }

  bool firewall_reported_ = false;         // the firewall's refusal is shown once a run
  std::function<void()> on_failure_;       // runs before the rollback of a failing block
  std::function<void()> pending_restart_;  // runs after the rollback of a failing block
  Host& host_;
  Journal journal_;
  // One log serves every block of the run; each block begins, and then finishes or abandons, it in
  // RunBlock.
  installlog::InstallLog log_;  // lives for the wizard run (LogHeaderWritten)
  // Created lazily by Context and kept for the whole wizard run.
  std::unique_ptr<ArchiveSource> archives_;
  std::unique_ptr<TableInstaller> tables_;
  // The System.dat path of the block that is running, set in RunBlock before its first backup.
  std::string sysdat_;
  std::vector<std::string> pending_server_log_;  // converter files recorded by the server's block
};

}  // namespace

std::unique_ptr<WorkSteps> CreateWorkSteps() { return std::make_unique<Steps>(DefaultHost()); }
// Steps keeps a reference to the host, so the host must outlive the returned object.
std::unique_ptr<WorkSteps> CreateWorkSteps(Host& host) { return std::make_unique<Steps>(host); }

ServerRemoval RemoveOutdatedServer(WizardContext& ctx, Host& host) {
  auto& st = ctx.state();
  const auto& p = st.Program;
  std::string folder = base::PathWithBackslash(
      ctx.env().ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv, ""));
  // An empty registry entry or a missing log ends with kNotFound, before anything is stopped.
  if (folder.empty() || !host.FileExists(folder + installlog::kLogFileName)) {
    ctx.view().ShowError("Datei install.log nicht gefunden!");
    return ServerRemoval::kNotFound;
  }
  auto bytes = host.ReadFile(folder + installlog::kLogFileName);
  // An unreadable log gives an empty line list; the trust check below still runs on the file.
  std::vector<std::string> lines = installlog::ParseLogFile(bytes.ok() ? *bytes : std::string());
  if (!ConfirmLogTrust(host, folder + installlog::kLogFileName,
                       [&ctx](const std::string& q) { return ctx.view().AskYesNo(q); }))
    return ServerRemoval::kDeclined;
  std::string is_service = ctx.env().ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "IsService", "");
  const std::string exe = folder + p.AppMainExeDBSrv;
  // The form's two server radios are set to match the kind found in the registry before the old
  // server is stopped.
  if (base::EqualsIgnoreCase(is_service, "Ja")) {
    st.form.SetChecked("RBDBServerService", true);
    st.form.SetChecked("RBDBServerExe", false);
    if (host.FileExists(exe)) {
      if (!host.StartProgram(exe, kServiceUninstallParameters, folder).ok()) {
        ctx.view().Message("DB-Service konnte nicht beendet werden!");
        return ServerRemoval::kDeclined;
      }
      host.SleepMs(5000);
    }
  } else {
    st.form.SetChecked("RBDBServerExe", true);
    st.form.SetChecked("RBDBServerService", false);
    if (!TerminateDBServer(host, [&ctx](const std::string& q) { return ctx.view().AskYesNo(q); })) {
      ctx.Trace("-TerminateDBServer: Datenbankserver nicht beendet");
      return ServerRemoval::kDeclined;
    }
  }
  // The server's settings file stays for the new server: every entry for it goes, except one in the
  // first position.
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i == 0 || lines[i] != "File Create: @nxServer.nxdbworksettings") kept.push_back(lines[i]);
  installlog::UninstallOptions options;
  // Removal is limited to the server folder; expected_folder is set to the same folder.
  options.expected_folder = folder;
  options.scope.folders = {folder};
  options.scope.keys = installlog::ProductRegistryKeys();
  HostUninstallSystem system(host);
  struct Ui : installlog::UninstallUi {
    WizardContext& c;
    explicit Ui(WizardContext& c) : c(c) {}
    void Trace(const std::string& l) override { c.Trace(l); }
    bool AskAbortForFolder(const std::string& t) override { return c.view().AskYesNo(t); }
    bool ConfirmServerTermination(const std::string& t) override { return c.view().AskYesNo(t); }
    void ShowMessage(const std::string& t) override { c.view().Message(t); }
  } ui(ctx);
  if (installlog::DoUninstall(kept, options, system, ui) != installlog::UninstallOutcome::kCompleted)
    return ServerRemoval::kDeclined;
  // The log, uninstall.exe and two configuration files are deleted forcibly, since they are not
  // covered by the kept log lines. The integrity record is dropped after the log is gone, and the
  // program file is deleted last.
  for (const char* f : {installlog::kLogFileName, "uninstall.exe", "NXTRANS.CFG", "nxServer.ini"})
    host.DeleteFileForced(folder + f);
  ForgetLogIntegrity(host, folder + installlog::kLogFileName);
  host.DeleteFileForced(exe);
  return ServerRemoval::kRemoved;
}

}  // namespace qv::wizard
