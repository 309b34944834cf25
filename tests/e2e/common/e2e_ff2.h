// FlashFiler tables of the previous product generation, as the migration scenarios lay them down. Test
// code only; a table that cannot be written fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ff2/writer.h"

namespace qv::e2e {

using TextRows = std::vector<std::pair<std::string, std::string>>;

// A table of two short-string fields (31 and 219 characters) holding `rows`: the shape of the old
// server's alias table (Alias, Path) and of the small client tables of the scenarios.
inline void WriteTwoFieldTable(const std::string& file, const char* first, const char* second, const TextRows& rows) {
  ff2::Dictionary d;
  ff2::FieldDef a, b;
  a.name = first;
  a.type = ff2::FieldType::kShortString;
  a.units = 31;
  b.name = second;
  b.type = ff2::FieldType::kShortString;
  b.units = 219;
  d.fields = {a, b};
  auto w = ff2::TableWriter::Create(file, d);
  ASSERT_TRUE(w.ok()) << file << ": " << w.status().ToString();
  for (const auto& [x, y] : rows) ASSERT_TRUE((*w)->AddRecord({ff2::Value::String(x), ff2::Value::String(y)}).ok());
  ASSERT_TRUE((*w)->Finish().ok());
}

// The old server's alias table "FFSALIAS.FF2" in its program folder `folder` (with trailing backslash).
inline void WriteOldAliasTable(const std::string& folder, const TextRows& aliases) {
  WriteTwoFieldTable(folder + "FFSALIAS.FF2", "Alias", "Path", aliases);
}

}  // namespace qv::e2e
