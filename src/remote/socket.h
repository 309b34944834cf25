// The small socket layer of the database server and its clients: TCP streams, listeners and UDP datagrams
// over IPv4. One interface, two implementations (socket_posix.cpp natively, socket_win32.cpp on Windows);
// nothing outside those two files sees an OS socket type.
//
// Every call that waits takes a timeout in milliseconds (< 0 = no limit). Failures return a qv::Status with
// one of the codes below and a German message naming the peer or the address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"

namespace qv::net {

enum NetCode : int {
  kNetTimeout = 20001,      // nothing arrived (or could be sent) within the time given
  kNetClosed = 20002,       // the peer closed the connection (or it broke)
  kNetRefused = 20003,      // nobody listens at that address and port
  kNetUnreachable = 20004,  // host unknown or not reachable
  kNetError = 20005,        // any other socket error (message carries the system's text)
};

// An IPv4 address in host byte order and a port.
struct Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string ToString() const;  // "a.b.c.d:port"
};
std::string IpToString(uint32_t ip);
// Resolves a dotted address or a host name ("localhost" is 127.0.0.1) to an IPv4 address.
Result<uint32_t> ResolveHost(const std::string& host);

// The local address this computer uses to reach peer (no packet is sent).
Result<uint32_t> LocalAddressFor(const Endpoint& peer);

// Starts the socket library once per process (Windows); cheap after the first call.
Status NetInit();

// An owned socket (closed on destruction). Movable, not copyable.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ >= 0; }
  void Close();
  // Ends both directions at once, so that a thread blocked in Receive/Accept on this socket returns.
  void ShutdownBoth();

  // ---- TCP
  static Result<Socket> Connect(const Endpoint& to, int timeout_ms);
  // Listens on ip:port (ip 0 = every interface). port 0 picks a free port (see LocalEndpoint).
  static Result<Socket> Listen(const Endpoint& at, int backlog = 64);
  // Waits up to timeout_ms for a connection; kNetTimeout when none came.
  Result<Socket> Accept(Endpoint* peer, int timeout_ms);
  // Sends all n bytes (kNetClosed when the peer is gone).
  Status SendAll(const void* data, size_t n, int timeout_ms);
  // Waits up to timeout_ms until data (or the peer's close) can be read: true then, false on timeout.
  Result<bool> WaitReadable(int timeout_ms);
  // Receives exactly n bytes (kNetClosed when the peer closed before).
  Status ReceiveAll(void* buf, size_t n, int timeout_ms);
  Result<Endpoint> LocalEndpoint() const;

  // ---- UDP
  // A datagram socket bound to at (port 0 = any), broadcast sending allowed when broadcast is true.
  // reuse lets several programs of one computer bind the same port (every one gets broadcasts).
  static Result<Socket> OpenUdp(const Endpoint& at, bool broadcast, bool reuse);
  Status SendTo(const Endpoint& to, const void* data, size_t n);
  // Receives one datagram (up to cap bytes); returns its length.
  Result<size_t> ReceiveFrom(void* buf, size_t cap, Endpoint* from, int timeout_ms);

 private:
  friend Result<uint32_t> LocalAddressFor(const Endpoint& peer);
  explicit Socket(intptr_t h) : handle_(h) {}
  intptr_t handle_ = -1;
};

}  // namespace qv::net
