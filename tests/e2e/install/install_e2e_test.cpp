// The real install.exe on the demo medium under Wine: silent first installation, a second run over the
// unchanged installation, maintenance that deselects components, repair, removal, an update whose
// archive holds a damaged ZIP blob, and a run killed in the middle.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/encoding.h"
#include "base/sha256.h"
#include "platform/shared_files.h"
#include "platform/win32/registry_view.h"
#include "tablestore/tablestore.h"
#include "medium/medium.h"
#include "zip/zip.h"
#include "../common/e2e_files.h"
#include "../common/e2e_windows.h"

namespace {

using namespace qv::e2e;

// ---------------------------------------------------------------------------------------------------
// Small Win32 helpers.

const std::string kBin = HostPath(Q_BIN_DIR) + "\\";
const std::string kDemo = HostPath(Q_SOURCE_DIR) + "\\demo\\medium\\";
const std::string kWork = HostPath(Q_TEST_BIN_DIR) + "\\";
const std::string kProgramFiles = MachineFolder32(L"ProgramFilesDir");
const std::string kCommonFiles = MachineFolder32(L"CommonFilesDir");
const std::string kClient = kProgramFiles + "\\Morvane\\Quarvel Demo\\";
const std::string kCommonIni = kCommonFiles + "\\Morvane\\Quarvel Demo\\DemoGemeinsam.ini";
const std::string kSystemDat = kCommonFiles + "\\Morvane\\QuarvelDemo\\System.dat";
const std::string kAppKey = "Software\\Morvane\\Quarvel Demo";
const std::string kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelDemo";
const std::string kSharedKey = qv::platform::kSharedFilesKey;
// The administrators-only folder of the wizard's rollback journal for runs into the client folder.
std::string RunRecordFolder() {
  wchar_t buf[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buf);
  return U(buf) + "\\Morvane\\Setup\\Runs\\" + qv::base::Sha256Hex(qv::base::ToLowerText(kClient)).substr(0, 16) + "\\";
}
const std::string kJournal = RunRecordFolder() + "install.journal";

uint32_t DosTime(const std::string& p) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(W(p).c_str(), GetFileExInfoStandard, &d)) return 0;
  FILETIME local;
  WORD date = 0, time = 0;
  FileTimeToLocalFileTime(&d.ftLastWriteTime, &local);
  FileTimeToDosDateTime(&local, &date, &time);
  return (static_cast<uint32_t>(date) << 16) | time;
}
uint64_t WriteTime(const std::string& p) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(W(p).c_str(), GetFileExInfoStandard, &d)) return 0;
  return (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
}
DWORD Attributes(const std::string& p) { return GetFileAttributesW(W(p).c_str()); }

// install.log as lines (Windows-1252 file; the demo's lines are ASCII apart from umlauts we do not check).
std::vector<std::string> LogLines(const std::string& folder = kClient) {
  std::vector<std::string> out;
  std::string t = ReadAll(folder + "install.log");
  if (t == "<missing>") return out;
  std::istringstream in(t);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// The target of a ".lnk" file as the shell resolves it; "" when it cannot be loaded.
std::string LinkTarget(const std::string& lnk) {
  std::string out;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(W(lnk).c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH] = L"";
      if (SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0))) out = U(path);
    }
    file->Release();
  }
  link->Release();
  return out;
}

// The wizard starts the installed product at the end of a run; this test stops those processes (found
// by the exact path of the installed program) so that they neither lock files nor outlive the test.
void StopInstalledProduct() { StopProcessesOf(kClient + "DemoApp.exe"); }

// Every trace of an earlier installation of the demo product goes.
void RemoveDemoInstallation() {
  StopInstalledProduct();
  for (const auto& l : WithPrefix(LogLines(), "Shell Link: ")) {
    DeleteFileW(W(l).c_str());
    RemoveDirectoryW(W(l.substr(0, l.find_last_of('\\'))).c_str());
  }
  RemoveTree(kClient.substr(0, kClient.size() - 1));
  RemoveTree(kCommonFiles + "\\Morvane\\Quarvel Demo");
  RemoveTree(kCommonFiles + "\\Morvane\\QuarvelDemo");
  qv::platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(kAppKey));
  qv::platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, W(kUninstallKey));
  HKEY k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RegKeyName(kSharedKey).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &k) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(k, W(kCommonIni).c_str());
    RegCloseKey(k);
  }
}

// The ".dat" archive tables of a medium, edited through the table store (what a broken or newer medium
// would carry).
struct ArchiveEdit {
  std::string medium;  // folder with trailing backslash
  std::string table;
  std::string rel;  // RelPathFile of the row
};
void EditRow(const ArchiveEdit& e, const std::string& version, const std::string* data, const std::string* crc) {
  auto db = qv::ts::Database::OpenFolder(e.medium.substr(0, e.medium.size() - 1), "dat");
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto t = db->OpenTable(e.table, {qv::medium::TablePasswordSetting(), "FF$PRIMARY", false});
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  bool found = false;
  for (auto s = (*t)->First(); s.ok() && !(*t)->eof(); s = (*t)->Next()) {
    auto rel = (*t)->GetText("RelPathFile");
    if (!rel.ok() || *rel != e.rel) continue;
    found = true;
    ASSERT_TRUE((*t)->Edit().ok());
    ASSERT_TRUE((*t)->SetText("Version", version).ok());
    if (data) {
      ASSERT_TRUE((*t)->SetBlob("Data", *data).ok());
    }
    if (crc) {
      ASSERT_TRUE((*t)->SetText("CRC", *crc).ok());
    }
    ASSERT_TRUE((*t)->Post().ok());
    break;
  }
  ASSERT_TRUE(found) << e.rel;
}
std::string ZipOf(const std::string& name, const std::string& content) {
  std::string src = kWork + name;
  WriteAll(src, content);
  auto z = qv::zip::ZipFileToBytes(src);
  DeleteFileW(W(src).c_str());
  return z.ok() ? std::string(z->begin(), z->end()) : std::string();
}
std::string CrcText(const std::string& bytes) { return std::to_string(qv::base::Crc32Of(bytes)); }

