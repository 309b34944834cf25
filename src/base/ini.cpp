/*
 * Holds an INI file as sections of raw lines, so Serialize writes untouched lines, comments and
 * blanks back as they were. Lookups trim names and compare them without case through
 * EqualsIgnoreCase. Writes rebuild only the line they change or add. Lines before the first header
 * go into a section without a header, which lookups skip but Serialize keeps. The Ansi variants
 * convert Windows-1252 at the boundary.
 */
#include "base/ini.h"

#include "base/encoding.h"
#include "base/text.h"

namespace qv::base {
namespace {

// Strips one pair of matching quotes, either double or single, from both ends. A lone or
// mismatched quote stays.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

bool NeedsQuotes(char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; }

}  // namespace

std::string IniQuoted(std::string_view value) {
  // Quotes only when the first or last character would be lost to trimming or to Unquote. For
  // example, " x" becomes "\" x\"", and "a b" stays as it is.
  if (value.empty() || (!NeedsQuotes(value.front()) && !NeedsQuotes(value.back()))) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

// Accepts an optional sign, then decimal, $hex or 0x hex, after trimming. For example, "-$10"
// gives -16, while "$", "0x" and "12a" give nullopt.
std::optional<int64_t> ParseInteger(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (t[i] == '+' || t[i] == '-') {
    neg = t[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * base + d;
    // Stops as soon as the value passes 2^63, so the loop never overflows. 2^63 itself is kept for
    // INT64_MIN.
    if (v > (static_cast<uint64_t>(1) << 63)) return std::nullopt;
  }
  if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // For "-9223372036854775808", v is 2^63, and 0 - v wraps to INT64_MIN.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  // cur is set again after each push_back, so a reallocation of sections_ never leaves it pointing
  // at old storage.
  Section* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string raw(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[') {
      Section s;
      size_t close = t.rfind(']');
      // The name is the text between '[' and the last ']', or everything after '[' when there is
      // no ']'. The raw header line is kept for Serialize.
      s.name = Trim(t.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1));
      s.header = raw;
      s.has_header = true;
      doc.sections_.push_back(std::move(s));
      cur = &doc.sections_.back();
      continue;
    }
    // Lines before any header collect in one section without a header.
    if (!cur) {
      doc.sections_.push_back(Section());
      cur = &doc.sections_.back();
    }
    Line line;
    line.raw = raw;
    // A non-empty line that is not a comment counts as a key line. Without '=', the whole trimmed
    // text is the key and the value stays empty.
    if (!t.empty() && t[0] != ';') {
      line.is_key = true;
      size_t eq = t.find('=');
      line.key = Trim(t.substr(0, eq));
      if (eq != std::string::npos) line.value = Trim(t.substr(eq + 1));
    }
    cur->lines.push_back(std::move(line));
  }
  return doc;
}

IniDocument IniDocument::ParseAnsi(std::string_view ansi) { return Parse(Cp1252ToUtf8(ansi)); }

std::string IniDocument::Serialize() const {
  std::string out;
  for (const Section& s : sections_) {
    // Every line, including the last, is ended with CR LF, whatever the input used.
    if (s.has_header) out += s.header + "\r\n";
    for (const Line& l : s.lines) out += l.raw + "\r\n";
  }
  return out;
}

std::string IniDocument::SerializeAnsi() const { return Utf8ToCp1252(Serialize()); }

IniDocument::Section* IniDocument::Find(std::string_view section) {
  for (Section& s : sections_) {
    // Returns the first section with that name; sections without a header are never found.
    if (s.has_header && EqualsIgnoreCase(s.name, Trim(section))) return &s;
  }
  return nullptr;
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
  // Reuses the non-const lookup, which changes nothing.
  return const_cast<IniDocument*>(this)->Find(section);
}

bool IniDocument::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

bool IniDocument::ValueExists(std::string_view section, std::string_view key) const {
  return Get(section, key).has_value();
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  std::string k = Trim(key);
  for (const Line& l : s->lines) {
    // Returns the first matching key of the section, with the value unquoted.
    if (l.is_key && EqualsIgnoreCase(l.key, k)) return Unquote(l.value);
  }
  return std::nullopt;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  std::optional<std::string> v = Get(section, key);
  return v ? *v : std::string(def);
}

int64_t IniDocument::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
  std::optional<std::string> v = Get(section, key);
  if (!v) return def;
  std::optional<int64_t> n = ParseInteger(*v);
  return n ? *n : def;
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Only an integer counts: "0" is false and any other number is true, while text such as "yes"
  // gives the default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A line break inside a name or value would split the line and corrupt the file.
  auto one_line = [](std::string_view t) {
    std::string r(t);
    for (char& c : r) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return r;
  };
  std::string k = Trim(one_line(key));
  std::string v = one_line(value);
  Section* s = Find(section);
  if (!s) {
    // A new section is placed at the end, after a blank line added to the previous section when it
    // does not already end with one.
    if (!sections_.empty()) {
      Section& last = sections_.back();
      bool ends_blank = !last.lines.empty() && Trim(last.lines.back().raw).empty();
      if (!ends_blank && (last.has_header || !last.lines.empty())) last.lines.push_back(Line());
    }
    Section ns;
    ns.name = Trim(one_line(section));
    ns.header = "[" + ns.name + "]";
    ns.has_header = true;
    sections_.push_back(std::move(ns));
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (l.is_key && EqualsIgnoreCase(l.key, k)) {
      l.value = Trim(v);
      // Rebuilding raw drops any former spacing or text after the value on that line. Leading
      // spaces of v survive in raw, but parsing trims them unless the caller quoted them with
      // IniQuoted.
      l.raw = l.key + "=" + v;
      return;
    }
  }
  Line nl;
  nl.is_key = true;
  nl.key = k;
  nl.value = Trim(v);
  nl.raw = k + "=" + v;
  // Insert after the last non-blank line so that a blank separator stays at the section's end.
  size_t at = s->lines.size();
  while (at > 0 && Trim(s->lines[at - 1].raw).empty()) --at;
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(nl));
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (!s) return false;
  std::string k = Trim(key);
  for (size_t i = 0; i < s->lines.size(); ++i) {
    if (s->lines[i].is_key && EqualsIgnoreCase(s->lines[i].key, k)) {
      // Removes only the first matching key line.
      s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool IniDocument::EraseSection(std::string_view section) {
  bool removed = false;
  std::string name = Trim(section);
  // Erases every section with that name, since a file may repeat a header.
  for (size_t i = 0; i < sections_.size();) {
    if (sections_[i].has_header && EqualsIgnoreCase(sections_[i].name, name)) {
      sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> out;
  for (const Section& s : sections_) {
    // Keeps only the first of repeated names, so each section name is listed once.
    if (s.has_header && !TextInList(s.name, out)) out.push_back(s.name);
  }
  return out;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> out;
  const Section* s = Find(section);
  if (!s) return out;
  for (const Line& l : s->lines) {
    if (l.is_key && !l.key.empty()) out.push_back(l.key);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> IniDocument::Values(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  const Section* s = Find(section);
  if (!s) return out;
  for (const Line& l : s->lines) {
    if (l.is_key && !l.key.empty()) out.emplace_back(l.key, Unquote(l.value));
  }
  return out;
}

}  // namespace qv::base
