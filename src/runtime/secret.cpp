/*
 * Zeroes a buffer one byte at a time through a volatile pointer.
 */
#include "runtime/secret.h"

namespace qv::runtime {

void WipeBytes(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

}  // namespace qv::runtime