// ---------------------------------------------------------------------------------------------------
// Driving the wizard's window by messages (removal through the maintenance page).
// The wizard's frame (it has the Next button 1004) or one of its message boxes (Yes or OK, no 1004).
HWND TopWindow(DWORD pid, bool box) {
  return FindTopWindow(pid, [box](HWND h) {
    if (!box) return GetDlgItem(h, 1004) != nullptr;
    return IsDialog(h) && (GetDlgItem(h, IDYES) || GetDlgItem(h, IDOK)) && !GetDlgItem(h, 1004);
  });
}
bool Shown(HWND h) { return h && IsWindowVisible(h); }

class InstallE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    medium_ = kWork + "medium\\";
    RemoveTree(medium_.substr(0, medium_.size() - 1));
    ASSERT_EQ(MakeMedium(kBin, kDemo + "medium.ini", medium_), 0) << "mkmedia failed";
  }
  void SetUp() override {
    ASSERT_TRUE(Exists(medium_ + "install.exe"));
    RemoveDemoInstallation();
  }
  void TearDown() override { RemoveDemoInstallation(); }
  static int Install(const std::string& medium, const std::string& args = "/Silent") {
    int rc = RunProgram(medium + "install.exe", args);
    StopInstalledProduct();
    return rc;
  }
  // A copy of the demo medium that the test may change.
  static std::string MediumCopy(const std::string& name) {
    std::string m = kWork + name + "\\";
    RemoveTree(m.substr(0, m.size() - 1));
    CopyTree(medium_.substr(0, medium_.size() - 1), m.substr(0, m.size() - 1));
    return m;
  }
  // What the previous installation is made of, to compare after a failed update.
  static std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> s;
    for (const char* f : {"DemoApp.exe", "liesmich.txt", "Daten\\Beispiel-Mandant.txt", "Vorlagen\\Brief.rtf",
                          "Handbuch\\Handbuch.txt", "install.log", "Uninstall.exe"})
      s[f] = ReadAll(kClient + f) + "|" + std::to_string(WriteTime(kClient + f)) + "|" +
             std::to_string(Attributes(kClient + f));
    s["System.dat"] = ReadAll(kSystemDat);
    s["shared"] = std::to_string(RegDword(HKEY_LOCAL_MACHINE, kSharedKey, kCommonIni));
    s["InstallPath"] = RegString(HKEY_LOCAL_MACHINE, kAppKey, "InstallPath");
    s["Uninstall"] = RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString");
    s["journal"] = Exists(kClient + "install.journal") || Exists(kJournal) ? "journal" : "";
    s["backup"] = Exists(kClient + "install.backup") || Exists(RunRecordFolder() + "install.backup") ? "backup" : "";
    return s;
  }
  static std::string medium_;
};
std::string InstallE2E::medium_;

