// Arbitrary executable images through the listing and the run-time lookup.
#include <cstdint>

#include "exerec/exerec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::exerec::Bytes image(data, data + size);
  for (const auto& r : qv::exerec::ListRecords(image)) {
    auto back = qv::exerec::ReadRecord(image, r.name);
    if (!back) __builtin_trap();  // a listed record must be found by the lookup
  }
  (void)qv::exerec::ReadRecord(image, "RemoverFile");
  std::vector<qv::exerec::Record> recs{{"RemoverName", qv::exerec::Bytes(data, data + size / 2)}};
  (void)qv::exerec::AppendRecords(image, recs);
  return 0;
}
