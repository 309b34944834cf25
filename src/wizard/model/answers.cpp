/*
 * Reads, checks, writes and applies the wizard's answer file, an INI text with one section of
 * key=value lines, and a separate password file. One static table, AnswerKeys, ties each key to a
 * wizard page number, a value kind, its form controls and whether it may be left out; parsing,
 * serializing, capturing and applying all walk that table. ParseAnswerFile stores every table
 * value in the table's canonical spelling, so CheckAnswers and ApplyPage can compare words
 * exactly. CheckAnswers rejects contradictory combinations before any page is shown; ApplyPage
 * later fills one page's controls, and CapturePage records one page so SerializeAnswerFile can
 * write a file that parses back.
 */
#include "wizard/model/answers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/encoding.h"
#include "base/text.h"

namespace qv::wizard {

namespace {

using K = AnswerKind;

// Keys that belong to a network installation; any of them next to Installationsart=Einzelplatz is
// refused. The longest entry has 18 characters, so each fits a 20-character row with its
// terminator.
const char kNetworkKeys[][20] = {"DBServer",           "Serveradresse", "Dienstkonto",     "DienstDesktop",
                                 "Dienstkontoname",    "ServerOrdner",  "Autostart",       "DatenbankOrdner",
                                 "UpdateDBOrdner",     "TcpIp",         "Verschluesselt",  "Port",
                                 "PortVerschluesselt", "Arbeitsplatz",  "Arbeitsplatzart", "DBServerEntfernen"};
// Keys of the workstation pages, which must be absent when a server installation answers
// Arbeitsplatz=Nein.
const char* const kWorkstationPageKeys[] = {"Zielordner", "Startsymbole", "Setuptyp", "Komponenten", "Arbeitsplatzart"};

Status Invalid(std::string message) { return Status::Error(kAnswersInvalid, std::move(message)); }

// Bytes below 0x20 and DEL count as control characters; the cast makes the bytes of multi-byte
// UTF-8 characters 0x80 or above, so they pass.
bool HasControlChar(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// An absolute folder: "X:\..." or "\\server\share\...", no character Windows refuses in a name, no "..".
bool ValidFolder(const std::string& f) {
  // The length is measured with the trailing backslash that CheckValue adds: a 259-character
  // folder without a trailing backslash becomes 260 and is refused, while one of 258 passes.
  if (base::PathWithBackslash(f).size() > 259 || HasControlChar(f)) return false;  // as written back
  bool drive = f.size() >= 3 && std::isalpha(static_cast<unsigned char>(f[0])) && f[1] == ':' && f[2] == '\\';
  // A UNC path needs two backslashes plus at least three more characters, and the third character
  // may not be another backslash.
  bool unc = f.size() >= 5 && f[0] == '\\' && f[1] == '\\' && f[2] != '\\';
  if (!drive && !unc) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == '/') return false;
    // A colon is allowed only as the drive letter's, at index 1.
    if (c == ':' && i != 1) return false;
  }
  // Every name between the backslashes after the root: not empty, not "." or "..".
  std::string rest = f.substr(drive ? 3 : 2);
  if (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (rest.empty()) return drive;  // "C:\" is a folder, "\\server\" is not
  size_t pos = 0;
  // Walks the names between backslashes: C:\a\\b yields "a" and then an empty name, so it fails,
  // as does any "." or ".." segment.
  while (true) {
    size_t end = rest.find('\\', pos);
    std::string name = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string::npos) return true;
    pos = end + 1;
  }
}

// A blank value yields no names, but empty pieces between commas are kept, so "a,,b" gives three
// names and CheckValue can refuse the empty middle one.
std::vector<std::string> SplitComponents(const std::string& value) {
  std::vector<std::string> out;
  if (base::Trim(value).empty()) return out;
  size_t pos = 0;
  while (true) {
    size_t comma = value.find(',', pos);
    out.push_back(base::Trim(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Joins the allowed words for the error text, e.g. "Ja, Nein" for a flag.
std::string ChoiceWords(const AnswerKeyDef& d) {
  std::string s;
  for (const AnswerChoice& c : d.choices) s += (s.empty() ? "" : ", ") + std::string(c.word);
  return s;
}

// The value in its canonical spelling, or an error naming the key.
Result<std::string> CheckValue(const AnswerKeyDef& d, const std::string& value) {
  auto bad = [&](const std::string& why) {
    return Result<std::string>(Invalid(AnswerKeyText(d.key) + " hat den Wert \"" + value + "\"; " + why));
  };
  switch (d.kind) {
    case K::kChoice:
    case K::kFlag:
      // Matching ignores case but returns the table's spelling, so "ja" is stored as "Ja"; the
      // exact comparisons in CheckAnswers and ApplyPage rely on this.
      for (const AnswerChoice& c : d.choices)
        if (base::EqualsIgnoreCase(value, c.word)) return std::string(c.word);
      return bad("erlaubt sind: " + ChoiceWords(d) + ".");
    case K::kFolder:
      if (!ValidFolder(value)) return bad("erwartet wird ein vollständiger Ordnerpfad (z. B. C:\\Programme\\Produkt).");
      return base::PathWithBackslash(value);
    case K::kText:
      if (HasControlChar(value)) return bad("er enthält Steuerzeichen.");
      if (value.size() > 255) return bad("er ist länger als 255 Zeichen.");
      return value;
    case K::kPort: {
      // At most five digits keeps atol in range; leading zeros are dropped, so "08080" becomes
      // "8080", while "0", "65536" and "-1" are refused.
      bool digits = !value.empty() && value.size() <= 5 &&
                    std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      long port = digits ? std::atol(value.c_str()) : 0;
      if (port < 1 || port > 65535) return bad("erwartet wird eine Portnummer von 1 bis 65535.");
      return std::to_string(port);
    }
    case K::kComponents: {
      std::vector<std::string> names = SplitComponents(value);
      std::string canonical;
      // Duplicates are found ignoring case; the canonical list drops the spaces around commas, so
      // " A , b" becomes "A,b".
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || HasControlChar(names[i])) return bad("er enthält einen leeren Komponentennamen.");
        for (size_t j = 0; j < i; ++j)
          if (base::EqualsIgnoreCase(names[i], names[j]))
            return bad("die Komponente \"" + names[i] + "\" steht doppelt.");
        canonical += (i ? "," : "") + names[i];
      }
      return canonical;
    }
  }
  // Reached only for a kind outside the cases above; the value is then passed through unchanged.
  return value;
}

// Lines of a small INI text: (line number, trimmed text).
struct IniLine {
  int number;
  std::string text;
};
// Counts every physical line, blank and comment lines included, so an error names the line a user
// sees in an editor; only non-empty lines not starting with ';' are returned.
std::vector<IniLine> Lines(const std::string& text) {
  std::vector<IniLine> out;
  size_t pos = 0;
  int n = 0;
  // The <= lets an empty text, or a last line without a newline, be read once; the break below
  // ends the loop after that line.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    ++n;
    std::string t = base::Trim(line);
    if (!t.empty() && t[0] != ';') out.push_back({n, t});
    if (end == text.size()) break;
    pos = end + 1;
  }
  return out;
}

// The text of an ANSI file (Windows-1252); a file that starts with the UTF-8 mark is taken as UTF-8.
Result<std::string> DecodeFile(std::string_view bytes) {
  // With the mark, every code point is validated and the text is kept as UTF-8 without the mark;
  // without it, every byte is converted from Windows-1252, so both paths hand UTF-8 to the parser.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    std::string_view rest = bytes.substr(3);
    for (size_t pos = 0; pos < rest.size();)
      if (base::NextCodePoint(rest, &pos) < 0)
        return Invalid("Die Datei ist als UTF-8 gekennzeichnet, enthält aber ungültige Zeichen.");
    return std::string(rest);
  }
  return base::Cp1252ToUtf8(bytes);
}

// key=value lines of one section. `accept(key, value, line)` checks each pair.
Status ReadSection(std::string_view bytes, const char* section,
                   const std::function<Status(const std::string&, const std::string&, int)>& accept) {
  Result<std::string> text = DecodeFile(bytes);
  if (!text.ok()) return text.status();
  // Only one section is allowed: a header of another name, a second header of the same name, or a
  // key line before the header is an error. A text with no header and no key lines passes with
  // nothing read.
  bool in_section = false, seen_section = false;
  for (const IniLine& l : Lines(*text)) {
    std::string where = "Zeile " + std::to_string(l.number);
    if (l.text[0] == '[') {
      // A header without a closing bracket gets an empty name and is reported as an unknown
      // section.
      std::string name = l.text.back() == ']' ? base::Trim(l.text.substr(1, l.text.size() - 2)) : "";
      if (!base::EqualsIgnoreCase(name, section))
        return Invalid(where + ": unbekannter Abschnitt " + l.text + "; erwartet wird [" + section + "].");
      if (seen_section) return Invalid(where + ": der Abschnitt [" + std::string(section) + "] steht doppelt.");
      in_section = seen_section = true;
      continue;
    }
    if (!in_section) return Invalid(where + " steht vor dem Abschnitt [" + std::string(section) + "].");
    size_t eq = l.text.find('=');
    if (eq == std::string::npos) return Invalid(where + " ist keine Zeile der Form Schlüssel=Wert.");
    std::string key = base::Trim(l.text.substr(0, eq));
    std::string value = base::Trim(l.text.substr(eq + 1));
    // One pair of surrounding double quotes is removed, so Zielordner="C:\Programme" reads as
    // C:\Programme; quotes elsewhere stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    QV_RETURN_IF_ERROR(accept(key, value, l.number));
  }
  return Status::Ok();
}

const char* const kYesNo[] = {"Ja", "Nein"};

}  // namespace

