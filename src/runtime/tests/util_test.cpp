/*
 * Checks the runtime helpers for files, folders, checksums, temp names, version stamps,
 * shared-file counters, firewall entries and waiting. Each test runs against a FakePlatform that
 * it installs through ScopedPlatform. The fake's files, registry, clock and injected failures set
 * up each case. Its call count and call log show what a helper asked of the platform, including
 * nothing at all. Helpers report failures as EMVError, and ErrorOf hands back that message so it
 * can be compared with the exact German texts.
 */
#include "runtime/util.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/shared_files.h"
#include "runtime/errors.h"

namespace qv::runtime {
namespace {

using platform::FakePlatform;
using platform::RegRoot;

// p is declared before scope, so the fake exists before it becomes the current platform and
// outlives the scope that undoes this.
class UtilTest : public ::testing::Test {
 protected:
  FakePlatform p;
  platform::ScopedPlatform scope{&p};
};

// Returns the message of an EMVError thrown by f, or empty when nothing is thrown; any other
// exception escapes and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMVError& e) {
    return e.what();
  }
  return "";
}

TEST_F(UtilTest, DeleteFileForced) {
  p.AddFile("C:\\Data\\ro.txt", "x", platform::kAttrReadOnly);
  EXPECT_TRUE(DeleteFileForced("C:\\Data\\ro.txt"));
  EXPECT_FALSE(p.FileExists("C:\\Data\\ro.txt"));
  int calls = p.call_count();
  EXPECT_FALSE(DeleteFileForced("C:\\Data\\missing.txt"));
  EXPECT_EQ(calls + 1, p.call_count());  // only the existence check
  p.AddFile("C:\\Data\\busy.txt", "x");
  p.SetLocked("C:\\Data\\busy.txt", true);
  EXPECT_FALSE(DeleteFileForced("C:\\Data\\busy.txt"));
}

TEST_F(UtilTest, FoldersAndTheirErrors) {
  const std::string shell = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  p.RegWriteString(RegRoot::kCurrentUser, shell, "AppData", "C:\\Users\\u\\AppData\\Roaming");
  p.RegWriteString(RegRoot::kLocalMachine, shell, "Desktop", "C:\\Users\\Public\\Desktop\\");
  // The stored AppData path lacks a trailing backslash and SpecialFolder adds one, while the
  // Desktop path already ends in one and is left as it is.
  EXPECT_EQ("C:\\Users\\u\\AppData\\Roaming\\", SpecialFolder(kAppDataFolder, false));
  EXPECT_EQ("C:\\Users\\Public\\Desktop\\", SpecialFolder(kDesktopFolder, true));
  EXPECT_EQ("C:\\Windows\\system32\\", SpecialFolder(kSystemFolder, false));
  EXPECT_EQ("\\", ProgramFilesFolder());
  p.RegWriteString(RegRoot::kLocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                   "C:\\Programme\\Gemeinsame Dateien");
  EXPECT_EQ("C:\\Programme\\Gemeinsame Dateien\\", SpecialFolder(kCommonFilesFolder, true));
  p.RegRemoveKey(RegRoot::kCurrentUser, shell);
  // With the current user's Shell Folders key gone, a lookup there throws instead of returning an
  // empty path.
  EXPECT_EQ("Kann Registry nicht lesen!", ErrorOf([] { SpecialFolder(kPicturesFolder, false); }));
  p.FailOperation("SystemDirectory", 5);
  p.FailOperation("WindowsDirectory", 5);
  EXPECT_EQ("Systemverzeichnis konnte nicht ermittelt werden", ErrorOf([] { SystemFolder(); }));
  EXPECT_EQ("Windowsverzeichnis konnte nicht ermittelt werden", ErrorOf([] { WindowsFolder(); }));
  p.AddFile("C:\\Data\\LONGNA~1.TXT", "x");
  // The fake stores the short name itself, so the long name is that same name; a folder or a
  // missing file gives empty.
  EXPECT_EQ("LONGNA~1.TXT", LongFileName("C:\\Data\\LONGNA~1.TXT"));
  EXPECT_EQ("", LongFileName("C:\\Data"));
  EXPECT_EQ("", LongFileName("C:\\Data\\none"));
}

