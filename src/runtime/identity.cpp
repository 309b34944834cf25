/*
 * Fills the process-wide identity record from an optional company file and gives access to
 * System.dat. LoadCompanyData picks the file from the hint, the "company" parameter of the command
 * tail or, when none exists, the chooser dialog. It enciphers a plain file in place, or deciphers
 * an enciphered one with CompanyKey, and maps its lines onto the record's fields. The SystemDat
 * functions each migrate the file first and then open it afresh for one operation.
 */
#include "runtime/identity.h"

#include "base/company_codec.h"
#include "base/encoding.h"
#include "base/ini.h"
#include "base/text.h"
#include "platform/platform.h"
#include "runtime/inifile.h"
#include "runtime/registry.h"
#include "runtime/rights.h"
#include "runtime/settings.h"
#include "runtime/util.h"

namespace qv::runtime {

using platform::Current;
using platform::RegRoot;

TIdentity& Identity() {
  static TIdentity identity;
  return identity;
}

namespace {

// Empty until SetChooseCompanyDialog installs one; ChooseCompanyFile then falls back to
// DefaultChooseCompanyDialog.
ChooseCompanyDialog& ChooserSlot() {
  static ChooseCompanyDialog dialog;
  return dialog;
}

const char kInternKey[] = "\\Software\\Morvane\\Morvane intern";

}  // namespace

ChooseCompanyDialog DefaultChooseCompanyDialog();  // win32/dialogs_win32.cpp, or none elsewhere

void SetChooseCompanyDialog(ChooseCompanyDialog dialog) { ChooserSlot() = std::move(dialog); }

bool ColorFromName(const std::string& name, uint32_t* value) {
  static const struct {
    const char* name;
    uint32_t value;
  } kColors[] = {
      {"clBlack", 0x000000},  {"clMaroon", 0x000080},  {"clGreen", 0x008000},      {"clOlive", 0x008080},
      {"clNavy", 0x800000},   {"clPurple", 0x800080},  {"clTeal", 0x808000},       {"clGray", 0x808080},
      {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},     {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
      {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},       {"clWhite", 0xFFFFFF},
      {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080},  {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
      {"clCream", 0xF0FBFF},  {"clMedGray", 0xA4A0A0},
  };
  // Names match case-insensitively after trimming, for example " CLAQUA " gives 0xFFFF00; any
  // other text must parse as an integer in 0..0xFFFFFFFF.
  std::string t = base::Trim(name);
  for (const auto& c : kColors) {
    if (base::EqualsIgnoreCase(t, c.name)) {
      *value = c.value;
      return true;
    }
  }
  std::optional<int64_t> n = base::ParseInteger(t);
  if (!n || *n < 0 || *n > 0xFFFFFFFFLL) return false;
  *value = static_cast<uint32_t>(*n);
  return true;
}

std::string CompanyKey() {
  std::string key = ReadRegString("\\Software\\Morvane", "CompanyDatKey", "", RegRoot::kLocalMachine);
  // A stored key is converted from UTF-8 to CP1252 before use.
  return key.empty() ? base::DefaultCompanyKey() : base::Utf8ToCp1252(key);
}

std::string ChooseCompanyFile(const std::string& folder) {
  platform::Platform& p = Current();
  std::string dir = base::PathWithBackslash(folder);
  Result<std::vector<platform::FindEntry>> found = p.FindFiles(dir + "Company.dat.*");
  std::vector<std::string> suffixes;
  const std::string prefix = "company.dat.";
  if (found.ok()) {
    for (const platform::FindEntry& e : *found) {
      if (e.attributes & platform::kAttrDirectory) continue;
      std::string lower = base::ToLowerText(e.name);
      // Keeps only names that start with "company.dat." in any case and have a non-empty suffix,
      // plus not ending in ".txt". Example: "Company.dat.Nord" yields "Nord" in its original case,
      // while "Company.dat.Nord.TXT" is skipped.
      if (lower.compare(0, prefix.size(), prefix) != 0 || lower.size() == prefix.size()) continue;
      size_t dot = lower.rfind('.');
      if (lower.substr(dot) == ".txt") continue;
      suffixes.push_back(e.name.substr(prefix.size()));
    }
  }
  if (suffixes.empty()) return std::string();
  std::string last = ReadRegString(kInternKey, "LastCompany", "", RegRoot::kCurrentUser);
  int selected = -1;
  // File names ignore case, so the remembered suffix does too.
  for (size_t i = 0; i < suffixes.size() && selected < 0; ++i) {
    // The first suffix that matches the remembered one is preselected; otherwise the dialog gets
    // -1.
    if (!last.empty() && base::EqualsIgnoreCase(suffixes[i], last)) selected = static_cast<int>(i);
  }
  ChooseCompanyDialog dialog = ChooserSlot() ? ChooserSlot() : DefaultChooseCompanyDialog();
  // No dialog, a cancel, or an index outside the list all give the empty result, and the
  // remembered choice stays as it was.
  if (!dialog || !dialog(suffixes, &selected) || selected < 0 || selected >= static_cast<int>(suffixes.size())) {
    return std::string();
  }
  WriteRegStringIfChanged(kInternKey, "LastCompany", suffixes[selected], RegRoot::kCurrentUser);
  return dir + "Company.dat." + suffixes[selected];
}

bool LoadCompanyData(const std::string& path_hint) {
  platform::Platform& p = Current();
  std::string path = base::Trim(path_hint);
  // Removes one pair of surrounding quotes, e.g. "\"C:\\Q\\COMPANY.DAT\"" becomes
  // C:\Q\COMPANY.DAT.
  if (path.size() > 1 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  // A tilde marks a short name, so the last path part is replaced by its long form when one is
  // found.
  if (path.find('~') != std::string::npos) {
    std::string long_name = LongFileName(path);
    if (!long_name.empty()) path = base::FolderOf(path) + long_name;
  }
  std::string program_folder = base::FolderOf(p.ModulePath());
  if (base::ToUpperText(path).find("COMPANY.DAT") == std::string::npos) {
    path = program_folder + "Company.dat";
  } else {
    // A hint that names the file clears the command tail, so the "company" parameter below is not
    // found and adds no suffix.
    CommandTail().clear();
  }
  std::string suffix;
  if (base::FindParamValue(base::SplitParams(CommandTail()), "company", &suffix)) path += "." + suffix;
  // The chooser looks in the program folder, not in the hint's folder.
  if (!p.FileExists(path)) path = ChooseCompanyFile(program_folder);

  std::vector<std::string> lines;
  if (!path.empty() && p.FileExists(path)) {
    Result<std::string> data = p.ReadWholeFile(path);
    if (data.ok()) {
      if (base::IsPlainCompanyText(*data)) {
        lines = base::SplitLines(*data);
        // Enciphered beside the file and swapped in one step, so a failed write never damages it.
        Result<std::string> enc = base::EncipherCompanyData(*data, CompanyKey());
        std::string temp = base::FolderOf(path) + "~company.tmp";
        if (enc.ok() && p.WriteWholeFile(temp, *enc).ok()) {
          if (!p.ReplaceFile(temp, path).ok()) (void)p.RemoveFile(temp);
        } else {
          (void)p.RemoveFile(temp);
        }
      } else {
        Result<std::string> dec = base::DecipherCompanyData(*data, CompanyKey());
        if (dec.ok()) lines = base::SplitLines(*dec);
      }
    }
  }
  TIdentity& id = Identity();
  // Needs the marker line and at least 33 lines, because the highest index read is 32. Otherwise
  // the record keeps its current values.
  if (lines.size() > 32 && lines[0] == base::kCompanyMarker) {
    auto text = [&](int i) { return base::Cp1252ToUtf8(lines[i]); };
    auto number = [&](int i) {
      std::optional<int64_t> n = base::ParseInteger(lines[i]);
      // An unparsable or out-of-range line counts as 1.
      return n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : 1;
    };
    id.LogoVariant = number(1);
    (void)number(2);
    std::string* fields[] = {
        &id.ProductName,        &id.ProductFullName,     &id.CompanyFolder,         &id.CompanyAddress,
        &id.CompanyWeb,         &id.CompanyMail,         &id.WorkstationStarterExe, &id.IncomeTaxFolder,
        &id.CopyrightLine,      &id.ProductVersionName,  &id.SkinsFolder,           &id.TextMasksFolder,
        &id.FormsDbFolder,      &id.DocumentsFolder,     &id.PluginsFolder,         &id.BannerFolder,
        &id.PartnerFolder,      &id.UrlMessagesFolder,   &id.LocalDbFolder,         &id.DataDbFolder,
        &id.ElsterFolder,       &id.ClientLettersFolder, &id.ReportsFolder,         &id.LabelsFolder,
        &id.MoreTemplatesFolder};
    for (int i = 0; i < 25; ++i) *fields[i] = text(3 + i);
    // Line 28 is not read by the suite.
    id.ServicePackStarterExe = text(29);
    id.ProductRegKey = text(30);
    id.ProductFolder = text(31);
    id.BrandColor = text(32);
  }
  uint32_t color;
  // An unknown colour text leaves BrandColorValue unchanged.
  if (ColorFromName(id.BrandColor, &color)) id.BrandColorValue = color;
  int v = id.LogoVariant;
  // Only variants 1, 2 and 4 have their own resource; for example variant 3 uses LOGOKLEIN_0.
  id.SmallLogoResource = "LOGOKLEIN_" + std::to_string(v == 1 || v == 2 || v == 4 ? v : 0);
  // Without a usable file LogoVariant keeps its value, which is 0 by default, so the result is
  // false.
  return id.LogoVariant > 0;
}

bool LoadCompanyData() {
  // Copies the tail first, because the overload may clear CommandTail while it works from the
  // hint.
  std::string hint = CommandTail();
  return LoadCompanyData(hint);
}

std::string SystemDatPath() {
  const TIdentity& id = Identity();
  return CommonFilesFolder() + id.CompanyFolder + "\\" + id.ProductFolder + "\\System.dat";
}

void SystemDatEraseSection(const std::string& section) {
  // Migration runs before every access, so each call sees the migrated file.
  MigrateSystemDat();
  TIniFile(SystemDatPath()).EraseSection(section);
}

int32_t SystemDatReadInteger(const std::string& section, const std::string& key, int32_t def) {
  MigrateSystemDat();
  return TIniFile(SystemDatPath()).ReadInteger(section, key, def);
}

std::string SystemDatReadString(const std::string& section, const std::string& key, const std::string& def) {
  MigrateSystemDat();
  return TIniFile(SystemDatPath()).ReadString(section, key, def);
}

void SystemDatWriteInteger(const std::string& section, const std::string& key, int32_t value) {
  MigrateSystemDat();
  TIniFile(SystemDatPath()).WriteInteger(section, key, value);
}

void SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value) {
  MigrateSystemDat();
  TIniFile(SystemDatPath()).WriteString(section, key, value);
}

}  // namespace qv::runtime
