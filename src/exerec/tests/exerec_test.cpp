#include "exerec/exerec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using qv::exerec::Bytes;
using qv::exerec::Record;

namespace {

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Upper-case marker texts are assembled at run time here too, so this test program's own bytes never
// hold them.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A minimal "executable": "MZP" and some bytes standing in for the sections.
Bytes FakeExe() {
  Bytes b = B("MZP");
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
  return b;
}

TEST(ExeRecords, AppendedRecordsAreFoundByTheRunTimeLookupInAnyLetterCase) {
  Bytes exe = FakeExe();
  EXPECT_FALSE(qv::exerec::HasRecordsMark(exe));
  // The remover's bytes hold 0xB6, the start-marker prefix and even this record's own start marker.
  Bytes remover = B("MZ\x90 remover");
  remover.push_back(0xB6);
  for (char c : Upper("so!#")) remover.push_back(static_cast<std::uint8_t>(c));
  for (char c : qv::exerec::StartMarker("RemoverFile")) remover.push_back(static_cast<std::uint8_t>(c));
  remover.push_back(0xB6);
  remover.push_back(0);
  const std::size_t before = exe.size();
  ASSERT_TRUE(qv::exerec::AppendRecords(exe, {{"RemoverName", B("Remover.exe")}, {"RemoverFile", remover}}).ok());
  EXPECT_TRUE(qv::exerec::HasRecordsMark(exe));
  EXPECT_EQ(exe[2], 0x01);
  EXPECT_EQ(exe.size(), before + (4 + 11 + 1 + 11 + 4 + 11) + (4 + 11 + 1 + remover.size() + 4 + 11));
  for (const char* name : {"RemoverName", "REMOVERNAME", "removername"})
    EXPECT_EQ(qv::exerec::ReadRecord(exe, name), B("Remover.exe")) << name;
  EXPECT_EQ(qv::exerec::ReadRecord(exe, "removerFILE"), remover);
  EXPECT_EQ(qv::exerec::ReadRecord(exe, "Other"), std::nullopt);

  auto list = qv::exerec::ListRecords(exe);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "REMOVERNAME");
  EXPECT_EQ(list[0].data_offset, before + 4 + 11 + 1);
  EXPECT_EQ(list[1].name, "REMOVERFILE");
  EXPECT_EQ(list[1].data_size, remover.size());
}

TEST(ExeRecords, LookupEdgeCases) {
  Bytes exe = FakeExe();
  // start marker without an end marker: nothing
  for (char c : qv::exerec::StartMarker("x")) exe.push_back(static_cast<std::uint8_t>(c));
  exe.push_back('d');
  EXPECT_EQ(qv::exerec::ReadRecord(exe, "X"), std::nullopt);
  // the first occurrence counts; empty data is a record with no bytes
  Bytes two = B("MZP");
  for (const std::string& part : {qv::exerec::StartMarker("a"), qv::exerec::EndMarker("a"),
                                  qv::exerec::StartMarker("a"), std::string("zweite"), qv::exerec::EndMarker("a")})
    two.insert(two.end(), part.begin(), part.end());
  EXPECT_EQ(qv::exerec::ReadRecord(two, "a"), Bytes());
  EXPECT_EQ(qv::exerec::ReadRecord(nullptr, 0, "a"), std::nullopt);
  // a start marker with a lower-case name was never written by us: the listing must not offer it,
  // since the lookup (upper-case markers) cannot find it (found by the fuzzer)
  const char lower[] =
      "SO!#s\xB6#\x10"
      "EO!#S\xB6\0\0\xB6O";
  Bytes odd(lower, lower + sizeof lower - 1);
  for (const auto& r : qv::exerec::ListRecords(odd)) EXPECT_TRUE(qv::exerec::ReadRecord(odd, r.name)) << r.name;
  EXPECT_TRUE(qv::exerec::ListRecords(odd).empty());
}

TEST(ExeRecords, AppendRefusesWhatCouldNotBeReadBack) {
  Bytes exe = FakeExe();
  const Bytes original = exe;
  using qv::exerec::AppendRecords;
  EXPECT_EQ(AppendRecords(exe, {{"Name", B("a")}, {"NAME", B("b")}}).code(), qv::exerec::kDuplicateRecord);
  EXPECT_EQ(AppendRecords(exe, {{"", B("a")}}).code(), qv::exerec::kBadName);
  EXPECT_EQ(AppendRecords(exe, {{"a b", B("a")}}).code(), qv::exerec::kBadName);
  std::string end = qv::exerec::EndMarker("Data");
  EXPECT_EQ(AppendRecords(exe, {{"Data", B("x" + end + "y")}}).code(), qv::exerec::kAmbiguousData);
  // a later record's start marker inside earlier data would be found first
  EXPECT_EQ(AppendRecords(exe, {{"One", B(qv::exerec::StartMarker("Two"))}, {"Two", B("t")}}).code(),
            qv::exerec::kAmbiguousData);
  Bytes not_exe = B("ELF....");
  EXPECT_EQ(AppendRecords(not_exe, {{"A", B("a")}}).code(), qv::exerec::kNotExecutable);
  EXPECT_EQ(exe, original);  // every refusal leaves the image unchanged

  ASSERT_TRUE(AppendRecords(exe, {{"First", B("1")}}).ok());
  EXPECT_EQ(AppendRecords(exe, {{"first", B("2")}}).code(), qv::exerec::kDuplicateRecord);
  ASSERT_TRUE(AppendRecords(exe, {{"Second", B("2")}}).ok());
  EXPECT_EQ(qv::exerec::ReadRecord(exe, "first"), B("1"));
  EXPECT_EQ(qv::exerec::ReadRecord(exe, "second"), B("2"));
}

#ifdef __linux__
TEST(ExeRecords, ProgramsUsingTheLibraryDoNotCarryTheMarkersThemselves) {
  auto self = qv::exerec::ReadFileBytes("/proc/self/exe");
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(qv::exerec::ReadRecord(*self, "RemoverName"), std::nullopt);
  EXPECT_TRUE(qv::exerec::ListRecords(*self).empty());
}
#endif

}  // namespace
