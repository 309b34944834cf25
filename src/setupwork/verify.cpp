/*
 * Replays an installation's log into a list of files and a list of registry values, then checks
 * each against the live system through the Host, giving findings in file order and then value
 * order. FindingText renders one finding in German, and MendRights re-protects the files of
 * kRights findings. Blocks are read in order: copies add paths and later deletes take them out
 * again. Each registry value is grouped with the keys named since the previous value.
 */
#include "setupwork/verify.h"

#include <algorithm>
#include <map>

#include "base/encoding.h"
#include "base/text.h"
#include "installlog/install_log.h"
#include "setupwork/installed_files.h"
#include "setupwork/util.h"

namespace qv::setupwork {

std::string FindingText(const VerifyFinding& f) {
  switch (f.kind) {
    case VerifyFinding::kMissing:
      return "Datei fehlt: " + f.item;
    case VerifyFinding::kChanged:
      return "Datei geändert: " + f.item;
    case VerifyFinding::kRights:
      return "Zugriffsrechte geändert: " + f.item;
    case VerifyFinding::kRegistry:
      return "Registrierungswert fehlt: " + f.item;
  }
  // Reached only for a kind outside the enum.
  return f.item;
}

Result<std::vector<VerifyFinding>> VerifyInstallation(Host& host, const std::string& folder) {
  std::string log_path = base::PathWithBackslash(folder) + installlog::kLogFileName;
  auto bytes = host.ReadFile(log_path);
  // Any failure to read the log is reported as kNotFound.
  if (!bytes.ok()) return Status::Error(kNotFound, "Keine Installation in " + folder + " (install.log fehlt).");
  // Files in the order the blocks installed them (a later "File Delete:" takes one out again), registry
  // values with the root and key before them.
  std::vector<std::string> files;
  // A value is looked for in every key named since the previous value: the log names a product's key and
  // its version key before the value that lives in the first of them.
  std::vector<std::pair<RegRoot, std::vector<std::string>>> values;  // root, keys... then the name last
  std::vector<std::string> keys;
  // Set by a name line, so the next key line starts a fresh group. Example: Key A, Key B, Name X,
  // Name Y, Key C gives the entries {A,B,X} and {A,B,Y}, and then keys becomes {C}.
  bool keys_closed = false;
  std::string destination = base::PathWithBackslash(folder);
  RegRoot root = RegRoot::kLocalMachine;
  for (const std::string& line : installlog::ParseLogFile(*bytes)) {
    std::string payload;
    // Each block's Destination resolves the paths of the lines after it; before the first one,
    // folder is used.
    if (installlog::HasPrefix(line, "Destination: ", &payload)) destination = payload;
    // Wildcard copies are not checked. A path copied twice keeps its first position.
    if (installlog::HasPrefix(line, "File Copy: ", &payload) && payload.find('*') == std::string::npos) {
      std::string path = installlog::FromLogPath(payload, destination);
      if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    }
    if (installlog::HasPrefix(line, "File Delete: ", &payload)) {
      std::string path = installlog::FromLogPath(payload, destination);
      // Matches exact strings. A later copy of the same path adds it back at the end.
      files.erase(std::remove(files.begin(), files.end(), path), files.end());
    }
    if (installlog::HasPrefix(line, "RegDB RootKey: ", &payload))
      root = payload == "HKEY_LOCAL_MACHINE" ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
    if (installlog::HasPrefix(line, "RegDB Key: ", &payload)) {
      if (keys_closed) keys.clear();
      keys_closed = false;
      keys.push_back(payload);
    }
    // A name that comes before any key is ignored.
    if (installlog::HasPrefix(line, "RegDB Name: ", &payload) && !keys.empty()) {
      keys_closed = true;
      std::vector<std::string> entry = keys;
      entry.push_back(payload);
      values.emplace_back(root, entry);
    }
  }
  std::vector<VerifyFinding> out;
  InstalledFiles record(host);
  for (const std::string& path : files) {
    if (!host.FileExists(path)) {
      out.push_back({VerifyFinding::kMissing, path});
      // A missing file gets no hash or rights check.
      continue;
    }
    // Only a differing hash counts, so a file without a record passes here.
    if (record.Compare(path) == InstalledFiles::kDifferent) out.push_back({VerifyFinding::kChanged, path});
    if (IsProgramFile(path)) {
      auto protected_now = host.IsProtected(path);
      // When the rights cannot be read, no finding is made.
      if (protected_now.ok() && !*protected_now) out.push_back({VerifyFinding::kRights, path});
    }
  }
  for (const auto& [r, entry] : values) {
    const std::string& name = entry.back();
    bool present = false;
    // Tries the entry's keys in log order until one holds the value; entry.back() is the name, not
    // a key.
    for (size_t i = 0; i + 1 < entry.size() && !present; ++i) present = host.RegRead(r, entry[i], name).ok();
    if (!present)
      out.push_back({VerifyFinding::kRegistry,
                     std::string(platform::RegRootName(r)) + entry[entry.size() - 2] + " \"" + name + "\""});
  }
  return out;
}

std::vector<VerifyFinding> MendRights(Host& host, const std::vector<VerifyFinding>& findings) {
  std::vector<VerifyFinding> left;
  for (const VerifyFinding& f : findings)
    if (f.kind != VerifyFinding::kRights || !host.ProtectFile(f.item).ok()) left.push_back(f);
  return left;
}

}  // namespace qv::setupwork
