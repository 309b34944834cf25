// Frames, messages and the secured transport's crypto, without sockets.
#include <gtest/gtest.h>

#include "remote/secure.h"
#include "remote/wire.h"

namespace qv {
namespace {

// Encodes one value of each kind Reader::Val knows, plus a trailing string. It then checks the
// exact round trip, including non-ASCII text and embedded zero bytes, that every prefix of the
// encoding is refused, and that a surplus byte leaves the reader not Done.
TEST(Wire, ValuesRoundTripAndEveryTruncationIsRefused) {
  std::vector<ts::Value> vals = {ts::Value(),
                                 ts::Value::Bool(true),
                                 ts::Value::Int(-5),
                                 ts::Value::Float(2.5),
                                 ts::Value::Currency(249500),
                                 ts::Value::Date(738000),
                                 ts::Value::Time(1234),
                                 ts::Value::DateTime(99),
                                 ts::Value::Text("Grüße"),
                                 ts::Value::Bytes(std::string("\0\1\2", 3))};
  wire::Writer w;
  w.Vals(vals);
  w.Str("tail");
  {
    wire::Reader r(w.data());
    std::vector<ts::Value> got;
    std::string tail;
    // Done is true only when every byte was consumed, and the && chain stops at the first failed
    // read.
    ASSERT_TRUE(r.Vals(&got) && r.Str(&tail) && r.Done());
    EXPECT_EQ(got, vals);
    EXPECT_EQ(tail, "tail");
  }
  // Every cut of the message fails cleanly; one extra byte is not Done.
  for (size_t cut = 0; cut < w.size(); ++cut) {
    // Each prefix from 0 to size-1 ends inside a count, kind byte, length or payload, so some Take
    // must fail.
    wire::Reader r(std::string_view(w.data()).substr(0, cut));
    std::vector<ts::Value> got;
    std::string tail;
    EXPECT_FALSE(r.Vals(&got) && r.Str(&tail)) << cut;
  }
  std::string longer = w.data() + "x";
  wire::Reader extra(longer);
  std::vector<ts::Value> got;
  std::string tail;
  // The field readers ignore trailing bytes; only Done notices what is left over.
  EXPECT_TRUE(extra.Vals(&got) && extra.Str(&tail));
  EXPECT_FALSE(extra.Done());
}

// Each input declares a size or kind that its bytes cannot satisfy. The test checks both the
// call's result and that the reader stays failed.
TEST(Wire, HostileLengthsAndKindsAreRefused) {
  struct Case {
    const char* what;
    bool is_string;
    std::string bytes;
  };
  const Case cases[] = {
      {"string longer than message", true,
       std::string("\xff\xff\xff\x7f"
                   "abc",
                   7)},
      {"value count beyond bytes", false, std::string("\x00\x00\x00\x40\x00", 5)},
      {"unknown value kind", false, std::string("\x01\x00\x00\x00\x63", 5)},
  };
  for (const auto& c : cases) {
    wire::Reader r(c.bytes);
    std::vector<ts::Value> v;
    std::string s;
    // Vals refuses a count larger than the bytes left before it allocates, and Val refuses an
    // unknown kind byte.
    bool ok = c.is_string ? r.Str(&s) : r.Vals(&v);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_FALSE(r.ok()) << c.what;
  }
}

TEST(Wire, FramesAreSplitAndOversizedOnesRefused) {
  // FrameHeader writes a 4-byte length, so the consumed bytes are (4+3)+(4+0) = 11; the last
  // header and its 2 payload bytes wait for more data.
  std::string stream = wire::FrameHeader(3) + "abc" + wire::FrameHeader(0) + wire::FrameHeader(5) + "de";
  std::vector<std::string> frames;
  auto used = wire::SplitFrames(stream, 100, &frames);
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, 11u);  // the third frame is incomplete
  EXPECT_EQ(frames, (std::vector<std::string>{"abc", ""}));
  frames.clear();
  // The size 101 is over the limit of 100 and is refused from the header alone.
  auto big = wire::SplitFrames(wire::FrameHeader(101) + "x", 100, &frames);
  EXPECT_EQ(big.status().code(), wire::kFrameTooLarge);
}

TEST(Wire, HelloAndDiscoveryAnswerAreChecked) {
  wire::Hello h;
  h.secured = true;
  h.client_nonce = std::string(16, 'n');
  auto back = wire::DecodeHello(wire::EncodeHello(h));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->secured);
  // Foreign text fails the magic check.
  EXPECT_FALSE(wire::DecodeHello("HTTP/1.1 GET /").ok());
  // A secured hello needs a 16-byte nonce, so "short" is refused even though it encodes.
  h.client_nonce = "short";
  EXPECT_FALSE(wire::DecodeHello(wire::EncodeHello(h)).ok());

