// The fault sweep: an update of an installed product where platform call n fails (for every n), or
// where the process is killed at call n (for every n). A failed run rolled back at once, and a killed
// run recovered at the next start, must leave files (content, modification time, attributes), folders,
// registry values and shared-file counters exactly as they were before the update; a run killed after
// its commit record was written is completed by the recovery and leaves exactly the updated state.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>

#include "platform/fault/fault_platform.h"
#include "platform/posix/rooted_platform.h"
#include "setupwork/journal.h"
#include "setupwork/setupwork.h"
#include "setupwork/test_support.h"

namespace qv::setupwork {
namespace {

using platform::FaultPlatform;
using testing::FakeArchives;
using testing::FakeRow;
using testing::Row;
using testing::Scratch;

const std::string kKey = "\\SOFTWARE\\QvSweep";
const std::string kSharedKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

FakeRow Version(const std::string& rel, const std::string& content, const std::string& version, uint32_t attrib,
                bool shared = false) {
  FakeRow r = Row(rel, content, version);
  r.row.file_attrib = static_cast<int32_t>(attrib);
  r.row.shared_file = shared;
  return r;
}

// A modification time of the last hour: written during the test by the update itself (the installed
// product's files all carry older times).
bool Recent(const platform::LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return std::difftime(std::time(nullptr), std::mktime(&tm)) < 3600;
}

// Everything an update may touch, read straight from the machine (not through the fault decorator).
// Times written by the update itself show as "now", so two updates compare equal.
std::string Snapshot(Scratch& s, const std::vector<std::string>& shared_files) {
  platform::RootedPlatform& m = *s.rooted();
  std::ostringstream out;
  std::vector<std::string> folders = {s.root(), "P:\\ProgramData\\"};
  while (!folders.empty()) {
    std::string dir = folders.back();
    folders.pop_back();
    auto found = m.FindFiles(dir + "*");
    if (!found.ok()) continue;
    std::map<std::string, platform::FindEntry> sorted;
    for (auto& e : *found) sorted[e.name] = e;
    for (auto& [name, e] : sorted) {
      const auto& t = e.modified;
      if (e.attributes & platform::kAttrDirectory) {
        out << "D " << dir << name << "\n";
        folders.push_back(dir + name + "\\");
        continue;
      }
      auto data = m.ReadWholeFile(dir + name);
      out << "F " << dir << name << " attr=" << std::hex << e.attributes << std::dec << " time=";
      if (Recent(t)) {
        out << "now";
      } else {
        out << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":" << t.second;
      }
      out << " data=[" << (data.ok() ? *data : "?") << "]\n";
    }
  }
  for (const std::string& key : {kKey, kKey + "\\Neu", std::string(kPendingKey)}) {
    auto values = m.RegEnumValues(platform::RegRoot::kLocalMachine, key);
    out << "K " << key << (values.ok() ? "" : " (none)") << "\n";
    if (!values.ok()) continue;
    std::map<std::string, std::string> sorted;
    for (auto& v : *values) sorted[v.name] = std::to_string(v.type) + ":" + v.text;
    for (auto& [name, v] : sorted) out << "  " << name << "=" << v << "\n";
  }
  for (const std::string& file : shared_files) {
    auto v = m.RegReadRaw(platform::RegRoot::kLocalMachine, kSharedKey, file);
    out << "S " << file << " ";
    if (v.ok()) {
      out << v->type << ":";
      for (unsigned char c : v->data) out << static_cast<int>(c) << ",";
    } else {
      out << "-";
    }
    out << "\n";
  }
  return out.str();
}

struct Product {
  Scratch s;
  std::string dir = s.root() + "App\\";
  std::string common = s.root() + "Common\\";
  std::map<std::string, std::vector<FakeRow>> v1, v2;

  Product() {
    const uint32_t ro = 0x21, normal = 0x20;
    v1["install"] = {Version("\\prog.exe", "program 1", "001.000.000.000", normal),
                     Version("\\readme.txt", "readme 1", "001.000.000.000", ro),
                     Version("\\Daten\\stamm.ini", "stamm 1", "001.000.000.000", normal),
                     Version("\\Daten\\gone.txt", "gone 1", "001.000.000.000", normal)};
    v1["shared"] = {Version("\\shared.dll", "shared 1", "001.000.000.000", normal, true)};
    // The update: a changed program, a changed read-only file, a new file in a new folder, a deleted file,
    // a shared file copied again (its counter goes up).
    v2["install"] = {Version("\\prog.exe", "program 2", "99999999.999999", normal),
                     Version("\\readme.txt", "readme 2", "99999999.999999", ro),
                     Version("\\Neu\\Tief\\new.dll", "new 2", "99999999.999999", normal),
                     Version("\\Daten\\gone.txt", "", "zzz - deleted", normal)};
    v2["shared"] = {Version("\\shared.dll", "shared 2", "99999999.999999", normal, true)};
    for (auto& row : v2["install"]) row.row.file_date += 1 << 16;  // another day
  }

