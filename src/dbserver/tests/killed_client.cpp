// Helper of server_test: a client that starts a transaction, inserts a row into "UpdFiles" of "UpdateDB",
// writes "ready" and waits until the test kills it. Argument: the server's plain port on 127.0.0.1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "remote/remote.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qv::ts::RemoteAddress a;
  a.server = "127.0.0.1";
  a.port = static_cast<uint16_t>(std::atoi(argv[1]));
  auto s = qv::ts::RemoteSession::Connect(a);
  if (!s.ok()) return 3;
  auto db = s->OpenDatabase("UpdateDB");
  if (!db.ok() || !db->StartTransaction().ok()) return 4;
  auto t = db->OpenTable("UpdFiles");
  if (!t.ok() || !(*t)->Insert().ok() || !(*t)->SetText("Name", "unfertig").ok() || !(*t)->Post().ok()) return 5;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