TEST_F(InstallE2E, SilentFirstInstallation) {
  ASSERT_EQ(Install(medium_), 0);
  // Files, with the date and attributes of the archive row.
  for (const char* f : {"DemoApp.exe", "liesmich.txt", "Daten\\Beispiel-Mandant.txt", "Vorlagen\\Brief.rtf",
                        "Vorlagen\\Serienbrief.txt", "Handbuch\\Handbuch.txt", "Uninstall.exe", "install.log"})
    EXPECT_TRUE(Exists(kClient + f)) << f;
  EXPECT_EQ(ReadAll(kClient + "liesmich.txt"), ReadAll(kDemo + "files\\install\\liesmich.txt"));
  EXPECT_EQ(ReadAll(kClient + "Uninstall.exe"), ReadAll(medium_ + "Uninstall.dat"));
  std::string sample = kClient + "Daten\\Beispiel-Mandant.txt";
  EXPECT_TRUE(Attributes(sample) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(DosTime(sample) & ~1u, DosTime(kDemo + "files\\install\\Daten\\Beispiel-Mandant.txt") & ~1u);
  EXPECT_FALSE(Attributes(kClient + "liesmich.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Exists(kCommonIni));
  EXPECT_FALSE(Exists(kClient + "install.journal"));
  EXPECT_FALSE(Exists(kClient + "install.backup"));
  EXPECT_FALSE(Exists(kJournal));

  // Registry: the product's path, the shared-file counter and the uninstall key.
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kAppKey, "InstallPath"), kClient);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, kSharedKey, kCommonIni), 1);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"),
            "\"" + kClient + "Uninstall.exe\" -uninstall");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), kClient);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "Quarvel Demo");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "1.0");

  // System.dat.
  std::string sys = ReadAll(kSystemDat);
  for (const std::string& s : {"InstallPath=" + kClient, std::string("NetAP=Nein"), std::string("EinAuslagern=Nein"),
                               std::string("Vorlagen=1"), std::string("Handbuch=1"), std::string("SetupTyp=0"),
                               std::string("AktMajorProductVersion=1"), std::string("AktMinorProductVersion=0"),
                               std::string("AktBuildProductVersion=7")})
    EXPECT_NE(sys.find(s), std::string::npos) << s << " in\n" << sys;

  // install.log, line by line.
  auto lines = LogLines();
  ASSERT_GT(lines.size(), 10u);
  std::vector<std::string> head = {"*** THIS FILE MUST NOT BE ALTERED! ***"};
  EXPECT_EQ(lines[0], head[0]);
  EXPECT_EQ(lines[1].rfind("*** Installation Started ", 0), 0u);
  std::vector<std::string> expected = {
      "Title: Quarvel Demo Einzelplatz",    "ProductID: QuarvelDemo QV", "ProductVersion: 1.0", "ProductBuild: 7",
      "Source: " + medium_ + "install.exe", "Destination: " + kClient,   "Made Dir: @"};
  std::vector<std::string> copies = {"File Copy: @Daten\\Beispiel-Mandant.txt",
                                     "File Copy: @liesmich.txt",
                                     "Shared File: " + kCommonIni,
                                     "File Copy: @DemoApp.exe",
                                     "File Copy: @Vorlagen\\Brief.rtf",
                                     "File Copy: @Vorlagen\\Serienbrief.txt",
                                     "File Copy: @Handbuch\\Handbuch.txt"};
  expected.insert(expected.end(), copies.begin(), copies.end());
  for (size_t i = 0; i < expected.size(); ++i) {
    // The wizard's own path may come back from the system in another letter case.
    if (expected[i].rfind("Source: ", 0) == 0) {
      EXPECT_EQ(qv::base::ToLowerText(lines[i + 2]), qv::base::ToLowerText(expected[i])) << "line " << i + 2;
      continue;
    }
    EXPECT_EQ(lines[i + 2], expected[i]) << "line " << i + 2;
  }
  size_t created = std::find(lines.begin(), lines.end(), "File Create: @DemoApp.ERR") - lines.begin();
  EXPECT_EQ(created, 2 + expected.size()) << "created-files block follows the archive entries";
  auto reg = std::find(lines.begin(), lines.end(), "RegDB AppRegKey: \\Software\\Morvane\\Quarvel Demo");
  ASSERT_NE(reg, lines.end());
  std::vector<std::string> tail(reg, lines.end());
  std::vector<std::string> expected_tail = {
      "RegDB AppRegKey: \\Software\\Morvane\\Quarvel Demo",
      "RegDB RootKey: HKEY_LOCAL_MACHINE",
      "RegDB Key: \\Software\\Morvane\\Quarvel Demo",
      "RegDB Key: \\Software\\Morvane\\Quarvel Demo\\1.0",
      "RegDB Name: InstallPath",
      "RegDB RootKey: HKEY_LOCAL_MACHINE",
      "RegDB Key: \\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelDemo"};
  for (const char* n : {"UninstallString", "DisplayName", "InstallSource", "InstallLocation", "UninstallPath",
                        "Publisher", "URLInfoAbout", "DisplayVersion", "Contact", "HelpLink", "HelpTelephone", "Readme",
                        "URLUpdateInfo", "ProductID", "RegCompany", "RegOwner", "Comments"})
    expected_tail.push_back(std::string("RegDB Name: ") + n);
  ASSERT_GE(tail.size(), expected_tail.size());
  for (size_t i = 0; i < expected_tail.size(); ++i) EXPECT_EQ(tail[i], expected_tail[i]);

  // Shortcuts: every logged link exists and the shell resolves it to an installed program or file.
  auto links = WithPrefix(lines, "Shell Link: ");
  EXPECT_EQ(tail.size(), expected_tail.size() + links.size());
  ASSERT_EQ(links.size(), 3u);
  for (const auto& l : links) {
    std::string target = LinkTarget(l);
    EXPECT_TRUE(Exists(target)) << l << " -> " << target;
    EXPECT_EQ(target.rfind(kClient, 0), 0u) << target;
  }
}

TEST_F(InstallE2E, SecondRunOverTheUnchangedInstallationCopiesNothing) {
  ASSERT_EQ(Install(medium_), 0);
  auto before = Snapshot();
  size_t lines_before = LogLines().size();
  ASSERT_EQ(Install(medium_), 0);
  auto after = Snapshot();
  for (const char* f : {"DemoApp.exe", "liesmich.txt", "Daten\\Beispiel-Mandant.txt", "Vorlagen\\Brief.rtf"})
    EXPECT_EQ(after[f], before[f]) << f << " was rewritten";
  auto lines = LogLines();
  std::vector<std::string> second(lines.begin() + static_cast<long>(lines_before), lines.end());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0].rfind("*** Installation Started ", 0), 0u);
  EXPECT_TRUE(WithPrefix(second, "File Copy: ").empty());
  EXPECT_TRUE(WithPrefix(second, "Shared File: ").empty());
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, kSharedKey, kCommonIni), 1) << "an unchanged shared file is not counted twice";
}

