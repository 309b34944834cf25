/*
 * Formats each trace message with the date, time and interval since the previous one. It sends the
 * line to the debugger output, a run log and a trace file, as the process-wide TraceState from
 * Trace() allows. StartRunLog empties and names the run log. ConfigureWizardTrace chooses the file
 * name and switches from the registry and from files beside the program. FinalizeTrace writes a
 * closing entry once at exit.
 */
#include "runtime/trace.h"

#include <cstdlib>
#include <exception>

#include "base/encoding.h"
#include "base/text.h"
#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/settings.h"

namespace qv::runtime {

const char kTraceSeparator[] = "######################################################";

TraceState& Trace() {
  static TraceState state;
  return state;
}

namespace {

std::string ProgramBaseName(const std::string& path) {
  std::string name = base::FileNameOf(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Only the file-name part is searched for a dot, so C:\Setup\install.exe with .LOG gives
// C:\Setup\install.LOG and a dot in a folder name is ignored.
std::string WithExtension(const std::string& path, const std::string& ext) {
  std::string name = base::FileNameOf(path);
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? path : path.substr(0, path.size() - (name.size() - dot));
  return base + ext;
}

bool g_finalized = false;

}  // namespace

void WriteTrace(const std::string& message) {
  try {
    // Dropped before the tick is taken, so the next interval still counts from the previous traced
    // line.
    if (message.find("NextSecond") != std::string::npos) return;
    platform::Platform& p = platform::Current();
    TraceState& t = Trace();
    uint32_t now = p.TickCount();
    // 0 means nothing traced yet and gives 00.000; ticks 5000 then 65015 give 60015. Unsigned
    // subtraction stays right across a wraparound of the tick counter.
    uint32_t interval = t.LastTraceTick == 0 ? 0 : now - t.LastTraceTick;
    t.LastTraceTick = now;
    if (t.TraceToDebugger || t.TraceToFile) {
      p.DebugOutput(ProgramBaseName(p.ModulePath()) + ": " + FormatElapsed(interval) + " " + message);
    }
    if (!t.TraceToFile && t.RunLogFileName.empty()) return;
    base::LocalTime ts = p.Now();
    std::string line = p.ShortDate(ts) + " " + ZeroPad(ts.hour, 2) + ":" + ZeroPad(ts.minute, 2) + ":" +
                       ZeroPad(ts.second, 2) + "." + ZeroPad(ts.millisecond, 3) + " " + FormatElapsed(interval) +
                       " - " + message + "\r\n";
    // Converted to Windows-1252, so ö and ß end up as single bytes.
    std::string ansi = base::Utf8ToCp1252(line);
    // The run log gets each line in one append of its own (opened, written, closed).
    if (!t.RunLogFileName.empty()) (void)p.AppendToFile(t.RunLogFileName, ansi);
    if (!t.TraceToFile) return;
    std::string file = t.TraceFileName.empty() ? WithExtension(p.ModulePath(), ".LOG") : t.TraceFileName;
    // A file that exists but cannot be appended to (held by another program) is never truncated: the
    // line is lost instead of the trace. Only a missing file is created anew.
    if (!p.AppendToFile(file, ansi).ok() && !p.FileExists(file)) (void)p.WriteWholeFile(file, ansi);
  } catch (...) {
    // The trace never disturbs the program.
  }
}

bool StartRunLog(const std::string& path) {
  Trace().RunLogFileName.clear();
  // The run log is named only after it was emptied successfully.
  if (path.empty() || !platform::Current().WriteWholeFile(path, "").ok()) return false;
  Trace().RunLogFileName = path;
  return true;
}

void TraceLastErrors() {
  platform::Platform& p = platform::Current();
  uint32_t code = p.LastError();
  if (code != 0) {
    WriteTrace("Last Win32-Error: Code: " + std::to_string(static_cast<int32_t>(code)) + ". - " + p.ErrorText(code));
  }
  if (std::current_exception()) {
    std::string text = ExceptionText();
    if (!text.empty()) WriteTrace("Last Exception: " + text);
  }
}

void ConfigureWizardTrace() {
  platform::Platform& p = platform::Current();
  TraceState& t = Trace();
  t.TraceFileName = ReadRegString("\\Software\\Morvane", "LogFile", "", platform::RegRoot::kLocalMachine);
  if (t.TraceFileName.empty()) t.TraceFileName = base::FolderOf(p.ModulePath()) + "Installer.LOG";
  // The trace file is switched on just by its existence.
  t.TraceToFile = p.FileExists(t.TraceFileName);
  // Registered after the platform exists, so it runs before the platform goes away.
  static bool registered = false;
  // Only with the default platform, and only once per process.
  if (!registered && &p == &platform::DefaultPlatform()) {
    registered = true;
    std::atexit([] { FinalizeTrace(); });
  }
  if (p.FileExists(WithExtension(p.ModulePath(), ".DBG")) || t.TraceToFile) {
    t.TraceToDebugger = true;
  } else {
    t.TraceToDebugger =
        StrIsTrue(ReadRegString("\\Software\\Morvane", "OutputDebug", "F", platform::RegRoot::kLocalMachine));
  }
}

void FinalizeTrace() {
  // Guarded so a second call, explicit or from atexit, does nothing.
  if (g_finalized) return;
  g_finalized = true;
  if (Trace().TraceToFile) {
    WriteTrace("DEBUGUTIL - finalization-Kette aufgerufen");
    TraceLastErrors();
  }
  Trace().TraceFileName.clear();
}

}  // namespace qv::runtime
