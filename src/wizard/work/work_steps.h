// The wizard's working steps over the installation work (src/setupwork): CopyFiles [23],
// CopyFilesVerein [19], CopyClient [27], CopyServer [10], CopyService [11], DoDeinstall [36],
// DelFileList, ClearOldRegistry (ButtonClearReg), the start of an installed server, the removal of an
// outdated server (step 46) and OnStart (rolls back a run interrupted by a crash before anything else happens). Each
// step keeps an on-disk journal (src/setupwork/JOURNAL.md) and restores the previous installation exactly when it
// fails.
#pragma once

#include <memory>

#include "setupwork/host.h"
#include "wizard/model/wizard_context.h"

namespace qv::wizard {

// The steps over the host of this machine.
std::unique_ptr<WorkSteps> CreateWorkSteps();
// The same over `host` (tests: a scratch folder). REQUIRES: host outlives the steps.
std::unique_ptr<WorkSteps> CreateWorkSteps(setupwork::Host& host);

// Removal of an outdated database server (DoEndeDeinstall, steps 3 to 8, run on step 46): stops the
// service, or asks the server program to give up its connections (TerminateDBServer), removes what the
// server's install.log records (keeping "nxServer.nxdbworksettings") and deletes the server's own files.
// kNotFound (message shown) when the log is missing; kDeclined when the service cannot be stopped or
// the user keeps the connections — nothing is removed then. The caller continues with DecideInstallKind
// after kRemoved.
ServerRemoval RemoveOutdatedServer(WizardContext& ctx, setupwork::Host& host);

}  // namespace qv::wizard
