/*
 * Gives the wizard's tests a fake environment and a fake set of work steps. File, registry and
 * system-data calls read and write plain string maps, so a test can seed state before a run and
 * inspect it afterwards. Registry entries are keyed "HKLM" or "HKCU" + key + "|" + name, and
 * system-data entries "Section|Key". FakeWork::CopyFiles records the call, runs the test's hook
 * and captures the phase and component selection before returning the configured result.
 */
#include "wizard/tests/fake_env.h"

#include <stdexcept>

#include "base/scramble.h"
#include "wizard/model/startup.h"

namespace qv::wizard::testing {

bool FakeEnv::FileExists(const std::string& path) { return files.count(path) != 0; }

bool FakeEnv::ReadFile(const std::string& path, std::string* content) {
  auto it = files.find(path);
  if (it == files.end()) return false;
  *content = it->second;
  return true;
}

bool FakeEnv::WriteFile(const std::string& path, const std::string& content) {
  files[path] = content;
  return true;
}

// Returns false when the path was not stored, so a test can tell a missed delete.
bool FakeEnv::DeleteFileForced(const std::string& path) { return files.erase(path) != 0; }

std::string FakeEnv::ReadRegString(RegRoot root, const std::string& key, const std::string& name,
                                   const std::string& def) {
  // No separator follows the root, so a key beginning with a backslash yields the same string
  // SetReg builds.
  auto it = registry.find((root == RegRoot::kLocalMachine ? "HKLM" : "HKCU") + key + "|" + name);
  return it == registry.end() ? def : it->second;
}

bool FakeEnv::WriteRegString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
  registry[(root == RegRoot::kLocalMachine ? "HKLM" : "HKCU") + key + "|" + name] = value;
  return true;
}

std::string FakeEnv::SpecialFolder(int kind) {
  static const char* const names[] = {"C:\\Windows\\System32\\",   "C:\\Windows\\",
                                      "C:\\Programme\\",           "C:\\Programme\\Gemeinsame Dateien\\",
                                      "C:\\Users\\u\\Desktop\\",   "C:\\Users\\u\\Startmenu\\",
                                      "C:\\Users\\u\\Programs\\",  "C:\\Users\\u\\Startup\\",
                                      "C:\\Users\\u\\Documents\\", "C:\\Users\\u\\Pictures\\",
                                      "C:\\Users\\u\\AppData\\"};
  // A non-empty error makes every call throw, whatever kind is asked.
  if (!special_folder_error.empty()) throw std::runtime_error(special_folder_error);
  // kind indexes the table unchecked; only 0..10 are valid.
  return names[kind];
}

std::string FakeEnv::SystemDatReadString(const std::string& s, const std::string& k, const std::string& def) {
  auto it = system_dat.find(s + "|" + k);
  return it == system_dat.end() ? def : it->second;
}

void FakeEnv::SystemDatWriteString(const std::string& s, const std::string& k, const std::string& v) {
  system_dat[s + "|" + k] = v;
}

bool FakeEnv::AppWindowExists(const std::string& title) {
  for (const std::string& t : window_titles)
    if (t == title) return true;
  return false;
}

bool FakeEnv::Traced(const std::string& line) const {
  for (const std::string& t : trace)
    if (t == line) return true;
  return false;
}

bool FakeWork::CopyFiles(WizardContext& ctx) {
  calls.push_back("CopyFiles");
  if (during_copy) during_copy();
  // Phase and selection are read after during_copy, so they show what the hook changed.
  phase = ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe";
  selected.clear();
  for (size_t i = 0; i < ctx.state().Komps.size(); ++i) selected.push_back(ctx.state().IsKompSelected(i));
  if (!copy_ok) ctx.view().ShowError("Kopieren fehlgeschlagen");
  return copy_ok;
}

std::string ScrambleScript(const std::string& plain) { return qv::base::ScrambleLines(plain); }

}  // namespace qv::wizard::testing