TEST_F(UtilTest, FindFilesByExtListsDeepestFirstWithoutHiddenFiles) {
  p.AddFile("C:\\R\\top.dll", "");
  p.AddFile("C:\\R\\a\\mid.dll", "");
  p.AddFile("C:\\R\\a\\b\\deep.dll", "");
  p.AddFile("C:\\R\\a\\b\\other.txt", "");
  p.AddFile("C:\\R\\a\\hidden.dll", "", platform::kAttrHidden);
  p.AddFile("C:\\R\\.svn\\x.dll", "");
  // Hidden and system folders are searched like any other (only the files themselves are filtered).
  p.AddFile("C:\\R\\h\\in_hidden.dll", "");
  p.AddFile("C:\\R\\s\\in_system.dll", "");
  ASSERT_TRUE(p.SetAttributes("C:\\R\\h", platform::kAttrDirectory | platform::kAttrHidden).ok());
  ASSERT_TRUE(p.SetAttributes("C:\\R\\s", platform::kAttrDirectory | platform::kAttrSystem).ok());
  std::vector<std::string> list;
  // Each folder's subfolders are listed before its own files, so a\b\deep.dll precedes a\mid.dll
  // and every subfolder hit precedes top.dll; the hidden file and the file under .svn are left
  // out.
  FindFilesByExt("C:\\R", "dll", &list);
  EXPECT_EQ((std::vector<std::string>{"C:\\R\\a\\b\\deep.dll", "C:\\R\\a\\mid.dll", "C:\\R\\h\\in_hidden.dll",
                                      "C:\\R\\s\\in_system.dll", "C:\\R\\top.dll"}),
            list);
  list.clear();
  // A trailing backslash is accepted and * matches every extension, giving both files in b.
  FindFilesByExt("C:\\R\\a\\b\\", "*", &list);
  EXPECT_EQ(2u, list.size());
}

TEST_F(UtilTest, DeleteFolderRemovesReadOnlyFilesAndKeepsWhatIsInUse) {
  p.AddFile("C:\\Inst\\sub\\ro.dat", "x", platform::kAttrReadOnly);
  p.AddFile("C:\\Inst\\a.txt", "x");
  DeleteFolder("C:\\Inst\\");
  EXPECT_FALSE(p.DirectoryExists("C:\\Inst"));

  p.AddFile("C:\\Inst\\keep\\open.exe", "x");
  p.AddFile("C:\\Inst\\gone\\b.txt", "x");
  p.SetLocked("C:\\Inst\\keep\\open.exe", true);
  // A file in use is kept without an exception, while a sibling folder with nothing locked is
  // still removed.
  EXPECT_NO_THROW(DeleteFolder("C:\\Inst\\"));
  EXPECT_TRUE(p.FileExists("C:\\Inst\\keep\\open.exe"));
  EXPECT_FALSE(p.DirectoryExists("C:\\Inst\\gone"));
  ClearFolder("C:\\Nowhere\\");
}

// An empty folder name (a missing setting) would stand for the root of the current drive: refused before
// the platform is asked anything.
TEST_F(UtilTest, EmptyFolderIsNeitherClearedNorDeleted) {
  p.AddFile("\\boot.ini", "keep");
  p.AddFile("C:\\boot.ini", "keep");
  const int before = p.call_count();
  // Whitespace-only names are refused like the empty one.
  for (const char* folder : {"", " ", "\t"}) {
    ClearFolder(folder);
    DeleteFolder(folder);
  }
  EXPECT_EQ(p.call_count(), before);
  EXPECT_EQ("keep", p.FileData("\\boot.ini"));
  EXPECT_EQ("keep", p.FileData("C:\\boot.ini"));
}

