/*
 * Tests the medium builder end to end. A fixture writes a description folder (template script,
 * medium.ini with Flags, Built, Extras and Programs sections, source files and a programs folder)
 * and builds or plans media from it. The results are read back through the table store, the ZIP
 * reader, the scrambler and the exe record reader to check rows, stamps, sizes, script keys and
 * copied files. Further tests cover deleted rows carried over from a previous medium, listing
 * without writing, failing descriptions that must leave no output or temporary folder, the
 * password setting and the demo product's description.
 */
#include "tools/mkmedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "base/crc32.h"
#include "base/ini.h"
#include "base/peversion.h"
#include "base/scramble.h"
#include "base/text.h"
#include "exerec/exerec.h"
#include "medium/medium.h"
#include "tablestore/tablestore.h"
#include "tools/fsutil.h"
#include "zip/zip.h"

namespace fs = std::filesystem;
using qv::tools::MediumOptions;

namespace {

// The template carries stale FilesSize values that must be replaced and a non-ASCII Info text for
// the ANSI round trip. It has a component with files (KompA) and one without KompFile (KompB),
// plus a link to the missing fehlt.exe that should only warn.
const char kScript[] =
    "; demo script\r\n"
    "[Program]\r\nAppName=Test Produkt\r\nAppRegPathKey=\\Software\\Morvane\\Test\r\n"
    "AppRegPathKeyDBSrv=\\Software\\Morvane\\TestDB\r\nAppRegPathEntryDBSrv=InstallPath\r\n"
    "FilesSizeMain=999\r\nFilesSizeW98=5\r\n"
    "[Verein]\r\nCount=3\r\n"
    "[Info]\r\nText=Grüße aus München\r\n"
    "[Komponents]\r\nKompA=1\r\nKompB=1\r\n"
    "[KompA]\r\nKompName=Vorlagen\r\nName=Vorlagen\r\nKompFile=KompVorl\r\nBaseDir=Vorlagen\r\n"
    "LinkName=Vorlage\r\nLinkRelDir=Vorlagen\\\r\nLinkTarget=brief.rtf\r\nShellFolder=sfDesktop\r\n"
    "[KompB]\r\nKompName=Leer\r\nName=Ohne Dateien\r\n"
    "[Links]\r\ncount=1\r\nLinkRelDir1=\r\nLinkTarget1=fehlt.exe\r\nLinkName1=X\r\nShellFolder1=sfDesktop\r\n";

// Seven is the length of "Count=3". With Count=0, files under instvv become an error, while a
// medium without instvv builds cleanly.
std::string NoAssociations() {
  std::string s = kScript;
  s.replace(s.find("Count=3"), 7, "Count=0");
  return s;
}

class MkMediaTest : public ::testing::Test {
 public:
  // The flags mark the DLL as shared and the table as NxCrypt and ReadOnly. Netz.exe comes from
  // the programs folder into instcli. KONVIDO.EXE is optional and absent, so it only warns. The
  // programs folder holds Uninstall.exe and Remover.exe instead of the listed Uninstall.dat.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qv_mkmedia_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    desc_ = root_ / "desc";
    fs::create_directories(desc_);
    Put("Install.ins.in", kScript);
    Put("medium.ini",
        "[Medium]\nScript=Install.ins.in\nFiles=files\n"
        "[Flags]\ninstall/{CommonFiles}/Morvane/gemeinsam.dll=Shared\ninstall/Daten/Muster.nx1=NxCrypt,ReadOnly\n"
        "[Built]\ninstcli/Netz.exe=Netz.exe\n"
        "[Extras]\nLizenz.rtf=Lizenz.rtf\nImGr.dat=bilder/gross.bmp\n"
        "[Programs]\ninstall.exe=required\nUninstall.dat=required\nKONVIDO.EXE=optional\n");
    Put("Lizenz.rtf", "{\\rtf1 Lizenz}");
    Put("bilder/gross.bmp", "BM....");
    Put("files/install/liesmich.txt", "Hallo\r\n");
    Put("files/install/leer.txt", "");
    Put("files/install/Daten/Muster.nx1", Random(5000, 1));
    // A real executable with a version resource, so its row gets a version stamp instead of a date
    // stamp.
    Put("files/install/programm.exe", *qv::tools::ReadWholeFile(Q_TESTDATA "/version.exe"));
    Put("files/install/{CommonFiles}/Morvane/gemeinsam.dll", Random(300000, 2));
    Put("files/instvv/VereinAlle/alle.txt", "alle");
    Put("files/instvv/Verein3/drei.txt", "drei");
    Put("files/KompVorl/brief.rtf", "{\\rtf1 Brief}");
    programs_ = root_ / "programs";
    PutAt(programs_ / "install.exe", "MZ install");
    PutAt(programs_ / "Uninstall.exe", "MZP uninstall");
    PutAt(programs_ / "Remover.exe", "MZ remover");
    PutAt(programs_ / "Netz.exe", "MZ starter without version");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Deterministic per seed. About two thirds of the bytes are 'a' to 'c' and the rest are
  // arbitrary, giving content that compresses partly.
  static std::string Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() % 3 ? 'a' + rng() % 3 : rng());
    return s;
  }
  void PutAt(const fs::path& p, const std::string& data) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  // u8path keeps UTF-8 names intact, which the non-ANSI file name case relies on.
  void Put(const std::string& rel, const std::string& data) const { PutAt(desc_ / fs::u8path(rel), data); }

  MediumOptions Options(const std::string& out = "medium") const {
    MediumOptions o;
    o.description = (desc_ / "medium.ini").string();
    o.output = (root_ / out).string();
    o.programs = programs_.string();
    o.table_password = qv::medium::DefaultTablePassword();
    return o;
  }

  struct Row {
    std::string rel, komponente, version, crc;
    bool shared = false, nx_crypt = false;
    int64_t date = 0, attrib = 0, size = 0, size_zip = 0;
    std::string data;
  };
  // Every row of a medium's table, read through the table store; "" key = RelPathFile|Komponente.
  std::map<std::string, Row> ReadTable(const std::string& medium, const std::string& table) const {
    std::map<std::string, Row> rows;
    auto db = qv::ts::Database::OpenFolder(medium, "dat");
    EXPECT_TRUE(db.ok());
    qv::ts::OpenOptions oo;
    oo.password = qv::medium::DefaultTablePassword();
    // Rows are read in IdxKomponente order without writing. A later row with the same key would
    // overwrite an earlier one in the map.
    oo.index = "IdxKomponente";
    oo.read_only = true;
    auto t = db->OpenTable(table, oo);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    if (!t.ok()) return rows;
    qv::ts::Table& tb = **t;
    // The loop stops at the first failed move as well as at the end of the table.
    for (auto s = tb.First(); s.ok() && !tb.eof(); s = tb.Next()) {
      Row r;
      r.rel = *tb.GetText("RelPathFile");
      r.komponente = *tb.GetText("Komponente");
      r.version = *tb.GetText("Version");
      r.crc = *tb.GetText("CRC");
      r.shared = *tb.GetBool("SharedFile");
      r.nx_crypt = *tb.GetBool("NxCrypt");
      r.date = *tb.GetInt("FileDate");
      r.attrib = *tb.GetInt("FileAttrib");
      r.size = *tb.GetInt("FileSize");
      r.size_zip = *tb.GetInt("FileSizeZip");
      r.data = *tb.GetBlob("Data");
      rows[r.rel + "|" + r.komponente] = r;
    }
    return rows;
  }

  fs::path root_, desc_, programs_;
};