// `data` with four bytes appended so that its CRC-32 becomes that of `like` (what anyone can do to a file).
std::string WithCrcOf(std::string data, const std::string& like) {
  auto table = [](uint32_t k) {
    for (int j = 0; j < 8; ++j) k = (k & 1) ? (k >> 1) ^ 0xEDB88320u : k >> 1;
    return k;
  };
  uint32_t r = static_cast<uint32_t>(std::stoul(CrcText(like))) ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) {
    uint32_t k = 0;
    while ((table(k) >> 24) != (r >> 24)) ++k;
    r = ((r ^ table(k)) << 8) | k;
  }
  r ^= static_cast<uint32_t>(std::stoul(CrcText(data))) ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) data += static_cast<char>((r >> (8 * i)) & 0xFF);
  return data;
}

// What every user can plant in the client folder for the next run of the wizard as administrator: a
// rollback journal naming a file outside the product, a files.log naming one for "/Repair", and the
// product's program replaced by another with the same CRC-32 and a newer date stamp. None is obeyed or kept.
TEST_F(InstallE2E, WhatUsersPlantInTheClientFolderIsNotObeyed) {
  ASSERT_EQ(Install(medium_), 0);
  const std::string victim = "C:\\QvE2E-Victim\\";
  CreateDirectoryW(W(victim).c_str(), nullptr);
  WriteAll(victim + "journal.txt", "keep");
  WriteAll(victim + "fileslog.txt", "keep");
  WriteAll(kClient + "install.journal", "QVJOURNAL 1\nNEW\t" + victim + "journal.txt\n");
  const std::string program = ReadAll(kClient + "DemoApp.exe");
  const std::string forged = WithCrcOf("MZ a planted program", program);
  ASSERT_EQ(CrcText(forged), CrcText(program));
  SetFileAttributesW(W(kClient + "DemoApp.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
  WriteAll(kClient + "DemoApp.exe", forged);
  ASSERT_EQ(Install(medium_), 0);
  EXPECT_EQ(ReadAll(victim + "journal.txt"), "keep");
  EXPECT_FALSE(Exists(kClient + "install.journal")) << "set aside";
  EXPECT_EQ(ReadAll(kClient + "DemoApp.exe"), program) << "the forged program was kept";

  WriteAll(kClient + "files.log", victim + "fileslog.txt\r\n" + kClient + "..\\..\\..\\QvE2E-Victim\\journal.txt\r\n");
  ASSERT_EQ(Install(medium_, "/Silent /Repair"), 0);
  EXPECT_EQ(ReadAll(victim + "fileslog.txt"), "keep");
  EXPECT_EQ(ReadAll(victim + "journal.txt"), "keep");
  DeleteFileW(W(victim + "journal.txt").c_str());
  DeleteFileW(W(victim + "fileslog.txt").c_str());
  DeleteFileW(W(kClient + "install.journal.ignored").c_str());
  RemoveDirectoryW(W(victim).c_str());
}

TEST_F(InstallE2E, MaintenanceDeselectingComponentsDeletesTheirFilesAndLink) {
  ASSERT_EQ(Install(medium_), 0);
  auto links = WithPrefix(LogLines(), "Shell Link: ");
  std::string handbuch_link;
  for (auto& l : links)
    if (l.find("Handbuch") != std::string::npos) handbuch_link = l;
  ASSERT_TRUE(Exists(handbuch_link));
  // The user's earlier choice as the wizard records it: custom setup without both components.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Komponents", L"SetupTyp", L"2", W(kSystemDat).c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Komponents", L"Vorlagen", L"0", W(kSystemDat).c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Komponents", L"Handbuch", L"0", W(kSystemDat).c_str()));
  size_t lines_before = LogLines().size();
  ASSERT_EQ(Install(medium_), 0);
  EXPECT_FALSE(Exists(kClient + "Vorlagen\\Brief.rtf"));
  EXPECT_FALSE(Exists(kClient + "Handbuch\\Handbuch.txt"));
  EXPECT_FALSE(Exists(handbuch_link));
  EXPECT_TRUE(Exists(kClient + "DemoApp.exe"));
  auto lines = LogLines();
  std::vector<std::string> block(lines.begin() + static_cast<long>(lines_before), lines.end());
  auto deleted = WithPrefix(block, "File Delete: ");
  for (const char* f : {"@Vorlagen\\Brief.rtf", "@Vorlagen\\Serienbrief.txt", "@Handbuch\\Handbuch.txt"})
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), f), deleted.end()) << f;
  auto del_links = WithPrefix(block, "Delete Link: ");
  EXPECT_NE(std::find(del_links.begin(), del_links.end(), handbuch_link), del_links.end());
  std::string sys = ReadAll(kSystemDat);
  EXPECT_NE(sys.find("Vorlagen=0"), std::string::npos);
  EXPECT_NE(sys.find("Handbuch=0"), std::string::npos);
}

