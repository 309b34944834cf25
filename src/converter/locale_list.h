// Languages and sort orders of the parameter view's index settings, with the Windows locale and sort
// identifiers they stand for, and the locale code built from both.
#pragma once

#include <string>
#include <vector>

namespace qv::converter {

struct TNxiLocaleItem {
  const char* Name;
  int Number;
};

// The 137 languages (Windows locale identifiers; "Language-Neutral" 0, "Process Default Language" 0x400),
// in their list order (the view sorts them by name).
const std::vector<TNxiLocaleItem>& LanguageItems();
// The sort orders (Windows sort identifiers), in list order.
const std::vector<TNxiLocaleItem>& SortingItems();

// The number of the item with exactly this name, or `none` when there is none.
int LanguageNumber(const std::string& name, int none = -1);
int SortingNumber(const std::string& name, int none = 65535);

// The locale code of a selection: language number (-1 without a selection) plus the sorting number (65535
// without a selection) shifted left by 16 bits.
int LocaleCode(const std::string& language, const std::string& sorting);
// The code as the view shows it: eight lower-case hexadecimal digits.
std::string LocaleCodeText(int code);

}  // namespace qv::converter
