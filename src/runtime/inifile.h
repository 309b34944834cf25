// INI files through the profile API of the platform (ANSI files, opened per call).
//
// TIniFile raises EMVError when a write, section erase or key deletion fails; TMRVIniFile never raises
// from its constructor, WriteString, EraseSection or DeleteKey and records the failure in WriteFailed.
// Typed writers go through the virtual WriteString, so they share that behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::runtime {

class TIniFile {
 public:
  explicit TIniFile(std::string file_name) : file_name_(std::move(file_name)) {}
  virtual ~TIniFile() = default;
  const std::string& FileName() const { return file_name_; }

  virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  virtual void EraseSection(const std::string& section);
  virtual void DeleteKey(const std::string& section, const std::string& ident);

  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  // Decimal or "$"/"0x" hexadecimal; `def` when missing or not a number.
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
  // An integer, 0 false, other numbers true.
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);  // "1" / "0"
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names in file order
  std::vector<std::string> ReadSections() const;

 private:
  std::string file_name_;
};

class TMRVIniFile : public TIniFile {
 public:
  // If the file exists, WriteFailed := its read-only attribute; otherwise the file is created empty and
  // WriteFailed tells whether that failed. Never raises.
  explicit TMRVIniFile(const std::string& file_name);

  void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
  void EraseSection(const std::string& section) override;
  void DeleteKey(const std::string& section, const std::string& ident) override;

  bool WriteFailed = false;
};

}  // namespace qv::runtime
