#include "setupwork/util.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>

namespace qv::setupwork {

Result<uint32_t> CrcOfLocalFile(const std::string& native_path) {
  std::FILE* f = std::fopen(native_path.c_str(), "rb");
  if (!f) return Status::Error(kIoError, "CRC-Summe nicht ermittelbar!");
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crc = crc32(crc, buf.data(), static_cast<uInt>(n));
  bool err = std::ferror(f) != 0;
  std::fclose(f);
  if (err) return Status::Error(kIoError, "CRC-Summe nicht ermittelbar!");
  return static_cast<uint32_t>(crc);
}

std::string AsciiLower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool IEquals(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }
bool IStartsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && IEquals(s.substr(0, p.size()), p);
}
bool IEndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && IEquals(s.substr(s.size() - p.size()), p);
}
std::string FileNamePart(const std::string& path) {
  auto p = path.find_last_of("\\/:");
  return p == std::string::npos ? path : path.substr(p + 1);
}
std::string FolderPart(const std::string& path) {
  auto p = path.find_last_of("\\/:");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}
std::string WithBackslash(std::string p) {
  if (!p.empty() && p.back() != '\\') p += '\\';
  return p;
}
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}
bool ParseCrc(const std::string& text, uint32_t* out) {
  std::string t = Trim(text);
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
std::string DosTimeStamp(uint32_t dos) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u%02u%04u.%02u%02u%02u", (dos >> 16) & 0x1F, (dos >> 21) & 0x0F,
                ((dos >> 25) & 0x7F) + 1980, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F, (dos & 0x1F) * 2);
  return buf;
}

IniText::IniText(const std::string& text) {
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t e = text.find('\n', pos);
    std::string line = Trim(text.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
    pos = e == std::string::npos ? text.size() + 1 : e + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      auto c = line.find(']');
      section = AsciiLower(Trim(line.substr(1, c == std::string::npos ? std::string::npos : c - 1)));
      data_[section];
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = AsciiLower(Trim(line.substr(0, eq)));
    auto& sec = data_[section];
    if (!sec.count(key)) sec[key] = Trim(line.substr(eq + 1));  // first occurrence wins, as the profile API
  }
}
std::string IniText::Get(const std::string& section, const std::string& key, const std::string& def) const {
  auto s = data_.find(AsciiLower(section));
  if (s == data_.end()) return def;
  auto k = s->second.find(AsciiLower(key));
  return k == s->second.end() ? def : k->second;
}
bool IniText::HasKey(const std::string& section, const std::string& key) const {
  auto s = data_.find(AsciiLower(section));
  return s != data_.end() && s->second.count(AsciiLower(key)) > 0;
}

}  // namespace qv::setupwork

namespace qv::setupwork {
uint32_t Crc32Update(uint32_t crc, const unsigned char* data, size_t n) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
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
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      auto c = t.find(']');
      skipping = IEquals(Trim(t.substr(1, c == std::string::npos ? std::string::npos : c - 1)), section);
    }
    if (!skipping) out += line;
    p = end;
  }
  return out;
}
}  // namespace qv::setupwork
