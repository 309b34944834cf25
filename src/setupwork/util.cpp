/*
 * Shared helpers for the installation work: a bounded 32-bit number parse, formatting of a packed
 * DOS date/time, a read-only INI model built once from UTF-8 text and then queried by lowercased
 * section and key, removal of one INI section that keeps every other byte, a recursive folder
 * delete that removes links without entering them, and a program-file test by extension. No state
 * is kept between calls, and all filesystem work goes through the Host passed in.
 */
#include "setupwork/util.h"

#include <cctype>
#include <cstdio>

namespace qv::setupwork {

bool ParseCrc(const std::string& text, uint32_t* out) {
  int64_t v = 0;
  // ParseInteger is given 0 and 0xFFFFFFFF as bounds, so the cast below cannot truncate after a
  // successful parse; on failure *out is left as it was.
  if (!base::ParseInteger(text, &v, 0, 0xFFFFFFFFll)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string DosTimeStamp(uint32_t dos) {
  char buf[32];
  // Date fields come from the high word (day bits 16–20, month 21–24, year 25–31 counted from
  // 1980) and time fields from the low word (hour 11–15, minute 5–10, seconds 0–4 in two-second
  // units, so 29 prints as 58). Nothing is range-checked, and the widest possible output is 15
  // characters, well inside buf.
  std::snprintf(buf, sizeof buf, "%02u%02u%04u.%02u%02u%02u", (dos >> 16) & 0x1F, (dos >> 21) & 0x0F,
                ((dos >> 25) & 0x7F) + 1980, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F, (dos & 0x1F) * 2);
  return buf;
}

IniText::IniText(const std::string& text) {
  std::string section;
  size_t pos = 0;
  // Running up to pos == size also reads a last line that has no '\n', and empty text as one empty
  // line; pos then jumps past size to end the loop. Keys that come before any header are stored
  // under an unnamed section.
  while (pos <= text.size()) {
    size_t e = text.find('\n', pos);
    std::string line = base::Trim(text.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
    pos = e == std::string::npos ? text.size() + 1 : e + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      auto c = line.find(']');
      section = base::ToLowerText(base::Trim(line.substr(1, c == std::string::npos ? std::string::npos : c - 1)));
      // Creates the section even when no key follows it.
      data_[section];
      continue;
    }
    // Splits at the first '=', so a value may itself contain '='; a line without any '=' is
    // dropped.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = base::ToLowerText(base::Trim(line.substr(0, eq)));
    auto& sec = data_[section];
    if (!sec.count(key)) sec[key] = base::Trim(line.substr(eq + 1));  // first occurrence wins, as the profile API
  }
}
std::string IniText::Get(const std::string& section, const std::string& key, const std::string& def) const {
  auto s = data_.find(base::ToLowerText(section));
  if (s == data_.end()) return def;
  auto k = s->second.find(base::ToLowerText(key));
  return k == s->second.end() ? def : k->second;
}
bool IniText::HasKey(const std::string& section, const std::string& key) const {
  auto s = data_.find(base::ToLowerText(section));
  return s != data_.end() && s->second.count(base::ToLowerText(key)) > 0;
}

}  // namespace qv::setupwork

namespace qv::setupwork {
// Removes "[section]" and its lines from an INI text (section name ignoring case); other text unchanged.
std::string EraseIniSection(const std::string& text, const std::string& section) {
  std::string out;
  bool skipping = false;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    size_t end = e == std::string::npos ? text.size() : e + 1;
    std::string line = text.substr(p, end - p);
    std::string t = base::Trim(line);
    // Each header decides anew: one matching the name starts skipping and any other ends it. So
    // every section of that name is removed, lines before the first header stay, and kept lines
    // keep their own line endings.
    if (!t.empty() && t[0] == '[') {
      auto c = t.find(']');
      skipping =
          base::EqualsIgnoreCase(base::Trim(t.substr(1, c == std::string::npos ? std::string::npos : c - 1)), section);
    }
    if (!skipping) out += line;
    p = end;
  }
  return out;
}
void RemoveTree(Host& host, const std::string& dir) {
  std::string d = base::PathWithBackslash(dir);
  // When dir is itself a link it is never listed, only removed below. Inside, folders that are
  // links are removed as entries and only real folders are recursed into.
  if (!host.IsLink(d)) {
    auto list = host.ListDir(d);
    if (list.ok()) {
      for (auto& e : *list) {
        if (e.is_dir && !e.is_link)
          RemoveTree(host, d + e.name + "\\");
        else if (e.is_dir)
          host.RemoveDir(d + e.name + "\\");
        else
          host.DeleteFileForced(d + e.name);
      }
    }
  }
  // Comes last because the folder can only go once its contents are gone; its failure, like every
  // other one here, is ignored.
  host.RemoveDir(d);
}

bool IsProgramFile(const std::string& path) {
  for (const char* ext : {".exe", ".dll", ".ocx", ".bpl", ".cpl", ".com", ".scr", ".sys", ".drv", ".msi", ".bat",
                          ".cmd", ".vbs", ".js", ".ps1"})
    if (base::EndsWithIgnoreCase(path, ext)) return true;
  return false;
}

}  // namespace qv::setupwork