  // One run of the installation over `host` with the archive rows `rows`: files, System.dat changed in
  // place, registry values written and deleted, commit. False when a step failed (nothing committed).
  bool Run(Host& host, const std::map<std::string, std::vector<FakeRow>>& rows, const std::string& version,
           Journal& journal, bool update = true) {
    FakeArchives archives(host);
    archives.tables = rows;
    installlog::InstallLog ilog;
    WorkContext ctx;
    ctx.host = &host;
    ctx.log = &ilog;
    ctx.archives = &archives;
    ctx.journal = &journal;
    ctx.client_folder = dir;
    if (!journal.Begin(dir).ok()) return false;
    if (!CopyFilesToFolder(ctx, 1, "install", dir, dir, "", "kopiere...")) return false;
    if (!CopyFilesToFolder(ctx, 1, "shared", dir, common, "", "kopiere...")) return false;
    if (!journal.BackupInPlace(common + "System.dat").ok()) return false;
    if (!host.WriteFile(common + "System.dat", "[Program]\r\nVersion=" + version + "\r\n").ok()) return false;
    if (!journal.RegWrite(RegRoot::kLocalMachine, kKey, "Version", {1, version}).ok()) return false;
    if (!journal.RegWrite(RegRoot::kLocalMachine, kKey + "\\Neu", "Zahl", {4, std::string("\2\0\0\0", 4)}).ok())
      return false;
    if (update && !journal.RegDelete(RegRoot::kLocalMachine, kKey, "Alt").ok()) return false;
    return journal.Commit().ok();
  }

