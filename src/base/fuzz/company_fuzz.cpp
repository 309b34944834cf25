// Company files: deciphering arbitrary bytes fails cleanly or yields text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/company_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = qv::base::DecipherCompanyData(std::string_view(reinterpret_cast<const char*>(data), size),
                                         qv::base::DefaultCompanyKey());
  if (r.ok()) (void)qv::base::IsPlainCompanyText(*r);
  return 0;
}
