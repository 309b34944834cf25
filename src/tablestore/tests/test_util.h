// Helpers of the table store tests: a temporary folder and the archive-table dictionary of the suite.
#pragma once

#include <string>
#include <vector>

#include "tablestore/tablestore.h"

// Fails the test (and returns) when a Status is not ok, printing it.
#define TS_ASSERT_OK(expr)                 \
  do {                                     \
    auto _s = (expr);                      \
    ASSERT_TRUE(_s.ok()) << _s.ToString(); \
  } while (0)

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

// The records of a table with the FileRecordDictionary layout in "FF$PRIMARY" order, each as
// "RelPathFile|Version|Data" (a null BLOB as "<null>"); the first error goes to *err (else Ok).
std::vector<std::string> FileRecordRows(Database& db, const std::string& table, const std::string& password,
                                        Status* err);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace qv::ts::test
