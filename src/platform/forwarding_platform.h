// A platform that forwards every call to another one: the base of decorators (fault injection, path
// mapping). Every call passes BeforeCall first with the operation's name and its path or key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

// Each override calls BeforeCall once with a fixed operation name and a subject string, then calls
// the same method on inner_ with the arguments unchanged. A subclass changes behaviour by
// overriding BeforeCall or single methods.
class ForwardingPlatform : public Platform {
 public:
  // The inner platform is held by reference and not owned, so it must outlive this object. The
  // reference member also makes the class impossible to copy-assign.
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}
  // Lets subclasses reach the inner platform without BeforeCall, so such calls are neither counted
  // nor made to fail by a decorator.
  Platform& inner() { return inner_; }

  bool RegKeyExists(RegRoot root, const std::string& key) override {
    // A bool result cannot carry a failure, so can_fail is false and the returned status is
    // dropped. BeforeCall can stop this call only by throwing.
    BeforeCall("RegKeyExists", key, false);
    return inner_.RegKeyExists(root, key);
  }
  Status RegEnsureKey(RegRoot root, const std::string& key) override {
    // Every Status-returning override follows this pattern: a failed BeforeCall status becomes the
    // result, and the inner platform is not called at all.
    Status s = BeforeCall("RegEnsureKey", key, true);
    if (!s.ok()) return s;
    return inner_.RegEnsureKey(root, key);
  }
  Result<std::string> RegReadString(RegRoot root, const std::string& key, const std::string& name) override {
    // The subject joins key and value name with '|' so a log entry names the value, e.g. key
    // "Software\X" and name "Path" give "Software\X|Path".
    Status s = BeforeCall("RegReadString", key + "|" + name, true);
    // The failed Status converts into the failed Result<std::string>, so the caller sees the
    // injected error as if the read itself had failed.
    if (!s.ok()) return s;
    return inner_.RegReadString(root, key, name);
  }
  Result<uint32_t> RegReadDword(RegRoot root, const std::string& key, const std::string& name) override {
    Status s = BeforeCall("RegReadDword", key + "|" + name, true);
    if (!s.ok()) return s;
    return inner_.RegReadDword(root, key, name);
  }
  Status RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                        const std::string& value) override {
    Status s = BeforeCall("RegWriteString", key + "|" + name, true);
    if (!s.ok()) return s;
    return inner_.RegWriteString(root, key, name, value);
  }
  Status RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) override {
    Status s = BeforeCall("RegWriteDword", key + "|" + name, true);
    if (!s.ok()) return s;
    return inner_.RegWriteDword(root, key, name, value);
  }
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override {
    Status s = BeforeCall("RegRemoveValue", key + "|" + name, true);
    if (!s.ok()) return s;
    return inner_.RegRemoveValue(root, key, name);
  }
  Status RegRemoveKey(RegRoot root, const std::string& key) override {
    // Removing a key with all its subkeys is one call here, whatever the inner platform does for
    // each subkey.
    Status s = BeforeCall("RegRemoveKey", key, true);
    if (!s.ok()) return s;
    return inner_.RegRemoveKey(root, key);
  }
  Result<std::vector<RegValue>> RegEnumValues(RegRoot root, const std::string& key) override {
    Status s = BeforeCall("RegEnumValues", key, true);
    if (!s.ok()) return s;
    return inner_.RegEnumValues(root, key);
  }
  Result<std::vector<std::string>> RegEnumSubkeys(RegRoot root, const std::string& key) override {
    Status s = BeforeCall("RegEnumSubkeys", key, true);
    if (!s.ok()) return s;
    return inner_.RegEnumSubkeys(root, key);
  }
  bool FileExists(const std::string& path) override {
    // Existence checks are not failable. With FaultPlatform they are neither counted nor logged,
    // so adding or removing such checks leaves a sweep's call numbers unchanged.
    BeforeCall("FileExists", path, false);
    return inner_.FileExists(path);
  }
  bool DirectoryExists(const std::string& path) override {
    BeforeCall("DirectoryExists", path, false);
    return inner_.DirectoryExists(path);
  }
  Result<uint32_t> GetAttributes(const std::string& path) override {
    // File operations use the path as subject, and the two-path ones below join source and target
    // with '|'.
    Status s = BeforeCall("GetAttributes", path, true);
    if (!s.ok()) return s;
    return inner_.GetAttributes(path);
  }
  Status SetAttributes(const std::string& path, uint32_t attributes) override {
    Status s = BeforeCall("SetAttributes", path, true);
    if (!s.ok()) return s;
    return inner_.SetAttributes(path, attributes);
  }
  Status RemoveFile(const std::string& path) override {
    Status s = BeforeCall("RemoveFile", path, true);
    if (!s.ok()) return s;
    return inner_.RemoveFile(path);
  }
  Status RemoveFolder(const std::string& path) override {
    Status s = BeforeCall("RemoveFolder", path, true);
    if (!s.ok()) return s;
    return inner_.RemoveFolder(path);
  }
  Status MakeFolder(const std::string& path) override {
    Status s = BeforeCall("MakeFolder", path, true);
    if (!s.ok()) return s;
    return inner_.MakeFolder(path);
  }
  Status MakeFolders(const std::string& path) override {
    Status s = BeforeCall("MakeFolders", path, true);
    if (!s.ok()) return s;
    return inner_.MakeFolders(path);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    Status s = BeforeCall("RenameFile", from + "|" + to, true);
    if (!s.ok()) return s;
    return inner_.RenameFile(from, to);
  }
  Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) override {
    // Virtual like every other override; a subclass that overrides it (as FaultPlatform does)
    // calls this version to keep the BeforeCall step.
    Status s = BeforeCall("CopyFileTo", from + "|" + to, true);
    if (!s.ok()) return s;
    return inner_.CopyFileTo(from, to, overwrite);
  }
  Status ReplaceFile(const std::string& from, const std::string& to) override {
    Status s = BeforeCall("ReplaceFile", from + "|" + to, true);
    if (!s.ok()) return s;
    return inner_.ReplaceFile(from, to);
  }
  Result<std::vector<FindEntry>> FindFiles(const std::string& pattern) override {
    // The subject is the whole pattern with its wildcard, e.g. "C:\x\*.dll", not only the folder.
    Status s = BeforeCall("FindFiles", pattern, true);
    if (!s.ok()) return s;
    return inner_.FindFiles(pattern);
  }
  Result<std::unique_ptr<FileReader>> OpenRead(const std::string& path) override {
    // Only the open passes BeforeCall. Read and Seek on the returned FileReader go straight to the
    // inner platform's reader and cannot be failed here.
    Status s = BeforeCall("OpenRead", path, true);
    if (!s.ok()) return s;
    return inner_.OpenRead(path);
  }
  Result<std::string> ReadWholeFile(const std::string& path) override {
    Status s = BeforeCall("ReadWholeFile", path, true);
    if (!s.ok()) return s;
    return inner_.ReadWholeFile(path);
  }
  Status WriteWholeFile(const std::string& path, const std::string& bytes) override {
    Status s = BeforeCall("WriteWholeFile", path, true);
    if (!s.ok()) return s;
    return inner_.WriteWholeFile(path, bytes);
  }
  Status AppendToFile(const std::string& path, const std::string& bytes) override {
    Status s = BeforeCall("AppendToFile", path, true);
    if (!s.ok()) return s;
    return inner_.AppendToFile(path, bytes);
  }
  Result<LocalTime> GetModifiedTime(const std::string& path) override {
    Status s = BeforeCall("GetModifiedTime", path, true);
    if (!s.ok()) return s;
    return inner_.GetModifiedTime(path);
  }
  Status SetModifiedTime(const std::string& path, const LocalTime& local) override {
    Status s = BeforeCall("SetModifiedTime", path, true);
    if (!s.ok()) return s;
    return inner_.SetModifiedTime(path, local);
  }
  Result<std::string> GetLongName(const std::string& path) override {
    Status s = BeforeCall("GetLongName", path, true);
    if (!s.ok()) return s;
    return inner_.GetLongName(path);
  }
  Result<base::FixedFileVersion> GetFileVersion(const std::string& path) override {
    Status s = BeforeCall("GetFileVersion", path, true);
    if (!s.ok()) return s;
    return inner_.GetFileVersion(path);
  }
  Result<std::string> TempPath() override {
    // Calls without a natural subject pass an empty string, so FaultPlatform logs them as the
    // operation name followed by a single space.
    Status s = BeforeCall("TempPath", std::string(), true);
    if (!s.ok()) return s;
    return inner_.TempPath();
  }
  Result<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) override {
    // Only the folder is the subject; the prefix is not logged.
    Status s = BeforeCall("CreateTempFile", folder, true);
    if (!s.ok()) return s;
    return inner_.CreateTempFile(folder, prefix);
  }
  Result<std::string> ProfileRead(const std::string& file, const std::string& section,
                                  const std::string& key) override {
    // The subject is the key alone. File and section are left out, so reads of the same key in
    // different files log alike.
    Status s = BeforeCall("ProfileRead", key, true);
    if (!s.ok()) return s;
    return inner_.ProfileRead(file, section, key);
  }
  Status ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override {
    Status s = BeforeCall("ProfileWrite", key, true);
    if (!s.ok()) return s;
    return inner_.ProfileWrite(file, section, key, value);
  }
  Status ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) override {
    Status s = BeforeCall("ProfileDeleteKey", key, true);
    if (!s.ok()) return s;
    return inner_.ProfileDeleteKey(file, section, key);
  }
  Status ProfileEraseSection(const std::string& file, const std::string& section) override {
    // Here and for the two listings below the subject is the file; the section is not logged.
    Status s = BeforeCall("ProfileEraseSection", file, true);
    if (!s.ok()) return s;
    return inner_.ProfileEraseSection(file, section);
  }
  Result<std::vector<std::string>> ProfileSections(const std::string& file) override {
    Status s = BeforeCall("ProfileSections", file, true);
    if (!s.ok()) return s;
    return inner_.ProfileSections(file);
  }
  Result<std::vector<std::string>> ProfileKeys(const std::string& file, const std::string& section) override {
    Status s = BeforeCall("ProfileKeys", file, true);
    if (!s.ok()) return s;
    return inner_.ProfileKeys(file, section);
  }
  Result<std::string> SystemDirectory() override {
    Status s = BeforeCall("SystemDirectory", std::string(), true);
    if (!s.ok()) return s;
    return inner_.SystemDirectory();
  }
  Result<std::string> WindowsDirectory() override {
    Status s = BeforeCall("WindowsDirectory", std::string(), true);
    if (!s.ok()) return s;
    return inner_.WindowsDirectory();
  }
  std::string ModulePath() override {
    // The process queries, time and message pumping below cannot report failure, so they pass
    // BeforeCall with can_fail false.
    BeforeCall("ModulePath", std::string(), false);
    return inner_.ModulePath();
  }
  std::string CommandLine() override {
    BeforeCall("CommandLine", std::string(), false);
    return inner_.CommandLine();
  }
  OsVersion GetOsVersion() override {
    BeforeCall("GetOsVersion", std::string(), false);
    return inner_.GetOsVersion();
  }
  uint32_t TickCount() override {
    BeforeCall("TickCount", std::string(), false);
    return inner_.TickCount();
  }
  LocalTime Now() override {
    BeforeCall("Now", std::string(), false);
    return inner_.Now();
  }
  std::string ShortDate(const LocalTime& t) override {
    BeforeCall("ShortDate", std::string(), false);
    return inner_.ShortDate(t);
  }
  void WaitPumping(uint32_t ms) override {
    // Even an unfailable wait passes BeforeCall first, so a throwing BeforeCall ends the caller
    // before the wait starts.
    BeforeCall("WaitPumping", std::string(), false);
    inner_.WaitPumping(ms);
  }
  void PumpMessages() override {
    BeforeCall("PumpMessages", std::string(), false);
    inner_.PumpMessages();
  }
  void Sleep(uint32_t ms) override {
    BeforeCall("Sleep", std::string(), false);
    inner_.Sleep(ms);
  }
  void DebugOutput(const std::string& text) override {
    BeforeCall("DebugOutput", std::string(), false);
    inner_.DebugOutput(text);
  }
  uint32_t LastError() override {
    BeforeCall("LastError", std::string(), false);
    return inner_.LastError();
  }
  std::string ErrorText(uint32_t code) override {
    BeforeCall("ErrorText", std::string(), false);
    return inner_.ErrorText(code);
  }
  Result<std::unique_ptr<Process>> StartProcess(const std::string& command_line, const std::string& directory,
                                                int show_command) override {
    Status s = BeforeCall("StartProcess", command_line, true);
    if (!s.ok()) return s;
    return inner_.StartProcess(command_line, directory, show_command);
  }
  int ShellOpen(const std::string& verb, const std::string& file, const std::string& parameters,
                const std::string& directory, int show_command) override {
    // ShellOpen reports failure through its int result (32 or less), not a Status, so it cannot be
    // made to fail here.
    BeforeCall("ShellOpen", file, false);
    return inner_.ShellOpen(verb, file, parameters, directory, show_command);
  }
  Result<bool> ProcessElevated() override {
    // Forwarded like the pure methods, so the inner platform's own version or the base default of
    // false answers.
    Status s = BeforeCall("ProcessElevated", std::string(), true);
    if (!s.ok()) return s;
    return inner_.ProcessElevated();
  }
  Status StartWithShellToken(const std::string& command_line, const std::string& directory, int show_command) override {
    // A failed BeforeCall returns before the inner platform is called, so nothing is started,
    // matching the declared behaviour on failure.
    Status s = BeforeCall("StartWithShellToken", command_line, true);
    if (!s.ok()) return s;
    return inner_.StartWithShellToken(command_line, directory, show_command);
  }
  uintptr_t FindTopWindow(const std::string& class_name, const std::string& title) override {
    // The class name is the subject; the title is not logged.
    BeforeCall("FindTopWindow", class_name, false);
    return inner_.FindTopWindow(class_name, title);
  }
  intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    // Window messages carry no subject and cannot be failed.
    BeforeCall("SendWindowMessage", std::string(), false);
    return inner_.SendWindowMessage(window, message, wparam, lparam);
  }
  bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    BeforeCall("PostWindowMessage", std::string(), false);
    return inner_.PostWindowMessage(window, message, wparam, lparam);
  }
  bool BringToForeground(uintptr_t window) override {
    BeforeCall("BringToForeground", std::string(), false);
    return inner_.BringToForeground(window);
  }
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    // Not failable, so a sweep cannot suppress a message box; the answer always comes from the
    // inner platform.
    BeforeCall("ShowMessageBox", std::string(), false);
    return inner_.ShowMessageBox(text, caption, flags);
  }
  Result<bool> IsAdminMember() override {
    Status s = BeforeCall("IsAdminMember", std::string(), true);
    if (!s.ok()) return s;
    return inner_.IsAdminMember();
  }
  Status LogonAndImpersonate(const std::string& user, const std::string& password) override {
    // Only the user name becomes the subject; the password is never passed to BeforeCall and so
    // never reaches a log.
    Status s = BeforeCall("LogonAndImpersonate", user, true);
    if (!s.ok()) return s;
    return inner_.LogonAndImpersonate(user, password);
  }
  Status RevertImpersonation() override {
    // Failable, so a sweep can make reverting an impersonation fail after LogonAndImpersonate
    // succeeded.
    Status s = BeforeCall("RevertImpersonation", std::string(), true);
    if (!s.ok()) return s;
    return inner_.RevertImpersonation();
  }
  Result<Sid> LookupAccount(const std::string& account) override {
    // The account name is the subject; EveryoneSid below has none.
    Status s = BeforeCall("LookupAccount", account, true);
    if (!s.ok()) return s;
    return inner_.LookupAccount(account);
  }
  Result<Sid> EveryoneSid() override {
    Status s = BeforeCall("EveryoneSid", std::string(), true);
    if (!s.ok()) return s;
    return inner_.EveryoneSid();
  }
  Result<Dacl> GetFileDacl(const std::string& path) override {
    // DACL reads and writes use the path as subject, so both sides of a read-modify-write appear
    // in the log.
    Status s = BeforeCall("GetFileDacl", path, true);
    if (!s.ok()) return s;
    return inner_.GetFileDacl(path);
  }
  Status SetFileDacl(const std::string& path, const Dacl& dacl) override {
    Status s = BeforeCall("SetFileDacl", path, true);
    if (!s.ok()) return s;
    return inner_.SetFileDacl(path, dacl);
  }
  std::string NativePath(const std::string& path) override {
    // Path mapping is not failable; the inner platform alone decides the native path.
    BeforeCall("NativePath", path, false);
    return inner_.NativePath(path);
  }
  Status WriteWholeFileDurable(const std::string& path, const std::string& bytes) override {
    // The durable writes are failable like their plain counterparts and log under their own
    // operation names.
    Status s = BeforeCall("WriteWholeFileDurable", path, true);
    if (!s.ok()) return s;
    return inner_.WriteWholeFileDurable(path, bytes);
  }
  Status AppendDurable(const std::string& path, const std::string& bytes) override {
    Status s = BeforeCall("AppendDurable", path, true);
    if (!s.ok()) return s;
    return inner_.AppendDurable(path, bytes);
  }
  Result<RawRegValue> RegReadRaw(RegRoot root, const std::string& key, const std::string& name) override {
    // Raw registry access uses the same key|name subject as the typed reads and writes.
    Status s = BeforeCall("RegReadRaw", key + "|" + name, true);
    if (!s.ok()) return s;
    return inner_.RegReadRaw(root, key, name);
  }
  Status RegWriteRaw(RegRoot root, const std::string& key, const std::string& name, const RawRegValue& value) override {
    Status s = BeforeCall("RegWriteRaw", key + "|" + name, true);
    if (!s.ok()) return s;
    return inner_.RegWriteRaw(root, key, name, value);
  }
  Result<std::string> CommonAppDataFolder() override {
    Status s = BeforeCall("CommonAppDataFolder", std::string(), true);
    if (!s.ok()) return s;
    return inner_.CommonAppDataFolder();
  }
  Status MakeSecuredFolder(const std::string& path, const Sid& owner, const Dacl& dacl) override {
    // Only the path is the subject; owner and DACL are passed to the inner platform untouched.
    Status s = BeforeCall("MakeSecuredFolder", path, true);
    if (!s.ok()) return s;
    return inner_.MakeSecuredFolder(path, owner, dacl);
  }
  Status WriteShellLink(const std::string& path, const ShellLink& link) override {
    Status s = BeforeCall("WriteShellLink", path, true);
    if (!s.ok()) return s;
    return inner_.WriteShellLink(path, link);
  }

  Result<uint64_t> FreeDiskSpace(const std::string& folder) override {
    // The folder is the subject, so a sweep can fail the free-space check separately for each
    // folder asked.
    Status s = BeforeCall("FreeDiskSpace", folder, true);
    if (!s.ok()) return s;
    return inner_.FreeDiskSpace(folder);
  }
  bool IsKeyDown(int virtual_key) override {
    // Keyboard state is not failable.
    BeforeCall("IsKeyDown", std::string(), false);
    return inner_.IsKeyDown(virtual_key);
  }
  Result<std::string> EnvironmentVariable(const std::string& name) override {
    // The variable name is the subject.
    Status s = BeforeCall("EnvironmentVariable", name, true);
    if (!s.ok()) return s;
    return inner_.EnvironmentVariable(name);
  }
  Status AddFirewallRule(const FirewallRule& rule) override {
    // A firewall rule is identified in the log by its name alone.
    Status s = BeforeCall("AddFirewallRule", rule.name, true);
    if (!s.ok()) return s;
    return inner_.AddFirewallRule(rule);
  }
  Status RemoveFirewallRule(const std::string& name) override {
    // Removal takes the same name as its subject, so an add and its removal log the same subject.
    Status s = BeforeCall("RemoveFirewallRule", name, true);
    if (!s.ok()) return s;
    return inner_.RemoveFirewallRule(name);
  }

 protected:
  // Called before each forwarded call. `can_fail`: the operation reports failures (it returns a Status
  // or a Result); a failure returned then is the call's result and the inner platform is not called.
  // Otherwise the returned status is ignored. May throw to stop the caller altogether.
  virtual Status BeforeCall(const char* /*op*/, const std::string& /*subject*/, bool /*can_fail*/) {
    // The default lets every call through, so a plain ForwardingPlatform behaves exactly like its
    // inner platform.
    return Status::Ok();
  }

 private:
  Platform& inner_;
};

}  // namespace qv::platform
