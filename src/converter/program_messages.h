// What the converter tells the user when something goes wrong outside the per-table handling: an error that
// ends an interactive import, and whether the program may show a message box at all.
#pragma once

#include <string>
#include <vector>

#include "converter/transfer_manager.h"

namespace qv::converter {

// Whether the arguments switch "nowait" on, in any form the option parser accepts ("-nowait", "/nowait",
// "-nowait+", "nowait=J", a line of an '@' parameter file, ...). Parsed with a parser of its own, as the
// run parses them (stopping at the first argument that fails). With "nowait" the caller waits for the
// process without a user in front of it, so the program shows no message box on a fatal error.
bool NoWaitRequested(const std::vector<std::string>& arguments);

// Runs the interactive import of `manager` (its hook reports to the main window). An error that escapes
// the run is logged through the manager as an event of kind 2 (so it reaches the log and the event table)
// and returned as the German message to show; "" when the run ended on its own. Never throws: it is the
// barrier of the import thread.
std::string RunInteractiveImport(TNxiTransferManager& manager);

}  // namespace qv::converter
