// Verifier and repair. The checks follow FlashFiler's repair engine (codes 1..43, see README.md) and add
// our own (100+): dictionary, record and deleted-record bookkeeping, index contents and order, BLOB
// lengths and the deleted BLOB segment chain. Repair rebuilds ("packs") the table from every readable
// record and BLOB when anything was found.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "ff2/repair.h"
#include "ff2/table_impl.h"
#include "ff2/writer.h"

namespace qv::ff2 {

// Examines a table file in a fixed sequence: header and dictionary, a scan of every block, the
// extra table files, the data, deleted-record and free-block chains, an in-order walk of each
// index, and the deleted BLOB chain. Each finding goes through Checker::Error with a numeric code
// that ActionForCode ranks. The passes share state: CheckHeader sets the slot geometry and chain
// heads, and ScanBlocks fills the data-block set, the active-record set and the index roots that
// CheckChains and CheckIndexes read, so the order in Run matters. Repair packs every readable
// record into a ".new" file, reads it back, then renames files. VerifyTable and RepairTable run
// through Guarded.
const char* const kStepVerifyHeader = "Verifying file header";
const char* const kStepScanBlocks = "Scanning blocks";
const char* const kStepVerifyDict = "Verifying dictionary";
const char* const kStepVerifyChains = "Verifying block chains";
const char* const kStepVerifyBlobChain = "Verifying deleted BLOB chain";
const char* const kStepRepairHeader = "Repairing file header";
const char* const kStepRepairBlocks = "Repairing blocks";
const char* const kStepRepairDict = "Repairing dictionary";
const char* const kStepRepairChains = "Repairing block chains";
const char* const kStepRepairBlobChain = "Repairing deleted BLOB chain";
const char* const kStepReindex = "Reindexing";
const char* const kStepPack = "Packing";

// Codes not listed, including most of the 100+ codes, need a pack. Only 41 means the table cannot
// be salvaged.
RepairAction ActionForCode(int code) {
  switch (code) {
    case 1:
    case 4:
    case 11:
    case 15:
    case 16:
    case 30:
    case 31:
    case 42:
    case 43:
      return RepairAction::kSelfRepair;
    case 2:
    case 3:
    case 5:
    case 6:
    case 100:
    case 104:
      return RepairAction::kDecide;
    case 41:
      return RepairAction::kUnsalvageable;
    default:
      return RepairAction::kPack;
  }
}

// The text depends on the worst action found; the packed note is added only when that action was a
// pack and packing happened.
std::string RepairReport::Summary() const {
  if (errors.empty()) return "Repair complete. No errors were found.";
  auto count = [](int n) { return std::to_string(n) + (n == 1 ? " error" : " errors"); };
  const std::string found = "Found " + count(errors_found()) + " and repaired " + count(errors_repaired()) + ".";
  if (most_severe == RepairAction::kUnsalvageable) return "Repair did not complete successfully. " + found;
  std::string s = "Repair complete. " + found;
  if (most_severe == RepairAction::kPack && packed) s += " The table was packed.";
  return s;
}

namespace detail {
namespace {

namespace fs = std::filesystem;

// Runs the verification passes over one file and collects their findings in `report`. Verify and
// repair run the same checks and differ only in step labels and in whether the error limit stops
// them.
class Checker {
 public:
  Checker(const RepairCallbacks& cb, bool repair, int limit) : cb_(cb), repair_(repair), limit_(limit) {}

  RepairReport report;
  // Only verification stops at the limit; in repair mode this is always false, so every finding is
  // recorded.
  bool stopped() const { return report.errors_found() >= limit_ && !repair_; }

  // Findings after the stop are dropped silently. most_severe keeps the action with the highest
  // underlying value seen so far, and the error callback sees each finding as it is recorded.
  void Error(int code, int64_t block, const std::string& text) {
    if (stopped()) return;
    Finding f{code, block, text};
    report.errors.push_back(f);
    if (static_cast<int>(ActionForCode(code)) > static_cast<int>(report.most_severe))
      report.most_severe = ActionForCode(code);
    if (cb_.error) cb_.error(f);
  }
  void Progress(const char* step, double pct) {
    if (cb_.progress) cb_.progress(step, pct);
  }
  // Picks the progress label for the current mode.
  const char* Step(const char* verify, const char* repair) const { return repair_ ? repair : verify; }

  // Runs every check; false when the file cannot be examined further (fatal finding reported).
  Status Run(const std::string& path) {
    // The BlockFile opened here stays open in f_ for every later pass until Close.
    auto bf = BlockFile::Open(path);
    if (!bf.ok()) return bf.status();
    f_ = std::move(*bf);
    const char* step = Step(kStepVerifyHeader, kStepRepairHeader);
    Progress(step, 0);
    uint8_t head[kFileHeaderSize] = {};
    // Four bytes are needed before the signature can be read.
    if (f_->size() < 4) return Status(kNotFf2, "Not a FlashFiler 2 table file (too short)");
    // A file shorter than the header is read only as far as it goes; head starts zero-filled, so
    // the missing bytes read as 0.
    Status st = f_->ReadAt(0, static_cast<size_t>(std::min<uint64_t>(f_->size(), kFileHeaderSize)), head);
    if (!st.ok()) return st;
    bool encrypted = false;
    st = ParseHeaderBlock(head, f_->size(), &h_, &encrypted, &ixh_block_);
    if (!st.ok()) {
      // A kNotFf2 result from a file that still carries the header signature is reported as a bad
      // block size (code 5). Nothing further is checked, but Run returns Ok so the caller gets the
      // report. Any other failure is returned as it is.
      if (st.code() != kNotFf2 || U32(head) != kSigHeader) return st;
      Error(5, 0, "Invalid block size " + std::to_string(U32(head + 0x10)));
      fatal_ = true;
      return Status::Ok();
    }
    if (encrypted) return Status(kEncrypted, "The table is encrypted; encrypted tables are not supported");
    // With less than one block, block access is impossible, so the finding is fatal.
    if (f_->size() < kFileHeaderSize || f_->size() < h_.block_size) {
      Error(16, 0, "The file is shorter than one block");
      fatal_ = true;
      return Status::Ok();
    }
    // The block size must be set before block_count and Block can be used.
    f_->SetBlockSize(h_.block_size);
    blocks_ = f_->block_count();
    CheckHeader(head);
    Progress(step, 100);
    // CheckHeader sets fatal_ when the dictionary is missing or unusable; every later pass depends
    // on its record geometry.
    if (fatal_) return Status::Ok();

    step = Step(kStepScanBlocks, kStepRepairBlocks);
    Progress(step, 0);
    ScanBlocks(step);
    Progress(step, 100);

    step = Step(kStepVerifyDict, kStepRepairDict);
    Progress(step, 0);
    CheckDictionaryFiles();
    Progress(step, 100);

    step = Step(kStepVerifyChains, kStepRepairChains);
    Progress(step, 0);
    CheckChains();
    // Progress is split between the chain checks and the index walk.
    Progress(step, 50);
    CheckIndexes();
    Progress(step, 100);

    step = Step(kStepVerifyBlobChain, kStepRepairBlobChain);
    Progress(step, 0);
    CheckDeletedBlobChain();
    Progress(step, 100);
    return Status::Ok();
  }

