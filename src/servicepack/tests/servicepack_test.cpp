// Service packs against real table files, real ZIP archives and a real installation source folder.
#include "servicepack/servicepack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "base/crc32.h"
#include "base/scramble.h"
#include "medium/medium.h"
#include "platform/fault/fault_platform.h"
#include "platform/platform.h"
#include "servicepack/testing.h"
#include "zip/zip.h"

namespace qv::servicepack {
namespace {

namespace fs = std::filesystem;
using testing::FileRow;
using testing::MakeNx1;
using testing::NxRow;

// One password serves both as the archive table password and as the pack password, so the medium
// and every pack built here share it.
constexpr char kPw[] = "Geheim-Tabellen1";

using testing::Snapshot;
std::string Slurp(const fs::path& p) { return testing::ReadBytes(p); }

// Records what ApplyServicePack reports, so tests can compare the announced step count with the
// steps done and check that End was reached.
class RecordingProgress : public Progress {
 public:
  void Begin(const std::string& caption, int steps) override {
    caption_ = caption;
    steps_ = steps;
  }
  void Step() override { ++done_; }
  void End() override { ended_ = true; }
  std::string caption_;
  int steps_ = 0, done_ = 0;
  bool ended_ = false;
};

// Product ID and registry key are fixed, so any two scripts built here belong to the same product;
// `extra` goes at the end of [Program], and the single component Vorlagen maps to table instvorl.
// E.g. ScriptText(40, "UpdatePack=1\r\n") gives BuildProductVersion=40 followed by UpdatePack=1.
std::string ScriptText(int build, const std::string& extra = "", int major = 1) {
  return "[Program]\r\nAppName=Demo\r\nProductID=Quarvel\r\nAppRegPathKey=\\Software\\Morvane\\Quarvel\r\n"
         "MajorProductVersion=" +
         std::to_string(major) + "\r\nBuildProductVersion=" + std::to_string(build) + "\r\n" + extra +
         "[Komponents]\r\nKompVorlagen=1\r\n\r\n[KompVorlagen]\r\nKompName=Vorlagen\r\nKompFile=instvorl\r\n";
}

class ServicePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root includes the test name and the process ID and is cleared first, so leftovers from
    // an aborted run do not leak into the snapshots.
    root_ = fs::temp_directory_path() /
            ("qv_sp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(::getpid()));
    fs::remove_all(root_);
    medium_ = root_ / "medium";
    packs_ = root_ / "packs";
    fs::create_directories(medium_);
    fs::create_directories(packs_);
    // The medium: build 37, a plain file, a table file and a component table.
    testing::WriteScript(medium_ / "Install.ins", ScriptText(37));
    // The sample table is built before the archive, so its encrypted bytes can be stored as an
    // NxCrypt row at Daten\\Muster.nx1.
    std::string muster = MakeNx1(root_ / "work", "Muster", kPw, {{1, "eins"}, {2, "zwei"}, {3, "drei"}});
    ASSERT_TRUE(testing::MakeArchive(medium_ / "Install.dat", kPw,
                                     {{"Std", "a.txt", "alt a", "01.000.000.001"},
                                      {"Std", "Daten\\Muster.nx1", muster, "01.000.000.001", true},
                                      {"Std", "b.txt", "alt b", "01.000.000.001"}})
                    .ok());
    ASSERT_TRUE(
        testing::MakeArchive(medium_ / "instvorl.dat", kPw, {{"Vorlagen", "Brief.doc", "alter Brief", "1"}}).ok());
    options_.source_folder = medium_.string();
    options_.table_password = kPw;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A pack for build 40 that brings the rows; `program` goes into its [Program] section.
  fs::path Pack(const std::string& name, const std::string& program, std::vector<FileRow> rows) {
    fs::path p = packs_ / name;
    // EXPECT rather than ASSERT because the helper returns a value; the path is returned even when
    // building the pack failed.
    Status s = testing::MakePack(p, kPw, ScriptText(40, program), rows);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return p;
  }

  fs::path root_, medium_, packs_;
  ApplyOptions options_;
};

// The pack brings 40 and names 35 as the build it updates. Traced: 34 is below 35, so it is too
// new; 35 to 39 apply; 40 equals the pack's build, so it is already contained unless UpdatePack=1
// allows reapplying it, and then 41 is still contained. With MerkerLastWasBeta=1 the required
// build becomes 39, so 38 is too new.
TEST_F(ServicePackTest, BuildChecksAsOneTable) {
  // A pack for build 40 that updates build 35 (or, after a beta, build 39).
  struct Case {
    int current;
    bool update_pack, last_was_beta;
    const char* refusal;  // "" = applies
  } cases[] = {
      {34, false, false, " ist für diese Version zu neu!\n"},
      {35, false, false, ""},
      {39, false, false, ""},
      {40, false, false, " ist in dieser Version bereits enthalten!\n"},
      {40, true, false, ""},
      {41, true, false, " ist in dieser Version bereits enthalten!\n"},
      {38, false, true, " ist für diese Version zu neu!\n"},
      {39, false, true, ""},
      {40, false, true, " ist in dieser Version bereits enthalten!\n"},
      {40, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("build " + std::to_string(c.current) + (c.update_pack ? " update pack" : "") +
                 (c.last_was_beta ? " after beta" : ""));
    // Each case rewrites only the medium's script; an applied case leaves build 40 and a.txt "neu
    // a", and the next case overwrites the script again.
    testing::WriteScript(medium_ / "Install.ins", ScriptText(c.current));
    std::string program = "MerkerUpdBuildVersion=35\r\n";
    if (c.update_pack) program += "UpdatePack=1\r\n";
    if (c.last_was_beta) program += "MerkerLastWasBeta=1\r\n";
    fs::path pack = Pack("SP40.KVP", program, {{"Std", "a.txt", "neu a", "01.000.000.002"}});
    // The snapshot is taken per case, because earlier applied cases have already changed the
    // archives.
    auto before = Snapshot(medium_);
    Status s = ApplyServicePack(pack.string(), options_);
    if (*c.refusal == 0) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(testing::ReadScript(medium_ / "Install.ins").ReadInteger("Program", "BuildProductVersion", 0), 40);
      EXPECT_EQ(testing::FileOf(medium_ / "Install.dat", kPw, "Std", "a.txt"), "neu a");
    } else {
      const std::string required = c.last_was_beta ? "39" : "35";
      EXPECT_EQ(s.message(), "Servicepack " + pack.string() + c.refusal + "(Aktuelles Build: " +
                                 std::to_string(c.current) + "\nServicepack updatet Build " + required +
                                 " auf Build 40)\nBitte beachten Sie die richtige Reihenfolge der Servicepacks.");
      // A refusal leaves every file byte for byte as it was.
      EXPECT_EQ(Snapshot(medium_), before);
    }
    // The pack file is kept whether the apply succeeds or is refused.
    EXPECT_TRUE(fs::exists(pack));
  }
  testing::WriteScript(medium_ / "Install.ins", ScriptText(37));
  fs::path other = packs_ / "SP2.KVP";
  // Major version 2 against the medium's 1 gives the incompatibility message, which carries no
  // build details.
  ASSERT_TRUE(testing::MakePack(other, kPw, ScriptText(40, "", 2), {}).ok());
  EXPECT_EQ(ApplyServicePack(other.string(), options_).message(),
            "Servicepack " + other.string() + " ist zu dieser Version nicht kompatibel!");
}

TEST_F(ServicePackTest, MergesRowsIntoTheComponentsTables) {
  // Four rows: a replaced file, a new path, a row for the Vorlagen component table, and a
  // component with no table of its own.
  fs::path pack = Pack("SP1.KVP", "MerkerUpdBuildVersion=35\r\n",
                       {{"Std", "a.txt", "neu a", "01.000.000.002"},
                        {"Std", "neu\\c.txt", "ganz neu", "01.000.000.002"},
                        {"Vorlagen", "Brief.doc", "neuer Brief", "2"},
                        {"Unbekannt", "x.txt", "ohne Tabelle", "1"}});
  RecordingProgress progress;
  options_.progress = &progress;
  auto before = Snapshot(medium_);
  Status s = ApplyServicePack(pack.string(), options_);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(progress.caption_, "Servicepack einspielen...");
  // 5 = the script row plus the four file rows; the Unbekannt row is counted as a step as well.
  EXPECT_EQ(progress.steps_, 5);
  EXPECT_EQ(progress.done_, 5);
  EXPECT_TRUE(progress.ended_);
  fs::path dat = medium_ / "Install.dat";
  EXPECT_EQ(testing::FileOf(dat, kPw, "Std", "a.txt"), "neu a");
  EXPECT_EQ(testing::FileOf(dat, kPw, "Std", "neu\\c.txt"), "ganz neu");
  // Rows the pack does not bring stay as they were.
  EXPECT_EQ(testing::FileOf(dat, kPw, "Std", "b.txt"), "alt b");
  EXPECT_EQ(testing::FieldOf(dat, kPw, "Std", "a.txt", "Version"), "01.000.000.002");
  EXPECT_EQ(testing::FieldOf(dat, kPw, "Std", "a.txt", "CRC"), std::to_string(base::Crc32Of("neu a")));
  EXPECT_EQ(testing::FileOf(medium_ / "instvorl.dat", kPw, "Vorlagen", "Brief.doc"), "neuer Brief");
  // The script is the pack's, byte for byte; the working files are gone; the pack is unchanged.
  EXPECT_EQ(Slurp(medium_ / "Install.ins"), base::ScrambleLines(ScriptText(40, "MerkerUpdBuildVersion=35\r\n")));
  auto after = Snapshot(medium_);
  // The same file count as before shows that no working folder, journal or extra table file
  // remains.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(fs::exists(pack));
}

TEST_F(ServicePackTest, ComponentTableNames) {
  // Extra is named by two listed sections and the later one, instx2, wins; section C is not listed
  // under [Komponents], so Nirgends finds no table.
  base::IniDocument script = base::IniDocument::ParseAnsi(
      "[Komponents]\nA=1\nB=1\n[A]\nKompName=Extra\nKompFile=instx1\n[B]\nKompName=Extra\nKompFile=instx2\n"
      "[C]\nKompName=Nirgends\nKompFile=instc\n");
  struct {
    const char* component;
    const char* table;
  } cases[] = {{"Std", "install"},
               {"Net", "instnet"},
               {"Client", "instcli"},
               {"WinSys", "instwin"},
               {"Common", "instcom"},
               {"WinW98", "instw98"},
               {"EinAus", "instio"},
               {"DBSrv", "instsrv"},
               {"Verein12", "instvv"},
               {"VereinAlle", "instvv"},
               {"Extra", "instx2"},
               {"Nirgends", ""},
               {"std", ""}};
  // Fixed names match case-sensitively, so "std" gets none, while any name beginning with Verein
  // maps to instvv.
  for (auto& c : cases) EXPECT_EQ(ComponentTableName(c.component, script), c.table) << c.component;
  // Here the section name S is a value rather than a key of [Komponents], and it is still found.
  base::IniDocument counted =
      base::IniDocument::ParseAnsi("[Komponents]\ncount=1\n1=S\n[S]\nKompName=Extra\nKompFile=insty\n");
  EXPECT_EQ(ComponentTableName("Extra", counted), "insty");
}

TEST_F(ServicePackTest, DifferenceTablesInsertReplaceAndDelete) {
  // Replace 2, insert 4, delete 3, delete the missing 9; a difference for a table file the medium lacks.
  std::string diff = testing::MakeDiff(root_ / "work", "Muster",
                                       {{2, "ZWEI", false}, {4, "vier", false}, {3, "", true}, {9, "", true}});
  // The medium has no Fehlt.nx1, so this difference has no target; the apply still succeeds and
  // adds neither the .nx1 nor the .nxd row.
  std::string lost = testing::MakeDiff(root_ / "work", "Fehlt", {{1, "x", false}});
  fs::path pack = Pack("SP1.KVP", "MerkerUpdBuildVersion=35\r\n",
                       {{"Std", "Daten\\Muster.nxd", diff, "01.000.000.002", true},
                        {"Std", "Daten\\Fehlt.nxd", lost, "01.000.000.002", true}});
  Status s = ApplyServicePack(pack.string(), options_);
  ASSERT_TRUE(s.ok()) << s.ToString();
  fs::path dat = medium_ / "Install.dat";
  // The .nxd row rebuilds the .nx1 row with the same path and stem, and CRC and FileSize are then
  // those of the new table bytes.
  std::string table = testing::FileOf(dat, kPw, "Std", "Daten\\Muster.nx1");
  EXPECT_EQ(testing::ReadNx1(root_ / "check", "Muster", kPw, table),
            (std::vector<NxRow>{{1, "eins"}, {2, "ZWEI"}, {4, "vier"}}));
  EXPECT_EQ(testing::FieldOf(dat, kPw, "Std", "Daten\\Muster.nx1", "CRC"), std::to_string(base::Crc32Of(table)));
  EXPECT_EQ(testing::FieldOf(dat, kPw, "Std", "Daten\\Muster.nx1", "FileSize"), std::to_string(table.size()));
  EXPECT_EQ(testing::FieldOf(dat, kPw, "Std", "Daten\\Muster.nx1", "Version"), "01.000.000.002");
  EXPECT_FALSE(testing::HasRow(dat, kPw, "Std", "Daten\\Fehlt.nx1"));
  EXPECT_FALSE(testing::HasRow(dat, kPw, "Std", "Daten\\Fehlt.nxd"));
}

TEST_F(ServicePackTest, ReadOnlyMediumIsRefusedFirst) {
  fs::path pack = packs_ / "SP1.KVP";  // not even there: nothing is opened
  // Write permission is taken from one archive only; that alone is enough to refuse.
  fs::permissions(medium_ / "Install.dat", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto before = Snapshot(medium_);
  Status s = ApplyServicePack(pack.string(), options_);
  EXPECT_EQ(s.message(), "Installationsdateien sind schreibgeschützt! Bitte Schreibschutz entfernen!");
  EXPECT_EQ(Snapshot(medium_), before);
  fs::permissions(medium_ / "Install.dat", fs::perms::owner_write, fs::perm_options::add);
  // A missing archive is refused with the same message.
  fs::remove(medium_ / "Install.dat");
  EXPECT_EQ(ApplyServicePack(pack.string(), options_).message(),
            "Installationsdateien sind schreibgeschützt! Bitte Schreibschutz entfernen!");
}

TEST_F(ServicePackTest, DamagedPacksChangeNothing) {
  fs::path good =
      Pack("SP1.KVP", "MerkerUpdBuildVersion=35\r\n", {{"Std", "a.txt", "neu a", "2"}, {"Std", "b.txt", "neu b", "2"}});
  // The good pack's bytes are the source for the truncated copy.
  const std::string bytes = Slurp(good);
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* message_start;
  } damages[] = {
      {"truncated", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() / 2); },
       "Servicepack "},
      {"garbage", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(5000, 'x'); },
       "Servicepack "},
      {"no script",
       [&](const fs::path& p) {
         ASSERT_TRUE(testing::MakePack(p, kPw, "", {{"Std", "a.txt", "neu", "2"}}).ok());
       },
       "Installationsscript im Servicepack "},
      {"script not zipped", [&](const fs::path& p) { ASSERT_TRUE(testing::MakePack(p, kPw, "", {}, "kein zip").ok()); },
       "Konnte Installationsscript im Servicepack "},
      {"broken difference table",
       [&](const fs::path& p) {
         ASSERT_TRUE(testing::MakePack(p, kPw, ScriptText(40, "MerkerUpdBuildVersion=35\r\n"),
                                       {{"Std", "a.txt", "neu a", "2"}, {"Std", "Daten\\Muster.nxd", "kaputt", "2"}})
                         .ok());
       },
       "Fehler beim Einbauen einer Differenzen-Tabelle (Daten\\Muster.nxd)!"},
  };
  auto before = Snapshot(medium_);
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    fs::path p = packs_ / (std::string(d.name) + ".KVP");
    d.make(p);
    std::string pack_bytes = Slurp(p);
    Status s = ApplyServicePack(p.string(), options_);
    EXPECT_FALSE(s.ok());
    // rfind with position 0 is a starts-with test on the message.
    EXPECT_EQ(s.message().rfind(d.message_start, 0), 0u) << s.message();
    EXPECT_EQ(Snapshot(medium_), before);
    // A failed apply must not touch the pack file either.
    EXPECT_EQ(Slurp(p), pack_bytes);
  }
  // A row whose path would lead out of the installation folder (or name a drive, a device or a stream)
  // refuses the whole pack, whatever component it belongs to.
  for (const char* path :
       {"..\\böse.dll", "Daten\\..\\..\\böse.dll", "C:\\Windows\\böse.dll", "\\\\?\\C:\\böse.dll",
        "\\\\server\\share\\böse.dll", "a.txt:Strom", "CON", "{WinSys}..\\böse.dll", "Daten\\..\\..\\Muster.nxd"}) {
    SCOPED_TRACE(path);
    fs::path p = packs_ / "Pfad.KVP";
    // The bad path is placed in the Vorlagen component next to a valid Std row, so the refusal
    // must cover all rows and every component.
    ASSERT_TRUE(testing::MakePack(p, kPw, ScriptText(40, "MerkerUpdBuildVersion=35\r\n"),
                                  {{"Std", "a.txt", "neu a", "2"}, {"Vorlagen", path, "böse", "2"}})
                    .ok());
    Status s = ApplyServicePack(p.string(), options_);
    EXPECT_EQ(s.code(), kInvalidArgument) << s.ToString();
    EXPECT_EQ(s.message().rfind("Servicepack ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find("Ungültiger Dateipfad"), std::string::npos) << s.message();
    EXPECT_EQ(Snapshot(medium_), before);
  }
}

// A pack for another product, or whose new script would not start the medium, is refused before
// anything is replaced: the medium stays byte for byte as it was.
TEST_F(ServicePackTest, PacksThatDoNotFitThisMediumAreRefusedBeforeTheSwap) {
  // Replaces the first occurrence; a `from` that is missing fails the test and returns the text
  // unchanged, so a typo cannot pass for a real case.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string good = ScriptText(40, "MerkerUpdBuildVersion=35\r\n");
  struct Case {
    const char* name;
    std::string script;
    const char* message;
  } cases[] = {
      {"other product", replace(good, "ProductID=Quarvel", "ProductID=Andere"), "gehört zu einem anderen Produkt!"},
      {"other registry key", replace(good, "\\Morvane\\Quarvel", "\\Morvane\\Fremd"),
       "gehört zu einem anderen Produkt!"},
      {"no product name", replace(good, "AppName=Demo\r\n", ""), "ist nicht lesbar"},
      {"archive the medium lacks", replace(good, "AppName=Demo\r\n", "AppName=Demo\r\nFilesSizeCli=100\r\n"),
       "das Archiv InstCli.dat, das auf dem Installationsmedium fehlt"},
      {"component table the medium lacks",
       replace(good, "KompFile=instvorl\r\n", "KompFile=instfehlt\r\nFilesSize=10\r\n"),
       "das Archiv instfehlt.dat, das auf dem Installationsmedium fehlt"},
  };
  auto before = Snapshot(medium_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = packs_ / "SP40.KVP";
    ASSERT_TRUE(testing::MakePack(p, kPw, c.script, {{"Std", "a.txt", "neu a", "2"}}).ok());
    Status s = ApplyServicePack(p.string(), options_);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_EQ(Snapshot(medium_), before);
  }
  // A component table that the pack itself brings is there after the swap.
  fs::path p = packs_ / "SP40.KVP";
  // The pack brings a Vorlagen row for instvorl, whose section now has a FilesSize entry, and the
  // apply succeeds.
  ASSERT_TRUE(testing::MakePack(p, kPw, replace(good, "KompFile=instvorl\r\n", "KompFile=instvorl\r\nFilesSize=10\r\n"),
                                {{"Vorlagen", "Neu.doc", "neu", "2"}})
                  .ok());
  EXPECT_TRUE(ApplyServicePack(p.string(), options_).ok());
}

// Packs are applied in the order of the builds they bring, not of their file names.
TEST_F(ServicePackTest, PacksAreOrderedByTheirBuild) {
  // SP10 sorts before SP9 by name but brings the later build 41, which updates 40.
  ASSERT_TRUE(testing::MakePack(packs_ / "SP10.KVP", kPw, ScriptText(41, "MerkerUpdBuildVersion=40\r\n"),
                                {{"Std", "a.txt", "a 41", "3"}})
                  .ok());
  ASSERT_TRUE(testing::MakePack(packs_ / "SP9.KVP", kPw, ScriptText(40, "MerkerUpdBuildVersion=35\r\n"),
                                {{"Std", "a.txt", "a 40", "2"}})
                  .ok());
  std::ofstream(packs_ / "kaputt.KVP") << "kein Servicepack";
  const std::vector<std::string> dropped = {(packs_ / "kaputt.KVP").string(), (packs_ / "SP10.KVP").string(),
                                            (packs_ / "SP9.KVP").string()};
  EXPECT_EQ(*ServicePackBuild(dropped[1], kPw), 41);
  const auto ordered = OrderServicePacks(dropped, kPw);
  // Expected order: SP9 (40), then SP10 (41), then the unreadable pack, even though it came first.
  EXPECT_EQ(ordered, (std::vector<std::string>{dropped[2], dropped[1], dropped[0]}));
  // Only the two readable packs are applied; applying 41 after 40 leaves a.txt as "a 41".
  for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(ApplyServicePack(ordered[i], options_).ok()) << ordered[i];
  EXPECT_EQ(testing::FileOf(medium_ / "Install.dat", kPw, "Std", "a.txt"), "a 41");
}

// A failed file operation reaches the caller with its Windows error, under a message that names the step.
TEST_F(ServicePackTest, FailedFileOperationKeepsItsWindowsError) {
  fs::path pack = Pack("SP1.KVP", "MerkerUpdBuildVersion=35\r\n", {{"Std", "a.txt", "neu a", "2"}});
  // Each run starts from this copy, so the call sequence of the clean run and of the failing run
  // is the same up to the failing call.
  const fs::path pristine = root_ / "pristine";
  fs::copy(medium_, pristine, fs::copy_options::recursive);
  const std::string journal = (medium_ / "~Servicepack.jnl").string();
  struct Case {
    bool recover;         // RecoverServicePack over a journal left behind, else ApplyServicePack
    const char* op;       // the first call of this operation ...
    std::string subject;  // ... on a subject containing this fails
    const char* message;  // start of the message the caller gets
  };
  // A trailing | makes the subject match only where the name is directly followed by | in the
  // logged call.
  const Case cases[] = {
      {false, "WriteWholeFileDurable", "~Servicepack.jnl.tmp", "Journal "},
      {false, "AppendDurable", "Install.ins.new", "Datei "},
      {false, "ReplaceFile", "Install.ins.new|", "Datei "},
      {true, "ReadWholeFile", journal, "Journal "},
      {true, "RemoveFile", journal, "Journal "},
  };
  platform::FaultPlatform fault(platform::Current());
  platform::ScopedPlatform scoped(&fault);
  auto run = [&](const Case& c) {
    fs::remove_all(medium_);
    fs::copy(pristine, medium_, fs::copy_options::recursive);
    if (!c.recover) return ApplyServicePack(pack.string(), options_);
    // An empty journal file is all that is needed here for RecoverServicePack to read it and then
    // remove it.
    std::ofstream(journal, std::ios::binary).flush();
    return RecoverServicePack(medium_.string());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.subject);
    fault.Reset();
    // The clean run logs every platform call and must succeed.
    ASSERT_TRUE(run(c).ok());
    int n = 0;
    std::string calls;
    // Stops at the first call whose operation prefix and subject both match; n is 1-based, as
    // FailCall takes it.
    for (size_t i = 0; i < fault.log().size() && n == 0; ++i) {
      const std::string& call = fault.log()[i];
      calls += call + "\n";
      if (call.rfind(std::string(c.op) + " ", 0) == 0 && call.find(c.subject) != std::string::npos)
        n = static_cast<int>(i) + 1;
    }
    ASSERT_GT(n, 0) << calls;
    // The same call of the identical second run fails with a sharing violation, which must come
    // back as busy with that OS error and the expected message start.
    fault.FailCall(n, platform::kErrSharingViolation);
    Status s = run(c);
    EXPECT_TRUE(s.IsBusy()) << s.ToString();
    EXPECT_EQ(s.os_error(), platform::kErrSharingViolation) << s.ToString();
    EXPECT_EQ(s.message().rfind(c.message, 0), 0u) << s.message();
  }
}

