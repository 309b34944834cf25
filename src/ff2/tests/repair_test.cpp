// Verifier and repair on generated tables with deliberate damage; bad input of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "ff2/internal.h"
#include "ff2/repair.h"
#include "ff2/table.h"
#include "fixture.h"

using namespace qv::ff2;
using namespace ff2test;
using qv::ff2::detail::Put32;
using qv::ff2::detail::U16;
using qv::ff2::detail::U32;
using qv::ff2::detail::U64;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Sixty records keep the damage cases small, and every salvaged count is checked against kN: a
// case that destroys no record expects 60 back.
constexpr int kN = 60;
// This must equal the block size WriteEveryTypeTable uses by default (4096), because every damage
// offset below is computed as block number times kBs.
constexpr uint32_t kBs = 4096;

// Gives a writable pointer to byte `off` of an in-memory file image so Put32 and single-byte
// writes can damage it. The index is not checked, so callers must keep `off` below f.size().
uint8_t* At(std::string& f, uint64_t off) { return reinterpret_cast<uint8_t*>(&f[static_cast<size_t>(off)]); }

// Blocks with this signature (and for index blocks: page of `index`, leaf or header).
std::vector<uint32_t> Blocks(const std::string& f, uint32_t sig) {
  // Scanning starts at block 1, so block 0 is never returned. Integer division by kBs means a
  // trailing partial block is never examined.
  std::vector<uint32_t> out;
  for (uint32_t b = 1; b < f.size() / kBs; ++b)
    if (U32(reinterpret_cast<const uint8_t*>(f.data()) + static_cast<size_t>(b) * kBs) == sig) out.push_back(b);
  return out;
}
// Returns the first block with that signature whose bytes 0x10 and 0x11 are both 1 and whose
// 16-bit word at 0x14 equals `index`. It returns 0 when no block matches.
uint32_t LeafOf(const std::string& f, int index) {
  for (uint32_t b : Blocks(f, 0x48494646)) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data()) + static_cast<size_t>(b) * kBs;
    if (p[0x10] == 1 && p[0x11] == 1 && U16(p + 0x14) == index) return b;
  }
  return 0;
}

// Values of every record by Id, as text (BLOBs by content).
std::map<int64_t, std::vector<std::string>> Snapshot(const std::string& path) {
  // Rows are keyed by the Id field rather than by cursor position, so a repair that reorders
  // records still compares equal. An Id that appears twice keeps only its last row.
  std::map<int64_t, std::vector<std::string>> out;
  auto t = Table::Open(path);
  // If the open fails, the failure is recorded in the test and an empty map is returned, so the
  // callers' size checks also fail.
  EXPECT_TRUE(t.ok()) << t.status().ToString();
  if (!t.ok()) return out;
  auto c = (*t)->OpenCursor();
  while ((*c)->Next()) {
    std::vector<std::string> row;
    for (int f = 0; f < kColumns; ++f) {
      const Value v = (*c)->Get(f);
      if (v.kind == ValueKind::kBlob) {
        auto b = (*t)->ReadBlob(static_cast<uint64_t>(v.i));
        // Embedding the BLOB content makes a BLOB that reads back different, or not at all, show
        // up as a changed field instead of an equal BLOB number.
        row.push_back(b.ok() ? "blob:" + *b : "unreadable");
      } else {
        row.push_back(v.is_null() ? "<null>" : ValueToText(v));
      }
    }
    out[(*c)->Get(kId).i] = row;
  }
  // Checked after the loop because Next() may stop early on a read error; without this, a broken
  // table would look like one with fewer records.
  EXPECT_TRUE((*c)->status().ok()) << (*c)->status().ToString();
  return out;
}

