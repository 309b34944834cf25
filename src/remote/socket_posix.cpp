// POSIX implementation of the socket layer (native build).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "remote/socket.h"

namespace qv::net {
namespace {

// Joins the prefix and the system's text for err, such as "socket: " followed by strerror's
// message.
Status SysError(int code, const std::string& what, int err) { return Status(code, what + ": " + strerror(err)); }

sockaddr_in ToAddr(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Endpoint keeps host byte order, while the socket calls need network order; FromAddr converts
  // back.
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.port);
  return a;
}

Endpoint FromAddr(const sockaddr_in& a) { return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

// Waits for readability (or writability); 1 ready, 0 timeout, -1 error.
int WaitFor(int fd, bool write, int timeout_ms) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  for (;;) {
    // A signal that interrupts poll restarts the wait with the full timeout_ms.
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Remaining time of a deadline (-1 = none).
int Remaining(int64_t deadline) {
  // No deadline maps to poll's -1, which means no limit; a passed deadline gives 0, so poll checks
  // once without waiting.
  if (deadline < 0) return -1;
  int64_t left = deadline - NowMs();
  // With a 500 ms deadline and 300 ms already used, 200 is returned.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// POSIX sockets need no library start, so this returns Ok every time.
Status NetInit() { return Status::Ok(); }

Result<uint32_t> ResolveHost(const std::string& host) {
  // An empty host also means this computer.
  if (host == "localhost" || host.empty()) return uint32_t{0x7F000001};
  in_addr a{};
  // A dotted address is parsed directly, without a name lookup.
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return static_cast<uint32_t>(ntohl(a.s_addr));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
    return Result<uint32_t>::Error(kNetUnreachable, "Rechner \"" + host + "\" nicht gefunden");
  // Only the first IPv4 result of the lookup is used.
  uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return ip;
}

Result<uint32_t> LocalAddressFor(const Endpoint& peer) {
  Socket s;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysError(kNetError, "socket", errno);
  // s owns fd from here, so each return below closes it.
  s = Socket(fd);
  sockaddr_in a = ToAddr(peer);
  // Connecting a UDP socket sends no packet; the system only picks the route and local address,
  // which getsockname then reports.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    return SysError(kNetUnreachable, peer.ToString(), errno);
  auto local = s.LocalEndpoint();
  if (!local.ok()) return local.status();
  return local->ip;
}

void Socket::Close() {
  // Resetting to -1 makes a second Close, and the destructor after an explicit Close, do nothing.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

void Socket::ShutdownBoth() {
  // The descriptor stays open, and Close still has to release it.
  if (handle_ >= 0) ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

Result<Socket> Socket::Connect(const Endpoint& to, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysError(kNetError, "socket", errno);
  Socket s(fd);
  int flags = fcntl(fd, F_GETFL, 0);
  // Non-blocking mode lets timeout_ms bound the connect instead of the system's own connect
  // timeout.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in a = ToAddr(to);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // An immediate failure other than EINPROGRESS is final; ECONNREFUSED becomes kNetRefused and
  // everything else kNetUnreachable.
  if (r < 0 && errno != EINPROGRESS) {
    int err = errno;
    return SysError(err == ECONNREFUSED ? kNetRefused : kNetUnreachable, "Verbindung zu " + to.ToString(), err);
  }
  if (r < 0) {
    // A pending connect finishes when the socket becomes writable, and SO_ERROR then tells whether
    // it succeeded.
    int w = WaitFor(fd, true, timeout_ms);
    if (w == 0) return Status(kNetTimeout, "Verbindung zu " + to.ToString() + ": keine Antwort");
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (w < 0) err = errno;
    if (err != 0)
      return SysError(err == ECONNREFUSED ? kNetRefused : kNetUnreachable, "Verbindung zu " + to.ToString(), err);
  }
  // Restores the original flags; SendAll and ReceiveAll do not rely on them because they pass
  // MSG_DONTWAIT on every call.
  fcntl(fd, F_SETFL, flags);
  int one = 1;
  // TCP_NODELAY sends small frames at once instead of holding them back to merge with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Result<Socket>(std::move(s));
}

Result<Socket> Socket::Listen(const Endpoint& at, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysError(kNetError, "socket", errno);
  Socket s(fd);
  int one = 1;
  // SO_REUSEADDR lets a restarted server bind the port again while the previous run's connections
  // are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = ToAddr(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    return SysError(kNetError, "Port " + at.ToString() + " kann nicht belegt werden", errno);
  if (::listen(fd, backlog) < 0) return SysError(kNetError, "listen " + at.ToString(), errno);
  return Result<Socket>(std::move(s));
}

Result<Socket> Socket::Accept(Endpoint* peer, int timeout_ms) {
  int w = WaitFor(static_cast<int>(handle_), false, timeout_ms);
  if (w == 0) return Status(kNetTimeout, "keine Verbindung");
  if (w < 0) return SysError(kNetError, "accept", errno);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd = ::accept4(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  // EAGAIN counts as kNetTimeout, as if the wait had seen nothing.
  if (fd < 0) return SysError(errno == EAGAIN ? kNetTimeout : kNetError, "accept", errno);
  if (peer) *peer = FromAddr(a);
  int one = 1;
  // The accepted socket gets TCP_NODELAY, like one made by Connect.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Socket(fd);
}

Status Socket::SendAll(const void* data, size_t n, int timeout_ms) {
  const char* p = static_cast<const char*>(data);
  // One deadline covers every chunk, so timeout_ms bounds the whole send rather than each piece.
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process; MSG_DONTWAIT makes a full buffer return EAGAIN so the wait below can keep the
    // deadline.
    ssize_t r = ::send(static_cast<int>(handle_), p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = WaitFor(static_cast<int>(handle_), true, Remaining(deadline));
      if (w == 0) return Status(kNetTimeout, "Senden: Zeitüberschreitung");
      if (w < 0) return SysError(kNetError, "Senden", errno);
      continue;
    }
    // A send that returns 0, or any other error, is reported as kNetClosed; the 0 case uses EPIPE
    // for the message text.
    return SysError(kNetClosed, "Verbindung unterbrochen", r < 0 ? errno : EPIPE);
  }
  return Status::Ok();
}

Result<bool> Socket::WaitReadable(int timeout_ms) {
  // A peer's close also makes the socket readable, so true does not promise data; ReceiveAll would
  // then report kNetClosed.
  int w = WaitFor(static_cast<int>(handle_), false, timeout_ms);
  if (w < 0) return SysError(kNetError, "Warten", errno);
  return w > 0;
}

Status Socket::ReceiveAll(void* buf, size_t n, int timeout_ms) {
  char* p = static_cast<char*>(buf);
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  // With n = 10 and 4 bytes arriving first, the loop waits for the remaining 6 under the same
  // deadline.
  while (n > 0) {
    ssize_t r = ::recv(static_cast<int>(handle_), p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    // A result of 0 means the peer closed, even if part of buf was already filled.
    if (r == 0) return Status(kNetClosed, "Verbindung von der Gegenseite geschlossen");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int w = WaitFor(static_cast<int>(handle_), false, Remaining(deadline));
      if (w == 0) return Status(kNetTimeout, "Empfangen: Zeitüberschreitung");
      if (w < 0) return SysError(kNetError, "Empfangen", errno);
      continue;
    }
    return SysError(kNetClosed, "Verbindung unterbrochen", errno);
  }
  return Status::Ok();
}

Result<Endpoint> Socket::LocalEndpoint() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&a), &len) < 0)
    return SysError(kNetError, "getsockname", errno);
  // After Listen or OpenUdp with port 0, this reports the port the system chose.
  return FromAddr(a);
}

Result<Socket> Socket::OpenUdp(const Endpoint& at, bool broadcast, bool reuse) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysError(kNetError, "socket", errno);
  Socket s(fd);
  int one = 1;
  // The system refuses broadcast sends unless SO_BROADCAST is set.
  if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  if (reuse) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef SO_REUSEPORT
    // SO_REUSEPORT is set where the platform defines it, as some systems require it for several
    // processes to share one UDP port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
  }
  sockaddr_in a = ToAddr(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    return SysError(kNetError, "UDP-Port " + at.ToString() + " kann nicht belegt werden", errno);
  return Result<Socket>(std::move(s));
}

Status Socket::SendTo(const Endpoint& to, const void* data, size_t n) {
  sockaddr_in a = ToAddr(to);
  // A datagram is sent whole or not at all, so there is no remainder to repeat.
  if (::sendto(static_cast<int>(handle_), data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    return SysError(kNetError, "Senden an " + to.ToString(), errno);
  return Status::Ok();
}

Result<size_t> Socket::ReceiveFrom(void* buf, size_t cap, Endpoint* from, int timeout_ms) {
  int w = WaitFor(static_cast<int>(handle_), false, timeout_ms);
  if (w == 0) return Status(kNetTimeout, "keine Antwort");
  if (w < 0) return SysError(kNetError, "Empfangen", errno);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // A datagram longer than cap is cut to cap bytes and the rest is lost, so the returned length
  // never exceeds cap.
  ssize_t r = ::recvfrom(static_cast<int>(handle_), buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
  if (r < 0) return SysError(errno == EAGAIN ? kNetTimeout : kNetError, "Empfangen", errno);
  if (from) *from = FromAddr(a);
  return static_cast<size_t>(r);
}

}  // namespace qv::net
