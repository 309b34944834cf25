// Helpers of the table store tests: a temporary folder and the archive-table dictionary of the suite.
#pragma once

#include <string>

#include "tablestore/tablestore.h"

namespace qv::ts::test {

// A fresh folder below the system temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Layout of the archive tables ("RelPathFile", "Komponente", ..., "Data"), with "FF$PRIMARY" and the
// default index "IdxKomponente", both ignoring case with the German locale.
Dictionary FileRecordDictionary();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace qv::ts::test
