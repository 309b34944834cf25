// Table reader: header, dictionary, data-block walk, cursors in physical and index order, BLOBs.
#include <algorithm>
#include <filesystem>
#include <numeric>

#include "ff2/table_impl.h"

namespace qv::ff2 {
namespace detail {

namespace fs = std::filesystem;

// Upper bound in bytes on the record copies OpenCursorUnguarded keeps from its scan: 64 MiB when
// pointers are wider than 4 bytes, 16 MiB otherwise. Past this budget the copies are dropped, and
// RefListCursor reads the records again by reference.
size_t g_index_record_budget = sizeof(void*) > 4 ? (64u << 20) : (16u << 20);  // 32-bit: address space
// Target size in bytes of one RefListCursor chunk. With a 100-byte record, one chunk holds
// 16777216 / 100 = 167772 records.
size_t g_index_chunk_bytes = 16u << 20;

// Checks the signature first, so a FlashFiler 1 file and a foreign file get distinct error codes.
// It then copies the header fields at fixed offsets into `h`. The block size is the only field
// validated here; callers compare the counts and sizes against the file length and the dictionary.
// `p` must cover kFileHeaderSize bytes.
Status ParseHeaderBlock(const uint8_t* p, uint64_t file_size, FileHeader* h, bool* encrypted,
                        uint32_t* index_header_block) {
  const uint32_t sig = U32(p);
  if (sig == kSigFf1Header)
    return Status(kFf1Table, "This is a FlashFiler 1 table; it must be converted to FlashFiler 2 first");
  if (sig != kSigHeader) return Status(kNotFf2, "Not a FlashFiler 2 table file");
  h->block_size = U32(p + 0x10);
  // Every later block computation divides or shifts by this size, so a size that Log2OfBlockSize
  // rejects stops the open right here.
  if (Log2OfBlockSize(h->block_size) < 0) return Status(kNotFf2, "Invalid block size " + std::to_string(h->block_size));
  *encrypted = I32(p + 0x14) != 0;
  h->used_blocks = U32(p + 0x1C);
  h->record_count = I32(p + 0x28);
  h->deleted_record_count = I32(p + 0x2C);
  h->record_length = I32(p + 0x38);
  h->slot_length = I32(p + 0x3C);
  h->records_per_block = I32(p + 0x40);
  h->first_data_block = U32(p + 0x44);
  h->last_data_block = U32(p + 0x48);
  h->blob_count = U32(p + 0x4C);
  h->auto_inc_value = U32(p + 0x60);
  h->index_count = I32(p + 0x64);
  *index_header_block = U32(p + 0x6C);
  h->dictionary_block = U32(p + 0x74);
  h->version = I32(p + 0x78);
  // The size comes from the caller's file, not from the header, so later checks can compare the
  // two.
  h->file_size = file_size;
  return Status::Ok();
}

// Concatenates the payload of a chain of dictionary stream blocks. The first block's length field
// fixes the total. Each block then adds at most bs - kStreamHeader bytes and names the next block.
// Example: with N payload bytes per block, N below 5000 and N at least 2500, a 5000-byte total
// takes two blocks, and the second supplies 5000 - N bytes.
Result<std::string> ReadStream(BlockFile* f, uint32_t first_block) {
  const uint32_t bs = f->block_size();
  std::string out;
  // One flag per block, so a chain that comes back to a block is reported instead of looping
  // forever.
  std::vector<bool> seen(static_cast<size_t>(f->block_count()), false);
  uint32_t block = first_block;
  int64_t total = -1;
  // `total` stays -1 until the first block is read, so the loop always runs at least once.
  while (total < 0 || static_cast<int64_t>(out.size()) < total) {
    // A chain that stops at kNone or names a block past the end fails before the declared length
    // is complete.
    if (block == kNone || block >= f->block_count())
      return Status(kBadChain, "Dictionary stream breaks off at block " + std::to_string(block));
    if (seen[block]) return Status(kBadChain, "Dictionary stream chain is cyclic");
    seen[block] = true;
    auto b = f->Block(block);
    if (!b.ok()) return b.status();
    const uint8_t* p = *b;
    if (U32(p) != kSigStream || I32(p + 0x14) != kStreamDict)
      return Status(kBadDictionary, "Block " + std::to_string(block) + " is not a dictionary stream block");
    if (total < 0) {
      total = I32(p + 0x18);
      // The length must be positive and no larger than the whole file before it bounds the loop
      // and the append sizes.
      if (total <= 0 || static_cast<uint64_t>(total) > f->size())
        return Status(kBadDictionary, "Dictionary stream has an impossible length");
    }
    // The final block contributes only the remainder, so bytes after the stream's end in that
    // block are ignored.
    const size_t take = std::min<size_t>(bs - kStreamHeader, static_cast<size_t>(total) - out.size());
    out.append(reinterpret_cast<const char*>(p + kStreamHeader), take);
    // This link is checked for range and cycles at the top of the next pass.
    block = U32(p + 0x10);
  }
  return out;
}

// Opens a table in this order: signature and header, encryption flag, file length, dictionary
// stream, decoded dictionary, record geometry. Hard inconsistencies return a Status. Softer ones
// go into warnings_, so a damaged table still opens: a length that is not a block multiple,
// differing header counts, or an unusual version stamp. mode.lenient decides which way a
// record-size mismatch goes.
Result<std::unique_ptr<TableImpl>> TableImpl::OpenImpl(const std::string& path, const OpenMode& mode) {
  auto bf = BlockFile::Open(path);
  if (!bf.ok()) return bf.status();
  std::unique_ptr<TableImpl> t(new TableImpl());
  t->path_ = path;
  t->mode_ = mode;
  t->file_ = std::move(*bf);
  BlockFile* f = t->file_.get();
  // At least the 4-byte signature is needed to tell the file types apart.
  if (f->size() < 4) return Status(kNotFf2, "Not a FlashFiler 2 table file (too short)");
  uint8_t head[kFileHeaderSize] = {};
  // Reads at most one header's worth; when the file is shorter, the rest of `head` stays zero.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(f->size(), kFileHeaderSize));
  Status st = f->ReadAt(0, n, head);
  if (!st.ok()) return st;
  bool encrypted = false;
  uint32_t ixh = 0;
  // Only a file that carries the FF2 signature is called truncated. Short files with other
  // signatures fall through to ParseHeaderBlock's signature errors.
  if (U32(head) == kSigHeader && n < kFileHeaderSize) return Status(kTruncated, "File header is truncated");
  st = ParseHeaderBlock(head, f->size(), &t->header_, &encrypted, &ixh);
  if (!st.ok()) return st;
  FileHeader& h = t->header_;
  if (encrypted) return Status(kEncrypted, "The table is encrypted; encrypted tables are not supported");
  if (f->size() < h.block_size) return Status(kTruncated, "File is shorter than one block");
  // From here on, Block() and block_count() of the main file use the header's block size.
  f->SetBlockSize(h.block_size);
  if (f->size() % h.block_size) t->warnings_.push_back("File length is not a multiple of the block size");
  // A used-block count that differs from the actual length is only a warning, so tables with extra
  // or missing trailing blocks can still be read.
  if (static_cast<uint64_t>(h.used_blocks) != f->block_count())
    t->warnings_.push_back("Header block count " + std::to_string(h.used_blocks) + " differs from the file length (" +
                           std::to_string(f->block_count()) + " blocks)");
  // Zero or kNone means the file has no dictionary, so it cannot be read as a table.
  if (h.dictionary_block == 0 || h.dictionary_block == kNone)
    return Status(kBadDictionary, "The file has no data dictionary (an index or BLOB file?)");
  auto stream = ReadStream(f, h.dictionary_block);
  if (!stream.ok()) return stream.status();
  t->raw_dict_ = *stream;
  auto dict = DecodeDictionary(*stream);
  if (!dict.ok()) return dict.status();
  t->dict_ = std::move(*dict);
  const Dictionary& d = t->dict_;
  // Encryption can be flagged in the dictionary as well as in the header; either flag rejects the
  // table.
  if (d.encrypted) return Status(kEncrypted, "The table is encrypted; encrypted tables are not supported");
  t->record_length_ = d.RecordLength();
  // A block must hold the data header plus at least one slot of record_length + 1 bytes, the extra
  // byte being the slot's flag. This guarantees rpb_ is at least 1.
  if (t->record_length_ + 1 + kDataHeader > static_cast<int>(h.block_size))
    return Status(kBadDictionary, "Record length " + std::to_string(t->record_length_) + " does not fit a block");
  // Slots per block. Example: a 4096-byte block with a 100-byte record gives (4096 - kDataHeader)
  // / 101 slots.
  t->rpb_ = (h.block_size - kDataHeader) / (t->record_length_ + 1);
  // The header's three size fields must match what the dictionary implies. RecordSource uses the
  // values derived from the dictionary, not these header fields.
  if (h.record_length != t->record_length_ || h.slot_length != t->record_length_ + 1 ||
      h.records_per_block != static_cast<int32_t>(t->rpb_)) {
    if (!mode.lenient) return Status(kBadDictionary, "Record sizes in the file header do not match the dictionary");
    t->warnings_.push_back("Record sizes in the file header do not match the dictionary");
  }
  if (h.index_count != static_cast<int32_t>(d.indexes.size()))
    t->warnings_.push_back("Header index count " + std::to_string(h.index_count) + " differs from the dictionary (" +
                           std::to_string(d.indexes.size()) + ")");
  // A version stamp outside 20000..kServerVersion only warns.
  if (h.version < 20000 || h.version > kServerVersion)
    t->warnings_.push_back("Unusual FlashFiler version stamp " + std::to_string(h.version));
  // The last type-2 descriptor wins. When there is none, blob_file_ keeps its initial value.
  for (size_t i = 0; i < d.files.size(); ++i)
    if (d.files[i].type == 2) t->blob_file_ = static_cast<int>(i);
  return t;
}

// File 0 is the table path itself. Any other file uses the same folder and stem with the
// descriptor's extension. When that exact name is missing, the folder is scanned for a
// case-insensitive match, which matters on case-sensitive file systems. `n` is used unchecked
// here; File range-checks it before calling.
std::string TableImpl::FilePath(int n) const {
  if (n == 0) return path_;
  fs::path p = fs::u8path(path_);
  const std::string ext = dict_.files[static_cast<size_t>(n)].extension;
  // Same base name, the descriptor's extension; match an existing file case-insensitively.
  fs::path want = p;
  want.replace_extension(fs::u8path("." + ext));
  std::error_code ec;
  if (!fs::exists(want, ec)) {
    const std::string stem = p.stem().u8string();
    // Directory errors land in `ec` and end the scan quietly instead of throwing.
    for (auto it = fs::directory_iterator(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().u8string();
      if (IEquals(name, stem + "." + ext)) return it->path().u8string();
    }
  }
  // With no match at all, the exact name is returned, so the following open reports that file as
  // missing.
  return want.u8string();
}

// Returns the BlockFile for file n, with the table keeping ownership. Extra files are opened on
// first use and cached in extra_files_. Each one must carry an FF2 header, and its own block size
// is applied, which may differ from the main file's.
Result<BlockFile*> TableImpl::File(int n) {
  if (n == 0) return file_.get();
  if (n < 0 || n >= static_cast<int>(dict_.files.size())) return Status(kBadDictionary, "No file " + std::to_string(n));
  auto it = extra_files_.find(n);
  if (it != extra_files_.end()) return it->second.get();
  auto bf = BlockFile::Open(FilePath(n));
  if (!bf.ok()) return bf.status();
  uint8_t head[kFileHeaderSize] = {};
  BlockFile* f = bf->get();
  // Unlike OpenImpl, an extra file shorter than a full header is always reported as truncated.
  if (f->size() < kFileHeaderSize) return Status(kTruncated, "Table file " + FilePath(n) + " is truncated");
  Status st = f->ReadAt(0, kFileHeaderSize, head);
  if (!st.ok()) return st;
  FileHeader h;
  // The encryption flag and index header block of extra files are parsed but not consulted.
  bool enc;
  uint32_t ixh;
  st = ParseHeaderBlock(head, f->size(), &h, &enc, &ixh);
  if (!st.ok()) return st;
  if (f->size() < h.block_size) return Status(kTruncated, "Table file " + FilePath(n) + " is truncated");
  f->SetBlockSize(h.block_size);
  // The file is cached only after every check passes, so a file that failed is opened again on the
  // next call.
  extra_files_[n] = std::move(*bf);
  return f;
}

// ---- records ----

namespace {

// Walks the data blocks of a table and yields active slots.
class RecordSource {
 public:
  // There are two walks. The normal walk follows the data-block chain from the header's
  // first_data_block. Salvage visits every block from 1 upward, in file order, and takes any block
  // with the data signature, whether or not it is linked.
  RecordSource(TableImpl* t, bool salvage) : t_(t), salvage_(salvage) {
    BlockFile* f = t->data_file();
    seen_.assign(static_cast<size_t>(f->block_count()), false);
    next_ = salvage ? 1 : t->header().first_data_block;
    buf_.resize(f->block_size());
  }
  // Next active record; false at the end or on error.
  bool Next(const uint8_t** record, uint64_t* ref) {
    // Each slot is one flag byte followed by the record bytes; slot_length() is record length + 1.
    const uint32_t slot_len = t_->slot_length();
    for (;;) {
      if (have_block_) {
        while (slot_ < t_->records_per_block()) {
          const uint32_t k = slot_++;
          const uint8_t* s = buf_.data() + kDataHeader + static_cast<size_t>(k) * slot_len;
          // A zero flag byte marks an active slot; the record starts one byte after it.
          if (s[0] == 0) {
            *record = s + 1;
            *ref = static_cast<uint64_t>(block_) * t_->data_file()->block_size() + kDataHeader +
                   static_cast<uint64_t>(k) * slot_len;
            return true;
          }
        }
        have_block_ = false;
      }
      // On a false return, status() separates a clean end (ok) from a broken chain.
      if (!LoadNextBlock()) return false;
    }
  }
  const Status& status() const { return status_; }

 private:
  bool LoadNextBlock() {
    BlockFile* f = t_->data_file();
    // In salvage mode, unreadable and non-data blocks are skipped silently, so status_ stays ok
    // and the walk only ends at the file's end.
    if (salvage_) {
      while (next_ < f->block_count()) {
        const uint32_t b = next_++;
        auto p = f->Block(b);
        if (!p.ok()) continue;
        if (U32(*p) != kSigData) continue;  // a wrong own number or header count does not harm the slots
        Take(b, *p);
        return true;
      }
      return false;
    }
    // A kNone link is the normal end of the chain.
    if (next_ == kNone) return false;
    if (next_ >= f->block_count()) {
      status_ = Status(kBadBlock,
                       "Data block chain points to block " + std::to_string(next_) + " beyond the end of the file");
      return false;
    }
    // The chain is cut at the first repeated block, with an error, instead of being walked again.
    if (seen_[next_]) {
      status_ = Status(kBadChain, "Data block chain is cyclic at block " + std::to_string(next_));
      return false;
    }
    seen_[next_] = true;
    auto p = f->Block(next_);
    if (!p.ok()) {
      status_ = p.status();
      return false;
    }
    if (U32(*p) != kSigData) {
      status_ = Status(kBadBlock, "Block " + std::to_string(next_) + " in the data chain is not a data block");
      return false;
    }
    const uint32_t b = next_;
    // The next link is read from the block before Take copies it.
    next_ = U32(*p + 0x18);
    Take(b, *p);
    return true;
  }
  void Take(uint32_t b, const uint8_t* p) {
    // Records handed out by Next point into this copy, so they stay valid until the next block is
    // loaded.
    std::memcpy(buf_.data(), p, buf_.size());
    block_ = b;
    slot_ = 0;
    have_block_ = true;
  }

  TableImpl* t_;
  bool salvage_;
  std::vector<bool> seen_;
  std::vector<uint8_t> buf_;
  uint32_t next_ = kNone;
  uint32_t block_ = 0;
  uint32_t slot_ = 0;
  bool have_block_ = false;
  Status status_;
};

// Shared accessors over rec_, the current record's bytes, which subclasses set in Next. The null
// flags are bits stored after logical_record_length bytes of the record.
class CursorBase : public Cursor {
 public:
  CursorBase(TableImpl* t, std::unique_ptr<Filter> filter) : t_(t), filter_(std::move(filter)) {}
  const Status& status() const override { return status_; }
  uint64_t ref() const override { return ref_; }
  bool IsNull(int field) const override {
    // A field number outside the dictionary counts as null, so Get returns Null instead of
    // indexing past `fields`.
    return field < 0 || field >= static_cast<int>(t_->dictionary().fields.size()) ||
           NullBit(rec_, t_->dictionary().logical_record_length, field);
  }
  Value Get(int field) const override {
    if (IsNull(field)) return Value::Null();
    const FieldDef& f = t_->dictionary().fields[static_cast<size_t>(field)];
    // The field is decoded from its offset within the current record.
    return DecodeField(f, rec_ + f.offset);
  }
  std::string_view RawRecord() const override {
    return std::string_view(reinterpret_cast<const char*>(rec_), t_->record_length());
  }

 protected:
  TableImpl* t_;
  std::unique_ptr<Filter> filter_;
  Status status_;
  const uint8_t* rec_ = nullptr;
  uint64_t ref_ = 0;
};

class SequentialCursor : public CursorBase {
 public:
  SequentialCursor(TableImpl* t, std::unique_ptr<Filter> filter, bool salvage)
      : CursorBase(t, std::move(filter)), src_(t, salvage) {}
  // Records rejected by the filter are skipped within one call, so each true return is a matching
  // record.
  bool Next() override {
    while (src_.Next(&rec_, &ref_)) {
      if (!filter_ || filter_->Matches(rec_)) return true;
    }
    // The source's status is taken only when the walk ends, so a chain error after filtered-out
    // records is still reported.
    status_ = src_.status();
    return false;
  }

 private:
  RecordSource src_;
};

class RefListCursor : public CursorBase {
 public:
  // `records` (optional) holds every listed record's bytes in list order, read during the scan.
  RefListCursor(TableImpl* t, std::unique_ptr<Filter> filter, std::vector<uint64_t> refs, std::string records,
                std::vector<uint32_t> slots)
      : CursorBase(t, std::move(filter)),
        refs_(std::move(refs)),
        records_(std::move(records)),
        slots_(std::move(slots)) {}
  // The mode depends on slots_. When it is non-empty, records_ already holds the bytes, and
  // slots_[k] gives the k-th record's position in scan order. Otherwise the records are read from
  // the file in chunks of consecutive list positions.
  bool Next() override {
    const size_t rl = t_->record_length();
    while (pos_ < refs_.size()) {
      const size_t k = pos_++;
      ref_ = refs_[k];
      if (!slots_.empty()) {
        rec_ = reinterpret_cast<const uint8_t*>(records_.data()) + static_cast<size_t>(slots_[k]) * rl;
      } else {
        // pos_ only grows, so chunks load one after another. A failed read ends the cursor, with
        // the reason in status_.
        if (k >= chunk_end_ && !LoadChunk(k)) return false;
        rec_ = reinterpret_cast<const uint8_t*>(chunk_.data()) + (k - chunk_start_) * rl;
      }
      if (!filter_ || filter_->Matches(rec_)) return true;
    }
    return false;
  }

 private:
  // Reads the records of refs_[from ...] for the next chunk in file order (so that neighbouring records
  // share block reads) and keeps them in list order.
  bool LoadChunk(size_t from) {
    BlockFile* f = t_->data_file();
    const size_t rl = t_->record_length();
    // A chunk holds g_index_chunk_bytes / rl records, but at least one, even when one record
    // exceeds the chunk budget.
    const size_t n = std::min(refs_.size() - from, std::max<size_t>(1, g_index_chunk_bytes / rl));
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // The chunk's positions are sorted by ref, so blocks are fetched in ascending offset order.
    // Each record is still written at its list position i.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return refs_[from + a] < refs_[from + b]; });
    chunk_.resize(n * rl);
    for (size_t i : order) {
      const uint64_t ref = refs_[from + i];
      auto p = f->Block(ref / f->block_size());
      if (!p.ok()) {
        status_ = p.status();
        return false;
      }
      // The +1 skips the slot's flag byte.
      std::memcpy(&chunk_[i * rl], *p + (ref % f->block_size()) + 1, rl);
    }
    chunk_start_ = from;
    chunk_end_ = from + n;
    return true;
  }

  std::vector<uint64_t> refs_;
  std::string records_;
  std::vector<uint32_t> slots_;
  size_t pos_ = 0;
  std::string chunk_;
  size_t chunk_start_ = 0, chunk_end_ = 0;
};

// A key for a range bound: values for the first `count` key fields, the rest NULL.
Result<std::string> RangeKey(const Dictionary& d, const IndexDef& ix, const std::vector<RangeValue>& values) {
  // Builds a synthetic record, not a stored one, whose key is a range bound. The field bytes start
  // as zero.
  std::string rec(static_cast<size_t>(d.RecordLength()), '\0');
  uint8_t* r = reinterpret_cast<uint8_t*>(&rec[0]);
  // Every byte of the null bitmap is set to 0xFF, so every field starts as null.
  for (size_t b = static_cast<size_t>(d.logical_record_length); b < rec.size(); ++b) r[b] = 0xFF;
  // Values beyond the index's key fields are ignored. A value marked is_null leaves its field
  // null.
  for (size_t j = 0; j < values.size() && j < ix.fields.size(); ++j) {
    if (values[j].is_null) continue;
    const int fn = ix.fields[j].field;
    const FieldDef& f = d.fields[static_cast<size_t>(fn)];
    auto v = ParseValueText(f, values[j].text);
    if (!v.ok()) return v.status();
    Status st = EncodeField(f, *v, r + f.offset);
    // Encoding failures are relabelled kBadValue; the message is kept.
    if (!st.ok()) return Status(kBadValue, st.message());
    // Clears the field's null bit. Example: field 10 clears bit 2 of bitmap byte
    // logical_record_length + 1.
    r[d.logical_record_length + fn / 8] &= static_cast<uint8_t>(~(1u << (fn % 8)));
  }
  return BuildKey(d, ix, r);
}

}  // namespace

Result<std::unique_ptr<Cursor>> TableImpl::OpenSalvageCursor() {
  // No filter, and salvage mode: every block with the data signature is read, whether or not it is
  // in the chain.
  return std::unique_ptr<Cursor>(new SequentialCursor(this, nullptr, true));
}

Result<std::unique_ptr<Cursor>> TableImpl::OpenCursor(const CursorOptions& o) {
  return Guarded([&] { return OpenCursorUnguarded(o); });
}

// Index 0 without a range returns a SequentialCursor in chain order. Every other case scans the
// whole chain once. The scan keeps records inside the range, sorts them by key with the ref as a
// tie-breaker, and returns a RefListCursor over the result. A broken chain fails the open.
Result<std::unique_ptr<Cursor>> TableImpl::OpenCursorUnguarded(const CursorOptions& o) {
  std::unique_ptr<Filter> filter;
  if (!o.filter.empty()) {
    auto fl = CompileFilter(dict_, o.filter);
    if (!fl.ok()) return fl.status();
    filter = std::move(*fl);
  }
  int ixn = 0;
  if (!o.index_name.empty()) {
    ixn = dict_.FindIndex(o.index_name);
    if (ixn < 0) return Status(kNotFound, "Index \"" + o.index_name + "\" does not exist");
  }
  const IndexDef& ix = dict_.indexes[static_cast<size_t>(ixn)];
  // A range needs key fields to compare, so it is refused on an index without any.
  if (o.use_range && ix.fields.empty()) return Status(kInvalidArgument, "A range needs an index with key fields");
  if (ixn == 0 && !o.use_range) return std::unique_ptr<Cursor>(new SequentialCursor(this, std::move(filter), false));
  // Ordered access is not provided for user-defined indexes; only index 0 may have one and still
  // be read, in chain order.
  if (ix.user_defined) return Status(kUnsupported, "Index \"" + ix.name + "\" is user-defined");

  std::string start_key, end_key;
  if (o.use_range) {
    auto s = RangeKey(dict_, ix, o.range.start);
    if (!s.ok()) return s.status();
    auto e = RangeKey(dict_, ix, o.range.end);
    if (!e.ok()) return e.status();
    start_key = *s, end_key = *e;
  }
  // The number of key fields each bound constrains. A count of 0 leaves that side unbounded,
  // because each bound check below requires a positive count.
  const int ns = static_cast<int>(o.range.start.size()), ne = static_cast<int>(o.range.end.size());
  // Collect (key, ref) of every record, sort in index order, cut to the range.
  struct Entry {
    uint32_t key;  // entry number: key at key * key_length in `keys`, record at key * record_length
    uint64_t ref;
  };
  // Records are kept from the scan while they fit into a modest budget; beyond it they are read again.
  bool keep_records = true;
  std::string records;
  std::string keys;
  std::vector<Entry> entries;
  RecordSource src(this, false);
  const uint8_t* rec;
  uint64_t ref;
  const size_t kl = static_cast<size_t>(ix.key_length);
  while (src.Next(&rec, &ref)) {
    if (ixn == 0) {
      entries.push_back({0, ref});
      continue;
    }
    const std::string k = BuildKey(dict_, ix, rec);
    if (o.use_range) {
      const uint8_t* kp = reinterpret_cast<const uint8_t*>(k.data());
      const int cs = CompareKeys(dict_, ix, kp, reinterpret_cast<const uint8_t*>(start_key.data()), ns);
      // A key below the start is skipped, and so is a key equal to an exclusive start. Example: an
      // exclusive start of 5 on the first field skips key 5 and keeps 6.
      if (ns > 0 && (cs < 0 || (cs == 0 && o.range.start_exclusive))) continue;
      const int ce = CompareKeys(dict_, ix, kp, reinterpret_cast<const uint8_t*>(end_key.data()), ne);
      if (ne > 0 && (ce > 0 || (ce == 0 && o.range.end_exclusive))) continue;
    }
    if (keep_records) {
      // When the next copy would exceed the budget, every kept copy is dropped and keeping stops
      // for the rest of the scan. RefListCursor then rereads the records by reference.
      if (records.size() + record_length_ > g_index_record_budget) {
        keep_records = false;
        std::string().swap(records);
      } else {
        records.append(reinterpret_cast<const char*>(rec), static_cast<size_t>(record_length_));
      }
    }
    // The entry number is the position at push time. It indexes `keys`, and `records` when those
    // are still kept.
    entries.push_back({static_cast<uint32_t>(entries.size()), ref});
    keys += k;
  }
  // A chain error fails the whole open instead of returning a partial list.
  if (!src.status().ok()) return src.status();
  if (ixn != 0) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(keys.data());
    const int nf = static_cast<int>(ix.fields.size());
    // Sorts on all key fields. Equal keys fall back to ref order, so duplicates come out in
    // file-offset order.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      const int c = CompareKeys(dict_, ix, base + a.key * kl, base + b.key * kl, nf);
      return c != 0 ? c < 0 : a.ref < b.ref;
    });
  }
  std::vector<uint64_t> refs(entries.size());
  std::vector<uint32_t> slots;
  // Index 0 never uses slots, so its refs are read again from the file in chunks.
  if (ixn != 0 && keep_records) slots.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    refs[i] = entries[i].ref;
    if (!slots.empty()) slots[i] = entries[i].key;
  }
  // Releases the kept copies when no slot list refers to them.
  if (slots.empty()) std::string().swap(records);
  return std::unique_ptr<Cursor>(
      new RefListCursor(this, std::move(filter), std::move(refs), std::move(records), std::move(slots)));
}

