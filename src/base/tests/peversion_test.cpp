/*
 * Builds a minimal PE32 image byte by byte and checks three things: ReadPeVersion finds its file
 * version, a set of damaged or truncated images all report no version, and a missing file gives
 * kNotFound.
 */
#include "base/peversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv::base {
namespace {

// Writes little-endian, the byte order the reader expects.
void Put16(std::string& b, size_t off, uint32_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t off, uint32_t v) {
  Put16(b, off, v & 0xFFFF);
  Put16(b, off + 2, v >> 16);
}

// A minimal 32-bit PE image with one .rsrc section holding a VS_VERSIONINFO.
std::string MakePe(uint32_t ms, uint32_t ls) {
  // Headers fill the first 0x200 bytes and the resource section the 0x100 after them.
  std::string b(0x200 + 0x100, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The PE header starts at 0x40, which puts the file header at 0x44 and the optional header at
  // 0x58.
  Put32(b, 0x3C, 0x40);
  Put32(b, 0x40, 0x00004550);
  Put16(b, 0x44, 0x14C);  // machine
  Put16(b, 0x46, 1);      // sections
  Put16(b, 0x54, 224);    // optional header size
  size_t opt = 0x58;
  Put16(b, opt, 0x10B);
  Put32(b, opt + 92, 16);           // data directories
  Put32(b, opt + 96 + 16, 0x1000);  // resource directory RVA
  Put32(b, opt + 96 + 20, 0x100);
  // The section table follows the 224-byte optional header.
  size_t sec = opt + 224;
  std::memcpy(&b[sec], ".rsrc", 5);
  Put32(b, sec + 8, 0x100);    // virtual size
  Put32(b, sec + 12, 0x1000);  // virtual address
  Put32(b, sec + 16, 0x100);   // raw size
  Put32(b, sec + 20, 0x200);   // raw pointer
  // The resource section's raw data starts at file offset 0x200 and maps RVA 0x1000. The three
  // directory levels sit at 0, 0x18 and 0x30 within it, the data entry at 0x48 and the version
  // block at 0x58.
  size_t r = 0x200;
  Put16(b, r + 14, 1);   // root: one id entry
  Put32(b, r + 16, 16);  // RT_VERSION
  Put32(b, r + 20, 0x80000000 | 0x18);
  Put16(b, r + 0x18 + 14, 1);
  Put32(b, r + 0x18 + 16, 1);  // name id 1
  Put32(b, r + 0x18 + 20, 0x80000000 | 0x30);
  Put16(b, r + 0x30 + 14, 1);
  Put32(b, r + 0x30 + 16, 0x407);  // language
  Put32(b, r + 0x30 + 20, 0x48);   // data entry
  // Data RVA 0x1058 maps back to file offset 0x258, where the version block lies.
  Put32(b, r + 0x48, 0x1000 + 0x58);
  Put32(b, r + 0x48 + 4, 92);
  size_t vi = r + 0x58;
  Put16(b, vi, 92);
  Put16(b, vi + 2, 52);
  const char* key = "VS_VERSION_INFO";
  for (size_t i = 0; i <= std::strlen(key); ++i) Put16(b, vi + 6 + 2 * i, static_cast<unsigned char>(key[i]));
  // The key ends at 6 + 2 * 16 = 38; rounded up to a multiple of 4, the fixed info starts at 40.
  size_t fixed = vi + 40;
  Put32(b, fixed, 0xFEEF04BD);
  Put32(b, fixed + 4, 0x10000);
  Put32(b, fixed + 8, ms);
  Put32(b, fixed + 12, ls);
  Put32(b, fixed + 16, ms);
  Put32(b, fixed + 20, ls);
  return b;
}

TEST(PeVersion, ReadsTheFixedFileVersion) {
  FixedFileVersion v = ReadPeVersion(MakePe(12u << 16, 1045));
  ASSERT_TRUE(v.present);
  EXPECT_EQ(12u << 16, v.file_version_ms);
  EXPECT_EQ(1045u, v.file_version_ls);
}

TEST(PeVersion, DamagedImagesReportNoVersion) {
  std::string good = MakePe(1u << 16, 2);
  std::string no_sig = good;
  // 0x258 is the version block, so this overwrites the fixed-info signature.
  Put32(no_sig, 0x258 + 40, 0x12345678);
  std::string bad_key = good;
  // Corrupts the first UTF-16 unit of the key.
  bad_key[0x258 + 6] = 'X';
  std::string huge_offsets = good;
  // A data RVA near 4 GiB lies in no section.
  Put32(huge_offsets, 0x200 + 0x48, 0xFFFFFFF0);
  std::string bad_lfanew = good;
  // The PE header offset points far past the end of the image.
  Put32(bad_lfanew, 0x3C, 0x7FFFFFFF);
  for (const std::string& img :
       {no_sig, bad_key, huge_offsets, bad_lfanew, good.substr(0, 0x230), std::string("MZ"), std::string()}) {
    FixedFileVersion v = ReadPeVersion(img);
    EXPECT_FALSE(v.present);
    // A failure leaves the versions at zero.
    EXPECT_EQ(0u, v.file_version_ms);
  }
}

TEST(PeVersion, MissingFileIsNotFound) {
  EXPECT_EQ(kNotFound, ReadPeVersionFile(::testing::TempDir() + "no-such-file.exe").status().code());
}

}  // namespace
}  // namespace qv::base