std::string AnswerKeyText(std::string_view key) { return "Der Schlüssel \"" + std::string(key) + "\""; }

const std::vector<AnswerKeyDef>& AnswerKeys() {
  // Built once, on first use; the entry order is the order in which SerializeAnswerFile writes the
  // keys, and the second field is the wizard page on which each key is applied and captured.
  static const std::vector<AnswerKeyDef> keys = [] {
    std::vector<AnswerChoice> flag = {{kYesNo[0], nullptr}, {kYesNo[1], nullptr}};
    return std::vector<AnswerKeyDef>{
        {"Installationsart", 2, K::kChoice, nullptr, {{"Einzelplatz", "RBLocal"}, {"Netz", "RBNetz"}}, false},
        {"Datenuebernahme", 1, K::kFlag, "CBCopyOldVersionData", flag, true},
        {"DBServer",
         4,
         K::kChoice,
         nullptr,
         {{"Nein", "RBnoDBServer"}, {"Programm", "RBDBServerExe"}, {"Dienst", "RBDBServerService"}},
         false},
        {"Serveradresse", 4, K::kText, "EditServeradresse", {}, true},
        {"Dienstkonto", 24, K::kChoice, nullptr, {{"System", "RBServiceSystem"}, {"Konto", "RBServiceAccount"}}, false},
        {"DienstDesktop", 24, K::kFlag, "CBServiceDesktop", flag, true},
        {"Dienstkontoname", 24, K::kText, "EditServiceAccount", {}, true},
        {"ServerOrdner", 6, K::kFolder, "DirectoryEditDBServer", {}, false},
        {"Autostart", 6, K::kFlag, "CBAutoStart", flag, true},
        {"DatenbankOrdner", 7, K::kFolder, "DirectoryEditDB", {}, false},
        {"UpdateDBOrdner", 20, K::kFolder, "DirectoryEditUpdateDB", {}, false},
        {"TcpIp", 25, K::kFlag, "CBTcpIp", flag, false},
        {"Verschluesselt", 25, K::kFlag, "CBSecured", flag, false},
        {"Port", 25, K::kPort, nullptr, {}, true},
        {"PortVerschluesselt", 25, K::kPort, nullptr, {}, true},
        {"Arbeitsplatz", 10, K::kChoice, nullptr, {{"Ja", "RBClientJa"}, {"Nein", "RBClientNein"}}, false},
        {"Zielordner", 12, K::kFolder, "DirectoryEditClient", {}, false},
        {"Startsymbole", 12, K::kChoice, nullptr, {{"AlleBenutzer", "RBAllUsers"}, {"NurIch", "RBOnlyI"}}, true},
        {"Setuptyp",
         13,
         K::kChoice,
         nullptr,
         {{"Vollstaendig", "RBVollstaendig"}, {"Minimal", "RBMinimal"}, {"Angepasst", "RBAngepasst"}},
         false},
        {"Komponenten", 22, K::kComponents, nullptr, {}, false},
        {"Arbeitsplatzart", 14, K::kChoice, nullptr, {{"Netz", "RBOnlyNet"}, {"Mobil", "RBEinAuslagern"}}, false},
        {"Wartung",
         16,
         K::kChoice,
         nullptr,
         {{"Aendern", "RBAendern"}, {"Reparieren", "RBReparieren"}, {"Entfernen", "RBEntfernen"}},
         false},
        {"DBServerEntfernen",
         17,
         K::kChoice,
         nullptr,
         {{"Nein", "RBDeinstDBServerNo"}, {"Ja", "RBDeinstDBServerYes"}},
         false},
        {"Starten", 15, K::kFlag, "CBStartAppMainExe", flag, true},
    };
  }();
  return keys;
}