// Power cut: every staged file and the journal itself are flushed to the disk before the journal's
// rename makes the swap binding, so a journal that survives a power cut names only complete files.
TEST_F(ServicePackTest, StagedFilesAndJournalReachTheDiskBeforeTheCommitPoint) {
  fs::path pack = Pack("SP1.KVP", "MerkerUpdBuildVersion=35\r\n",
                       {{"Std", "a.txt", "neu a", "2"}, {"Vorlagen", "Brief.doc", "neuer Brief", "2"}});
  platform::FaultPlatform fault(platform::Current());
  platform::ScopedPlatform scoped(&fault);
  ASSERT_TRUE(ApplyServicePack(pack.string(), options_).ok());
  const std::vector<std::string>& log = fault.log();
  // op + " " keeps, for example, WriteWholeFile from matching WriteWholeFileDurable entries; a
  // missing call returns log.size(), which is never below the commit.
  auto first = [&](const std::string& op, const std::string& subject) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind(op + " ", 0) == 0 && log[i].find(subject) != std::string::npos) return i;
    return log.size();
  };
  // The rename of the journal's temp file is the commit point.
  const size_t commit = first("ReplaceFile", "~Servicepack.jnl.tmp|");
  ASSERT_LT(commit, log.size());
  EXPECT_LT(first("WriteWholeFileDurable", "~Servicepack.jnl.tmp"), commit);
  EXPECT_EQ(first("WriteWholeFile", "~Servicepack.jnl"), log.size()) << "the journal is never written non-durably";
  // The staged files are looked for inside the ~Servicepack working folder, joined with the
  // platform's separator.
  for (const char* staged : {"Install.ins.new", "Install.dat", "instvorl.dat"})
    EXPECT_LT(
        first("AppendDurable", std::string("~Servicepack") + static_cast<char>(fs::path::preferred_separator) + staged),
        commit)
        << staged;
}

