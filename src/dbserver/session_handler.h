// The server side of one client session: decodes each request message (PROTOCOL.md), runs it on the local
// table store and encodes the answer. Knows nothing about sockets, so tests and the fuzz target drive it
// directly. One handler belongs to one connection thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/status.h"
#include "dbserver/settings.h"
#include "tablestore/tablestore.h"

namespace qv::wire {
class Reader;
enum class Op : uint8_t;
}  // namespace qv::wire

namespace qv::dbserver {

class SessionHandler {
 public:
  // settings: aliases, server name, version and whether the server-information query is on.
  explicit SessionHandler(const ServerSettings& settings);
  ~SessionHandler();  // Close()
  SessionHandler(const SessionHandler&) = delete;
  SessionHandler& operator=(const SessionHandler&) = delete;

  // Runs one request and returns the answer. *fatal becomes true when the request broke the protocol
  // (malformed, unknown operation): the answer then carries the error and the connection must end.
  std::string Handle(std::string_view request, bool* fatal);

  // Ends the session: open transactions are rolled back, tables and databases closed, restructure jobs
  // cancelled and awaited. Returns the number of transactions rolled back.
  int Close();

  size_t open_tables() const { return tables_.size(); }

 private:
  struct DbSlot;
  struct TableSlot;
  struct Job;
  std::string Dispatch(uint8_t op, wire::Reader& r, bool* fatal);
  std::string DatabaseOp(wire::Op op, wire::Reader& r, bool* fatal);
  std::string TableOp(wire::Op op, wire::Reader& r, bool* fatal);

  const ServerSettings& settings_;
  ts::Session session_;
  std::map<uint32_t, std::unique_ptr<DbSlot>> dbs_;
  std::map<uint32_t, std::unique_ptr<TableSlot>> tables_;
  std::map<uint32_t, std::unique_ptr<Job>> jobs_;
  uint32_t next_handle_ = 1;
};

}  // namespace qv::dbserver
