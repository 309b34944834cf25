/*
 * Tests the qv::zip wrapper: zipping one file into bytes or a file, listing an archive's entries,
 * and extracting the entry that matches a target path. Each test works in its own folder named
 * after the test, removed before and after. MakeZip builds archives with libzip directly so tests
 * can use entry names and layouts the wrapper itself would refuse to write. The tests check
 * byte-identical round trips, case-folded entry matching that prefers an exact name, refusal of
 * names that leave the folder, and that failed extraction keeps the old target and leaves no
 * "~qvzip" file beside it.
 */
#include "zip/zip.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using qv::Result;
using qv::zip::Bytes;

namespace {

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work folder has a private parent, so a check that nothing landed beside it does not depend on
    // what other programs keep in the temporary folder.
    root_ = fs::temp_directory_path() /
            ("qv_zip_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    dir_ = root_ / "work";
    // Clears what an aborted earlier run of the same test left behind, so every test starts from
    // an empty folder.
    fs::remove_all(root_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
  fs::path dir_;
};

// A ZIP archive with the given entries, built with libzip directly (any names, stored or deflated).
Bytes MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  // The extra reference keeps buf alive after zip_close, which releases the source; the finished
  // archive is then read back out of it.
  zip_source_keep(buf);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  // libzip reads each entry's data only at zip_close, so the copies must outlive the loop; reserve
  // stops reallocation from moving strings whose data pointers were already handed over.
  std::vector<std::string> keep;
  keep.reserve(entries.size());
  for (const auto& [name, data] : entries) {
    keep.push_back(data);
    zip_source_t* s = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
    zip_file_add(za, name.c_str(), s, 0);
  }
  zip_close(za);
  Bytes out;
  // After zip_close the buffer source holds the complete archive, read out here in 4096-byte
  // chunks.
  zip_source_open(buf);
  char c[4096];
  zip_int64_t n;
  while ((n = zip_source_read(buf, c, sizeof c)) > 0) out.insert(out.end(), c, c + n);
  zip_source_close(buf);
  zip_source_free(buf);
  return out;
}

std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // About one character in seven is a random byte and the rest come from 'a' to 'd', so the text
  // compresses without being trivial; the fixed seed makes every run produce the same data.
  for (auto& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
  return s;
}

TEST_F(ZipTest, OneFileUnderItsOwnNameDeflatedAndBackByteIdentical) {
  // Covers an empty file, one byte and two sizes of several chunks; the deflate method is asserted
  // only for non-empty data.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{300000}}) {
    const std::string data = RandomText(size, static_cast<unsigned>(size));
    Write("Programm.exe", data);
    Result<Bytes> zipped = qv::zip::ZipFileToBytes(Path("Programm.exe"));
    ASSERT_TRUE(zipped.ok()) << zipped.status().ToString();
    auto entries = qv::zip::ListEntries(zipped->data(), zipped->size());
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "Programm.exe");
    EXPECT_EQ((*entries)[0].size, size);
    EXPECT_EQ((*entries)[0].crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    if (size > 0) {
      EXPECT_EQ((*entries)[0].method, ZIP_CM_DEFLATE);
    }

    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(qv::zip::UnzipEntryFromBytes(zipped->data(), zipped->size(), Path("out/Programm.exe")).ok());
    EXPECT_EQ(Read("out/Programm.exe"), data);
    EXPECT_FALSE(fs::exists(dir_ / "out/Programm.exe.~qvzip"));
  }
}

TEST_F(ZipTest, ZipFileToFileAndUnzipEntryFromFileReplaceTarget) {
  Write("a.dll", "neuer Inhalt");
  ASSERT_TRUE(qv::zip::ZipFileToFile(Path("a.dll"), Path("x.zip"), "", 0x5A2C6000u).ok());
  fs::create_directories(dir_ / "t");
  Write("t/a.dll", "alter, längerer Inhalt der Datei");
  ASSERT_TRUE(qv::zip::UnzipEntry(Path("x.zip"), Path("t/a.dll")).ok());
  EXPECT_EQ(Read("t/a.dll"), "neuer Inhalt");
}