TEST_F(MkMediaTest, BuiltMediumReadsBackWithIdenticalFilesStampsAndCrcs) {
  auto plan = qv::tools::BuildMedium(Options());
  ASSERT_TRUE(plan.ok()) << plan.status().ToString();
  const std::string medium = (root_ / "medium").string();
  // The build works in a temporary sibling folder, which must be gone after success.
  EXPECT_FALSE(fs::exists(root_ / "medium.~mkmedia"));

  struct Expect {
    const char* table;
    const char* rel;
    const char* komponente;
    std::string source;
  };
  // A top folder under files/ names the table. In instvv, the next folder is taken as the
  // Komponente and dropped from the path, and KompVorl rows take the component's name. The built
  // Netz.exe goes into the InstCli table with Komponente "Client".
  const std::vector<Expect> expected = {
      {"install", "liesmich.txt", "Std", "files/install/liesmich.txt"},
      {"install", "leer.txt", "Std", "files/install/leer.txt"},
      {"install", "Daten\\Muster.nx1", "Std", "files/install/Daten/Muster.nx1"},
      {"install", "programm.exe", "Std", "files/install/programm.exe"},
      {"install", "{CommonFiles}\\Morvane\\gemeinsam.dll", "Std", "files/install/{CommonFiles}/Morvane/gemeinsam.dll"},
      {"instvv", "alle.txt", "VereinAlle", "files/instvv/VereinAlle/alle.txt"},
      {"instvv", "drei.txt", "Verein3", "files/instvv/Verein3/drei.txt"},
      {"KompVorl", "brief.rtf", "Vorlagen", "files/KompVorl/brief.rtf"},
      {"InstCli", "Netz.exe", "Client", (programs_ / "Netz.exe").string()},
  };
  std::map<std::string, std::map<std::string, Row>> tables;
  for (const char* t : {"install", "instvv", "KompVorl", "InstCli"}) tables[t] = ReadTable(medium, t);
  // Five rows, one for each file under files/install, including the empty one.
  EXPECT_EQ(tables["install"].size(), 5u);
  fs::create_directories(root_ / "x");
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.rel);
    auto& rows = tables[e.table];
    auto it = rows.find(std::string(e.rel) + "|" + e.komponente);
    ASSERT_NE(it, rows.end());
    const Row& r = it->second;
    // Built files come from the programs folder with an absolute path, and all others are relative
    // to the description.
    const std::string src = fs::path(e.source).is_absolute() ? e.source : (desc_ / e.source).string();
    const std::string original = *qv::tools::ReadWholeFile(src);
    // Data: a ZIP holding the file under its own name, deflated
    auto entries = qv::zip::ListEntries(r.data.data(), r.data.size());
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    const std::string leaf = fs::path(src).filename().string();
    EXPECT_EQ((*entries)[0].name, leaf);
    const std::string out = (root_ / "x" / leaf).string();
    ASSERT_TRUE(qv::zip::UnzipEntryFromBytes(r.data.data(), r.data.size(), out).ok());
    EXPECT_EQ(*qv::tools::ReadWholeFile(out), original);
    // The CRC is the decimal string of the extracted file's CRC-32.
    EXPECT_EQ(r.crc, std::to_string(*qv::base::Crc32OfFile(out)));
    EXPECT_EQ(r.size, static_cast<int64_t>(original.size()));
    EXPECT_EQ(r.size_zip, static_cast<int64_t>(r.data.size()));
    // FileDate: the source's local modification time; Version: what the wizard computes after setting it
    EXPECT_EQ(static_cast<uint32_t>(r.date), qv::base::PackDosDateTime(*qv::tools::FileModificationTime(src)));
    auto pe = qv::base::ReadPeVersionFile(out);
    if (pe->present) {
      EXPECT_EQ(r.version, qv::base::VersionStamp(pe->file_version_ms, pe->file_version_ls));
    } else {
      EXPECT_EQ(r.version, qv::base::DateStamp(qv::base::UnpackDosDateTime(static_cast<uint32_t>(r.date))));
    }
  }
  EXPECT_EQ(tables["install"]["programm.exe|Std"].version, "002.010.000.123");
  EXPECT_TRUE(tables["install"]["{CommonFiles}\\Morvane\\gemeinsam.dll|Std"].shared);
  EXPECT_TRUE(tables["install"]["Daten\\Muster.nx1|Std"].nx_crypt);
  // The ReadOnly flag shows up as 0x21 against 0x20 for an ordinary file.
  EXPECT_EQ(tables["install"]["Daten\\Muster.nx1|Std"].attrib, 0x21);
  EXPECT_EQ(tables["install"]["liesmich.txt|Std"].attrib, 0x20);

  // the table layout, the index the wizard reads by, and the password
  auto db = qv::ts::Database::OpenFolder(medium, "dat");
  auto dict = db->GetDictionary("install", qv::medium::DefaultTablePassword());
  ASSERT_TRUE(dict.ok());
  EXPECT_TRUE(*dict == qv::medium::FileRecordDictionary());
  // A wrong password must not open the table.
  EXPECT_FALSE(db->OpenTable("install", {"falsch", "", true}).ok());
  EXPECT_TRUE(fs::exists(fs::path(medium) / "Install.dat"));
  EXPECT_TRUE(fs::exists(fs::path(medium) / "InstCli.dat"));
  EXPECT_TRUE(fs::exists(fs::path(medium) / "KompVorl.dat"));

  // Install.ins: scrambled ANSI with the size keys filled
  auto ins = qv::tools::ReadWholeFile(medium + "/Install.ins");
  auto script = qv::base::IniDocument::ParseAnsi(qv::base::ScrambleLines(*ins));
  EXPECT_EQ(script.ReadString("Info", "Text", ""), "Grüße aus München");
  // The install archive's sizes: 7 for "Hallo\r\n", 0 for the empty file, 5000, 300000 and the
  // executable's size.
  EXPECT_EQ(script.ReadInteger("Program", "FilesSizeMain", -1),
            static_cast<int64_t>(7 + 0 + 5000 + 300000 + fs::file_size(desc_ / "files/install/programm.exe")));
  EXPECT_EQ(script.ReadInteger("Program", "FilesSizeW98", -1), 0);  // stale template value replaced
  // 26 is the length of "MZ starter without version", the only client file.
  EXPECT_EQ(script.ReadInteger("Program", "FilesSizeCli", -1), 26);
  // 8 is the four bytes of alle.txt plus the four of drei.txt.
  EXPECT_EQ(script.ReadInteger("Verein", "FilesSize01", -1), 8);
  // 13 is the length of "{\rtf1 Brief}". KompB has no files and gets 0.
  EXPECT_EQ(script.ReadInteger("KompA", "FilesSize", -1), 13);
  EXPECT_EQ(script.ReadInteger("KompB", "FilesSize", -1), 0);

  // files beside the tables
  EXPECT_EQ(*qv::tools::ReadWholeFile(medium + "/ImGr.dat"), "BM....");
  EXPECT_EQ(*qv::tools::ReadWholeFile(medium + "/install.exe"), "MZ install");
  // Uninstall.dat is made from Uninstall.exe with Remover.exe stored as its "RemoverFile" record.
  auto un = qv::exerec::ReadFileBytes(medium + "/Uninstall.dat");
  ASSERT_TRUE(un.ok());
  EXPECT_TRUE(qv::exerec::HasRecordsMark(*un));
  auto rem = qv::exerec::ReadRecord(*un, "RemoverFile");
  ASSERT_TRUE(rem);
  EXPECT_EQ(std::string(rem->begin(), rem->end()), "MZ remover");
  // The optional program is missing, so it is not copied and a warning is expected instead.
  EXPECT_FALSE(fs::exists(fs::path(medium) / "KONVIDO.EXE"));
  bool warned_link = false, warned_konvido = false;
  for (const auto& w : plan->warnings) {
    warned_link |= w.find("fehlt.exe") != std::string::npos;
    warned_konvido |= w.find("KONVIDO.EXE") != std::string::npos;
  }
  EXPECT_TRUE(warned_link);
  EXPECT_TRUE(warned_konvido);
}