// A link planted in a folder that is cleared: the link goes, the folder it points to keeps its files.
TEST_F(UtilTest, ClearFolderRemovesALinkWithoutEnteringIt) {
  p.AddFile("C:\\Admin\\secret.dat", "keep");
  p.AddFile("C:\\Inst\\Exports\\old.csv", "x");
  p.AddFolderLink("C:\\Inst\\Exports\\planted", "C:\\Admin");
  ClearFolder("C:\\Inst\\Exports\\");
  EXPECT_FALSE(p.DirectoryExists("C:\\Inst\\Exports\\planted"));
  EXPECT_FALSE(p.FileExists("C:\\Inst\\Exports\\old.csv"));
  EXPECT_EQ("keep", p.FileData("C:\\Admin\\secret.dat"));

  p.AddFolderLink("C:\\Inst\\SKINS", "C:\\Admin");
  // Deleting the link path itself also leaves the files of its target alone.
  DeleteFolder("C:\\Inst\\SKINS\\");
  EXPECT_EQ("keep", p.FileData("C:\\Admin\\secret.dat"));
}

TEST_F(UtilTest, MoveFileForcedKeepsReadOnly) {
  p.AddFile("C:\\Data\\old.dll", "x", platform::kAttrReadOnly | platform::kAttrArchive);
  EXPECT_TRUE(MoveFileForced("C:\\Data\\old.dll", "C:\\Data\\new.dll"));
  EXPECT_TRUE(*p.GetAttributes("C:\\Data\\new.dll") & platform::kAttrReadOnly);
  p.AddFile("C:\\Data\\other.dll", "y");
  // Moving onto an existing file fails, and the source still carries its read-only attribute
  // afterwards.
  EXPECT_FALSE(MoveFileForced("C:\\Data\\new.dll", "C:\\Data\\other.dll"));
  EXPECT_TRUE(*p.GetAttributes("C:\\Data\\new.dll") & platform::kAttrReadOnly);
}

TEST_F(UtilTest, Checksums) {
  EXPECT_EQ(0x352441C2u, CrcOfText("abc"));
  EXPECT_EQ(0u, CrcOfText(""));
  MemoryStream stream(std::string(5000, 'q'));
  ASSERT_TRUE(stream.Seek(1234).ok());
  // The checksum covers the whole stream from its start although the position was 1234, and that
  // position is restored afterwards.
  EXPECT_EQ(CrcOfText(std::string(5000, 'q')), CrcOfStream(stream));
  EXPECT_EQ(1234u, stream.Position());
  p.AddFile("C:\\Data\\empty.bin", "");
  p.AddFile("C:\\Data\\abc.bin", "abc");
  EXPECT_EQ(0u, CrcOfFile("C:\\Data\\empty.bin"));
  EXPECT_EQ(0x352441C2u, CrcOfFile("C:\\Data\\abc.bin"));
  EXPECT_EQ("CRC-Summe nicht ermittelbar!", ErrorOf([] { CrcOfFile("C:\\Data\\none.bin"); }));
}

TEST_F(UtilTest, TempName) {
  EXPECT_EQ("C:\\Temp\\INSTALL.INS", TempName("INSTALL.INS"));
  std::string t = TempName("");
  // An empty name yields a new file in the temp folder whose name starts with TMP.
  EXPECT_EQ(0u, t.find("C:\\Temp\\TMP"));
  EXPECT_TRUE(p.FileExists(t));
  p.FailOperation("CreateTempFile", 5);
  EXPECT_EQ("Systemfehler. Code: 5.\r\nZugriff verweigert", ErrorOf([] { TempName(""); }));
}