// Builds one clean fixture table per suite and keeps its bytes and its Snapshot in statics. Each
// test then damages a private copy of those bytes inside its own dir_, a fresh folder per test
// that is removed afterwards.
class Damage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_dir_ = new TempDir();
    const std::string p = fixture_dir_->File("FIX.FF2");
    // An ASSERT inside this static function only returns from it, leaving clean_ and original_
    // null for the tests that follow.
    ASSERT_TRUE(WriteEveryTypeTable(p, kN).ok());
    clean_ = new std::string(ReadFile(p));
    original_ = new std::map<int64_t, std::vector<std::string>>(Snapshot(p));
    ASSERT_EQ(static_cast<size_t>(kN), original_->size());
  }
  static void TearDownTestSuite() {
    delete fixture_dir_;
    delete clean_;
    delete original_;
  }
  static TempDir* fixture_dir_;
  static std::string* clean_;
  static std::map<int64_t, std::vector<std::string>>* original_;
  TempDir dir_;
};
TempDir* Damage::fixture_dir_ = nullptr;
std::string* Damage::clean_ = nullptr;
std::map<int64_t, std::vector<std::string>>* Damage::original_ = nullptr;

// `ref` and `memo` are used below as byte offsets into the file: recs[3].ref goes to At(), ref /
// kBs yields a block number, and the memo number is passed to At() directly.
struct RecordInfo {
  uint64_t ref;
  int64_t id;
  uint64_t memo;  // BLOB number of the memo, 0 if NULL
};
std::vector<RecordInfo> Records(const std::string& path) {
  std::vector<RecordInfo> out;
  // The open result is dereferenced without a check, so this helper assumes the path holds a
  // readable table.
  auto t = Table::Open(path);
  auto c = (*t)->OpenCursor();
  while ((*c)->Next()) {
    const Value m = (*c)->Get(kMemo);
    out.push_back({(*c)->ref(), (*c)->Get(kId).i, m.kind == ValueKind::kBlob ? static_cast<uint64_t>(m.i) : 0});
  }
  return out;
}

