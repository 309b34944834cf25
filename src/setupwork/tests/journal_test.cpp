// The journal must leave an existing installation exactly as it was after a failed or interrupted run.
#include "setupwork/journal.h"

#include <gtest/gtest.h>

#include "setupwork/test_support.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

using testing::Scratch;

// Tests that write under this HKLM key remove their values and the key again at the end, so each
// test starts without them.
const std::string kKey = "\\SOFTWARE\\QvJournalTest";

// Returns the value's text, or the marker "<absent>" when the read fails, so a missing value can
// be compared like any other string.
std::string RegText(Host& h, const std::string& key, const std::string& name) {
  auto v = h.RegRead(RegRoot::kLocalMachine, key, name);
  return v.ok() ? v->data : "<absent>";
}

// An existing installation: two files (one read-only), a settings file, a registry value.
struct Installed {
  // Builds the state every rollback must bring back: two files, readme.txt marked read-only
  // (ExpectUnchanged tests its low attribute bit), a settings file outside the folder, and one
  // registry value.
  explicit Installed(Scratch& s) : s(s), dir(s.root() + "App\\") {
    s.Write(dir + "prog.exe", "old program");
    s.Write(dir + "readme.txt", "old readme");
    s.host().SetAttributes(dir + "readme.txt", 0x21);
    s.Write(s.root() + "Common\\System.dat", "[Program]\r\nInstallPath=old\r\n");
    s.host().RegWrite(RegRoot::kLocalMachine, kKey, "InstallPath", {1, "old"});
  }
  // The changes of an update run, journaled.
  void Change(Journal& j) {
    ASSERT_TRUE(j.PrepareWrite(dir + "prog.exe").ok());
    s.host().WriteFile(dir + "prog.exe", "new program");
    // RemoveFile reports a bool, not a Status, so it is asserted directly.
    ASSERT_TRUE(j.RemoveFile(dir + "readme.txt"));
    ASSERT_TRUE(j.MakeDirs(dir + "Sub\\Deep\\").ok());
    ASSERT_TRUE(j.PrepareWrite(dir + "Sub\\Deep\\new.dll").ok());
    s.host().WriteFile(dir + "Sub\\Deep\\new.dll", "new");
    ASSERT_TRUE(j.BackupInPlace(s.root() + "Common\\System.dat").ok());
    s.host().WriteFile(s.root() + "Common\\System.dat", "changed");
    ASSERT_TRUE(j.RegWrite(RegRoot::kLocalMachine, kKey, "InstallPath", {1, "new"}).ok());
    // Neither Neu nor Neu\Tief exists beforehand, so undoing this write must remove both key
    // levels; ExpectUnchanged checks that Neu is gone.
    ASSERT_TRUE(j.RegWrite(RegRoot::kLocalMachine, kKey + "\\Neu\\Tief", "X", {4, std::string(4, '\1')}).ok());
  }
  // Besides the restored content, the read-only bit and the registry value, the journal and its
  // backup folder must be gone from JournalFolder, which need not be the installation folder
  // itself.
  void ExpectUnchanged() {
    EXPECT_EQ(s.Read(dir + "prog.exe"), "old program");
    EXPECT_EQ(s.Read(dir + "readme.txt"), "old readme");
    auto a = s.host().GetAttributes(dir + "readme.txt");
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(*a & 1u) << "read-only attribute restored";
    EXPECT_FALSE(s.host().DirExists(dir + "Sub\\"));
    EXPECT_EQ(s.Read(s.root() + "Common\\System.dat"), "[Program]\r\nInstallPath=old\r\n");
    EXPECT_EQ(RegText(s.host(), kKey, "InstallPath"), "old");
    EXPECT_FALSE(s.host().RegKeyExists(RegRoot::kLocalMachine, kKey + "\\Neu"));
    EXPECT_FALSE(s.host().FileExists(JournalFolder(s.host(), dir) + kJournalName));
    EXPECT_FALSE(s.host().DirExists(JournalFolder(s.host(), dir) + kBackupFolderName));
  }
  Scratch& s;
  std::string dir;
};

// Rollback runs with no faults here, and the test expects its returned list to be empty.
TEST(Journal, RollbackRestoresFilesSettingsAndRegistry) {
  Scratch s;
  Installed inst(s);
  Journal j(s.host());
  ASSERT_TRUE(j.Begin(inst.dir).ok());
  inst.Change(j);
  EXPECT_TRUE(j.Rollback().empty());
  inst.ExpectUnchanged();
  // Removes the fixture's value, then the key only if nothing else is left in it.
  s.host().RegRemoveValue(RegRoot::kLocalMachine, kKey, "InstallPath");
  s.host().RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kKey);
}