// Counts by walking a full cursor, so the filter, index and range behave as in OpenCursor. A walk
// that stops on an error returns that error, not a partial count.
Result<int64_t> TableImpl::CountRecords(const CursorOptions& o) {
  auto c = OpenCursor(o);
  if (!c.ok()) return c.status();
  int64_t n = 0;
  while ((*c)->Next()) ++n;
  if (!(*c)->status().ok()) return (*c)->status();
  return n;
}

// ---- BLOBs ----

namespace {

// Usable segment area per BLOB block, rounded down to a multiple of 64. Example: with a 4096-byte
// block, ((4076 - kBlobHeader) / 64) * 64.
uint32_t MaxSegSize(uint32_t bs) { return ((bs - kBlobHeader - 20) / 64) * 64; }

// Copies the segment at `offset` (header + up to `max_len` bytes) after validating its position.
Status ReadSegment(BlockFile* f, uint64_t offset, char want_sig, std::vector<uint8_t>* out, const char* what) {
  const uint32_t bs = f->block_size();
  const uint64_t block = offset / bs;
  const uint32_t within = static_cast<uint32_t>(offset % bs);
  // The offset must lie in a block other than 0, at or after the block header, and a multiple of
  // 64 bytes past it. Example with 4096-byte blocks: offset 8192 + kBlobHeader + 128 is block 2,
  // and 128 % 64 == 0 passes.
  if (IsNoneRef(offset) || within < kBlobHeader || (within - kBlobHeader) % 64 != 0 || block == 0 ||
      block >= f->block_count())
    return Status(kBadBlob, std::string("Invalid ") + what + " segment offset " + std::to_string(offset));
  auto p = f->Block(block);
  if (!p.ok()) return Status(kBadBlob, p.status().message());
  if (U32(*p) != kSigBlob)
    return Status(kBadBlob,
                  std::string(what) + " segment lies in block " + std::to_string(block) + " which is not a BLOB block");
  const uint8_t* s = *p + within;
  const uint32_t seg_len = U16(s + 2);
  // The length read at bytes 2..3 must be a positive multiple of 64. The segment must also end
  // within the usable area that MaxSegSize gives.
  if (seg_len < 64 || seg_len % 64 || within + seg_len > kBlobHeader + MaxSegSize(bs))
    return Status(kBadBlob, std::string(what) + " segment at " + std::to_string(offset) + " has a bad length");
  if (static_cast<char>(s[0]) != want_sig) {
    // A header segment marked 'D' gets its own message, telling a deleted BLOB apart from a
    // corrupt one.
    if (want_sig == 'H' && s[0] == 'D') return Status(kBadBlob, "The BLOB was deleted");
    return Status(kBadBlob, std::string(what) + " segment at " + std::to_string(offset) + " has a wrong signature");
  }
  // The whole segment, header included, is copied, so callers read fields by fixed offsets.
  out->assign(s, s + seg_len);
  return Status::Ok();
}

}  // namespace

