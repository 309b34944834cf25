/*
 * Tests how a command line is built and how TProcess starts a program, with a FakePlatform playing
 * the programs. Events from the worker thread go through a dispatcher that the test replaces with
 * QueueDispatcher, so they run on the test's own thread while it pumps.
 */
#include "runtime/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/fake/fake_platform.h"

namespace qv::runtime {
namespace {

// Runs the workers' events when the test's main thread pumps, as a window message loop would.
class QueueDispatcher {
 public:
  // The installed dispatcher queues the event, wakes the pump and blocks the calling worker until
  // the main thread has run it.
  QueueDispatcher() {
    SetMainThreadDispatcher([this](std::function<void()> fn) {
      std::unique_lock<std::mutex> lock(mu_);
      bool done = false;
      // Capturing done and fn by reference holds because this call does not return before the
      // queued entry has run.
      queue_.push_back([&] {
        fn();
        done = true;
      });
      cv_.notify_all();
      cv_.wait(lock, [&] { return done; });  // synchronous, like the worker's synchronise
    });
  }
  // Removing the dispatcher keeps later code from queueing into a destroyed object.
  ~QueueDispatcher() { SetMainThreadDispatcher(nullptr); }
  // Runs queued events until `until` holds or the time is up.
  bool Pump(const std::function<bool()>& until, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(mu_);
    while (!until()) {
      // On timeout with nothing queued, the condition itself decides the result.
      if (!cv_.wait_until(lock, end, [&] { return !queue_.empty(); })) return until();
      auto fn = queue_.front();
      queue_.pop_front();
      // The event runs with the mutex held, so the blocked worker can only re-check done after the
      // notify below and the next wait releases the lock.
      fn();
      cv_.notify_all();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

TEST(RunCommand, QuotingRules) {
  EXPECT_EQ("\"C:\\P\\k.exe\"", BuildRunCommand("C:\\P\\k.exe", ""));
  // The program path is always quoted. Argument text without quotes of its own becomes one quoted
  // argument, while text that already has quotes is passed unchanged.
  EXPECT_EQ("\"C:\\P\\k.exe\" \"-auto -nowait\"", BuildRunCommand("C:\\P\\k.exe", "-auto -nowait"));
  EXPECT_EQ("\"C:\\P\\k.exe\" \"-fd=C:\\A\" -auto", BuildRunCommand("C:\\P\\k.exe", "\"-fd=C:\\A\" -auto"));
  EXPECT_EQ("\"C:\\P\\k.exe\" -x \"a b\"", BuildRunCommand("C:\\P\\k.exe", "-x \"a b\""));
  // The exit code appears in decimal: 0xC0000005 is 3221225477.
  EXPECT_EQ("Ungültige Modulterminierung. (Code 3221225477)", BadExitCodeMessage(0xC0000005u));
  EXPECT_EQ(1, ShowCommandOf(swShowNormal));
  EXPECT_EQ(2, ShowCommandOf(swShowMinimized));
  EXPECT_EQ(3, ShowCommandOf(swShowMaximized));
}

TEST(Process, EventsArriveOnTheMainThread) {
  platform::FakePlatform p;
  platform::ScopedPlatform scope(&p);
  p.programs["C:\\P\\ok.exe"] = platform::FakePlatform::Program{0, 0xC0000005u, nullptr};
  QueueDispatcher dispatcher;
  std::thread::id main = std::this_thread::get_id();

  TProcess proc;
  proc.Command = "\"C:\\P\\ok.exe\" -x";
  // The blanks around Directory are trimmed before the start, and swShow reaches the platform as
  // show command 5.
  proc.Directory = "  C:\\P  ";
  proc.ShowWindow = swShow;
  proc.Wait = true;
  uint32_t code = 0;
  bool finished = false;
  proc.OnFinished = [&](TProcess* sender, uint32_t c) {
    EXPECT_EQ(&proc, sender);
    EXPECT_EQ(main, std::this_thread::get_id());
    code = c;
    finished = true;
  };
  proc.Execute();
  ASSERT_TRUE(dispatcher.Pump([&] { return finished; }));
  // OnFinished receives the exit code that the fake program gives.
  EXPECT_EQ(0xC0000005u, code);
  ASSERT_EQ(1u, p.started.size());
  EXPECT_EQ("C:\\P", p.started[0].directory);
  EXPECT_EQ(5, p.started[0].show_command);

  uint32_t error = 0;
  proc.Command = "\"C:\\P\\missing.exe\"";
  proc.OnError = [&](TProcess*, uint32_t e) { error = e; };
  // The same object runs again with a missing program, and the start error goes to OnError.
  proc.Execute();
  ASSERT_TRUE(dispatcher.Pump([&] { return error != 0; }));
  EXPECT_EQ(static_cast<uint32_t>(platform::kErrFileNotFound), error);
}

TEST(Process, WithoutWaitNoFinishedEvent) {
  platform::FakePlatform p;
  platform::ScopedPlatform scope(&p);
  p.programs["C:\\P\\ok.exe"] = platform::FakePlatform::Program{};
  QueueDispatcher dispatcher;
  TProcess proc;
  proc.Command = "\"C:\\P\\ok.exe\"";
  bool finished = false;
  proc.OnFinished = [&](TProcess*, uint32_t) { finished = true; };
  proc.Execute();
  // Without Wait no OnFinished event arrives, so the 300 ms pump times out and returns false,
  // although the program was started.
  EXPECT_FALSE(dispatcher.Pump([&] { return finished; }, 300));
  EXPECT_EQ(1u, p.started.size());
}

// The product started at the end of the installation runs with the signed-in user's rights: an elevated
// wizard hands it the desktop shell's token and never starts it with its own.
TEST(StartAsSignedInUser, ElevatedWizardUsesTheShellsToken) {
  platform::FakePlatform p;
  platform::ScopedPlatform scope(&p);
  EXPECT_TRUE(StartAsSignedInUser("C:\\Q\\Q.exe", "C:\\Q\\"));
  // When not elevated, the shell's open verb starts the program directly.
  EXPECT_EQ(std::vector<std::string>{"open|C:\\Q\\Q.exe|"}, p.shell_calls) << "not elevated: the shell starts it";
  p.shell_calls.clear();
  p.elevated = true;
  EXPECT_TRUE(StartAsSignedInUser("C:\\Q\\Q.exe", "C:\\Q\\"));
  ASSERT_EQ(1u, p.started_as_shell_user.size());
  EXPECT_EQ("\"C:\\Q\\Q.exe\"", p.started_as_shell_user[0].command_line);
  EXPECT_EQ("C:\\Q\\", p.started_as_shell_user[0].directory);
  p.shell_token_error = platform::kErrAccessDenied;
  // When the shell's token cannot be obtained, the start fails rather than falling back to either
  // other way.
  EXPECT_FALSE(StartAsSignedInUser("C:\\Q\\Q.exe", "C:\\Q\\"));
  EXPECT_TRUE(p.shell_calls.empty());
  EXPECT_TRUE(p.started.empty()) << "never with the wizard's own rights";
}

}  // namespace
}  // namespace qv::runtime
