// Option store of the table converter: every setting of a run is a named option with a default; values come
// from the program arguments, from parameter files named with '@' and from configuration files.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace qv::converter {

// Kinds of registered options.
enum TNxiOptionKind : std::uint8_t { okSwitch = 0, okValue = 3 };

// Raised by a second registration of an option with different properties (a programming error).
class EOptionRegistration : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TNxiCommandLineParameter {
 public:
  TNxiCommandLineParameter(std::string name, std::uint8_t kind, std::string defaultValue, bool allowMultiple)
      : Name(std::move(name)), Kind(kind), DefaultValue(std::move(defaultValue)), AllowMultiple(allowMultiple) {}

  std::string Name;
  std::uint8_t Kind;
  std::string DefaultValue;
  bool AllowMultiple;
  std::vector<std::string> Values;  // given values in the order given

  // First given value, else the default.
  std::string GetValue() const;
  // All given values; when none was given the default alone (if not empty), else nothing.
  std::vector<std::string> GetValues() const;
  // The upper-cased GetValue starts with one of + J T W Y.
  bool GetBoolean() const;
};

class TNxiCommandLineParser {
 public:
  explicit TNxiCommandLineParser(int shortNameLength = 2) : ShortNameLength(shortNameLength) {}

  const int ShortNameLength;

  // Declares an option; a repeated declaration must match kind, multiplicity and default (case-insensitive),
  // else EOptionRegistration is raised.
  void RegisterOption(const std::string& name, std::uint8_t kind, const std::string& defaultValue, bool allowMultiple);
  // Parses the program arguments (the program path excluded). Stops at the first argument that fails and
  // returns false then.
  bool Parse(const std::vector<std::string>& arguments);
  bool ParseArgument(const std::string& text);
  // Reads one parameter file (Windows-1252 text, one argument per line). False when it cannot be read or a
  // line fails.
  bool LoadParameterFile(const std::string& path);
  bool ParseOption(const std::string& text);
  bool SetOptionValue(const std::string& name, const std::string& value);

  // Returns the option or nullptr.
  TNxiCommandLineParameter* FindOption(const std::string& name);
  const TNxiCommandLineParameter* FindOption(const std::string& name) const;
  // Empties the given values of every option; defaults stay.
  void ResetValues();
  const std::vector<std::unique_ptr<TNxiCommandLineParameter>>& Options() const { return options_; }

  // Convenience readers used by the engines: fall back when the option is missing.
  std::string GetValue(const std::string& name, const std::string& fallback = std::string()) const;
  std::vector<std::string> GetValues(const std::string& name) const;
  bool GetBoolean(const std::string& name, bool fallback = false) const;

 private:
  void SortOptions();
  TNxiCommandLineParameter* Search(const std::string& name);

  std::vector<std::unique_ptr<TNxiCommandLineParameter>> options_;
  bool sorted_ = false;
  int fileDepth_ = 0;  // nesting of parameter files, bounded so that a file naming itself cannot recurse forever
};

// The process-wide parser, created on first use (short names of 2 characters); FreeNxiCommandLine ends it.
TNxiCommandLineParser& NxiCommandLine();
void FreeNxiCommandLine();

// Splits at the first character that is one of `delimiters`: {token before, rest after}. Without a delimiter
// the token is the whole text and the rest empty.
std::pair<std::string, std::string> SplitToken(const std::string& text, const std::string& delimiters);
// Splits `text` at ';' into exactly `count` fields (missing trailing fields are empty; the last field keeps
// no further delimiters).
std::vector<std::string> SplitFields(const std::string& text, int count);

// True for "True", "Yes", "Wahr", "Ja", "Vrai", "Oui" (case-insensitive whole words), false otherwise.
bool TextToBool(const std::string& text);
// "True" or "False".
std::string BoolToText(bool value);

// Small text helpers shared by the converter.
using base::Trim;
std::string UpperAscii(std::string text);
bool SameText(const std::string& a, const std::string& b);
int CompareText(const std::string& a, const std::string& b);
// Integer conversion in the Delphi manner: optional sign, decimal, or '$' / "0x" hexadecimal. Returns
// `fallback` when the text is not an integer.
long long StrToIntDef(const std::string& text, long long fallback);

// Registers every option of the converter with its default, in the order the units register them.
void RegisterConverterOptions(TNxiCommandLineParser& parser);

}  // namespace qv::converter
