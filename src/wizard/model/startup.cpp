/*
 * Turns a command line into parameters and switch values, builds the "/?" text, expands a leading
 * "{Name}" placeholder into a special folder, unscrambles the script line by line and fills a name
 * into captions. The parameter list from CommandLineArguments is what HasSwitch, SwitchValue,
 * FindParam and ParseSwitches search; each search ignores case and takes the first match.
 * ResolveFolder and ResolveFile share SplitPlaceholder, whose table index is the kind passed to
 * the caller's special-folder function. No state is kept between calls.
 */
#include "wizard/model/startup.h"

#include <cctype>

#include "base/encoding.h"
#include "base/text.h"

namespace qv::wizard {

std::vector<std::string> CommandLineArguments(const std::string& command_line) {
  size_t pos = 0;
  (void)base::NextParam(command_line, pos);  // the program name
  return base::SplitParams(std::string_view(command_line).substr(pos));
}

bool HasSwitch(const std::vector<std::string>& args, const std::string& name) {
  // Only an exact length matches: for "Silent", "/Silent" or "-silent" count, while "/SilentX" or
  // "/Silent=1" never do.
  for (const std::string& a : args)
    if (a.size() == name.size() + 1 && (a[0] == '/' || a[0] == '-') && base::EqualsIgnoreCase(a.substr(1), name))
      return true;
  return false;
}

bool SwitchValue(const std::vector<std::string>& args, const std::string& name, std::string* value) {
  for (const std::string& a : args) {
    // The length test keeps a[name.size() + 1] in range. For "Log" and a = "/Log=C:\x.txt", a[4]
    // is '=' and the value is substr(5), "C:\x.txt"; "/Log=" gives an empty value but still
    // returns true.
    if (a.size() < name.size() + 2 || (a[0] != '/' && a[0] != '-') || a[name.size() + 1] != '=') continue;
    if (!base::EqualsIgnoreCase(a.substr(1, name.size()), name)) continue;
    if (value) *value = a.substr(name.size() + 2);
    return true;
  }
  return false;
}

bool FindParam(const std::vector<std::string>& args, const std::string& name, std::string* value) {
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    // An argument without '=' gets an empty name. No prefix is stripped, so "/ServerPort=1" has
    // the name "/ServerPort".
    std::string n = eq == std::string::npos ? std::string() : a.substr(0, eq);
    if (base::EqualsIgnoreCase(n, name)) {
      if (value) *value = a.substr(eq + 1);
      return true;
    }
  }
  return false;
}

Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches s;
  s.Help = HasSwitch(args, "?");
  s.Silent = HasSwitch(args, "Silent");
  s.OnlyClient = HasSwitch(args, "OnlyClient");
  s.OnlyServer = HasSwitch(args, "OnlyServer");
  s.Repair = HasSwitch(args, "Repair");
  s.Verify = HasSwitch(args, "Verify");
  if (s.Verify) s.Silent = true;  // a check asks nothing; its outcome is the log and the exit code
  s.SecretsEnv = HasSwitch(args, "SecretsEnv");
  // When a switch is absent, its field keeps the value Switches s was initialised with.
  SwitchValue(args, "Log", &s.Log);
  SwitchValue(args, "Result", &s.Result);
  SwitchValue(args, "Answers", &s.Answers);
  SwitchValue(args, "SaveAnswers", &s.SaveAnswers);
  SwitchValue(args, "Secrets", &s.Secrets);
  return s;
}

