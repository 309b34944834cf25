// The seam between the step machine and the working steps (file installation, links, uninstall entry,
// removal). The step machine enters a working step, calls the matching WorkSteps operation and enters the
// successor itself (or step 45 on failure), so an operation only does its work and reports the outcome.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wizard/model/env.h"
#include "wizard/model/install_state.h"
#include "wizard/model/view.h"

namespace qv::wizard {

// The transports of the database server chosen on page 25 (with their ports and the password).
struct ServerProtocolSettings {
  bool tcp_ip = true;        // CBTcpIp
  bool secured = false;      // CBSecured
  int port = 16000;          // plain transport
  int secured_port = 17000;  // secured transport
  std::string secure_key;    // password of the secured transport (memory only)
};
namespace net {
class DataModuleInst;
}

// Everything a working step may use. Implemented by the Wizard (wizard.h).
class WizardContext {
 public:
  virtual ~WizardContext() = default;
  virtual InstallState& state() = 0;
  virtual Form& form() = 0;  // same as state().form
  virtual View& view() = 0;
  virtual Env& env() = 0;
  // The decision {2} with its trace line (cached after the first evaluation of the run).
  virtual bool ErstinstallationV11x() = 0;
  // Folder placeholders of the script ("{WinSys}", ... "{QuickLaunch}").
  virtual std::string ResolveFolder(const std::string& text, const std::string& base) = 0;
  virtual std::string ResolveFile(const std::string& base, const std::string& text) = 0;
  virtual void Trace(const std::string& line) = 0;
  // The server's transports as chosen on page 25.
  virtual ServerProtocolSettings ServerProtocol();
  // The connection to the database server (TDataModuleInst); nullptr when the wizard has none.
  virtual net::DataModuleInst* data_module() { return nullptr; }
  // Runs the server search again with this run's arguments; true when a server was found.
  virtual bool FindServer() { return false; }
  // Writes DATABASE.INI of the installed workstation (only when a server was found).
  virtual void SetServerValues() {}
};

// Outcome of the removal step [36].
enum class DeinstallResult {
  kFailed,     // nothing or not all removed because a precondition failed: the wizard enters step 45
  kDone,       // everything removed: the wizard enters step 33
  kLeftovers,  // some items remain (MemoFiles, LabelDeinstErr shown): the wizard stays, Next enabled -> 33
};

// Outcome of the removal of an outdated database server (step 46).
enum class ServerRemoval {
  kRemoved,   // removed; the wizard decides the installation kind again
  kNotFound,  // "Datei install.log nicht gefunden!" shown; nothing changed
  kDeclined,  // the service could not be stopped or the user kept the connections: step 45
};

// Outcome of checking the installation ("/Verify").
struct VerifyReport {
  bool installed = false;                // an installation to check was found (else: message)
  std::string message;                   // why there is nothing to check
  std::vector<std::string> differences;  // German lines ("Datei fehlt: ..."), empty: as installed
};

// The working steps. The defaults report that the function is not available in this build and fail;
// the installation work library (qv_setupwork) derives from this class.
class WorkSteps {
 public:
  virtual ~WorkSteps() = default;
  // Called once at the end of start-up, before step 1 (e.g. roll back an interrupted earlier run).
  virtual void OnStart(WizardContext& ctx);
  // Each returns true on success; on failure it has already rolled back and shown its message.
  virtual bool CopyFiles(WizardContext& ctx);               // [23] single-user product
  virtual bool CopyFilesVerein(WizardContext& ctx);         // [19] association files
  virtual bool CopyClient(WizardContext& ctx);              // [27] network workstation
  virtual DeinstallResult DoDeinstall(WizardContext& ctx);  // [36]
  virtual void DelFileList(WizardContext& ctx);             // repair: files of files.log
  // ButtonClearReg on page 1 (registry entries of the previous server), after the handler asked and
  // checked the step; true when done.
  virtual bool ClearOldRegistry(WizardContext& ctx);
  // [10] / [11]: the database server as a program / as a service into the folder of page 6: its
  // files, its settings file (unless one is kept), started, registered and logged. True when the server
  // was started and registered; on failure everything is rolled back and the message was shown.
  // After the protocol page, before [10]/[11]: takes over an old local server's databases for the new
  // server (ExtraAliases). False: the user aborted; the wizard stays on its page.
  virtual bool MigrateOldServerData(WizardContext& ctx);
  virtual bool CopyServer(WizardContext& ctx);
  virtual bool CopyService(WizardContext& ctx);
  // Starts the database server installed on this computer: the program without switches, or the
  // service registered and started with the account of page 24. False when it could not be started.
  virtual bool StartInstalledServer(WizardContext& ctx, bool as_service);
  // Step 46: removal of the outdated server registered on this computer (its settings file stays).
  virtual ServerRemoval RemoveOutdatedServer(WizardContext& ctx);
  // Decision {6}: whether the update database must be filled (writes the trace line "{6} UpdateDBveraltet=",
  // shows "Die Update-Datenbank ist aktuell!"); throws std::runtime_error with the message when the server
  // cannot be asked. Not called with "/OnlyClient".
  virtual bool UpdateDBveraltet(WizardContext& ctx);
  virtual bool CopyNetFiles(WizardContext& ctx);        // [14] fill the update database
  virtual bool CopyNetFilesVerein(WizardContext& ctx);  // [13] association files into it
  // Start-up, before the script is read: completes or discards a service pack that an interrupted earlier
  // run left in the installation source folder.
  virtual void RecoverMedium(WizardContext& ctx);
  // A dropped service pack (WMDropFiles): checks it and applies it to the installation source folder;
  // false when it was refused (the message is shown) and the medium is unchanged.
  virtual bool ApplyServicePack(WizardContext& ctx, const std::string& file);
  // The dropped packs (sorted by file name) in the order they are applied: by default as given; the
  // working steps order them by the build each one brings ("SP9" before "SP10").
  virtual std::vector<std::string> OrderServicePacks(WizardContext& ctx, std::vector<std::string> packs);
  // "/Verify": the installation of the product on this computer against what the wizard installed
  // (files, their SHA-256, the access lists of program files, registry values). mend_rights: program
  // files that lost their access list get it again (and are no difference any more).
  virtual VerifyReport Verify(WizardContext& ctx, bool mend_rights);
};

// German message of a function that this build does not contain.
std::string NotAvailableText(const std::string& function);

}  // namespace qv::wizard
