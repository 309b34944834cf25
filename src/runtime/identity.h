// The product identity (process-wide record with built-in defaults, overridable by "COMPANY.DAT") and the
// shared settings file System.dat below the common files folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::runtime {

struct TIdentity {
  int LogoVariant = 0;
  std::string ProductName = "Quarvel NX";
  std::string ProductFullName = "MORVANE Quarvel";
  std::string CompanyFolder = "Morvane";
  std::string CompanyAddress = "Morvane GmbH, Postfach 10 20 30, 20001 Hamburg";
  std::string CompanyWeb = "www.morvane.de";
  std::string CompanyMail = "info@morvane.de";
  std::string WorkstationStarterExe = "Netlauf.exe";
  std::string IncomeTaxFolder = "\\Einkommensteuer\\";
  std::string CopyrightLine = "Copyright (c) Morvane GmbH";
  std::string ProductVersionName = "QRVWIN 12.0";
  std::string SkinsFolder = "SKINS";
  std::string TextMasksFolder = "Textmasken";
  std::string FormsDbFolder = "NxFrmsDB";
  std::string DocumentsFolder = "Dokumente";
  std::string PluginsFolder = "Plugins";
  std::string BannerFolder = "Banner";
  std::string PartnerFolder = "Partner";
  std::string UrlMessagesFolder = "Urlmsg";
  std::string LocalDbFolder = "NxLocalDB";
  std::string DataDbFolder = "NxDataDB";
  std::string ElsterFolder = "ELSTER";
  std::string ClientLettersFolder = "Mandantenschreiben";
  std::string ReportsFolder = "Auswertung";
  std::string LabelsFolder = "Etiketten";
  std::string MoreTemplatesFolder = "weitere Vorlagen";
  std::string ServicePackStarterExe = "KVPStart.exe";
  std::string ProductRegKey = "\\Software\\Morvane\\Morvane QuarvelNX";
  std::string ProductFolder = "QuarvelNX";
  std::string BrandColor = "clAqua";
  uint32_t BrandColorValue = 0x00FFFF00;  // Windows COLORREF (0x00BBGGRR)
  std::string SmallLogoResource = "LOGOKLEIN_0";
};

// The record (main thread).
TIdentity& Identity();

// "clAqua", "$00FF00", "16776960" -> COLORREF; false for an unknown text.
bool ColorFromName(const std::string& name, uint32_t* value);

// The key of the enciphered company file: HKLM "\Software\Morvane" value "CompanyDatKey" when set,
// otherwise the built-in default (base::DefaultCompanyKey()).
std::string CompanyKey();

// Reads "COMPANY.DAT" into the record (a plain file is enciphered in place on the way); true when
// LogoVariant > 0 afterwards. `path_hint` is normally CommandTail().
bool LoadCompanyData(const std::string& path_hint);
bool LoadCompanyData();  // with CommandTail() as the hint
// The chooser for "Company.dat.<suffix>" variants in `folder` (with trailing backslash); "" when there is
// none or the user cancels. Remembers the choice under HKCU "\Software\Morvane\Morvane intern".
std::string ChooseCompanyFile(const std::string& folder);
// The chooser dialog: shows the suffixes with `*selected` preselected (-1: none); true for OK with
// *selected set. The Windows build installs the real dialog.
using ChooseCompanyDialog = std::function<bool(const std::vector<std::string>& suffixes, int* selected)>;
void SetChooseCompanyDialog(ChooseCompanyDialog dialog);

// CommonFilesFolder + CompanyFolder + "\" + ProductFolder + "\System.dat".
std::string SystemDatPath();
// Each runs MigrateSystemDat, opens System.dat, does one operation and closes it. Writes raise EMVError
// when the file cannot be written.
void SystemDatEraseSection(const std::string& section);
int32_t SystemDatReadInteger(const std::string& section, const std::string& key, int32_t def);
std::string SystemDatReadString(const std::string& section, const std::string& key, const std::string& def);
void SystemDatWriteInteger(const std::string& section, const std::string& key, int32_t value);
void SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value);

}  // namespace qv::runtime
