// Consistency check of a table file (used by tabledump and by tests).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace qv::ts {

// Checks a table file: the SQLite structure (integrity_check), the schema against the stored dictionary,
// every stored value against its field type, BLOB references and chunks, the auto-increment counter.
// Returns Ok when everything is consistent; otherwise kCorrupt (or the error that prevented the check)
// and appends one German line per problem found to *problems (at most 100).
Status CheckTableFile(const std::string& path, const std::string& password, std::vector<std::string>* problems);

}  // namespace qv::ts