// Linear, case-insensitive lookup; the pointer refers into the static table and stays valid for
// the rest of the program.
const AnswerKeyDef* FindAnswerKey(std::string_view key) {
  for (const AnswerKeyDef& d : AnswerKeys())
    if (base::EqualsIgnoreCase(key, d.key)) return &d;
  return nullptr;
}

const std::string* AnswerFile::Find(std::string_view key) const {
  for (const auto& kv : values_)
    if (base::EqualsIgnoreCase(kv.first, key)) return &kv.second;
  return nullptr;
}

// An existing key keeps its stored spelling and position and only gets the new value; a new key is
// appended, so insertion order is kept.
void AnswerFile::Set(const std::string& key, const std::string& value) {
  for (auto& kv : values_)
    if (base::EqualsIgnoreCase(kv.first, key)) {
      kv.second = value;
      return;
    }
  values_.emplace_back(key, value);
}

// Removes every entry whose key matches in any case.
void AnswerFile::Erase(std::string_view key) {
  values_.erase(std::remove_if(values_.begin(), values_.end(),
                               [&](const auto& kv) { return base::EqualsIgnoreCase(kv.first, key); }),
                values_.end());
}

Result<AnswerFile> ParseAnswerFile(std::string_view bytes) {
  AnswerFile file;
  // Version and Produkt are free text outside the table; every other key must be in the table and
  // is stored under the table's spelling with its canonical value, so zielordner=c:\x is stored as
  // Zielordner=c:\x\.
  Status s = ReadSection(bytes, kAnswersSection, [&](const std::string& key, const std::string& value, int line) {
    std::string name;
    std::string canonical = value;
    if (base::EqualsIgnoreCase(key, "Version") || base::EqualsIgnoreCase(key, "Produkt")) {
      name = base::EqualsIgnoreCase(key, "Version") ? "Version" : "Produkt";
      if (HasControlChar(value) || value.size() > 255)
        return Invalid(AnswerKeyText(name) + " hat einen ungültigen Wert.");
    } else {
      const AnswerKeyDef* d = FindAnswerKey(key);
      if (!d)
        return Invalid("Zeile " + std::to_string(line) + ": " + AnswerKeyText(key) +
                       " ist unbekannt (die Schlüssel stehen in der Beschreibung des Installationsassistenten).");
      name = d->key;
      Result<std::string> v = CheckValue(*d, value);
      if (!v.ok()) return v.status();
      canonical = *v;
    }
    // Duplicates are found ignoring case, so Port and PORT in one file are refused.
    if (file.Has(name))
      return Invalid("Zeile " + std::to_string(line) + ": " + AnswerKeyText(name) + " steht doppelt.");
    file.Set(name, canonical);
    return Status::Ok();
  });
  if (!s.ok()) return s;
  const std::string* version = file.Find("Version");
  if (!version)
    return Invalid(AnswerKeyText("Version") + " fehlt; eine Antwortdatei beginnt mit [Antworten] und Version=1.");
  // The version must match exactly as text, after trimming and unquoting.
  if (*version != kAnswersVersion)
    return Invalid(AnswerKeyText("Version") + " hat den Wert \"" + *version +
                   "\"; dieser Installationsassistent liest Version " + kAnswersVersion + ".");
  return file;
}