std::string HelpText(bool enduser) {
  static const char* const kLines[] = {
      "/OnlyClient                                     - nur Client installieren, DB nicht auf Aktualität prüfen",
      "/OnlyServer                                     - nur DB-Server installieren und DB auf Aktualität prüfen",
      "ServerName=DBName@PCName - genau diesen Server verwenden",
      "ServerPort=16000                         - diesen Port verwenden (Std: 16000)",
      "/DoSecured                                   - Blowfish-Verschlüsselung verwenden",
      "SecureKey=xxx                            - Schlüssel für Blowfish (nur wenn /DoSecured)",
      "/Repair                                          - Programm \"reparieren\" auswählen",
      "/Silent                                            - Installation ohne Benutzereingabe",
  };
  std::string text = "Parameter:\n\n";
  // n is the number of entries in kLines; the end-user edition starts at index 6 and so shows the
  // last two lines only. No newline follows the last line.
  const int n = 8;
  for (int i = enduser ? 6 : 0; i < n; ++i) {
    text += kLines[i];
    if (i < n - 1) text += "\n";
  }
  return text;
}

namespace {
const char* const kPlaceholders[11] = {"WinSys",   "Windows", "ProgramFiles", "CommonFiles", "Desktop",    "StartMenu",
                                       "Programs", "Startup", "MyDocuments",  "MyPictures",  "QuickLaunch"};

// Splits a leading "{Name}" off text: kind (or -1) and the rest.
int SplitPlaceholder(const std::string& text, std::string* rest) {
  // Only a placeholder at the very start counts. "{Desktop}\Links" gives kind 4 and rest "\Links";
  // "{Foo}\x" or text without '}' gives -1 with the whole text, braces included, as rest.
  if (!text.empty() && text[0] == '{') {
    size_t close = text.find('}');
    if (close != std::string::npos) {
      std::string name = text.substr(1, close - 1);
      // The loop index is the kind handed to special(), so the table order fixes the numbering
      // 0..10.
      for (int k = 0; k < 11; ++k)
        if (base::EqualsIgnoreCase(name, kPlaceholders[k])) {
          *rest = text.substr(close + 1);
          return k;
        }
    }
  }
  *rest = text;
  return -1;
}
}  // namespace

std::string ResolveFolder(const std::string& text, const std::string& base, const SpecialFolderFn& special) {
  std::string rest;
  int kind = SplitPlaceholder(text, &rest);
  // One leading backslash is dropped unless there are two, which keeps a UNC path whole; a
  // non-empty rest gets a trailing backslash. "{ProgramFiles}\App" becomes special(2) + "App\",
  // and empty text yields base alone.
  if (!rest.empty() && rest[0] == '\\' && rest.compare(0, 2, "\\\\") != 0) rest.erase(0, 1);
  if (!rest.empty() && rest.back() != '\\') rest += '\\';
  return (kind >= 0 ? special(kind) : base) + rest;
}

std::string ResolveFile(const std::string& base, const std::string& text, const SpecialFolderFn& special) {
  std::string rest;
  int kind = SplitPlaceholder(text, &rest);
  // Any one leading backslash is dropped and none is appended, since the result names a file.
  if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
  return (kind >= 0 ? special(kind) : base) + rest;
}

std::string UnscrambleScript(const std::string& scrambled, const LineUnscrambler& unscramble) {
  std::string out;
  size_t pos = 0;
  int index = 0;
  while (pos < scrambled.size()) {
    size_t end = scrambled.find('\n', pos);
    if (end == std::string::npos) end = scrambled.size();
    std::string line = scrambled.substr(pos, end - pos);
    // The loop ends when pos reaches the end, so a final LF adds no empty line: "a\r\nb\n" gives
    // unscramble("a", 0) + CR LF + unscramble("b", 1) + CR LF. Empty input gives an empty string.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += unscramble(line, index++);
    out += "\r\n";
    pos = end + 1;
  }
  return out;
}

std::string FormatWithName(const std::string& text, const std::string& value) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (text.compare(i, 2, "%s") == 0) {
        out += value;
        ++i;
        continue;
      }
      // "%0:s" cannot meet the "%s" test above because its second character is '0'. With the
      // loop's ++i, i += 3 skips all four characters; a '%' followed by anything else is copied
      // unchanged.
      if (text.compare(i, 4, "%0:s") == 0) {
        out += value;
        i += 3;
        continue;
      }
      if (text.compare(i, 2, "%%") == 0) {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace qv::wizard
