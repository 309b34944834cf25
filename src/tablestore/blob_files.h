// Copying between BLOB streams and files (UTF-8 paths), for the local and the remote engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "tablestore/tablestore.h"

namespace qv::ts::internal {

// Writes everything the reader delivers to path (created or truncated).
Status CopyBlobToFile(BlobReader& reader, const std::string& path);
// Opens path for reading, then the writer (so a missing file leaves the record untouched), copies the
// file into it and closes it.
Status CopyFileToBlob(const std::string& path, const std::function<Result<std::unique_ptr<BlobWriter>>()>& open_writer);

}  // namespace qv::ts::internal