TEST_F(InstallE2E, RepairDeletesTheFilesOfFilesLogAndInstallsAgain) {
  // The source argument, quoted and ending in a backslash, arrives without a stray quote.
  ASSERT_EQ(Install(medium_, "\"C:\\Quelle\\\" /Silent"), 0);
  EXPECT_EQ(WithPrefix(LogLines(), "Source: "), std::vector<std::string>{"C:\\Quelle\\"});
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallSource"), "C:\\Quelle\\");
  WriteAll(kClient + "Nachgeladen.dll", "fetched by the product");
  WriteAll(kClient + "files.log", kClient + "Nachgeladen.dll\r\n");
  DeleteFileW(W(kClient + "liesmich.txt").c_str());
  ASSERT_EQ(Install(medium_, "/Silent /Repair"), 0);
  EXPECT_FALSE(Exists(kClient + "Nachgeladen.dll"));
  EXPECT_FALSE(Exists(kClient + "files.log"));
  EXPECT_TRUE(Exists(kClient + "liesmich.txt"));
  std::string sys = ReadAll(kSystemDat);
  EXPECT_NE(sys.find("AktUpdatePackVersion=0"), std::string::npos) << sys;
}

TEST_F(InstallE2E, UpdateWithDamagedZipBlobRollsBackAndLeavesThePreviousInstallation) {
  ASSERT_EQ(Install(medium_), 0);
  auto before = Snapshot();
  std::string update = MediumCopy("medium-damaged");
  // A newer liesmich.txt that installs fine, then a newer DemoApp.exe whose blob is damaged.
  std::string readme = "Neue Fassung des Liesmich-Textes.\r\n";
  std::string zip = ZipOf("liesmich.txt", readme), crc = CrcText(readme);
  EditRow({update, "install", "liesmich.txt"}, "999.999.999.999", &zip, &crc);
  std::string exe_zip = ZipOf("DemoApp.exe", ReadAll(kClient + "DemoApp.exe") + "neu");
  for (size_t i = exe_zip.size() / 4; i < exe_zip.size() / 2; i += 7) exe_zip[i] = static_cast<char>(exe_zip[i] ^ 0x5A);
  EditRow({update, "install", "DemoApp.exe"}, "999.999.999.999", &exe_zip, nullptr);
  int rc = Install(update);
  EXPECT_NE(rc, 0) << "the update must fail";
  auto after = Snapshot();
  for (auto& [k, v] : before) EXPECT_EQ(after[k], v) << k << " differs after the rollback";
  EXPECT_EQ(ReadAll(kClient + "liesmich.txt"), ReadAll(kDemo + "files\\install\\liesmich.txt"));
  // The previous installation still works: the same medium installs over it without copying anything.
  size_t lines_before = LogLines().size();
  ASSERT_EQ(Install(medium_), 0);
  auto lines = LogLines();
  EXPECT_TRUE(
      WithPrefix(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()), "File Copy: ")
          .empty());
  RemoveTree(update.substr(0, update.size() - 1));
}

TEST_F(InstallE2E, RunKilledInTheMiddleIsRolledBackAtTheNextStart) {
  ASSERT_EQ(Install(medium_), 0);
  auto before = Snapshot();
  // An update with a large new file, so that the run is still copying when it is killed.
  std::string update = MediumCopy("medium-killed");
  std::string big(48u << 20, '\0');
  uint32_t x = 12345;
  for (auto& c : big) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::string readme = "Neue Fassung.\r\n";
  std::string zip = ZipOf("liesmich.txt", readme), crc = CrcText(readme);
  EditRow({update, "install", "liesmich.txt"}, "999.999.999.999", &zip, &crc);
  std::string big_zip = ZipOf("DemoApp.exe", big), big_crc = CrcText(big);
  EditRow({update, "install", "DemoApp.exe"}, "999.999.999.999", &big_zip, &big_crc);
  std::string run_log = kWork + "killed-run.log";
  DeleteFileW(W(run_log).c_str());
  Process run(update + "install.exe", "/Silent /Log=\"" + run_log + "\"");
  ASSERT_TRUE(run.ok());
  bool killed = false;
  for (int i = 0; i < 3000 && !killed; ++i) {
    if (!run.Running()) break;
    if (Exists(kJournal) && ReadAll(kClient + "liesmich.txt") == readme) {
      run.Kill(9);
      killed = true;
    }
    Sleep(2);
  }
  if (!killed) GTEST_SKIP() << "the run ended before it could be killed";
  ASSERT_TRUE(Exists(kJournal)) << "the killed run left its journal";
  EXPECT_FALSE(Exists(kClient + "install.journal")) << "nothing the wizard obeys lies in the client folder";
  EXPECT_EQ(ReadAll(kClient + "liesmich.txt"), readme) << "the run was killed after a change";
  // The run log ("/Log=") has every line the killed run traced up to its last moment.
  std::string killed_log = ReadAll(run_log);
  EXPECT_NE(killed_log.find("[23]  Programmschritt = 23\r\n"), std::string::npos) << killed_log;
  EXPECT_NE(killed_log.find("-CopyFiles [23]\r\n"), std::string::npos) << killed_log;
  EXPECT_EQ(killed_log.find("Zusammenfassung"), std::string::npos) << killed_log;
  // The next start of the wizard rolls the interrupted run back before anything else happens.
  {
    Process wizard(medium_ + "install.exe");
    ASSERT_TRUE(wizard.ok());
    for (int i = 0; i < 200 && Exists(kJournal); ++i) Sleep(100);
  }
  auto after = Snapshot();
  for (auto& [k, v] : before) EXPECT_EQ(after[k], v) << k << " differs after the recovery";
  RemoveTree(update.substr(0, update.size() - 1));
}