  bool fatal() const { return fatal_; }
  // Closes every file (Windows cannot rename open files).
  void Close() {
    // Both the raw file and any table opened for the extra files are released so that
    // RepairUnguarded can rename them.
    f_.reset();
    table_.reset();
  }
  const FileHeader& header() const { return h_; }

 private:
  // ---- helpers ----
  uint32_t BlockSig(uint64_t n) {
    // Block 0 and blocks beyond the end give 0, which matches no signature, so they never count as
    // data, index or free blocks.
    if (n == 0 || n >= blocks_) return 0;
    auto p = f_->Block(n);
    return p.ok() ? U32(*p) : 0;
  }
  bool IsDataBlock(uint64_t n) { return BlockSig(n) == kSigData; }
  bool IsIndexBlock(uint64_t n) { return BlockSig(n) == kSigIndex; }
  // A record reference is a byte offset into the file. With block size 4096 and slot length 101,
  // rpb is 40; ref 12825 is block 3, offset 537 within the block, and (537 - 32) / 101 = 5
  // exactly, so it is slot 5 and valid.
  bool ValidSlotRef(uint64_t ref) {
    const uint64_t within = ref % h_.block_size;
    return within >= kDataHeader && (within - kDataHeader) % slot_len_ == 0 &&
           (within - kDataHeader) / slot_len_ < rpb_ && ref / h_.block_size < blocks_;
  }
  // BLOB segments start on 64-byte steps after the BLOB block header, and the block holding them
  // must carry the BLOB signature.
  bool ValidSegRef(uint64_t ref) {
    const uint64_t within = ref % h_.block_size;
    return within >= kBlobHeader && (within - kBlobHeader) % 64 == 0 && ref / h_.block_size < blocks_ &&
           BlockSig(ref / h_.block_size) == kSigBlob;
  }

  // Checks the fixed header fields, loads the dictionary that defines the slot geometry, and
  // records the chain heads for later passes.
  void CheckHeader(const uint8_t* p) {
    if (U32(p + 4) != kNone) Error(2, 0, "The file header's next-block link is set");
    if (U32(p + 8) != 0) Error(4, 0, "Block 0 does not carry its own number");
    if (U32(p + 0x18) != static_cast<uint32_t>(Log2OfBlockSize(h_.block_size)))
      Error(15, 0, "Log2 of the block size does not match the block size");
    // Code 16 is also raised when the file size is not a whole number of blocks, even if the
    // counts agree.
    if (h_.used_blocks != blocks_ || f_->size() % h_.block_size)
      Error(16, 0,
            "Header block count " + std::to_string(h_.used_blocks) + " differs from the file size (" +
                std::to_string(blocks_) + " blocks)");
    if (I32(p + 0x68) != 1) Error(11, 0, "The sequential index flag is not set");
    if (h_.version < 20000 || h_.version > kServerVersion)
      Error(102, 0,
            "FlashFiler version stamp " + std::to_string(h_.version) + " is outside 20000.." +
                std::to_string(kServerVersion));
    // Dictionary.
    if (h_.dictionary_block == kNone || h_.dictionary_block == 0) {
      Error(6, 0, "The table has no data dictionary");
      fatal_ = true;
      return;
    }
    auto b = f_->Block(h_.dictionary_block);
    // The block must be a stream block whose stream type is the dictionary.
    if (!b.ok() || U32(*b) != kSigStream || I32(*b + 0x14) != kStreamDict) {
      Error(3, 0, "The dictionary block is not a dictionary stream block");
      fatal_ = true;
      return;
    }
    auto stream = ReadStream(f_.get(), h_.dictionary_block);
    Result<Dictionary> d = stream.ok() ? DecodeDictionary(*stream) : Result<Dictionary>(stream.status());
    if (!d.ok()) {
      Error(100, 0, d.status().message());
      fatal_ = true;
      return;
    }
    dict_ = std::move(*d);
    // A slot is the record plus one leading flag byte. ScanDataBlock treats a zero flag as an
    // active record, and CheckChains reads a deleted slot's next link right after the flag.
    rec_len_ = static_cast<uint32_t>(dict_.RecordLength());
    slot_len_ = rec_len_ + 1;
    if (slot_len_ + kDataHeader > h_.block_size) {
      Error(100, 0, "The dictionary's record length does not fit a block");
      fatal_ = true;
      return;
    }
    // For example, block size 4096 with record length 100 gives slot length 101 and (4096 - 32) /
    // 101 = 40 slots per block.
    rpb_ = (h_.block_size - kDataHeader) / slot_len_;
    if (h_.record_length != static_cast<int32_t>(rec_len_) || h_.slot_length != static_cast<int32_t>(slot_len_) ||
        h_.records_per_block != static_cast<int32_t>(rpb_))
      Error(101, 0, "Record sizes in the file header do not match the dictionary");
    // Any table file of type 2 means BLOBs do not live in the data file, so ScanDataBlock skips
    // the BLOB checks.
    for (size_t i = 0; i < dict_.files.size(); ++i)
      if (dict_.files[i].type == 2) blob_in_data_file_ = false;
    // Links of the header.
    const uint64_t first_deleted = U64(p + 0x30);
    if (!IsNoneRef(first_deleted) && (h_.deleted_record_count == 0 || !ValidSlotRef(first_deleted)))
      Error(7, 0, "The first deleted record reference is invalid");
    for (int off : {0x50, 0x58}) {
      const uint64_t r = U64(p + off);
      if (!IsNoneRef(r) && !ValidSegRef(r)) Error(7, 0, "The deleted BLOB chain reference is invalid");
    }
    if (h_.record_count > 0 && h_.first_data_block == kNone)
      Error(8, 0, "Records exist but there is no first data block");
    if (h_.first_data_block != kNone && !IsDataBlock(h_.first_data_block))
      Error(9, 0, "The first data block is not a data block");
    const uint32_t first_free = U32(p + 0x24);
    if (first_free != kNone && BlockSig(first_free) != kSigFree)
      Error(10, 0, "The first free block is not a free block");
    if (!IsIndexBlock(ixh_block_)) Error(12, 0, "The index header block is not an index block");
    if (h_.record_count > 0 && h_.last_data_block == kNone)
      Error(13, 0, "Records exist but there is no last data block");
    if (h_.last_data_block != kNone && !IsDataBlock(h_.last_data_block))
      Error(14, 0, "The last data block is not a data block");
    // These heads and counts are kept for CheckChains and CheckDeletedBlobChain.
    first_free_ = first_free;
    avail_blocks_ = I32(p + 0x20);
    first_deleted_ = first_deleted;
    blob_head_ = U64(p + 0x50);
    blob_tail_ = U64(p + 0x58);
  }