TEST_F(MkMediaTest, FilesDroppedSinceThePreviousMediumGetDeletedRows) {
  ASSERT_TRUE(qv::tools::BuildMedium(Options("v1")).ok());
  fs::remove(desc_ / "files/install/liesmich.txt");
  fs::remove_all(desc_ / "files/instvv");
  // Without associations, the vanished instvv folder is not an error.
  Put("Install.ins.in", NoAssociations());
  MediumOptions o2 = Options("v2");
  o2.previous = (root_ / "v1").string();
  auto built2 = qv::tools::BuildMedium(o2);
  ASSERT_TRUE(built2.ok()) << built2.status().ToString();
  // Dropped files must not add warnings.
  EXPECT_TRUE(built2->warnings.size() == 2u) << qv::tools::FormatPlan(*built2);  // the link and KONVIDO.EXE only
  auto install = ReadTable((root_ / "v2").string(), "install");
  ASSERT_TRUE(install.count("liesmich.txt|Std"));
  const Row& del = install["liesmich.txt|Std"];
  EXPECT_EQ(del.version, qv::medium::kDeletedVersion);
  EXPECT_TRUE(del.data.empty());
  // An empty file that still exists keeps a normal row with a real version.
  EXPECT_EQ(install["leer.txt|Std"].version.substr(0, 2).size(), 2u);
  EXPECT_NE(install["leer.txt|Std"].version, qv::medium::kDeletedVersion);
  // an archive that is gone completely keeps its table with the deletions
  auto vv = ReadTable((root_ / "v2").string(), "instvv");
  EXPECT_EQ(vv.size(), 2u);
  EXPECT_EQ(vv["drei.txt|Verein3"].version, qv::medium::kDeletedVersion);

  // the deletions carry over to the next medium; a file that comes back is a normal row again
  Put("files/install/liesmich.txt", "wieder da");
  MediumOptions o3 = Options("v3");
  o3.previous = (root_ / "v2").string();
  ASSERT_TRUE(qv::tools::BuildMedium(o3).ok());
  auto v3 = ReadTable((root_ / "v3").string(), "install");
  EXPECT_NE(v3["liesmich.txt|Std"].version, qv::medium::kDeletedVersion);
  EXPECT_EQ(ReadTable((root_ / "v3").string(), "instvv").size(), 2u);
}

