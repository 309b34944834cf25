// Uninstall registration, server registration and the repair's file list.
#include "base/encoding.h"
#include "installlog/install_log.h"
#include "setupwork/setupwork.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

// One subkey per product id below HKLM. The trailing backslash lets product_id be appended
// directly.
constexpr const char* kUninstallKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void Trace(WorkContext& ctx, const std::string& s) {
  if (ctx.view.trace) ctx.view.trace(s);
}
void Log(WorkContext& ctx, const std::string& line) {
  if (ctx.log) ctx.log->AddLine(line);
}

// regsvr32 receives a path containing a space as one argument only when it is quoted; other paths
// pass unchanged.
std::string QuoteIfBlank(const std::string& p) { return p.find(' ') != std::string::npos ? "\"" + p + "\"" : p; }

}  // namespace

// Every one of these names is written under the product's key. Six are filled from the
// UninstallEntry or the uninstall command; the rest come from the script section's key of the same
// name.
const char* const kUninstallValueNames[17] = {
    "UninstallString", "DisplayName",    "InstallSource", "InstallLocation", "UninstallPath", "Publisher",
    "URLInfoAbout",    "DisplayVersion", "Contact",       "HelpLink",        "HelpTelephone", "Readme",
    "URLUpdateInfo",   "ProductID",      "RegCompany",    "RegOwner",        "Comments"};

Status MakeUninstallEntries(WorkContext& ctx, const KeyReader& script, const UninstallEntry& e) {
  Trace(ctx, "-MakeUninstallEntries_" + e.section);
  Host& host = *ctx.host;
  std::string src = base::PathWithBackslash(e.source_folder) + "Uninstall.dat";
  // A missing "Uninstall.dat" means no executable, no key and no log block, and the result is
  // still Ok.
  if (!host.FileExists(src)) return Status::Ok();
  std::string folder = base::PathWithBackslash(e.folder);
  std::string dst = folder + "Uninstall.exe";
  // With a journal, PrepareWrite handles an existing target. Without one, an existing
  // Uninstall.exe must be deleted first, or the copy is refused with access denied.
  Status s = ctx.journal ? ctx.journal->PrepareWrite(dst) : Status::Ok();
  if (s.ok() && !ctx.journal && host.FileExists(dst) && !host.DeleteFileForced(dst))
    s = Status::Error(kAccessDenied, "Uninstall.exe nicht ersetzbar");
  if (s.ok()) s = host.CopyFileTo(src, dst);
  if (!s.ok()) return s.WithMessage("Deinstallationsprogramm konnte nicht kopiert werden: " + s.message());
  // The registered uninstall command runs it as administrator: no user may replace or change it.
  Status protect = host.ProtectFile(dst);
  // A failed protection is only traced; the entry is still registered.
  if (!protect.ok()) Trace(ctx, protect.message());

  std::string key = kUninstallKey + e.product_id;
  std::string uninstall = "\"" + folder + "Uninstall.exe\" -uninstall";
  for (const char* name : kUninstallValueNames) {
    std::string n = name, v;
    if (n == "UninstallString" || n == "UninstallPath")
      v = uninstall;
    else if (n == "InstallSource")
      v = e.source_text;
    else if (n == "InstallLocation")
      v = folder;
    else if (n == "DisplayVersion")
      v = e.version_text;
    else if (n == "ProductID")
      v = e.product_id;
    else
      v = script(e.section, n);
    // Type 1 is a registry string (REG_SZ).
    RegValue rv{1, v};
    Status w = ctx.journal ? ctx.journal->RegWrite(RegRoot::kLocalMachine, key, n, rv)
                           : host.RegWrite(RegRoot::kLocalMachine, key, n, rv);
    if (!w.ok()) {
      Trace(ctx, "Deinstallationsschlüssel nicht beschreibbar: " + w.message());
      break;  // the key cannot be opened: the values are skipped
    }
  }
  // The block is appended even when the key writes stopped early, and the call still returns Ok.
  if (ctx.log) ctx.log->AddUninstallEntryBlock(e.product_id);
  return Status::Ok();
}

