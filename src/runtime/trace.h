// The trace log of the setup wizard: time-stamped lines appended to a trace file and sent to the
// debugger output. Switched on by the presence of the trace file (see ConfigureWizardTrace).
//
// File line:     <short date> <hh:mm:ss>.<mmm> <FormatElapsed interval> - <message>   (ANSI, CR LF)
// Debugger line: <program name without folder and extension>: <interval> <message>
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

namespace qv::runtime {

using base::FormatElapsed;
using base::ZeroPad;

// Process-wide trace state (main thread only).
struct TraceState {
  bool TraceToFile = false;
  bool TraceToDebugger = false;
  std::string TraceFileName;  // empty: the program path with the extension ".LOG"
  uint32_t LastTraceTick = 0;
  // The run log named on the command line ("/Log="): every line also goes there, whether tracing to the
  // trace file is on or not. Empty: none.
  std::string RunLogFileName;
};
TraceState& Trace();

// Writes one line. A message containing "NextSecond" is dropped completely (no line, tick unchanged).
// Never throws; a file that cannot be written costs only the file line.
void WriteTrace(const std::string& message);

// Writes "Last Win32-Error: Code: <n>. - <text>" when the last error is non-zero, and
// "Last Exception: <text>" while an exception is being handled.
void TraceLastErrors();

// Starts the run log: creates (or empties) `path` and from then on appends every trace line to it, each
// line written through to the file before WriteTrace returns (a killed process leaves every line it
// traced). False when the file cannot be created; the run log stays off then.
bool StartRunLog(const std::string& path);

// The wizard's start-up configuration: TraceFileName from HKLM "\Software\Morvane" "LogFile" or the
// wizard's folder + "Installer.LOG"; TraceToFile when that file exists; TraceToDebugger when a ".DBG" file
// beside the program exists, when tracing to file, or when "OutputDebug" is a true text.
void ConfigureWizardTrace();

// The end of the trace at process exit: when tracing to file, writes
// "DEBUGUTIL - finalization-Kette aufgerufen" and TraceLastErrors, then clears TraceFileName.
// Safe to call more than once (only the first call writes).
void FinalizeTrace();

// The 54 "#" separator line of the wizard.
extern const char kTraceSeparator[];

}  // namespace qv::runtime