TEST_F(ServicePackTest, KillAtEveryPointLeavesOldOrNewState) {
  std::string diff = testing::MakeDiff(root_ / "work", "Muster", {{2, "ZWEI", false}, {3, "", true}});
  fs::path pack = Pack("SP1.KVP", "MerkerUpdBuildVersion=35\r\n",
                       {{"Std", "a.txt", "neu a", "2"},
                        {"Std", "Daten\\Muster.nxd", diff, "2", true},
                        {"Vorlagen", "Brief.doc", "neuer Brief", "2"}});
  const fs::path pristine = root_ / "pristine";
  fs::copy(medium_, pristine, fs::copy_options::recursive);
  const auto old_state = Snapshot(medium_);
  ASSERT_TRUE(ApplyServicePack(pack.string(), options_).ok());
  const std::string new_dump = testing::DumpMedium(medium_, kPw);
  const std::string new_script = Slurp(medium_ / "Install.ins");
  // The dump compares table files by their rows, because their encrypted bytes differ between
  // builds; the new state must really differ from the old.
  ASSERT_NE(new_dump, testing::DumpMedium(pristine, kPw));

  int olds = 0, news = 0;
  // n counts kill points from 1; the loop ends at the first n that the apply never reaches, so
  // every point is tried once.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at point " + std::to_string(n));
    fs::remove_all(medium_);
    fs::copy(pristine, medium_, fs::copy_options::recursive);
    bool fired = false;
    // fired stays true once point n is reached, so the hook keeps answering true after that.
    options_.kill_at = [&](int point) { return fired = fired || point == n; };
    Status s = ApplyServicePack(pack.string(), options_);
    if (!fired) {
      ASSERT_TRUE(s.ok()) << s.ToString();
      break;
    }
    ASSERT_EQ(s.code(), kCancelled);
    // The next start recovers.
    ASSERT_TRUE(RecoverServicePack(medium_.string()).ok());
    // After recovery the medium must either equal the old snapshot byte for byte or match the new
    // dump and script with no extra files.
    if (Snapshot(medium_) == old_state) {
      ++olds;
    } else {
      EXPECT_EQ(testing::DumpMedium(medium_, kPw), new_dump);
      EXPECT_EQ(Slurp(medium_ / "Install.ins"), new_script);
      EXPECT_EQ(Snapshot(medium_).size(), old_state.size());
      ++news;
    }
    // The bound stops the loop if kill points never run out.
    ASSERT_LT(n, 100);
  }
  // Both outcomes must occur more than twice: kills before the commit roll back, and kills after
  // it complete.
  EXPECT_GT(olds, 2);
  EXPECT_GT(news, 2);
}

}  // namespace
}  // namespace qv::servicepack