  // Block 0 is the header and is checked by CheckHeader. Progress is reported only when the whole
  // percentage changes.
  void ScanBlocks(const char* step) {
    data_blocks_.clear();
    int last_pct = -1;
    for (uint64_t n = 1; n < blocks_ && !stopped(); ++n) {
      const int pct = static_cast<int>(n * 100 / blocks_);
      if (pct != last_pct) Progress(step, pct), last_pct = pct;
      auto b = f_->Block(n);
      if (!b.ok()) {
        Error(1, static_cast<int64_t>(n), "Block cannot be read");
        continue;
      }
      // The block is copied because the checks below call Block again, which can reuse the cache
      // slot this pointer points into.
      std::vector<uint8_t> blk(*b, *b + h_.block_size);
      const uint8_t* p = blk.data();
      const uint32_t sig = U32(p);
      if (sig != kSigData && sig != kSigIndex && sig != kSigBlob && sig != kSigStream && sig != kSigFree) {
        Error(1, static_cast<int64_t>(n), "Unknown block signature");
        continue;
      }
      if (U32(p + 8) != n) Error(4, static_cast<int64_t>(n), "Block does not carry its own number");
      const uint32_t next = U32(p + 4);
      // Free blocks are skipped here; their link at this offset is followed by the free-block
      // chain walk.
      if (sig != kSigFree && next != kNone && next >= blocks_)
        Error(2, static_cast<int64_t>(n), "Next-block link points outside the file");
      if (sig == kSigData) ScanDataBlock(n, p);
      // Flag 1 marks a B-tree page. A flag-0 index block is checked as the index header only when
      // it is the block the file header names.
      if (sig == kSigIndex && p[0x10] == 1) ScanIndexPage(n, p);
      if (sig == kSigIndex && p[0x10] == 0 && n == ixh_block_) CheckIndexHeader(n, p);
    }
  }

  // Records this block and the file offset of each active slot in active_, which CheckChains and
  // WalkIndex compare against. When BLOBs live in the data file, each non-null BLOB field of an
  // active record is followed.
  void ScanDataBlock(uint64_t n, const uint8_t* p) {
    const int64_t bn = static_cast<int64_t>(n);
    data_blocks_.insert(static_cast<uint32_t>(n));
    if (I32(p + 0x10) != static_cast<int32_t>(rpb_)) Error(30, bn, "Data block slot count is wrong");
    if (I32(p + 0x14) != static_cast<int32_t>(rec_len_)) Error(31, bn, "Data block record length is wrong");
    const uint32_t nx = U32(p + 0x18), pv = U32(p + 0x1C);
    if (nx != kNone && !IsDataBlock(nx)) Error(32, bn, "Next data block is not a data block");
    if (pv != kNone && !IsDataBlock(pv)) Error(33, bn, "Previous data block is not a data block");
    for (uint32_t k = 0; k < rpb_; ++k) {
      const uint8_t* s = p + kDataHeader + static_cast<size_t>(k) * slot_len_;
      const uint64_t ref = n * h_.block_size + kDataHeader + static_cast<uint64_t>(k) * slot_len_;
      // Slots with a non-zero flag are deleted and are not counted.
      if (s[0] != 0) continue;
      active_.insert(ref);
      if (!blob_in_data_file_) continue;
      for (size_t i = 0; i < dict_.fields.size(); ++i) {
        const FieldDef& fd = dict_.fields[i];
        // The record starts after the flag byte, so its null bits are read from s + 1.
        if (!fd.IsBlob() || NullBit(s + 1, dict_.logical_record_length, static_cast<int>(i))) continue;
        const uint64_t number = U64(s + 1 + fd.offset);
        if (IsNoneRef(number)) continue;
        CheckBlob(bn, number, fd.name);
      }
    }
  }

