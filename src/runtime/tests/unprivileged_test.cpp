// Run as an unprivileged Wine user, where a read-only file really refuses writes.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/inifile.h"
#include "runtime/util.h"

namespace qv::runtime {
namespace {

TEST(MRVIniFileUnprivileged, ReadOnlyFileSetsWriteFailedAndKeepsItsContent) {
  std::string file = *platform::Current().TempPath() + "qv_readonly.ini";
  platform::Current().SetAttributes(file, platform::kAttrNormal);
  ASSERT_TRUE(platform::Current().WriteWholeFile(file, "[A]\r\nx=1\r\n").ok());
  ASSERT_TRUE(platform::Current().SetAttributes(file, platform::kAttrReadOnly).ok());
  TMRVIniFile ini(file);
  EXPECT_TRUE(ini.WriteFailed);
  ini.WriteFailed = false;
  EXPECT_NO_THROW(ini.WriteInteger("A", "x", 2));
  EXPECT_NO_THROW(ini.DeleteKey("A", "x"));
  EXPECT_TRUE(ini.WriteFailed);
  EXPECT_EQ(1, TIniFile(file).ReadInteger("A", "x", 0));
  EXPECT_TRUE(DeleteFileForced(file));  // clears read-only first
  EXPECT_FALSE(platform::Current().FileExists(file));
}

}  // namespace
}  // namespace qv::runtime
