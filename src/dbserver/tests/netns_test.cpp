// Discovery between two "computers": the server and the client each run in a network namespace of this
// test's own making, joined by a veth pair with addresses of their own, so the query is a real broadcast on
// a link. Needs root and iproute2 (skipped otherwise). The namespaces are removed at the end, also when the
// test fails; removing a namespace removes the veth end inside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbserver/settings.h"
#include "tablestore/tests/test_util.h"

extern char** environ;

namespace {

// Runs a command line built only from this file's constants and numbers; returns its exit status.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class Namespaces {
 public:
  Namespaces() {
    std::string id = std::to_string(getpid() % 100000);
    server_ = "qvdbsrv" + id;
    client_ = "qvdbcli" + id;
    veth_s_ = "qvs" + id;
    veth_c_ = "qvc" + id;
  }
  ~Namespaces() {
    Sh("ip netns del " + server_);
    Sh("ip netns del " + client_);
    Sh("ip link del " + veth_s_);  // only if it never left the root namespace
  }
  bool Make() {
    const std::vector<std::string> steps = {
        "ip netns add " + server_,
        "ip netns add " + client_,
        "ip link add " + veth_s_ + " type veth peer name " + veth_c_,
        "ip link set " + veth_s_ + " netns " + server_,
        "ip link set " + veth_c_ + " netns " + client_,
        "ip -n " + server_ + " addr add 10.213.77.1/24 brd + dev " + veth_s_,
        "ip -n " + client_ + " addr add 10.213.77.2/24 brd + dev " + veth_c_,
        "ip -n " + server_ + " link set " + veth_s_ + " up",
        "ip -n " + client_ + " link set " + veth_c_ + " up",
        "ip -n " + server_ + " link set lo up",
        "ip -n " + client_ + " link set lo up",
    };
    for (const auto& s : steps)
      if (Sh(s) != 0) return false;
    return true;
  }
  const std::string& server() const { return server_; }
  const std::string& client() const { return client_; }

 private:
  std::string server_, client_, veth_s_, veth_c_;
};

// A process started in a namespace with its stdout on a pipe; terminated at the end if still running.
struct NsProcess {
  pid_t pid = -1;
  int out = -1;
  NsProcess(const std::string& ns, std::vector<std::string> args) {
    std::vector<std::string> all = {"ip", "netns", "exec", ns};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fd[2];
    if (pipe(fd) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, fd[0]);
    if (posix_spawnp(&pid, "ip", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fd[1]);
    out = fd[0];
  }
  ~NsProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  std::string ReadAll() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(NetnsDiscovery, ServerInAnotherNamespaceAnswersTheBroadcast) {
  if (geteuid() != 0 || Sh("ip netns list") != 0) GTEST_SKIP() << "needs root and iproute2";
  Namespaces ns;
  if (!ns.Make()) GTEST_SKIP() << "network namespaces cannot be made here";

  qv::ts::test::TempDir dir;
  qv::ts::test::WriteFile(
      dir.File(qv::dbserver::kSettingsFileName),
      "[ServerEngine_AliasHandler]\r\nAliases_Value=QrvDB=" + dir.File("Daten") +
          ";\r\n"
          "[TCPIPv4Transport]\r\nActive_Value=TRUE\r\nPort_Value=16000\r\nRespondToBroadcasts_Value=TRUE\r\n"
          "[EventLog]\r\nFileName_Value=" +
          dir.File("EventLog.log") + "\r\n");
  NsProcess server(ns.server(), {QV_NETNS_HELPER, "serve", dir.path()});
  ASSERT_GT(server.pid, 0);
  char ready[16] = {};
  ASSERT_GT(read(server.out, ready, sizeof ready - 1), 0);
  EXPECT_STREQ(ready, "ready\n");

  NsProcess client(ns.client(), {QV_NETNS_HELPER, "discover", "10.213.77.255", "16000", "1500"});
  ASSERT_GT(client.pid, 0);
  std::string found = client.ReadAll();
  EXPECT_EQ(client.Wait(), 0);
  EXPECT_NE(found.find("QrvDB@10.213.77.1 16000 2"), std::string::npos) << found;

  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  std::string log = qv::ts::test::ReadFile(dir.File("EventLog.log"));
  EXPECT_NE(log.find("10.213.77.2"), std::string::npos) << log;  // the connection came over the link
}

}  // namespace
