// One connection's message channel: frames (wire.h) over a socket, sealed with AES-GCM once the secured
// transport's handshake has run (secure.h). Client and server both use it; the handshakes live here too so
// that both sides are written once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "remote/secure.h"
#include "remote/socket.h"
#include "remote/wire.h"

namespace qv::wire {

class Channel {
 public:
  Channel(net::Socket socket, uint32_t max_frame) : socket_(std::move(socket)), max_frame_(max_frame) {}

  // Sends one message as one frame (sealed when a cipher is on). kFrameTooLarge for a message above
  // the limit (nothing is sent then).
  Status Send(std::string_view message, int timeout_ms);
  // Receives one frame. kFrameTooLarge (the frame is not read; the channel is unusable afterwards),
  // kNetClosed, kNetTimeout, secure::kBadKey for a frame that does not authenticate.
  Result<std::string> Receive(int timeout_ms);

  void set_cipher(std::unique_ptr<secure::FrameCipher> c) { cipher_ = std::move(c); }
  bool secured() const { return cipher_ != nullptr; }
  void set_max_frame(uint32_t n) { max_frame_ = n; }
  uint32_t max_frame() const { return max_frame_; }
  net::Socket& socket() { return socket_; }

 private:
  net::Socket socket_;
  uint32_t max_frame_;
  std::unique_ptr<secure::FrameCipher> cipher_;
};

// Text of the authentication message the client seals with the session key.
constexpr char kAuthProof[] = "QVDB auth";

}  // namespace qv::wire
