// INI text in memory: sections in brackets, key=value lines. Section and key names compare ignoring case,
// blanks around names and values are ignored, a value in matching single or double quotes is read without
// them (as the Windows profile API does), lines starting with ';' are comments. Lines before the first
// section are kept but not readable. Unknown lines, comments and order survive a round trip, so a file
// edited here keeps everything a person or another program put into it.
//
// The document holds UTF-8; ParseAnsi/SerializeAnsi convert from and to the Windows-1252 bytes of the
// files on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::base {

// A value as it must be written so that it reads back unchanged: readers (this one and the Windows profile
// API) drop blanks around a value and one pair of matching quotes, so a value that starts or ends with a
// blank, a tab or a quote is written inside double quotes. Any other value is returned as it is.
std::string IniQuoted(std::string_view value);

class IniDocument {
 public:
  IniDocument() = default;
  static IniDocument Parse(std::string_view utf8_text);
  static IniDocument ParseAnsi(std::string_view ansi_bytes);
  // Lines end with CR LF.
  std::string Serialize() const;
  std::string SerializeAnsi() const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Value of the first matching key of the first matching section; nullopt when missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal with optional sign, or hexadecimal with "$" or "0x"; `def` when missing or not a number.
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;
  // An integer; 0 is false, any other number true; `def` when missing or not a number.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Replaces the value in place or appends the key at the end of the section (creating the section).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  // Returns whether something was removed.
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);  // all sections of that name

  std::vector<std::string> Sections() const;                      // file order, duplicates once
  std::vector<std::string> Keys(std::string_view section) const;  // file order
  std::vector<std::pair<std::string, std::string>> Values(std::string_view section) const;

 private:
  struct Line {
    std::string raw;      // the line as written
    bool is_key = false;  // key or key=value line (not blank/comment)
    std::string key;      // trimmed
    std::string value;    // trimmed, quotes kept
  };
  struct Section {
    std::string name;  // trimmed; the preamble has no header
    std::string header;
    bool has_header = false;
    std::vector<Line> lines;
  };
  Section* Find(std::string_view section);
  const Section* Find(std::string_view section) const;

  std::vector<Section> sections_;  // sections_[0] is the preamble when present
};

// Parses an integer the way the INI readers do: optional blanks, sign, decimal digits, or "$"/"0x" hex.
std::optional<int64_t> ParseInteger(std::string_view text);

}  // namespace qv::base