// Writes Version from the constant rather than from the file, then Produkt, then each table key
// present, in table order; keys outside the table are not written.
Result<std::string> SerializeAnswerFile(const AnswerFile& file) {
  std::string text =
      "; Antwortdatei des Installationsassistenten (install.exe /Answers=Datei).\r\n"
      "; Kennwörter stehen nie hier: /Secrets=Datei oder /SecretsEnv.\r\n"
      "[" +
      std::string(kAnswersSection) + "]\r\n";
  auto line = [&](const std::string& key, const std::string& value) { text += key + "=" + value + "\r\n"; };
  line("Version", kAnswersVersion);
  std::vector<std::string> keys = {"Produkt"};
  for (const AnswerKeyDef& d : AnswerKeys()) keys.push_back(d.key);
  for (const std::string& key : keys)
    if (const std::string* v = file.Find(key)) {
      // Checked per value so the error can name the key; the whole text is then converted to
      // Windows-1252, the encoding ParseAnswerFile assumes when no UTF-8 mark is present.
      if (!base::FitsCp1252(*v))
        return Result<std::string>::Error(kAnswersInvalid, AnswerKeyText(key) + " hat den Wert \"" + *v +
                                                               "\", der sich nicht in Windows-1252 schreiben lässt.");
      line(key, *v);
    }
  return base::Utf8ToCp1252(text);
}

