#include "runtime/trace.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace qv::runtime {
namespace {

using platform::FakePlatform;

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace() = TraceState();
    p.module_path = "C:\\Setup\\install.exe";
    p.AddFolder("C:\\Setup");
  }
  void TearDown() override { Trace() = TraceState(); }
  FakePlatform p;
  platform::ScopedPlatform scope{&p};
};

TEST_F(TraceTest, LineFormatIntervalsAndNextSecond) {
  p.AddFile("C:\\Setup\\trace.log", "");
  Trace().TraceToFile = true;
  Trace().TraceFileName = "C:\\Setup\\trace.log";
  p.tick = 5000;
  WriteTrace("first");
  p.tick = 5015;
  WriteTrace("a NextSecond b");  // dropped, and the next interval still counts from "first"
  p.tick = 65015;
  WriteTrace("second");
  EXPECT_EQ(
      "24.12.2007 14:03:27.046    00.000 - first\r\n"
      "24.12.2007 14:03:27.046 01:00.015 - second\r\n",
      p.FileData("C:\\Setup\\trace.log"));
  ASSERT_EQ(2u, p.debug_lines.size());
  EXPECT_EQ("install:    00.000 first", p.debug_lines[0]);
  EXPECT_EQ("install: 01:00.015 second", p.debug_lines[1]);
}

TEST_F(TraceTest, DefaultFileNameMissingFileAndSwitchesOff) {
  Trace().TraceToFile = true;
  WriteTrace(u8"Größe");  // the file beside the program is created when it cannot be appended to
  EXPECT_EQ(
      "24.12.2007 14:03:27.046    00.000 - Gr\xF6\xDF"
      "e\r\n",
      p.FileData("C:\\Setup\\install.LOG"));
  Trace() = TraceState();
  p.tick = 9000;
  WriteTrace("silent");
  EXPECT_EQ(9000u, Trace().LastTraceTick);  // the tick is taken even when both switches are off
  EXPECT_EQ(1u, p.debug_lines.size());
  p.FailOperation("AppendToFile", platform::kErrSharingViolation);
  Trace().TraceToFile = true;
  std::string before = p.FileData("C:\\Setup\\install.LOG");
  WriteTrace("only debugger");
  EXPECT_EQ(2u, p.debug_lines.size());
  EXPECT_EQ(before, p.FileData("C:\\Setup\\install.LOG"));  // an existing trace is never truncated
}

TEST_F(TraceTest, WizardConfiguration) {
  struct Case {
    bool log_file, dbg_file;
    const char* output_debug;  // nullptr: no value
    bool to_file, to_debugger;
  } cases[] = {
      {false, false, nullptr, false, false}, {true, false, nullptr, true, true}, {false, true, nullptr, false, true},
      {false, false, "ja", false, true},     {false, false, "YES", false, true}, {false, false, " yes", false, false},
  };
  for (const Case& c : cases) {
    FakePlatform fp;
    platform::ScopedPlatform s(&fp);
    fp.module_path = "C:\\Setup\\install.exe";
    if (c.log_file) fp.AddFile("C:\\Setup\\Installer.LOG", "");
    if (c.dbg_file) fp.AddFile("C:\\Setup\\install.DBG", "");
    if (c.output_debug)
      fp.RegWriteString(platform::RegRoot::kLocalMachine, "\\Software\\Morvane", "OutputDebug", c.output_debug);
    Trace() = TraceState();
    ConfigureWizardTrace();
    EXPECT_EQ("C:\\Setup\\Installer.LOG", Trace().TraceFileName);
    EXPECT_EQ(c.to_file, Trace().TraceToFile);
    EXPECT_EQ(c.to_debugger, Trace().TraceToDebugger) << (c.output_debug ? c.output_debug : "-");
  }
  p.RegWriteString(platform::RegRoot::kLocalMachine, "\\Software\\Morvane", "LogFile", "D:\\x.log");
  ConfigureWizardTrace();
  EXPECT_EQ("D:\\x.log", Trace().TraceFileName);
}

// The run log ("/Log="): emptied at the start, every line in the file as soon as it is traced (nothing is
// held back for a later flush), with the trace file off or on beside it.
TEST_F(TraceTest, RunLogGetsEveryLineAtOnce) {
  p.AddFolder("D:\\Logs");
  p.AddFile("D:\\Logs\\run.log", "old run\r\n");
  ASSERT_TRUE(StartRunLog("D:\\Logs\\run.log"));
  EXPECT_EQ("", p.FileData("D:\\Logs\\run.log"));
  WriteTrace(u8"Größe");
  EXPECT_EQ(
      "24.12.2007 14:03:27.046    00.000 - Gr\xF6\xDF"
      "e\r\n",
      p.FileData("D:\\Logs\\run.log"));
  p.AddFile("C:\\Setup\\trace.log", "");
  Trace().TraceToFile = true;
  Trace().TraceFileName = "C:\\Setup\\trace.log";
  WriteTrace("beide");
  EXPECT_NE(std::string::npos, p.FileData("D:\\Logs\\run.log").find(" - beide\r\n"));
  EXPECT_NE(std::string::npos, p.FileData("C:\\Setup\\trace.log").find(" - beide\r\n"));
  // A folder that does not exist: no run log, and tracing goes on as before.
  EXPECT_FALSE(StartRunLog("Q:\\fehlt\\run.log"));
  EXPECT_EQ("", Trace().RunLogFileName);
  WriteTrace("weiter");
  EXPECT_NE(std::string::npos, p.FileData("C:\\Setup\\trace.log").find(" - weiter\r\n"));
}

TEST_F(TraceTest, LastErrors) {
  p.AddFile("C:\\Setup\\install.LOG", "");
  Trace().TraceToFile = true;
  p.last_error = 5;
  try {
    throw std::runtime_error("kaputt");
  } catch (...) {
    TraceLastErrors();
  }
  std::string log = p.FileData("C:\\Setup\\install.LOG");
  EXPECT_NE(std::string::npos, log.find(" - Last Win32-Error: Code: 5. - Zugriff verweigert\r\n"));
  EXPECT_NE(std::string::npos, log.find(" - Last Exception: kaputt\r\n"));
}

}  // namespace
}  // namespace qv::runtime
