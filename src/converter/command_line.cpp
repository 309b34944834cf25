/*
 * Implements the converter's option store and its text helpers. Options are registered with kind,
 * default and multiplicity into a vector that Search sorts case-insensitively on first use and
 * then binary-searches. Each argument goes through ParseArgument, which sends it to a parameter
 * file ('@'), a named option (leading '-' or '/', or containing '='), or the option with the empty
 * name. ParseOption then tries the whole name, then a trailing switch letter, then a short-name
 * prefix. The const readers find options by linear scan, so they never reorder the vector.
 */
#include "converter/command_line.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/encoding.h"
#include "converter/fs_util.h"

namespace qv::converter {
namespace {

// Compared with the upper-cased first character, so "yes", "Ja" and "+" all read true.
const char kTrueLetters[] = "+JTWY";
// Letters ParseOption may strip as a switch value: "rf+" sets rf to "+" and "ox-" sets ox to "-".
const char kSwitchSuffixes[] = "+JTWY-FN";
const int kMaxFileDepth = 32;

// Function-local static, so the parser is built only when NxiCommandLine first asks for it;
// FreeNxiCommandLine resets the same pointer.
std::unique_ptr<TNxiCommandLineParser>& GlobalParser() {
  static std::unique_ptr<TNxiCommandLineParser> parser;
  return parser;
}

}  // namespace

// Only ASCII a-z change, so UTF-8 bytes of other letters stay as they are.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Ordinal comparison of upper-cased copies: "nd" equals "ND", and the order matches the one
// SortOptions and Search rely on.
int CompareText(const std::string& a, const std::string& b) {
  const std::string ua = UpperAscii(a), ub = UpperAscii(b);
  return ua < ub ? -1 : ua == ub ? 0 : 1;
}

bool SameText(const std::string& a, const std::string& b) { return CompareText(a, b) == 0; }

long long StrToIntDef(const std::string& text, long long fallback) {
  std::string t = Trim(text);
  size_t i = 0;
  bool neg = false;
  // The sign is read before any hexadecimal prefix, so "-$10" gives -16 and "-0x10" gives -16 as
  // well.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", yields the fallback.
  if (i >= t.size()) return fallback;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return fallback;
    v = v * base + d;
    // Checked after every digit, so an oversized number returns the fallback instead of wrapping.
    if (v > (base == 16 ? 0xFFFFFFFFull : 0x7FFFFFFFFFFFFFFull)) return fallback;
  }
  // Hexadecimal texts are 32-bit values, as in the locale field ($FFFFFFFF is -1).
  long long r = base == 16 ? static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)))
                           : static_cast<long long>(v);
  // Example: "$FFFFFFFF" gives v = 4294967295, read as int32 that is -1, and "-$FFFFFFFF" then
  // gives 1.
  return neg ? -r : r;
}

// Even for multi-valued options only the first given value is returned here.
std::string TNxiCommandLineParameter::GetValue() const { return Values.empty() ? DefaultValue : Values.front(); }

std::vector<std::string> TNxiCommandLineParameter::GetValues() const {
  if (!Values.empty()) return Values;
  if (!DefaultValue.empty()) return {DefaultValue};
  return {};
}

bool TNxiCommandLineParameter::GetBoolean() const {
  std::string v = UpperAscii(GetValue());
  // An empty given value, or no value with an empty default, reads false.
  if (v.empty()) return false;
  for (const char* p = kTrueLetters; *p; ++p)
    if (v[0] == *p) return true;
  return false;
}

void TNxiCommandLineParser::RegisterOption(const std::string& name, std::uint8_t kind, const std::string& defaultValue,
                                           bool allowMultiple) {
  for (const auto& o : options_) {
    if (!SameText(o->Name, name)) continue;
    // The first mismatch found raises; an identical repeat registration returns without change.
    if (o->Kind != kind) throw EOptionRegistration("Attempt to change type of option \"" + name + "\"!");
    if (o->AllowMultiple != allowMultiple)
      throw EOptionRegistration("Attempt to change duplicate status of option \"" + name + "\"!");
    if (!SameText(o->DefaultValue, defaultValue))
      throw EOptionRegistration("Attempt to change default value of option \"" + name + "\"!");
    return;
  }
  options_.push_back(std::make_unique<TNxiCommandLineParameter>(name, kind, defaultValue, allowMultiple));
  // Forces the next Search or Parse to sort again, because the new option was appended at the end.
  sorted_ = false;
}