Result<uint64_t> TableImpl::BlobLength(uint64_t number) {
  // The BLOB number is a byte offset of the header segment in the BLOB file.
  auto f = File(blob_file_);
  if (!f.ok()) return f.status();
  std::vector<uint8_t> h;
  Status st = ReadSegment(*f, number, 'H', &h, "BLOB header");
  if (!st.ok()) return st;
  const int32_t count = I32(h.data() + 8);
  // Count values -1 and -2 mark BLOBs kept outside the table; their length field is not used.
  if (count == -1 || count == -2)
    return Status(kUnsupportedBlob, "The BLOB is stored outside the table (file BLOB or link)");
  return static_cast<uint64_t>(U32(h.data() + 4));
}

Status TableImpl::ReadBlob(uint64_t number, const std::function<Status(const char*, size_t)>& sink) {
  return Guarded([&] { return ReadBlobUnguarded(number, sink); });
}

// Reads the header segment, then follows the chain of lookup segments. After 20 header bytes, each
// lookup holds 12-byte entries: an 8-byte content offset and a 4-byte length. Content pieces go to
// `sink` in order until `length` bytes are delivered. The first error, including one from `sink`,
// aborts the read, and bytes already passed on stay delivered.
Status TableImpl::ReadBlobUnguarded(uint64_t number, const std::function<Status(const char*, size_t)>& sink) {
  auto fr = File(blob_file_);
  if (!fr.ok()) return fr.status();
  BlockFile* f = *fr;
  std::vector<uint8_t> h, lookup, content;
  Status st = ReadSegment(f, number, 'H', &h, "BLOB header");
  if (!st.ok()) return st;
  const uint64_t length = U32(h.data() + 4);
  const int32_t count = I32(h.data() + 8);
  if (count == -1 || count == -2) {
    // A length-prefixed file path (file BLOB) or table name (link) follows the 20-byte header.
    const size_t n = h[20] < h.size() - 21 ? h[20] : h.size() - 21;
    const std::string where = AnsiToUtf8(reinterpret_cast<const char*>(h.data() + 21), n);
    return Status(kUnsupportedBlob, count == -1 ? "The BLOB is stored in the external file \"" + where + "\""
                                                : "The BLOB is a link into table \"" + where + "\"");
  }
  uint64_t next_lookup = U64(h.data() + 12);
  // A zero length or an absent lookup chain yields no bytes and success.
  if (length == 0 || IsNoneRef(next_lookup)) return Status::Ok();
  if (length > f->size()) return Status(kBadBlob, "BLOB length exceeds the file size");
  uint64_t done = 0;
  std::vector<uint64_t> seen;
  while (done < length) {
    if (IsNoneRef(next_lookup)) return Status(kBadBlob, "BLOB lookup chain ends before the BLOB is complete");
    // Cycles are found by a linear search over the lookup offsets already visited. The walk also
    // stops after block_count * 64 lookups.
    if (std::find(seen.begin(), seen.end(), next_lookup) != seen.end() || seen.size() > f->block_count() * 64)
      return Status(kBadBlob, "BLOB lookup chain is cyclic");
    seen.push_back(next_lookup);
    st = ReadSegment(f, next_lookup, 'L', &lookup, "lookup");
    if (!st.ok()) return st;
    // Example: a 128-byte lookup segment holds (128 - 20) / 12 = 9 entries.
    const uint32_t entries = (static_cast<uint32_t>(lookup.size()) - 20) / 12;
    for (uint32_t e = 0; e < entries && done < length; ++e) {
      const uint8_t* ent = lookup.data() + 20 + 12 * e;
      const uint64_t coff = U64(ent);
      uint32_t clen = U32(ent + 8);
      st = ReadSegment(f, coff, 'C', &content, "content");
      if (!st.ok()) return st;
      // Content bytes start 20 bytes into the content segment, so a piece may not be longer than
      // the rest.
      if (clen > content.size() - 20) return Status(kBadBlob, "BLOB content length exceeds its segment");
      // The last piece is trimmed to what remains of `length`, so slack in the final content
      // segment is not delivered.
      if (clen > length - done) clen = static_cast<uint32_t>(length - done);
      if (clen == 0) return Status(kBadBlob, "BLOB lookup entry with no content");
      st = sink(reinterpret_cast<const char*>(content.data() + 20), clen);
      if (!st.ok()) return st;
      done += clen;
    }
    // The link to the next lookup segment sits at byte 12 of the current one.
    next_lookup = U64(lookup.data() + 12);
  }
  return Status::Ok();
}

