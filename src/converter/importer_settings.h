// The converter's user settings (TnxIConfig): window position and state, a few view switches and the
// remembered servers, kept under HKEY_CURRENT_USER\Software\Nexus\NexusDB\2.0\Importer.
//
// Layout of the key:
//   Options\Window                          "left top right bottom" of the main window (text)
//   Options\WindowState                     0 normal, 2 maximized (a minimized window is stored as 0)
//   Options\Splitter                        integer, kept
//   Options\Show Browser                    Boolean, read; always written back as false
//   Options\Live Datasets                   Boolean, read; always written back as false
//   Options\Available Index Fields Sorted   Boolean, kept
//   Options\LastServer                      text, kept
//   Options\Default Timeout                 integer, kept
//   Registered Servers\<name>               one empty subkey per remembered server
// Booleans and integers are DWORD values.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::converter {

inline constexpr const char kImporterSettingsKey[] = "\\Software\\Nexus\\NexusDB\\2.0\\Importer";

// Window states as stored (and as the main window uses them).
enum TNxiWindowState : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

class TnxIConfig {
 public:
  int WindowLeft = 0, WindowTop = 0, WindowRight = 0, WindowBottom = 0;
  int WindowState = wsNormal;
  int Splitter = -1;
  bool ShowBrowser = true;
  bool LiveDatasets = false;
  bool AvailableIndexFieldsSorted = true;
  std::string LastServer;
  int DefaultTimeout = 10000;
  std::vector<std::string> RegisteredServers;

  // Reads every value; a missing value (or key) gives its default. "Window" is read as up to four integers
  // separated by blanks, stopping at the first word that is no integer; a fifth and later number replaces
  // the fourth.
  void LoadSettings(platform::Platform& platform);
  // Deletes "Options" and writes it anew, then deletes "Registered Servers" and creates one subkey per
  // name. Returns the first failure (the remaining values are still written).
  Status SaveSettings(platform::Platform& platform) const;

  // Takes the window's normal position and its state; a minimized window is kept as normal.
  void StoreWindow(int left, int top, int right, int bottom, int state);
  // Whether a stored position applies: the window is not maximized and a bottom was stored.
  bool HasStoredPosition() const { return WindowState != wsMaximized && WindowBottom != 0; }
};

}  // namespace qv::converter
