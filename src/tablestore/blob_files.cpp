/*
 * Copies data in 1 MiB blocks between a table's BLOB streams and files opened through
 * base::OpenFile. CopyBlobToFile reads until the BlobReader returns zero bytes. CopyFileToBlob
 * opens the file before it calls the writer factory, so a file that cannot be opened never creates
 * a writer. In both functions the first error takes precedence over a later close error.
 */
#include "tablestore/blob_files.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/file_read.h"
#include "tablestore/internal.h"

namespace qv::ts::internal {
namespace {

std::FILE* OpenFile(const std::string& path, bool write) { return base::OpenFile(path, write ? "wb" : "rb"); }

}  // namespace

Status CopyBlobToFile(BlobReader& reader, const std::string& path) {
  std::FILE* f = OpenFile(path, true);
  if (!f) return Err(kIoError, "Datei " + Q(path) + " kann nicht geschrieben werden");
  std::vector<char> buf(1 << 20);
  Status s;
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n.ok()) {
      s = n.status();
      break;
    }
    // A zero-byte read means the reader is exhausted, and it is the only normal way out of the
    // loop.
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f) != *n) {
      s = Err(kIoError, "Datei " + Q(path) + ": Schreibfehler");
      break;
    }
  }
  // fclose can fail while flushing buffered data, so it counts as a write error, but only when no
  // earlier error is already being returned.
  if (std::fclose(f) != 0 && s.ok()) s = Err(kIoError, "Datei " + Q(path) + ": Schreibfehler");
  return s;
}

Status CopyFileToBlob(const std::string& path,
                      const std::function<Result<std::unique_ptr<BlobWriter>>()>& open_writer) {
  std::FILE* f = OpenFile(path, false);
  if (!f) return Err(kIoError, "Datei " + Q(path) + " kann nicht gelesen werden");
  auto w = open_writer();
  if (!w.ok()) {
    std::fclose(f);
    return w.status();
  }
  std::vector<char> buf(1 << 20);
  Status s;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) {
      s = (*w)->Write(buf.data(), n);
      if (!s.ok()) break;
    }
    // A short read means end of file or a read error, and ferror tells the two apart; the partial
    // last block has already been written above.
    if (n < buf.size()) {
      if (std::ferror(f)) s = Err(kIoError, "Datei " + Q(path) + ": Lesefehler");
      break;
    }
  }
  std::fclose(f);
  // The writer is closed even after a failed read or write; the earlier error wins over the close
  // result.
  Status c = (*w)->Close();
  return s.ok() ? c : s;
}

}  // namespace qv::ts::internal
