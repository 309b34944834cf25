// Text key collations of the table store (described in FORMAT.md, "Collation"). They are our own code,
// identical on every platform, because the order of index entries is stored in the table files.
#pragma once

#include <string>
#include <string_view>

#include "tablestore/dictionary.h"

struct sqlite3;

namespace qv::ts::internal {

// Version of the collation rules; stored in every table. A change of any rule raises it.
constexpr int kCollationVersion = 1;

// SQLite collation name of a key field: "BINARY" for plain keys (UTF-8 byte order = code point order),
// "QV1_C" for ignore-case keys without locale, "QV1_L" followed by flag letters for locale keys.
std::string CollationName(const KeyField& key);
// Compares two UTF-8 texts under the rules of a collation name (as returned by CollationName).
// Returns <0, 0, >0. Unknown names compare binary.
int CompareByName(std::string_view collation, std::string_view a, std::string_view b);
// Installs a handler on the connection that registers our collations on first use.
void InstallCollations(sqlite3* db);

}  // namespace qv::ts::internal
