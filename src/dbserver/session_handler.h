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

// The open databases and tables of all sessions of one server, so that no client can take the memory the
// others need. A session may hold at most `per_connection`; all together at most `total`. Once three
// quarters of `total` are in use, a session that already holds its fair share (total / sessions) gets no
// more, so the rest stays for the others. Thread-safe.
class OpenBudget {
 public:
  OpenBudget(int per_connection, int total) : per_connection_(per_connection), total_(total) {}
  void Join() { ++sessions_; }
  void Leave() { --sessions_; }
  // One more slot for a session that holds `held`; kBusy with a message naming the limit when refused.
  Status Take(size_t held);
  void Give(size_t n) { used_ -= static_cast<int>(n); }
  int used() const { return used_.load(); }

 private:
  const int per_connection_, total_;
  std::atomic<int> used_{0};
  std::atomic<int> sessions_{0};
};

class SessionHandler {
 public:
  // settings: aliases, server name, version, limits and whether the server-information query is on.
  // budget: the server's open-table budget shared by all sessions; none = one of the session's own.
  explicit SessionHandler(const ServerSettings& settings, OpenBudget* budget = nullptr);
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
  size_t held() const { return dbs_.size() + tables_.size(); }

  const ServerSettings& settings_;
  std::unique_ptr<OpenBudget> own_budget_;
  OpenBudget* budget_;
  ts::Session session_;
  std::map<uint32_t, std::unique_ptr<DbSlot>> dbs_;
  std::map<uint32_t, std::unique_ptr<TableSlot>> tables_;
  std::map<uint32_t, std::unique_ptr<Job>> jobs_;
  uint32_t next_handle_ = 1;
};

}  // namespace qv::dbserver
