// In-memory platform for tests: registry, files, profile files, processes, windows, message boxes and
// security as plain data, with fault injection (make the Nth call, or every call of one operation, fail).
// It models what Wine cannot show: non-administrator users and logons, stored access lists, read-only
// files that refuse writes, files held open by another program. Single-threaded.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // ---- fault injection ----
  // The nth platform call from now (1 = the next one) fails with `code`.
  void FailNthCall(int nth, int code);
  // Every call of operation `op` (the method name, e.g. "RegWriteString") whose path or key contains
  // `path_part` (ignoring case; empty = any) fails with `code` until ClearFailures.
  void FailOperation(const std::string& op, int code, const std::string& path_part = "");
  void ClearFailures();
  int call_count() const { return calls_; }
  // Names of the operations called so far, in order ("RegWriteString ROOT\key|name").
  const std::vector<std::string>& call_log() const { return call_log_; }

  // ---- files ----
  void AddFile(const std::string& path, const std::string& bytes, uint32_t attributes = kAttrArchive);
  void AddFolder(const std::string& path);  // with parents
  // A link (junction) `link` to the folder `target` (both created): paths below the link reach the
  // target's content; removing the link folder removes the link only.
  void AddFolderLink(const std::string& link, const std::string& target);
  // A file held open without sharing by another program: it cannot be deleted, renamed or written.
  void SetLocked(const std::string& path, bool locked);
  std::string FileData(const std::string& path) const;  // "" when missing
  std::vector<std::string> AllPaths() const;            // every file and folder, sorted

  // ---- identity and security ----
  struct Account {
    std::string password;
    bool admin = false;
  };
  std::map<std::string, Account> accounts;  // user name (as typed) -> account
  bool process_is_admin = true;
  bool hklm_needs_admin = true;  // HKEY_LOCAL_MACHINE writes need an administrator identity
  const std::string& impersonated_user() const { return impersonated_; }
  OsVersion os_version{6, 1, 7601, true};

  // ---- environment ----
  std::string module_path = "C:\\Programme\\Quarvel\\install.exe";
  std::string command_line = "\"C:\\Programme\\Quarvel\\install.exe\"";
  std::string system_dir = "C:\\Windows\\system32";
  std::string windows_dir = "C:\\Windows";
  std::string temp_dir = "C:\\Temp\\";
  uint32_t tick = 1000;  // advanced by Sleep, WaitPumping and every TickCount call by `tick_step`
  uint32_t tick_step = 0;
  LocalTime now{2007, 12, 24, 14, 3, 27, 46};
  uint32_t last_error = 0;
  std::vector<std::string> debug_lines;
  int pump_count = 0;  // WaitPumping / PumpMessages calls

  // ---- message boxes ----
  struct Box {
    std::string text, caption;
    uint32_t flags;
  };
  std::vector<Box> boxes;
  std::deque<int> box_answers;  // consumed in order; when empty the first button answers

  // ---- processes ----
  struct Program {
    int start_error = 0;  // non-zero: the start fails with this code
    uint32_t exit_code = 0;
    std::function<void()> on_run;  // runs when the process is waited for
  };
  std::map<std::string, Program> programs;  // by program path (case-insensitive lookup)
  struct Started {
    std::string command_line, directory;
    int show_command;
  };
  std::vector<Started> started;
  bool elevated = false;                       // ProcessElevated
  int shell_token_error = 0;                   // non-zero: StartWithShellToken fails with it
  std::vector<Started> started_as_shell_user;  // by StartWithShellToken
  int shell_result = 33;
  std::vector<std::string> shell_calls;

  // ---- windows ----
  using WindowProc = std::function<intptr_t(uint32_t, uintptr_t, intptr_t)>;
  uintptr_t AddWindow(const std::string& class_name, const std::string& title, WindowProc proc);
  void RemoveWindow(uintptr_t window);
  struct Posted {
    uintptr_t window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };
  std::vector<Posted> posted;
  uintptr_t foreground = 0;

  // ---- Platform ----
  bool RegKeyExists(RegRoot root, const std::string& key) override;
  Status RegEnsureKey(RegRoot root, const std::string& key) override;
  Result<std::string> RegReadString(RegRoot root, const std::string& key, const std::string& name) override;
  Result<uint32_t> RegReadDword(RegRoot root, const std::string& key, const std::string& name) override;
  Status RegWriteString(RegRoot root, const std::string& key, const std::string& name,
                        const std::string& value) override;
  Status RegWriteDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) override;
  Status RegRemoveValue(RegRoot root, const std::string& key, const std::string& name) override;
  Status RegRemoveKey(RegRoot root, const std::string& key) override;
  Result<std::vector<RegValue>> RegEnumValues(RegRoot root, const std::string& key) override;
  Result<std::vector<std::string>> RegEnumSubkeys(RegRoot root, const std::string& key) override;

  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  Result<uint32_t> GetAttributes(const std::string& path) override;
  Status SetAttributes(const std::string& path, uint32_t attributes) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveFolder(const std::string& path) override;
  Status MakeFolder(const std::string& path) override;
  Status MakeFolders(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) override;
  Status ReplaceFile(const std::string& from, const std::string& to) override;
  Result<std::vector<FindEntry>> FindFiles(const std::string& pattern) override;
  Result<std::unique_ptr<FileReader>> OpenRead(const std::string& path) override;
  Result<std::string> ReadWholeFile(const std::string& path) override;
  Status WriteWholeFile(const std::string& path, const std::string& bytes) override;
  Status AppendToFile(const std::string& path, const std::string& bytes) override;
  Result<LocalTime> GetModifiedTime(const std::string& path) override;
  Status SetModifiedTime(const std::string& path, const LocalTime& local) override;
  Result<std::string> GetLongName(const std::string& path) override;
  Result<base::FixedFileVersion> GetFileVersion(const std::string& path) override;
  Result<std::string> TempPath() override;
  Result<std::string> CreateTempFile(const std::string& folder, const std::string& prefix) override;

  Result<std::string> ProfileRead(const std::string& file, const std::string& section, const std::string& key) override;
  Status ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) override;
  Status ProfileDeleteKey(const std::string& file, const std::string& section, const std::string& key) override;
  Status ProfileEraseSection(const std::string& file, const std::string& section) override;
  Result<std::vector<std::string>> ProfileSections(const std::string& file) override;
  Result<std::vector<std::string>> ProfileKeys(const std::string& file, const std::string& section) override;

  Result<std::string> SystemDirectory() override;
  Result<std::string> WindowsDirectory() override;
  std::string ModulePath() override { return module_path; }
  std::string CommandLine() override { return command_line; }
  OsVersion GetOsVersion() override { return os_version; }

  uint32_t TickCount() override;
  LocalTime Now() override { return now; }
  void WaitPumping(uint32_t ms) override;
  void PumpMessages() override { ++pump_count; }
  void Sleep(uint32_t ms) override { tick += ms; }
  void DebugOutput(const std::string& text) override { debug_lines.push_back(text); }
  uint32_t LastError() override { return last_error; }
  std::string ErrorText(uint32_t code) override;

  Result<std::unique_ptr<Process>> StartProcess(const std::string& command_line, const std::string& directory,
                                                int show_command) override;
  int ShellOpen(const std::string& verb, const std::string& file, const std::string& parameters,
                const std::string& directory, int show_command) override;
  Result<bool> ProcessElevated() override { return elevated; }
  Status StartWithShellToken(const std::string& command_line, const std::string& directory, int show_command) override;

  uintptr_t FindTopWindow(const std::string& class_name, const std::string& title) override;
  intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  bool BringToForeground(uintptr_t window) override;
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;

  Result<bool> IsAdminMember() override;
  Status LogonAndImpersonate(const std::string& user, const std::string& password) override;
  Status RevertImpersonation() override;
  Result<Sid> LookupAccount(const std::string& account) override;
  Result<Sid> EveryoneSid() override;
  Result<Dacl> GetFileDacl(const std::string& path) override;
  Status SetFileDacl(const std::string& path, const Dacl& dacl) override;

  std::string common_appdata_dir = "C:\\ProgramData\\";
  Status WriteWholeFileDurable(const std::string& path, const std::string& bytes) override;
  Status AppendDurable(const std::string& path, const std::string& bytes) override;
  Result<RawRegValue> RegReadRaw(RegRoot root, const std::string& key, const std::string& name) override;
  Status RegWriteRaw(RegRoot root, const std::string& key, const std::string& name, const RawRegValue& value) override;
  Result<std::string> CommonAppDataFolder() override;
  Status MakeSecuredFolder(const std::string& path, const Sid& owner, const Dacl& dacl) override;
  Status WriteShellLink(const std::string& path, const ShellLink& link) override;

  uint64_t free_bytes = 10ull << 30;               // FreeDiskSpace of every existing folder
  std::vector<int> keys_down;                      // IsKeyDown
  std::map<std::string, std::string> environment;  // EnvironmentVariable
  Result<uint64_t> FreeDiskSpace(const std::string& folder) override;
  bool IsKeyDown(int virtual_key) override;
  Result<std::string> EnvironmentVariable(const std::string& name) override;
  std::map<std::string, FirewallRule> firewall_rules;  // by name; AddFirewallRule, RemoveFirewallRule
  Status AddFirewallRule(const FirewallRule& rule) override;
  Status RemoveFirewallRule(const std::string& name) override;

 private:
  struct Node {
    std::string path;  // as created
    bool dir = false;
    std::string data;
    uint32_t attributes = 0;
    LocalTime modified;
    bool locked = false;
    Dacl dacl;
  };
  struct Key {
    std::string path;  // as created (without root)
    std::vector<RegValue> values;
  };
  struct Rule {
    std::string op;
    int code;
    std::string part;
  };
  struct Window {
    std::string class_name, title;
    WindowProc proc;
  };

  Status Enter(const char* op, const std::string& subject);
  std::string FileKey(const std::string& path) const;
  static std::string RegKey(RegRoot root, const std::string& key);
  Node* FindNode(const std::string& path);
  bool ParentExists(const std::string& path);
  Status CheckWritableFile(const std::string& path);
  bool EffectiveAdmin() const;
  Status CheckRegWrite(RegRoot root);
  Key& EnsureKey(RegRoot root, const std::string& key);

  std::map<std::string, Node> files_;
  std::map<std::string, std::string> links_;  // link key -> target key
  std::map<std::string, Key> keys_;
  std::map<uintptr_t, Window> windows_;
  uintptr_t next_window_ = 0x1000;
  std::vector<Rule> rules_;
  int fail_at_ = 0;
  int fail_code_ = 0;
  int calls_ = 0;
  std::vector<std::string> call_log_;
  std::string impersonated_;
  int temp_counter_ = 0;
};

}  // namespace qv::platform
