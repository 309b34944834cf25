/*
 * Tests the ini file wrapper that does not throw, the registry helpers and the command-line
 * settings, each against its own FakePlatform installed for the test's scope. Failures are
 * injected by operation name, and the fake's call log shows which platform calls a helper made.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "runtime/inifile.h"
#include "runtime/registry.h"
#include "runtime/settings.h"

namespace qv::runtime {
namespace {

using platform::FakePlatform;
using platform::RegRoot;

TEST(MRVIniFile, CreatesMissingFileAndNeverRaises) {
  FakePlatform p;
  platform::ScopedPlatform s(&p);
  // Constructing on a missing file creates it; section and key names are then matched ignoring
  // case.
  TMRVIniFile ini("C:\\Temp\\new.ini");
  EXPECT_TRUE(p.FileExists("C:\\Temp\\new.ini"));
  EXPECT_FALSE(ini.WriteFailed);
  ini.WriteBool("A", "b", true);
  ini.WriteInteger("A", "n", -3);
  EXPECT_TRUE(ini.ReadBool("a", "B", false));
  EXPECT_EQ(-3, ini.ReadInteger("A", "n", 0));
  EXPECT_EQ((std::vector<std::string>{"b", "n"}), ini.ReadSection("A"));

  // A folder that does not exist makes the file impossible to create, which only sets WriteFailed.
  TMRVIniFile nowhere("C:\\NoFolder\\x.ini");
  EXPECT_TRUE(nowhere.WriteFailed);
}

TEST(MRVIniFile, ReadOnlyFileAndFailingWritesSetWriteFailed) {
  FakePlatform p;
  platform::ScopedPlatform s(&p);
  // A read-only file already sets WriteFailed when it is opened.
  p.AddFile("C:\\Temp\\ro.ini", "[A]\r\nx=1\r\n", platform::kAttrReadOnly);
  TMRVIniFile ro("C:\\Temp\\ro.ini");
  EXPECT_TRUE(ro.WriteFailed);
  ro.WriteFailed = false;
  EXPECT_NO_THROW(ro.WriteInteger("A", "x", 2));  // typed writers go through the overridden WriteString
  EXPECT_TRUE(ro.WriteFailed);
  // The refused write left the old value 1 in place.
  EXPECT_EQ(1, ro.ReadInteger("A", "x", 0));

  TMRVIniFile ini("C:\\Temp\\rw.ini");
  // Each failing operation gets its own round. WriteFailed is cleared before it and the failures
  // after it, so the flag shows which call set it.
  for (const char* op : {"ProfileEraseSection", "ProfileDeleteKey"}) {
    ini.WriteFailed = false;
    p.FailOperation(op, platform::kErrAccessDenied);
    EXPECT_NO_THROW(ini.EraseSection("A"));
    EXPECT_NO_THROW(ini.DeleteKey("A", "x"));
    EXPECT_TRUE(ini.WriteFailed) << op;
    p.ClearFailures();
  }
  // The base TIniFile, unlike the wrapper, lets a failed write throw.
  TIniFile plain("C:\\Temp\\rw.ini");
  p.FailOperation("ProfileWrite", platform::kErrAccessDenied);
  EXPECT_THROW(plain.WriteString("A", "x", "1"), std::exception);
}

TEST(RegistryHelpers, DefaultsTypesAndChangedOnlyWrites) {
  FakePlatform p;
  platform::ScopedPlatform s(&p);
  const std::string key = "\\Software\\Morvane";
  EXPECT_EQ("def", ReadRegString(key, "x", "def", RegRoot::kLocalMachine));
  EXPECT_EQ("", ReadRegPath(key, "Path", RegRoot::kLocalMachine));
  ASSERT_TRUE(WriteRegStringIfChanged(key, "Path", "C:\\A", RegRoot::kLocalMachine));
  // ReadRegPath appends a trailing backslash to the stored path.
  EXPECT_EQ("C:\\A\\", ReadRegPath(key, "Path", RegRoot::kLocalMachine));
  int writes = p.call_count();
  ASSERT_TRUE(WriteRegStringIfChanged(key, "Path", "C:\\A", RegRoot::kLocalMachine));
  // A second write of the same value must not reach RegWriteString; only calls made after the
  // count taken above are checked.
  for (int i = writes; i < p.call_count(); ++i) EXPECT_EQ(std::string::npos, p.call_log()[i].find("RegWriteString"));
  EXPECT_EQ(7, ReadRegInteger(key, "Path", 7, RegRoot::kLocalMachine));  // a string is no integer
  ASSERT_TRUE(WriteRegInteger(key, "N", -2, RegRoot::kLocalMachine));
  EXPECT_EQ(-2, ReadRegInteger(key, "N", 0, RegRoot::kLocalMachine));
  EXPECT_TRUE(DeleteRegValue(key, "N", RegRoot::kLocalMachine));
  EXPECT_TRUE(DeleteRegValue(key, "N", RegRoot::kLocalMachine));  // nothing to delete: the open counts
  // Without admin rights a new key under the machine root cannot be created, so both writes report
  // false.
  p.process_is_admin = false;
  EXPECT_FALSE(WriteRegStringIfChanged("\\Software\\New", "a", "b", RegRoot::kLocalMachine));
  EXPECT_FALSE(WriteRegInteger("\\Software\\New", "a", 1, RegRoot::kLocalMachine));
}

TEST(RegistryHelpers, ReadRegValuesListsAndDeletes) {
  FakePlatform p;
  platform::ScopedPlatform s(&p);
  const std::string key = "\\Software\\Morvane\\Komponents";
  // Without a list and without the key there is nothing to read; a list that is passed in is
  // emptied even then.
  EXPECT_FALSE(ReadRegValues(key, nullptr, false));
  std::vector<std::string> list = {"stale"};
  EXPECT_FALSE(ReadRegValues(key, &list, false));
  EXPECT_TRUE(list.empty());
  p.RegWriteString(RegRoot::kLocalMachine, key, "Basis", "1");
  p.RegWriteDword(RegRoot::kLocalMachine, key, "SetupTyp", 2);
  ASSERT_TRUE(ReadRegValues(key, &list, true));
  // String and DWORD values both come out as name=value text; true as the third argument deletes
  // the key afterwards.
  EXPECT_EQ((std::vector<std::string>{"Basis=1", "SetupTyp=2"}), list);
  EXPECT_FALSE(p.RegKeyExists(RegRoot::kLocalMachine, key));
}

TEST(Settings, ParametersOfTheProcess) {
  FakePlatform p;
  platform::ScopedPlatform s(&p);
  p.command_line = "\"C:\\Setup\\install.exe\" company COMPANY=abc \"/Silent\"";
  std::string v;
  // The bare company token has no value and is passed over; COMPANY=abc matches ignoring case.
  EXPECT_TRUE(FindParamValue("company", &v));
  EXPECT_EQ("abc", v);
  EXPECT_FALSE(FindParamValue("missing", &v));
  EXPECT_EQ((std::vector<std::string>{"company", "COMPANY=abc", "/Silent"}), ProgramParams());
  p.box_answers = {platform::kIdNo};
  EXPECT_FALSE(ConfirmYesNo("Wirklich?"));
  // The single queued answer No is used up by the first box; the second box is answered Yes.
  EXPECT_TRUE(ConfirmYesNo("Wirklich?"));
  // The low four bits of the flags hold the button set.
  EXPECT_EQ(static_cast<uint32_t>(platform::kMbYesNo), p.boxes[0].flags & 0xF);
}

}  // namespace
}  // namespace qv::runtime