TEST_F(ZipTest, EntryIsMatchedByFileNameIgnoringCaseExactFirst) {
  // Both names fold to the same file name: "Readme.txt" has an exact match, while "README.TXT" has
  // none and so takes the first folded match, "readme.TXT".
  Bytes z = MakeZip({{"readme.TXT", "folded"}, {"Readme.txt", "exact"}});
  ASSERT_TRUE(qv::zip::UnzipEntryFromBytes(z.data(), z.size(), Path("Readme.txt")).ok());
  EXPECT_EQ(Read("Readme.txt"), "exact");
  ASSERT_TRUE(qv::zip::UnzipEntryFromBytes(z.data(), z.size(), Path("README.TXT")).ok());
  EXPECT_EQ(Read("README.TXT"), "folded");
}

TEST_F(ZipTest, NamesThatWouldLeaveTheFolderAreRefused) {
  for (const char* bad : {"../a.txt", "/a.txt", "sub/a.txt", "sub\\a.txt", "C:a.txt", "C:\\a.txt", "..\\a.txt"}) {
    SCOPED_TRACE(bad);
    Bytes z = MakeZip({{bad, "böse"}});
    qv::Status st = qv::zip::UnzipEntryFromBytes(z.data(), z.size(), Path("a.txt"));
    EXPECT_EQ(st.code(), qv::zip::kUnsafeEntryName) << st.ToString();
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    // Also checks the private parent folder, so a name that escaped the work folder would show up
    // here.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "a.txt"));
  }
  EXPECT_FALSE(qv::zip::IsPlainFileName(".."));
  EXPECT_FALSE(qv::zip::IsPlainFileName("a.txt."));
  EXPECT_TRUE(qv::zip::IsPlainFileName("Über sicht.txt"));
  Write("x", "x");
  // The second argument is the entry name, and it is checked by the same rules when zipping.
  EXPECT_EQ(qv::zip::ZipFileToBytes(Path("x"), "../x").status().code(), qv::kInvalidArgument);
}

TEST_F(ZipTest, MissingEntryAndDamagedArchivesGiveClearErrorsAndKeepTheTarget) {
  Write("keep.txt", "bleibt");
  Bytes other = MakeZip({{"anders.txt", "x"}});
  qv::Status st = qv::zip::UnzipEntryFromBytes(other.data(), other.size(), Path("keep.txt"));
  EXPECT_EQ(st.code(), qv::zip::kEntryNotFound);
  EXPECT_NE(st.message().find("keep.txt"), std::string::npos);

  Write("src.txt", RandomText(50000, 7));
  Bytes good = *qv::zip::ZipFileToBytes(Path("src.txt"), "keep.txt");
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes flipped = good;
  flipped[60] ^= 0x55;  // inside the compressed data: CRC or inflate error
  Bytes garbage(100, 0x42);
  // Every damaged input must give kCorrupt while keeping the old content and leaving no temporary
  // file behind.
  for (const Bytes* b : {&truncated, &flipped, &garbage}) {
    st = qv::zip::UnzipEntryFromBytes(b->data(), b->size(), Path("keep.txt"));
    EXPECT_EQ(st.code(), qv::kCorrupt) << st.ToString();
    EXPECT_EQ(Read("keep.txt"), "bleibt");
    EXPECT_FALSE(fs::exists(dir_ / "keep.txt.~qvzip"));
  }
  st = qv::zip::UnzipEntry(Path("fehlt.zip"), Path("keep.txt"));
  EXPECT_EQ(st.code(), qv::kNotFound);
  EXPECT_NE(st.message().find("fehlt.zip"), std::string::npos);
  EXPECT_EQ(qv::zip::ZipFileToBytes(Path("fehlt.txt")).status().code(), qv::kNotFound);
}

}  // namespace
