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
  SortedList dirs, files, quiet, servers;
  // Installation folders themselves (and their parents) are never removed with everything below them:
  // they hold the user's own files.
  SortedList protected_folders;
  if (!options.expected_folder.empty()) protected_folders.Add(options.expected_folder);
  std::vector<std::string> shared;  // released only once the run is confirmed
  std::string destination;
  int destination_changes = 0;
  bool server_in_log = false;
  bool service_in_log = false;

  const RemovalScope& scope = options.scope;
  const bool confined = scope.active();
  // The form in which an entry is acted on: unchanged without a scope, else normalised and confined
  // (empty = skipped).
  auto skip = [&](const std::string& what, const std::string& entry) {
    ui.Trace("Eintrag außerhalb der Installation übersprungen: " + what + entry);
    return std::string();
  };
  auto confine = [&](const char* what, const std::string& f, bool allow_star) -> std::string {
    if (!confined) return f;
    const std::string n = NormalizePath(f, allow_star);
    if (n.empty() || !InsideAny(n, scope.folders)) return skip(what, f);
    if (FileNameOf(n) == "*" && !BelowAny(base::FolderOf(n), scope.folders)) return skip(what, f);
    return n;
  };
  auto add_file = [&](const std::string& f) {
    if (!IsUsablePath(f)) return;
    files.Add(f);
    dirs.Add(base::FolderOf(f));
  };
  SortedList installed;  // files the log itself installed (for the servers to unregister)
  std::vector<std::string> server_entries;

  // First pass: collect, with the progress marks at the quarters of the log.
  ui.StageStarted(UninstallStage::kSharedFiles);
  const size_t n = lines.size();
  const size_t quarter = n / 4;
  int marks = 0;
  auto advance_marks = [&](size_t i) {
    for (int k = 1; k <= 3; ++k) {
      if (marks < k && i >= k * quarter) {
        ui.StageFinished(static_cast<UninstallStage>(k - 1));
        ui.StageStarted(static_cast<UninstallStage>(k));
        marks = k;
      }
    }
  };
  std::string payload;
  for (size_t i = 0; i < n; ++i) {
    advance_marks(i);
    const std::string& line = lines[i];
    if (HasPrefix(line, kProductId, &payload)) {
      if (base::EqualsIgnoreCase(payload, kServerProductId)) server_in_log = true;
      if (base::EqualsIgnoreCase(payload, kServiceProductId)) service_in_log = true;
    } else if (HasPrefix(line, kDestination, &payload)) {
      protected_folders.Add(payload);
      if (payload != destination) {
        destination = payload;
        ++destination_changes;
      }
    } else if (HasPrefix(line, kRegServer, &payload)) {
      server_entries.push_back(FromLogPath(payload, destination));
    } else if (HasPrefix(line, kMadeDir, &payload)) {
      const std::string dir = confine("Made Dir: ", FromLogPath(payload, destination), false);
      if (IsUsablePath(dir)) dirs.Add(dir);
    } else if (HasPrefix(line, kFileCopy, &payload)) {
      const std::string f = confine("File Copy: ", FromLogPath(payload, destination), false);
      add_file(f);
      installed.Add(f);
    } else if (HasPrefix(line, kFileCreate, &payload)) {
      const std::string f = confine("File Create: ", FromLogPath(payload, destination), true);
      add_file(f);
      quiet.Add(f);
    } else if (HasPrefix(line, kFileDelete, &payload)) {
      quiet.Add(confined ? NormalizePath(FromLogPath(payload, destination)) : FromLogPath(payload, destination));
    } else if (HasPrefix(line, kShellLink, &payload)) {
      if (!confined) {
        add_file(payload);
      } else {
        const std::string f = NormalizePath(payload);
        if (!f.empty() && base::EndsWithIgnoreCase(f, ".lnk") &&
            (InsideAny(f, scope.folders) || InsideAny(f, scope.link_folders)))
          add_file(f);
        else
          skip("Shell Link: ", payload);
      }
    } else if (HasPrefix(line, kDeleteLink, &payload)) {
      quiet.Add(confined ? NormalizePath(payload) : payload);
    } else if (HasPrefix(line, kSharedFile, &payload)) {
      std::string f = FromLogPath(payload, destination);
      if (confined) {
        f = NormalizePath(f);
        if (!f.empty() && !InsideAny(f, scope.folders) && !system.SharedFileRegistered(f))
          f = skip("Shared File: ", payload);
      }
      if (IsUsablePath(f)) {
        shared.push_back(f);
        installed.Add(f);
      }
    }
  }
  advance_marks(n);  // an empty list still passes all three marks
  for (const std::string& entry : server_entries) {
    if (!confined) {
      servers.Add(entry);
      continue;
    }
    const std::string f = NormalizePath(base::Trim(entry));
    if (!f.empty() && InsideAny(f, scope.folders) && installed.Contains(f))
      servers.Add(f);
    else
      skip("Reg Server: ", entry);
  }

  // The folder question: only when the log names exactly one destination.
  if (destination_changes == 1 && !options.expected_folder.empty() &&
      !base::EqualsIgnoreCase(destination, options.expected_folder)) {
    if (ui.AskAbortForFolder(FolderQuestionText(options.wording, destination))) {
      return UninstallOutcome::kFolderDeclined;
    }
  }

  // A database server log: the running server must give up its connections first.
  if (server_in_log && system.ServerWindowExists()) {
    const int connections = system.ServerConnectionCount();
    if (connections > 0 && !ui.ConfirmServerTermination(ConnectionQuestionText(connections))) {
      return UninstallOutcome::kServerDeclined;
    }
    system.RequestServerShutdown();
    const int step = std::max(1, options.server_shutdown_poll_ms);
    for (int waited = 0; system.ServerWindowExists() && waited < options.server_shutdown_timeout_ms; waited += step) {
      system.WaitResponsive(step);
    }
  }

  // Shared files: release the references now that the run is confirmed.
  for (const std::string& f : shared) {
    if (system.ReleaseSharedFileRef(f)) add_file(f);
  }

  // Unregister servers before anything is deleted.
  servers.ForEach([&](const std::string& entry) {
    const std::string path = base::Trim(entry);
    if (!IsUsablePath(path)) return;
    bool started;
    if (base::EndsWithIgnoreCase(path, ".exe")) {
      started = system.StartProgram(path, "/UnregServer", base::FolderOf(path));
    } else {
      const std::string quoted = path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
      started = system.StartProgram("regsvr32.exe", "/u /s " + quoted, std::string());
    }
    if (!started) ui.ShowMessage(FileNameOf(path) + " konnte nicht deregistriert werden!");
    system.Sleep(options.server_unregister_wait_ms);
  });

  // The database service (uninstaller only).
  const bool destination_in_scope =
      !confined || (!NormalizePath(destination).empty() && InsideAny(NormalizePath(destination), scope.folders));
  if (options.remove_service && service_in_log && IsUsablePath(destination) && destination_in_scope &&
      system.FileExists(destination + "nxServer.exe")) {
    if (!system.StartProgram(destination + "nxServer.exe", "/UNINSTALL /SILENT", destination)) {
      ui.ShowMessage("DB-Service konnte nicht beendet werden!");
    }
    system.Sleep(options.service_wait_ms);
  }

  // Registry pass in file order. A key and its values are handled under the root in force when the key
  // was named, also when a "RegDB RootKey: " line comes between the key and the next one.
  {
    RegRoot root = RegRoot::kCurrentUser;
    RegRoot key_root = root;
    std::string key;
    for (const std::string& line : lines) {
      if (HasPrefix(line, kRegRootKey, &payload)) {
        root = payload == "HKEY_LOCAL_MACHINE" ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
      } else if (HasPrefix(line, kRegKey, &payload)) {
        if (!key.empty()) system.DeleteRegistryKeyIfEmpty(key_root, key);
        key = payload;
        key_root = root;
        if (confined && !KeyInside(key, scope.keys)) {
          skip("RegDB Key: ", payload);
          key.clear();
        }
      } else if (HasPrefix(line, kRegName, &payload)) {
        if (!key.empty()) system.DeleteRegistryValue(key_root, key, payload);
      }
    }
    if (!key.empty()) system.DeleteRegistryKeyIfEmpty(key_root, key);
  }

  ui.StageFinished(UninstallStage::kRegistry);
  ui.StageStarted(UninstallStage::kStandardFiles);
  lines.clear();

  const int total = static_cast<int>(files.size() + dirs.size());
  if (total >= 1) ui.ProgressRange(total - 1);
  int position = 0;
  files.ForEach([&](const std::string& f) {
    if (FileNameOf(f) == "*") {
      const std::string folder = base::FolderOf(f);
      bool is_protected = IsRootFolder(folder);
      protected_folders.ForEach([&](const std::string& p) {
        const std::string with_slash = (!p.empty() && p.back() != '\\') ? p + '\\' : p;
        if (with_slash.size() >= folder.size() && base::EqualsIgnoreCase(with_slash.substr(0, folder.size()), folder)) {
          is_protected = true;
        }
      });
      if (!is_protected) system.DeleteFolder(folder);
    } else if (!system.DeleteFileForced(f) && !quiet.Contains(f) && system.FileExists(f)) {
      lines.push_back(f);
    }
    ui.ProgressPosition(position++);
  });

  ui.StageFinished(UninstallStage::kStandardFiles);
  ui.StageStarted(UninstallStage::kFolderObjects);
  dirs.ForEach([&](const std::string& d) {
    std::string folder = d;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    for (size_t pos = folder.size(); pos > 0;) {
      const size_t slash = folder.rfind('\\', pos - 1);
      if (slash == std::string::npos) break;
      system.RemoveEmptyFolder(folder.substr(0, slash + 1));
      pos = slash;
    }
    ui.ProgressPosition(position++);
  });
  ui.StageFinished(UninstallStage::kFolderObjects);
  return UninstallOutcome::kCompleted;
}

}  // namespace qv::installlog