  // BLOB structure checks (codes 34..40, own 103 for lengths/parents).
  void CheckBlob(int64_t bn, uint64_t number, const std::string& field) {
    const uint32_t bs = h_.block_size;
    const uint32_t max_seg = ((bs - kBlobHeader - 20) / 64) * 64;
    const std::string where = " (field \"" + field + "\", BLOB " + std::to_string(number) + ")";
    auto seg = [&](uint64_t off, std::vector<uint8_t>* out) -> int {
      const uint64_t within = off % bs;
      if (within < kBlobHeader || (within - kBlobHeader) % 64 || off / bs >= blocks_ || off / bs == 0) return 1;
      auto b = f_->Block(off / bs);
      if (!b.ok()) return 1;
      if (U32(*b) != kSigBlob) return 2;
      const uint8_t* s = *b + within;
      const uint32_t len = U16(s + 2);
      if (len < 64 || len % 64 || within + len > kBlobHeader + max_seg) return 3;
      out->assign(s, s + len);
      return 0;
    };
    // h holds the header segment, l the current lookup segment, and c the current content segment.
    std::vector<uint8_t> h, l, c;
    if (seg(number, &h) != 0) return Error(37, bn, "BLOB number is invalid" + where);
    if (h[0] == 'D') return Error(34, bn, "BLOB was deleted" + where);
    if (h[0] != 'H') return Error(40, bn, "BLOB header has a wrong signature" + where);
    const int32_t count = I32(&h[8]);
    // A header whose count is -1 or -2 is not followed further, and neither is one with zero
    // length or no lookup segment.
    if (count == -1 || count == -2) return;
    const uint64_t length = U32(&h[4]);
    uint64_t lookup = U64(&h[12]);
    if (length == 0 || IsNoneRef(lookup)) return;
    uint64_t done = 0;
    std::set<uint64_t> lookups;
    // Lookup segments form a chain through the link at offset 12. Each one holds 12-byte entries
    // from offset 20: a 128-byte lookup segment has (128 - 20) / 12 = 9 entries. The lookups set
    // ends the walk on a cycle.
    while (done < length) {
      if (IsNoneRef(lookup) || !lookups.insert(lookup).second || seg(lookup, &l) != 0 || l[0] != 'L')
        return Error(38, bn, "BLOB lookup segment cannot be read" + where);
      const uint32_t entries = (static_cast<uint32_t>(l.size()) - 20) / 12;
      for (uint32_t e = 0; e < entries && done < length; ++e) {
        const uint64_t coff = U64(&l[20 + 12 * e]);
        const uint32_t clen = U32(&l[28 + 12 * e]);
        const int r = seg(coff, &c);
        if (r == 2) return Error(35, bn, "BLOB content segment is not in a BLOB block" + where);
        if (r != 0) return Error(39, bn, "BLOB content segment cannot be read" + where);
        if (c[0] != 'C') return Error(36, bn, "BLOB content segment has a wrong signature" + where);
        if (clen == 0 || clen > c.size() - 20 || U64(&c[4]) != number)
          return Error(103, bn, "BLOB content segment has a wrong length or owner" + where);
        // The count is capped at the bytes still missing, so a long last entry cannot push done
        // past length.
        done += std::min<uint64_t>(clen, length - done);
      }
      lookup = U64(&l[12]);
    }
  }

  // The index header keeps one row per index number: key lengths (2 bytes each) from 0x24, flags
  // from 0x224, key counts from 0x324 and root pages from 0x724. Rows are counted up to the first
  // zero key length, at most 256.
  void CheckIndexHeader(uint64_t n, const uint8_t* p) {
    const int64_t bn = static_cast<int64_t>(n);
    index_header_seen_ = true;
    int rows = 0;
    while (rows < 256 && U16(p + 0x24 + 2 * rows) > 0) ++rows;
    int expected = 0;
    for (const IndexDef& ix : dict_.indexes)
      if (ix.file == 0) ++expected;
    // Rows of indexes stored in this file must be the leading rows (multi-file tables have gaps).
    bool single_file = expected == static_cast<int>(dict_.indexes.size());
    // The row count is compared only when every index lives in this file, since rows of indexes in
    // other files leave gaps.
    if (single_file && rows != expected)
      Error(17, bn,
            "Index header has " + std::to_string(rows) + " rows, the dictionary " + std::to_string(expected) +
                " indexes");
    for (const IndexDef& ix : dict_.indexes) {
      if (ix.file != 0) continue;
      const int i = ix.number;
      const uint16_t kl = U16(p + 0x24 + 2 * i);
      const uint8_t flags = p[0x224 + i];
      const int32_t keys = I32(p + 0x324 + 4 * i);
      const uint32_t root = U32(p + 0x724 + 4 * i);
      const std::string name = " (index \"" + ix.name + "\")";
      if (kl != ix.key_length) Error(18, bn, "Key length differs from the dictionary" + name);
      if (keys != h_.record_count)
        Error(19, bn,
              "Key count " + std::to_string(keys) + " differs from the record count " +
                  std::to_string(h_.record_count) + name);
      if (h_.record_count > 0 && root == kNone) Error(20, bn, "Index has no root page" + name);
      if ((root != kNone && !IsIndexBlock(root)) || (h_.record_count == 0 && root != kNone))
        Error(21, bn, "Index root is not an index page" + name);
      if (i == 0 && !(flags & 2)) Error(22, bn, "Sequential index lacks the keys-are-references flag");
      if (ix.allow_duplicates && !(flags & 1)) Error(23, bn, "Index lacks the duplicates flag" + name);
      // The roots found here are the only ones CheckIndexes walks for this file.
      roots_[i] = root;
    }
  }

