/*
 * Keeps the start and end values of up to kMaxFields key fields of one index range, creating each
 * field object only when it is first needed, and builds the display texts from them. Copy
 * construction and assignment both go through Assign, which copies each present field into a new
 * object so two range objects never share fields. StartText and EndText change only in Clear,
 * Assign and UpdateTexts, so UpdateTexts has to run after field values are edited.
 */
#include "converter/range_values.h"

namespace qv::converter {

TNxiFieldRangeValue& TNxiRangeValues::EnsureField(int i) {
  // at() throws std::out_of_range for i outside 1..kMaxFields; i = 0 becomes a huge size_t and is
  // rejected too.
  auto& slot = fields_.at(static_cast<size_t>(i - 1));
  // An existing field is returned as it is, so calling this again keeps the values already set.
  if (!slot) slot = std::make_unique<TNxiFieldRangeValue>();
  return *slot;
}

void TNxiRangeValues::Clear() {
  IndexName.clear();
  FieldCount = 0;
  StartKeyExclusive = EndKeyExclusive = false;
  StartText = EndText = "[]";
  // Field(i) returns nullptr for every position afterwards until EnsureField creates it again.
  for (auto& f : fields_) f.reset();
}

void TNxiRangeValues::Assign(const TNxiRangeValues& other) {
  IndexName = other.IndexName;
  FieldCount = other.FieldCount;
  StartKeyExclusive = other.StartKeyExclusive;
  EndKeyExclusive = other.EndKeyExclusive;
  StartText = other.StartText;
  EndText = other.EndText;
  for (size_t i = 0; i < fields_.size(); ++i)
    fields_[i] = other.fields_[i] ? std::make_unique<TNxiFieldRangeValue>(*other.fields_[i]) : nullptr;
}

void TNxiRangeValues::UpdateTexts() {
  int n = FieldCount;
  while (n > 1 && Field(n) && Field(n)->StartNull && Field(n)->EndNull) --n;
  auto build = [&](bool start) {
    std::string t = "[";
    for (int i = 1; i <= n; ++i) {
      const TNxiFieldRangeValue* f = Field(i);
      if (i > 1) t += ", ";
      // A missing field still gets its separator, so positions stay aligned, as in "[1, , 3]".
      if (!f) continue;
      bool isNull = start ? f->StartNull : f->EndNull;
      const std::string& v = start ? f->StartValue : f->EndValue;
      // An empty value prints as '' so it can be told apart from a missing field.
      t += isNull ? "NULL" : v.empty() ? "''" : v;
    }
    t += "]";
    if (start ? StartKeyExclusive : EndKeyExclusive) t += " - [KeyExclusive]";
    return t;
  };
  StartText = build(true);
  EndText = build(false);
}

int TNxiRangeValues::UsedKeyFields() const {
  int used = 0;
  for (int i = 1; i <= FieldCount && i <= kMaxFields; ++i) {
    const TNxiFieldRangeValue* f = Field(i);
    // Later positions overwrite earlier ones, so the result is the highest position used; gaps are
    // not checked. If only field 3 has a value, the result is 3.
    if (f && (!f->StartNull || !f->EndNull)) used = i;
  }
  return used;
}

}  // namespace qv::converter