// For each case, a copy of the clean bytes is damaged. Verify must then report the listed codes
// without touching the file, repair must fix everything, a second verify must be clean, and every
// surviving record must match the original snapshot.
TEST_F(Damage, VerifierFindsAndRepairRecovers) {
  const std::string fixture = fixture_dir_->File("FIX.FF2");
  const auto recs = Records(fixture);
  // Picks the first record whose memo is not NULL. Dereferencing find_if assumes the generated
  // table has at least one.
  const RecordInfo with_memo = *std::find_if(recs.begin(), recs.end(), [](const RecordInfo& r) { return r.memo != 0; });
  // Both header words are read from the clean image. first_data is used as a block number below;
  // rpb is only required to be non-zero.
  const uint32_t first_data = U32(reinterpret_cast<const uint8_t*>(clean_->data()) + 0x44);
  const uint32_t rpb = U32(reinterpret_cast<const uint8_t*>(clean_->data()) + 0x40);
  // `codes` need only be a subset of the findings, so extra codes do not fail a case. `blobs_lost`
  // is both the expected repair count and the number of fields expected to turn NULL.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<int> codes;       // must all be reported
    std::set<int64_t> destroyed;  // Ids that cannot come back
    int blobs_lost = 0;
  };
  // The [&] lambdas capture first_data, with_memo and recs by reference; these locals stay alive
  // for the whole loop that calls them.
  const std::vector<Case> cases = {
      {"log2 of block size", [](std::string& f) { Put32(At(f, 0x18), 13); }, {15}},
      {"block count", [](std::string& f) { Put32(At(f, 0x1C), U32(At(f, 0x1C)) + 3); }, {16}},
      {"sequential index flag", [](std::string& f) { Put32(At(f, 0x68), 0); }, {11}},
      {"unknown block", [](std::string& f) { Put32(At(f, uint64_t{LeafOf(f, 2)} * kBs), 0x12345678); }, {1}},
      {"block number", [&](std::string& f) { Put32(At(f, uint64_t{first_data} * kBs + 8), 999); }, {4}},
      {"slot count", [&](std::string& f) { Put32(At(f, uint64_t{first_data} * kBs + 0x10), 3); }, {30}},
      {"record length", [&](std::string& f) { Put32(At(f, uint64_t{first_data} * kBs + 0x14), 5); }, {31}},
      {"index key count", [](std::string& f) { Put32(At(f, kBs + 0x324 + 4 * 2), 7); }, {19}},
      {"cyclic data chain",
       [&](std::string& f) { Put32(At(f, uint64_t{first_data} * kBs + 0x18), first_data); },
       {43, 42}},
      {"deleted BLOB", [&](std::string& f) { *At(f, with_memo.memo) = 'D'; }, {34}, {}, 1},
      {"BLOB header signature", [&](std::string& f) { *At(f, with_memo.memo) = 'Z'; }, {40}, {}, 1},
      {"BLOB content signature",
       [&](std::string& f) {
         // Follows two offsets: the 64-bit value at memo + 12 gives a second offset, and the
         // 64-bit value at that offset + 20 names the byte that gets overwritten.
         const uint64_t lookup = U64(At(f, with_memo.memo + 12));
         *At(f, U64(At(f, lookup + 20))) = 'Q';
       },
       {36},
       {},
       1},
      {"index key",
       [](std::string& f) {
         // The byte changed lies past 0x24 plus 8 bytes for each entry counted by the word at leaf
         // + 0x1C. Flipping its 0x20 bit changes one key byte while leaving the block's structure
         // intact.
         const uint64_t leaf = uint64_t{LeafOf(f, 2)} * kBs;
         *At(f, leaf + 0x24 + 8 * U32(At(f, leaf + 0x1C)) + 1) ^= 0x20;
       },
       {110}},
      {"record flag", [&](std::string& f) { *At(f, recs[3].ref) = 0xFF; }, {105}, {recs[3].id}},
      {"truncated", [](std::string& f) { f.resize(f.size() - kBs); }, {16}},
      {"zeroed data block",
       [&](std::string& f) {
         // Clears the whole block first_data, from byte first_data*kBs up to the start of the next
         // block.
         std::fill(f.begin() + static_cast<std::ptrdiff_t>(uint64_t{first_data} * kBs),
                   f.begin() + static_cast<std::ptrdiff_t>(uint64_t{first_data + 1} * kBs), '\0');
       },
       {1, 9},
       [&] {
         // The immediately invoked lambda collects, as destroyed, exactly the Ids whose record
         // offset falls inside the zeroed block (ref / kBs == first_data).
         std::set<int64_t> ids;
         for (const RecordInfo& r : recs)
           if (r.ref / kBs == first_data) ids.insert(r.id);
         return ids;
       }()},
  };
  ASSERT_GT(rpb, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same path, so each one overwrites the previous case's file.
    const std::string path = dir_.File("T.FF2");
    std::string bytes = *clean_;
    c.damage(bytes);
    WriteFileBytes(path, bytes);

    auto v = VerifyTable(path);
    ASSERT_TRUE(v.ok()) << v.status().ToString();
    std::set<int> found;
    for (const Finding& f : v->errors) found.insert(f.code);
    for (int code : c.codes) EXPECT_TRUE(found.count(code)) << "code " << code << " not reported";
    // Verify must be read-only: the bytes on disk must still equal the damaged image.
    EXPECT_TRUE(bytes == ReadFile(path)) << "verify changed the file";

    RepairOptions o;
    // A backup is requested so the test can check below that it equals the damaged input.
    o.keep_backup = true;
    std::vector<std::string> steps;
    RepairCallbacks cb;
    // A step name is pushed only when it differs from the last one, so repeated progress calls
    // within one step collapse to a single entry.
    cb.progress = [&steps](const std::string& s, double pct) {
      EXPECT_GE(pct, 0);
      EXPECT_LE(pct, 100);
      if (steps.empty() || steps.back() != s) steps.push_back(s);
    };
    int fixes = 0;
    // Counting fix callbacks ties the callback to the report: one call per found error, and every
    // found error repaired.
    cb.fix = [&fixes](const Finding&) { ++fixes; };
    auto r = RepairTable(path, o, cb);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_TRUE(r->packed);
    EXPECT_EQ(r->errors_found(), fixes);
    EXPECT_EQ(r->errors_found(), r->errors_repaired());
    EXPECT_EQ(c.blobs_lost, r->blobs_lost);
    // With no destroyed Ids this expects all 60 records; the record-flag case expects 59.
    EXPECT_EQ(static_cast<int64_t>(kN - c.destroyed.size()), r->records_salvaged);
    EXPECT_EQ((std::vector<std::string>{kStepRepairHeader, kStepRepairBlocks, kStepRepairDict, kStepRepairChains,
                                        kStepRepairBlobChain, kStepPack}),
              steps);
    EXPECT_TRUE(bytes == ReadFile(r->backup_path)) << "backup differs from the original";
    // rfind(prefix, 0) == 0 is a starts-with test: only the opening words of the summary are
    // fixed.
    EXPECT_EQ(0u, r->Summary().rfind("Repair complete. Found ", 0)) << r->Summary();

    auto again = VerifyTable(path);
    ASSERT_TRUE(again.ok());
    for (const Finding& f : again->errors) ADD_FAILURE() << "after repair: " << f.code << " " << f.text;
    auto t = Table::Open(path);
    ASSERT_TRUE(t.ok());
    // Whatever the damage, the repaired table's header version is expected to be 21301.
    EXPECT_EQ(21301, (*t)->header().version);
    // Every intact record is back with every value; a damaged BLOB becomes NULL.
    const auto now = Snapshot(path);
    EXPECT_EQ(original_->size() - c.destroyed.size(), now.size());
    int nulled = 0;
    for (const auto& [id, row] : *original_) {
      if (c.destroyed.count(id)) continue;
      auto it = now.find(id);
      ASSERT_NE(it, now.end()) << "record " << id << " lost";
      for (int f = 0; f < kColumns; ++f) {
        // A field may differ only when it is now "<null>" and the case expects lost BLOBs. Such
        // fields are counted, and the count must equal blobs_lost exactly.
        if (row[f] != it->second[f] && it->second[f] == "<null>" && c.blobs_lost) {
          ++nulled;
          continue;
        }
        EXPECT_EQ(row[f], it->second[f]) << "record " << id << " field " << f;
      }
    }
    EXPECT_EQ(c.blobs_lost, nulled);
  }
}

