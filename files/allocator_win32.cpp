#include "files/allocator.h"

namespace xlsx {

// The Windows heap keeps freed blocks for reuse already.
void KeepFreedMemory() {}

}  // namespace xlsx