// Values are taken as written, without checks, and a key given twice keeps its last value; the
// has_ flags tell an empty password apart from a missing one.
Result<AnswerSecrets> ParseSecretsFile(std::string_view bytes) {
  AnswerSecrets secrets;
  Status s = ReadSection(bytes, "Kennwoerter", [&](const std::string& key, const std::string& value, int line) {
    if (base::EqualsIgnoreCase(key, "Dienstkennwort")) {
      secrets.service_password = value;
      secrets.has_service_password = true;
    } else if (base::EqualsIgnoreCase(key, "Schluessel")) {
      secrets.secure_key = value;
      secrets.has_secure_key = true;
    } else {
      return Invalid("Zeile " + std::to_string(line) + ": " + AnswerKeyText(key) +
                     " ist unbekannt; die Kennwortdatei kennt \"Dienstkennwort\" und \"Schluessel\".");
    }
    return Status::Ok();
  });
  if (!s.ok()) return s;
  return secrets;
}

// Checks run in a fixed order and only the first failure is returned, so a file with several
// problems reports one at a time. Words are compared exactly, which expects a file produced by
// ParseAnswerFile.
Status CheckAnswers(const AnswerFile& file, const InstallState& state, const AnswerSecrets& secrets,
                    const std::function<bool(const std::string&)>& can_make_folder) {
  auto is = [&](const char* key, const char* value) {
    const std::string* v = file.Find(key);
    return v && *v == value;
  };
  auto contradicts = [&](const char* key, const std::string& other) {
    return Invalid(AnswerKeyText(key) + " widerspricht \"" + other + "\".");
  };
  auto missing = [&](const char* key, const std::string& because) {
    return Invalid(AnswerKeyText(key) + " fehlt; " + because + " braucht ihn.");
  };
  if (const std::string* p = file.Find("Produkt"))
    if (!base::EqualsIgnoreCase(*p, state.Program.AppName))
      return Invalid(AnswerKeyText("Produkt") + " nennt \"" + *p + "\", dieser Datenträger installiert aber \"" +
                     state.Program.AppName + "\".");
  const bool has_komps = !state.Komps.empty();
  if (const std::string* names = file.Find("Komponenten")) {
    for (const std::string& name : SplitComponents(*names)) {
      bool known = std::any_of(state.Komps.begin(), state.Komps.end(),
                               [&](const KompItem& k) { return base::EqualsIgnoreCase(k.KompName, name); });
      if (!known)
        return Invalid(AnswerKeyText("Komponenten") + " nennt die Komponente \"" + name +
                       "\", die das Installationsskript nicht kennt.");
    }
    // A component list is allowed only when Setuptyp is absent or Angepasst. The message is built
    // around the quotes of contradicts, giving: widerspricht "Setuptyp=Minimal" (Komponenten nur
    // mit "Angepasst".
    if (file.Has("Setuptyp") && !is("Setuptyp", "Angepasst"))
      return contradicts("Komponenten", "Setuptyp=" + *file.Find("Setuptyp") + "\" (Komponenten nur mit \"Angepasst");
  } else if (has_komps && is("Setuptyp", "Angepasst")) {
    return missing("Komponenten", "\"Setuptyp=Angepasst\"");
  }
  if (is("Installationsart", "Einzelplatz"))
    for (const char* key : kNetworkKeys)
      if (file.Has(key)) return contradicts(key, "Installationsart=Einzelplatz");
  const std::string* db = file.Find("DBServer");
  if (const std::string* address = file.Find("Serveradresse")) {
    // An empty address passes with any DBServer value; a non-empty one is refused unless DBServer
    // is Nein or absent.
    if (!address->empty() && db && *db != "Nein") return contradicts("Serveradresse", "DBServer=" + *db);
    // "Name@Rechner:!port:kennwort" would put the password into the file.
    size_t colon = address->find(':');
    // A password is assumed only when a second colon is followed by at least one character;
    // "Name@Rechner:!port:" with nothing after the second colon passes.
    size_t second = colon == std::string::npos ? colon : address->find(':', colon + 1);
    if (second != std::string::npos && second + 1 < address->size())
      return Invalid(AnswerKeyText("Serveradresse") +
                     " enthält ein Kennwort; das Kennwort kommt aus der Kennwortdatei (/Secrets=, \"Schluessel\").");
  }
  // Any Dienstkonto answer needs DBServer=Dienst or no DBServer answer at all.
  if (file.Has("Dienstkonto") && db && *db != "Dienst") return contradicts("Dienstkonto", "DBServer=" + *db);
  if (is("Dienstkonto", "Konto")) {
    const std::string* name = file.Find("Dienstkontoname");
    if (!name || base::Trim(*name).empty()) return missing("Dienstkontoname", "\"Dienstkonto=Konto\"");
    if (is("DienstDesktop", "Ja")) return contradicts("DienstDesktop", "Dienstkonto=Konto");
    if (!secrets.has_service_password)
      return Invalid(
          "Das Kennwort des Dienstkontos fehlt: \"Dienstkonto=Konto\" braucht \"Dienstkennwort\" aus der "
          "Kennwortdatei (/Secrets=) oder die Umgebungsvariable QV_SERVICE_PASSWORD (/SecretsEnv).");
  } else if (is("Dienstkonto", "System") && file.Has("Dienstkontoname")) {
    return contradicts("Dienstkontoname", "Dienstkonto=System");
  }
  // Only both protocols answered Nein is refused; either one alone, or either one absent, passes.
  if (is("TcpIp", "Nein") && is("Verschluesselt", "Nein"))
    return contradicts("Verschluesselt", "TcpIp=Nein\" (der Server hätte kein Protokoll");
  if (is("Verschluesselt", "Ja") && !secrets.has_secure_key)
    return Invalid(
        "Das Kennwort des verschlüsselten Protokolls fehlt: \"Verschluesselt=Ja\" braucht \"Schluessel\" "
        "aus der Kennwortdatei (/Secrets=) oder die Umgebungsvariable QV_SECURE_KEY (/SecretsEnv).");
  // The workstation pages of a server installation come after the server's files are in place: what they
  // need must be there from the start.
  if (db && *db != "Nein") {
    if (!file.Has("Arbeitsplatz")) return missing("Arbeitsplatz", "\"DBServer=" + *db + "\"");
    if (is("Arbeitsplatz", "Ja")) {
      for (const char* key : {"Zielordner", "Arbeitsplatzart"})
        if (!file.Has(key)) return missing(key, "\"Arbeitsplatz=Ja\"");
      // Setuptyp is required here only when the script has components.
      if (has_komps && !file.Has("Setuptyp")) return missing("Setuptyp", "\"Arbeitsplatz=Ja\"");
    } else {
      for (const char* key : kWorkstationPageKeys)
        if (file.Has(key)) return contradicts(key, "Arbeitsplatz=Nein");
    }
  }
  // Each folder answer is offered to the callback; an empty callback skips this check, and the
  // first folder it refuses is reported.
  for (const AnswerKeyDef& d : AnswerKeys())
    if (d.kind == K::kFolder)
      if (const std::string* f = file.Find(d.key))
        if (can_make_folder && !can_make_folder(*f))
          return Invalid(AnswerKeyText(d.key) + " nennt den Ordner \"" + *f + "\", der sich nicht anlegen lässt.");
  return Status::Ok();
}

