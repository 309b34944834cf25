/*
 * Keeps one process-wide logon state and builds the administrator checks on it. The state holds
 * the impersonation and suspension flags, the stored credentials and the injected dialog and error
 * box. Rights are judged by actually writing under HKEY_LOCAL_MACHINE (CanWriteRegistry), not by
 * group membership alone. EnsureAdminRights chains that check, an optional notice, the
 * AskAdminLogon loop and a second check. EndImpersonation and ResumeImpersonation form a pair that
 * keeps the credentials in between. GrantAccess and DataFolderDacl rebuild an access list with the
 * new entries between the explicit and the inherited ones. MigrateSystemDat uses these rights to
 * copy registry settings into System.dat.
 */
#include "runtime/rights.h"

#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "runtime/errors.h"
#include "runtime/identity.h"
#include "runtime/inifile.h"
#include "runtime/registry.h"

namespace qv::runtime {

using platform::Current;
using platform::Platform;
using platform::RegRoot;

const char kMsgNotAdmin[] = "Dieser Benutzer ist kein Administrator!";
const char kMsgLogonFailed[] = "Benutzer kann nicht angemeldet werden!";
const char kMsgNoInstallRights[] =
    "Sie haben nicht genügend Rechte, ein Programm zu installieren! Wenden Sie sich an den Administrator!";
const char kMsgMigrationRights[] =
    "Es müssen Installationsvorgänge ausgeführt werden, die administrative Rechte erfordern. Geben Sie bitte "
    "im folgenden Dialog Benutzername und Kennwort eines Administrators an...";

namespace {

// `impersonating` is true while the thread runs as the logged-on user. `suspended` is true only
// between EndImpersonation and the next ResumeImpersonation or AskAdminLogon, while `user` and
// `password` stay stored.
struct LogonState {
  bool impersonating = false;
  bool suspended = false;
  std::string user;
  SecretString password;  // wiped by its destructor at process exit
  LogonDialog dialog;
  AbortErrorBox abort_box;
  bool migration_refused = false;  // the settings migration asked for a logon and did not get one
};

// A function-local static: it is built on first use, and every function here shares the one
// instance.
LogonState& State() {
  static LogonState state;
  return state;
}

const char kTestKey[] = "\\Software\\Morvane\\Testreg";
const char kCaption[] = "Hinweis";

void ShowError(const std::string& text) {
  Current().ShowMessageBox(text, "Fehler", platform::kMbOk | platform::kMbIconError);
}

}  // namespace

LogonDialog DefaultLogonDialog();      // win32/dialogs_win32.cpp, or a refusal elsewhere
AbortErrorBox DefaultAbortErrorBox();  // the same files; nullptr without windows

bool Impersonating() { return State().impersonating; }
bool ImpersonationSuspended() { return State().suspended; }
const std::string& AdminUser() { return State().user; }
void WipeAdminCredentials() { State().password.Clear(); }
// The revert is attempted only while impersonating and its result is ignored. Clearing
// `migration_refused` lets the next migration ask for a logon again.
void ResetLogonState() {
  LogonState& st = State();
  if (st.impersonating) (void)Current().RevertImpersonation();
  st.impersonating = false;
  st.suspended = false;
  st.user.clear();
  st.password.Clear();
  st.migration_refused = false;
}

void SetLogonDialog(LogonDialog dialog) { State().dialog = std::move(dialog); }
void SetAbortErrorBox(AbortErrorBox box) { State().abort_box = std::move(box); }

bool IsNT5OrLater() {
  platform::OsVersion v = Current().GetOsVersion();
  // Example: an NT system with major version 4 gives false and one with 5 gives true; any non-NT
  // system gives false.
  return v.nt && v.major > 4;
}

bool IsAdminMember() {
  Result<bool> r = Current().IsAdminMember();
  return r.ok() && *r;
}

// A system that is not NT 5 or later therefore always counts as having administrator rights.
bool HasAdminRights() { return !IsNT5OrLater() || IsAdminMember(); }

// True only when ensuring the key, writing the value and deleting it all succeed; an exception
// gives false. The key removal below runs on every path with its result ignored, so a
// half-finished probe leaves no test key behind.
bool CanWriteRegistry(RegRoot root) {
  Platform& p = Current();
  bool result = false;
  try {
    if (p.RegEnsureKey(root, kTestKey).ok() && p.RegWriteString(root, kTestKey, "DymmyTest", "1").ok()) {
      result = p.RegRemoveValue(root, kTestKey, "DymmyTest").ok();
    }
  } catch (...) {
    result = false;
  }
  (void)p.RegRemoveKey(root, kTestKey);
  return result;
}

// Impersonating alone is not enough: the logged-on account must also be able to write
// HKEY_LOCAL_MACHINE.
bool ImpersonatingAdmin() { return State().impersonating && CanWriteRegistry(RegRoot::kLocalMachine); }

bool LogonAs(const std::string& user, const std::string& password) {
  return Current().LogonAndImpersonate(user, password).ok();
}

bool AskAdminLogon() {
  LogonState& st = State();
  // An existing impersonation is accepted without checking that it has administrator rights, so
  // callers end a non-admin one first (see EnsureAdminRights).
  if (st.impersonating) return true;
  st.suspended = false;
  // The dialog installed with SetLogonDialog takes precedence; if neither it nor the default
  // exists, the loop below returns false at once.
  LogonDialog dialog = st.dialog ? st.dialog : DefaultLogonDialog();
  bool logged_on_before = false;
  while (true) {
    // From the second round on, the previous account logged on but was no administrator: warn,
    // revert and ask again. If the revert fails, the loop stops rather than stacking a new logon
    // on the old one.
    if (logged_on_before) {
      Current().ShowMessageBox(kMsgNotAdmin, kCaption, platform::kMbOk | platform::kMbIconWarning);
      bool reverted = Current().RevertImpersonation().ok();
      st.impersonating = false;
      if (!reverted) return false;
    }
    std::string user;
    SecretString password;
    if (!dialog || !dialog(&user, &password)) return false;
    st.user = user;
    std::string pw = password.Reveal();
    password.Clear();
    // The credentials move from the dialog's SecretString into the state, so ResumeImpersonation
    // can log on again later without asking.
    st.password.Assign(pw);
    st.impersonating = LogonAs(st.user, st.password.Reveal());
    if (!st.impersonating) {
      // A logon that fails ends the loop instead of asking again.
      ShowError(kMsgLogonFailed);
      return false;
    }
    if (ImpersonatingAdmin()) return true;
    // A non-admin logon stays impersonated until the next round reverts it.
    logged_on_before = true;
  }
}

bool EndImpersonation() {
  LogonState& st = State();
  // With nothing to end, `suspended` is left untouched and there is nothing to resume.
  if (!st.impersonating) return true;
  bool ok = Current().RevertImpersonation().ok();
  // The flags change even when the revert fails, so `impersonating` never stays true after this
  // call.
  st.impersonating = false;
  st.suspended = true;
  return ok;
}

void ResumeImpersonation() {
  LogonState& st = State();
  if (!st.suspended) return;
  // A failed logon leaves `impersonating` false and clears `suspended`, so the stored credentials
  // are tried only once per suspension.
  st.impersonating = LogonAs(st.user, st.password.Reveal());
  st.suspended = false;
}

bool EnsureAdminRights(const std::string& message) {
  if (ImpersonatingAdmin()) return true;
  if (HasAdminRights() && CanWriteRegistry(RegRoot::kLocalMachine)) return true;
  // The non-admin impersonation is ended first, because AskAdminLogon would otherwise return true
  // at once without showing its dialog.
  if (State().impersonating) EndImpersonation();
  if (!message.empty()) Current().ShowMessageBox(message, kCaption, platform::kMbOk | platform::kMbIconInformation);
  if (!AskAdminLogon()) return false;
  // A second probe after the logon; if it fails, the impersonation is ended so the thread does not
  // keep running under an account without install rights.
  if (!CanWriteRegistry(RegRoot::kLocalMachine)) {
    if (State().impersonating) EndImpersonation();
    ShowError(kMsgNoInstallRights);
    return false;
  }
  return true;
}

namespace {

// Builds the text from the label and the OS error, e.g. "GetFileSecurity Error=" with error 5
// gives "GetFileSecurity Error=5". It uses the installed box, else the default one, else a plain
// error box. It always returns false, so callers can return its result.
bool Fail(const std::string& label, const Status& s) {
  const std::string text = label + std::to_string(s.os_error());
  AbortErrorBox box = State().abort_box ? State().abort_box : DefaultAbortErrorBox();
  if (box) {
    box(text);
  } else {
    ShowError(text);
  }
  return false;
}

// Gives every entry found under `folder` the same access list and recurses into directories.
// Search and set failures are silently skipped.
void ApplyBelow(Platform& p, const std::string& folder, const platform::Dacl& dacl) {
  std::string dir = base::PathWithBackslash(folder);
  Result<std::vector<platform::FindEntry>> entries = p.FindFiles(dir + "*.*");
  if (!entries.ok()) return;
  for (const platform::FindEntry& e : *entries) {
    (void)p.SetFileDacl(dir + e.name, dacl);
    if (e.attributes & platform::kAttrDirectory) ApplyBelow(p, dir + e.name, dacl);
  }
}

}  // namespace

bool GrantAccess(const std::string& path, const std::string& account, uint32_t access_mask) {
  Platform& p = Current();
  // Comparing the names "Jeder" and "everyone" in any case selects the well-known everyone SID
  // instead of a name lookup.
  Result<platform::Sid> sid = (base::EqualsIgnoreCase(account, "jeder") || base::EqualsIgnoreCase(account, "everyone"))
                                  ? p.EveryoneSid()
                                  : p.LookupAccount(account);
  if (!sid.ok()) return Fail("LookupAccountName Error=", sid.status());
  Result<platform::Dacl> old = p.GetFileDacl(path);
  if (!old.ok()) return Fail("GetFileSecurity Error=", old.status());

  platform::Ace added{0, 0x13, access_mask, *sid, ""};
  platform::Dacl dacl;
  dacl.present = true;
  size_t i = 0;
  // A DACL that is not present is treated as empty.
  const std::vector<platform::Ace>& aces = old->present ? old->aces : std::vector<platform::Ace>();
  // Explicit entries come first, up to the first inherited one. The account's own parsed entries
  // are dropped; entries that carry raw data are kept whatever their SID.
  for (; i < aces.size() && !(aces[i].flags & platform::kAceInherited); ++i) {
    if (aces[i].raw.empty() && aces[i].sid == *sid) continue;
    dacl.aces.push_back(aces[i]);
  }
  dacl.aces.push_back(added);
  for (; i < aces.size(); ++i) {
    const platform::Ace& a = aces[i];
    // An identical entry from an earlier grant would only be a duplicate.
    if (a.raw.empty() && a.type == added.type && a.flags == added.flags && a.mask == added.mask && a.sid == *sid) {
      continue;
    }
    dacl.aces.push_back(a);
  }
  // An auto-inherited list keeps the auto-inherit flags, a protected one stays protected, and any
  // other list gets default control bits.
  if (old->control & platform::kSeDaclAutoInherited) {
    dacl.control = platform::kSeDaclAutoInheritReq | platform::kSeDaclAutoInherited;
  } else if (old->control & platform::kSeDaclProtected) {
    dacl.control = platform::kSeDaclProtected;
  }
  Status s = p.SetFileDacl(path, dacl);
  if (!s.ok()) {
    const std::string& m = s.message();
    // A platform message that ends in a space or "=" already reads as a label and is used as one;
    // otherwise "SetFileSecurity " is used.
    bool labelled = !m.empty() && (m.back() == ' ' || m.back() == '=');
    return Fail(labelled ? m : "SetFileSecurity ", s);
  }
  // Children are updated only when `path` is a folder, and their failures are not reported, so the
  // result reflects only `path` itself.
  if (p.DirectoryExists(path)) ApplyBelow(p, path, dacl);
  return true;
}

platform::Dacl DataFolderDacl(const platform::Dacl& old, const platform::Sid& everyone) {
  platform::Dacl dacl;
  dacl.present = true;
  // Follows the same layout as GrantAccess: explicit entries except everyone's, then the two new
  // entries, then every entry from the first inherited one on.
  const std::vector<platform::Ace>& aces = old.present ? old.aces : std::vector<platform::Ace>();
  size_t i = 0;
  for (; i < aces.size() && !(aces[i].flags & platform::kAceInherited); ++i) {
    if (aces[i].raw.empty() && aces[i].sid == everyone) continue;
    dacl.aces.push_back(aces[i]);
  }
  dacl.aces.push_back(platform::Ace{0, 0x00, kFolderCreateAccess, everyone, ""});
  dacl.aces.push_back(platform::Ace{0, 0x0B, kModifyAccess, everyone, ""});  // object + container inherit, inherit only
  for (; i < aces.size(); ++i) dacl.aces.push_back(aces[i]);
  // The control bits follow the same rule as in GrantAccess.
  if (old.control & platform::kSeDaclAutoInherited) {
    dacl.control = platform::kSeDaclAutoInheritReq | platform::kSeDaclAutoInherited;
  } else if (old.control & platform::kSeDaclProtected) {
    dacl.control = platform::kSeDaclProtected;
  }
  return dacl;
}

void GrantEveryoneWrite(const std::string& folder) {
  Platform& p = Current();
  std::string dir = base::PathWithBackslash(folder);
  (void)p.MakeFolders(dir);
  // Only the major version is checked here: a system with major version 4 or lower gets the folder
  // but keeps its access list unchanged.
  if (p.GetOsVersion().major <= 4) return;
  bool ok = false;
  try {
    // Not full access: a user who may replace or delete a program file an administrator later runs
    // (the uninstaller, the product, the converter) could make it run anything with those rights.
    Result<platform::Sid> everyone = p.EveryoneSid();
    // The DACL is read only after the everyone SID was found.
    Result<platform::Dacl> old = everyone.ok() ? p.GetFileDacl(dir) : Result<platform::Dacl>(everyone.status());
    if (!everyone.ok()) {
      ok = Fail("LookupAccountName Error=", everyone.status());
    } else if (!old.ok()) {
      ok = Fail("GetFileSecurity Error=", old.status());
    } else {
      Status s = p.SetFileDacl(dir, DataFolderDacl(*old, *everyone));
      // Fail returns false, so a failed set shows its specific box and then, through `ok`, the
      // general message below.
      ok = s.ok() || Fail("SetFileSecurity ", s);
    }
  } catch (...) {
    ok = false;
  }
  // An exception also ends here, with only the general message.
  if (!ok) {
    ShowError("Für den Ordner \r\n\"" + dir +
              "\"\r\n konnten keine Schreibrechte gesetzt werden!\r\n\r\n"
              "Erteilen Sie bitte manuell allen Benutzern Schreibrechte.");
  }
}

namespace {

// The rights for the settings migration, asked for at most once per run: every read of the settings file
// runs the migration while the file is missing, and a user who refused the logon is not asked again at
// each of them. A logon given once is resumed with its stored credentials.
bool MigrationRights() {
  LogonState& st = State();
  // After a refusal, the user is never asked again; only rights that exist without a dialog count.
  if (st.migration_refused) {
    return ImpersonatingAdmin() || (HasAdminRights() && CanWriteRegistry(RegRoot::kLocalMachine));
  }
  // Stored credentials are resumed first, so EnsureAdminRights can accept them without showing its
  // dialog.
  if (st.suspended && !st.impersonating) ResumeImpersonation();
  if (EnsureAdminRights(kMsgMigrationRights)) return true;
  st.migration_refused = true;
  return false;
}

}  // namespace

void MigrateSystemDat() {
  Platform& p = Current();
  std::string dat = SystemDatPath();
  // The existing file is the sign that the migration already ran; nothing else is checked.
  if (p.FileExists(dat)) return;
  // An impersonation the caller holds (the wizard's installation logon) stays; one begun for the
  // migration ends with it.
  bool caller_impersonating = State().impersonating;
  if (!MigrationRights()) return;
  struct EndAtExit {
    bool keep;
    ~EndAtExit() {
      if (!keep) EndImpersonation();
    }
  } end_at_exit{caller_impersonating && State().impersonating};
  // The folder of System.dat is opened up even when nothing turns out to need migrating.
  GrantEveryoneWrite(base::FolderOf(dat));
  const TIdentity& id = Identity();
  const std::string& key = id.ProductRegKey;
  std::string install = ReadRegString(key, "InstallPath", "", RegRoot::kLocalMachine);
  // Without a stored install path, nothing is written and no file is created.
  if (install.empty()) return;
  std::string dir = base::PathWithBackslash(install);
  // Migration runs only when the workstation starter exists and the service-pack starter does not.
  if (p.FileExists(dir + id.ServicePackStarterExe) || !p.FileExists(dir + id.WorkstationStarterExe)) return;
  GrantEveryoneWrite(dir);
  // Reads tell a missing value (its default is written) from a failed read (nothing is deleted then).
  bool read_failed = false;
  auto failed = [&](const Status& st) {
    // Missing values and values of another type fall back to their defaults; any other read error
    // marks the migration as incomplete.
    if (!st.IsNotFound() && !st.IsCorrupt()) read_failed = true;  // corrupt: a value of another type
  };
  auto read_string = [&](const std::string& k, const char* name, const char* def) {
    Result<std::string> r = p.RegReadString(RegRoot::kLocalMachine, k, name);
    if (r.ok()) return *r;
    failed(r.status());
    return std::string(def);
  };
  auto read_int = [&](const std::string& k, const char* name) {
    Result<uint32_t> r = p.RegReadDword(RegRoot::kLocalMachine, k, name);
    if (r.ok()) return static_cast<int32_t>(*r);
    failed(r.status());
    return 0;
  };
  // The constructor creates the empty file; WriteFailed records a failed creation or any failed
  // write that follows.
  TMRVIniFile ini(dat);
  ini.WriteString("Program", "InstallPath", install);
  ini.WriteString("Database", "NetAP", read_string(key, "NetAP", "Nein"));
  ini.WriteString("Database", "EinAuslagern", read_string(key, "EinAuslagern", "Nein"));
  const std::string komponents = key + "\\Komponents";
  Result<std::vector<platform::RegValue>> values = p.RegEnumValues(RegRoot::kLocalMachine, komponents);
  if (values.ok()) {
    for (const platform::RegValue& v : *values) ini.WriteString("Komponents", v.name, v.text);
  } else {
    failed(values.status());
  }
  // SetupTyp is read from the Komponents key; 0 when it is missing.
  ini.WriteInteger("Komponents", "SetupTyp", read_int(komponents, "SetupTyp"));
  for (const char* v :
       {"AktMajorProductVersion", "AktMinorProductVersion", "AktBuildProductVersion", "AktUpdatePackVersion"}) {
    ini.WriteInteger("Version", v, read_int(key, v));
  }
  ini.WriteInteger("Version", "Betatester", 0);
  // Removing the partial file means the next access finds no System.dat and runs the migration
  // again.
  if (ini.WriteFailed || read_failed) {
    // Keep the settings where they are: without a complete file the registry stays the only copy, and the
    // next access tries again.
    (void)p.RemoveFile(dat);
    return;
  }
  // The registry copies are deleted only after a complete write and clean reads; InstallPath
  // stays, and SetupTyp goes along with the Komponents key.
  for (const char* v : {"NetAP", "EinAuslagern", "AktMajorProductVersion", "AktMinorProductVersion",
                        "AktBuildProductVersion", "AktUpdatePackVersion"}) {
    (void)p.RegRemoveValue(RegRoot::kLocalMachine, key, v);
  }
  (void)p.RegRemoveKey(RegRoot::kLocalMachine, key + "\\Komponents");
}

}  // namespace qv::runtime
