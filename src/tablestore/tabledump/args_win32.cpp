/*
 * Rebuilds the arguments as UTF-8 from the wide command line, one string per argument, falling
 * back to argv unchanged when the line cannot be split.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "tablestore/tabledump/args.h"

std::vector<std::string> Utf8Args(int argc, char** argv) {
  int n = 0;
  const qv::platform::win32::LocalMemory<LPWSTR*> w(CommandLineToArgvW(GetCommandLineW(), &n));
  if (!w) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(qv::platform::win32::U(w.get()[i]));
  return out;
}
