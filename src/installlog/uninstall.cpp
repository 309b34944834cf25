#include "installlog/uninstall.h"

#include <algorithm>
#include <map>

#include "base/encoding.h"
#include "base/text.h"
#include "installlog/install_log.h"

namespace qv::installlog {
namespace {

// A list sorted alphabetically ignoring case, without duplicates (the first spelling wins).
class SortedList {
 public:
  void Add(const std::string& s) { items_.emplace(base::ToUpperText(s), s); }
  bool Contains(const std::string& s) const { return items_.count(base::ToUpperText(s)) != 0; }
  size_t size() const { return items_.size(); }
  template <class F>
  void ForEach(F f) const {
    for (const auto& [key, value] : items_) f(value);
  }

 private:
  std::map<std::string, std::string> items_;
};

// A path this procedure may act on: a drive path ("C:\...") or a network path ("\\server\...") without
// control characters. Relative paths (an "@" entry before any "Destination: " line, a damaged line) have
// no defined meaning and are skipped.
bool IsUsablePath(const std::string& p) {
  for (unsigned char c : p) {
    if (c < 0x20) return false;
  }
  const bool drive =
      p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && p[2] == '\\';
  const bool unc = p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
  return drive || unc;
}

std::string FileNameOf(const std::string& path) {
  const size_t pos = path.find_last_of('\\');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// True for "C:\" or "\\server\share\" (and anything shorter): never removed with everything below it.
bool IsRootFolder(const std::string& folder) {
  if (folder.size() <= 3) return true;
  if (folder.compare(0, 2, "\\\\") == 0) {
    size_t slashes = 0;
    for (size_t i = 2; i < folder.size(); ++i) slashes += folder[i] == '\\';
    return slashes <= 2;
  }
  return false;
}

bool InsideAny(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    const std::string nf = NormalizePath(f);
    if (!nf.empty() && IsPathInside(path, nf)) return true;
  }
  return false;
}

// Strictly below one of the folders (not the folder itself).
bool BelowAny(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    const std::string nf = NormalizePath(f);
    if (nf.empty() || !IsPathInside(path, nf)) continue;
    std::string a = path, b = nf;
    if (a.back() != '\\') a += '\\';
    if (b.back() != '\\') b += '\\';
    if (a.size() > b.size()) return true;
  }
  return false;
}

bool KeyInside(const std::string& key, const std::vector<std::string>& keys) {
  std::string k = key;
  if (k.empty() || k[0] != '\\') k = "\\" + k;
  if (k.find("\\\\") != std::string::npos) return false;
  if (k.back() != '\\') k += '\\';
  for (std::string allowed : keys) {
    if (allowed.empty()) continue;
    if (allowed[0] != '\\') allowed = "\\" + allowed;
    if (allowed.back() != '\\') allowed += '\\';
    if (k.size() >= allowed.size() && base::EqualsIgnoreCase(k.substr(0, allowed.size()), allowed)) return true;
  }
  return false;
}

// Everything one run of DoUninstall collects from the log and carries from stage to stage.
struct UninstallRun {
  UninstallRun(std::vector<std::string>& lines, const UninstallOptions& options, UninstallSystem& system,
               UninstallUi& ui)
      : lines(lines), options(options), system(system), ui(ui), scope(options.scope), confined(scope.active()) {}

  // An entry outside the scope: traced, and the empty path that makes every stage pass it by.
  std::string Skip(const std::string& what, const std::string& entry) {
    ui.Trace("Eintrag außerhalb der Installation übersprungen: " + what + entry);
    return std::string();
  }
  // The form in which an entry is acted on: unchanged without a scope, else normalised and confined
  // (empty = skipped).
  std::string Confine(const char* what, const std::string& f, bool allow_star) {
    if (!confined) return f;
    const std::string n = NormalizePath(f, allow_star);
    if (n.empty() || !InsideAny(n, scope.folders)) return Skip(what, f);
    if (FileNameOf(n) == "*" && !BelowAny(base::FolderOf(n), scope.folders)) return Skip(what, f);
    return n;
  }
  void AddFile(const std::string& f) {
    if (!IsUsablePath(f)) return;
    files.Add(f);
    dirs.Add(base::FolderOf(f));
  }

  std::vector<std::string>& lines;
  const UninstallOptions& options;
  UninstallSystem& system;
  UninstallUi& ui;
  const RemovalScope& scope;
  const bool confined;