Result<std::string> TableImpl::ReadBlob(uint64_t number) {
  // Collects the streamed pieces into one string; on an error the partial bytes are discarded.
  std::string out;
  Status st = ReadBlob(number, [&out](const char* p, size_t n) {
    out.append(p, n);
    return Status::Ok();
  });
  if (!st.ok()) return st;
  return out;
}

}  // namespace detail

// ---- public entry points ----

namespace fs = std::filesystem;

Result<std::unique_ptr<Table>> Table::Open(const std::string& path) {
  // Opens with a default OpenMode, so mismatched record sizes in the header fail the open instead
  // of becoming a warning.
  auto t = detail::Guarded([&] { return detail::TableImpl::OpenImpl(path, detail::OpenMode{}); });
  if (!t.ok()) return t.status();
  return std::unique_ptr<Table>(std::move(*t));
}

namespace {

// `<folder>/<name>` with the file name matched case-insensitively when no exact match exists.
std::string FindInFolder(const std::string& folder, const std::string& file_name) {
  // An empty folder means the current directory.
  const fs::path dir = fs::u8path(folder.empty() ? "." : folder);
  std::error_code ec;
  const fs::path exact = dir / fs::u8path(file_name);
  if (fs::exists(exact, ec)) return exact.u8string();
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (detail::IEquals(it->path().filename().u8string(), file_name)) return it->path().u8string();
  return exact.u8string();
}

}  // namespace