// An undamaged table: verify reports its steps in order, and a repair with default options packs
// nothing, leaves the bytes identical and creates no ".bak".
TEST_F(Damage, CleanTableIsLeftAlone) {
  const std::string path = dir_.File("C.FF2");
  WriteFileBytes(path, *clean_);
  std::vector<std::string> steps;
  RepairCallbacks cb;
  cb.progress = [&steps](const std::string& s, double) {
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  };
  // VerifyTable takes the same callbacks as repair; only progress is set here.
  auto v = VerifyTable(path, cb);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((std::vector<std::string>{kStepVerifyHeader, kStepScanBlocks, kStepVerifyDict, kStepVerifyChains,
                                      kStepVerifyBlobChain}),
            steps);
  auto r = RepairTable(path);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->packed);
  EXPECT_EQ("Repair complete. No errors were found.", r->Summary());
  EXPECT_TRUE(*clean_ == ReadFile(path)) << "clean table changed";
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".bak")));
}

// With output_path set, the repaired table goes to that path. The damaged source stays
// byte-identical, and no ".bak" or ".new" appears beside it.
TEST_F(Damage, RepairIntoACopyLeavesTheSourceAlone) {
  const std::string path = dir_.File("S.FF2");
  std::string bytes = *clean_;
  uint64_t memo = 0;
  WriteFileBytes(path, bytes);
  // Only the first record with a non-NULL memo is used; `!memo` keeps later ones from replacing
  // it.
  for (const RecordInfo& r : Records(path))
    if (r.memo && !memo) memo = r.memo;
  ASSERT_NE(0u, memo);
  bytes[static_cast<size_t>(memo)] = 'X';  // the BLOB header loses its signature
  WriteFileBytes(path, bytes);
  RepairOptions o;
  o.output_path = dir_.File("work.FF2");
  auto r = RepairTable(path, o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->packed);
  EXPECT_EQ(o.output_path, r->packed_path);
  EXPECT_EQ(1, r->blobs_lost);
  // Only one BLOB is lost; every record survives, with that memo reading NULL.
  EXPECT_EQ(0, r->records_lost);
  EXPECT_EQ(kN, r->records_salvaged);
  EXPECT_TRUE(bytes == ReadFile(path)) << "the source changed";
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".bak")));
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".new")));
  auto again = VerifyTable(o.output_path);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->errors.empty());
  // Nothing found: nothing written.
  RepairOptions clean;
  clean.output_path = dir_.File("clean.FF2");
  // The source is restored to the clean bytes before the second repair.
  WriteFileBytes(path, *clean_);
  auto c = RepairTable(path, clean);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->packed);
  EXPECT_FALSE(fs::exists(fs::u8path(clean.output_path)));
}

