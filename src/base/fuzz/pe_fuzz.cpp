// PE images from installation sources: the version reader never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/peversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qv::base::ReadPeVersion(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
