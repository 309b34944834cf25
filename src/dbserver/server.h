// The database server: listens on the plain and the secured transport, answers discovery queries and runs
// one session (SessionHandler) per client connection on its own thread. Portable; the Windows program
// nxServer.exe wraps it in its messaging window and its service mode.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.h"
#include "dbserver/event_log.h"
#include "remote/secure.h"
#include "dbserver/settings.h"
#include "remote/socket.h"

namespace qv::dbserver {

class OpenBudget;

class Server {
 public:
  // Starts the server of a settings file: writes the start to the event log, replaces a clear secured-
  // transport key by a salted derived key (and saves the settings file), creates missing alias folders,
  // opens the active transports and the discovery responder. On failure nothing keeps running and the
  // error is in the event log too.
  static Result<std::unique_ptr<Server>> Start(SettingsFile settings);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Number of connected clients (handshake done or in progress).
  int ConnectionCount() const { return connections_.load(); }
  // Ports really in use (settings with port 0 get a free one); 0 when the transport is off.
  uint16_t plain_port() const { return plain_port_; }
  uint16_t secured_port() const { return secured_port_; }
  uint16_t discovery_port() const { return discovery_port_; }
  const ServerSettings& settings() const { return file_.settings(); }
  EventLog& event_log() { return *log_; }

  // Orderly end: no new connections; every connection is closed and its open transactions rolled back;
  // tables closed; the settings file written when changed; "Server beendet" logged. Safe to call twice.
  void Stop();

 private:
  struct Conn;
  Server() = default;
  Status Prepare();
  void AcceptLoop(net::Socket* listener, bool secured);
  void DiscoveryLoop();
  // Logs an error that escaped one round of a listening loop and pauses for a moment.
  void LogLoopError(const char* where, const char* what) noexcept;
  void RunConnection(Conn* c, bool secured);
  bool Handshake(Conn* c, bool secured);
  void ReapFinished(bool all);
  // Key guessing: after a wrong key an address must wait before its next secured login, longer after each
  // failure in a row. RetryDelay is the time it must still wait; 0 = it may try now.
  std::chrono::milliseconds RetryDelay(uint32_t ip);
  std::chrono::milliseconds NoteWrongKey(uint32_t ip);  // returns the new wait
  void NoteGoodKey(uint32_t ip);

  SettingsFile file_;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<OpenBudget> budget_;  // open databases and tables of all connections
  secure::StoredKey key_;
  net::Socket plain_listener_, secured_listener_, discovery_socket_;
  uint16_t plain_port_ = 0, secured_port_ = 0, discovery_port_ = 0;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  bool stopped_ = false;
  std::atomic<int> connections_{0};
  std::thread plain_thread_, secured_thread_, discovery_thread_;
  std::mutex mu_;  // guards conns_
  std::list<std::unique_ptr<Conn>> conns_;
  struct KeyFailures {
    int count = 0;
    std::chrono::steady_clock::time_point last;   // of the latest failure
    std::chrono::steady_clock::time_point until;  // no secured login from the address before this
  };
  std::mutex key_mu_;  // guards key_failures_
  std::map<uint32_t, KeyFailures> key_failures_;
};

}  // namespace qv::dbserver