void TNxiCommandLineParser::SortOptions() {
  if (sorted_) return;
  std::stable_sort(options_.begin(), options_.end(),
                   [](const auto& a, const auto& b) { return CompareText(a->Name, b->Name) < 0; });
  sorted_ = true;
}

// Binary search is valid only because SortOptions used the same CompareText order.
TNxiCommandLineParameter* TNxiCommandLineParser::Search(const std::string& name) {
  SortOptions();
  size_t lo = 0, hi = options_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = CompareText(options_[mid]->Name, name);
    if (c == 0) return options_[mid].get();
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

bool TNxiCommandLineParser::Parse(const std::vector<std::string>& arguments) {
  SortOptions();
  for (const auto& a : arguments)
    if (!ParseArgument(a)) return false;
  return true;
}

bool TNxiCommandLineParser::ParseArgument(const std::string& text) {
  try {
    std::string t = Trim(text);
    if (t.empty()) return true;
    if (t[0] == '@') return LoadParameterFile(Trim(t.substr(1)));
    if (t[0] == '-' || t[0] == '/') return ParseOption(Trim(t.substr(1)));
    // Text without a dash but with '=', such as "nd=C:\x", is still read as a named option.
    if (t.find('=') != std::string::npos) return ParseOption(t);
    // Plain text goes to the option named ""; unless such an option was registered, Search fails
    // and the argument is rejected.
    return SetOptionValue(std::string(), t);
  } catch (...) {
    return false;
  }
}

bool TNxiCommandLineParser::LoadParameterFile(const std::string& path) {
  // The depth limit turns a file that names itself into a false return rather than endless
  // recursion.
  if (path.empty() || fileDepth_ >= kMaxFileDepth) return false;
  std::ifstream in(FsPath(path), std::ios::binary);  // UTF-8 path, also on Windows
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  // The file is taken as Windows-1252 and converted, so its values are UTF-8 like the command-line
  // arguments.
  std::string content = base::Cp1252ToUtf8(buffer.str());
  ++fileDepth_;
  // The guard lowers the depth on every return, including the early false from a failing line.
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{fileDepth_};
  size_t pos = 0;
  // "<=" lets a final line without a line break be read; setting pos past the end stops the loop.
  // For "a\r\nb": line "a", pos 3, line "b", pos 4, stop.
  while (pos <= content.size()) {
    size_t eol = content.find_first_of("\r\n", pos);
    std::string line = content.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (eol == std::string::npos)
      pos = content.size() + 1;
    else
      pos = (content[eol] == '\r' && eol + 1 < content.size() && content[eol + 1] == '\n') ? eol + 2 : eol + 1;
    line = Trim(line);
    // Blank lines and lines starting with '#' or ';' are skipped.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (!ParseArgument(line)) return false;
  }
  return true;
}

bool TNxiCommandLineParser::ParseOption(const std::string& text) {
  if (text.empty()) return true;
  if (text[0] == '@') return LoadParameterFile(Trim(text.substr(1)));
  size_t eq = text.find('=');
  if (eq != std::string::npos) return SetOptionValue(Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)));
  // First the whole text as a name with an empty value, which a switch turns into "+".
  if (SetOptionValue(text, std::string())) return true;
  char last = text.back();
  for (const char* p = kSwitchSuffixes; *p; ++p) {
    if (last == *p) {
      // Only the first matching suffix letter is tried; if the shortened name is unknown, the
      // short-name split follows.
      if (SetOptionValue(text.substr(0, text.size() - 1), std::string(1, last))) return true;
      break;
    }
  }
  if (static_cast<int>(text.size()) < ShortNameLength) return false;
  // With ShortNameLength 2, "ndC:\data" sets option "nd" to "C:\data".
  return SetOptionValue(text.substr(0, ShortNameLength), text.substr(ShortNameLength));
}

bool TNxiCommandLineParser::SetOptionValue(const std::string& name, const std::string& value) {
  TNxiCommandLineParameter* o = Search(name);
  if (!o) return false;
  std::string v = Trim(value);
  // A bare switch becomes "+", which GetBoolean reads as true.
  if (o->Kind == okSwitch && v.empty()) v = "+";
  // Single-valued options keep only the last value given; multi-valued ones collect all values in
  // order.
  if (!o->AllowMultiple) {
    if (o->Values.empty())
      o->Values.push_back(v);
    else
      o->Values.front() = v;
  } else {
    o->Values.push_back(v);
  }
  return true;
}

