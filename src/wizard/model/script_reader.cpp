/*
 * Parses an INI-style script text into sections of key/value entries and answers lookups on it,
 * comparing all names without regard to case. Parse must run before the readers and replaces any
 * earlier content. Sections whose names differ only in case are merged, and entries keep file
 * order, repeats included. ReadString therefore returns the first match, while SectionKeys lists
 * each key once.
 */
#include "wizard/model/script_reader.h"

#include <cctype>
#include <cstdlib>

#include "base/encoding.h"
#include "base/text.h"

namespace qv::wizard {

void ScriptReader::Parse(const std::string& text) {
  sections_.clear();
  Section* current = nullptr;
  size_t pos = 0;
  // The <= lets a last line without a trailing newline be read; when the text ends with '\n', the
  // final pass sees an empty line and skips it.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = base::Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // Without ']', the rest of the line after '[' is the name, so "[Program" gives "Program".
      std::string name = base::Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = nullptr;
      // An existing section is reused, so a repeated header appends its entries to the first one.
      for (Section& s : sections_)
        if (base::EqualsIgnoreCase(s.name, name)) current = &s;
      if (current == nullptr) {
        sections_.push_back(Section{name, {}});
        current = &sections_.back();
      }
      continue;
    }
    size_t eq = line.find('=');
    // Lines without '=' and lines before any section header are dropped.
    if (eq == std::string::npos || current == nullptr) continue;
    std::string key = base::Trim(line.substr(0, eq));
    std::string value = base::Trim(line.substr(eq + 1));
    // One pair of matching quotes is stripped: "\"abc\"" gives abc, while "\"abc'" is kept as it
    // is.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    current->entries.emplace_back(key, value);
  }
}

const ScriptReader::Section* ScriptReader::Find(const std::string& section) const {
  for (const Section& s : sections_)
    if (base::EqualsIgnoreCase(s.name, section)) return &s;
  return nullptr;
}

bool ScriptReader::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

std::string ScriptReader::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const Section* s = Find(section);
  if (s == nullptr) return def;
  for (const auto& e : s->entries)
    if (base::EqualsIgnoreCase(e.first, key)) return e.second;
  return def;
}

// Accepts an optional sign, then decimal digits, "$" hex or "0x" hex: "$1F" gives 31 and "-0x10"
// gives -16. Any other character, a prefix with no digits after it, or overflow returns def.
int64_t ScriptReader::ReadInteger(const std::string& section, const std::string& key, int64_t def) const {
  std::string v = ReadString(section, key, "");
  if (v.empty()) return def;
  const char* p = v.c_str();
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  int base = 10;
  if (*p == '$') {
    base = 16;
    ++p;
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (*p == '\0') return def;
  int64_t value = 0;
  for (; *p; ++p) {
    int digit;
    char c = *p;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return def;
    // This keeps value * base + digit within INT64_MAX before it is computed.
    if (value > (INT64_MAX - digit) / base) return def;  // overflow: not a number
    value = value * base + digit;
  }
  return neg ? -value : value;
}

// A value that is not an integer, such as "true", falls back to def; any nonzero integer counts as
// true.
bool ScriptReader::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Keys come in first-seen order; a later key that differs only in case is skipped, and the first
// spelling is kept.
std::vector<std::string> ScriptReader::SectionKeys(const std::string& section) const {
  std::vector<std::string> keys;
  const Section* s = Find(section);
  if (s == nullptr) return keys;
  for (const auto& e : s->entries) {
    bool seen = false;
    for (const std::string& k : keys)
      if (base::EqualsIgnoreCase(k, e.first)) seen = true;
    if (!seen) keys.push_back(e.first);
  }
  return keys;
}

}  // namespace qv::wizard