// Only keys whose page number matches are written; answers already recorded for other pages stay
// as they are.
void CapturePage(int page, const InstallState& state, int port, int secured_port, AnswerFile* out) {
  const Form& f = state.form;
  for (const AnswerKeyDef& d : AnswerKeys()) {
    if (d.page != page) continue;
    switch (d.kind) {
      case K::kChoice:
        // Each checked choice is written in turn, so with none checked the key keeps its earlier
        // value, and with several the last in table order wins.
        for (const AnswerChoice& c : d.choices)
          if (f.Checked(c.control)) out->Set(d.key, c.word);
        break;
      case K::kFlag:
        // A hidden or disabled flag is left unrecorded.
        if (f.Visible(d.control) && f.Enabled(d.control)) out->Set(d.key, f.Checked(d.control) ? "Ja" : "Nein");
        break;
      case K::kFolder:
        out->Set(d.key, base::PathWithBackslash(f.Text(d.control)));
        break;
      case K::kText:
        // Text is recorded only from an enabled field that is not empty.
        if (f.Enabled(d.control) && !f.Text(d.control).empty()) out->Set(d.key, f.Text(d.control));
        break;
      case K::kPort:
        // The port numbers come from the caller, not the form; the key name picks which of the two
        // is written.
        out->Set(d.key, std::to_string(std::string(d.key) == "Port" ? port : secured_port));
        break;
      case K::kComponents: {
        std::string names;
        for (const KompItem& k : state.Komps)
          if (k.Checked) names += (names.empty() ? "" : ",") + k.KompName;
        out->Set(d.key, names);
        break;
      }
    }
  }
  // A text the user emptied is no answer; the service account name belongs to a chosen account only.
  if (page == 24 && !f.Checked("RBServiceAccount")) out->Erase("Dienstkontoname");
  // With a named account the desktop flag is dropped, matching CheckAnswers, which refuses
  // DienstDesktop=Ja next to Dienstkonto=Konto.
  if (page == 24 && f.Checked("RBServiceAccount")) out->Erase("DienstDesktop");
}

