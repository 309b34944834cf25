/*
 * Tests how company data is found, enciphered and loaded into the global Identity. Each test swaps
 * in a FakePlatform whose files and registry stand in for the machine. The company chooser dialog
 * is replaced by a lambda that records what it was offered and answers with the fixture's choose
 * field. SetUp and TearDown reset the global identity, logon state and command tail, because all
 * of them outlive a single test.
 */
#include "runtime/identity.h"

#include <gtest/gtest.h>

#include "base/company_codec.h"
#include "platform/fake/fake_platform.h"
#include "runtime/rights.h"
#include "runtime/settings.h"

namespace qv::runtime {
namespace {

using platform::FakePlatform;
using platform::RegRoot;

// Builds a plain company file: the marker line, the logo variant, a fixed third line, then one CR
// LF line per field. The assertions below show how the fields map; for example, the seventh field
// becomes WorkstationStarterExe and the last, clRed, becomes the brand colour.
std::string CompanyText(const std::string& product_name, int logo) {
  std::string t = std::string(base::kCompanyMarker) + "\r\n" + std::to_string(logo) + "\r\n110\r\n";
  const char* lines[] = {product_name.c_str(),
                         "BRAND Quarvel",
                         "Brand",
                         "Adresse",
                         "web",
                         "mail",
                         "Start.exe",
                         "\\ESt\\",
                         "(c)",
                         "QRV 1",
                         "SK",
                         "TM",
                         "FDB",
                         "Dok",
                         "Plug",
                         "Ban",
                         "Part",
                         "Url",
                         "Loc",
                         "Dat",
                         "EL",
                         "MS",
                         "Ausw",
                         "Etik",
                         "Vorl\xE4gen",
                         "frei",
                         "SP.exe",
                         "\\Software\\Brand\\Key",
                         "BrandNX",
                         "clRed"};
  for (const char* l : lines) t += std::string(l) + "\r\n";
  return t;
}

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Identity() = TIdentity();
    ResetLogonState();
    p.module_path = "C:\\Setup\\install.exe";
    p.AddFolder("C:\\Setup");
    CommandTail().clear();
    // A negative choose makes the stub report a cancelled dialog; otherwise it writes choose back
    // as the selected index.
    SetChooseCompanyDialog([this](const std::vector<std::string>& suffixes, int* selected) {
      offered = suffixes;
      preselected = *selected;
      *selected = choose;
      return choose >= 0;
    });
  }
  void TearDown() override {
    SetChooseCompanyDialog(nullptr);
    Identity() = TIdentity();
    CommandTail().clear();
  }
  FakePlatform p;
  platform::ScopedPlatform scope{&p};
  std::vector<std::string> offered;
  // -2 stays in place when the chooser never ran.
  int preselected = -2;
  int choose = -1;
};

TEST_F(IdentityTest, DefaultsAndSystemDatPath) {
  EXPECT_FALSE(LoadCompanyData(""));  // no file, nothing to choose
  EXPECT_EQ("Quarvel NX", Identity().ProductName);
  EXPECT_EQ("LOGOKLEIN_0", Identity().SmallLogoResource);
  EXPECT_EQ(0x00FFFF00u, Identity().BrandColorValue);
  p.RegWriteString(RegRoot::kLocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                   "C:\\Programme\\Gemeinsame Dateien");
  // The path is CommonFilesDir joined with a fixed subfolder and System.dat.
  EXPECT_EQ("C:\\Programme\\Gemeinsame Dateien\\Morvane\\QuarvelNX\\System.dat", SystemDatPath());
}

TEST_F(IdentityTest, PlainCompanyFileIsEncipheredInPlaceAndLoadsTheSameAgain) {
  std::string plain = CompanyText("Brand NX", 2);
  p.AddFile("C:\\Setup\\Company.dat", plain);
  ASSERT_TRUE(LoadCompanyData(""));
  std::string stored = p.FileData("C:\\Setup\\Company.dat");
  // After the first load the file on disk holds ciphertext, which deciphers back to the original
  // text with the default key.
  EXPECT_NE(plain, stored);
  EXPECT_EQ(std::string::npos, stored.find("CompanyDat"));
  EXPECT_EQ(plain, *base::DecipherCompanyData(stored, base::DefaultCompanyKey()));
  TIdentity first = Identity();
  Identity() = TIdentity();
  // Surrounding blanks, quotes and a different case still name the already enciphered file, which
  // now loads by deciphering.
  ASSERT_TRUE(LoadCompanyData("  \"C:\\Setup\\COMPANY.DAT\"  "));
  EXPECT_EQ(stored, p.FileData("C:\\Setup\\Company.dat"));  // enciphered only once
  const TIdentity& id = Identity();
  EXPECT_EQ(first.ProductName, id.ProductName);
  EXPECT_EQ(2, id.LogoVariant);
  EXPECT_EQ("Brand NX", id.ProductName);
  EXPECT_EQ("Start.exe", id.WorkstationStarterExe);
  // The byte E4 in the file comes back as UTF-8 ä.
  EXPECT_EQ(u8"Vorlägen", id.MoreTemplatesFolder);
  EXPECT_EQ("SP.exe", id.ServicePackStarterExe);
  EXPECT_EQ("\\Software\\Brand\\Key", id.ProductRegKey);
  EXPECT_EQ("BrandNX", id.ProductFolder);
  // The colour name clRed from the last field gives 0x0000FF.
  EXPECT_EQ(0x0000FFu, id.BrandColorValue);
  EXPECT_EQ("LOGOKLEIN_2", id.SmallLogoResource);
}