  // Leaf entries are an 8-byte reference plus a key, and internal entries add a 4-byte child
  // number. A non-zero byte at 0x13 means no keys are stored. With key length 20, a leaf entry is
  // 28 bytes, so cap × 28 must fit in block size - 36.
  void ScanIndexPage(uint64_t n, const uint8_t* p) {
    const int64_t bn = static_cast<int64_t>(n);
    const bool leaf = p[0x11] != 0;
    const uint32_t cap = U32(p + 0x1C);
    const int32_t count = I32(p + 0x18);
    const uint32_t kl = U16(p + 0x16);
    const uint32_t entry = leaf ? 8 + (p[0x13] ? 0 : kl) : 12 + (p[0x13] ? 0 : kl);
    if (count < 0 || static_cast<uint64_t>(cap) * entry > h_.block_size - kIndexHeader ||
        static_cast<uint32_t>(count) > cap) {
      Error(109, bn, "B-tree page has an impossible key count or capacity");
      return;
    }
    const uint8_t* body = p + kIndexHeader;
    // Internal pages keep cap child numbers first, then the references, so the references start
    // after 4 × cap bytes.
    const size_t ref_at = leaf ? 0 : 4 * static_cast<size_t>(cap);
    // Only pages of indexes in this file point into this file's data blocks.
    const int ix = U16(p + 0x14);
    const bool local = ix < static_cast<int>(dict_.indexes.size()) && dict_.indexes[static_cast<size_t>(ix)].file == 0;
    if (!leaf && U32(p + 0x20) != kNone && !IsIndexBlock(U32(p + 0x20)))
      Error(24, bn, "Left child page is not an index page");
    // Only the first bad entry of a page is reported.
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t ref = U64(body + ref_at + 8 * static_cast<size_t>(i));
      if (leaf) {
        if (!local) continue;
        if (!IsDataBlock(ref / h_.block_size)) {
          Error(26, bn, "Key refers to a block that is not a data block");
          break;
        }
        if (!ValidSlotRef(ref)) {
          Error(27, bn, "Key refers to an invalid record slot");
          break;
        }
      } else {
        if (!IsIndexBlock(U32(body + 4 * static_cast<size_t>(i)))) {
          Error(28, bn, "Child page is not an index page");
          break;
        }
        if (local && !ValidSlotRef(ref)) {
          Error(29, bn, "Key refers to an invalid record slot");
          break;
        }
      }
    }
  }

  // File 0 is the data file. Other files are checked only when an index lives there or they have
  // type 2; TableFile opens the table lazily to reach them.
  void CheckDictionaryFiles() {
    for (size_t i = 1; i < dict_.files.size(); ++i) {
      bool used = false;
      for (const IndexDef& ix : dict_.indexes) used = used || ix.file == static_cast<int>(i);
      if (!used && dict_.files[i].type != 2) continue;
      auto t = TableFile(static_cast<int>(i));
      if (!t)
        Error(104, -1,
              "Table file " + std::to_string(i) + " (." + dict_.files[i].extension + ") is missing or unreadable");
    }
  }

  // The data chain is followed through the next-block link at 0x18; a non-data block or a repeat
  // ends it with code 43. pieces is 1 whenever the chain has a head.
  void CheckChains() {
    // Data chain.
    std::set<uint32_t> in_chain;
    int pieces = 0;
    uint32_t b = h_.first_data_block;
    int64_t slots = 0;
    if (b != kNone) pieces = 1;
    while (b != kNone) {
      if (!IsDataBlock(b) || in_chain.count(b)) {
        Error(43, static_cast<int64_t>(b), "The data block chain is broken");
        break;
      }
      in_chain.insert(b);
      slots += rpb_;
      auto p = f_->Block(b);
      if (!p.ok()) break;
      b = U32(*p + 0x18);
    }
    // Every data block seen in the scan must be reachable from the chain.
    for (uint32_t d : data_blocks_)
      if (!in_chain.count(d)) Error(42, static_cast<int64_t>(d), "Data block is not in the data chain");
    if (static_cast<int64_t>(active_.size()) != h_.record_count)
      Error(105, -1,
            "The table holds " + std::to_string(active_.size()) + " records, the header says " +
                std::to_string(h_.record_count));
    // The slot balance is checked only when the chain has a head. Example: 3 blocks of 40 slots
    // must hold 120 active plus deleted records.
    if (pieces && slots != static_cast<int64_t>(h_.record_count) + h_.deleted_record_count)
      Error(106, -1, "Active and deleted record counts do not add up to the slots of the data chain");
    // Deleted-record chain.
    uint64_t ref = first_deleted_;
    int64_t members = 0;
    std::set<uint64_t> seen;
    // The walk stops at a bad or repeated reference, or once more members were counted than the
    // header declares, so a cyclic or runaway chain ends.
    while (!IsNoneRef(ref)) {
      if (!ValidSlotRef(ref) || !IsDataBlock(ref / h_.block_size) || !seen.insert(ref).second ||
          members > h_.deleted_record_count) {
        Error(107, -1, "The deleted-record chain is broken");
        break;
      }
      auto p = f_->Block(ref / h_.block_size);
      if (!p.ok()) break;
      const uint8_t* s = *p + ref % h_.block_size;
      if (s[0] == 0) {
        Error(107, -1, "The deleted-record chain contains an active record");
        break;
      }
      ++members;
      ref = U64(s + 1);
    }
    // The member count is compared only when the chain reached its end; after a break the error
    // above already stands.
    if (IsNoneRef(ref) && members != h_.deleted_record_count)
      Error(107, -1,
            "The deleted-record chain has " + std::to_string(members) + " members, the header says " +
                std::to_string(h_.deleted_record_count));
    // Free-block chain.
    uint32_t fb = first_free_;
    int32_t free_count = 0;
    std::set<uint32_t> free_seen;
    // Free blocks link onward through offset 4; a repeat or a block without the free signature
    // ends the walk.
    while (fb != kNone) {
      if (BlockSig(fb) != kSigFree || !free_seen.insert(fb).second) {
        Error(108, static_cast<int64_t>(fb), "The free-block chain is broken");
        break;
      }
      ++free_count;
      auto p = f_->Block(fb);
      if (!p.ok()) break;
      fb = U32(*p + 4);
    }
    if (fb == kNone && free_count != avail_blocks_)
      Error(108, -1, "The free-block chain length does not match the header");
  }

