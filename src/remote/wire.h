// Wire format of the database server's protocol (PROTOCOL.md describes it in full): frames with a 4-byte
// length, messages made of little-endian integers, length-prefixed strings and table values. Reader checks
// every field against the bytes that are left; a message that ends early or carries bytes after its last
// field is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "tablestore/tablestore.h"

namespace qv::wire {

constexpr char kMagic[4] = {'Q', 'V', 'D', 'B'};
constexpr uint16_t kProtocolVersion = 1;
constexpr uint32_t kFrameHeaderSize = 4;
// Default limit of one frame's payload (requests, answers, BLOB chunks).
constexpr uint32_t kDefaultMaxFrame = 1u << 20;
// BLOB data travels in chunks of this size.
constexpr uint32_t kBlobChunk = 256u << 10;
// Most records one Next may read ahead.
constexpr uint32_t kMaxReadAhead = 512;
// Most records one PostBatch may carry.
constexpr uint32_t kMaxPostBatch = 4096;
// Discovery datagrams.
constexpr char kDiscoveryQuery[] = "QVDB?";
constexpr size_t kMaxDatagram = 512;

// Protocol errors (besides the table store's codes that answers carry).
enum WireCode : int {
  kBadFrame = 20101,       // malformed frame or message, unknown operation, trailing bytes
  kFrameTooLarge = 20102,  // frame larger than the agreed limit
  kBadHandle = 20103,      // unknown database, table or job handle
};

// Operations. Values are part of the protocol: never renumber.
enum class Op : uint8_t {
  kHello = 1,
  kAuth = 2,
  kServerInfo = 3,
  kAliasNames = 4,
  kOpenDatabase = 10,
  kCloseDatabase = 11,
  kTableNames = 12,
  kTableExists = 13,
  kCreateTable = 14,
  kDeleteTable = 15,
  kEmptyTableByName = 16,
  kGetDictionary = 17,
  kSetTablePassword = 18,
  kRestructureStart = 19,
  kRestructurePoll = 20,
  kRestructureCancel = 21,
  kStartTransaction = 22,
  kCommit = 23,
  kRollback = 24,
  kOpenTable = 30,
  kCloseTable = 31,
  kSetIndex = 32,
  kFirst = 33,
  kLast = 34,
  kNext = 35,
  kPrior = 36,
  kFindKey = 37,
  kSetRange = 38,
  kCancelRange = 39,
  kRecordCount = 40,
  kInsert = 41,
  kEdit = 42,
  kPost = 43,
  kCancel = 44,
  kDelete = 45,
  kEmptyTable = 46,
  kGetField = 47,
  kBlobOpenRead = 48,
  kBlobRead = 49,
  kBlobOpenWrite = 50,
  kBlobWrite = 51,
  kBlobCloseWrite = 52,
  kGetAutoInc = 53,
  kSetAutoInc = 54,
  kBlobSize = 55,
  kPostBatch = 56,
};

class Writer {
 public:
  void U8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v);
  void F64(double v);
  void Str(std::string_view s);  // u32 length + bytes
  void Raw(std::string_view s) { buf_.append(s.data(), s.size()); }
  void Val(const ts::Value& v);
  void Vals(const std::vector<ts::Value>& v);  // u32 count + values
  void Strs(const std::vector<std::string>& v);
  void Range(const ts::KeyRange& r);
  // Answer header: code, message (empty on success).
  void StatusOf(const Status& s) {
    I32(s.code());
    Str(s.message());
  }
  const std::string& data() const { return buf_; }
  std::string& data() { return buf_; }
  size_t size() const { return buf_.size(); }

 private:
  std::string buf_;
};

// Reads fields from a message. Every getter returns false (and the reader stays failed) when the bytes
// that are left do not hold the field; values are then left unchanged.
class Reader {
 public:
  explicit Reader(std::string_view data) : p_(data.data()), n_(data.size()) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool I32(int32_t* v);
  bool I64(int64_t* v);
  bool F64(double* v);
  bool Str(std::string* s);
  bool View(std::string_view* s);  // like Str without copying; valid while the message lives
  bool Raw(size_t n, std::string* s);
  bool Val(ts::Value* v);
  bool Vals(std::vector<ts::Value>* v);
  bool Strs(std::vector<std::string>* v);
  bool Range(ts::KeyRange* r);
  // Answer header written by Writer::StatusOf.
  bool StatusOf(Status* s);
  bool ok() const { return ok_; }
  size_t left() const { return n_; }
  // True when everything was read without error and nothing is left.
  bool Done() const { return ok_ && n_ == 0; }

 private:
  bool Take(size_t k, const char** out);
  const char* p_;
  size_t n_;
  bool ok_ = true;
};

// Frame header: the payload length. Fails with kFrameTooLarge beyond max_payload.
std::string FrameHeader(uint32_t payload_size);
Result<uint32_t> ParseFrameHeader(const char header[kFrameHeaderSize], uint32_t max_payload);

// Splits a byte stream into frames (used on buffers, e.g. by the fuzz target and tests): appends every
// complete frame's payload to *frames; returns the number of bytes consumed, or an error for a frame
// over the limit.
Result<size_t> SplitFrames(std::string_view stream, uint32_t max_payload, std::vector<std::string>* frames);

// Hello message of the client: magic, protocol version, flags (bit 0: secured), 16-byte client nonce.
struct Hello {
  uint16_t version = kProtocolVersion;
  bool secured = false;
  std::string client_nonce;  // 16 bytes (secured only; empty otherwise)
};
std::string EncodeHello(const Hello& h);
Result<Hello> DecodeHello(std::string_view payload);

// The server's answer to Hello (after the status header): server name, server version, frame limit, and
// for the secured transport the key parameters (salt, iterations) and the server nonce.
struct HelloAnswer {
  std::string server_name;
  uint32_t server_version = 0;
  uint32_t max_frame = kDefaultMaxFrame;
  std::string key_salt;  // secured only
  uint32_t key_iterations = 0;
  std::string server_nonce;  // secured only
};
std::string EncodeHelloAnswer(const Status& status, const HelloAnswer& a);
Status DecodeHelloAnswer(std::string_view payload, HelloAnswer* a);

// Discovery answer: "name@host" of a transport with its port and whether it is the secured one.
struct DiscoveryAnswer {
  std::string address;  // "name@host"
  uint16_t port = 0;
  bool secured = false;
};
std::string EncodeDiscoveryAnswer(const DiscoveryAnswer& a);
Result<DiscoveryAnswer> DecodeDiscoveryAnswer(std::string_view datagram);

}  // namespace qv::wire