TEST_F(IdentityTest, FailedEncipheringLeavesThePlainFileIntact) {
  std::string plain = CompanyText("Brand NX", 2);
  // Each operation fails in its own fresh FakePlatform, so one case cannot leak into the other.
  for (const char* op : {"WriteWholeFile", "ReplaceFile"}) {
    FakePlatform fp;
    platform::ScopedPlatform s(&fp);
    fp.module_path = "C:\\Setup\\install.exe";
    fp.AddFile("C:\\Setup\\Company.dat", plain);
    fp.FailOperation(op, platform::kErrDiskFull);
    Identity() = TIdentity();
    EXPECT_TRUE(LoadCompanyData("")) << op;  // the plain text still loads
    EXPECT_EQ(plain, fp.FileData("C:\\Setup\\Company.dat")) << op;
    EXPECT_EQ(1u, fp.FindFiles("C:\\Setup\\*.*")->size()) << op;  // no temporary file left behind
  }
}

TEST_F(IdentityTest, WrongKeyOrShortFileKeepsDefaults) {
  // A file enciphered with another key does not decipher with the default key, so loading fails
  // and the defaults stay.
  p.AddFile("C:\\Setup\\Company.dat", *base::EncipherCompanyData(CompanyText("X", 1), "ein anderer Schluessel"));
  EXPECT_FALSE(LoadCompanyData(""));
  EXPECT_EQ("Quarvel NX", Identity().ProductName);
  // The key is a setting: with the right one configured the file loads.
  p.RegWriteString(RegRoot::kLocalMachine, "\\Software\\Morvane", "CompanyDatKey", "ein anderer Schluessel");
  EXPECT_TRUE(LoadCompanyData(""));
  EXPECT_EQ("X", Identity().ProductName);
  Identity() = TIdentity();
  // A text with only the marker and logo lines is too short to load, so not even the logo variant
  // is taken.
  p.AddFile("C:\\Setup\\Company.dat", std::string(base::kCompanyMarker) + "\r\n4\r\n");
  EXPECT_FALSE(LoadCompanyData(""));
  EXPECT_EQ("LOGOKLEIN_0", Identity().SmallLogoResource);
}

// Variant files are named Company.dat.<suffix>. The .txt files must not be offered, so only abc
// and def are.
TEST_F(IdentityTest, VariantFromCommandLineAndChooser) {
  p.AddFile("C:\\Setup\\Company.dat.abc", CompanyText("ABC", 4));
  p.AddFile("C:\\Setup\\Company.dat.txt", "notes");
  p.AddFile("C:\\Setup\\Company.dat.xyz.txt", "notes");
  p.AddFile("C:\\Setup\\Company.dat.def", CompanyText("DEF", 1));
  // A company=abc parameter picks the variant directly, so the chooser is never used.
  CommandTail() = " /Silent company=abc";
  ASSERT_TRUE(LoadCompanyData(CommandTail()));
  EXPECT_EQ("ABC", Identity().ProductName);
  EXPECT_TRUE(offered.empty());

  CommandTail().clear();
  p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\Morvane\\Morvane intern", "LastCompany", "def");
  choose = 0;
  ASSERT_TRUE(LoadCompanyData(""));
  EXPECT_EQ((std::vector<std::string>{"abc", "def"}), offered);
  // The remembered suffix def sits at index 1 and is preselected. Choosing index 0 loads ABC and
  // stores abc as the new remembered suffix.
  EXPECT_EQ(1, preselected);
  EXPECT_EQ("ABC", Identity().ProductName);
  EXPECT_EQ("abc", *p.RegReadString(RegRoot::kCurrentUser, "\\Software\\Morvane\\Morvane intern", "LastCompany"));
  // The remembered suffix is found whatever its case.
  p.RegWriteString(RegRoot::kCurrentUser, "\\Software\\Morvane\\Morvane intern", "LastCompany", "DEF");
  preselected = -2;
  EXPECT_EQ("C:\\Setup\\Company.dat.abc", ChooseCompanyFile("C:\\Setup\\"));
  EXPECT_EQ(1, preselected);
  choose = -1;
  // With choose at -1 the stub cancels, and ChooseCompanyFile returns an empty path.
  EXPECT_EQ("", ChooseCompanyFile("C:\\Setup\\"));
}

// Colours come from a known cl name or from a $-prefixed hex number; an unknown name fails.
TEST(Colors, NamesAndNumbers) {
  uint32_t v = 0;
  EXPECT_TRUE(ColorFromName("clAqua", &v));
  EXPECT_EQ(0xFFFF00u, v);
  EXPECT_TRUE(ColorFromName("$0000FF", &v));
  EXPECT_EQ(0xFFu, v);
  EXPECT_FALSE(ColorFromName("clNoSuchColour", &v));
}

}  // namespace
}  // namespace qv::runtime
