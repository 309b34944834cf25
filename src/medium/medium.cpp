/*
 * Describes and checks what goes into an installation medium. It looks up the fixed archives,
 * checks that script values fit the text fields of the update database's "Komponents" table, and
 * vets each RelPathFile before it becomes a file name. It also builds the shared row and index
 * layout of the archive tables and picks the table password. Each check returns the first problem
 * as a kInvalidArgument Status and stops there, so later values go unchecked until that one is
 * corrected.
 */
#include "medium/medium.h"

#include "base/encoding.h"
#include "base/scramble.h"

namespace qv::medium {
namespace {

// Generated from Q_TABLE_PASSWORD_FILE: kConfiguredPassword[] (hex bytes) and kConfiguredPasswordSize.
#include "medium/configured_password.inc"

}  // namespace

// Linear scan of kFixedArchives that returns the first entry whose table name matches without
// regard to letter case; a name not in the list gives nullptr.
const FixedArchive* FindFixedArchive(const std::string& table) {
  for (const FixedArchive& a : kFixedArchives)
    if (base::EqualsIgnoreCase(table, a.table)) return &a;
  return nullptr;
}

namespace {

// Counts one character per NextCodePoint call until p reaches the byte size, so the width checks
// compare characters rather than bytes; "äb" is three UTF-8 bytes but two characters when each
// call steps over one code point.
size_t CharacterCount(const std::string& utf8) {
  size_t n = 0, p = 0;
  while (p < utf8.size()) {
    base::NextCodePoint(utf8, &p);
    ++n;
  }
  return n;
}

Status CheckWidth(const std::string& section, const std::string& key, const std::string& value, int width) {
  const size_t n = CharacterCount(value);
  // width is one of the positive kKomponents constants, so the cast to size_t keeps its value.
  if (n <= static_cast<size_t>(width)) return Status::Ok();
  return Status(kInvalidArgument, "script: [" + section + "] " + key + " is " + std::to_string(n) +
                                      " characters long, but the update database's field holds at most " +
                                      std::to_string(width) + " (table Komponents)");
}

}  // namespace

Status CheckKomponentsFit(const base::IniDocument& script) {
  for (const std::string& sec : script.Keys("Komponents")) {
    // Empty keys and keys naming a section the script does not contain are skipped, so a listed
    // but absent component is not checked here.
    if (sec.empty() || !script.SectionExists(sec)) continue;
    // The section name itself is stored as a text field, so it must fit the short width too.
    QV_RETURN_IF_ERROR(CheckWidth("Komponents", "section name", sec, kKomponentsWidth));
    for (const char* key : {"Name", "KompFile", "KompName", "BaseDir", "LinkRelDir", "LinkTarget", "LinkName",
                            "ParamString", "Subfolder", "ShellFolder"})
      QV_RETURN_IF_ERROR(CheckWidth(sec, key, script.ReadString(sec, key, ""), kKomponentsWidth));
    for (const char* key : {"Description", "LinkDescription"})
      QV_RETURN_IF_ERROR(CheckWidth(sec, key, script.ReadString(sec, key, ""), kKomponentsLongWidth));
  }
  for (const char* sec : {"LinksNetlauf", "LinksNetlaufEinAus", "LinksToDelete"}) {
    // A missing "count" reads as 0 and a negative one fails the loop test, so in both cases the
    // section is not checked.
    const int64_t count = script.ReadInteger(sec, "count", 0);
    // The 10000 cap bounds the loop when a script gives an absurdly large count; links above it
    // are not checked.
    for (int64_t n = 1; n <= count && n <= 10000; ++n) {
      const std::string i = std::to_string(n);
      for (const char* key : {"LinkRelDir", "LinkTarget", "LinkName", "ParamString", "Subfolder", "ShellFolder"})
        QV_RETURN_IF_ERROR(CheckWidth(sec, key + i, script.ReadString(sec, key + i, ""), kKomponentsWidth));
      QV_RETURN_IF_ERROR(
          CheckWidth(sec, "Description" + i, script.ReadString(sec, "Description" + i, ""), kKomponentsLongWidth));
    }
  }
  return Status::Ok();
}

namespace {

// Takes the name by value because it is trimmed and upper-cased in place before the comparisons.
bool IsDeviceName(std::string name) {
  // "NUL.txt" and "con  " name the device as well.
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  name = base::ToUpperText(name);
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
    if (name == d) return true;
  // Only a single digit 1 to 9 counts: "COM1" and "lpt9" match, "COM0" and "COM10" do not.
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

}  // namespace

Status CheckRelPathFile(const std::string& rel) {
  auto refuse = [&](const std::string& why) {
    return Status(kInvalidArgument,
                  "Ungültiger Dateipfad \"" + rel + "\" im Installationsarchiv (" + why + "). Die Datei würde " +
                      "nicht unterhalb des Installationsordners abgelegt; die Installationsdateien sind beschädigt.");
  };
  size_t p = 0;
  // A leading "{...}" is skipped only when a closing brace exists; without one the "{" stays part
  // of the first name and goes through the checks below.
  if (!rel.empty() && rel[0] == '{') {
    size_t close = rel.find('}');
    if (close != std::string::npos) p = close + 1;  // the placeholder selects the base folder
  }
  // Only one separator is skipped, so "\\server\x" leaves an empty first name and is refused
  // below, which is how UNC and "\\?\" forms are caught.
  if (p < rel.size() && (rel[p] == '\\' || rel[p] == '/')) ++p;  // one leading separator
  // Catches "", "\" and a bare "{App}" with nothing after it.
  if (p >= rel.size()) return refuse("kein Dateiname");
  // The bound is <= so a trailing separator yields one more, empty, name: "a\" gives "a", then p =
  // 2 = size and the empty name is refused. After the last name end is the size, p becomes size +
  // 1 and the loop ends.
  while (p <= rel.size()) {
    size_t end = rel.find_first_of("\\/", p);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(p, end - p);
    if (name.empty()) return refuse("leerer Namensteil oder Netzwerkpfad");
    if (name == "." || name == "..") return refuse("\"" + name + "\" ist nicht erlaubt");
    if (name.back() == '.' || name.back() == ' ') return refuse("Name endet mit Punkt oder Leerzeichen");
    for (unsigned char c : name) {
      // ':' gets its own reason because it marks a drive letter ("C:") or a stream ("file:s"); the
      // other characters share one reason.
      if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
        return refuse(c == ':' ? "Laufwerk oder Datenstrom" : "unzulässiges Zeichen");
    }
    // Runs on every name, so "sub\con.txt" and "nul\x" are refused as well as a bare "CON".
    if (IsDeviceName(name)) return refuse("Gerätename " + name);
    p = end + 1;
  }
  return Status::Ok();
}

ts::Dictionary FileRecordDictionary() {
  using ts::FieldType;
  ts::Dictionary d;
  // The order of the AddField calls sets the row layout; the numbers are the text widths of the
  // string fields.
  d.AddField(field::kRelPathFile, FieldType::kNullString, 255);
  d.AddField(field::kKomponente, FieldType::kNullString, 50);
  d.AddField(field::kVersion, FieldType::kNullString, 20);
  d.AddField(field::kSharedFile, FieldType::kBoolean);
  d.AddField(field::kNxCrypt, FieldType::kBoolean);
  d.AddField(field::kFileDate, FieldType::kInt32);
  d.AddField(field::kFileAttrib, FieldType::kInt32);
  d.AddField(field::kFileSize, FieldType::kInt32);
  d.AddField(field::kFileSizeZip, FieldType::kInt32);
  d.AddField(field::kCrc, FieldType::kNullString, 10);
  d.AddField(field::kData, FieldType::kBlob);
  constexpr int kSystemDefaultLocale = 0x0400;
  d.AddIndex("FF$PRIMARY", {field::kRelPathFile, field::kKomponente}, /*unique=*/true, /*ignore_case=*/true,
             kSystemDefaultLocale);
  d.AddIndex(kKomponenteIndex, {field::kKomponente}, /*unique=*/false, /*ignore_case=*/true, kSystemDefaultLocale);
  // Set after both AddIndex calls so IndexIndex can resolve kKomponenteIndex among the indexes
  // already added.
  d.default_index = d.IndexIndex(kKomponenteIndex);
  d.encryption_engine = ts::kDefaultEncryptionEngine;
  return d;
}

std::string DefaultTablePassword() {
  // Scrambled form of the 16-character password (key 4711).
  static const char kStored[] = "\x37\x6D\x67\x4A\x74\x2A\x26\x5E\x74\x64\x3E\x31\x73\x63\x60\x79";
  // The stored bytes are passed with their explicit length of 16 and unscrambled with the same key
  // on every call; the plain text is never held in a static.
  return base::ScrambleText(std::string(kStored, 16), 4711);
}

std::string TablePasswordSetting() {
  // A build configured with a password file generates a non-empty array that wins; a size of 0
  // falls back to the default.
  if (kConfiguredPasswordSize > 0) return std::string(kConfiguredPassword, kConfiguredPasswordSize);
  return DefaultTablePassword();
}

}  // namespace qv::medium
