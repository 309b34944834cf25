// Range restriction of a source table: start and end values of up to 16 key fields of one index.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "converter/dataset.h"

namespace qv::converter {

struct TNxiFieldRangeValue {
  std::string FieldName;
  TFieldType FieldType = TFieldType::ftUnknown;
  bool StartNull = false;
  std::string StartValue;
  bool EndNull = false;
  std::string EndValue;
};

class TNxiRangeValues {
 public:
  static constexpr int kMaxFields = 16;

  TNxiRangeValues() { Clear(); }
  TNxiRangeValues(const TNxiRangeValues& other) { Assign(other); }
  TNxiRangeValues& operator=(const TNxiRangeValues& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  std::string IndexName;
  int FieldCount = 0;
  bool StartKeyExclusive = false;
  bool EndKeyExclusive = false;
  std::string StartText = "[]";
  std::string EndText = "[]";

  // Field i (1-based) or nullptr.
  TNxiFieldRangeValue* Field(int i) { return i >= 1 && i <= kMaxFields ? fields_[i - 1].get() : nullptr; }
  const TNxiFieldRangeValue* Field(int i) const { return i >= 1 && i <= kMaxFields ? fields_[i - 1].get() : nullptr; }
  // Creates (or returns) field i.
  TNxiFieldRangeValue& EnsureField(int i);

  void Clear();
  void Assign(const TNxiRangeValues& other);
  void UpdateTexts();
  // The number of key fields the range uses: the highest position whose start or end has a value (a null
  // end does not count).
  int UsedKeyFields() const;

 private:
  std::array<std::unique_ptr<TNxiFieldRangeValue>, kMaxFields> fields_;
};

}  // namespace qv::converter