// After Commit the changes stay, the journal and backups are gone, and the pending list either is
// empty or holds no entry for this journal.
TEST(Journal, CommitKeepsChangesAndDropsBackups) {
  Scratch s;
  Installed inst(s);
  Journal j(s.host());
  ASSERT_TRUE(j.Begin(inst.dir).ok());
  inst.Change(j);
  ASSERT_TRUE(j.Commit().ok());
  EXPECT_EQ(s.Read(inst.dir + "prog.exe"), "new program");
  EXPECT_FALSE(s.host().FileExists(inst.dir + "readme.txt"));
  EXPECT_FALSE(s.host().FileExists(inst.dir + kJournalName));
  EXPECT_FALSE(s.host().DirExists(inst.dir + kBackupFolderName));
  EXPECT_TRUE(s.host().RegValueNames(RegRoot::kLocalMachine, kPendingKey).empty() ||
              RegText(s.host(), kPendingKey, inst.dir + kJournalName) == "<absent>");
  // Cleanup runs from the deepest key upwards, because a key is only deleted once it is empty.
  s.host().RegRemoveValue(RegRoot::kLocalMachine, kKey + "\\Neu\\Tief", "X");
  s.host().RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kKey + "\\Neu\\Tief");
  s.host().RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kKey + "\\Neu");
  s.host().RegRemoveValue(RegRoot::kLocalMachine, kKey, "InstallPath");
  s.host().RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kKey);
}

// The inner scope ends with neither Commit nor Rollback, standing in for a killed process; the
// journal must stay on disk so that recovery can find it.
TEST(Journal, InterruptedRunIsRolledBackAtNextStart) {
  Scratch s;
  Installed inst(s);
  {
    Journal j(s.host());  // the process dies: no Commit, no Rollback
    ASSERT_TRUE(j.Begin(inst.dir).ok());
    inst.Change(j);
    // a record torn by the power loss: its change was never made
    s.host().AppendDurable(JournalFolder(s.host(), inst.dir) + kJournalName, "BAK\t" + inst.dir + "prog.exe\t0009");
  }
  // Recovery reports true when it found a run and undid it. It must skip the torn BAK record,
  // whose backup never existed, and still restore everything else.
  EXPECT_TRUE(RecoverInterruptedRun(s.host(), inst.dir));
  inst.ExpectUnchanged();
  // The journal is gone after the first recovery, so a second call finds nothing and returns
  // false.
  EXPECT_FALSE(RecoverInterruptedRun(s.host(), inst.dir));
  s.host().RegRemoveValue(RegRoot::kLocalMachine, kKey, "InstallPath");
  s.host().RegDeleteKeyIfEmpty(RegRoot::kLocalMachine, kKey);
}

// The installation folder does not exist before Begin. With nothing in it to look for, the run is
// found only through the pending list, and recovery must remove both the new file and every folder
// Begin created, up to Neu\.
TEST(Journal, FirstInstallationKilledIsFoundThroughThePendingList) {
  Scratch s;
  std::string dir = s.root() + "Neu\\Programm\\";
  {
    Journal j(s.host());
    ASSERT_TRUE(j.Begin(dir).ok());
    ASSERT_TRUE(j.PrepareWrite(dir + "a.exe").ok());
    s.host().WriteFile(dir + "a.exe", "x");
  }
  EXPECT_GE(RecoverAllInterruptedRuns(s.host()), 1);
  EXPECT_FALSE(s.host().FileExists(dir + "a.exe"));
  EXPECT_FALSE(s.host().DirExists(s.root() + "Neu\\")) << "folders the run created are gone";
}

// The journal is written by hand: the header plus one BAK record whose backup file 000001.bak was
// never made.
TEST(Journal, MoveThatNeverHappenedLeavesTheFile) {
  // Crash between the record and the move: the backup does not exist, the original stays.
  Scratch s;
  std::string dir = s.root() + "App\\";
  s.Write(dir + "keep.txt", "original");
  const std::string journal = JournalFolder(s.host(), dir) + kJournalName;
  s.Write(journal, "QVJOURNAL 1\nBAK\t" + dir + "keep.txt\t000001.bak\n");
  // Registers the journal in the pending list, with the journal path as the value name and the
  // folder as the data. This registration is what the planted journal in the next test lacks.
  s.host().RegWrite(RegRoot::kLocalMachine, kPendingKey, journal, {1, dir});
  EXPECT_TRUE(RecoverInterruptedRun(s.host(), dir));
  EXPECT_EQ(s.Read(dir + "keep.txt"), "original");
}

