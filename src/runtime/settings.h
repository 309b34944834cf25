// Settings texts and command-line parameters.
#pragma once

#include <string>
#include <vector>

#include "base/scramble.h"
#include "base/text.h"

namespace qv::runtime {

using base::NextParam;
using base::ScrambleText;
using base::StrIsTrue;

// The raw command line after the program-name token, captured on first use; a tail of exactly one blank
// is stored as empty. Writable (LoadCompanyData clears it).
std::string& CommandTail();
// The program's parameters 1..n (the command line split by NextParam, without the program name).
std::vector<std::string> ProgramParams();

// Scans ProgramParams for name=value with the name compared ignoring case; see base::FindParamValue.
bool FindParamValue(const std::string& name, std::string* value);

// True when any element equals `text` ignoring case.
bool TextInList(const std::string& text, const std::vector<std::string>& list);

// Shows `message` in a confirmation box with Yes and No; true for Yes.
bool ConfirmYesNo(const std::string& message);

}  // namespace qv::runtime
