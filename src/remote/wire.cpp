/*
 * Encodes and decodes the protocol's binary messages. Writer appends little-endian integers,
 * length-prefixed strings and kind-tagged values to a buffer, and Reader consumes the same layout
 * from a view. Once any Reader read runs past the end or meets a bad kind or count, every later
 * read fails too. Frames on a stream are a 32-bit payload length followed by the payload, and
 * SplitFrames cuts the complete ones off a byte stream. The hello, hello answer and discovery
 * answer use these primitives in a fixed field order that encoder and decoder must share, and each
 * decoder requires the payload to be used up exactly.
 */
#include "remote/wire.h"

#include <cstring>

namespace qv::wire {
namespace {

// Caps list counts so that a forged count cannot make Vals or Strs allocate billions of entries;
// 1u << 20 is 1,048,576.
constexpr uint32_t kMaxCount = 1u << 20;  // upper bound of list lengths (values, names)

}  // namespace

// Least significant byte first: 0x1234 is written as 0x34, then 0x12.
void Writer::U16(uint16_t v) {
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

// Casting to unsigned keeps the shifts defined for negative numbers; -1 is written as eight 0xff
// bytes.
void Writer::I64(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(u >> (8 * i)));
}

// Writes the double's bit pattern as an integer; Reader::F64 restores it with the same memcpy, so
// the value round-trips bit for bit.
void Writer::F64(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  I64(bits);
}

void Writer::Str(std::string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  buf_.append(s.data(), s.size());
}

// Writes one kind byte, then the payload. Null has none, a float takes 8 bytes of bits, and text
// and bytes are length-prefixed. Every other kind goes through as_int as 8 bytes, and Reader::Val
// rebuilds it by its kind.
void Writer::Val(const ts::Value& v) {
  U8(static_cast<uint8_t>(v.kind()));
  switch (v.kind()) {
    case ts::ValueKind::kNull:
      break;
    case ts::ValueKind::kFloat:
      F64(v.as_float());
      break;
    case ts::ValueKind::kText:
    case ts::ValueKind::kBytes:
      Str(v.as_string());
      break;
    default:
      I64(v.as_int());
      break;
  }
}

void Writer::Vals(const std::vector<ts::Value>& v) {
  U32(static_cast<uint32_t>(v.size()));
  for (const auto& x : v) Val(x);
}

void Writer::Strs(const std::vector<std::string>& v) {
  U32(static_cast<uint32_t>(v.size()));
  for (const auto& x : v) Str(x);
}

void Writer::Range(const ts::KeyRange& r) {
  Vals(r.start);
  Vals(r.end);
  // Bit 0 is start_exclusive and bit 1 is end_exclusive, so both together give 3.
  U8(static_cast<uint8_t>((r.start_exclusive ? 1 : 0) | (r.end_exclusive ? 2 : 0)));
}

// Holds the only bounds check. On failure it leaves the position unchanged and sets ok_ false, and
// since it checks ok_ first, every later read fails too. This lets callers chain reads with && and
// test once.
bool Reader::Take(size_t k, const char** out) {
  if (!ok_ || k > n_) {
    ok_ = false;
    return false;
  }
  *out = p_;
  p_ += k;
  n_ -= k;
  return true;
}

bool Reader::U8(uint8_t* v) {
  const char* p;
  if (!Take(1, &p)) return false;
  *v = static_cast<uint8_t>(*p);
  return true;
}

bool Reader::U16(uint16_t* v) {
  const char* p;
  if (!Take(2, &p)) return false;
  *v = static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
  return true;
}

bool Reader::U32(uint32_t* v) {
  const char* p;
  if (!Take(4, &p)) return false;
  uint32_t r = 0;
  // Builds the value from the highest byte down, so p[0] becomes the lowest byte, mirroring
  // Writer::U32; the bytes 01 00 00 00 give 1.
  for (int i = 3; i >= 0; --i) r = (r << 8) | static_cast<uint8_t>(p[i]);
  *v = r;
  return true;
}

bool Reader::I32(int32_t* v) {
  uint32_t u;
  if (!U32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

bool Reader::I64(int64_t* v) {
  const char* p;
  if (!Take(8, &p)) return false;
  uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | static_cast<uint8_t>(p[i]);
  *v = static_cast<int64_t>(r);
  return true;
}

bool Reader::F64(double* v) {
  int64_t bits;
  if (!I64(&bits)) return false;
  std::memcpy(v, &bits, sizeof bits);
  return true;
}

// The view points into the reader's input, so it is valid only while that buffer lives; Str copies
// it out.
bool Reader::View(std::string_view* s) {
  uint32_t len;
  const char* p;
  // Take refuses a length beyond the bytes left, so a huge prefix fails before anything is
  // allocated or copied.
  if (!U32(&len) || !Take(len, &p)) return false;
  *s = std::string_view(p, len);
  return true;
}

bool Reader::Str(std::string* s) {
  std::string_view v;
  if (!View(&v)) return false;
  s->assign(v.data(), v.size());
  return true;
}

bool Reader::Raw(size_t n, std::string* s) {
  const char* p;
  if (!Take(n, &p)) return false;
  s->assign(p, n);
  return true;
}

// A bool travels as 8 bytes, and any nonzero value reads back as true.
bool Reader::Val(ts::Value* v) {
  uint8_t kind;
  if (!U8(&kind)) return false;
  int64_t i = 0;
  double f = 0;
  std::string s;
  switch (static_cast<ts::ValueKind>(kind)) {
    case ts::ValueKind::kNull:
      *v = ts::Value();
      return true;
    case ts::ValueKind::kBool:
      if (!I64(&i)) return false;
      *v = ts::Value::Bool(i != 0);
      return true;
    case ts::ValueKind::kInt:
    case ts::ValueKind::kCurrency:
    case ts::ValueKind::kDateTime:
    case ts::ValueKind::kDate:
    case ts::ValueKind::kTime:
      if (!I64(&i)) return false;
      // AssignInt keeps the decoded kind, so a date stays a date and does not become a plain int.
      v->AssignInt(static_cast<ts::ValueKind>(kind), i);
      return true;
    case ts::ValueKind::kFloat:
      if (!F64(&f)) return false;
      *v = ts::Value::Float(f);
      return true;
    case ts::ValueKind::kText:
      if (!Str(&s)) return false;
      *v = ts::Value::Text(std::move(s));
      return true;
    case ts::ValueKind::kBytes:
      if (!Str(&s)) return false;
      *v = ts::Value::Bytes(std::move(s));
      return true;
  }
  // A kind byte that matches no case is refused and marks the reader failed.
  ok_ = false;
  return false;
}

bool Reader::Vals(std::vector<ts::Value>* v) {
  uint32_t n;
  // Every value takes at least one byte: a count beyond the bytes left cannot be right.
  if (!U32(&n)) return false;
  if (n > n_ || n > kMaxCount) {
    ok_ = false;
    return false;
  }
  // The vector is sized before reading; if a value fails, it is left partly filled with nulls.
  v->assign(n, ts::Value());
  for (uint32_t i = 0; i < n; ++i)
    if (!Val(&(*v)[i])) return false;
  return true;
}

bool Reader::Strs(std::vector<std::string>* v) {
  uint32_t n;
  if (!U32(&n)) return false;
  // Each string needs at least its 4-byte length, so the count may not exceed the remaining bytes
  // divided by 4; 10 bytes left allow at most 2 strings.
  if (n > n_ / 4 || n > kMaxCount) {
    ok_ = false;
    return false;
  }
  v->assign(n, std::string());
  for (uint32_t i = 0; i < n; ++i)
    if (!Str(&(*v)[i])) return false;
  return true;
}

bool Reader::Range(ts::KeyRange* r) {
  uint8_t flags;
  if (!Vals(&r->start) || !Vals(&r->end) || !U8(&flags)) return false;
  r->start_exclusive = (flags & 1) != 0;
  r->end_exclusive = (flags & 2) != 0;
  return true;
}

// Code 0 becomes Status::Ok() and drops the message; any other code keeps its message.
bool Reader::StatusOf(Status* s) {
  int32_t code;
  std::string msg;
  if (!I32(&code) || !Str(&msg)) return false;
  *s = code == 0 ? Status::Ok() : Status(code, std::move(msg));
  return true;
}

std::string FrameHeader(uint32_t payload_size) {
  Writer w;
  w.U32(payload_size);
  return w.data();
}

// The limit is checked from the header alone, so an oversized frame is refused before any of its
// payload arrives.
Result<uint32_t> ParseFrameHeader(const char header[kFrameHeaderSize], uint32_t max_payload) {
  Reader r(std::string_view(header, kFrameHeaderSize));
  uint32_t n = 0;
  r.U32(&n);
  if (n > max_payload)
    return Result<uint32_t>::Error(kFrameTooLarge, "Nachricht zu groß (" + std::to_string(n) + " Bytes, höchstens " +
                                                       std::to_string(max_payload) + ")");
  return n;
}

Result<size_t> SplitFrames(std::string_view stream, uint32_t max_payload, std::vector<std::string>* frames) {
  size_t pos = 0;
  // Loops while a whole header remains. The return value is the number of bytes consumed; the
  // caller keeps the rest, such as a partial frame, for the next call.
  while (stream.size() - pos >= kFrameHeaderSize) {
    auto n = ParseFrameHeader(stream.data() + pos, max_payload);
    if (!n.ok()) return n.status();
    // The payload is not complete yet; it is left unconsumed, with its header, for a later call.
    if (stream.size() - pos - kFrameHeaderSize < *n) break;
    frames->emplace_back(stream.substr(pos + kFrameHeaderSize, *n));
    pos += kFrameHeaderSize + *n;
  }
  return pos;
}

std::string EncodeHello(const Hello& h) {
  Writer w;
  w.Raw(std::string_view(kMagic, 4));
  w.U16(h.version);
  w.U8(h.secured ? 1 : 0);
  w.Str(h.client_nonce);
  return w.data();
}

// The fields are read as magic, version, flags and nonce. Only flag bit 0 is defined, and any
// other set bit is refused. A secured hello needs a nonce of exactly 16 bytes, and an unsecured
// one needs an empty nonce.
Result<Hello> DecodeHello(std::string_view payload) {
  Reader r(payload);
  std::string magic;
  Hello h;
  uint8_t flags = 0;
  if (!r.Raw(4, &magic) || magic != std::string_view(kMagic, 4) || !r.U16(&h.version) || !r.U8(&flags) ||
      !r.Str(&h.client_nonce) || !r.Done() || (flags & ~1u) != 0)
    return Result<Hello>::Error(kBadFrame, "Unbekanntes Protokoll");
  h.secured = (flags & 1) != 0;
  if (h.secured ? h.client_nonce.size() != 16 : !h.client_nonce.empty())
    return Result<Hello>::Error(kBadFrame, "Ungültige Anmeldung");
  return h;
}

// The status goes first so that an error answer can stop there; DecodeHelloAnswer returns it
// without reading the rest.
std::string EncodeHelloAnswer(const Status& status, const HelloAnswer& a) {
  Writer w;
  w.StatusOf(status);
  w.Str(a.server_name);
  w.U32(a.server_version);
  w.U32(a.max_frame);
  w.Str(a.key_salt);
  w.U32(a.key_iterations);
  w.Str(a.server_nonce);
  return w.data();
}

Status DecodeHelloAnswer(std::string_view payload, HelloAnswer* a) {
  Reader r(payload);
  Status s;
  if (!r.StatusOf(&s)) return Status(kBadFrame, "Ungültige Antwort des Servers");
  if (!s.ok()) return s;
  if (!r.Str(&a->server_name) || !r.U32(&a->server_version) || !r.U32(&a->max_frame) || !r.Str(&a->key_salt) ||
      !r.U32(&a->key_iterations) || !r.Str(&a->server_nonce) || !r.Done())
    return Status(kBadFrame, "Ungültige Antwort des Servers");
  return Status::Ok();
}

std::string EncodeDiscoveryAnswer(const DiscoveryAnswer& a) {
  Writer w;
  w.Raw("QVDB!");
  w.Str(a.address);
  w.U16(a.port);
  w.U8(a.secured ? 1 : 0);
  return w.data();
}

// The fields are the tag, the address, the port and the secured byte. The address must be 1 to 255
// bytes long, and the secured byte must be 0 or 1.
Result<DiscoveryAnswer> DecodeDiscoveryAnswer(std::string_view datagram) {
  Reader r(datagram);
  std::string tag;
  DiscoveryAnswer a;
  uint8_t secured = 0;
  if (!r.Raw(5, &tag) || tag != "QVDB!" || !r.Str(&a.address) || !r.U16(&a.port) || !r.U8(&secured) || !r.Done() ||
      secured > 1 || a.address.empty() || a.address.size() > 255)
    return Result<DiscoveryAnswer>::Error(kBadFrame, "Ungültige Antwort auf die Rundmeldung");
  a.secured = secured == 1;
  return a;
}

}  // namespace qv::wire
