// Shortcuts: the link component and the three operations that read link descriptions.
#include <stdexcept>

#include "base/encoding.h"
#include "setupwork/setupwork.h"
#include "setupwork/util.h"

namespace qv::setupwork {
namespace {

// Registry key whose values hold the shell folder paths. GetLinkFolder reads it below HKLM for
// all-users links and below HKCU otherwise.
constexpr const char* kShellFolders = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Both helpers do nothing when the callback or the log is unset, so every operation can run
// without a View or an InstallLog.
void Trace(WorkContext& ctx, const std::string& s) {
  if (ctx.view.trace) ctx.view.trace(s);
}
void Log(WorkContext& ctx, const std::string& line) {
  if (ctx.log) ctx.log->AddLine(line);
}

struct FolderNames {
  const char* all;
  const char* user;
};
// Gives the "Shell Folders" value name to read for all users (first) and for the current user
// (second). Quick Launch reads the application-data folder, and GetLinkFolder appends the Quick
// Launch path to it. The final return only answers a value outside the enumeration, with the
// desktop names.
FolderNames NamesOf(ShellFolder f) {
  switch (f) {
    case ShellFolder::kDesktop:
      return {"Common Desktop", "Desktop"};
    case ShellFolder::kStartMenu:
      return {"Common Start Menu", "Start Menu"};
    case ShellFolder::kProgramsMenu:
      return {"Common Programs", "Programs"};
    case ShellFolder::kStartup:
      return {"Common Startup", "Startup"};
    case ShellFolder::kMyDocuments:
      return {"Personal", "Personal"};
    case ShellFolder::kMyPictures:
      return {"CommonPictures", "My Pictures"};
    case ShellFolder::kQuickLaunch:
      return {"Common AppData", "AppData"};
  }
  return {"Common Desktop", "Desktop"};
}

// Leaves the administrator's identity for per-user links and takes it up again on every way out.
class IdentityScope {
 public:
  // The identity is dropped only while impersonating, with per-user links chosen and a callback
  // present. ended_ records this, so the destructor resumes exactly what the constructor ended,
  // also on an early error return.
  explicit IdentityScope(WorkContext& ctx) : ctx_(ctx) {
    if (ctx.links.impersonating && !ctx.links.all_users_selected && ctx.links.end_impersonation) {
      ctx.links.end_impersonation();
      ended_ = true;
    }
  }
  ~IdentityScope() {
    if (ended_ && ctx_.links.resume_impersonation) ctx_.links.resume_impersonation();
  }