// Fills 32 bytes of block 2, starting at offset 32, with 0x7F. The multi-file test below writes
// the dictionary stream at that same place, with its length at block offset 0x18.
TEST_F(Damage, UnrepairableTableStaysUntouched) {
  const std::string path = dir_.File("U.FF2");
  std::string bytes = *clean_;
  std::fill(bytes.begin() + 2 * kBs + 32, bytes.begin() + 2 * kBs + 64, '\x7F');  // dictionary garbage
  WriteFileBytes(path, bytes);
  auto r = RepairTable(path);
  ASSERT_TRUE(r.ok());
  // The damage must be classed unsalvageable, and the last finding must carry code 41. The summary
  // counts two errors and no repairs, and the file must stay untouched.
  EXPECT_EQ(RepairAction::kUnsalvageable, r->most_severe);
  EXPECT_EQ(41, r->errors.back().code);
  EXPECT_EQ(0u, r->Summary().rfind("Repair did not complete successfully. Found 2 errors and repaired 0 errors.", 0))
      << r->Summary();
  EXPECT_TRUE(bytes == ReadFile(path)) << "unrepairable table changed";
}

TEST(Ff2Repair, SummaryWordingAndActions) {
  RepairReport r;
  // Findings are built as {code, block, text}. errors and fixes are filled separately, and Summary
  // counts each list.
  r.errors.push_back({16, 0, "x"});
  r.fixes.push_back({16, 0, "y"});
  r.most_severe = ActionForCode(16);
  // One error gives the singular wording "1 error"; two errors below give "2 errors", plus a
  // packing sentence once packed is set.
  EXPECT_EQ("Repair complete. Found 1 error and repaired 1 error.", r.Summary());
  r.errors.push_back({19, 1, "z"});
  r.fixes.push_back({19, 1, "z"});
  r.most_severe = ActionForCode(19);
  r.packed = true;
  EXPECT_EQ("Repair complete. Found 2 errors and repaired 2 errors. The table was packed.", r.Summary());
  EXPECT_EQ(RepairAction::kSelfRepair, ActionForCode(43));
  EXPECT_EQ(RepairAction::kDecide, ActionForCode(3));
  EXPECT_EQ(RepairAction::kUnsalvageable, ActionForCode(41));
  EXPECT_EQ(RepairAction::kPack, ActionForCode(37));
}

