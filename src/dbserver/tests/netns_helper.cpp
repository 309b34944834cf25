// Helper of netns_test, run inside a network namespace through "ip netns exec":
//   netns_helper serve FOLDER            starts the server of FOLDER, prints "ready", ends in order on SIGTERM
//   netns_helper discover IP PORT MS     broadcasts a discovery query, connects to every answer and prints
//                                        "address port version" per server
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbserver/server.h"
#include "remote/remote.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "serve") {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts, so they all inherit it
    auto file = qv::dbserver::SettingsFile::Load(argv[2]);
    if (!file.ok()) return 2;
    auto server = qv::dbserver::Server::Start(std::move(*file));
    if (!server.ok()) {
      std::fprintf(stderr, "%s\n", server.status().ToString().c_str());
      return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    (*server)->Stop();
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "discover") {
    auto found = qv::ts::DiscoverServers(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), std::atoi(argv[4]));
    if (!found.ok()) return 3;
    for (const auto& f : *found) {
      qv::ts::RemoteAddress a;
      a.server = f.address;
      a.port = f.port;
      auto s = qv::ts::RemoteSession::Connect(a);
      auto v = s.ok() ? s->ServerVersion() : qv::Result<uint32_t>(s.status());
      std::printf("%s %u %u\n", f.address.c_str(), f.port, v.ok() ? *v : 0u);
    }
    return 0;
  }
  return 1;
}