TNxiCommandLineParameter* TNxiCommandLineParser::FindOption(const std::string& name) { return Search(name); }

// Linear scan because Search sorts, which a const method cannot do.
const TNxiCommandLineParameter* TNxiCommandLineParser::FindOption(const std::string& name) const {
  for (const auto& o : options_)
    if (SameText(o->Name, name)) return o.get();
  return nullptr;
}

// Registrations and defaults stay, so the same parser can parse again.
void TNxiCommandLineParser::ResetValues() {
  for (auto& o : options_) o->Values.clear();
}

std::string TNxiCommandLineParser::GetValue(const std::string& name, const std::string& fallback) const {
  const auto* o = FindOption(name);
  return o ? o->GetValue() : fallback;
}

std::vector<std::string> TNxiCommandLineParser::GetValues(const std::string& name) const {
  const auto* o = FindOption(name);
  return o ? o->GetValues() : std::vector<std::string>();
}

bool TNxiCommandLineParser::GetBoolean(const std::string& name, bool fallback) const {
  const auto* o = FindOption(name);
  return o ? o->GetBoolean() : fallback;
}

TNxiCommandLineParser& NxiCommandLine() {
  auto& p = GlobalParser();
  if (!p) p = std::make_unique<TNxiCommandLineParser>(2);
  return *p;
}

void FreeNxiCommandLine() { GlobalParser().reset(); }

std::pair<std::string, std::string> SplitToken(const std::string& text, const std::string& delimiters) {
  size_t p = text.find_first_of(delimiters);
  if (p == std::string::npos) return {text, std::string()};
  return {text.substr(0, p), text.substr(p + 1)};
}

std::vector<std::string> SplitFields(const std::string& text, int count) {
  std::vector<std::string> fields;
  std::string rest = text;
  // Always returns count fields: SplitFields("a;b", 3) gives "a", "b", "", and
  // SplitFields("a;b;c", 2) gives "a", "b", dropping "c".
  for (int i = 0; i < count; ++i) {
    auto [token, remainder] = SplitToken(rest, ";");
    fields.push_back(token);
    rest = remainder;
  }
  return fields;
}

bool TextToBool(const std::string& text) {
  static const char* const kTrue[] = {"True", "Yes", "Wahr", "Ja", "Vrai", "Oui"};
  std::string t = Trim(text);
  // Whole-word, case-insensitive match after trimming, so "ja" is true and "Jawohl" is false.
  for (const char* w : kTrue)
    if (SameText(t, w)) return true;
  return false;
}

std::string BoolToText(bool value) { return value ? "True" : "False"; }

void RegisterConverterOptions(TNxiCommandLineParser& p) {
  // basic data engine
  p.RegisterOption("rr", okSwitch, "-", false);
  // Switches default to "-", which GetBoolean reads false until the switch is given.
  p.RegisterOption("ri", okValue, "", false);
  p.RegisterOption("rs", okValue, "", true);
  p.RegisterOption("re", okValue, "", true);
  p.RegisterOption("rf", okSwitch, "-", false);
  p.RegisterOption("rd", okValue, "", true);
  // target engine
  p.RegisterOption("ns", okValue, "Directory Mode (Embedded)", false);
  p.RegisterOption("nd", okValue, "", false);
  p.RegisterOption("nt", okValue, "", true);
  p.RegisterOption("nf", okValue, "", true);
  // source engine
  p.RegisterOption("fs", okValue, "Directory Mode (Internal)", false);
  p.RegisterOption("fd", okValue, "", false);
  p.RegisterOption("ft", okValue, "", true);
  p.RegisterOption("ff", okValue, "", true);
  // transfer manager
  p.RegisterOption("auto", okSwitch, "-", false);
  p.RegisterOption("nowait", okSwitch, "-", false);
  p.RegisterOption("ot", okValue, "nttMerge", false);
  p.RegisterOption("os", okValue, "nshSource", false);
  p.RegisterOption("ob", okValue, "100;Record(s)", false);
  p.RegisterOption("oi", okValue,
                   "Process Default Language;Sorting Default;$00000400;False;False;True;False;False;False", false);
  p.RegisterOption("op", okValue, "NX$PRIMARY;NX$INDEX", false);
  // The one switch defaulting to "+"; "ox-" sets it to "-" through the suffix rule.
  p.RegisterOption("ox", okSwitch, "+", false);
  p.RegisterOption("noserver", okSwitch, "-", false);
  p.RegisterOption("noabort", okSwitch, "-", false);
}

}  // namespace qv::converter
