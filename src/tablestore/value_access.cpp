// Reading a stored value as an integer, a Boolean or a floating-point number (Table::GetInt, GetBool,
// GetFloat and their remote counterparts).
#include "tablestore/internal.h"

namespace qv::ts::internal {

// Null reads as 0. Float, text and bytes go through ConvertForField, first as a kInt32 field and
// then, if that fails, as a kWord32 field. Every other kind returns as_int() directly, so a
// currency value comes back as its raw stored integer, the one that ValueAsFloat divides by 10000.
Result<int64_t> ValueAsInt(const Value& value, std::string_view field) {
  const Value* v = &value;
  switch (v->kind()) {
    case ValueKind::kNull:
      return int64_t{0};
    case ValueKind::kFloat:
    case ValueKind::kText:
    case ValueKind::kBytes: {
      FieldDef f;
      f.name = std::string(field);
      f.type = FieldType::kInt32;
      FieldDef big = f;
      big.type = FieldType::kWord32;
      auto c = ConvertForField(f, *v);
      if (!c.ok()) c = ConvertForField(big, *v);
      if (!c.ok()) return c.status();
      return c->as_int();
    }
    default:
      return v->as_int();
  }
}

// Null is false, and a Bool or Int is true when non-zero. Any other kind is converted as a
// kBoolean field named `field`, and a failed conversion's status is returned.
Result<bool> ValueAsBool(const Value& value, std::string_view field) {
  const Value* v = &value;
  if (v->is_null()) return false;
  if (v->kind() == ValueKind::kBool || v->kind() == ValueKind::kInt) return v->as_int() != 0;
  FieldDef f;
  f.name = std::string(field);
  f.type = FieldType::kBoolean;
  auto c = ConvertForField(f, *v);
  if (!c.ok()) return c.status();
  return c->as_bool();
}

Result<double> ValueAsFloat(const Value& value, std::string_view field) {
  const Value* v = &value;
  switch (v->kind()) {
    case ValueKind::kNull:
      return 0.0;
    case ValueKind::kFloat:
      return v->as_float();
    case ValueKind::kCurrency:
      // Currency is stored in ten-thousandths: a stored 12345 reads as 1.2345.
      return static_cast<double>(v->as_int()) / 10000.0;
    case ValueKind::kBool:
    case ValueKind::kInt:
      return static_cast<double>(v->as_int());
    case ValueKind::kDateTime:
      return DelphiFromDateTime(v->as_int());
    // `field` only names the temporary kDouble FieldDef given to ConvertForField.
    default: {
      FieldDef f;
      f.name = std::string(field);
      f.type = FieldType::kDouble;
      auto c = ConvertForField(f, *v);
      if (!c.ok()) return c.status();
      return c->as_float();
    }
  }
}

}  // namespace qv::ts::internal
