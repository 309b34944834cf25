// Internal: the client end of one connection to a database server (remote.h). Shared by the session, its
// databases and tables; closed when the last of them goes away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "remote/channel.h"
#include "remote/wire.h"
#include "remote/remote.h"

namespace qv::ts {

struct RemoteConnection {
  std::unique_ptr<wire::Channel> channel;
  std::string server;       // the address as given, for messages
  std::string server_name;  // as the server calls itself
  uint32_t server_version = 0;
  int answer_timeout_ms = 120000;
  bool broken = false;

  // Sends one request and waits for its answer. Returns the answer's status; *body receives the rest of
  // the answer (also after a failing status, for the operations that report their state then). A broken
  // connection gives kServerNotFound and marks the connection unusable.
  Status Call(const wire::Writer& request, std::string* body);
  // Call for answers without a body.
  Status Call(const wire::Writer& request) {
    std::string body;
    return Call(request, &body);
  }
  Status Lost(const Status& cause);
};

// A database opened on the server; closed there when the last RemoteDatabase copy goes away.
struct RemoteDbState {
  std::shared_ptr<RemoteConnection> conn;
  uint32_t handle = 0;
  bool in_tx = false;
  // Tables with queued records (RemoteTable::PostQueued): Commit refuses while they wait, Rollback drops them.
  std::vector<RemoteTableState*> queued_tables;
  ~RemoteDbState();
};

// Drops what a table has queued (remote_table.cpp).
void DropQueuedRecords(RemoteTableState* table);

// A request: the operation byte first.
inline wire::Writer Request(wire::Op op) {
  wire::Writer w;
  w.U8(static_cast<uint8_t>(op));
  return w;
}

// The error for an answer that does not follow the protocol.
Status BadAnswer();

}  // namespace qv::ts
