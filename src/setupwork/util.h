// Internal helpers of the installation work (not part of the published interface).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/status.h"
#include "setupwork/host.h"

namespace qv::setupwork {

// CRC-32 of a file given by a native path (zlib polynomial), read in blocks.
Result<uint32_t> CrcOfLocalFile(const std::string& native_path);

std::string AsciiLower(std::string s);
bool IEquals(const std::string& a, const std::string& b);
bool IStartsWith(const std::string& s, const std::string& prefix);
bool IEndsWith(const std::string& s, const std::string& suffix);
// "C:\a\b.txt" -> "b.txt"; "C:\a\b.txt" -> "C:\a\" (with backslash).
std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);
std::string WithBackslash(std::string p);
std::string Trim(const std::string& s);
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

// Test hooks of the native host.
struct PosixHostHooks {
  std::function<void(const std::string& path, bool locked)> lock;
  std::function<std::vector<std::string>()> started;
  std::function<std::string(const std::string& win)> map;
  std::function<void(bool)> fail_reg_writes;
};
PosixHostHooks* AsPosixHooks(Host& host);  // null for other hosts

}  // namespace qv::setupwork
