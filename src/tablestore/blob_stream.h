// The BLOB streams of an open local table: a BLOB is stored as chunk rows of table qv_blob (row id =
// BLOB id << kBlobChunkBits | sequence number, kBlobChunkSize bytes each). A stream registers with its
// table; closing or cancelling the record (or the table) detaches it, after which it reports
// kWrongState instead of touching a closed database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tablestore/table_impl.h"

namespace qv::ts::internal {

class BlobReaderImpl : public BlobReader {
 public:
  BlobReaderImpl(TableImpl* t, int64_t id, int64_t size);
  ~BlobReaderImpl() override { Detach(); }
  // Unregisters from the table; later reads fail with kWrongState.
  void Detach();
  int64_t size() const override { return size_; }
  Result<size_t> Read(void* buf, size_t n) override;

 private:
  TableImpl* t_;
  int64_t id_, size_, read_ = 0, seq_ = 0;
  size_t off_ = 0;
};

// Writes whole chunks as they fill; Close stores the BLOB id in the edited record's field.
class BlobWriterImpl : public BlobWriter {
 public:
  BlobWriterImpl(TableImpl* t, size_t field, int64_t id);
  ~BlobWriterImpl() override { Close(); }
  // Unregisters from the table without storing the BLOB id; later writes fail with kWrongState.
  void Detach();
  Status Write(const void* data, size_t n) override;
  Status Close() override;

 private:
  Status Flush();
  Status FlushFrom(const char* data, size_t n);

  TableImpl* t_;
  size_t field_;
  int64_t id_, seq_ = 0;
  std::string buf_;
  Status error_;
};

}  // namespace qv::ts::internal