void RegisterServers(WorkContext& ctx, const KeyReader& script, const std::string& section,
                     const std::string& base_folder, int index) {
  Host& host = *ctx.host;
  // Same index convention as the shortcut functions. A count that is missing or not a number gives
  // no servers. Example: " 2 " is trimmed and gives Server1 and Server2.
  std::vector<int> range;
  if (index < 0) {
    range.push_back(-1);
  } else if (index > 0) {
    range.push_back(index);
  } else {
    int count = 0;
    try {
      count = std::stoi(base::Trim(script(section, "count")));
    } catch (const std::exception&) {
      count = 0;
    }
    for (int n = 1; n <= count; ++n) range.push_back(n);
  }
  for (int n : range) {
    std::string value = script(section, n < 0 ? std::string("Server") : "Server" + std::to_string(n));
    std::string folder = base::FolderOf(value);
    // Without a resolver, the folder part of the value is simply appended to base_folder.
    std::string resolved = ctx.resolve_folder ? ctx.resolve_folder(folder, base_folder) : base_folder + folder;
    std::string path = resolved + base::FileNameOf(value);
    if (!host.FileExists(path)) continue;
    Status s;
    // An executable registers itself with "/RegServer", using its own folder as working directory;
    // any other file goes through regsvr32 silently ("/s").
    if (base::EndsWithIgnoreCase(path, ".exe"))
      s = host.StartProgram(path, "/RegServer", base::FolderOf(path));
    else
      s = host.StartProgram("regsvr32.exe", "/s " + QuoteIfBlank(base::Trim(path)), "");
    // A failure only produces a message. The 5-second pause and the log line follow for every
    // existing file, registered or not.
    if (!s.ok() && ctx.view.show_message)
      ctx.view.show_message(base::FileNameOf(path) + " konnte nicht registriert werden!");
    host.SleepMs(5000);
    Log(ctx, "Reg Server: " + path);
  }
}

bool DelFileList(WorkContext& ctx, const std::string& client_in, const std::function<void()>& reset_versions) {
  Trace(ctx, "-DelFileList");
  Host& host = *ctx.host;
  std::string list = base::PathWithBackslash(client_in) + "files.log";
  // Normalized once, so each listed path can be compared against it with IsPathInside.
  const std::string client = installlog::NormalizePath(base::PathWithBackslash(client_in));
  if (!host.FileExists(list)) return true;
  auto text = host.ReadFile(list);
  bool all_ok = true;
  if (text.ok()) {
    size_t p = 0;
    const std::string t = base::Cp1252ToUtf8(*text);  // an ANSI file, like "LINK.DAT"
    // all_ok is part of the condition, so the loop ends at the first failed deletion and the
    // remaining entries stay.
    while (p < t.size() && all_ok) {
      size_t e = t.find('\n', p);
      std::string line = base::Trim(t.substr(p, e == std::string::npos ? std::string::npos : e - p));
      // p moves past the newline, or to the end when there is none, so a final line without a
      // newline is read too.
      p = e == std::string::npos ? t.size() : e + 1;
      if (line.empty()) continue;
      // The list lies in a folder every user can write: only files of the client folder are deleted.
      const std::string file = installlog::NormalizePath(line);
      // The list file itself is skipped as well, so it is never deleted mid-loop and can be kept
      // after a failure.
      if (file.empty() || !installlog::IsPathInside(file, client) ||
          base::EqualsIgnoreCase(file, installlog::NormalizePath(list))) {
        Trace(ctx, "files.log: Eintrag außerhalb des Programmordners übersprungen: " + line);
        continue;
      }
      line = file;
      if (!host.FileExists(line)) continue;
      if (!host.DeleteFileForced(line)) all_ok = false;
    }
  }
  // files.log is removed only when every listed file went; otherwise it stays for another repair
  // run.
  if (all_ok) {
    host.DeleteFileForced(list);
  } else if (ctx.view.show_message) {
    ctx.view.show_message(
        "Ein oder mehrere Dateien konnten nicht gelöscht werden!\nIst das Programm noch aktiv? \nBitte beenden und "
        "\"reparieren\" noch einmal ausführen!");
  }
  // The version reset runs whether or not the deletions succeeded.
  if (reset_versions) reset_versions();
  return all_ok;
}

}  // namespace qv::setupwork
