// The wizard's working steps over the installation work (src/setupwork): CopyFiles [23],
// CopyFilesVerein [19], CopyClient [27], DoDeinstall [36], DelFileList, ClearOldRegistry (ButtonClearReg)
// and OnStart (rolls back a run interrupted by a crash before anything else happens). Each step keeps an
// on-disk journal (src/setupwork/JOURNAL.md) and restores the previous installation exactly when it fails.
#pragma once

#include <memory>

#include "setupwork/host.h"
#include "wizard/model/wizard_context.h"

namespace qv::wizard {

// The steps over the host of this machine.
std::unique_ptr<WorkSteps> CreateWorkSteps();
// The same over `host` (tests: a scratch folder). REQUIRES: host outlives the steps.
std::unique_ptr<WorkSteps> CreateWorkSteps(setupwork::Host& host);

// Removal of an outdated database server on step 7 (DoEndeDeinstall, steps 2 to 8): stops the service or
// asks the server to give up its connections, removes what the server's install.log records (keeping
// "nxServer.nxdbworksettings") and deletes the server's own files. Returns false and shows
// "Datei install.log nicht gefunden!" when the log is missing; `declined` tells the caller to enter
// step 45 (service not stoppable, connections kept). The caller enters step 46 before and continues
// with DecideInstallKind after.
bool RemoveOutdatedServer(WizardContext& ctx, bool* declined);

}  // namespace qv::wizard