// Every malformed file must fail to open with its specific status code and a non-empty message,
// and VerifyTable must return on the same bytes. The good sample is 24576 bytes, six 4096-byte
// blocks.
TEST(Ff2BadInput, ClearErrorsNeverCrashes) {
  TempDir dir;
  const std::string good = ReadFile(std::string(FF2_TESTDATA) + "/test1.FF2");
  ASSERT_EQ(24576u, good.size());
  // Returns a mutated copy, so every case starts from the unmodified sample.
  auto with = [&good](const std::function<void(std::string&)>& m) {
    std::string s = good;
    m(s);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  };
  const std::vector<Case> cases = {
      {"empty", "", kNotFf2},
      {"text file", "Hallo Welt, das ist keine Tabelle", kNotFf2},
      {"FlashFiler 1", with([](std::string& s) { Put32(At(s, 0), 0x48464646); }), kFf1Table},
      {"half a header", good.substr(0, 600), kTruncated},
      {"one block only", good.substr(0, 4096), kBadChain},
      {"block size", with([](std::string& s) { Put32(At(s, 0x10), 1000); }), kNotFf2},
      {"encrypted", with([](std::string& s) { Put32(At(s, 0x14), 1); }), kEncrypted},
      {"dictionary block out of range", with([](std::string& s) { Put32(At(s, 0x74), 0x7FFFFFFF); }), kBadChain},
      {"dictionary is not a stream", with([](std::string& s) { Put32(At(s, 0x74), 3); }), kBadDictionary},
      {"cyclic dictionary stream", with([](std::string& s) {
         Put32(At(s, 2 * 4096 + 0x18), 8000);  // longer than one block
         Put32(At(s, 2 * 4096 + 0x10), 2);     // next = itself
       }),
       kBadChain},
      {"dictionary length beyond file", with([](std::string& s) { Put32(At(s, 2 * 4096 + 0x18), 0x7FFFFFF0); }),
       kBadDictionary},
      {"field count huge", with([](std::string& s) {
         *At(s, 2 * 4096 + 0x22) = 0x7F;
         *At(s, 2 * 4096 + 0x21) = 2;
       }),
       kBadDictionary},
      {"record length mismatch", with([](std::string& s) { Put32(At(s, 0x38), 300); }), kBadDictionary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.FF2");
    WriteFileBytes(path, c.bytes);
    auto t = Table::Open(path);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(c.code, t.status().code()) << t.status().ToString();
    EXPECT_FALSE(t.status().message().empty());
    // Only the call's return matters here; its findings are not checked.
    auto v = VerifyTable(path);  // must not crash either
    (void)v;
  }
  // Damage that only shows while reading records or BLOBs.
  struct ReadCase {
    const char* name;
    std::function<void(std::string&)> damage;
    int code;
  };
  // These files open normally; the damage only surfaces once records are read.
  const std::vector<ReadCase> reads = {
      {"cyclic data chain", [](std::string& s) { Put32(At(s, 3 * 4096 + 0x18), 3); }, kBadChain},
      {"chain beyond the file", [](std::string& s) { Put32(At(s, 3 * 4096 + 0x18), 0x00FFFFFF); }, kBadBlock},
      {"chain into an index block", [](std::string& s) { Put32(At(s, 0x44), 4); }, kBadBlock},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.FF2");
    WriteFileBytes(path, with(c.damage));
    auto t = Table::Open(path);
    ASSERT_TRUE(t.ok());
    auto n = (*t)->CountRecords();
    EXPECT_EQ(c.code, n.status().code());
    // The first member of the cursor options is the index name and the last is a filter. The same
    // damage must give the same code whether records are read in physical order or through index
    // "Name".
    auto ix = (*t)->CountRecords({"Name", false, {}, ""});
    EXPECT_EQ(c.code, ix.status().code());
  }
  // BLOBs: invalid numbers, lengths beyond the file, cyclic lookup chains.
  const std::string blobs = ReadFile(std::string(FF2_TESTDATA) + "/test3.FF2");
  // Apart from the file-BLOB block, the table opens normally and only ReadBlob on `number` must
  // fail with kBadBlob.
  struct BlobCase {
    const char* name;
    std::function<void(std::string&)> damage;
    uint64_t number;
  };
  const std::vector<BlobCase> bcases = {
      {"not on the grid", [](std::string&) {}, 0x601D},
      {"in the header block", [](std::string&) {}, 0x1C},
      {"beyond the file", [](std::string&) {}, 0x7FFFFFFF001Cull},
      {"length beyond file", [](std::string& s) { Put32(At(s, 0x601C + 4), 0x7FFFFFFF); }, 0x601C},
      {"lookup points to itself",
       [](std::string& s) {
         // A length of 100000 is written into the BLOB header at 0x601C + 4.
         Put32(At(s, 0x601C + 4), 100000);
         // Writes 0x605C into the word at 0x605C + 12 and zeroes the next word, so that field
         // refers back to the offset of its own block.
         Put32(At(s, 0x605C + 12), 0x605C);
         Put32(At(s, 0x605C + 16), 0);
       },
       0x601C},
      {"segment length zero",
       [](std::string& s) {
         *At(s, 0x605C + 2) = 0;
         *At(s, 0x605C + 3) = 0;
       },
       0x601C},
  };
  {
    // A file BLOB is reported with its path, not read.
    const std::string path = dir.File("blob.FF2");
    std::string s = blobs;
    // Marks the BLOB with 0xFFFFFFFF at +8 and places a length-prefixed path at +20. The prefix
    // byte 0x0B is 11, the length of the 11 characters that follow.
    Put32(At(s, 0x601C + 8), 0xFFFFFFFF);
    const std::string ext = std::string("\x0B") + "C:\\Bilder\\a";
    std::copy(ext.begin(), ext.end(), s.begin() + 0x601C + 20);
    WriteFileBytes(path, s);
    // Open is assumed to succeed here; only ReadBlob's status and message are checked.
    auto b = (*Table::Open(path))->ReadBlob(0x601C);
    EXPECT_EQ(kUnsupportedBlob, b.status().code());
    EXPECT_EQ("The BLOB is stored in the external file \"C:\\Bilder\\a\"", b.status().message());
  }
  // Each case starts again from the unmodified test3 bytes, since the file-BLOB damage above was
  // made on a separate copy.
  for (const BlobCase& c : bcases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("blob.FF2");
    std::string s = blobs;
    c.damage(s);
    WriteFileBytes(path, s);
    auto t = Table::Open(path);
    ASSERT_TRUE(t.ok());
    auto b = (*t)->ReadBlob(c.number);
    EXPECT_EQ(kBadBlob, b.status().code()) << b.status().ToString();
  }
}

}  // namespace

