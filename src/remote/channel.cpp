/*
 * Each message is sent as one frame: a header with the payload length, then the payload, which is
 * sealed first when a cipher is set. Receive reads the fixed-size header, checks the announced
 * length against the limit, reads exactly that many bytes and opens them when a cipher is set.
 */
#include "remote/channel.h"

namespace qv::wire {

Status Channel::Send(std::string_view message, int timeout_ms) {
  if (message.size() > max_frame_)
    return Status(kFrameTooLarge, "Nachricht zu groß (" + std::to_string(message.size()) + " Bytes)");
  std::string frame;
  if (cipher_) {
    auto sealed = cipher_->Seal(message);
    if (!sealed.ok()) return sealed.status();
    frame = FrameHeader(static_cast<uint32_t>(sealed->size())) + *sealed;
  } else {
    frame.reserve(kFrameHeaderSize + message.size());
    frame = FrameHeader(static_cast<uint32_t>(message.size()));
    frame.append(message.data(), message.size());
  }
  return socket_.SendAll(frame.data(), frame.size(), timeout_ms);
}

Result<std::string> Channel::Receive(int timeout_ms) {
  char header[kFrameHeaderSize];
  Status s = socket_.ReceiveAll(header, sizeof header, timeout_ms);
  if (!s.ok()) return s;
  // Send checks the limit against the plaintext, and a sealed frame may be longer by
  // secure::kTagSize. For example, max_frame_ 4096 admits up to 4096 + kTagSize bytes here.
  auto n = ParseFrameHeader(header, max_frame_ + (cipher_ ? secure::kTagSize : 0));
  if (!n.ok()) return n.status();
  std::string payload(*n, '\0');
  if (*n > 0) {
    // A peer that announced a frame must deliver it without long pauses.
    s = socket_.ReceiveAll(&payload[0], payload.size(), timeout_ms < 0 ? 60000 : timeout_ms);
    if (!s.ok()) return s;
  }
  if (cipher_) return cipher_->Open(payload);
  return payload;
}

}  // namespace qv::wire