TEST_F(UtilTest, FileVersionStamp) {
  // A file without version resource: its modification time.
  p.now = base::LocalTime{2007, 12, 24, 15, 30, 0, 0};
  p.AddFile("C:\\Data\\plain.txt", "abc");
  // Modification time 24.12.2007 15:30:00 gives day, month and year, a dot, then hour, minute and
  // second.
  EXPECT_EQ("24122007.153000", FileVersionStamp("C:\\Data\\plain.txt"));
  EXPECT_EQ("", FileVersionStamp("C:\\Data\\none.txt"));
  uint32_t ms = 1, ls = 1;
  // ms and ls start at 1, so reading 0 shows both were written for a file without version.
  GetFileVersion("C:\\Data\\plain.txt", &ms, &ls);
  EXPECT_EQ(0u, ms);
  EXPECT_EQ(0u, ls);
}

TEST_F(UtilTest, SharedFileCounters) {
  const std::string key = platform::kSharedFilesKey;
  const std::string f = "C:\\Programme\\Gemeinsam\\x.dll";
  // Without any counter the release reports the file as free to remove.
  EXPECT_TRUE(ReleaseSharedFileRef(f));  // no key at all
  EXPECT_TRUE(AddSharedFileRef(f));
  EXPECT_EQ(1u, *p.RegReadDword(RegRoot::kLocalMachine, key, f));
  EXPECT_TRUE(AddSharedFileRef(f));
  // Two adds give 2; the first release leaves 1 and returns false, the second deletes the value
  // and returns true.
  EXPECT_FALSE(ReleaseSharedFileRef(f));
  EXPECT_EQ(1u, *p.RegReadDword(RegRoot::kLocalMachine, key, f));
  EXPECT_TRUE(ReleaseSharedFileRef(f));
  EXPECT_FALSE(p.RegReadDword(RegRoot::kLocalMachine, key, f).ok());
  EXPECT_TRUE(ReleaseSharedFileRef(f));                         // no value
  p.RegWriteDword(RegRoot::kLocalMachine, key, f, 0xFFFFFFFF);  // -1: counts as unused
  EXPECT_TRUE(ReleaseSharedFileRef(f));
  p.RegWriteString(RegRoot::kLocalMachine, key, f, "2");  // not a counter of ours: the file stays
  EXPECT_FALSE(ReleaseSharedFileRef(f));
  EXPECT_TRUE(p.RegReadString(RegRoot::kLocalMachine, key, f).ok());
  // The key is removed first so AddSharedFileRef has to create it, which fails without
  // administrator rights.
  p.RegRemoveKey(RegRoot::kLocalMachine, key);
  p.process_is_admin = false;
  EXPECT_FALSE(AddSharedFileRef(f));  // the key cannot be created
}

TEST_F(UtilTest, FirewallEntryWrittenOnce) {
  p.module_path = "C:\\Setup\\install.exe";
  const std::string key =
      "\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
      "AuthorizedApplications\\List";
  AllowThroughFirewall();
  EXPECT_EQ("C:\\Setup\\install.exe:*:Enabled:install",
            *p.RegReadString(RegRoot::kLocalMachine, key, "C:\\Setup\\install.exe"));
  int before = p.call_count();
  // The second call finds the entry already present: the call log after before holds no registry
  // write.
  AllowThroughFirewall();
  for (int i = before; i < p.call_count(); ++i) EXPECT_EQ(std::string::npos, p.call_log()[i].find("RegWrite"));
  p.FailOperation("RegEnsureKey", 5);
  EXPECT_NO_THROW(AllowThroughFirewall());
}

TEST_F(UtilTest, WaitsPumpAndLastAtLeastTheInterval) {
  uint32_t start = p.tick;
  WaitMs(250);
  EXPECT_GE(p.tick - start, 250u);
  // pump_count above 0 shows WaitMs processed messages while it waited.
  EXPECT_GT(p.pump_count, 0);
  start = p.tick;
  WaitTicks(35);
  EXPECT_GE(p.tick - start, 35u);
}

}  // namespace
}  // namespace qv::runtime