namespace {

// A two-file table: index "ByNumberDesc" lives in MF.IX1 beside the data file.
TEST(Ff2MultiFile, IndexFileBesideTheDataFile) {
  // Adds a second file to the dictionary and moves index ByNumberDesc into it. The re-encoded
  // dictionary is then written into block 2, at offset 32, with its length at offset 0x18.
  TempDir dir;
  const std::string data = dir.File("MF.FF2");
  ASSERT_TRUE(WriteEveryTypeTable(data, 30).ok());
  Dictionary d = (*Table::Open(data))->dictionary();
  const int ix = d.FindIndex("ByNumberDesc");
  // The new entry gives the index file extension "IX1" and a block size of 4096.
  d.files.push_back({"Index file", "IX1", 4096, 1});
  d.indexes[static_cast<size_t>(ix)].file = 1;
  const std::string stream = qv::ff2::detail::EncodeDictionary(d);
  std::string bytes = ReadFile(data);
  WriteFileBytes(dir.File("MF.IX1"), bytes);  // same B-trees, found through the index file's own header
  // The new stream must fit after the 32 bytes before it in block 2, since only that block is
  // rewritten.
  ASSERT_LT(stream.size(), kBs - 32);
  Put32(At(bytes, 2 * kBs + 0x18), static_cast<uint32_t>(stream.size()));
  std::copy(stream.begin(), stream.end(), bytes.begin() + 2 * kBs + 32);
  WriteFileBytes(data, bytes);

  auto t = Table::Open(data);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  ASSERT_EQ(2u, (*t)->dictionary().files.size());
  EXPECT_EQ("IX1", (*t)->dictionary().files[1].extension);
  EXPECT_EQ(1, (*t)->dictionary().indexes[static_cast<size_t>(ix)].file);
  EXPECT_EQ(30, *(*t)->CountRecords({"ByNumberDesc", false, {}, ""}));
  t = qv::Result<std::unique_ptr<Table>>(qv::Status(qv::kInternal, "closed"));  // close before verifying
  auto v = VerifyTable(data);
  ASSERT_TRUE(v.ok());
  for (const Finding& f : v->errors) ADD_FAILURE() << f.code << " " << f.text;

  // Without its index file the table still reads; verify reports the missing file, repair rebuilds it
  // as a single-file table.
  fs::remove(fs::u8path(dir.File("MF.IX1")));
  // With MF.IX1 gone, a count without an index still returns all 30 records.
  EXPECT_EQ(30, *(*Table::Open(data))->CountRecords());
  v = VerifyTable(data);
  ASSERT_TRUE(v.ok());
  ASSERT_FALSE(v->errors.empty());
  // The missing index file must be the first finding, with code 104.
  EXPECT_EQ(104, v->errors[0].code);
  auto r = RepairTable(data);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->packed);
  EXPECT_EQ(30, r->records_salvaged);
  auto again = VerifyTable(data);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->errors.empty());
  // The pack rewrites the table with a single file, so the dictionary lists one file again.
  EXPECT_EQ(1u, (*Table::Open(data))->dictionary().files.size());
}

