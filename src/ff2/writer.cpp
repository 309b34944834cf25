// Writer of packed FF2 tables. Layout: block 0 header, block 1 index header, blocks 2.. dictionary, then
// data blocks and BLOB blocks in the order they fill up (data blocks chained in ascending order), then the
// B-tree pages of index 0, 1, ... built bottom-up at Finish.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "ff2/internal.h"
#include "ff2/writer.h"

namespace qv::ff2 {
namespace detail {
namespace {

// Rounds up to the next multiple of 64 and narrows to 32 bits, e.g. 85 -> 128, 64 -> 64, 0 -> 0.
uint32_t Round64(uint64_t n) { return static_cast<uint32_t>((n + 63) / 64 * 64); }

// Holds one data block and the still-open BLOB blocks in memory, streams finished blocks to disk,
// and keeps every key and record reference until Finish builds the B-trees. All block numbers come
// from the single counter next_block_.
class WriterImpl : public TableWriter {
 public:
  // Closes without removing once finished; Fail and Finish set f_ to null, so the file is never
  // closed twice.
  ~WriterImpl() override {
    if (f_) {
      std::fclose(f_);
      std::error_code ec;
      if (!finished_) std::filesystem::remove(std::filesystem::u8path(path_), ec);
    }
  }

  // Must run once before any other call (Create does this). It fixes the block geometry and opens
  // the file only after every dictionary check has passed.
  Status Init(const std::string& path, Dictionary dict, const WriterOptions& o) {
    path_ = path;
    opt_ = o;
    bs_ = static_cast<uint32_t>(o.block_size);
    // A negative result means the block size is not one of the accepted powers of two.
    if (Log2OfBlockSize(bs_) < 0) return Status(kInvalidArgument, "Invalid block size " + std::to_string(bs_));
    // One file: every index in file 0.
    FileDef f0{"Data/DataDict File", "FF2", static_cast<int>(bs_), 0};
    if (!dict.files.empty())
      f0.description = dict.files[0].description.empty() ? f0.description : dict.files[0].description;
    // Keeps a single file entry, taking only its description from the caller's first file.
    dict.files.assign(1, f0);
    for (IndexDef& ix : dict.indexes) ix.file = 0;
    dict.encrypted = false;
    Status st = NormalizeDictionary(&dict);
    if (!st.ok()) return st;
    for (FieldDef& fd : dict.fields) {
      // Only a typed default with no raw form yet is encoded here. The raw default is field length
      // bytes, the same layout the field has in a record.
      if (!fd.default_raw && !fd.default_value.is_null()) {
        std::string raw(static_cast<size_t>(fd.length), '\0');
        if (fd.IsBlob()) return Status(kBadValue, "BLOB field \"" + fd.name + "\" cannot have a default");
        st = EncodeField(fd, fd.default_value, reinterpret_cast<uint8_t*>(&raw[0]));
        if (!st.ok()) return st;
        fd.default_raw = raw;
      }
      // A field counts as validated when it has any bound, a default or a picture.
      fd.has_validity = fd.has_validity || fd.min_raw || fd.max_raw || fd.default_raw || !fd.picture.empty();
      RenderDefault(&fd);
    }
    dict_ = std::move(dict);
    rec_len_ = static_cast<uint32_t>(dict_.RecordLength());
    // Records larger than the block minus 36 bytes are refused, so at least one slot always fits a
    // data block.
    if (rec_len_ > bs_ - 36)
      return Status(kBadDictionary, "Record length " + std::to_string(rec_len_) + " is too large for block size " +
                                        std::to_string(bs_));
    // A slot is one flag byte followed by the record. E.g. rec_len_ 99 gives slot_len_ 100, and
    // rpb_ = (bs_ - kDataHeader) / 100, rounded down.
    slot_len_ = rec_len_ + 1;
    rpb_ = (bs_ - kDataHeader) / slot_len_;
    // Largest BLOB segment area per block, rounded down to a multiple of 64 so Round64 sizes of
    // full pieces never exceed it.
    max_seg_ = ((bs_ - kBlobHeader - 20) / 64) * 64;
    f_ = OpenForWrite(path);
    if (!f_) return Status(kIoError, "Cannot create " + path + ": " + std::strerror(errno));
    // The dictionary is encoded now only to count its blocks, so data blocks can be numbered after
    // them. E.g. a stream one byte longer than payload takes 2 blocks, and next_block_ starts at
    // 4. An empty stream still reserves one block.
    dict_stream_ = EncodeDictionary(dict_);
    const uint32_t payload = bs_ - kStreamHeader;
    dict_blocks_ = static_cast<uint32_t>((dict_stream_.size() + payload - 1) / payload);
    if (dict_blocks_ == 0) dict_blocks_ = 1;
    next_block_ = 2 + dict_blocks_;
    // One KeySet per index. Slot 0 stays empty because index 0 is built from refs0_.
    keys_.resize(dict_.indexes.size());
    for (size_t i = 0; i < dict_.fields.size(); ++i)
      if (dict_.fields[i].type == FieldType::kAutoInc) autoinc_fields_.push_back(static_cast<int>(i));
    // The counter is pre-incremented on use, so the first generated value is auto_inc_value + 1.
    auto_inc_ = o.auto_inc_value;
    return Status::Ok();
  }

