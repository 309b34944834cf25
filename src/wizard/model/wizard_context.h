// The seam between the step machine and the working steps (file installation, links, uninstall entry,
// removal). The step machine enters a working step, calls the matching WorkSteps operation and enters the
// successor itself (or step 45 on failure), so an operation only does its work and reports the outcome.
#pragma once

#include <memory>
#include <string>

#include "wizard/model/env.h"
#include "wizard/model/install_state.h"
#include "wizard/model/view.h"

namespace qv::wizard {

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
};

// Outcome of the removal step [36].
enum class DeinstallResult {
  kFailed,     // nothing or not all removed because a precondition failed: the wizard enters step 45
  kDone,       // everything removed: the wizard enters step 33
  kLeftovers,  // some items remain (MemoFiles, LabelDeinstErr shown): the wizard stays, Next enabled -> 33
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
};

// German message of a function that this build does not contain.
std::string NotAvailableText(const std::string& function);

}  // namespace qv::wizard