  SortedList dirs, files, quiet, servers;
  // Installation folders themselves (and their parents) are never removed with everything below them:
  // they hold the user's own files.
  SortedList protected_folders;
  SortedList installed;                     // files the log itself installed (for the servers to unregister)
  std::vector<std::string> shared;          // released only once the run is confirmed
  std::vector<std::string> server_entries;  // "Reg Server: " entries before they are confined
  std::vector<std::string> firewall_rules;  // names of the firewall rules to remove
  std::string destination;
  int destination_changes = 0;
  bool server_in_log = false;
  bool service_in_log = false;
};

// One line of the log into the run's lists.
void CollectLine(UninstallRun& run, const std::string& line) {
  const std::string& destination = run.destination;
  std::string payload;
  if (HasPrefix(line, kProductId, &payload)) {
    if (base::EqualsIgnoreCase(payload, kServerProductId)) run.server_in_log = true;
    if (base::EqualsIgnoreCase(payload, kServiceProductId)) run.service_in_log = true;
  } else if (HasPrefix(line, kDestination, &payload)) {
    run.protected_folders.Add(payload);
    if (payload != destination) {
      run.destination = payload;
      ++run.destination_changes;
    }
  } else if (HasPrefix(line, kRegServer, &payload)) {
    run.server_entries.push_back(FromLogPath(payload, destination));
  } else if (HasPrefix(line, kMadeDir, &payload)) {
    const std::string dir = run.Confine("Made Dir: ", FromLogPath(payload, destination), false);
    if (IsUsablePath(dir)) run.dirs.Add(dir);
  } else if (HasPrefix(line, kFileCopy, &payload)) {
    const std::string f = run.Confine("File Copy: ", FromLogPath(payload, destination), false);
    run.AddFile(f);
    run.installed.Add(f);
  } else if (HasPrefix(line, kFileCreate, &payload)) {
    const std::string f = run.Confine("File Create: ", FromLogPath(payload, destination), true);
    run.AddFile(f);
    run.quiet.Add(f);
  } else if (HasPrefix(line, kFileDelete, &payload)) {
    run.quiet.Add(run.confined ? NormalizePath(FromLogPath(payload, destination)) : FromLogPath(payload, destination));
  } else if (HasPrefix(line, kShellLink, &payload)) {
    if (!run.confined) {
      run.AddFile(payload);
    } else {
      const std::string f = NormalizePath(payload);
      if (!f.empty() && base::EndsWithIgnoreCase(f, ".lnk") &&
          (InsideAny(f, run.scope.folders) || InsideAny(f, run.scope.link_folders)))
        run.AddFile(f);
      else
        run.Skip("Shell Link: ", payload);
    }
  } else if (HasPrefix(line, kDeleteLink, &payload)) {
    run.quiet.Add(run.confined ? NormalizePath(payload) : payload);
  } else if (HasPrefix(line, kFirewallRule, &payload)) {
    // Only a rule of the form the server installation gives, for a program inside the scope: the log is
    // writable for users, the firewall is not.
    const std::string program = ServerFirewallRuleProgram(payload);
    const std::string confined = run.confined ? NormalizePath(program) : program;
    if (IsUsablePath(confined) && base::EndsWithIgnoreCase(confined, ".exe") &&
        (!run.confined || InsideAny(confined, run.scope.folders)))
      run.firewall_rules.push_back(payload);
    else
      run.Skip("Firewall Rule: ", payload);
  } else if (HasPrefix(line, kSharedFile, &payload)) {
    std::string f = FromLogPath(payload, destination);
    if (run.confined) {
      f = NormalizePath(f);
      if (!f.empty() && !InsideAny(f, run.scope.folders) && !run.system.SharedFileRegistered(f))
        f = run.Skip("Shared File: ", payload);
    }
    if (IsUsablePath(f)) {
      run.shared.push_back(f);
      run.installed.Add(f);
    }
  }
}

// The first pass over the log: collects what to remove. The first four stages (shared files, program
// folders, groups, registry) are progress marks at the quarters of the log; the registry stage stays
// open until the registry pass has run.
void CollectEntries(UninstallRun& run) {
  run.ui.StageStarted(UninstallStage::kSharedFiles);
  const size_t n = run.lines.size();
  const size_t quarter = n / 4;
  int marks = 0;
  auto advance_marks = [&](size_t i) {
    for (int k = 1; k <= 3; ++k) {
      if (marks < k && i >= k * quarter) {
        run.ui.StageFinished(static_cast<UninstallStage>(k - 1));
        run.ui.StageStarted(static_cast<UninstallStage>(k));
        marks = k;
      }
    }
  };
  for (size_t i = 0; i < n; ++i) {
    advance_marks(i);
    CollectLine(run, run.lines[i]);
  }
  advance_marks(n);  // an empty list still passes all three marks
}

// The servers to unregister: with a scope only those below its folders that the log itself installed.
void ConfineServers(UninstallRun& run) {
  for (const std::string& entry : run.server_entries) {
    if (!run.confined) {
      run.servers.Add(entry);
      continue;
    }
    const std::string f = NormalizePath(base::Trim(entry));
    if (!f.empty() && InsideAny(f, run.scope.folders) && run.installed.Contains(f))
      run.servers.Add(f);
    else
      run.Skip("Reg Server: ", entry);
  }
}

// The folder question: only when the log names exactly one destination. True when the user aborts.
bool FolderDeclined(UninstallRun& run) {
  const UninstallOptions& options = run.options;
  if (run.destination_changes != 1 || options.expected_folder.empty() ||
      base::EqualsIgnoreCase(run.destination, options.expected_folder))
    return false;
  return run.ui.AskAbortForFolder(FolderQuestionText(options.wording, run.destination));
}

// A database server log: the running server must give up its connections first. True when the user keeps
// them (nothing was asked of the server then); otherwise waits, bounded, until the server has closed.
bool ServerKept(UninstallRun& run) {
  if (!run.server_in_log) return false;
  const remote::ServerStop stop = remote::StopServerByWindow(
      run.system, [&run](int n) { return run.ui.ConfirmServerTermination(ConnectionQuestionText(n)); },
      run.options.server_shutdown_timeout_ms, run.options.server_shutdown_poll_ms);
  return stop == remote::ServerStop::kDeclined;
}

// Shared files: the references are released now that the run is confirmed; a file no installation uses
// any more is removed with the others.
void ReleaseSharedFiles(UninstallRun& run) {
  for (const std::string& f : run.shared) {
    if (run.system.ReleaseSharedFileRef(f)) run.AddFile(f);
  }
}

// Unregisters the servers before anything is deleted.
void UnregisterServers(UninstallRun& run) {
  run.servers.ForEach([&](const std::string& entry) {
    const std::string path = base::Trim(entry);
    if (!IsUsablePath(path)) return;
    bool started;
    if (base::EndsWithIgnoreCase(path, ".exe")) {
      started = run.system.StartProgram(path, "/UnregServer", base::FolderOf(path));
    } else {
      const std::string quoted = path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
      started = run.system.StartProgram("regsvr32.exe", "/u /s " + quoted, std::string());
    }
    if (!started) run.ui.ShowMessage(FileNameOf(path) + " konnte nicht deregistriert werden!");
    run.system.Sleep(run.options.server_unregister_wait_ms);
  });
}

// The database service (uninstaller only).
void RemoveDatabaseService(UninstallRun& run) {
  const std::string& destination = run.destination;
  const bool destination_in_scope = !run.confined || (!NormalizePath(destination).empty() &&
                                                      InsideAny(NormalizePath(destination), run.scope.folders));
  if (!run.options.remove_service || !run.service_in_log || !IsUsablePath(destination) || !destination_in_scope ||
      !run.system.FileExists(destination + "nxServer.exe"))
    return;
  if (!run.system.StartProgram(destination + "nxServer.exe", "/UNINSTALL /SILENT", destination)) {
    run.ui.ShowMessage("DB-Service konnte nicht beendet werden!");
  }
  run.system.Sleep(run.options.service_wait_ms);
}

// The server's firewall rules go with it; a rule the firewall keeps is traced, never fatal.
void RemoveFirewallRules(UninstallRun& run) {
  for (const std::string& name : run.firewall_rules) {
    if (run.system.RemoveFirewallRule(name))
      run.ui.Trace("Firewall-Regel entfernt: " + name);
    else
      run.ui.Trace("Firewall-Regel konnte nicht entfernt werden: " + name);
  }
}

// Registry pass in file order. A key and its values are handled under the root in force when the key
// was named, also when a "RegDB RootKey: " line comes between the key and the next one.
void RemoveRegistryEntries(UninstallRun& run) {
  UninstallSystem& system = run.system;
  RegRoot root = RegRoot::kCurrentUser;
  RegRoot key_root = root;
  std::string key;
  std::string payload;
  for (const std::string& line : run.lines) {
    if (HasPrefix(line, kRegRootKey, &payload)) {
      root = payload == "HKEY_LOCAL_MACHINE" ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
    } else if (HasPrefix(line, kRegKey, &payload)) {
      if (!key.empty()) system.DeleteRegistryKeyIfEmpty(key_root, key);
      key = payload;
      key_root = root;
      if (run.confined && !KeyInside(key, run.scope.keys)) {
        run.Skip("RegDB Key: ", payload);
        key.clear();
      }
    } else if (HasPrefix(line, kRegName, &payload)) {
      if (!key.empty()) system.DeleteRegistryValue(key_root, key, payload);
    }
  }
  if (!key.empty()) system.DeleteRegistryKeyIfEmpty(key_root, key);
}

// True when a "*" entry's folder must not be removed with everything below it: a root, or an installation
// folder or one of its parents.
bool IsProtectedFolder(const UninstallRun& run, const std::string& folder) {
  bool is_protected = IsRootFolder(folder);
  run.protected_folders.ForEach([&](const std::string& p) {
    const std::string with_slash = (!p.empty() && p.back() != '\\') ? p + '\\' : p;
    if (with_slash.size() >= folder.size() && base::EqualsIgnoreCase(with_slash.substr(0, folder.size()), folder)) {
      is_protected = true;
    }
  });
  return is_protected;
}

// Standard files: deletes the files (a "*" entry: its folder with everything below it); `lines` becomes
// the list of files that stay behind. Advances the progress bar by one per file.
void DeleteFiles(UninstallRun& run, int& position) {
  run.lines.clear();
  run.files.ForEach([&](const std::string& f) {
    if (FileNameOf(f) == "*") {
      const std::string folder = base::FolderOf(f);
      if (!IsProtectedFolder(run, folder)) run.system.DeleteFolder(folder);
    } else if (!run.system.DeleteFileForced(f) && !run.quiet.Contains(f) && run.system.FileExists(f)) {
      run.lines.push_back(f);
    }
    run.ui.ProgressPosition(position++);
  });
}

// Folder objects: every folder of a removed file or a made folder, and each of its parents, when empty.
void RemoveEmptyFolders(UninstallRun& run, int& position) {
  run.dirs.ForEach([&](const std::string& d) {
    std::string folder = d;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    for (size_t pos = folder.size(); pos > 0;) {
      const size_t slash = folder.rfind('\\', pos - 1);
      if (slash == std::string::npos) break;
      run.system.RemoveEmptyFolder(folder.substr(0, slash + 1));
      pos = slash;
    }
    run.ui.ProgressPosition(position++);
  });
}

}  // namespace