  const Dictionary& dictionary() const override { return dict_; }

  Status AddRecord(const std::vector<Value>& values) override {
    return Guarded([&] { return AddRecordUnguarded(values); });
  }
  Status AddRawRecord(const std::string& record, const std::vector<std::optional<std::string>>& blobs) override {
    return Guarded([&] { return AddRawRecordUnguarded(record, blobs); });
  }
  Status Finish(bool allow_duplicate_keys) override {
    return Guarded([&] { return FinishUnguarded(allow_duplicate_keys); });
  }

  // Encodes typed values into a fresh record. BLOB contents are only collected here; Place writes
  // them and clears their null bits.
  Status AddRecordUnguarded(const std::vector<Value>& values) {
    if (finished_ || !f_) return Status(kInvalidArgument, "The table is already finished");
    if (values.size() != dict_.fields.size())
      return Status(kInvalidArgument, "Record has " + std::to_string(values.size()) + " values, the table " +
                                          std::to_string(dict_.fields.size()) + " fields");
    std::string rec(rec_len_, '\0');
    uint8_t* r = reinterpret_cast<uint8_t*>(&rec[0]);
    // Every null-flag byte starts at 0xFF, so each field is NULL until SetNotNull clears its bit.
    for (uint32_t b = static_cast<uint32_t>(dict_.logical_record_length); b < rec_len_; ++b) r[b] = 0xFF;
    std::vector<std::optional<std::string>> blobs(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const FieldDef& fd = dict_.fields[i];
      const Value& v = values[i];
      // Any other AutoInc value is encoded as given; Place later folds it into max_auto_inc_.
      if (fd.type == FieldType::kAutoInc && (v.is_null() || (v.kind == ValueKind::kInt && v.i == 0))) {
        Put32(r + fd.offset, ++auto_inc_);
        SetNotNull(r, static_cast<int>(i));
        continue;
      }
      // A NULL keeps its flag set; this and the other value errors return before anything is
      // written, so the writer stays usable.
      if (v.is_null()) {
        if (fd.required) return Status(kRequiredNull, "Field \"" + fd.name + "\" is required");
        continue;
      }
      if (fd.IsBlob()) {
        if (v.kind != ValueKind::kString && v.kind != ValueKind::kBytes)
          return Status(kBadValue, "Field \"" + fd.name + "\": BLOB contents expected");
        blobs[i] = v.s;
        continue;
      }
      Status st = EncodeField(fd, v, r + fd.offset);
      if (!st.ok()) return st;
      SetNotNull(r, static_cast<int>(i));
    }
    return Place(r, blobs);
  }