 private:
  WorkContext& ctx_;
  bool ended_ = false;
};

// Error text for a ShellFolder name that ParseShellFolder rejects. Both generators return it and
// stop.
std::string Unknown(const std::string& name) { return "ShellFolder \"" + name + "\" nicht bekannt!"; }

// Turns the index convention into the key suffixes to visit. Index -1 gives {-1} (unnumbered keys)
// and n > 0 gives {n}. Index 0 reads the section's "count" and gives 1..count, using def_count
// when IntegerOr rejects it. Example: count "3" gives {1,2,3}. A count of 0 or a fallback of -1
// gives an empty list, so no entry runs.
std::vector<int> Range(const KeyReader& read, const std::string& section, int index, int def_count) {
  std::vector<int> r;
  if (index < 0)
    r.push_back(-1);
  else if (index > 0)
    r.push_back(index);
  else
    for (int n = 1, c = base::IntegerOr(read(section, "count"), def_count); n <= c; ++n) r.push_back(n);
  return r;
}

// -1 adds no suffix, so "LinkName" + Suffix(-1) reads "LinkName" and Suffix(2) reads "LinkName2".
std::string Suffix(int n) { return n < 0 ? std::string() : std::to_string(n); }

// "LINK.DAT" is an ANSI file.
std::string AnsiToUtf8(const std::string& s) { return base::Cp1252ToUtf8(s); }

}  // namespace

// Linear match against the fixed name table. *out is written only on a match, so on false the
// caller's previous shell_folder stays.
bool ParseShellFolder(const std::string& name, ShellFolder* out) {
  static const std::pair<const char*, ShellFolder> names[] = {
      {"sfDesktop", ShellFolder::kDesktop},           {"sfStartMenu", ShellFolder::kStartMenu},
      {"sfProgramsMenu", ShellFolder::kProgramsMenu}, {"sfStartup", ShellFolder::kStartup},
      {"sfMyDocuments", ShellFolder::kMyDocuments},   {"sfMyPictures", ShellFolder::kMyPictures},
      {"sfQuickLaunch", ShellFolder::kQuickLaunch}};
  for (const auto& [n, f] : names) {
    if (name == n) {
      *out = f;
      return true;
    }
  }
  return false;
}

// A lone backslash puts the link directly in the shell folder; any other value becomes a folder
// below it.
void FastShellLink::SetSubfolder(const std::string& s) {
  if (s == "\\")
    subfolder_.clear();
  else
    subfolder_ = base::PathWithBackslash(s);
}

// Without the "Shell Folders" key the link goes below a fixed "C:\Programme\" folder. A failed
// value read leaves folder empty, so the result is only the Quick Launch suffix and subfolder_.
// Example: all_users with kProgramsMenu reads "Common Programs" from HKLM, and subfolder "App\" is
// appended after its backslash.
std::string FastShellLink::GetLinkFolder() const {
  RegRoot root = all_users ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
  if (!host_.RegKeyExists(root, kShellFolders)) return "C:\\Programme\\" + subfolder_;
  FolderNames n = NamesOf(shell_folder);
  auto v = host_.RegRead(root, kShellFolders, all_users ? n.all : n.user);
  std::string folder = v.ok() ? base::PathWithBackslash(v->data) : std::string();
  if (shell_folder == ShellFolder::kQuickLaunch) folder += "Microsoft\\Internet Explorer\\Quick Launch\\";
  return folder + subfolder_;
}

Status FastShellLink::CreateLink(Journal* journal) const {
  std::string folder = GetLinkFolder();
  // When no journal is passed, a local Journal over the host is used, so MakeDirs and PrepareWrite
  // run the same way in both cases.
  Journal plain(host_);
  Journal& j = journal ? *journal : plain;
  // Creating the folder chain first lets a link go into a subfolder that does not exist yet. A
  // failure returns before any file is touched.
  if (create_path) {
    Status s = j.MakeDirs(folder);
    if (!s.ok()) return s;
  }
  std::string file = folder + link_name + ".lnk";
  Status s = j.PrepareWrite(file);
  if (!s.ok()) return s;
  LinkData d;
  d.arguments = param_string;
  d.target = link_target;
  d.working_dir = working_directory;
  d.description = description;
  // Windows show-command values: 7 is minimized without activation, 3 is maximized, 1 is normal.
  d.show_cmd = run_as == RunAs::kMinimized ? 7 : run_as == RunAs::kMaximized ? 3 : 1;
  return host_.WriteShellLink(file, d);
}

// With a journal the removal goes through it, so the run's rollback covers it; otherwise the file
// is force-deleted. Either way the bool tells whether a file was deleted.
bool FastShellLink::DeleteLink(Journal* journal) const {
  std::string file = GetLinkFileName();
  if (journal) return journal->RemoveFile(file);
  return host_.DeleteFileForced(file);
}

Status GenerateShellLinks(WorkContext& ctx, const KeyReader& script, const std::string& section,
                          const std::string& base_folder, bool no_exist_check, int index) {
  Trace(ctx, "-GenerateShellLinks_" + section);
  // The scope lives for the whole call, so every return path resumes the identity, including the
  // unknown-folder error.
  IdentityScope identity(ctx);
  FastShellLink link(*ctx.host);
  for (int n : Range(script, section, index, 0)) {
    std::string sfx = Suffix(n);
    std::string reldir = script(section, "LinkRelDir" + sfx);
    std::string target = script(section, "LinkTarget" + sfx);
    // Unless no_exist_check is set, an entry whose target is missing under base_folder is skipped
    // without deleting anything.
    if (!no_exist_check && !ctx.host->FileExists(base_folder + reldir + target)) continue;
    link.link_name = script(section, "LinkName" + sfx);
    link.param_string = script(section, "ParamString" + sfx);
    link.link_target = base_folder + reldir + target;
    link.working_directory = base_folder + reldir;
    link.SetSubfolder(script(section, "Subfolder" + sfx));
    link.description = script(section, "Description" + sfx);
    std::string sf = script(section, "ShellFolder" + sfx);
    if (!ParseShellFolder(sf, &link.shell_folder)) return Status::Error(kInvalidArgument, Unknown(sf));
    // Existing copies are removed first: always the per-user one, and the all-users one when all
    // users are selected on NT4 or later. Re-running a section therefore replaces links rather
    // than duplicating them. CreateLink then writes to whichever location all_users ends at.
    link.all_users = false;
    link.DeleteLink(ctx.journal);
    link.all_users = ctx.links.all_users_selected && ctx.links.nt4_or_later;
    if (link.all_users) link.DeleteLink(ctx.journal);
    // A Quick Launch entry in all-users mode ends the whole section here, after its old copies
    // were deleted; later entries are not processed.
    if (link.shell_folder == ShellFolder::kQuickLaunch && link.all_users) break;
    Status s = link.CreateLink(ctx.journal);
    if (!s.ok()) return s;
    Log(ctx, "Shell Link: " + link.GetLinkFileName());
  }
  return Status::Ok();
}

Status GenerateShellLinksFromFile(WorkContext& ctx, const std::string& file_name) {
  Trace(ctx, "-GenerateShellLinksFromFile " + file_name);
  IdentityScope identity(ctx);
  auto text = ctx.host->ReadFile(file_name);
  // An unreadable file becomes empty text, so neither section has a count and nothing is done.
  // Readable ANSI text is converted to UTF-8 before parsing.
  IniText ini(text.ok() ? AnsiToUtf8(*text) : std::string());
  KeyReader read = [&ini](const std::string& s, const std::string& k) { return ini.Get(s, k); };
  const std::string& client = ctx.client_folder;
  FastShellLink link(*ctx.host);
  // With def_count -1, a [Links] section without a usable count yields no entries. Targets are
  // relative to client_folder and are always checked for existence.
  for (int n : Range(read, "Links", 0, -1)) {
    std::string sfx = Suffix(n);
    std::string reldir = read("Links", "LinkRelDir" + sfx);
    std::string target = read("Links", "LinkTarget" + sfx);
    if (!ctx.host->FileExists(client + reldir + target)) continue;
    link.link_name = read("Links", "LinkName" + sfx);
    link.param_string = read("Links", "ParamString" + sfx);
    link.link_target = client + reldir + target;
    link.working_directory = client + reldir;
    link.SetSubfolder(read("Links", "Subfolder" + sfx));
    link.description = read("Links", "Description" + sfx);
    std::string sf = read("Links", "ShellFolder" + sfx);
    if (!ParseShellFolder(sf, &link.shell_folder)) return Status::Error(kInvalidArgument, Unknown(sf));
    link.all_users = false;
    link.DeleteLink(ctx.journal);
    link.all_users = ctx.links.all_users_selected && ctx.links.nt4_or_later;
    if (link.all_users) link.DeleteLink(ctx.journal);
    Status s = link.CreateLink(ctx.journal);
    if (!s.ok()) return s;
    Log(ctx, "Shell Link: " + link.GetLinkFileName());
  }
  // Deletion entries use only name, subfolder and folder; no target or existence check applies.
  for (int n : Range(read, "LinksToDelete", 0, -1)) {
    std::string sfx = Suffix(n);
    link.link_name = read("LinksToDelete", "LinkName" + sfx);
    link.SetSubfolder(read("LinksToDelete", "Subfolder" + sfx));
    std::string sf = read("LinksToDelete", "ShellFolder" + sfx);
    if (!ParseShellFolder(sf, &link.shell_folder)) return Status::Error(kInvalidArgument, Unknown(sf));
    link.all_users = false;
    bool deleted = link.DeleteLink(ctx.journal);
    link.all_users = ctx.links.all_users_selected && ctx.links.nt4_or_later;
    // DeleteLink stands before ||, so the all-users delete runs even when the per-user delete
    // already succeeded.
    if (link.all_users) deleted = link.DeleteLink(ctx.journal) || deleted;
    if (deleted) Log(ctx, "Delete Link: " + link.GetLinkFileName());
  }
  return Status::Ok();
}

// No identity scope is taken here. The all-users copy is tried whenever nt4_or_later holds,
// whatever the all-users selection. An unknown folder name returns at once and leaves later
// entries untouched.
void DeleteShellLinks(WorkContext& ctx, const KeyReader& script, const std::string& section, int index) {
  Trace(ctx, "-DeleteShellLinks");
  FastShellLink link(*ctx.host);
  for (int n : Range(script, section, index, 0)) {
    std::string sfx = Suffix(n);
    link.link_name = script(section, "LinkName" + sfx);
    link.SetSubfolder(script(section, "Subfolder" + sfx));
    if (!ParseShellFolder(script(section, "ShellFolder" + sfx), &link.shell_folder)) return;
    link.all_users = false;
    bool deleted = link.DeleteLink(ctx.journal);
    link.all_users = ctx.links.nt4_or_later;
    if (link.all_users) deleted = link.DeleteLink(ctx.journal) || deleted;
    if (deleted) Log(ctx, "Delete Link: " + link.GetLinkFileName());
  }
}

}  // namespace qv::setupwork
