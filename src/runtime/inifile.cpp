/*
 * Wraps the platform's profile (ini) calls for a single file name. In TIniFile, a failed write,
 * erase or delete throws EMVError with the file name and status. Reads fall back to the given
 * default, or to an empty list. TMRVIniFile never throws from its writes; it sets WriteFailed
 * instead. Its constructor also sets WriteFailed for a read-only file, or when a missing file
 * cannot be created empty.
 */
#include "runtime/inifile.h"

#include "base/ini.h"
#include "base/text.h"
#include "platform/platform.h"
#include "runtime/errors.h"

namespace qv::runtime {

using platform::Current;

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  Status s = Current().ProfileWrite(file_name_, section, ident, value);
  if (!s.ok()) throw EMVError("Fehler beim Schreiben von " + file_name_ + " (" + s.ToString() + ")");
}

void TIniFile::EraseSection(const std::string& section) {
  Status s = Current().ProfileEraseSection(file_name_, section);
  if (!s.ok()) throw EMVError("Fehler beim Schreiben von " + file_name_ + " (" + s.ToString() + ")");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Status s = Current().ProfileDeleteKey(file_name_, section, ident);
  if (!s.ok()) throw EMVError("Fehler beim Schreiben von " + file_name_ + " (" + s.ToString() + ")");
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const {
  Result<std::string> r = Current().ProfileRead(file_name_, section, ident);
  // Any read failure, including a missing key, returns `def`.
  return r.ok() ? *r : def;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
  Result<std::string> r = Current().ProfileRead(file_name_, section, ident);
  if (!r.ok()) return def;
  std::optional<int64_t> n = base::ParseInteger(*r);
  // Accepts values up to UINT32_MAX and converts them to int32, so "4294967295" reads as -1;
  // unparsable text gives `def`.
  if (!n || *n < INT32_MIN || *n > UINT32_MAX) return def;
  return static_cast<int32_t>(*n);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  // Any nonzero integer is true; text that is not an integer gives `def`.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const {
  Result<std::vector<std::string>> sections = Current().ProfileSections(file_name_);
  // False both when the section is absent and when the section list cannot be read.
  return sections.ok() && base::TextInList(section, *sections);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  // A key counts as present when the platform can read it, even with an empty value.
  return Current().ProfileRead(file_name_, section, ident).ok();
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  // Returns the section's key names, not its values.
  Result<std::vector<std::string>> r = Current().ProfileKeys(file_name_, section);
  return r.ok() ? *r : std::vector<std::string>();
}

std::vector<std::string> TIniFile::ReadSections() const {
  Result<std::vector<std::string>> r = Current().ProfileSections(file_name_);
  return r.ok() ? *r : std::vector<std::string>();
}

TMRVIniFile::TMRVIniFile(const std::string& file_name) : TIniFile(file_name) {
  platform::Platform& p = Current();
  if (p.FileExists(file_name)) {
    Result<uint32_t> attrs = p.GetAttributes(file_name);
    WriteFailed = attrs.ok() && (*attrs & platform::kAttrReadOnly) != 0;
  } else {
    // Creates the missing file empty so that a write failure shows up now; whether that worked
    // decides WriteFailed.
    WriteFailed = !p.WriteWholeFile(file_name, std::string()).ok();
  }
}

void TMRVIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  try {
    TIniFile::WriteString(section, ident, value);
  } catch (...) {
    // Every exception from the base write, not only EMVError, is turned into the flag.
    WriteFailed = true;
  }
}

void TMRVIniFile::EraseSection(const std::string& section) {
  try {
    TIniFile::EraseSection(section);
  } catch (...) {
    WriteFailed = true;
  }
}

void TMRVIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  // Calls the platform directly instead of TIniFile::DeleteKey, so no exception is thrown to
  // catch.
  if (!Current().ProfileDeleteKey(FileName(), section, ident).ok()) WriteFailed = true;
}

}  // namespace qv::runtime