  // Takes the record bytes as given except for BLOB fields. Their 8-byte references are zeroed and
  // flagged NULL, and only the blobs vector decides their contents.
  Status AddRawRecordUnguarded(const std::string& record, const std::vector<std::optional<std::string>>& blobs) {
    if (finished_ || !f_) return Status(kInvalidArgument, "The table is already finished");
    if (record.size() != rec_len_) return Status(kInvalidArgument, "Raw record has the wrong length");
    std::string rec = record;
    uint8_t* r = reinterpret_cast<uint8_t*>(&rec[0]);
    for (size_t i = 0; i < dict_.fields.size(); ++i) {
      const FieldDef& fd = dict_.fields[i];
      if (!fd.IsBlob()) continue;
      std::memset(r + fd.offset, 0, 8);
      // Sets the null bit of BLOB field i; Place clears it again if contents are supplied.
      r[dict_.logical_record_length + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    // Unused high bits of the last null byte stay set.
    const int nf = static_cast<int>(dict_.fields.size());
    // E.g. 10 fields: byte 1 gets 0xFF << 2, truncated to 0xFC, setting bits 2..7.
    if (nf % 8) r[dict_.logical_record_length + nf / 8] |= static_cast<uint8_t>(0xFF << (nf % 8));
    // Missing trailing entries become nullopt, and extra entries are dropped.
    std::vector<std::optional<std::string>> b(blobs);
    b.resize(dict_.fields.size());
    return Place(r, b);
  }

  // Order matters: BLOB blocks are flushed first so the free segment list is complete. Index pages
  // then take block numbers after all data and BLOB blocks, and the header is written last because
  // it records next_block_ and both free chains.
  Status FinishUnguarded(bool allow_duplicate_keys) {
    if (finished_ || !f_) return Status(kInvalidArgument, "The table is already finished");
    Status st = CloseBlobBlock();
    if (!st.ok()) return Fail(st);
    // Last data block: link its free slots.
    uint64_t first_free = ~0ull;
    int32_t deleted = 0;
    if (have_data_) {
      uint8_t* b = data_buf_.data();
      // Only the last data block can have unused slots, since a new block is started only when the
      // previous one is full. Its tail slots become deleted slots, flagged 0xFF and chained by
      // offset. E.g. rpb_ 40 and slot_in_block_ 37 chains slots 37 -> 38 -> 39 -> ~0, so deleted
      // is 3.
      for (uint32_t k = slot_in_block_; k < rpb_; ++k) {
        uint8_t* s = b + kDataHeader + static_cast<size_t>(k) * slot_len_;
        std::memset(s, 0, slot_len_);
        s[0] = 0xFF;
        Put64(s + 1, k + 1 < rpb_ ? SlotRef(data_block_, k + 1) : ~0ull);
        ++deleted;
      }
      if (slot_in_block_ < rpb_) first_free = SlotRef(data_block_, slot_in_block_);
      if (!(st = WriteBlock(data_block_, data_buf_.data())).ok()) return Fail(st);
    }
    // Deleted BLOB segment list.
    for (size_t i = 0; i < free_segs_.size(); ++i) {
      uint8_t links[16];
      Put64(links, i + 1 < free_segs_.size() ? free_segs_[i + 1] : ~0ull);
      Put64(links + 8, i > 0 ? free_segs_[i - 1] : ~0ull);
      if (!(st = WriteAt(free_segs_[i] + 4, links, 16)).ok()) return Fail(st);
    }
    // Indexes.
    std::vector<uint8_t> ixh(bs_, 0);
    // All 256 root entries start as kNone, so unused index numbers read as having no tree.
    for (int i = 0; i < 256; ++i) Put32(&ixh[0x724 + 4 * i], kNone);
    for (size_t i = 0; i < dict_.indexes.size(); ++i) {
      uint32_t root = kNone, pages = 0;
      if (!(st = BuildIndex(static_cast<int>(i), allow_duplicate_keys, &root, &pages)).ok()) return Fail(st);
      const IndexDef& ix = dict_.indexes[i];
      Put16(&ixh[0x24 + 2 * i], static_cast<uint16_t>(ix.key_length));
      // Index 0 is marked 2; other indexes get 1 if they allow duplicates, else 0.
      ixh[0x224 + i] = i == 0 ? 2 : (ix.allow_duplicates ? 1 : 0);
      Put32(&ixh[0x324 + 4 * i], static_cast<uint32_t>(record_count_));
      Put32(&ixh[0x724 + 4 * i], root);
      Put32(&ixh[0xB24 + 4 * i], pages);
    }
    BlockHeader(ixh.data(), kSigIndex, 1);
    ixh[0x10] = 0;
    Put16(&ixh[0x14], 0xFFFF);
    Put32(&ixh[0x20], kNone);
    if (!(st = WriteBlock(1, ixh.data())).ok()) return Fail(st);
    // Dictionary stream.
    const uint32_t payload = bs_ - kStreamHeader;
    // Dictionary blocks are chained through +4 and +0x10, and only the first carries the total
    // stream size. E.g. 3 blocks chain 2 -> 3 -> 4 -> kNone.
    for (uint32_t k = 0; k < dict_blocks_; ++k) {
      std::vector<uint8_t> b(bs_, 0);
      const uint32_t next = k + 1 < dict_blocks_ ? 2 + k + 1 : kNone;
      BlockHeader(b.data(), kSigStream, 2 + k);
      Put32(&b[4], next);
      Put32(&b[0x10], next);
      Put32(&b[0x14], static_cast<uint32_t>(kStreamDict));
      Put32(&b[0x18], k == 0 ? static_cast<uint32_t>(dict_stream_.size()) : 0);
      Put32(&b[0x1C], 2);
      const size_t from = static_cast<size_t>(k) * payload;
      // The last block copies the remainder; its unused tail stays zero.
      const size_t n = std::min<size_t>(payload, dict_stream_.size() - from);
      std::memcpy(&b[kStreamHeader], dict_stream_.data() + from, n);
      if (!(st = WriteBlock(2 + k, b.data())).ok()) return Fail(st);
    }
    // File header.
    std::vector<uint8_t> h(bs_, 0);
    BlockHeader(h.data(), kSigHeader, 0);
    Put32(&h[0x10], bs_);
    Put32(&h[0x18], static_cast<uint32_t>(Log2OfBlockSize(bs_)));
    // next_block_ now counts every block, index pages included.
    Put32(&h[0x1C], next_block_);
    Put32(&h[0x24], kNone);
    Put32(&h[0x28], static_cast<uint32_t>(record_count_));
    Put32(&h[0x2C], static_cast<uint32_t>(deleted));
    Put64(&h[0x30], first_free);
    Put32(&h[0x38], rec_len_);
    Put32(&h[0x3C], slot_len_);
    Put32(&h[0x40], rpb_);
    Put32(&h[0x44], first_data_);
    Put32(&h[0x48], have_data_ ? data_block_ : kNone);
    Put32(&h[0x4C], blob_count_);
    Put64(&h[0x50], free_segs_.empty() ? ~0ull : free_segs_.front());
    Put64(&h[0x58], free_segs_.empty() ? ~0ull : free_segs_.back());
    // Stores whichever is larger: the counter or the largest AutoInc value written explicitly.
    Put32(&h[0x60], std::max(auto_inc_, max_auto_inc_));
    Put32(&h[0x64], static_cast<uint32_t>(dict_.indexes.size()));
    Put32(&h[0x68], 1);
    Put32(&h[0x6C], 1);
    Put32(&h[0x70], static_cast<uint32_t>(dict_.fields.size()));
    Put32(&h[0x74], 2);
    Put32(&h[0x78], static_cast<uint32_t>(opt_.version));
    if (!(st = WriteBlock(0, h.data())).ok()) return Fail(st);
    // A failed flush or close goes through Fail, so the incomplete file is removed.
    if (std::fflush(f_) != 0) return Fail(Status(kIoError, "Cannot write " + path_));
    if (std::fclose(f_) != 0) {
      // f_ is cleared first so Fail does not close the stream a second time.
      f_ = nullptr;
      return Fail(Status(kIoError, "Cannot write " + path_));
    }
    f_ = nullptr;
    finished_ = true;
    return Status::Ok();
  }

 private:
  // Used for errors after the file has been partly written. It removes the file and marks the
  // writer finished, so later calls are refused and the destructor does nothing.
  Status Fail(Status st) {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path_), ec);
    finished_ = true;  // nothing more can be added
    return st;
  }