// A journal planted in the installation folder (writable for every user) is neither obeyed by the
// recovery nor by the next run's Begin: it is set aside.
TEST(Journal, PlantedJournalIsSetAsideNeverObeyed) {
  // The planted journal sits in the installation folder and is not registered. It holds a NEW
  // record for a file outside the folder, a KEEP whose backup name climbs out with ..\, and a REG
  // record.
  Scratch s;
  std::string dir = s.root() + "App\\";
  s.Write(s.root() + "Sys\\wichtig.dll", "system");
  s.Write(s.root() + "Sys\\admin.key", "secret");
  const std::string planted = "QVJOURNAL 1\nNEW\t" + s.root() + "Sys\\wichtig.dll\nKEEP\t" + dir +
                              "copy.key\t..\\..\\Sys\\admin.key\nREG\tHKLM\t" + kKey + "\tX\t1:41\n";
  s.Write(dir + kJournalName, planted);
  // Recovery refuses the unregistered journal, returns false and renames it with ".ignored"
  // instead of running it.
  EXPECT_FALSE(RecoverInterruptedRun(s.host(), dir));
  EXPECT_TRUE(s.host().FileExists(dir + kJournalName + ".ignored"));
  s.Write(dir + kJournalName, planted);
  s.Write(JournalFolder(s.host(), dir) + kJournalName, planted);  // as if an administrator had copied it
  Journal j(s.host());
  // Begin and Commit must also set aside copies lying in the folder and in JournalFolder. The
  // checks below show that none of their records was carried out, and that the folder's copy is
  // gone.
  ASSERT_TRUE(j.Begin(dir).ok());
  ASSERT_TRUE(j.Commit().ok());
  EXPECT_EQ(s.Read(s.root() + "Sys\\wichtig.dll"), "system");
  EXPECT_FALSE(s.host().FileExists(dir + "copy.key"));
  EXPECT_EQ(RegText(s.host(), kKey, "X"), "<absent>");
  EXPECT_FALSE(s.host().FileExists(dir + kJournalName));
}

// Even a registered journal only restores backups from its own backup folder, under its own names.
TEST(Journal, BackupNamesOtherThanTheJournalsOwnAreSkipped) {
  Scratch s;
  std::string dir = s.root() + "App\\";
  s.Write(s.root() + "Sys\\admin.key", "secret");
  s.Write(dir + "settings.ini", "mine");
  const std::string journal = JournalFolder(s.host(), dir) + kJournalName;
  s.Write(journal, "QVJOURNAL 1\nKEEP\t" + dir + "copy.key\t..\\..\\..\\Sys\\admin.key\nBAK\t" + dir +
                       "settings.ini\t..\\x.bak\n");
  s.host().RegWrite(RegRoot::kLocalMachine, kPendingKey, journal, {1, dir});
  EXPECT_TRUE(RecoverInterruptedRun(s.host(), dir));
  EXPECT_FALSE(s.host().FileExists(dir + "copy.key"));
  EXPECT_EQ(s.Read(dir + "settings.ini"), "mine");
  EXPECT_EQ(s.Read(s.root() + "Sys\\admin.key"), "secret");
}

// The second PrepareWrite on the same file must not replace the first backup; otherwise a rollback
// would restore v2 instead of v1.
TEST(Journal, SameFileReplacedTwiceRestoresTheFirstVersion) {
  Scratch s;
  std::string dir = s.root() + "App\\";
  s.Write(dir + "a.dll", "v1");
  Journal j(s.host());
  ASSERT_TRUE(j.Begin(dir).ok());
  ASSERT_TRUE(j.PrepareWrite(dir + "a.dll").ok());
  s.host().WriteFile(dir + "a.dll", "v2");
  ASSERT_TRUE(j.PrepareWrite(dir + "a.dll").ok());
  s.host().WriteFile(dir + "a.dll", "v3");
  j.Rollback();
  EXPECT_EQ(s.Read(dir + "a.dll"), "v1");
}

}  // namespace
}  // namespace qv::setupwork
