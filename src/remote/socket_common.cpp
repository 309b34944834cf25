// Parts of the socket layer that need no OS call.
#include "remote/socket.h"

namespace qv::net {

std::string IpToString(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

std::string Endpoint::ToString() const { return IpToString(ip) + ":" + std::to_string(port); }

Socket::Socket(Socket&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    Close();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

Socket::~Socket() { Close(); }

}  // namespace qv::net
