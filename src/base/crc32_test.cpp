/*
 * Checks the CRC-32 functions against well-known values, checks that streaming over any split
 * gives the one-shot result, and checks the file path: several read blocks, binary bytes, an empty
 * file and a missing file.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace qv::base {
namespace {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(0x352441C2u, Crc32Of("abc"));
  EXPECT_EQ(0u, Crc32Of(""));
  // The standard CRC-32 check value for the nine ASCII digits.
  EXPECT_EQ(0xCBF43926u, Crc32Of("123456789"));
}

TEST(Crc32, StreamingInAnySplitEqualsOneShot) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 131 + (i >> 3)));
  uint32_t whole = Crc32Of(data);
  // The splits include 0 and the full length minus one, so each run also passes an empty or
  // one-byte Update call.
  for (size_t split : {0u, 1u, 7u, 8u, 9u, 1023u, 4999u}) {
    Crc32 c;
    c.Update(data.data(), split);
    c.Update(data.data() + split, data.size() - split);
    EXPECT_EQ(whole, c.Value()) << split;
  }
}

TEST(Crc32, FileEqualsTextAndMissingFileFails) {
  std::string path = ::testing::TempDir() + "crc32_test.bin";
  // 200000 bytes span four 64 KiB read blocks, and the NUL byte checks that the file is read as
  // binary.
  std::string data(200000, 'x');
  data[12345] = '\0';
  { std::ofstream(path, std::ios::binary) << data; }
  Result<uint32_t> r = Crc32OfFile(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Crc32Of(data), *r);
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  // An empty file makes no block calls and yields the CRC of no bytes.
  EXPECT_EQ(0u, *Crc32OfFile(path));
  std::remove(path.c_str());
  EXPECT_EQ(kNotFound, Crc32OfFile(path).status().code());
}

}  // namespace
}  // namespace qv::base