  void SetNotNull(uint8_t* r, int i) {
    // Bit i % 8 of null byte i / 8 belongs to field i; a clear bit means a value is present.
    r[dict_.logical_record_length + i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  }
  // Absolute file offset of a slot, e.g. block 5, slot 2: 5 * bs_ + kDataHeader + 2 * slot_len_.
  uint64_t SlotRef(uint32_t block, uint32_t slot) const {
    return static_cast<uint64_t>(block) * bs_ + kDataHeader + static_cast<uint64_t>(slot) * slot_len_;
  }
  // Common block header: signature, kNone link at +4, block number at +8, zero at +12. Callers
  // overwrite the link where they chain blocks.
  void BlockHeader(uint8_t* b, uint32_t sig, uint32_t number) {
    Put32(b, sig);
    Put32(b + 4, kNone);
    Put32(b + 8, number);
    Put32(b + 12, 0);
  }
  Status WriteAt(uint64_t offset, const void* p, size_t n) {
    if (SeekTo(f_, offset) != 0 || std::fwrite(p, 1, n, f_) != n)
      return Status(errno == ENOSPC ? kDiskFull : kIoError, "Cannot write " + path_ + ": " + std::strerror(errno));
    return Status::Ok();
  }
  Status WriteBlock(uint32_t n, const uint8_t* p) { return WriteAt(static_cast<uint64_t>(n) * bs_, p, bs_); }

  // Writes the record's BLOBs, then copies the record into the next slot. When the current block
  // is full, the block is linked to its successor and written out. The slot's file offset is the
  // record reference kept for every index.
  Status Place(uint8_t* r, const std::vector<std::optional<std::string>>& blobs) {
    // Counts are stored as 32-bit values in the header and index header.
    if (record_count_ == INT32_MAX) return Status(kInvalidArgument, "Too many records");
    Status st;
    for (size_t i = 0; i < blobs.size(); ++i) {
      // Contents given for a non-BLOB field are ignored.
      if (!blobs[i] || !dict_.fields[i].IsBlob()) continue;
      uint64_t number = 0;
      if (!(st = WriteBlob(*blobs[i], &number)).ok()) return Fail(st);
      Put64(r + dict_.fields[i].offset, number);
      SetNotNull(r, static_cast<int>(i));
    }
    // Tracks explicit AutoInc values, e.g. an explicit 500 makes the header store at least 500.
    for (int a : autoinc_fields_)
      if (!NullBit(r, dict_.logical_record_length, a))
        max_auto_inc_ = std::max(max_auto_inc_, U32(r + dict_.fields[a].offset));
    if (!have_data_ || slot_in_block_ == rpb_) {
      const uint32_t nb = next_block_++;
      if (have_data_) {
        // The previous block's next link is set before it is written; the new block's previous
        // link at 0x1C points back to it.
        Put32(&data_buf_[0x18], nb);
        if (!(st = WriteBlock(data_block_, data_buf_.data())).ok()) return Fail(st);
      } else {
        first_data_ = nb;
      }
      data_buf_.assign(bs_, 0);
      BlockHeader(data_buf_.data(), kSigData, nb);
      Put32(&data_buf_[0x10], rpb_);
      Put32(&data_buf_[0x14], rec_len_);
      Put32(&data_buf_[0x18], kNone);
      Put32(&data_buf_[0x1C], have_data_ ? data_block_ : kNone);
      data_block_ = nb;
      slot_in_block_ = 0;
      have_data_ = true;
    }
    uint8_t* s = &data_buf_[kDataHeader + static_cast<size_t>(slot_in_block_) * slot_len_];
    // Flag 0 marks a used slot; Finish marks unused ones 0xFF.
    s[0] = 0;
    std::memcpy(s + 1, r, rec_len_);
    const uint64_t ref = SlotRef(data_block_, slot_in_block_++);
    // Index 0 is skipped because it is built from refs0_ in insertion order. User-defined indexes
    // are skipped and rejected at Finish if any record exists.
    for (size_t i = 1; i < dict_.indexes.size(); ++i) {
      const IndexDef& ix = dict_.indexes[i];
      if (ix.user_defined) continue;
      // Keys are concatenated; BuildIndex slices them at a stride of key_length.
      keys_[i].keys += BuildKey(dict_, ix, r);
      keys_[i].refs.push_back(ref);
    }
    refs0_.push_back(ref);
    ++record_count_;
    return Status::Ok();
  }

  // ---- BLOBs ----
  uint8_t* BlobBlock(uint32_t n) { return blob_blocks_[n].data(); }

  // Turns the unused tail of the open block into a deleted segment with empty links, then writes
  // every buffered BLOB block.
  Status CloseBlobBlock() {
    if (!have_blob_block_) return Status::Ok();
    const uint32_t end = kBlobHeader + max_seg_;
    if (blob_pos_ < end) {
      uint8_t* s = BlobBlock(blob_block_) + blob_pos_;
      s[0] = 'D';
      Put16(s + 2, static_cast<uint16_t>(end - blob_pos_));
      Put64(s + 4, ~0ull);
      Put64(s + 12, ~0ull);
      free_segs_.push_back(static_cast<uint64_t>(blob_block_) * bs_ + blob_pos_);
    }
    have_blob_block_ = false;
    return FlushBlobBlocks(true);
  }
  // With all false, the open block stays buffered because later BLOBs still fill it. The map is
  // ordered, so blocks are written in ascending number.
  Status FlushBlobBlocks(bool all) {
    for (auto it = blob_blocks_.begin(); it != blob_blocks_.end();) {
      if (!all && have_blob_block_ && it->first == blob_block_) {
        ++it;
        continue;
      }
      Status st = WriteBlock(it->first, it->second.data());
      if (!st.ok()) return st;
      it = blob_blocks_.erase(it);
    }
    return Status::Ok();
  }
  // Bump allocator. When len does not fit, the old tail becomes a deleted segment and a new block
  // takes the next number, so BLOB blocks interleave with data blocks. Callers never ask for more
  // than max_seg_, so a fresh block always fits.
  Status Alloc(uint32_t len, uint64_t* offset) {
    if (!have_blob_block_ || blob_pos_ + len > kBlobHeader + max_seg_) {
      if (have_blob_block_) {
        // Keep the block in memory: segments of the current BLOB may still be filled in.
        const uint32_t end = kBlobHeader + max_seg_;
        // The old block stays in blob_blocks_, and its segments of the current BLOB are filled in
        // after allocation.
        if (blob_pos_ < end) {
          uint8_t* s = BlobBlock(blob_block_) + blob_pos_;
          s[0] = 'D';
          Put16(s + 2, static_cast<uint16_t>(end - blob_pos_));
          free_segs_.push_back(static_cast<uint64_t>(blob_block_) * bs_ + blob_pos_);
        }
      }
      blob_block_ = next_block_++;
      std::vector<uint8_t>& b = blob_blocks_[blob_block_];
      b.assign(bs_, 0);
      BlockHeader(b.data(), kSigBlob, blob_block_);
      blob_pos_ = kBlobHeader;
      have_blob_block_ = true;
    }
    *offset = static_cast<uint64_t>(blob_block_) * bs_ + blob_pos_;
    blob_pos_ += len;
    return Status::Ok();
  }
  // Only valid while the block is still buffered, which WriteBlob ensures by flushing only after
  // filling.
  uint8_t* Seg(uint64_t offset) { return BlobBlock(static_cast<uint32_t>(offset / bs_)) + offset % bs_; }

  // Allocates the whole BLOB first, then fills it: a 64-byte 'H' header, 'L' lookup segments of
  // 12-byte entries (offset, length), and 'C' content segments. E.g. 2 * piece + 1 bytes gives 3
  // pieces and one lookup segment of Round64(56) = 64 bytes. Its last content segment is
  // Round64(21) = 64 bytes. Empty data gives 0 pieces and no lookups.
  Status WriteBlob(const std::string& data, uint64_t* number) {
    const uint64_t size64 = data.size();
    // Size, piece lengths and counts are stored in 32 bits.
    if (size64 >> 32) return Status(kBadValue, "BLOB larger than 4 GB");
    const uint32_t piece = max_seg_ - 20;
    const uint32_t per_lookup = (max_seg_ - 20) / 12;
    const uint64_t pieces = (data.size() + piece - 1) / piece;
    uint64_t hdr;
    Alloc(64, &hdr);
    std::vector<uint64_t> lookups, contents;
    for (uint64_t left = pieces; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, per_lookup);
      uint64_t off;
      Alloc(Round64(20 + 12 * n), &off);
      lookups.push_back(off);
      left -= n;
    }
    for (uint64_t p = 0; p < pieces; ++p) {
      const uint64_t len = std::min<uint64_t>(piece, data.size() - p * piece);
      uint64_t off;
      Alloc(Round64(20 + len), &off);
      contents.push_back(off);
    }
    uint8_t* h = Seg(hdr);
    h[0] = 'H';
    Put16(h + 2, 64);
    Put32(h + 4, static_cast<uint32_t>(data.size()));
    Put32(h + 8, static_cast<uint32_t>(pieces));
    Put64(h + 12, lookups.empty() ? ~0ull : lookups[0]);
    for (size_t l = 0; l < lookups.size(); ++l) {
      const uint64_t first = l * per_lookup;
      const uint64_t n = std::min<uint64_t>(per_lookup, pieces - first);
      uint8_t* s = Seg(lookups[l]);
      s[0] = 'L';
      Put16(s + 2, static_cast<uint16_t>(Round64(20 + 12 * n)));
      // Every lookup and content segment points back to the header at +4 and to the next segment
      // of its kind at +12.
      Put64(s + 4, hdr);
      Put64(s + 12, l + 1 < lookups.size() ? lookups[l + 1] : ~0ull);
      for (uint64_t e = 0; e < n; ++e) {
        const uint64_t p = first + e;
        Put64(s + 20 + 12 * e, contents[p]);
        Put32(s + 28 + 12 * e, static_cast<uint32_t>(std::min<uint64_t>(piece, data.size() - p * piece)));
      }
    }
    for (uint64_t p = 0; p < pieces; ++p) {
      const uint64_t len = std::min<uint64_t>(piece, data.size() - p * piece);
      uint8_t* s = Seg(contents[p]);
      s[0] = 'C';
      Put16(s + 2, static_cast<uint16_t>(Round64(20 + len)));
      Put64(s + 4, hdr);
      Put64(s + 12, p + 1 < pieces ? contents[p + 1] : ~0ull);
      std::memcpy(s + 20, data.data() + p * piece, len);
    }
    ++blob_count_;
    *number = hdr;
    return FlushBlobBlocks(false);
  }

