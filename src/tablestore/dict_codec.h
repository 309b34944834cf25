// Text form of a dictionary as stored in the table file (grammar in FORMAT.md, "Dictionary text").
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "tablestore/dictionary.h"

namespace qv::ts::internal {

std::string EncodeDictionary(const Dictionary& dict);
// Parses and validates; kCorrupt with the line number on any deviation from the grammar.
Result<Dictionary> DecodeDictionary(std::string_view text);

}  // namespace qv::ts::internal