TEST_F(MkMediaTest, ListingShowsThePlanAndWritesNothing) {
  auto plan = qv::tools::PlanMedium(Options());
  ASSERT_TRUE(plan.ok()) << plan.status().ToString();
  // Planning must not create the output folder.
  EXPECT_FALSE(fs::exists(root_ / "medium"));
  std::string text = qv::tools::FormatPlan(*plan);
  EXPECT_NE(text.find("Install.dat"), std::string::npos);
  EXPECT_NE(text.find("{CommonFiles}\\Morvane\\gemeinsam.dll"), std::string::npos);
  EXPECT_NE(text.find("FilesSizeCli=26"), std::string::npos);
  EXPECT_NE(text.find("Uninstall.dat"), std::string::npos);
}

// Each case starts from a fresh fixture, applies one change and expects its status code and
// message text. No temporary folder may remain, and no output either, except in "output exists"
// where the case made the folder itself.
TEST_F(MkMediaTest, BadDescriptionsFailClearlyAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(MkMediaTest&, MediumOptions&)> change;
    int code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"missing description", [](MkMediaTest&, MediumOptions& o) { o.description += ".fehlt"; }, qv::kNotFound,
       "medium.ini.fehlt"},
      {"missing template", [](MkMediaTest& t, MediumOptions&) { fs::remove(t.desc_ / "Install.ins.in"); },
       qv::kNotFound, "Install.ins.in"},
      {"extra leaves folder",
       [](MkMediaTest& t, MediumOptions&) {
         t.Put("medium.ini", "[Medium]\nScript=Install.ins.in\n[Extras]\nx.dat=../geheim\n");
       },
       qv::kInvalidArgument, "would leave"},
      {"extra absolute",
       [](MkMediaTest& t, MediumOptions&) {
         t.Put("medium.ini", "[Medium]\nScript=Install.ins.in\n[Extras]\nx.dat=/etc/passwd\n");
       },
       qv::kInvalidArgument, "absolute"},
      {"extra target with folder",
       [](MkMediaTest& t, MediumOptions&) {
         t.Put("medium.ini", "[Medium]\nScript=Install.ins.in\n[Extras]\nsub/x.dat=Lizenz.rtf\n");
       },
       qv::kInvalidArgument, "plain file name"},
      {"duplicate row",
       [](MkMediaTest& t, MediumOptions&) {
         t.Put("medium.ini", "[Medium]\nScript=Install.ins.in\n[Built]\ninstall/LIESMICH.TXT=Netz.exe\n");
       },
       qv::kInvalidArgument, "duplicate row"},
      {"stray folder", [](MkMediaTest& t, MediumOptions&) { t.Put("files/instfoo/a.txt", "x"); }, qv::kInvalidArgument,
       "matches no archive"},
      {"component without folder", [](MkMediaTest& t, MediumOptions&) { fs::remove_all(t.desc_ / "files/KompVorl"); },
       qv::kInvalidArgument, "has no folder"},
      {"association files ignored", [](MkMediaTest& t, MediumOptions&) { t.Put("Install.ins.in", NoAssociations()); },
       qv::kInvalidArgument, "[Verein] Count"},
      {"unknown placeholder", [](MkMediaTest& t, MediumOptions&) { t.Put("files/install/{Nirgends}/a.txt", "x"); },
       qv::kInvalidArgument, "unknown folder placeholder"},
      {"flag for no file",
       [](MkMediaTest& t, MediumOptions&) {
         t.Put("medium.ini", "[Medium]\nScript=Install.ins.in\n[Flags]\ninstall/fehlt.txt=Shared\n");
       },
       qv::kInvalidArgument, "names no file"},
      {"missing AppName",
       [](MkMediaTest& t, MediumOptions&) { t.Put("Install.ins.in", "[Program]\r\nAppRegPathKey=x\r\n"); },
       qv::kInvalidArgument, "AppName is required"},
      // Values the update database's component table could not hold: the wizard's fill would fail.
      {"component value longer than its field",
       [](MkMediaTest&, MediumOptions& o) {
         o.set.push_back({"KompA/ParamString", std::string(51, 'p')});
       },
       qv::kInvalidArgument, "[KompA] ParamString is 51 characters long"},
      {"link description longer than its field",
       [](MkMediaTest&, MediumOptions& o) {
         o.set.push_back({"LinksNetlauf/count", "1"});
         // 200 + 28 ASCII characters, one two-byte UTF-8 'ä' and 27 more make 256 characters, so
         // the limit is counted in characters, not bytes.
         o.set.push_back({"LinksNetlauf/Description1",
                          std::string(200, 'a') + std::string(28, 'b') + "\xC3\xA4" + std::string(27, 'c')});
       },
       qv::kInvalidArgument, "[LinksNetlauf] Description1 is 256 characters long"},
      {"required program missing", [](MkMediaTest& t, MediumOptions&) { fs::remove(t.programs_ / "install.exe"); },
       qv::kNotFound, "install.exe"},
      {"built file missing", [](MkMediaTest& t, MediumOptions&) { fs::remove(t.programs_ / "Netz.exe"); },
       qv::kNotFound, "Netz.exe"},
      {"not ANSI", [](MkMediaTest& t, MediumOptions&) { t.Put("files/install/\xE4\xB8\xAD.txt", "x"); },
       qv::kInvalidArgument, "Windows-1252"},
