// Generated FlashFiler tables for the converter's tests and benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "ff2/dictionary.h"

namespace qv::converter::testing {

// One field of every FlashFiler type (BLOB kinds included), with defaults on an integer, a date, a time, a
// date-time, a currency, a string and a Boolean field, a required text field, an index on a text key that is descending
// and case-insensitive, a unique index on the auto-increment field, and a two-field index.
ff2::Dictionary AllTypesDictionary();
// Writes `rows` records of the table above to `path`; every 7th record has its nullable fields NULL. The
// auto-increment values run 1..rows (with a gap) so the highest value is 10 * rows.
Status WriteAllTypesTable(const std::string& path, int rows, int blockSize = 4096);

// A table with mixed field types (integer key, strings, currency, date-time, double, Boolean and, with
// `memo`, a memo BLOB in every 100th record) for the benchmark; written record by record.
Status WriteMixedTable(const std::string& path, std::int64_t rows, bool memo = true);

// Number of the first BLOB block of a table file, or -1 (used to damage a file on purpose).
std::int64_t FirstBlobBlock(const std::string& path);

}  // namespace qv::converter::testing