// Two passes: first every required key of the page must be present, so a missing one leaves the
// form untouched; only then is each answer of the page written into its control.
Status ApplyPage(int page, const AnswerFile& file, InstallState* state, int* port, int* secured_port) {
  for (const AnswerKeyDef& d : AnswerKeys())
    if (d.page == page && !d.optional && !file.Has(d.key)) {
      // The component list is only asked for a custom setup; a script without components skips its pages.
      if (d.kind == K::kComponents && state->Komps.empty()) continue;
      return Invalid(AnswerKeyText(d.key) +
                     " fehlt; der Installationsassistent braucht ihn auf der Seite, die er "
                     "jetzt zeigt (" +
                     std::to_string(page) + ").");
    }
  Form& f = state->form;
  for (const AnswerKeyDef& d : AnswerKeys()) {
    const std::string* v = d.page == page ? file.Find(d.key) : nullptr;
    if (!v) continue;
    switch (d.kind) {
      case K::kChoice:
        for (const AnswerChoice& c : d.choices)
          if (*v == c.word) f.SetChecked(c.control, true);
        break;
      case K::kFlag:
        f.SetChecked(d.control, *v == "Ja");
        break;
      case K::kFolder:
      case K::kText:
        f.SetText(d.control, *v);
        break;
      case K::kPort:
        *(std::string(d.key) == "Port" ? port : secured_port) = std::atoi(v->c_str());
        break;
      case K::kComponents: {
        std::vector<std::string> names = SplitComponents(*v);
        // Every component of the script is set, so one not named in the list ends up unchecked.
        for (KompItem& k : state->Komps)
          k.Checked = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return base::EqualsIgnoreCase(n, k.KompName); });
        break;
      }
    }
  }
  return Status::Ok();
}

}  // namespace qv::wizard