  // In-order walk of each index: keys sorted, keys = rebuilt keys, one key per record.
  void CheckIndexes() {
    if (!index_header_seen_) return;
    auto table = OpenTableForRecords();
    for (const IndexDef& ix : dict_.indexes) {
      if (ix.user_defined || stopped()) continue;
      BlockFile* file = f_.get();
      uint32_t root = kNone;
      if (ix.file == 0) {
        auto it = roots_.find(ix.number);
        if (it == roots_.end()) continue;
        root = it->second;
      } else {
        BlockFile* other = TableFile(ix.file);
        if (!other) continue;
        file = other;
        auto hb = other->Block(1);
        if (!hb.ok() || U32(*hb) != kSigIndex) {
          Error(109, -1, "Index file of \"" + ix.name + "\" has no index header");
          continue;
        }
        root = U32(*hb + 0x724 + 4 * ix.number);
        if (I32(*hb + 0x324 + 4 * ix.number) != h_.record_count)
          Error(19, -1, "Key count differs from the record count (index \"" + ix.name + "\")");
      }
      if (root == kNone || root >= file->block_count()) continue;
      WalkIndex(file, ix, root);
    }
  }

  // Walks the B-tree in order: the left child at 0x20 first, then each key followed by its right
  // child, so entries come out in key order. The seen set and the depth limit of 64 end cyclic or
  // runaway trees. Index 0 stores references only and is checked by rising reference.
  void WalkIndex(BlockFile* file, const IndexDef& ix, uint32_t root) {
    const std::string name = " (index \"" + ix.name + "\")";
    std::vector<std::pair<std::string, uint64_t>> entries;  // key, ref
    std::set<uint32_t> seen;
    bool bad = false;
    std::function<void(uint32_t, int)> walk = [&](uint32_t page, int depth) {
      if (bad) return;
      if (page >= file->block_count() || !seen.insert(page).second || depth > 64) {
        bad = true;
        return;
      }
      auto b = file->Block(page);
      if (!b.ok() || U32(*b) != kSigIndex || (*b)[0x10] != 1 || U16(*b + 0x14) != ix.number) {
        bad = true;
        return;
      }
      // The page is copied because the recursive calls reuse the block cache.
      std::vector<uint8_t> p(*b, *b + file->block_size());
      const bool leaf = p[0x11] != 0;
      const bool refs = ix.number == 0;
      const uint32_t cap = U32(&p[0x1C]);
      const int32_t count = I32(&p[0x18]);
      const uint32_t kl = refs ? 0 : static_cast<uint32_t>(ix.key_length);
      if (count < 0 || static_cast<uint32_t>(count) > cap ||
          static_cast<uint64_t>(cap) * ((leaf ? 8 : 12) + kl) > file->block_size() - kIndexHeader) {
        bad = true;
        return;
      }
      const uint8_t* body = &p[kIndexHeader];
      const size_t ref_at = leaf ? 0 : 4 * static_cast<size_t>(cap);
      const size_t key_at = ref_at + 8 * static_cast<size_t>(cap);
      if (!leaf) walk(U32(&p[0x20]), depth + 1);
      for (int32_t i = 0; i < count && !bad; ++i) {
        const uint64_t ref = U64(body + ref_at + 8 * static_cast<size_t>(i));
        entries.emplace_back(
            refs ? std::string() : std::string(reinterpret_cast<const char*>(body + key_at + kl * i), kl), ref);
        if (!leaf) walk(U32(body + 4 * static_cast<size_t>(i)), depth + 1);
      }
    };
    walk(root, 0);
    if (bad) return Error(109, -1, "The B-tree cannot be walked" + name);
    // Each active record needs exactly one key, so the counts must match.
    if (entries.size() != active_.size())
      Error(111, -1,
            "Index holds " + std::to_string(entries.size()) + " keys for " + std::to_string(active_.size()) +
                " records" + name);
    const bool portable = KeyOrderIsPortable(dict_, ix);
    const int nf = static_cast<int>(ix.fields.size());
    std::vector<uint8_t> rec(rec_len_ + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint64_t ref = entries[i].second;
      if (!active_.count(ref)) return Error(111, -1, "Index refers to a record that does not exist" + name);
      if (ix.number == 0) {
        if (i > 0 && entries[i - 1].second >= ref) return Error(110, -1, "Keys are out of order" + name);
        continue;
      }
      auto b = f_->Block(ref / h_.block_size);
      if (!b.ok()) return;
      const uint8_t* r = *b + ref % h_.block_size + 1;
      // The stored key must equal the key rebuilt from the record it points to.
      if (BuildKey(dict_, ix, r) != entries[i].first) return Error(110, -1, "A key does not match its record" + name);
      // Order is checked only for byte-ordered keys; keys of collated types are checked for
      // content only.
      if (i > 0 && portable) {
        const int c = CompareKeys(dict_, ix, reinterpret_cast<const uint8_t*>(entries[i - 1].first.data()),
                                  reinterpret_cast<const uint8_t*>(entries[i].first.data()), nf);
        // Equal keys are allowed only when the index takes duplicates, and then they must follow
        // rising record references.
        if (c > 0 || (c == 0 && (!ix.allow_duplicates || entries[i - 1].second >= ref)))
          return Error(110, -1, "Keys are out of order" + name);
      }
    }
  }