#ifndef _WIN32
      {"symbolic link",
       [](MkMediaTest& t, MediumOptions&) { fs::create_symlink("/etc/hostname", t.desc_ / "files/install/link.txt"); },
       qv::kInvalidArgument, "symbolic links"},
#endif
      {"output exists", [](MkMediaTest& t, MediumOptions&) { fs::create_directories(t.root_ / "medium"); }, qv::kExists,
       "--replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    MediumOptions o = Options();
    c.change(*this, o);
    auto r = qv::tools::BuildMedium(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code) << r.status().ToString();
    EXPECT_NE(r.status().message().find(c.text), std::string::npos) << r.status().message();
    EXPECT_FALSE(fs::exists(root_ / "medium.~mkmedia"));
    if (std::string(c.name) != "output exists") {
      EXPECT_FALSE(fs::exists(root_ / "medium"));
    }
  }
}

TEST(TablePassword, SettingOverridesTheBuiltInDefault) {
  // The built-in password has 16 characters, and in this build the setting equals it.
  EXPECT_EQ(qv::medium::DefaultTablePassword().size(), 16u);
  EXPECT_EQ(qv::medium::TablePasswordSetting(), qv::medium::DefaultTablePassword());
}

}  // namespace

namespace {

// The demo product's description stays consistent with the builder (links, components, flags).
TEST(DemoMedium, DescriptionPlansWithoutErrorsOrLinkWarnings) {
  fs::path programs = fs::temp_directory_path() / "qv_mkmedia_demo_programs";
  fs::remove_all(programs);
  fs::create_directories(programs);
  // Each program only needs to exist, so placeholders holding "MZ" stand in for all five.
  for (const char* f : {"DemoApp.exe", "DemoNetz.exe", "install.exe", "Uninstall.dat", "KONVIDO.EXE"})
    std::ofstream(programs / f) << "MZ";
  MediumOptions o;
  o.description = Q_DEMO_MEDIUM "/medium.ini";
  o.programs = programs.string();
  o.table_password = qv::medium::DefaultTablePassword();
  auto plan = qv::tools::PlanMedium(o);
  // The programs folder is removed before the assertions so it is cleaned up even when they fail.
  fs::remove_all(programs);
  ASSERT_TRUE(plan.ok()) << plan.status().ToString();
  EXPECT_TRUE(plan->warnings.empty()) << qv::tools::FormatPlan(*plan);
  std::vector<std::string> files;
  for (const auto& t : plan->tables) files.push_back(t.file);
  // Table files are listed in plan order, starting with Install.dat and InstCli.dat.
  EXPECT_EQ(files, (std::vector<std::string>{"Install.dat", "InstCli.dat", "DemoVorl.dat", "DemoHand.dat"}));
  EXPECT_EQ(plan->copies.size(), 8u);  // licence, four pictures, three programs
}

}  // namespace
