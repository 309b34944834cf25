// Shared helpers of the table store implementation (not part of the public interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/status.h"
#include "tablestore/dictionary.h"
#include "tablestore/errors.h"
#include "tablestore/value.h"

namespace qv::ts::internal {

inline Status Err(int code, std::string message) { return Status(code, std::move(message)); }

// "\"name\"" for messages.
inline std::string Q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// ASCII-only case-insensitive equality (names of fields, indexes, aliases, tables).
bool IEquals(std::string_view a, std::string_view b);
std::string AsciiUpper(std::string_view s);

using base::AppendUtf8;
using base::InCp1252;
using base::NextCodePoint;
bool IsValidUtf8(std::string_view s);
// Number of UTF-16 code units of a valid UTF-8 text.
size_t Utf16Length(std::string_view s);

// Value range of an integer field type (kByte .. kAutoInc).
void IntegerRange(FieldType type, int64_t* lo, int64_t* hi);

// Converts a value to the stored form of a field (kind per FieldType, see value.cpp). Null stays null.
// BLOB fields accept Bytes and Text (stored as given) and yield kBytes.
Result<Value> ConvertForField(const FieldDef& field, const Value& value);

// A field's value read as a number (the rules of Table::GetInt, GetBool, GetFloat; null reads as 0/false).
Result<int64_t> ValueAsInt(const Value& value, std::string_view field);
Result<bool> ValueAsBool(const Value& value, std::string_view field);
Result<double> ValueAsFloat(const Value& value, std::string_view field);

}  // namespace qv::ts::internal