// A user-defined index (keys from an external DLL) cannot be rebuilt: the pack drops it and says so.
TEST(Ff2Repair, UserDefinedIndexIsDroppedByThePack) {
  // Marks index ByCode user-defined with no key fields, rewrites the dictionary in place, and sets
  // header word 0x18 to 13, the same damage as the "log2 of block size" case. That makes repair
  // run and pack.
  TempDir dir;
  const std::string data = dir.File("UD.FF2");
  ASSERT_TRUE(WriteEveryTypeTable(data, 20).ok());
  Dictionary d = (*Table::Open(data))->dictionary();
  IndexDef& ud = d.indexes[static_cast<size_t>(d.FindIndex("ByCode"))];
  ud.user_defined = true;
  ud.fields.clear();
  const std::string stream = qv::ff2::detail::EncodeDictionary(d);
  std::string bytes = ReadFile(data);
  Put32(At(bytes, 2 * kBs + 0x18), static_cast<uint32_t>(stream.size()));
  std::copy(stream.begin(), stream.end(), bytes.begin() + 2 * kBs + 32);
  Put32(At(bytes, 0x18), 13);  // something to repair
  WriteFileBytes(data, bytes);
  ASSERT_TRUE((*Table::Open(data))->dictionary().indexes[static_cast<size_t>(d.FindIndex("ByCode"))].user_defined);

  auto r = RepairTable(data);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->packed);
  EXPECT_EQ(20, r->records_salvaged);
  // Exactly one index is dropped, and the only note names it.
  EXPECT_EQ(1, r->indexes_dropped);
  ASSERT_EQ(1u, r->notes.size());
  EXPECT_NE(std::string::npos, r->notes[0].find("ByCode"));
  auto t = Table::Open(data);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(-1, (*t)->dictionary().FindIndex("ByCode"));
  auto again = VerifyTable(data);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->errors.empty());

  // The writer builds such an index only for an empty table.
  Dictionary empty = d;
  auto w = TableWriter::Create(dir.File("E.FF2"), empty);
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE((*w)->Finish().ok());
  auto w2 = TableWriter::Create(dir.File("F.FF2"), empty);
  ASSERT_TRUE(w2.ok());
  ASSERT_TRUE((*w2)->AddRecord(EveryTypeRecord(1)).ok());
  EXPECT_EQ(qv::kUnsupported, (*w2)->Finish().code());
}

}  // namespace