std::vector<std::string> ProductRegistryKeys() {
  return {"\\SOFTWARE\\Morvane", "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
}

std::string FolderQuestionText(FolderQuestionWording wording, const std::string& destination) {
  if (wording == FolderQuestionWording::kWizard) {
    return "Der Ordner der zu entfernenden Dateien entspricht nicht dem \nder Deinstallationslogdatei! "
           "Es werden Dateinen in \n\"" +
           destination +
           "\" gelöscht! \nSoll der Vorgang abgebrochen und der Installationsassistent \n"
           "beendet werden?";
  }
  return "Der Ordner der zu entfernenden Dateien entspricht nicht dem \r\ndes Deinstallationsassistenten! "
         "Es werden Dateinen in \r\n\"" +
         destination +
         "\" gelöscht! \r\nSoll der Vorgang abgebrochen und der Deinstallationsassistent \r\n"
         "beendet werden?";
}

std::string ConnectionQuestionText(int connections) {
  return "Es sind " + std::to_string(connections) + " Verbindungen mit dem Datenbankserver aktiv! \r" +
         "Sind Sie sicher, daß Sie den Datenbankserver terminieren wollen?";
}

UninstallOutcome DoUninstall(std::vector<std::string>& lines, const UninstallOptions& options, UninstallSystem& system,
                             UninstallUi& ui) {
  ui.Trace("-DoUninstall");
  UninstallRun run(lines, options, system, ui);
  if (!options.expected_folder.empty()) run.protected_folders.Add(options.expected_folder);
  CollectEntries(run);
  ConfineServers(run);

  // The two questions come before any change: a declined run leaves the machine and `lines` as they were.
  if (FolderDeclined(run)) return UninstallOutcome::kFolderDeclined;
  if (ServerKept(run)) return UninstallOutcome::kServerDeclined;

  ReleaseSharedFiles(run);
  UnregisterServers(run);
  RemoveDatabaseService(run);
  RemoveFirewallRules(run);
  RemoveRegistryEntries(run);
  ui.StageFinished(UninstallStage::kRegistry);

  ui.StageStarted(UninstallStage::kStandardFiles);
  const int total = static_cast<int>(run.files.size() + run.dirs.size());
  if (total >= 1) ui.ProgressRange(total - 1);
  int position = 0;
  DeleteFiles(run, position);
  ui.StageFinished(UninstallStage::kStandardFiles);

  ui.StageStarted(UninstallStage::kFolderObjects);
  RemoveEmptyFolders(run, position);
  ui.StageFinished(UninstallStage::kFolderObjects);
  return UninstallOutcome::kCompleted;
}

}  // namespace qv::installlog
