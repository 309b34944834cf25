// The data migration at its places in the wizard's installation: the decisions that choose what is taken
// over from the previous product generation and where it goes. Nothing happens unless the check box
// "Daten der Vorgängerversion übernehmen" (CBCopyOldVersionData) is checked.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wizard/model/wizard_context.h"

namespace qv::wizard {

using LogLineFn = std::function<void(const std::string& line)>;

// End of the file installation of a single-user installation (workstation == false) or of a network
// workstation, after its registry entries and settings are written and before its installation log is
// saved; `log_line` appends to that log. Single-user: the old local data, else an old local server's
// database, into the program's "NxDataDB" folder; workstation: the old local data only. Returns false
// when the step must end silently (Abort answered, old service not stoppable).
bool MigrateAfterFileInstallation(WizardContext& ctx, bool workstation, const LogLineFn& log_line);

// Server installation, before the server is installed ([10]/[11]): an old local server's databases into
// the new server's database folder (DirectoryEditDB), with the converter in the server folder. The
// converted extra databases are appended to `extra_aliases` (alias, folder) for the new server's alias
// list. Returns false when the step must end silently.
bool MigrateBeforeServerInstallation(WizardContext& ctx, const LogLineFn& log_line,
                                     std::vector<std::pair<std::string, std::string>>* extra_aliases);

}  // namespace qv::wizard