// The window's close box while a working step runs (here: while its error is shown, before the rollback)
// is refused; the step ends by itself, rolls back and shows the error page.
TEST_F(InstallE2E, CloseBoxDuringTheCopyIsRefusedAndTheFailedRunRollsBack) {
  ASSERT_EQ(Install(medium_), 0);
  auto before = Snapshot();
  std::string update = MediumCopy("medium-close");
  std::string exe_zip = ZipOf("DemoApp.exe", ReadAll(kClient + "DemoApp.exe") + "neu");
  EditRow({update, "install", "DemoApp.exe"}, "999.999.999.999", &exe_zip, nullptr);
  // DemoApp.exe held open without sharing: replacing it fails and the copy shows its error.
  HANDLE held = CreateFileW(W(kClient + "DemoApp.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Process wizard(update + "install.exe");
  ASSERT_TRUE(wizard.ok());
  const DWORD pid = wizard.pid();
  bool closed_during_work = false, refused = false, error_page = false;
  for (int i = 0; i < 300 && !error_page; ++i) {
    Sleep(100);
    if (!wizard.Running()) break;
    HWND frame = TopWindow(pid, false);
    if (HWND box = TopWindow(pid, true)) {
      std::string title = WindowText(box);
      if (title == "Fehler" && !closed_during_work) {
        // The error of the copy is shown: the working step still runs. Now the close box.
        PostMessageW(frame, WM_CLOSE, 0, 0);
        closed_during_work = true;
        continue;
      }
      if (title == "Information" && closed_during_work) refused = true;
      HWND b = GetDlgItem(box, IDYES) ? GetDlgItem(box, IDYES) : GetDlgItem(box, IDOK);
      PostMessageW(b, BM_CLICK, 0, 0);
      continue;
    }
    if (!frame) continue;
    if (Shown(FindControl(frame, 1242))) {  // Title21: the error page, step 45
      error_page = true;
      break;
    }
    HWND licence = FindControl(frame, 1264);  // RadioButtonLizOK
    if (Shown(licence) && SendMessageW(licence, BM_GETCHECK, 0, 0) != BST_CHECKED) {
      PostMessageW(licence, BM_CLICK, 0, 0);
      continue;
    }
    HWND next = FindControl(frame, 1004);
    if (next && IsWindowEnabled(next)) PostMessageW(next, BM_CLICK, 0, 0);  // RBAendern is preselected
  }
  CloseHandle(held);
  EXPECT_TRUE(closed_during_work) << "the copy never showed its error";
  EXPECT_TRUE(refused) << "the close box was not refused during the working step";
  EXPECT_TRUE(error_page) << "the failed step did not end on the error page";
  if (error_page) {
    PostMessageW(FindControl(TopWindow(pid, false), 1004), BM_CLICK, 0, 0);  // "Beenden"
    EXPECT_EQ(wizard.Wait(30000), 1);
  }
  wizard.Kill(0);
  auto after = Snapshot();
  for (auto& [k, v] : before) EXPECT_EQ(after[k], v) << k << " differs after the rollback";
  RemoveTree(update.substr(0, update.size() - 1));
}

TEST_F(InstallE2E, RemovalThroughTheWizardRemovesEverythingLoggedAndListsLeftovers) {
  ASSERT_EQ(Install(medium_), 0);
  auto links = WithPrefix(LogLines(), "Shell Link: ");
  WriteAll(kClient + "Daten\\Eigene Notiz.txt", "vom Benutzer angelegt");
  // A logged file held open by another program stays and is listed.
  HANDLE held = CreateFileW(W(kClient + "liesmich.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteAll(medium_ + "Installer.LOG", "");  // the wizard's trace, shown when the scenario fails
  Process wizard(medium_ + "install.exe");
  ASSERT_TRUE(wizard.ok());
  bool chose = false, done = false;
  std::string memo;
  for (int i = 0; i < 150 && !done; ++i) {
    Sleep(100);
    if (!wizard.Running()) break;
    if (HWND box = TopWindow(wizard.pid(), true)) {  // questions: Yes; messages: OK
      HWND b = GetDlgItem(box, IDYES) ? GetDlgItem(box, IDYES) : GetDlgItem(box, IDOK);
      PostMessageW(b, BM_CLICK, 0, 0);
      continue;
    }
    HWND frame = TopWindow(wizard.pid(), false);
    if (!frame) continue;
    HWND ok_label = FindControl(frame, 1230), err_label = FindControl(frame, 1232);
    if (Shown(ok_label) || Shown(err_label)) {
      memo = WindowText(FindControl(frame, 1234));
      done = true;
      break;
    }
    HWND licence = FindControl(frame, 1264);  // RadioButtonLizOK
    if (Shown(licence) && SendMessageW(licence, BM_GETCHECK, 0, 0) != BST_CHECKED) {
      PostMessageW(licence, BM_CLICK, 0, 0);
      Sleep(200);
    }
    HWND remove = FindControl(frame, 1172);
    HWND next = FindControl(frame, 1004);
    if (!chose && Shown(remove)) {
      PostMessageW(remove, BM_CLICK, 0, 0);
      chose = true;
      Sleep(200);
    }
    if (next && IsWindowEnabled(next) && (chose || !Shown(remove))) PostMessageW(next, BM_CLICK, 0, 0);
    Sleep(300);
  }
  CloseHandle(held);
  wizard.Kill(0);
  std::string trace = ReadAll(medium_ + "Installer.LOG");
  DeleteFileW(W(medium_ + "Installer.LOG").c_str());
  ASSERT_TRUE(done) << "the removal did not reach its end page; trace:\n"
                    << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  EXPECT_NE(memo.find(kClient + "liesmich.txt"), std::string::npos) << memo;
  for (const char* f : {"DemoApp.exe", "Vorlagen\\Brief.rtf", "Handbuch\\Handbuch.txt", "Daten\\Beispiel-Mandant.txt",
                        "install.log", "Uninstall.exe"})
    EXPECT_FALSE(Exists(kClient + f)) << f;
  EXPECT_FALSE(Exists(kClient + "Vorlagen"));
  EXPECT_TRUE(Exists(kClient + "Daten\\Eigene Notiz.txt")) << "a file the user created keeps its folder";
  EXPECT_FALSE(Exists(kCommonIni));
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, kSharedKey, kCommonIni), -1);
  // (The product key's "InstallPath" is logged under the version subkey by the registry block of the log
  // format, so the removal does not reach it; it is not checked here.)
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "<absent>");
  for (const auto& l : links) EXPECT_FALSE(Exists(l)) << l;
}

// ---------------------------------------------------------------------------------------------------
// Unattended roll-out: answer files, the run log, the result file.

std::string LinesWithout(const std::vector<std::string>& lines, const std::string& prefix) {
  std::string out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) != 0) out += l + "\n";
  return out;
}

