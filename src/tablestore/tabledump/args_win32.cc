/*
 * Rebuilds the arguments from the wide command line, converting each to UTF-8, and returns argv
 * unchanged when the line cannot be split.
 */
#include <windows.h>
#include <shellapi.h>

#include "tablestore/tabledump/args.h"

std::vector<std::string> Utf8Args(int argc, char** argv) {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    // Length -1 makes the count include the terminator, so the string gets len - 1 characters.
    int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(len > 0 ? static_cast<size_t>(len - 1) : 0, '\0');
    if (len > 1) WideCharToMultiByte(CP_UTF8, 0, w[i], -1, &s[0], len, nullptr, nullptr);
    out.push_back(s);
  }
  LocalFree(w);
  return out;
}