Result<std::unique_ptr<Table>> Table::Open(const std::string& folder, const std::string& name) {
  // The table name gets the ".FF2" extension before lookup.
  return Open(FindInFolder(folder, name + ".FF2"));
}

namespace {
// Returns the stems of regular files whose extension is ".FF2" in any case. They are sorted
// case-insensitively, with an exact comparison breaking ties. Example: "b", "A", "a" sort as "A",
// "a", "b".
Result<std::vector<std::string>> ListTablesUnguarded(const std::string& folder) {
  std::error_code ec;
  const fs::path dir = fs::u8path(folder);
  if (!fs::is_directory(dir, ec)) return Status(kNotFound, "Folder not found: " + folder);
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code ec2;
    // Entries whose type cannot be read are skipped.
    if (!it->is_regular_file(ec2)) continue;
    if (detail::IEquals(p.extension().u8string(), ".FF2")) names.push_back(p.stem().u8string());
  }
  // Only an error from the directory walk itself fails the listing; names gathered before it are
  // discarded.
  if (ec) return Status(kIoError, "Cannot list folder " + folder + ": " + ec.message());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = detail::AsciiUpper(a), ub = detail::AsciiUpper(b);
    return ua != ub ? ua < ub : a < b;
  });
  return names;
}

}  // namespace