// An answer file (custom setup without the manual, no start of the product) replayed silently: the choices
// are taken, the same file comes back from "/SaveAnswers=", the run log ends with the summary and the
// result file names the outcome. Then, with the installation gone, the recorded file gives the same
// install.log, registry and links again.
TEST_F(InstallE2E, AnswerFileReplayedSilentlyAndRecordedAgain) {
  std::string answers = kWork + "antworten.ini", saved = kWork + "gespeichert.ini";
  std::string log = kWork + "lauf.log", result = kWork + "ergebnis.json";
  for (const std::string& f : {saved, log, result}) DeleteFileW(W(f).c_str());
  WriteAll(answers,
           qv::base::Utf8ToCp1252("; von Hand\r\n[Antworten]\r\nVersion=1\r\nProdukt=Quarvel Demo\r\n"
                                  "Installationsart=Einzelplatz\r\nZielordner=" +
                                  kClient + "\r\nSetuptyp=Angepasst\r\nKomponenten=Vorlagen\r\nStarten=Nein\r\n"));
  ASSERT_EQ(Install(medium_, "/Silent /Answers=\"" + answers + "\" /SaveAnswers=\"" + saved + "\" /Log=\"" + log +
                                 "\" /Result=\"" + result + "\""),
            0);
  EXPECT_TRUE(Exists(kClient + "Vorlagen\\Brief.rtf"));
  EXPECT_FALSE(Exists(kClient + "Handbuch\\Handbuch.txt"));
  std::string sys = ReadAll(kSystemDat);
  EXPECT_NE(sys.find("SetupTyp=2"), std::string::npos) << sys;
  EXPECT_NE(sys.find("Handbuch=0"), std::string::npos) << sys;
  // The recorded file holds the same choices (and the component page's keys in their order).
  std::string again = ReadAll(saved);
  for (const std::string& line : {std::string("Version=1\r\n"), std::string("Produkt=Quarvel Demo\r\n"),
                                  std::string("Installationsart=Einzelplatz\r\n"), "Zielordner=" + kClient + "\r\n",
                                  std::string("Setuptyp=Angepasst\r\n"), std::string("Komponenten=Vorlagen\r\n"),
                                  std::string("Starten=Nein\r\n")})
    EXPECT_NE(again.find(line), std::string::npos) << line << " in\n" << again;
  // The run log: the trace from its first line and the summary.
  std::string run_log = ReadAll(log);
  EXPECT_EQ(run_log.find("#####"), run_log.find(" - ") + 3) << run_log.substr(0, 200);
  for (const char* part :
       {"INSTALL - Start\r\n",
        "Antwortdatei: Seite 22 \xFC"
        "bernommen\r\n",
        "-CopyFiles [23]\r\n", "Zusammenfassung: Programmschritte: 1 51 3 18 22 48 23 30\r\n",
        "Zusammenfassung: Ergebnis: Erfolgreich abgeschlossen (Exitcode 0)\r\n", "INSTALL - Ende\r\n"})
    EXPECT_NE(run_log.find(part), std::string::npos) << part;
  EXPECT_NE(run_log.find("install.log: 5 Dateien installiert, 1 gemeinsame Dateien, "), std::string::npos) << run_log;
  EXPECT_EQ(run_log.find("-StartAppMainExe"), std::string::npos) << "Starten=Nein: the product is not started";
  // The result file.
  std::string json = ReadAll(result);
  for (const std::string& part :
       {std::string("\"outcome\": \"success\""), std::string("\"exitCode\": 0"),
        std::string("\"components\": [\"Vorlagen\"]"), std::string("\"product\": \"Quarvel Demo\"")})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in\n" << json;
  EXPECT_EQ(json.front(), '{');

  auto lines = LogLines();
  std::string first_log = LinesWithout(lines, "*** Installation Started ");
  std::vector<std::string> links = WithPrefix(lines, "Shell Link: ");
  ASSERT_FALSE(links.empty());
  std::string install_path = RegString(HKEY_LOCAL_MACHINE, kAppKey, "InstallPath");
  std::string uninstall = RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString");
  RemoveDemoInstallation();
  ASSERT_FALSE(Exists(kClient + "install.log"));
  ASSERT_EQ(Install(medium_, "/Silent /Answers=\"" + saved + "\""), 0);
  EXPECT_EQ(LinesWithout(LogLines(), "*** Installation Started "), first_log);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kAppKey, "InstallPath"), install_path);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), uninstall);
  for (const std::string& l : links) EXPECT_EQ(LinkTarget(l).empty(), false) << l;
  for (const std::string& f : {answers, saved, log, result}) DeleteFileW(W(f).c_str());
}