  // Deleted BLOB segments link forward through offset 4 and back through offset 12. The walk must
  // end at the tail the header records, and an empty chain needs an empty tail.
  void CheckDeletedBlobChain() {
    uint64_t seg = blob_head_, prev = ~0ull;
    std::set<uint64_t> seen;
    while (!IsNoneRef(seg)) {
      auto b = ValidSegRef(seg) ? f_->Block(seg / h_.block_size) : Result<const uint8_t*>(Status(kBadBlock, ""));
      if (!b.ok() || !seen.insert(seg).second) return Error(112, -1, "The deleted BLOB segment chain is broken");
      const uint8_t* s = *b + seg % h_.block_size;
      if (s[0] != 'D') return Error(112, -1, "A deleted BLOB segment has a wrong signature");
      if (!IsNoneRef(prev) && U64(s + 12) != prev)
        return Error(112, -1, "The deleted BLOB segment chain has a wrong back link");
      prev = seg;
      seg = U64(s + 4);
    }
    if (IsNoneRef(prev) != IsNoneRef(blob_tail_) || (!IsNoneRef(prev) && prev != blob_tail_))
      Error(112, -1, "The deleted BLOB chain does not end at the recorded tail");
  }

  // Opens the table on first use and returns file n of it, or null when it cannot be opened.
  BlockFile* TableFile(int n) {
    if (!table_) table_ = OpenTableForRecords();
    if (!table_) return nullptr;
    auto f = table_->File(n);
    return f.ok() ? *f : nullptr;
  }
  // The table is opened leniently and shared, so the extra files and record access use one open
  // table.
  std::shared_ptr<TableImpl> OpenTableForRecords() {
    if (table_) return table_;
    OpenMode m;
    m.lenient = true;
    auto t = TableImpl::OpenImpl(path_for_files_, m);
    if (t.ok()) table_ = std::shared_ptr<TableImpl>(std::move(*t));
    return table_;
  }

 public:
  // Must be set before Run, since TableFile and OpenTableForRecords open the table from this path.
  std::string path_for_files_;

