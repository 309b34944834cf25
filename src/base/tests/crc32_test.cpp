/*
 * Checks CRC-32 against known values and checks that streaming in two pieces matches one call at
 * every split. The file variant must match the in-memory value, give 0 for an empty file and give
 * kNotFound once the file is removed. A second block checks SHA-256 known values and incremental
 * updates.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include "base/sha256.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace qv::base {
namespace {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(0x352441C2u, Crc32Of("abc"));
  EXPECT_EQ(0u, Crc32Of(""));
  EXPECT_EQ(0xCBF43926u, Crc32Of("123456789"));
}

TEST(Crc32, StreamingInAnySplitEqualsOneShot) {
  std::string data;
  // Fills 5000 deterministic bytes; the cast keeps only the low byte of each value.
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 131 + (i >> 3)));
  uint32_t whole = Crc32Of(data);
  // Split 0 makes the first Update empty, and split 4999 leaves one byte for the second.
  for (size_t split : {0u, 1u, 7u, 8u, 9u, 1023u, 4999u}) {
    Crc32 c;
    c.Update(data.data(), split);
    c.Update(data.data() + split, data.size() - split);
    EXPECT_EQ(whole, c.Value()) << split;
  }
}

TEST(Crc32, FileEqualsTextAndMissingFileFails) {
  std::string path = ::testing::TempDir() + "crc32_test.bin";
  std::string data(200000, 'x');
  // A NUL in the middle shows that the file is read as bytes, not as a C string.
  data[12345] = '\0';
  { std::ofstream(path, std::ios::binary) << data; }
  Result<uint32_t> r = Crc32OfFile(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Crc32Of(data), *r);
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  EXPECT_EQ(0u, *Crc32OfFile(path));
  std::remove(path.c_str());
  EXPECT_EQ(kNotFound, Crc32OfFile(path).status().code());
}

}  // namespace
}  // namespace qv::base

namespace qv::base {
namespace {

TEST(Sha256, KnownValuesAndStreaming) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Sha256Hex(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha256Hex("abc"));
  Sha256 h;
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(Sha256Hex("abc"), h.HexDigest());
}

}  // namespace
}  // namespace qv::base