// A missing alias table is not an error: `out` stays empty and `error` ok. Fields are taken by the
// names "Alias" and "Path", or else by positions 0 and 1. Rows read before a cursor error stay in
// `out`.
static void ReadFF2AliasesUnguarded(const std::string& folder,
                                    std::vector<std::pair<std::string, std::string>>* out_pairs, Status* error) {
  std::vector<std::pair<std::string, std::string>>& out = *out_pairs;
  if (error) *error = Status::Ok();
  const std::string path = FindInFolder(folder, "FFSALIAS.FF2");
  std::error_code ec;
  if (!fs::exists(fs::u8path(path), ec)) return;
  auto t = Table::Open(path);
  if (!t.ok()) {
    if (error) *error = t.status();
    return;
  }
  const Dictionary& d = (*t)->dictionary();
  int fa = d.FindField("Alias"), fp = d.FindField("Path");
  if (fa < 0 || fp < 0) {
    if (d.fields.size() < 2) {
      if (error) *error = Status(kBadDictionary, "FFSALIAS has an unexpected layout");
      return;
    }
    fa = 0, fp = 1;
  }
  auto c = (*t)->OpenCursor();
  if (!c.ok()) {
    if (error) *error = c.status();
    return;
  }
  while ((*c)->Next()) out.emplace_back((*c)->Get(fa).s, (*c)->Get(fp).s);
  if (error && !(*c)->status().ok()) *error = (*c)->status();
  return;
}

Result<std::vector<std::string>> ListTables(const std::string& folder) {
  return detail::Guarded([&] { return ListTablesUnguarded(folder); });
}

std::vector<std::pair<std::string, std::string>> ReadFF2Aliases(const std::string& folder, Status* error) {
  std::vector<std::pair<std::string, std::string>> out;
  // Runs inside Guarded, whose failure status replaces whatever `error` held. Pairs read so far
  // are returned either way.
  Status st = detail::Guarded([&] {
    ReadFF2AliasesUnguarded(folder, &out, error);
    return Status::Ok();
  });
  if (!st.ok() && error) *error = st;
  return out;
}

}  // namespace qv::ff2