 private:
  const RepairCallbacks& cb_;
  bool repair_;
  int limit_;
  bool fatal_ = false;
  std::unique_ptr<BlockFile> f_;
  std::shared_ptr<TableImpl> table_;
  FileHeader h_;
  Dictionary dict_;
  uint64_t blocks_ = 0;
  uint32_t ixh_block_ = kNone;
  uint32_t rec_len_ = 0, slot_len_ = 1, rpb_ = 0;
  bool blob_in_data_file_ = true;
  bool index_header_seen_ = false;
  uint32_t first_free_ = kNone;
  int32_t avail_blocks_ = 0;
  uint64_t first_deleted_ = ~0ull, blob_head_ = ~0ull, blob_tail_ = ~0ull;
  std::set<uint32_t> data_blocks_;
  std::set<uint64_t> active_;
  std::map<int, uint32_t> roots_;
};

// Gives the text reported for a finding after packing; codes not listed were handled by rebuilding
// the whole table.
std::string FixText(const Finding& e, int64_t used_blocks) {
  switch (e.code) {
    case 1:
      return "Unknown block dropped";
    case 4:
      return "Block number rewritten";
    case 11:
      return "Sequential index flag set";
    case 15:
      return "Log2 of the block size recomputed";
    case 16:
      return "Block count set to " + std::to_string(used_blocks);
    case 30:
      return "Slot count of the data block rewritten";
    case 31:
      return "Record length of the data block rewritten";
    case 42:
      return "Orphaned data block taken into the table";
    case 43:
      return "Data chain relinked";
    default:
      return "Rebuilt by packing the table";
  }
}

// Copies every readable record and BLOB of `path` into `out_path`.
Status Pack(const std::string& path, const std::string& out_path, const RepairOptions& o, const RepairCallbacks& cb,
            RepairReport* rep, int64_t* salvaged) {
  // Lenient opening lets a damaged table be read as far as possible.
  OpenMode m;
  m.lenient = true;
  auto t = TableImpl::OpenImpl(path, m);
  if (!t.ok()) return t.status();
  TableImpl& table = **t;
  Dictionary d = table.dictionary();
  // Keys of user-defined indexes come from an external DLL; such an index cannot be rebuilt here.
  for (size_t i = d.indexes.size(); i-- > 1;) {
    if (!d.indexes[i].user_defined) continue;
    rep->notes.push_back("User-defined index \"" + d.indexes[i].name + "\" cannot be rebuilt and was dropped");
    ++rep->indexes_dropped;
    d.indexes.erase(d.indexes.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (d.files.size() > 1) rep->notes.push_back("All indexes now live in the data file");
  WriterOptions wo;
  wo.block_size = static_cast<int>(table.header().block_size);
  wo.version = o.version;
  wo.auto_inc_value = table.header().auto_inc_value;
  auto w = TableWriter::Create(out_path, d, wo);
  if (!w.ok()) return w.status();
  auto c = table.OpenSalvageCursor();
  if (!c.ok()) return c.status();
  const uint64_t blocks = table.data_file()->block_count();
  int last = -1;
  *salvaged = 0;
  // One slot per field is reused for each record and cleared before the field is looked at, so a
  // BLOB never carries over to the next record.
  std::vector<std::optional<std::string>> blobs(d.fields.size());
  while ((*c)->Next()) {
    // Progress follows the block of the current record's reference.
    const int pct = static_cast<int>(((*c)->ref() / table.header().block_size) * 100 / (blocks ? blocks : 1));
    if (pct != last && cb.progress) cb.progress(kStepPack, pct), last = pct;
    for (size_t i = 0; i < d.fields.size(); ++i) {
      blobs[i].reset();
      if (!d.fields[i].IsBlob() || (*c)->IsNull(static_cast<int>(i))) continue;
      const Value v = (*c)->Get(static_cast<int>(i));
      if (v.kind != ValueKind::kBlob) continue;
      auto b = table.ReadBlob(static_cast<uint64_t>(v.i));
      // A BLOB that cannot be read is counted as lost and its field is written without content.
      if (b.ok())
        blobs[i] = std::move(*b);
      else
        ++rep->blobs_lost;
    }
    Status st = (*w)->AddRawRecord(std::string((*c)->RawRecord()), blobs);
    if (!st.ok()) return st;
    ++*salvaged;
  }
  // The new file is finished before it is opened again for the check.
  Status st = (*w)->Finish(true);
  if (!st.ok()) return st;
  // Read the new file back before it replaces anything.
  auto check = Table::Open(out_path);
  if (!check.ok()) return check.status();
  auto n = (*check)->CountRecords();
  if (!n.ok()) return n.status();
  // The record count read back must equal the number of records written.
  if (*n != *salvaged) return Status(kInternal, "The packed table does not hold every salvaged record");
  if (cb.progress) cb.progress(kStepPack, 100);
  return Status::Ok();
}

}  // namespace
}  // namespace detail

namespace {

// Verification stops collecting after 10000 findings.
Result<RepairReport> VerifyUnguarded(const std::string& path, const RepairCallbacks& callbacks) {
  detail::Checker ch(callbacks, false, 10000);
  ch.path_for_files_ = path;
  Status st = ch.Run(path);
  if (!st.ok()) return st;
  return ch.report;
}

Result<RepairReport> RepairUnguarded(const std::string& path, const RepairOptions& options,
                                     const RepairCallbacks& callbacks) {
  namespace fs = std::filesystem;
  detail::Checker ch(callbacks, true, options.error_limit);
  ch.path_for_files_ = path;
  Status st = ch.Run(path);
  if (!st.ok()) return st;
  // Files are closed before packing and renaming.
  ch.Close();
  RepairReport rep = ch.report;
  // A clean table is left as it is.
  if (rep.errors.empty()) return rep;
  // Adds finding 41, marks the table unsalvageable, and returns the report so far instead of an
  // error status.
  auto fail = [&](const std::string& why) {
    Finding f{41, -1, "The table could not be rebuilt: " + why};
    rep.errors.push_back(f);
    rep.most_severe = RepairAction::kUnsalvageable;
    if (callbacks.error) callbacks.error(f);
    return rep;
  };
  if (ch.fatal()) return fail("the file header or the dictionary is unusable");
  const bool copy = !options.output_path.empty();
  // The packed table is first written next to its destination with ".new" appended.
  const std::string tmp = (copy ? options.output_path : path) + ".new";
  int64_t salvaged = 0;
  st = detail::Pack(path, tmp, options, callbacks, &rep, &salvaged);
  std::error_code ec;
  if (!st.ok()) {
    fs::remove(fs::u8path(tmp), ec);
    return fail(st.message());
  }
  auto finish = [&](const std::string& packed_path) {
    rep.packed = true;
    rep.packed_path = packed_path;
    rep.records_salvaged = salvaged;
    // Lost records are the header count minus those salvaged, never below zero.
    rep.records_lost = std::max<int64_t>(0, ch.header().record_count - salvaged);
    const int64_t used = static_cast<int64_t>(ch.header().used_blocks);
    // Every finding gets a matching entry in the report, passed to the callback too.
    for (const Finding& e : rep.errors) {
      Finding fx{e.code, e.block, detail::FixText(e, used)};
      rep.fixes.push_back(fx);
      if (callbacks.fix) callbacks.fix(fx);
    }
    return rep;
  };
  if (copy) {
    // The source stays untouched; the copy takes the requested name.
    fs::remove(fs::u8path(options.output_path), ec);
    fs::rename(fs::u8path(tmp), fs::u8path(options.output_path), ec);
    if (ec) {
      std::error_code ec2;
      fs::remove(fs::u8path(tmp), ec2);
      return fail("the repaired copy cannot take its name (" + ec.message() + ")");
    }
    return finish(options.output_path);
  }
  // Swap: original → backup, new → original name.
  auto t = detail::TableImpl::OpenImpl(path, detail::OpenMode{true});
  std::vector<std::string> extra_files;
  if (t.ok())
    for (size_t i = 1; i < (*t)->dictionary().files.size(); ++i)
      extra_files.push_back((*t)->FilePath(static_cast<int>(i)));
  t = Result<std::unique_ptr<detail::TableImpl>>(Status(kInternal, "closed"));
  const std::string backup = path + ".bak";
  fs::remove(fs::u8path(backup), ec);
  // The original becomes the ".bak" backup first; if that fails, the packed file is removed and
  // nothing else changes.
  fs::rename(fs::u8path(path), fs::u8path(backup), ec);
  if (ec) {
    fs::remove(fs::u8path(tmp), ec);
    return fail("the original file cannot be renamed (" + ec.message() + ")");
  }
  fs::rename(fs::u8path(tmp), fs::u8path(path), ec);
  if (ec) {
    std::error_code ec2;
    // When the packed file cannot take the table's name, the backup is moved back to the original
    // name.
    fs::rename(fs::u8path(backup), fs::u8path(path), ec2);
    fs::remove(fs::u8path(tmp), ec2);
    return fail("the new file cannot take the table's name (" + ec.message() + ")");
  }
  // The indexes of extra index files now live in the data file; keep the old files as backups.
  for (const std::string& x : extra_files) {
    std::error_code e2;
    if (!fs::exists(fs::u8path(x), e2)) continue;
    if (options.keep_backup)
      fs::rename(fs::u8path(x), fs::u8path(x + ".bak"), e2);
    else
      fs::remove(fs::u8path(x), e2);
  }
  // Without keep_backup the backup of the data file is removed as well.
  if (options.keep_backup)
    rep.backup_path = backup;
  else
    fs::remove(fs::u8path(backup), ec);
  return finish(path);
}

}  // namespace

// Guarded turns an escaping exception into an error status.
Result<RepairReport> VerifyTable(const std::string& path, const RepairCallbacks& callbacks) {
  return detail::Guarded([&] { return VerifyUnguarded(path, callbacks); });
}

Result<RepairReport> RepairTable(const std::string& path, const RepairOptions& options,
                                 const RepairCallbacks& callbacks) {
  return detail::Guarded([&] { return RepairUnguarded(path, options, callbacks); });
}

}  // namespace qv::ff2