  wire::DiscoveryAnswer a{"QrvDB@127.0.0.1", 16000, false};
  auto d = wire::DecodeDiscoveryAnswer(wire::EncodeDiscoveryAnswer(a));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->address, "QrvDB@127.0.0.1");
  EXPECT_EQ(d->port, 16000);
  // The tag must be exactly "QVDB!".
  EXPECT_FALSE(wire::DecodeDiscoveryAnswer("QVDB?").ok());
}

// Both sides build a cipher from the same session key, which comes from a derived key and the two
// nonces. The flag passed to Create sets the side, and that side matters, as the reflection check
// shows.
TEST(Secure, FramesOpenOnlyInOrderOnceAndWithTheRightKey) {
  auto key = secure::DeriveKey("Geheim", "0123456789abcdef", 1000);
  ASSERT_TRUE(key.ok());
  auto sk = secure::SessionKey(*key, std::string(16, 'c'), std::string(16, 's'));
  ASSERT_TRUE(sk.ok());
  auto client = secure::FrameCipher::Create(*sk, false);
  auto server = secure::FrameCipher::Create(*sk, true);
  ASSERT_TRUE(client.ok() && server.ok());
  auto f1 = (*client)->Seal("eins");
  auto f2 = (*client)->Seal("zwei");
  ASSERT_TRUE(f1.ok() && f2.ok());
  EXPECT_NE(f1->substr(0, 4), "eins");
  // Reordered: the second frame first fails; then the first opens, the replayed first does not.
  EXPECT_EQ((*server)->Open(*f2).status().code(), secure::kBadKey);
  EXPECT_EQ(*(*server)->Open(*f1), "eins");
  EXPECT_EQ((*server)->Open(*f1).status().code(), secure::kBadKey);
  EXPECT_EQ(*(*server)->Open(*f2), "zwei");
  // A frame of the server's own direction does not open at the server (reflection).
  auto own = (*server)->Seal("echo");
  EXPECT_EQ((*server)->Open(*own).status().code(), secure::kBadKey);
  // Altered byte, other session key.
  auto f3 = (*client)->Seal("drei");
  std::string bad = *f3;
  bad[0] ^= 1;
  EXPECT_EQ((*server)->Open(bad).status().code(), secure::kBadKey);
  // Changing one nonce from 'c' to 'C' gives another session key, so the frame does not open.
  auto other = secure::SessionKey(*key, std::string(16, 'C'), std::string(16, 's'));
  auto stranger = secure::FrameCipher::Create(*other, true);
  EXPECT_EQ((*stranger)->Open(*f3).status().code(), secure::kBadKey);
}

// Checks that each derivation draws a fresh salt and that the formatted text parses back to the
// same key. It also checks that the parsed salt and iteration count re-derive that key, and that
// malformed texts are refused.
TEST(Secure, StoredKeyFormat) {
  auto k = secure::DeriveNewKey("pw", 1000);
  ASSERT_TRUE(k.ok());
  auto again = secure::DeriveNewKey("pw", 1000);
  EXPECT_NE(k->salt, again->salt);  // a fresh salt every time
  std::string text = secure::FormatStoredKey(*k);
  secure::StoredKey parsed;
  ASSERT_TRUE(secure::ParseStoredKey(text, &parsed));
  EXPECT_EQ(parsed.key, k->key);
  EXPECT_EQ(*secure::DeriveKey("pw", parsed.salt, parsed.iterations), k->key);
  for (const char* clear : {"", "pw", "$qvkdf$pbkdf2-sha256$", "$qvkdf$pbkdf2-sha256$1000$zz$00"})
    EXPECT_FALSE(secure::ParseStoredKey(clear, &parsed)) << clear;
}

}  // namespace
}  // namespace qv
