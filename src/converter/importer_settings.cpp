/*
 * Loads and saves TnxIConfig as registry values under the current user's importer key through the
 * platform layer. Loading falls back to defaults for missing or malformed values, and saving
 * rebuilds both subkeys from scratch so no stale value survives.
 */
#include "converter/importer_settings.h"

#include <cstdint>

#include "converter/command_line.h"

namespace qv::converter {
namespace {

using platform::RegRoot;

std::string OptionsKey() { return std::string(kImporterSettingsKey) + "\\Options"; }
std::string ServersKey() { return std::string(kImporterSettingsKey) + "\\Registered Servers"; }

int ReadInt(platform::Platform& p, const std::string& name, int def) {
  auto v = p.RegReadDword(RegRoot::kCurrentUser, OptionsKey(), name);
  // The DWORD is cast to int, so a stored 0xFFFFFFFF gives back the Splitter default of -1 that
  // SaveSettings wrote.
  return v.ok() ? static_cast<int>(v.value()) : def;
}

bool ReadBool(platform::Platform& p, const std::string& name, bool def) {
  auto v = p.RegReadDword(RegRoot::kCurrentUser, OptionsKey(), name);
  return v.ok() ? v.value() != 0 : def;
}

}  // namespace

void TnxIConfig::LoadSettings(platform::Platform& p) {
  int window[4] = {0, 0, 0, 0};
  auto text = p.RegReadString(RegRoot::kCurrentUser, OptionsKey(), "Window");
  if (text.ok()) {
    const std::string& t = text.value();
    size_t pos = 0;
    int count = 0;
    // Words are split at single blanks, and runs of blanks are skipped.
    while (pos < t.size()) {
      size_t start = t.find_first_not_of(' ', pos);
      if (start == std::string::npos) break;
      size_t end = t.find(' ', start);
      std::string word = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
      pos = end == std::string::npos ? t.size() : end;
      long long n = StrToIntDef(word, 0);
      // Parsing with two different defaults tells a real "0" from a word that is no integer,
      // because only a failed parse returns each default.
      if (n == 0 && StrToIntDef(word, 1) == 1) break;  // not an integer
      if (n < INT32_MIN || n > INT32_MAX) break;
      // The index stops at 3, so "10 20 300 400 7" gives left 10, top 20, right 300 and bottom 7.
      window[count < 3 ? count : 3] = static_cast<int>(n);
      ++count;
    }
  }
  WindowLeft = window[0];
  WindowTop = window[1];
  WindowRight = window[2];
  WindowBottom = window[3];
  WindowState = ReadInt(p, "WindowState", wsNormal);
  // A stored minimized state is never restored, so the window cannot come back minimized.
  if (WindowState == wsMinimized) WindowState = wsNormal;
  Splitter = ReadInt(p, "Splitter", -1);
  ShowBrowser = ReadBool(p, "Show Browser", true);
  LiveDatasets = ReadBool(p, "Live Datasets", false);
  AvailableIndexFieldsSorted = ReadBool(p, "Available Index Fields Sorted", true);
  auto last = p.RegReadString(RegRoot::kCurrentUser, OptionsKey(), "LastServer");
  LastServer = last.ok() ? last.value() : std::string();
  DefaultTimeout = ReadInt(p, "Default Timeout", 10000);
  RegisteredServers.clear();
  auto servers = p.RegEnumSubkeys(RegRoot::kCurrentUser, ServersKey());
  if (servers.ok()) RegisteredServers = servers.value();
}

Status TnxIConfig::SaveSettings(platform::Platform& p) const {
  Status first;
  // Records only the first failing status; later writes still run.
  auto keep = [&first](const Status& s) {
    if (first.ok() && !s.ok()) first = s;
  };
  const std::string options = OptionsKey();
  // Removing the whole key first drops values that are no longer written.
  if (p.RegKeyExists(RegRoot::kCurrentUser, options)) keep(p.RegRemoveKey(RegRoot::kCurrentUser, options));
  std::string window = std::to_string(WindowLeft) + " " + std::to_string(WindowTop) + " " +
                       std::to_string(WindowRight) + " " + std::to_string(WindowBottom);
  keep(p.RegWriteString(RegRoot::kCurrentUser, options, "Window", window));
  int state = WindowState == wsMinimized ? wsNormal : WindowState;
  keep(p.RegWriteDword(RegRoot::kCurrentUser, options, "WindowState", static_cast<uint32_t>(state)));
  keep(p.RegWriteDword(RegRoot::kCurrentUser, options, "Splitter", static_cast<uint32_t>(Splitter)));
  // Both switches are written as false whatever the fields hold.
  keep(p.RegWriteDword(RegRoot::kCurrentUser, options, "Show Browser", 0));
  keep(p.RegWriteDword(RegRoot::kCurrentUser, options, "Live Datasets", 0));
  keep(p.RegWriteDword(RegRoot::kCurrentUser, options, "Available Index Fields Sorted",
                       AvailableIndexFieldsSorted ? 1u : 0u));
  keep(p.RegWriteString(RegRoot::kCurrentUser, options, "LastServer", LastServer));
  keep(p.RegWriteDword(RegRoot::kCurrentUser, options, "Default Timeout", static_cast<uint32_t>(DefaultTimeout)));
  const std::string servers = ServersKey();
  if (p.RegKeyExists(RegRoot::kCurrentUser, servers)) keep(p.RegRemoveKey(RegRoot::kCurrentUser, servers));
  keep(p.RegEnsureKey(RegRoot::kCurrentUser, servers));
  for (const auto& name : RegisteredServers)
    if (!name.empty() && name.find('\\') == std::string::npos)
      keep(p.RegEnsureKey(RegRoot::kCurrentUser, servers + "\\" + name));
  return first;
}

void TnxIConfig::StoreWindow(int left, int top, int right, int bottom, int state) {
  WindowLeft = left;
  WindowTop = top;
  WindowRight = right;
  WindowBottom = bottom;
  // Any state but maximized, whether minimized or unknown, is stored as normal.
  WindowState = state == wsMaximized ? wsMaximized : wsNormal;
}

}  // namespace qv::converter
