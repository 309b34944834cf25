#include "runtime/process.h"

#include <thread>

#include "base/text.h"
#include "platform/platform.h"
#include "runtime/errors.h"

namespace qv::runtime {

namespace {

MainThreadDispatcher& DispatcherSlot() {
  static MainThreadDispatcher dispatcher;
  return dispatcher;
}

}  // namespace

MainThreadDispatcher DefaultMainThreadDispatcher();  // win32/dispatch_win32.cpp or below

void SetMainThreadDispatcher(MainThreadDispatcher dispatcher) { DispatcherSlot() = std::move(dispatcher); }

namespace {
// The dispatcher for the calling (main) thread: the installed one, else the platform's default, else a
// direct call.
MainThreadDispatcher CurrentDispatcher() {
  if (DispatcherSlot()) return DispatcherSlot();
  MainThreadDispatcher def = DefaultMainThreadDispatcher();
  if (def) return def;
  return [](std::function<void()> fn) { fn(); };
}
}  // namespace

void RunOnMainThread(std::function<void()> fn) { CurrentDispatcher()(std::move(fn)); }

int ShowCommandOf(TShowWindow show) {
  static const int kCommands[] = {0, 3, 6, 9, 5, 10, 3, 2, 7, 8, 4, 1};
  return kCommands[static_cast<int>(show)];
}

// Shared between the component (main thread) and its workers: the component may go away first.
struct TProcess::Link {
  TProcess* owner;  // null after the component's destruction; only touched on the main thread
};

TProcess::TProcess() : link_(std::make_shared<Link>(Link{this})) {}

TProcess::~TProcess() { link_->owner = nullptr; }

void TProcess::Execute() {
  // TProcessThread: the property values as they are now, the link back, and its own life.
  struct TProcessThread {
    std::string command, directory;
    int show;
    bool wait;
    std::shared_ptr<Link> link;
    MainThreadDispatcher dispatch;  // taken on the main thread by Execute
    uint32_t exit_code = 0;

    void Run() {
      platform::Platform& p = platform::Current();
      Result<std::unique_ptr<platform::Process>> proc = p.StartProcess(command, base::Trim(directory), show);
      if (!proc.ok()) {
        uint32_t error = proc.status().os_error();
        std::shared_ptr<Link> l = link;
        dispatch([l, error] {
          if (l->owner && l->owner->OnError) l->owner->OnError(l->owner, error);
        });
        return;
      }
      if (!wait) return;  // the handles close with `proc`
      Result<uint32_t> code = (*proc)->Wait();
      exit_code = code.ok() ? *code : 0xFFFFFFFFu;
      std::shared_ptr<Link> l = link;
      uint32_t ec = exit_code;
      dispatch([l, ec] {
        if (l->owner && l->owner->OnFinished) l->owner->OnFinished(l->owner, ec);
      });
    }
  };
  auto worker = std::make_shared<TProcessThread>();
  worker->command = Command;
  worker->directory = Directory;
  worker->show = ShowCommandOf(ShowWindow);
  worker->wait = Wait;
  worker->link = link_;
  worker->dispatch = CurrentDispatcher();
  std::thread([worker] {
    try {
      worker->Run();
    } catch (...) {
      // A worker never takes the process down.
    }
  }).detach();
}

std::string BuildRunCommand(const std::string& program_path, const std::string& parameters) {
  std::string cmd = "\"" + program_path + "\"";
  if (parameters.empty()) return cmd;
  if (parameters.front() == '"' || parameters.back() == '"') return cmd + " " + parameters;
  return cmd + " \"" + parameters + "\"";
}

std::string BadExitCodeMessage(uint32_t exit_code) {
  return "Ungültige Modulterminierung. (Code " + std::to_string(exit_code) + ")";
}

bool StartAsSignedInUser(const std::string& file, const std::string& folder) {
  platform::Platform& p = platform::Current();
  constexpr int kShowNormal = 1;
  Result<bool> elevated = p.ProcessElevated();
  if (elevated.ok() && !*elevated) return p.ShellOpen("open", file, "", folder, kShowNormal) > 32;
  return p.StartWithShellToken("\"" + file + "\"", folder, kShowNormal).ok();
}

}  // namespace qv::runtime
