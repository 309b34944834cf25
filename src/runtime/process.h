// External program launch: TProcess starts a program on a worker thread (TProcessThread) and reports its
// end or a failed start on the main thread; RunAndWait runs a program behind the modal wait dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::runtime {

enum TShowWindow {
  swHide,
  swMaximize,
  swMinimize,
  swRestore,
  swShow,
  swShowDefault,
  swShowMaximized,
  swShowMinimized,
  swShowMinNoActive,
  swShowNA,
  swShowNoActivate,
  swShowNormal
};
// The Windows show command (SW_...) of a member.
int ShowCommandOf(TShowWindow show);

class TProcess;
using TProcessEvent = std::function<void(TProcess* sender, uint32_t exit_code)>;
using TProcessErrorEvent = std::function<void(TProcess* sender, uint32_t error_code)>;

class TProcess {
 public:
  TProcess();
  ~TProcess();  // events that arrive after destruction are dropped
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  std::string Command;    // quoted program path and parameters
  std::string Directory;  // working folder; trimmed before use; empty = current folder
  TShowWindow ShowWindow = swShowNormal;
  bool Wait = false;
  TProcessEvent OnFinished;    // main thread, after the end of the program (only when Wait)
  TProcessErrorEvent OnError;  // main thread, when the program could not be started

  // Starts a TProcessThread for the current property values and returns at once.
  void Execute();

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

// How a worker runs `fn` on the main thread and waits until it has run (the worker's "synchronise").
// TProcess::Execute takes the dispatcher on the main thread: the installed one, else the Windows build's
// message-only window of that thread, else a direct call (tests install a queue).
using MainThreadDispatcher = std::function<void(std::function<void()> fn)>;
void SetMainThreadDispatcher(MainThreadDispatcher dispatcher);
void RunOnMainThread(std::function<void()> fn);  // with the calling thread's dispatcher

// The command line of RunAndWait: "<path>" alone; "<path>" <params> when the parameters begin or end
// with a double quote; otherwise "<path>" "<params>" (the whole parameter text as one argument).
std::string BuildRunCommand(const std::string& program_path, const std::string& parameters);

// Shows the wait dialog "Warte..." with `text` while the program runs; true exactly when it started and
// ended with exit code 0. A failed start shows the system's message, a non-zero exit code
// "Ungültige Modulterminierung. (Code <unsigned code>)". Windows build only (false elsewhere).
bool RunAndWait(const std::string& text, const std::string& program_path, const std::string& parameters,
                bool minimized);

// The same dialog for a caller that judges the exit code itself: the program runs in `folder` (empty: the
// program's folder); *exit_code receives its code and no message is shown for it. False (after showing
// the system's message) when the program could not be started. Windows build only (false elsewhere).
bool RunAndWaitForExitCode(const std::string& text, const std::string& program_path, const std::string& parameters,
                           const std::string& folder, uint32_t* exit_code);

// The message for a non-zero exit code.
std::string BadExitCodeMessage(uint32_t exit_code);

// Starts the program `file` ("open", no parameters, normal window) in `folder` as the signed-in user,
// never with this process's administrator rights: a process that runs elevated starts it with the token
// of the desktop shell (the user's own rights); a process that is not elevated (administrator rights at
// most through the main thread's impersonation, which a new process does not get) starts it through the
// shell. False when it could not be started; an elevated process whose shell token cannot be had starts
// nothing.
bool StartAsSignedInUser(const std::string& file, const std::string& folder);

}  // namespace qv::runtime