  // ---- indexes ----
  struct Entry {
    // Points into keys_[i].keys; it is null for index 0, whose entries carry only references.
    const uint8_t* key;
    uint64_t ref;
  };

  // Builds the tree bottom-up. Each level's entries are split into pages with one separator
  // between neighbours. Separators become the next level's entries and page numbers its children,
  // until one page remains as the root. Index 0 keeps insertion order, and those references
  // already ascend.
  Status BuildIndex(int number, bool allow_dups, uint32_t* root, uint32_t* pages) {
    const IndexDef& ix = dict_.indexes[static_cast<size_t>(number)];
    std::vector<Entry> entries;
    const size_t kl = static_cast<size_t>(ix.key_length);
    if (number == 0) {
      entries.reserve(refs0_.size());
      for (const uint64_t& r : refs0_) entries.push_back({nullptr, r});
    } else if (!ix.user_defined) {
      const KeySet& ks = keys_[static_cast<size_t>(number)];
      entries.reserve(ks.refs.size());
      for (size_t i = 0; i < ks.refs.size(); ++i)
        entries.push_back({reinterpret_cast<const uint8_t*>(ks.keys.data()) + i * kl, ks.refs[i]});
      const int nf = static_cast<int>(ix.fields.size());
      std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int c = CompareKeys(dict_, ix, a.key, b.key, nf);
        // Equal keys are ordered by record reference, so duplicates keep file order.
        return c != 0 ? c < 0 : a.ref < b.ref;
      });
      if (!ix.allow_duplicates && !allow_dups)
        for (size_t i = 1; i < entries.size(); ++i)
          if (CompareKeys(dict_, ix, entries[i - 1].key, entries[i].key, nf) == 0)
            return Status(kKeyViolation, "Duplicate key in unique index \"" + ix.name + "\"");
    } else if (record_count_ > 0) {
      // An empty user-defined index is written with no pages and a kNone root.
      return Status(kUnsupported, "User-defined index \"" + ix.name + "\" cannot be built");
    }
    *pages = 0;
    *root = kNone;
    if (entries.empty()) return Status::Ok();
    const bool refs = number == 0;
    const uint32_t k = refs ? 0 : static_cast<uint32_t>(kl);
    // Capacities are forced odd, e.g. 100 -> 99, 101 -> 101.
    auto odd = [](uint32_t c) { return c % 2 ? c : c - 1; };
    // Leaf entries are a reference plus a key; node entries also take a 4-byte child number. Index
    // 0 has key length 0.
    const uint32_t leaf_cap = odd((bs_ - kIndexHeader) / (refs ? 8 : k + 8));
    const uint32_t node_cap = odd((bs_ - kIndexHeader) / (refs ? 12 : k + 12));
    std::vector<uint32_t> children;
    uint8_t level = 1;
    for (;;) {
      const uint32_t cap = level == 1 ? leaf_cap : node_cap;
      const size_t m = entries.size();
      size_t npages = 1;
      // Fewest pages n with n * cap + (n - 1) separators >= m. E.g. cap 5, m 13: n = 19 / 6 = 3, r
      // = 11, so page sizes are 4, 4, 3 with 2 separators.
      if (m > cap) npages = (m + 1 + cap) / (cap + 1);
      const size_t r = m - (npages - 1);
      const size_t base = r / npages, extra = r % npages;
      std::vector<Entry> seps;
      std::vector<uint32_t> page_numbers;
      size_t pos = 0;
      for (size_t p = 0; p < npages; ++p) {
        const size_t s = base + (p < extra ? 1 : 0);
        const uint32_t pn = next_block_++;
        Status st =
            WritePage(number, pn, level, cap, refs, k, &entries[pos], s, children.empty() ? nullptr : &children[pos]);
        if (!st.ok()) return st;
        ++*pages;
        page_numbers.push_back(pn);
        pos += s;
        if (p + 1 < npages) seps.push_back(entries[pos++]);
      }
      if (npages == 1) {
        *root = page_numbers[0];
        return Status::Ok();
      }
      entries = std::move(seps);
      children = std::move(page_numbers);
      ++level;
    }
  }

