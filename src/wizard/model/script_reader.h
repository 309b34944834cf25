// Reader of the unscrambled installation script: a Windows INI text (ANSI). Section and key names are
// compared ignoring ASCII case; the first occurrence of a key wins (as the profile API does); values are
// trimmed of blanks and of one pair of enclosing quotes. Key order inside a section is kept.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::wizard {

class ScriptReader {
 public:
  // Replaces the content with the parsed text. Never fails: lines that are neither a section header nor
  // contain "=" are ignored.
  void Parse(const std::string& text);

  bool SectionExists(const std::string& section) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // Decimal integer with optional sign (or "0x" hex); def when missing or not a number.
  int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def) const;
  // Booleans are integers: 0 false, any other number true; def when missing or not a number.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  // Key names of a section in file order (duplicates once).
  std::vector<std::string> SectionKeys(const std::string& section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Section* Find(const std::string& section) const;
  std::vector<Section> sections_;
};

}  // namespace qv::wizard
