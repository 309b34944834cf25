// Winsock implementation of the socket layer (Windows build).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "remote/socket.h"

namespace qv::net {
namespace {

// Socket stores handles as intptr_t, and H turns them back into a SOCKET for each Winsock call.
SOCKET H(intptr_t h) { return static_cast<SOCKET>(h); }

Status SysError(int code, const std::string& what, int err) {
  // The message carries the numeric Winsock error, such as "socket: Winsock-Fehler 10024", and the
  // same number goes to Status as its third argument.
  return Status(code, what + ": Winsock-Fehler " + std::to_string(err), static_cast<uint32_t>(err));
}

sockaddr_in ToAddr(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.port);
  return a;
}

Endpoint FromAddr(const sockaddr_in& a) { return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

// Waits for readability (or writability); 1 ready, 0 timeout, -1 error.
int WaitFor(SOCKET s, bool write, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = write ? POLLWRNORM : POLLRDNORM;
  // Unlike the POSIX version there is no retry loop, and WSAPoll's result, including -1 on error,
  // is returned as is.
  return WSAPoll(&p, 1, timeout_ms);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Remaining(int64_t deadline) {
  // With no deadline this returns -1 for an unlimited wait; a deadline already passed gives 0.
  if (deadline < 0) return -1;
  int64_t left = deadline - NowMs();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A non-blocking connect in progress reports WSAEWOULDBLOCK; WSAEINPROGRESS is treated the same
// way.
bool WouldBlock(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS; }

void SetNonBlocking(SOCKET s, bool on) {
  u_long v = on ? 1 : 0;
  // Connect turns this mode on only for the connect attempt and off again afterwards.
  ioctlsocket(s, FIONBIO, &v);
}

}  // namespace

Status NetInit() {
  static std::once_flag once;
  static int result = 0;
  // call_once runs WSAStartup only once, even with concurrent callers; result is kept, so a failed
  // start is reported by every later call.
  std::call_once(once, [] {
    WSADATA data;
    // Requests Winsock version 2.2.
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return SysError(kNetError, "WSAStartup", result);
  return Status::Ok();
}

Result<uint32_t> ResolveHost(const std::string& host) {
  // The local names are answered before NetInit, so they work even when Winsock cannot start.
  if (host == "localhost" || host.empty()) return uint32_t{0x7F000001};
  Status init = NetInit();
  if (!init.ok()) return init;
  in_addr a{};
  // A dotted address is parsed without a name lookup.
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
  Status init = NetInit();
  if (!init.ok()) return init;
  SOCKET fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd == INVALID_SOCKET) return SysError(kNetError, "socket", WSAGetLastError());
  // s owns the handle from here, so each return below closes it.
  Socket s(static_cast<intptr_t>(fd));
  sockaddr_in a = ToAddr(peer);
  // Connecting the UDP socket sends no packet; it only fixes the route, whose local address
  // LocalEndpoint then reads.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR)
    return SysError(kNetUnreachable, peer.ToString(), WSAGetLastError());
  auto local = s.LocalEndpoint();
  if (!local.ok()) return local.status();
  return local->ip;
}

void Socket::Close() {
  // Setting -1 afterwards makes repeated Close calls, and the destructor after Close, do nothing.
  if (handle_ >= 0) closesocket(H(handle_));
  handle_ = -1;
}

void Socket::ShutdownBoth() {
  // SD_BOTH ends reading and writing, but the handle stays open until Close.
  if (handle_ >= 0) shutdown(H(handle_), SD_BOTH);
}

Result<Socket> Socket::Connect(const Endpoint& to, int timeout_ms) {
  Status init = NetInit();
  if (!init.ok()) return init;
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return SysError(kNetError, "socket", WSAGetLastError());
  Socket s(static_cast<intptr_t>(fd));
  // Non-blocking mode is used only for the connect, so timeout_ms can bound it.
  SetNonBlocking(fd, true);
  sockaddr_in a = ToAddr(to);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (!WouldBlock(err))
      return SysError(err == WSAECONNREFUSED ? kNetRefused : kNetUnreachable, "Verbindung zu " + to.ToString(), err);
    // A refused connection shows up as an error event, which WSAPoll reports as ready.
    int w = WaitFor(fd, true, timeout_ms);
    if (w == 0) return Status(kNetTimeout, "Verbindung zu " + to.ToString() + ": keine Antwort");
    int soerr = 0;
    int len = sizeof soerr;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
    // When the wait itself failed, its error replaces whatever SO_ERROR held.
    if (w < 0) soerr = WSAGetLastError();
    if (soerr != 0)
      return SysError(soerr == WSAECONNREFUSED ? kNetRefused : kNetUnreachable, "Verbindung zu " + to.ToString(),
                      soerr);
  }
  // Back to blocking mode: SendAll and ReceiveAll wait with WSAPoll first and then call send and
  // recv on the blocking socket.
  SetNonBlocking(fd, false);
  BOOL one = TRUE;
  // TCP_NODELAY sends small frames at once instead of holding them back to merge with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return Result<Socket>(std::move(s));
}

Result<Socket> Socket::Listen(const Endpoint& at, int backlog) {
  Status init = NetInit();
  if (!init.ok()) return init;
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return SysError(kNetError, "socket", WSAGetLastError());
  Socket s(static_cast<intptr_t>(fd));
  // Exclusive use: on Windows SO_REUSEADDR would let a second server take over the port.
  BOOL one = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a = ToAddr(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR)
    return SysError(kNetError, "Port " + at.ToString() + " kann nicht belegt werden", WSAGetLastError());
  if (::listen(fd, backlog) == SOCKET_ERROR) return SysError(kNetError, "listen " + at.ToString(), WSAGetLastError());
  return Result<Socket>(std::move(s));
}

Result<Socket> Socket::Accept(Endpoint* peer, int timeout_ms) {
  int w = WaitFor(H(handle_), false, timeout_ms);
  if (w == 0) return Status(kNetTimeout, "keine Verbindung");
  if (w < 0) return SysError(kNetError, "accept", WSAGetLastError());
  sockaddr_in a{};
  int len = sizeof a;
  // The listener is blocking, and accept runs only after WSAPoll reported a connection ready.
  SOCKET fd = ::accept(H(handle_), reinterpret_cast<sockaddr*>(&a), &len);
  if (fd == INVALID_SOCKET) return SysError(kNetError, "accept", WSAGetLastError());
  if (peer) *peer = FromAddr(a);
  BOOL one = TRUE;
  // Accepted sockets get TCP_NODELAY, like those made by Connect.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return Socket(static_cast<intptr_t>(fd));
}

Status Socket::SendAll(const void* data, size_t n, int timeout_ms) {
  const char* p = static_cast<const char*>(data);
  // One deadline spans the whole call, so every wait below uses only the time that remains.
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  while (n > 0) {
    // Each round first waits for writability, so a full send buffer leads to kNetTimeout rather
    // than an unbounded wait.
    int w = WaitFor(H(handle_), true, Remaining(deadline));
    if (w == 0) return Status(kNetTimeout, "Senden: Zeitüberschreitung");
    if (w < 0) return SysError(kNetError, "Senden", WSAGetLastError());
    // send takes an int length, so each call is capped at 2^30 bytes: 3 GiB go out in at least
    // three calls.
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int r = ::send(H(handle_), p, chunk, 0);
    // Any send error is reported as kNetClosed.
    if (r == SOCKET_ERROR) return SysError(kNetClosed, "Verbindung unterbrochen", WSAGetLastError());
    p += r;
    // send may take fewer bytes than chunk, and the loop sends the rest in later rounds.
    n -= static_cast<size_t>(r);
  }
  return Status::Ok();
}

Result<bool> Socket::WaitReadable(int timeout_ms) {
  int w = WaitFor(H(handle_), false, timeout_ms);
  if (w < 0) return SysError(kNetError, "Warten", WSAGetLastError());
  return w > 0;
}

Status Socket::ReceiveAll(void* buf, size_t n, int timeout_ms) {
  char* p = static_cast<char*>(buf);
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  while (n > 0) {
    // The wait comes before recv, so the shared deadline bounds the time spent on each missing
    // piece.
    int w = WaitFor(H(handle_), false, Remaining(deadline));
    if (w == 0) return Status(kNetTimeout, "Empfangen: Zeitüberschreitung");
    if (w < 0) return SysError(kNetError, "Empfangen", WSAGetLastError());
    // Each recv is capped at 2^30 bytes for its int length and may return less than requested; the
    // loop gathers the rest.
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int r = ::recv(H(handle_), p, chunk, 0);
    // A result of 0 means the peer closed before all n bytes arrived.
    if (r == 0) return Status(kNetClosed, "Verbindung von der Gegenseite geschlossen");
    if (r == SOCKET_ERROR) return SysError(kNetClosed, "Verbindung unterbrochen", WSAGetLastError());
    p += r;
    n -= static_cast<size_t>(r);
  }
  return Status::Ok();
}

Result<Endpoint> Socket::LocalEndpoint() const {
  sockaddr_in a{};
  int len = sizeof a;
  if (getsockname(H(handle_), reinterpret_cast<sockaddr*>(&a), &len) == SOCKET_ERROR)
    return SysError(kNetError, "getsockname", WSAGetLastError());
  // After Listen or OpenUdp with port 0, this reports the port the system chose.
  return FromAddr(a);
}

Result<Socket> Socket::OpenUdp(const Endpoint& at, bool broadcast, bool reuse) {
  Status init = NetInit();
  if (!init.ok()) return init;
  SOCKET fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd == INVALID_SOCKET) return SysError(kNetError, "socket", WSAGetLastError());
  Socket s(static_cast<intptr_t>(fd));
  BOOL one = TRUE;
  // The system refuses broadcast sends unless SO_BROADCAST is set.
  if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
  // Windows has no SO_REUSEPORT, and SO_REUSEADDR alone lets several programs bind one UDP port.
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a = ToAddr(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR)
    return SysError(kNetError, "UDP-Port " + at.ToString() + " kann nicht belegt werden", WSAGetLastError());
  return Result<Socket>(std::move(s));
}

Status Socket::SendTo(const Endpoint& to, const void* data, size_t n) {
  sockaddr_in a = ToAddr(to);
  // The datagram length is narrowed to int for sendto.
  if (::sendto(H(handle_), static_cast<const char*>(data), static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&a),
               sizeof a) == SOCKET_ERROR)
    return SysError(kNetError, "Senden an " + to.ToString(), WSAGetLastError());
  return Status::Ok();
}

Result<size_t> Socket::ReceiveFrom(void* buf, size_t cap, Endpoint* from, int timeout_ms) {
  int w = WaitFor(H(handle_), false, timeout_ms);
  if (w == 0) return Status(kNetTimeout, "keine Antwort");
  if (w < 0) return SysError(kNetError, "Empfangen", WSAGetLastError());
  sockaddr_in a{};
  int len = sizeof a;
  int r =
      ::recvfrom(H(handle_), static_cast<char*>(buf), static_cast<int>(cap), 0, reinterpret_cast<sockaddr*>(&a), &len);
  if (r == SOCKET_ERROR) {
    int err = WSAGetLastError();
    // A datagram larger than the buffer is cut; an ICMP "port unreachable" of an earlier send shows up
    // here as a reset. Neither is a reply.
    return SysError(err == WSAEMSGSIZE || err == WSAECONNRESET ? kNetTimeout : kNetError, "Empfangen", err);
  }
  // from receives the sender's address and port in host byte order.
  if (from) *from = FromAddr(a);
  return static_cast<size_t>(r);
}

}  // namespace qv::net