  // Array offsets depend on cap, not n, so every page of a level has the same layout: child
  // numbers (nodes only), then references, then keys. The leftmost child goes in the header at
  // 0x20.
  Status WritePage(int number, uint32_t pn, uint8_t level, uint32_t cap, bool refs, uint32_t k, const Entry* e,
                   size_t n, const uint32_t* kids) {
    std::vector<uint8_t> b(bs_, 0);
    BlockHeader(b.data(), kSigIndex, pn);
    const bool leaf = kids == nullptr;
    b[0x10] = 1;
    b[0x11] = leaf ? 1 : 0;
    b[0x12] = level;
    b[0x13] = refs ? 1 : 0;
    Put16(&b[0x14], static_cast<uint16_t>(number));
    // Index 0 records 8 as its key length, the size of a reference.
    Put16(&b[0x16], static_cast<uint16_t>(refs ? 8 : k));
    Put32(&b[0x18], static_cast<uint32_t>(n));
    Put32(&b[0x1C], cap);
    Put32(&b[0x20], leaf ? kNone : kids[0]);
    uint8_t* body = &b[kIndexHeader];
    const size_t ref_at = leaf ? 0 : 4 * static_cast<size_t>(cap);
    const size_t key_at = ref_at + 8 * static_cast<size_t>(cap);
    for (size_t i = 0; i < n; ++i) {
      if (!leaf) Put32(body + 4 * i, kids[i + 1]);
      Put64(body + ref_at + 8 * i, e[i].ref);
      if (!refs) std::memcpy(body + key_at + k * i, e[i].key, k);
    }
    return WriteBlock(pn, b.data());
  }

