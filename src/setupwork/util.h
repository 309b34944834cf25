// Internal helpers of the installation work (not part of the published interface).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/status.h"
#include "base/text.h"
#include "platform/shared_files.h"
#include "setupwork/host.h"

namespace qv::setupwork {

// Text and path helpers are base's (base/text.h, base/encoding.h): Trim, PathWithBackslash, FolderOf,
// FileNameOf, EqualsIgnoreCase, StartsWithIgnoreCase, EndsWithIgnoreCase, ToLowerText, IntegerOr.
// `text` (an INI file) without the section `section` (name compared ignoring case) and its lines.
std::string EraseIniSection(const std::string& text, const std::string& section);
// Unsigned decimal that fits 32 bits; false otherwise.
bool ParseCrc(const std::string& text, uint32_t* out);
// "ddmmyyyy.hhnnss" of a packed DOS date/time.
std::string DosTimeStamp(uint32_t dos);

// A parsed INI file (section and key names compared ignoring case). Text as UTF-8.
class IniText {
 public:
  explicit IniText(const std::string& utf8_text);
  std::string Get(const std::string& section, const std::string& key, const std::string& def = "") const;
  bool HasKey(const std::string& section, const std::string& key) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> data_;
};

// Removes `dir` (with trailing backslash) and everything below it, ignoring failures. A link or junction
// is removed as the link and never entered, also when `dir` itself is one.
void RemoveTree(Host& host, const std::string& dir);

// True for a file an administrator may later run or load: programs and libraries (".exe", ".dll",
// ".ocx", ".bpl", ".cpl", ".com", ".scr", ".sys", ".drv", ".msi", ".bat", ".cmd", ".vbs", ".js", ".ps1").
bool IsProgramFile(const std::string& path);

class Journal;

// The shared-file counters over a Host. Counter writes go through the journal when one is given, so that
// a rollback restores them; removals do not (the uninstallation keeps no journal).
class HostCounterStore : public platform::SharedFileCounterStore {
 public:
  explicit HostCounterStore(Host& host, Journal* journal = nullptr) : host_(host), journal_(journal) {}
  bool KeyExists() override;
  bool EnsureKey() override { return true; }  // the host's RegWrite creates the key
  Found Read(const std::string& file, uint32_t* counter) override;
  bool Write(const std::string& file, uint32_t counter) override;
  bool Remove(const std::string& file) override;

 private:
  Host& host_;
  Journal* journal_;
};

}  // namespace qv::setupwork
