// mkkvp against real descriptions: a pack built from the released and the new description, applied to
// the released medium, gives the new medium.
#include "tools/mkkvp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/scramble.h"
#include "servicepack/servicepack.h"
#include "servicepack/testing.h"
#include "tablestore/tablestore.h"

namespace fs = std::filesystem;
namespace sp = qv::servicepack;
using qv::tools::PackEntry;

namespace {

// One fixed password both creates and opens every table and pack in these tests.
constexpr char kPw[] = "Geheim-Tabellen1";

std::string Slurp(const fs::path& p) { return sp::testing::ReadBytes(p); }
// Creates the parent folders, then writes the bytes in binary mode, replacing any existing file.
void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every key of a scrambled script as "section/key=value", sorted (the order of keys does not matter).
std::vector<std::string> ScriptKeys(const fs::path& p) {
  // Each key is joined with its section and value into one string and the list is sorted, so two
  // scripts compare equal regardless of key order.
  qv::base::IniDocument doc = sp::testing::ReadScript(p);
  std::vector<std::string> keys;
  for (const std::string& section : doc.Sections())
    for (const auto& [k, v] : doc.Values(section)) keys.push_back(section + "/" + k + "=" + v);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A minimal CRLF script with one component, KompA, whose files live in the folder KompVorl. Major
// and build are parameters so the version checks can be exercised.
std::string Template(int major, int build) {
  return "[Program]\r\nAppName=Test Produkt\r\nAppRegPathKey=\\Software\\Morvane\\Test\r\n"
         "AppRegPathKeyDBSrv=\\Software\\Morvane\\TestDB\r\nAppRegPathEntryDBSrv=InstallPath\r\n"
         "MajorProductVersion=" +
         std::to_string(major) + "\r\nBuildProductVersion=" + std::to_string(build) +
         "\r\n[Komponents]\r\nKompA=1\r\n[KompA]\r\nKompName=Vorlagen\r\nName=Vorlagen\r\nKompFile=KompVorl\r\n";
}

// Row i reads "Mandant i ..." below changed_from and "geändert i ..." from there on. Rows(300,
// 1000) changes nothing; Rows(301, 299) changes rows 299 to 301.
std::vector<sp::testing::NxRow> Rows(int n, int changed_from) {
  std::vector<sp::testing::NxRow> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back({i, (i >= changed_from ? "geändert " : "Mandant ") + std::to_string(i) + " mit etwas Text"});
  return rows;
}

class MkKvpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test so tests never share files, and it is removed
    // first to clear leftovers from an earlier run.
    root_ = fs::temp_directory_path() /
            ("qv_mkkvp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    // Released: build 35 with a.txt, b.txt, a table file of 300 rows and a component's letter.
    Description("v35", Template(1, 35),
                {{"install/a.txt", "alt a"}, {"install/b.txt", "b"}, {"KompVorl/brief.rtf", "Brief"}});
    Put(root_ / "v35/files/install/Daten/Muster.nx1",
        sp::testing::MakeNx1(root_ / "w", "Muster", kPw, Rows(300, 1000)));
    // New: build 40; a.txt changed, b.txt gone, c.txt new, rows 299.. changed and 300 deleted.
    Description("v40", Template(1, 40),
                {{"install/a.txt", "neu a"}, {"install/c.txt", "neu c"}, {"KompVorl/brief.rtf", "Brief"}});
    // Erasing index 299 drops row 300. Against the released 300 rows this leaves row 299 replaced,
    // row 301 inserted and row 300 deleted, which are the 2 inserted-or-replaced and 1 deleted
    // rows checked below.
    auto rows = Rows(301, 299);
    rows.erase(rows.begin() + 299);
    Put(root_ / "v40/files/install/Daten/Muster.nx1", sp::testing::MakeNx1(root_ / "w", "Muster", kPw, rows));
    // The pack compares the released description with the new one and is written to SP40.KVP.
    o_.released.description = (root_ / "v35/medium.ini").string();
    o_.current.description = (root_ / "v40/medium.ini").string();
    o_.table_password = kPw;
    o_.output = (root_ / "SP40.KVP").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a description folder: the script as Install.ins.in, a medium.ini naming it with a fixed
  // FileDate and the NxCrypt flag for the table, and the files under files/.
  void Description(const std::string& name, const std::string& script,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    Put(root_ / name / "Install.ins.in", script);
    Put(root_ / name / "medium.ini",
        "[Medium]\nScript=Install.ins.in\nFiles=files\nFileDate=2026-12-01 12:00:00\n"
        "[Flags]\ninstall/Daten/Muster.nx1=NxCrypt\n");
    for (const auto& [rel, content] : files) Put(root_ / name / "files" / rel, content);
  }

  // Builds a medium from a named description into root_/out. It optionally names a previous medium
  // for deleted rows and takes script keys to set.
  qv::Result<qv::tools::MediumPlan> Medium(const std::string& name, const std::string& out,
                                           const std::string& previous = "",
                                           std::vector<std::pair<std::string, std::string>> set = {}) {
    qv::tools::MediumOptions m;
    m.description = (root_ / name / "medium.ini").string();
    m.output = (root_ / out).string();
    m.previous = previous.empty() ? "" : (root_ / previous).string();
    m.table_password = kPw;
    m.set = std::move(set);
    return qv::tools::BuildMedium(m);
  }

  fs::path root_;
  qv::tools::PackOptions o_;
};

// The released medium is built first because the pack is applied to it in place further down.
TEST_F(MkKvpTest, PackTurnsTheReleasedMediumIntoTheNewOne) {
  ASSERT_TRUE(Medium("v35", "medium").ok());
  auto plan = qv::tools::BuildPack(o_);
  ASSERT_TRUE(plan.ok()) << plan.status().ToString();
  std::map<std::string, PackEntry::Kind> kinds;
  for (const PackEntry& e : plan->entries) kinds[e.row.rel_path_file] = e.kind;
  // Keys are paths relative to the archive with backslashes, and the changed table is shipped as a
  // difference rather than as a whole file.
  EXPECT_EQ(kinds, (std::map<std::string, PackEntry::Kind>{{"a.txt", PackEntry::kChanged},
                                                           {"b.txt", PackEntry::kDeleted},
                                                           {"c.txt", PackEntry::kNew},
                                                           {"Daten\\Muster.nx1", PackEntry::kDiff}}));
  for (const PackEntry& e : plan->entries) {
    if (e.kind != PackEntry::kDiff) continue;
    EXPECT_EQ(e.inserted, 2);
    EXPECT_EQ(e.deleted, 1);
  }
  // The pack records the build it updates, which is the released build 35.
  EXPECT_EQ(plan->updates_build, 35);

  sp::ApplyOptions a;
  a.source_folder = (root_ / "medium").string();
  a.table_password = kPw;
  qv::Status s = sp::ApplyServicePack(o_.output, a);
  ASSERT_TRUE(s.ok()) << s.ToString();
  // What mkmedia builds from the new description (with the deletions of the released medium).
  ASSERT_TRUE(Medium("v35", "released").ok());
  ASSERT_TRUE(Medium("v40", "expected", "released", {{"Program/MerkerUpdBuildVersion", "35"}}).ok());
  EXPECT_EQ(sp::testing::DumpMedium(root_ / "medium", kPw), sp::testing::DumpMedium(root_ / "expected", kPw));
  EXPECT_EQ(ScriptKeys(root_ / "medium/Install.ins"), ScriptKeys(root_ / "expected/Install.ins"));
  // Confirms that the changed row's content actually reached the patched table and did not merely
  // match by coincidence.
  EXPECT_NE(sp::testing::DumpMedium(root_ / "medium", kPw).find("row 299 geändert 299"), std::string::npos);
}

// Each case rewrites the new template and its set keys and only plans the pack. A non-empty error
// must appear in the failure message, while "" must plan successfully.
TEST_F(MkKvpTest, DescriptionsThatDoNotFit) {
  struct Case {
    std::string script;
    std::vector<std::pair<std::string, std::string>> set;
    const char* error;  // "" = fits
  } cases[] = {
      {Template(2, 40), {}, "major version 2, but the released medium"},
      {Template(1, 34), {}, "build 34 is not above the released build 35"},
      {Template(1, 35), {}, "build 35 is not above the released build 35 (set [Program] UpdatePack=1"},
      {Template(1, 35), {{"Program/UpdatePack", "1"}}, ""},
      // a value the update database's component table could not hold
      {Template(1, 40), {{"KompA/LinkName", std::string(51, 'n')}}, "[KompA] LinkName is 51 characters long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Put(root_ / "v40/Install.ins.in", c.script);
    o_.current.set = c.set;
    auto plan = qv::tools::PlanPack(o_);
    // Dereferencing the C string tests for the empty "" that marks a fitting case.
    if (*c.error) {
      ASSERT_FALSE(plan.ok());
      EXPECT_NE(plan.status().message().find(c.error), std::string::npos) << plan.status().message();
    } else {
      EXPECT_TRUE(plan.ok()) << plan.status().ToString();
    }
  }
  // Planning, whether it fails or not, must never write the pack.
  EXPECT_FALSE(fs::exists(o_.output));
}

// Two builds of a table whose fields agree but whose indexes, keys, sort order or locale differ cannot be
// described by a difference table: only the whole file can be shipped.
TEST_F(MkKvpTest, ChangedIndexKeyOrLocaleNeedsTheWholeTable) {
  using qv::ts::Dictionary;
  // Builds a three-row table in its own folder. The change is applied to the dictionary before the
  // table is created, and the row names carry the case name, so every case's rows differ from the
  // released "alt" rows.
  auto make = [&](const std::string& name, const std::function<void(Dictionary&)>& change) {
    fs::path dir = root_ / "tabellen" / name;
    fs::create_directories(dir);
    Dictionary d;
    d.AddField("Nr", qv::ts::FieldType::kInt32);
    d.AddField("Name", qv::ts::FieldType::kNullString, 40);
    d.AddIndex("FF$PRIMARY", {"Nr"}, true);
    d.AddIndex("IdxName", {"Name"}, false, true, 0x0400);
    d.encryption_engine = qv::ts::kDefaultEncryptionEngine;
    change(d);
    auto db = qv::ts::Database::OpenFolder(dir.string(), "nx1");
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(db->CreateTable("Muster", d, kPw).ok());
    auto t = db->OpenTable("Muster", {kPw, "FF$PRIMARY", false});
    EXPECT_TRUE(t.ok());
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE((*t)->Insert().ok());
      EXPECT_TRUE((*t)->SetInt("Nr", i).ok());
      EXPECT_TRUE((*t)->SetText("Name", name + std::to_string(i)).ok());
      EXPECT_TRUE((*t)->Post().ok());
    }
    return (dir / "Muster.nx1").string();
  };
  const std::string released = make("alt", [](Dictionary&) {});
  struct Case {
    const char* name;
    std::function<void(Dictionary&)> change;
    bool whole;
  } cases[] = {
      {"rows only", [](Dictionary&) {}, false},
      {"locale", [](Dictionary& d) { d.indexes[1].keys[0].locale.locale = 0x0407; }, true},
      {"case", [](Dictionary& d) { d.indexes[1].keys[0].ignore_case = false; }, true},
      {"descending", [](Dictionary& d) { d.indexes[1].keys[0].descending = true; }, true},
      {"unique", [](Dictionary& d) { d.indexes[1].unique = true; }, true},
      {"key", [](Dictionary& d) { d.indexes[0].keys.push_back(d.indexes[1].keys[0]); }, true},
      {"new index",
       [](Dictionary& d) {
         d.AddIndex("IdxNeu", {"Name", "Nr"}, false);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string current = make(c.name, c.change);
    auto r = qv::tools::MakeDifferenceTable(released, current, kPw, (root_ / "arbeit").string(),
                                            (root_ / (std::string(c.name) + ".nxd")).string());
    if (c.whole) {
      // A layout change must be reported as kUnsupported, the signal that the whole file has to be
      // shipped.
      EXPECT_EQ(r.status().code(), qv::kUnsupported) << r.status().ToString();
    } else {
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      // All three names differ from "alt1".."alt3", so every row counts as inserted or replaced.
      EXPECT_EQ(r->inserted, 3);
    }
  }
}

// Runs the built mkkvp binary through the shell. A non-zero status from std::system means the tool
// failed.
TEST_F(MkKvpTest, CommandLine) {
  const std::string tool = std::string(Q_TOOLS_DIR) + "/mkkvp";
  const std::string args = " " + o_.released.description + " " + o_.current.description;
  Put(root_ / "pw.txt", std::string(kPw) + "\n");
  const std::string pw = " --table-password-file " + (root_ / "pw.txt").string();
  const std::string list_file = (root_ / "list.txt").string();
  // Listing goes to a file via shell redirection and must not create the pack.
  EXPECT_EQ(std::system((tool + args + pw + " --list >" + list_file).c_str()), 0);
  std::string listing = Slurp(list_file);
  EXPECT_NE(listing.find("build 35 -> 40"), std::string::npos) << listing;
  EXPECT_NE(listing.find("difference table Daten\\Muster.nxd (2 rows inserted or replaced, 1 deleted)"),
            std::string::npos)
      << listing;
  EXPECT_FALSE(fs::exists(o_.output));
  EXPECT_EQ(std::system((tool + args + pw + " -o " + o_.output + " 2>/dev/null").c_str()), 0);
  EXPECT_TRUE(fs::exists(o_.output));
  // A second build fails because the output now exists. Below, a single description is a usage
  // error.
  EXPECT_NE(std::system((tool + args + pw + " -o " + o_.output + " 2>/dev/null").c_str()), 0);  // exists
  EXPECT_NE(std::system((tool + " " + o_.current.description + " 2>/dev/null").c_str()), 0);    // usage
}

}  // namespace