  struct KeySet {
    std::string keys;
    std::vector<uint64_t> refs;
  };

  std::string path_;
  WriterOptions opt_;
  std::FILE* f_ = nullptr;
  bool finished_ = false;
  Dictionary dict_;
  std::string dict_stream_;
  uint32_t bs_ = 0, rec_len_ = 0, slot_len_ = 0, rpb_ = 0, max_seg_ = 0, dict_blocks_ = 0;
  // Shared by dictionary, data, BLOB and index page allocation; blocks are numbered in the order
  // they are requested.
  uint32_t next_block_ = 0;
  // data blocks
  bool have_data_ = false;
  uint32_t first_data_ = kNone, data_block_ = kNone, slot_in_block_ = 0;
  std::vector<uint8_t> data_buf_;
  int32_t record_count_ = 0;
  // BLOBs
  bool have_blob_block_ = false;
  // blob_pos_ is the byte offset of the next free segment inside blob_block_.
  uint32_t blob_block_ = 0, blob_pos_ = 0, blob_count_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> blob_blocks_;
  // Offsets of deleted segments in creation order; Finish links them into a doubly linked list.
  std::vector<uint64_t> free_segs_;
  // keys
  std::vector<KeySet> keys_;
  // Reference of each record in insertion order; index 0 is built from these.
  std::vector<uint64_t> refs0_;
  std::vector<int> autoinc_fields_;
  uint32_t auto_inc_ = 0, max_auto_inc_ = 0;
};

}  // namespace
}  // namespace detail

// Returns the Init error as is, with no writer created; on success the caller owns the writer.
Result<std::unique_ptr<TableWriter>> TableWriter::Create(const std::string& path, Dictionary dict,
                                                         const WriterOptions& options) {
  return detail::Guarded([&]() -> Result<std::unique_ptr<TableWriter>> {
    std::unique_ptr<detail::WriterImpl> w(new detail::WriterImpl());
    Status st = w->Init(path, std::move(dict), options);
    if (!st.ok()) return st;
    return std::unique_ptr<TableWriter>(std::move(w));
  });
}

}  // namespace qv::ff2
