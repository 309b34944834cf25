// The table reader's implementation class, shared with the verifier (internal).
#pragma once

#include <map>

#include "ff2/internal.h"

namespace qv::ff2::detail {

struct OpenMode {
  // Lenient: accept header record sizes that disagree with the dictionary (the dictionary wins), and
  // let cursors scan every block for data blocks instead of following the chain (repair salvage).
  bool lenient = false;
};

class TableImpl : public Table {
 public:
  static Result<std::unique_ptr<TableImpl>> OpenImpl(const std::string& path, const OpenMode& mode);

  const std::string& path() const override { return path_; }
  const FileHeader& header() const override { return header_; }
  const Dictionary& dictionary() const override { return dict_; }
  const std::vector<std::string>& warnings() const override { return warnings_; }
  Result<std::unique_ptr<Cursor>> OpenCursor(const CursorOptions& options) override;
  Result<int64_t> CountRecords(const CursorOptions& options) override;
  Result<std::string> ReadBlob(uint64_t blob_number) override;
  Status ReadBlob(uint64_t blob_number, const std::function<Status(const char*, size_t)>& sink) override;
  Result<uint64_t> BlobLength(uint64_t blob_number) override;

  Result<std::unique_ptr<Cursor>> OpenCursorUnguarded(const CursorOptions& options);
  Status ReadBlobUnguarded(uint64_t blob_number, const std::function<Status(const char*, size_t)>& sink);

  // Internal: a cursor that scans all blocks for data blocks (salvage) instead of the chain.
  Result<std::unique_ptr<Cursor>> OpenSalvageCursor();

  BlockFile* data_file() { return file_.get(); }
  // File `n` of the table (0 = the data file); opened on first use.
  Result<BlockFile*> File(int n);
  std::string FilePath(int n) const;
  int blob_file() const { return blob_file_; }
  uint32_t record_length() const { return static_cast<uint32_t>(record_length_); }
  uint32_t slot_length() const { return static_cast<uint32_t>(record_length_ + 1); }
  uint32_t records_per_block() const { return rpb_; }
  const std::string& raw_dictionary() const { return raw_dict_; }

 private:
  std::string path_;
  std::unique_ptr<BlockFile> file_;
  std::map<int, std::unique_ptr<BlockFile>> extra_files_;
  FileHeader header_;
  Dictionary dict_;
  std::string raw_dict_;
  std::vector<std::string> warnings_;
  int record_length_ = 0;
  uint32_t rpb_ = 0;
  int blob_file_ = 0;
  OpenMode mode_;
};

// Reads the file header fields of any FF2 file (data or index file) from block 0's bytes.
Status ParseHeaderBlock(const uint8_t* p, uint64_t file_size, FileHeader* h, bool* encrypted,
                        uint32_t* index_header_block);
// Reads a stream (dictionary) starting at `first_block`.
Result<std::string> ReadStream(BlockFile* f, uint32_t first_block);

}  // namespace qv::ff2::detail
