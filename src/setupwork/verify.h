// Checking an installation against what the wizard installed ("install.exe /Verify"): the files its
// install.log records, their SHA-256 in the wizard's record (installed_files.h), the protected access
// list of program files, and the registry values the log records.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "setupwork/host.h"

namespace qv::setupwork {

struct VerifyFinding {
  enum Kind { kMissing, kChanged, kRights, kRegistry };
  Kind kind;
  std::string item;  // a file's path, or "HKEY_LOCAL_MACHINE\key" + " \"name\"" for a value
};

// German text of a finding ("Datei fehlt: C:\...").
std::string FindingText(const VerifyFinding& f);

// Reads `folder`'s install.log (kNotFound when there is none) and checks, over all its blocks in order,
// every file a block copied and no later block deleted: it exists; it still has the SHA-256 recorded
// when the wizard wrote it (a file without a record is only checked for presence); a program file keeps
// the protected access list. Every registry value the log records ("RegDB Name:") exists.
Result<std::vector<VerifyFinding>> VerifyInstallation(Host& host, const std::string& folder);

// Gives the files of the kRights findings their protected access list again; returns the findings that
// remain (all others, and the rights that could not be set).
std::vector<VerifyFinding> MendRights(Host& host, const std::vector<VerifyFinding>& findings);

}  // namespace qv::setupwork