  // Version 1 installed (without faults), with a value the update deletes.
  void InstallVersion1() {
    s.Write(common + "System.dat", "[Program]\r\nVersion=1\r\n");
    s.host().RegWrite(RegRoot::kLocalMachine, kKey, "Alt", {1, "weg"});
    Journal j(s.host());
    ASSERT_TRUE(Run(s.host(), v1, "1", j, false));
    // Files written at installation get an older time, so what the update writes stands out.
    auto records = s.host().RecordFolder();
    ASSERT_TRUE(records.ok());
    const uint32_t old_time = (uint32_t{(2019 - 1980) << 9 | 3 << 5 | 2} << 16) | (8 << 11 | 15 << 5);
    for (const std::string& f : {common + "System.dat", *records + "installed-files.sha256"}) {
      ASSERT_TRUE(s.host().SetDosTime(f, old_time).ok()) << f;
    }
  }
  std::string State() { return Snapshot(s, {common + "shared.dll"}); }
};

// The number of platform calls of a whole update, the state before and after it, and the call that
// writes the commit record.
struct Baseline {
  int calls = 0;
  int commit_call = 0;
  std::string before, after;
};

Baseline Measure() {
  Product p;
  p.InstallVersion1();
  Baseline b;
  b.before = p.State();
  FaultPlatform fault(*p.s.rooted());
  auto host = MakePlatformHost(fault);
  Journal j(*host);
  EXPECT_TRUE(p.Run(*host, p.v2, "2", j));
  b.calls = fault.calls();
  b.after = p.State();
  for (int i = 0; i < static_cast<int>(fault.log().size()); ++i) {
    if (fault.log()[i].rfind("AppendDurable ", 0) == 0) b.commit_call = i + 1;  // the last record: COMMIT
  }
  return b;
}

TEST(FaultSweep, UpdateWithoutFaultsChangesWhatItShould) {
  Baseline b = Measure();
  ASSERT_GT(b.calls, 50);
  ASSERT_GT(b.commit_call, 0);
  EXPECT_NE(b.before, b.after);
  EXPECT_NE(b.after.find("data=[program 2]"), std::string::npos) << b.after;
  EXPECT_EQ(b.after.find("App\\Daten\\gone.txt attr"), std::string::npos) << b.after;
  EXPECT_NE(b.after.find("S " + std::string("C:\\t\\Common\\shared.dll 4:2,0,0,0,")), std::string::npos) << b.after;
}

TEST(FaultSweep, FailedCallThenRollbackRestoresTheInstallation) {
  const Baseline b = Measure();
  for (int n = 1; n <= b.calls; ++n) {
    Product p;
    p.InstallVersion1();
    ASSERT_EQ(p.State(), b.before);
    FaultPlatform fault(*p.s.rooted());
    auto host = MakePlatformHost(fault);
    Journal j(*host);
    fault.FailCall(n);
    bool ok = p.Run(*host, p.v2, "2", j);
    std::string failed_call = n <= static_cast<int>(fault.log().size()) ? fault.log()[n - 1] : "?";
    fault.Reset();
    if (ok) continue;  // the failure was one the run may pass over (a date, a trace); it committed
    j.Rollback();
    ASSERT_EQ(p.State(), b.before) << "call " << n << " failed: " << failed_call;
  }
}

TEST(FaultSweep, KilledRunIsRecoveredAtTheNextStart) {
  const Baseline b = Measure();
  for (int n = 1; n <= b.calls; ++n) {
    Product p;
    p.InstallVersion1();
    std::string killed_at;
    {
      FaultPlatform fault(*p.s.rooted());
      auto host = MakePlatformHost(fault);
      Journal j(*host);
      fault.KillAtCall(n);
      try {
        p.Run(*host, p.v2, "2", j);
      } catch (const FaultPlatform::Killed& k) {
        killed_at = k.operation;
      }
      ASSERT_FALSE(killed_at.empty()) << "call " << n << " was never made";
    }
    // The next start of the wizard, on the same machine: every run listed as pending, then the folder's.
    RecoverAllInterruptedRuns(p.s.host());
    RecoverInterruptedRun(p.s.host(), p.dir);
    const std::string& want = n <= b.commit_call ? b.before : b.after;
    ASSERT_EQ(p.State(), want) << "killed at call " << n << ": " << killed_at;
  }
}

// A first installation: Begin makes the installation folders. Whichever call fails, or is the last one a killed
// run makes, the folders made go again (with the rollback, or at the next start).
TEST(FaultSweep, FirstInstallationLeavesNoFolderBehind) {
  int calls = 0;
  {
    Scratch s;
    FaultPlatform fault(*s.rooted());
    auto host = MakePlatformHost(fault);
    Journal j(*host);
    ASSERT_TRUE(j.Begin(s.root() + "Neu\\Programm\\").ok());
    calls = fault.calls();
  }
  ASSERT_GT(calls, 3);
  for (int n = 1; n <= calls; ++n) {
    for (bool kill : {false, true}) {
      Scratch s;
      {
        FaultPlatform fault(*s.rooted());
        auto host = MakePlatformHost(fault);
        Journal j(*host);
        if (kill)
          fault.KillAtCall(n);
        else
          fault.FailCall(n);
        try {
          if (j.Begin(s.root() + "Neu\\Programm\\").ok()) {
            fault.Reset();
            j.Rollback();
          }
        } catch (const FaultPlatform::Killed&) {
        }
      }
      RecoverAllInterruptedRuns(s.host());
      EXPECT_FALSE(s.host().DirExists(s.root() + "Neu\\")) << (kill ? "killed" : "failed") << " at call " << n;
    }
  }
}

// A move the file system cannot do in one rename (another volume) is a copy that takes the target's place
// in one step, with the original's content, time and attributes, then the original is deleted.
TEST(FaultSweep, MoveToAnotherVolumeKeepsTimeAndAttributes) {
  Scratch s;
  FaultPlatform fault(*s.rooted());
  auto host = MakePlatformHost(fault);
  const std::string from = s.root() + "a.txt", to = s.root() + "b.txt";
  s.Write(from, "content");
  s.Write(to, "old target");
  const uint32_t dos = (uint32_t{(2019 - 1980) << 9 | 3 << 5 | 2} << 16) | (8 << 11 | 15 << 5);
  ASSERT_TRUE(host->SetDosTime(from, dos).ok());
  ASSERT_TRUE(host->SetAttributes(from, 0x21).ok());
  fault.FailCall(1, platform::kErrNotSameDevice);  // the rename
  ASSERT_TRUE(host->MoveFileTo(from, to).ok());
  EXPECT_EQ(fault.log()[0], "ReplaceFile " + from + "|" + to);
  EXPECT_FALSE(host->FileExists(from));
  EXPECT_FALSE(host->FileExists(to + ".part"));
  EXPECT_EQ(s.Read(to), "content");
  EXPECT_EQ(*host->GetDosTime(to), dos);
  EXPECT_EQ(*host->GetAttributes(to), 0x21u);
}

}  // namespace
}  // namespace qv::setupwork