// A bad answer file (a component the script lacks) is refused with its exit code before anything is
// changed; the run log and the result file say why.
TEST_F(InstallE2E, BadAnswerFileIsRefusedAndNothingChanges) {
  std::string answers = kWork + "falsch.ini", log = kWork + "falsch.log", result = kWork + "falsch.json";
  WriteAll(answers, "[Antworten]\r\nVersion=1\r\nInstallationsart=Einzelplatz\r\nZielordner=" + kClient +
                        "\r\nSetuptyp=Angepasst\r\nKomponenten=Vorlagen,Grafik\r\n");
  EXPECT_EQ(Install(medium_, "/Silent /Answers=\"" + answers + "\" /Log=\"" + log + "\" /Result=\"" + result + "\""),
            4);
  EXPECT_FALSE(Exists(kClient.substr(0, kClient.size() - 1)));
  EXPECT_FALSE(Exists(kSystemDat));
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kAppKey, "InstallPath"), "<absent>");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "<absent>");
  std::string run_log = ReadAll(log);
  EXPECT_NE(run_log.find("Fehler: Die Antwortdatei \"" + answers + "\" kann nicht verwendet werden:"),
            std::string::npos)
      << run_log;
  EXPECT_NE(run_log.find("Der Schl\xFCssel \"Komponenten\" nennt die Komponente \"Grafik\""), std::string::npos);
  EXPECT_EQ(run_log.find("]  Programmschritt = "), std::string::npos);
  EXPECT_NE(ReadAll(result).find("\"outcome\": \"answers-refused\""), std::string::npos) << ReadAll(result);
  for (const std::string& f : {answers, log, result}) DeleteFileW(W(f).c_str());
}

// "/Verify" finds a changed, a missing and a re-permissioned file and a missing registry value;
// "/Verify /Repair" mends them from the medium, and a second "/Verify" finds nothing.
TEST_F(InstallE2E, VerifyFindsDifferencesAndRepairMendsThem) {
  ASSERT_EQ(Install(medium_), 0);
  std::string log = kWork + "pruefung.log";
  ASSERT_EQ(Install(medium_, "/Verify /Log=\"" + log + "\""), 0) << ReadAll(log);
  EXPECT_NE(ReadAll(log).find("entspricht dem, was installiert wurde"), std::string::npos);
  WriteAll(kClient + "liesmich.txt",
           "von Hand ge\xE4"
           "ndert\r\n");
  ASSERT_TRUE(DeleteFileW(W(kClient + "Vorlagen\\Brief.rtf").c_str()));
  // Everyone may change the program now (an access list without protection).
  SECURITY_DESCRIPTOR open;
  InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
  // Only where the file system keeps access lists (Wine without extended attributes derives them from
  // the Unix permissions): then the NULL list reads back as none.
  bool acl = SetFileSecurityW(W(kClient + "DemoApp.exe").c_str(), DACL_SECURITY_INFORMATION, &open) != 0;
  if (acl) {
    DWORD need = 0;
    GetFileSecurityW(W(kClient + "DemoApp.exe").c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<char> sd(need ? need : 1);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    acl = GetFileSecurityW(W(kClient + "DemoApp.exe").c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need) &&
          GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) && (!present || dacl == nullptr);
  }
  EXPECT_EQ(Install(medium_, "/Verify /Log=\"" + log + "\""), 7);
  std::string found = ReadAll(log);
  EXPECT_NE(found.find("Pr\xFC"
                       "fung: Datei ge\xE4"
                       "ndert: " +
                       kClient + "liesmich.txt"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find("Pr\xFC"
                       "fung: Datei fehlt: " +
                       kClient + "Vorlagen\\Brief.rtf"),
            std::string::npos)
      << found;
  if (acl) {
    EXPECT_NE(found.find("Pr\xFC"
                         "fung: Zugriffsrechte ge\xE4"
                         "ndert: " +
                         kClient + "DemoApp.exe"),
              std::string::npos)
        << found;
  }
  EXPECT_EQ(found.find("]  Programmschritt = "), std::string::npos) << "the check shows no page";
  EXPECT_EQ(Install(medium_, "/Verify /Repair /Log=\"" + log + "\""), 0) << ReadAll(log);
  EXPECT_EQ(ReadAll(kClient + "liesmich.txt"), ReadAll(kDemo + "files\\install\\liesmich.txt"));
  EXPECT_TRUE(Exists(kClient + "Vorlagen\\Brief.rtf"));
  EXPECT_NE(ReadAll(log).find("Pr\xFC"
                              "fung nach der Reparatur: alles wiederhergestellt"),
            std::string::npos);
  EXPECT_EQ(Install(medium_, "/Verify /Log=\"" + log + "\""), 0) << ReadAll(log);
  DeleteFileW(W(log).c_str());
}

}  // namespace
